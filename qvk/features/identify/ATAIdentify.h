#pragma once

#include <memory>

#include "qvk/features/identify/IdentifyInterface.h"

namespace qvk::features::identify::ata {

// IDENTIFY DEVICE of an ATA drive (512 bytes).
class Identify : public IdentifyInterface {
public:
    Identify(std::shared_ptr<core::Device> device, const core::PropertyMap& parameters);
    ~Identify() override;

    // Refuses NVMe parameters (a CNS or a namespace ID) with code 3.
    core::Status canRun() override;
    // Outside CSMI, a one-sector READ DMA (or, when that fails, CHECK POWER MODE) first
    // clears PIO errors a previous command may have left; their outcomes do not count.
    core::Status identify() override;
    std::unique_ptr<core::xml::XmlObject> toXmlObject() override;
};

} // namespace qvk::features::identify::ata
