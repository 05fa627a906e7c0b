#pragma once

#include <cstdint>
#include <memory>

#include "qvk/features/max_address/MaxAddressInterface.h"

namespace qvk::features::max_address {

// The maker's vendor features: C2h reads the native maximum, C1h sets a new one.
class MaxAddress_NVMe : public MaxAddressInterface {
public:
    explicit MaxAddress_NVMe(std::shared_ptr<core::Device> device);

    core::Status canRun() override;
    // Refuses a sector data size that is not a non-zero multiple of 512, and an address
    // that would not fit once counted in 512-byte units.
    core::Status setMaxAddress(std::uint64_t lba) override;
    core::Status readNativeMaxLBA() override;
    core::Status getProperties(core::PropertyMap& properties) override;
};

} // namespace qvk::features::max_address
