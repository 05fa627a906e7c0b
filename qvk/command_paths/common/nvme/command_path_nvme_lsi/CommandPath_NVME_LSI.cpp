/*
 * Sends NVMe commands to a drive behind an LSI adapter through the adapter library's encapsulated
 * NVMe pass-through, and turns the generic IOCTL Reset into a controller reset. sendCommand checks
 * the command and builds one buffer: an NvmePassThrough header carrying the submission entry,
 * direction, flags and lengths, followed by the data. It then calls the library and reads back the
 * completion entry the library wrote into the header. The completion's status word and the
 * reported data length decide the outcome. resetController and libraryFailure serve sendCommand,
 * and test sends IDENTIFY through it.
 */
#include "qvk/command_paths/common/nvme/command_path_nvme_lsi/CommandPath_NVME_LSI.h"

#include <cstring>

#include "qvk/command_paths/common/CommandPathSupport.h"
#include "qvk/command_paths/common/LsiPathSupport.h"
#include "qvk/command_paths/win/nvme/common/NvmePathSupport.h"
#include "qvk/commands/commands_generic_ioctl/Commands_Generic_IOCTL.h"
#include "qvk/commands/commands_nvme/Commands_NVME.h"
#include "qvk/connections/common/connection_lsi/Connection_LSI.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/Strings.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/protocol_results/protocol_result_nvme/ProtocolResult_NVME.h"

