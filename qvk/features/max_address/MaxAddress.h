#pragma once

#include <cstdint>
#include <memory>

#include "qvk/features/max_address/MaxAddressInterface.h"

namespace qvk::features::max_address {

// The maximum address of a drive through the protocol it speaks (ATA first). Setting
// refuses partitioned drives, drives whose partitions cannot be checked and RAID members;
// reading does not.
class MaxAddress : public MaxAddressInterface {
public:
    explicit MaxAddress(std::shared_ptr<core::Device> device);
    ~MaxAddress() override;

    // Chooses the implementation from the device's command sets.
    core::Status setMaxAddressObject();
    core::Status canRun() override;
    core::Status setMaxAddress(std::uint64_t lba) override;
    core::Status readNativeMaxLBA() override;
    core::Status getProperties(core::PropertyMap& properties) override;

private:
    std::unique_ptr<MaxAddressInterface> maxAddressObject;
};

} // namespace qvk::features::max_address
