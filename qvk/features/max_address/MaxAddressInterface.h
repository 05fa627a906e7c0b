#pragma once

#include <cstdint>
#include <memory>

#include "qvk/core/Status.h"
#include "qvk/features/Feature.h"

namespace qvk::core {
class Device;
class PropertyMap;
} // namespace qvk::core

namespace qvk::features::max_address {

// Reads a drive's native maximum LBA and sets a new maximum, the last logical block the
// host can reach. A read comes first: it also chooses the command width on ATA drives.
class MaxAddressInterface : public Feature {
public:
    explicit MaxAddressInterface(std::shared_ptr<core::Device> device);
    ~MaxAddressInterface() override;

    virtual core::Status canRun() = 0;
    virtual core::Status setMaxAddress(std::uint64_t lba) = 0;
    virtual core::Status readNativeMaxLBA() = 0;
    // "NativeMaxLBA" once a read found one; code 33 otherwise.
    virtual core::Status getProperties(core::PropertyMap& properties) = 0;

protected:
    // The shared getProperties of the implementations.
    core::Status nativeMaxProperties(core::PropertyMap& properties) const;

    std::shared_ptr<core::Device> device;
    // In the drive's logical blocks; 0: none known.
    std::uint64_t nativeMaxLBA = 0;
};

} // namespace qvk::features::max_address
