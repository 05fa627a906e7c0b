#pragma once

#include <memory>

#include "qvk/features/nvme_features/NVMeFeature.h"

namespace qvk::features::nvme_features {

// C2h on the maker's drives without OCP support: the native maximum LBA, in the drive's
// logical blocks.
class NVMeFeature_NativeMaxLBA : public NVMeFeature {
public:
    explicit NVMeFeature_NativeMaxLBA(std::shared_ptr<core::Device> device);
    // The base gates, then the maker's NVMe drives only.
    core::Status canRun() override;
    // "NativeMaxLBA" from the data, or from the completion when the data give none.
    core::Status getProperties(core::PropertyMap& properties) override;
};

} // namespace qvk::features::nvme_features
