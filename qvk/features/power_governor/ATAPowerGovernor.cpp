/*
 * Drives the SCT feature control codes of an ATA drive for the power governor. Every call first
 * passes canRun, which asks only about the power mode code D001h, then builds a fresh
 * FeatureControl for the code it needs. Reads leave their output untouched unless the status is
 * success.
 */
#include "qvk/features/power_governor/ATAPowerGovernor.h"

#include <utility>

#include "qvk/core/Logging.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/features/sct/FeatureControl.h"

namespace qvk::features::power_governor {

namespace {

using sct::feature_control::FeatureControl;

constexpr std::uint16_t kPowerMode = 0xD001;
constexpr std::uint16_t kBurstPower = 0xD003;
constexpr std::uint16_t kAveragePower = 0xD004;

constexpr const char* kModeTexts[] = {"Unconstrained. Limited by maximum budget", "Typical", "Low"};

} // namespace

ATAPowerGovernor::ATAPowerGovernor(std::shared_ptr<core::Device> device) : PowerGovernorInterface(std::move(device)) {}

ATAPowerGovernor::~ATAPowerGovernor() = default;

core::Status ATAPowerGovernor::canRun()
{
    return FeatureControl(device, kPowerMode).canRun();
}

core::Status ATAPowerGovernor::readState(std::uint16_t featureCode, std::uint16_t& state)
{
    // Burst and average power reads are gated on the mode code's canRun, not on their own code's.
    core::Status status = canRun();
    if (status == core::status::completedSuccessfully()) {
        status = FeatureControl(device, featureCode).readValue(state);
    }
    return status;
}

core::Status ATAPowerGovernor::getMode(std::uint32_t& mode)
{
    QVK_SCOPE_TRACE();
    std::uint16_t state = 0;
    const core::Status status = readState(kPowerMode, state);
    if (status == core::status::completedSuccessfully()) {
        mode = state;
    }
    return status;
}

core::Status ATAPowerGovernor::setMode(std::uint32_t mode)
{
    QVK_SCOPE_TRACE();
    core::Status status = setModeGate(QVK_LOG_SITE(), mode);
    if (status == core::status::completedSuccessfully()) {
        // setModeGate has already refused anything above 2, so narrowing to 16 bits keeps the
        // value.
        status = FeatureControl(device, kPowerMode).setValue(static_cast<std::uint16_t>(mode));
    }
    return status;
}

std::string ATAPowerGovernor::parseMode(std::uint32_t mode)
{
    QVK_SCOPE_TRACE();
    // Modes 0 to 2 index kModeTexts, e.g. 1 gives Typical; anything higher gives Unknown.
    const std::string text = mode <= highestMode ? kModeTexts[mode] : "Unknown";
    QVK_LOG_INFO << "DESCRIPTION= " << text;
    return text;
}

core::Status ATAPowerGovernor::getBurstPower(std::uint16_t& power)
{
    QVK_SCOPE_TRACE();
    return readState(kBurstPower, power);
}

core::Status ATAPowerGovernor::getAveragePower(std::uint16_t& power)
{
    QVK_SCOPE_TRACE();
    return readState(kAveragePower, power);
}

} // namespace qvk::features::power_governor
