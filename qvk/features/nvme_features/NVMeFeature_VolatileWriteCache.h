#pragma once

#include <memory>

#include "qvk/features/nvme_features/NVMeFeature.h"

namespace qvk::features::nvme_features {

// 06h: whether the volatile write cache is on; refused on products without one.
class NVMeFeature_VolatileWriteCache : public NVMeFeature {
public:
    explicit NVMeFeature_VolatileWriteCache(std::shared_ptr<core::Device> device);
    core::Status canRun() override;
    core::Status getProperties(core::PropertyMap& properties) override;
};

} // namespace qvk::features::nvme_features
