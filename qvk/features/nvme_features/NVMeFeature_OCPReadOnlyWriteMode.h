#pragma once

#include <cstdint>
#include <memory>

#include "qvk/features/nvme_features/NVMeFeature.h"

namespace qvk::features::nvme_features {

// C2h on drives that follow the OCP cloud SSD standard: whether the drive falls
// back to read-only (1) or write-through (2) mode at end of life or on a PLP failure.
class NVMeFeature_OCPReadOnlyWriteMode : public NVMeFeature {
public:
    explicit NVMeFeature_OCPReadOnlyWriteMode(std::shared_ptr<core::Device> device);
    core::Status canRun() override;
    // "Mode" as a sentence chosen by "Select" and the mode in bits 2:0 of dword 0.
    core::Status getProperties(core::PropertyMap& properties) override;
    // Saves mode 1 or 2 where the get reads it: bits 2:0 of dword 11.
    virtual core::Status setMode(std::uint32_t mode);
};

} // namespace qvk::features::nvme_features
