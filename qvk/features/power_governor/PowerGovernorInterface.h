#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "qvk/core/Logging.h"
#include "qvk/core/Status.h"
#include "qvk/features/Feature.h"

namespace qvk::core {
class Device;
}

namespace qvk::features::power_governor {

// The power mode that caps a drive's power draw (0, 1 or 2), and on ATA drives the
// burst and average power the drive reports. Outputs are written only on success.
class PowerGovernorInterface : public Feature {
public:
    // The highest mode a drive takes.
    static constexpr std::uint32_t highestMode = 2;

    explicit PowerGovernorInterface(std::shared_ptr<core::Device> device);
    ~PowerGovernorInterface() override;

    virtual core::Status canRun() = 0;
    virtual core::Status getMode(std::uint32_t& mode) = 0;
    virtual core::Status setMode(std::uint32_t mode) = 0;
    // The mode as the drive's documentation names it.
    virtual std::string parseMode(std::uint32_t mode) = 0;
    // In milliwatts.
    virtual core::Status getBurstPower(std::uint16_t& power) = 0;
    virtual core::Status getAveragePower(std::uint16_t& power) = 0;

protected:
    // Logs the mode asked for at site; code 18 for a mode no drive takes, then canRun.
    core::Status setModeGate(const core::LogSite& site, std::uint32_t mode);

    std::shared_ptr<core::Device> device;
};

} // namespace qvk::features::power_governor
