/*
 * Picks an ATA or NVMe power governor for a device and forwards each operation to it, recording
 * the resulting status. setObject must be called first: until then, or when no implementation
 * fits, canRun and every status call return commandSetNotSupported and parseMode returns an empty
 * string. setModeGate is defined here too and serves both implementations.
 */
#include "qvk/features/power_governor/PowerGovernor.h"

#include <utility>

#include "qvk/core/Device.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/features/power_governor/ATAPowerGovernor.h"
#include "qvk/features/power_governor/NVMePowerGovernor.h"

namespace qvk::features::power_governor {

PowerGovernorInterface::PowerGovernorInterface(std::shared_ptr<core::Device> device) : device(std::move(device)) {}

PowerGovernorInterface::~PowerGovernorInterface() = default;

core::Status PowerGovernorInterface::setModeGate(const core::LogSite& site, std::uint32_t mode)
{
    QVK_LOG_AT(site, info) << "given mode value = " << mode;
    // A mode above 2 is refused before canRun, so canRun is not called for it.
    return mode > highestMode ? core::status::invalidPowerMode() : canRun();
}

PowerGovernor::PowerGovernor(std::shared_ptr<core::Device> device) : PowerGovernorInterface(std::move(device)) {}

PowerGovernor::~PowerGovernor() = default;

void PowerGovernor::setObject()
{
    QVK_SCOPE_TRACE();
    core::Status status = core::status::completedSuccessfully();
    // The old implementation is dropped first, so a failed choice leaves none. ATA is tested
    // before the VoraxNVMe flag, so a device with both gets ATAPowerGovernor.
    powerGovernorObject.reset();
    if (device && device->supportsCommandSet(constants::COMMAND_SET_ATA)) {
        QVK_LOG_INFO << "Drive has ATA protocol.";
        powerGovernorObject = std::make_unique<ATAPowerGovernor>(device);
    } else if (device && device->getBool(core::properties::VoraxNVMe())) {
        QVK_LOG_INFO << "Drive has NVMe protocol.";
        powerGovernorObject = std::make_unique<NVMePowerGovernor>(device);
    } else {
        status = core::status::commandSetNotSupported();
    }
    recordStatus(status).ignore(); // setObject reports through the last status and the hook
    QVK_LOG_INFO << "Status: " << status.toString();
}

core::Status PowerGovernor::canRun()
{
    QVK_SCOPE_TRACE();
    const core::Status status =
        powerGovernorObject ? powerGovernorObject->canRun() : core::status::commandSetNotSupported();
    recordStatus(status).ignore(); // returned below
    QVK_LOG_INFO << "Status: " << status.toString();
    return status;
}

template <typename Operation>
core::Status PowerGovernor::forward(Operation operation)
{
    // canRun records its own status, and forward records the operation's status after it, so the
    // last recorded status is the operation's. Through setMode, this class's canRun runs before
    // the mode check: mode 5 on a device without an implementation returns commandSetNotSupported,
    // not invalidPowerMode.
    core::Status status = canRun();
    if (status == core::status::completedSuccessfully() && powerGovernorObject) {
        status = operation(*powerGovernorObject);
    }
    return recordStatus(status);
}

core::Status PowerGovernor::getMode(std::uint32_t& mode)
{
    QVK_SCOPE_TRACE();
    return forward([&](PowerGovernorInterface& governor) { return governor.getMode(mode); });
}

core::Status PowerGovernor::setMode(std::uint32_t mode)
{
    QVK_SCOPE_TRACE();
    return forward([&](PowerGovernorInterface& governor) { return governor.setMode(mode); });
}

std::string PowerGovernor::parseMode(std::uint32_t mode)
{
    QVK_SCOPE_TRACE();
    // Neither canRun nor recordStatus is involved.
    return powerGovernorObject ? powerGovernorObject->parseMode(mode) : std::string();
}

core::Status PowerGovernor::getBurstPower(std::uint16_t& power)
{
    QVK_SCOPE_TRACE();
    return forward([&](PowerGovernorInterface& governor) { return governor.getBurstPower(power); });
}

core::Status PowerGovernor::getAveragePower(std::uint16_t& power)
{
    QVK_SCOPE_TRACE();
    return forward([&](PowerGovernorInterface& governor) { return governor.getAveragePower(power); });
}

} // namespace qvk::features::power_governor
