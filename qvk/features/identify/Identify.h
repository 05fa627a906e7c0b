#pragma once

#include <memory>

#include "qvk/features/identify/IdentifyInterface.h"

namespace qvk::features::identify {

// The identify feature of a device: picks the ATA or NVMe implementation from the
// command sets the device speaks. Parameters and data live in the implementation,
// which identifyObject() hands out; the facade's own map and payload stay unused.
class Identify : public IdentifyInterface {
public:
    explicit Identify(std::shared_ptr<core::Device> device);
    ~Identify() override;

    // Replaces the implementation: ATA for a device with the "ATA" command set (tested
    // first), else NVMe for one with "NVME", else none with code 35.
    void setIdentifyObject();

    // Asks the facade's canRun, then, when that succeeds, the implementation's identify.
    core::Status identify() override;
    core::Status canRun() override;
    // An empty object without an implementation.
    std::unique_ptr<core::xml::XmlObject> toXmlObject() override;

    // Null when the device speaks neither protocol.
    IdentifyInterface* identifyObject() const { return identifyObject_.get(); }

private:
    core::Status report(const core::Status& status);

    std::unique_ptr<IdentifyInterface> identifyObject_;
};

} // namespace qvk::features::identify
