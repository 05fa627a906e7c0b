#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "qvk/features/power_governor/PowerGovernorInterface.h"

namespace qvk::features::power_governor {

// The power governor of a drive through the protocol it speaks: SCT on ATA drives, the
// vendor feature C6h on the maker's NVMe drives. Every operation checks canRun first.
class PowerGovernor : public PowerGovernorInterface {
public:
    // Chooses nothing yet: the caller calls setObject.
    explicit PowerGovernor(std::shared_ptr<core::Device> device);
    ~PowerGovernor() override;

    // Chooses the implementation from the device's command sets and flags.
    void setObject();
    core::Status canRun() override;
    core::Status getMode(std::uint32_t& mode) override;
    core::Status setMode(std::uint32_t mode) override;
    // Empty without an implementation.
    std::string parseMode(std::uint32_t mode) override;
    core::Status getBurstPower(std::uint16_t& power) override;
    core::Status getAveragePower(std::uint16_t& power) override;

private:
    template <typename Operation>
    core::Status forward(Operation operation);

    std::unique_ptr<PowerGovernorInterface> powerGovernorObject;
};

} // namespace qvk::features::power_governor
