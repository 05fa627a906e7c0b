/*
 * Checks whether a device can take the ATA STANDBY IMMEDIATE command and sends it with no data
 * transfer, passing each outcome through recordStatus. canRun runs three tests in order, and the
 * first one that fails sets the status: a device is present with its Vorax flag set, its
 * ErrorString property is empty, and it supports the ATA command set. sendCommand calls canRun
 * itself, so a caller does not need to call it first.
 */
#include "qvk/features/standbyimmediate/StandbyImmediate.h"

#include <cstdint>
#include <utility>

#include "qvk/commands/commands_ata/Commands_ATA.h"
#include "qvk/core/Device.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/TransportConstants.h"

namespace qvk::features::standby_immediate {

namespace {

// Command timeout in seconds, set only for the duration of the send.
constexpr std::int32_t kStandbySeconds = 20;

} // namespace

StandbyImmediate::StandbyImmediate(std::shared_ptr<core::Device> device) : device(std::move(device)) {}

StandbyImmediate::~StandbyImmediate() = default;

core::Status StandbyImmediate::canRun()
{
    QVK_SCOPE_TRACE();
    core::Status status = core::status::completedSuccessfully();
    if (!device || !device->getBool(core::properties::Vorax())) {
        status = core::status::driveIsNotVoraxSsd();
    } else if (!device->getString(core::properties::ErrorString()).empty()) {
        status = core::status::driveInDisableLogicalState();
    } else if (!device->supportsCommandSet(constants::COMMAND_SET_ATA)) {
        status = core::status::commandSetNotSupported();
    }
    QVK_LOG_INFO << status.toString();
    return recordStatus(status);
}

core::Status StandbyImmediate::sendCommand()
{
    QVK_SCOPE_TRACE();
    core::Status status = canRun();
    if (status == core::status::completedSuccessfully()) {
        commands::ata::StandbyImmediate command;
        // The scope object lives until the end of this block, so kStandbySeconds covers only the
        // send below.
        const core::Device::TimeoutScope timeout(*device, kStandbySeconds);
        status = device->sendCommandWithoutData(command).getStatus();
    }
    // When canRun failed, its status is passed to recordStatus here for a second time.
    return recordStatus(status);
}

} // namespace qvk::features::standby_immediate
