#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "qvk/features/power_governor/PowerGovernorInterface.h"

namespace qvk::features::power_governor {

// The power governor of the maker's third-generation SATA drives: SCT feature control
// D001h (mode), D003h (burst power) and D004h (average power).
class ATAPowerGovernor : public PowerGovernorInterface {
public:
    explicit ATAPowerGovernor(std::shared_ptr<core::Device> device);
    ~ATAPowerGovernor() override;

    core::Status canRun() override;
    core::Status getMode(std::uint32_t& mode) override;
    core::Status setMode(std::uint32_t mode) override;
    std::string parseMode(std::uint32_t mode) override;
    core::Status getBurstPower(std::uint16_t& power) override;
    core::Status getAveragePower(std::uint16_t& power) override;

private:
    // The state of one SCT feature code, after canRun.
    core::Status readState(std::uint16_t featureCode, std::uint16_t& state);
};

} // namespace qvk::features::power_governor
