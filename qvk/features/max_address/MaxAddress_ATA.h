#pragma once

#include <cstdint>
#include <memory>

#include "qvk/features/max_address/MaxAddressInterface.h"

namespace qvk::core {
class CommandTransaction;
}

namespace qvk::features::max_address {

// READ NATIVE MAX ADDRESS and SET MAX ADDRESS (EXT), or on drives that support it the
// accessible max address commands.
class MaxAddress_ATA : public MaxAddressInterface {
public:
    explicit MaxAddress_ATA(std::shared_ptr<core::Device> device);

    core::Status canRun() override;
    core::Status setMaxAddress(std::uint64_t lba) override;
    core::Status readNativeMaxLBA() override;
    core::Status getProperties(core::PropertyMap& properties) override;
    core::Status setAccessibleMaxAddress(std::uint64_t lba);
    core::Status getAccessibleNativeMaxLBA(core::CommandTransaction& transaction);

private:
    bool use48BitCommands = false;
};

} // namespace qvk::features::max_address