namespace qvk::command_paths::nvme::lsi {

namespace {

using wire::lsi::NvmePassThrough;

// Data out decides first, then data in, none and both ways.
std::uint8_t directionOf(const commands::nvme::Command& command)
{
    // Order matters when several flags are set: out beats in, in beats none, and bidirectional is
    // used only when none of the others is set; a command with no flag set counts as no data.
    if (command.dataOut) {
        return wire::lsi::directionOut;
    }
    if (command.dataIn) {
        return wire::lsi::directionIn;
    }
    if (command.dataNone) {
        return wire::lsi::directionNone;
    }
    return command.dataBi ? wire::lsi::directionBoth : wire::lsi::directionNone;
}

// The status of a failed library call, logged at the site of the command it served.
core::Status libraryFailure(const core::LogSite& site, std::int32_t returned)
{
    // Logging at the caller's site lets a failure be traced to the sendCommand or reset call that
    // caused it.
    const core::Status failure = connections::common::lsi::status::lsiFailureReportedUnstopped(returned);
    QVK_LOG_AT(site, error) << failure.toString();
    return failure;
}

} // namespace

CommandPath::CommandPath(std::shared_ptr<core::Connection> connection)
    : core::CommandPath(std::move(connection), constants::COMMAND_PATH_NVME_LSI)
{}

std::unique_ptr<core::CommandPath> CommandPath::clone() const
{
    // The copy shares this path's connection pointer, and copyFrom carries this path's state over
    // onto it.
    auto copy = std::make_unique<CommandPath>(connection);
    copy->copyFrom(*this);
    return copy;
}

core::CommandTransaction CommandPath::sendCommand(core::Command& command, core::Payload& inputPayload,
                                                  core::PropertyMap& deviceProperties)
{
    core::CommandTransaction transaction;
    QVK_LOG_DEBUG << "Sending command: " << command.toString();
    // Checked before the NVMe set test, so a generic IOCTL Reset is not refused as non-NVMe; it is
    // recognised by comparing against the name of a freshly made Reset.
    if (command.getCommandSet() == constants::COMMAND_SET_GENERIC_IOCTL &&
        command.getName() == commands::generic_ioctl::Reset().getName()) {
        return resetController(QVK_LOG_SITE(), deviceProperties);
    }
    const auto* nvmeCommand = commandOf<commands::nvme::Command>(command, constants::COMMAND_SET_NVME);
    if (nvmeCommand == nullptr) {
        QVK_LOG_ERROR << "Unsupported command was sent down the NVMe/LSI ommand path";
        transaction.setStatus(core::status::onlyNvmeCommandsSupported());
        return transaction;
    }
    if (nvmeCommand->asynchronous) {
        QVK_LOG_ERROR << "The asynchronous command " << nvmeCommand->getName()
                      << " would hold the adapter library until an event; it is not sent";
        transaction.setStatus(core::status::commandNotSupportedByCommandPath());
        return transaction;
    }
    transaction.setCommand(*nvmeCommand);
    transaction.inputPayload = inputPayload;

    // The byte count comes from the command and the device's sector size; the header size is added
    // on top, so the buffer is header then data.
    const std::uint64_t length = commands::nvme::dataLength(*nvmeCommand, sectorSize(deviceProperties));
    core::Payload block;
    if (const core::Status sized = makeTransferBuffer(length + sizeof(NvmePassThrough), "NVMe", block);
        sized != core::status::completedSuccessfully()) {
        transaction.setStatus(sized);
        return transaction;
    }
    const auto transferLength = static_cast<std::uint32_t>(length);

    NvmePassThrough pass;
    pass.deviceId = static_cast<std::uint8_t>(deviceProperties.getUint16(core::properties::LSIDeviceId()));
    pass.direction = directionOf(*nvmeCommand);
    pass.timeoutSeconds = command_paths::lsi::timeoutField(timeoutNs);
    pass.submissionLength = sizeof(nvmeCommand->submissionQueueEntry);
    std::memcpy(pass.submission, &nvmeCommand->submissionQueueEntry, sizeof(nvmeCommand->submissionQueueEntry));
    // The flags word repeats the direction bits, adds a bit set on every request, and sets the
    // admin bit only for admin commands.
    pass.flags = static_cast<std::uint16_t>(pass.direction | wire::lsi::nvmeFlagAlways |
                                            (nvmeCommand->admin ? wire::lsi::nvmeFlagAdmin : 0));
    pass.completionLength = sizeof(pass.completion);
    pass.dataLength = transferLength;
    std::memcpy(block.data(), &pass, sizeof(pass));
    // Bidirectional commands also send data, so either flag leads to copying the input after the
    // header.
    if (nvmeCommand->dataOut || nvmeCommand->dataBi) {
        command_paths::lsi::copyDataOut(inputPayload, block, sizeof(pass), transferLength);
    }

    wire::lsi::CommandBlock request = command_paths::lsi::commandBlock(
        wire::lsi::SL_PASSTHRU_CMD_TYPE, wire::lsi::SL_NVME_ENCAP_PASSTHRU, deviceProperties, &block);
    QVK_LOG_DEBUG << "About to send SL_PASSTHRU_CMD_TYPE/SL_NVME_ENCAP_PASSTHRU";
    const std::int32_t returned = command_paths::lsi::callLibrary(connection, request, transaction);
    // Unlike the ATA and SCSI LSI paths, a library failure ends the call here before the header is
    // read back, so no protocol result is recorded.
    if (returned != 0) {
        transaction.setStatus(libraryFailure(QVK_LOG_SITE(), returned));
        return transaction;
    }

    std::memcpy(&pass, block.data(), sizeof(pass));
    protocol_results::nvme::ProtocolResult result;
    result.payload = core::Payload(pass.completion, sizeof(pass.completion));
    transaction.setProtocolResult(result);
    QVK_LOG_DEBUG << result.toString();

    std::uint16_t statusWord = 0;
    // Bytes 14 and 15 of an NVMe completion entry hold the phase bit and status field; memcpy
    // reads them without an unaligned access.
    std::memcpy(&statusWord, pass.completion + 14, sizeof(statusWord));
    core::Status outcome = core::status::completedSuccessfully();
    if (completionFailed(statusWord)) {
        outcome = core::status::nvmeCommandReportedProblem();
    } else if (nvmeCommand->dataIn || nvmeCommand->dataBi) {
        const std::uint32_t reported = command_paths::lsi::reportedLength(pass.dataLength, transferLength);
        // A short read is an error rather than a truncated payload: with 4096 bytes requested and
        // 512 reported, the result is unexpectedDataAmount and no output is kept.
        if (reported < transferLength) {
            QVK_LOG_ERROR << "Not enough output data was given... expected " << transferLength << "... got "
                          << reported;
            outcome = core::status::unexpectedDataAmount();
        } else {
            transaction.outputPayload = core::Payload(block.data() + sizeof(pass), transferLength);
        }
    }
    if (outcome == core::status::completedSuccessfully()) {
        QVK_LOG_DEBUG << "Command completed successfully.";
    }
    transaction.setStatus(outcome);
    return transaction;
}

core::CommandTransaction CommandPath::resetController(const core::LogSite& site, core::PropertyMap& deviceProperties)
{
    core::CommandTransaction transaction;
    QVK_LOG_AT(site, info) << "Detected an attempt to issue an NVMe Controller reset";
    wire::lsi::CommandBlock request;
    // A controller reset takes no data buffer; only the type, command and controller id are filled
    // in.
    request.commandType = wire::lsi::SL_CTRL_CMD_TYPE;
    request.command = wire::lsi::SL_RESET_CONTROLLER;
    request.controllerId = deviceProperties.getUint32(core::properties::LSIControllerId());
    QVK_LOG_AT(site, debug) << "About to send SL_CTRL_CMD_TYPE/SL_RESET_CONTROLLER";
    const std::int32_t returned = command_paths::lsi::callLibrary(connection, request, transaction);
    // Only a nonzero return sets a status here; otherwise the transaction keeps the status it was
    // constructed with.
    if (returned != 0) {
        transaction.setStatus(libraryFailure(site, returned));
    }
    return transaction;
}

bool CommandPath::test(core::PropertyMap& deviceProperties)
{
    QVK_SCOPE_TRACE();
    commands::nvme::Identify identify;
    // CNS 1 selects IDENTIFY CONTROLLER; passing also requires the full data-in length to come
    // back, which sendCommand checks.
    identify.setCNS(1);
    core::Payload empty;
    const bool passed =
        sendCommand(identify, empty, deviceProperties).getStatus() == core::status::completedSuccessfully();
    QVK_LOG_DEBUG << "Test result: " << core::strings::boolToString(passed);
    return passed;
}

} // namespace qvk::command_paths::nvme::lsi
