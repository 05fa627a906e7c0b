#pragma once

#include <memory>
#include <string>

#include "qvk/core/Status.h"
#include "qvk/features/Feature.h"

namespace qvk::core {
class Device;
}

namespace qvk::features::nvme_reset {

// Success when the device's "GenericIOCTL" command set is served; otherwise
// commandSetNotSupported.
core::Status checkGenericIoctlSupport(const core::Device& device);

// Resets the controller of one of the maker's NVMe drives through the driver in charge
// and waits, polling with Identify once a second, until the controller answers again.
// Built for one call; it never reads its parameters nor calls the hooks: every result is
// returned.
class NVMeReset : public Feature {
public:
    explicit NVMeReset(std::shared_ptr<core::Device> device);
    ~NVMeReset() override;

    // The checks alone: NVMe, the maker's drive, not dual-port, raw requests served.
    virtual core::Status canRun();
    // Checks, resets, then waits for the controller unless the inbox driver serves it.
    virtual core::Status nvmeReset();
    // The reset request alone (its own checks, no wait).
    virtual core::Status reset();
    virtual std::string getOSName();
    virtual std::string getOSVersion();
    // The wait alone: Identify until it succeeds or the NVMe path's time-out has passed.
    virtual core::Status reIdentify();

    // Whether nvmeReset's reset request went through, whatever the wait after it gave: a
    // drive reset and then silent is told apart from a reset that was not done.
    bool resetRequested() const { return resetRequested_; }
    // Whether a reset request went out that the controller may have acted on: it went
    // through, or its answer was lost on the way back.
    bool resetSent() const { return resetSent_; }

    std::shared_ptr<core::Device> device;

private:
    bool resetRequested_ = false;
    bool resetSent_ = false;
};

} // namespace qvk::features::nvme_reset
