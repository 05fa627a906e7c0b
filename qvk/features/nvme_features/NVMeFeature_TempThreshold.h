#pragma once

#include <cstdint>
#include <memory>

#include "qvk/features/nvme_features/NVMeFeature.h"

namespace qvk::features::nvme_features {

// 04h: the composite temperature's over-temperature threshold, in degrees Celsius.
class NVMeFeature_TempThreshold : public NVMeFeature {
public:
    explicit NVMeFeature_TempThreshold(std::shared_ptr<core::Device> device);
    core::Status getProperties(core::PropertyMap& properties) override;
    // "TempThreshold" only.
    core::Status setProperty(const core::Property& property) override;
    // Up to 80 degrees; sent in kelvins, no get before.
    core::Status setTempThreshold(std::uint16_t celsius);
};

} // namespace qvk::features::nvme_features
