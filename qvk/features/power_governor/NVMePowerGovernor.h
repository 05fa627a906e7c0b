#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "qvk/features/power_governor/PowerGovernorInterface.h"

namespace qvk::features::power_governor {

// The power governor of the maker's NVMe drives: vendor feature C6h, the mode in
// completion dword 0 and command dword 11. Drives that follow the OCP cloud SSD
// standard use C6h for their PLP health check and are refused.
class NVMePowerGovernor : public PowerGovernorInterface {
public:
    explicit NVMePowerGovernor(std::shared_ptr<core::Device> device);
    ~NVMePowerGovernor() override;

    core::Status canRun() override;
    core::Status getMode(std::uint32_t& mode) override;
    core::Status setMode(std::uint32_t mode) override;
    // Slot power for the 8-lane product, watts for its base product, empty otherwise.
    std::string parseMode(std::uint32_t mode) override;
    // Not reported by NVMe drives: code 34.
    core::Status getBurstPower(std::uint16_t& power) override;
    core::Status getAveragePower(std::uint16_t& power) override;
};

} // namespace qvk::features::power_governor
