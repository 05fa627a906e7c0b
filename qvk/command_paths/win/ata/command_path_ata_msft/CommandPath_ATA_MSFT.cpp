/*
 * Sends ATA commands through the Windows ATA pass-through IOCTL in its direct form, where the
 * block points at a separate data buffer. sendCommand copies the command, turns a non-data command
 * into a PIO read, and fills ATA_PASS_THROUGH_DIRECT with flags and both task files. It then reads
 * the returned task files into the ATA protocol result. The stickyAbort member carries state
 * between calls: an ATA error sets it. A later PIO command that asks for it first sends CHECK
 * POWER MODE through sendCommand itself, which the logs describe as clearing the abort.
 */
#include "qvk/command_paths/win/ata/command_path_ata_msft/CommandPath_ATA_MSFT.h"

#include <cstring>

#include "platform/win32/Errors.h"
#include "platform/win32/Scsi.h"
#include "qvk/command_paths/common/CommandPathSupport.h"
#include "qvk/commands/commands_ata/Commands_ATA.h"
#include "qvk/connections/win/connection_path/Connection_Path.h"
#include "qvk/core/Logging.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/protocol_results/protocol_result_ata/ProtocolResult_ATA.h"

namespace qvk::command_paths::ata::msft {

namespace {

USHORT ataFlags(const commands::ata::Command& command)
{
    // DRDY_REQUIRED and NO_MULTIPLE are set for every command; the in and out flags are
    // independent, so a command with both flags gets both.
    USHORT flags = ATA_FLAGS_DRDY_REQUIRED | ATA_FLAGS_NO_MULTIPLE;
    if (command.dataIn) {
        flags |= ATA_FLAGS_DATA_IN;
    }
    if (command.dataOut) {
        flags |= ATA_FLAGS_DATA_OUT;
    }
    if (command.extended) {
        flags |= ATA_FLAGS_48BIT_COMMAND;
    }
    if (command.dma) {
        flags |= ATA_FLAGS_USE_DMA;
    }
    return flags;
}

} // namespace

CommandPath::CommandPath(std::shared_ptr<core::Connection> connection)
    : Prototype(std::move(connection), constants::COMMAND_PATH_ATA_MSFT)
{}

core::CommandTransaction CommandPath::sendCommand(core::Command& command, core::Payload& inputPayload,
                                                  core::PropertyMap& deviceProperties)
{
    core::CommandTransaction transaction;
    const auto* ataCommand = acceptOrRefuse<commands::ata::Command>(
        QVK_LOG_SITE(), command, constants::COMMAND_SET_ATA, transaction, status::onlyAtaCommandsSupported,
        [&] { return "A non-ATA command was sent: " + command.toString(); });
    if (ataCommand == nullptr) {
        return transaction;
    }
    commands::ata::Command working(ataCommand->getName());
    working.copyFrom(*ataCommand);
    const std::uint32_t blockSize = common::transferBlockSize(working, deviceProperties);
    // The pass-through is given every non-data command as a one-block PIO read.
    common::sendNonDataAsRead(working, false);
    QVK_LOG_DEBUG << "Sending command: " << working.toString();
    transaction.setCommand(working);
    transaction.inputPayload = inputPayload;

    core::Payload buffer;
    const core::Status sized = makeTransferBuffer(std::uint64_t{working.transferBlocks} * blockSize, "ATA", buffer);
    if (sized != core::status::completedSuccessfully()) {
        transaction.setStatus(sized);
        return transaction;
    }
    // A true result means the input was longer than the buffer, so its tail is not sent.
    if (copyInput(inputPayload, buffer)) {
        QVK_LOG_DEBUG << "Not all input payload data was used. Input size = " << inputPayload.size()
                      << " and Transfer size = " << buffer.size();
    }

    ATA_PASS_THROUGH_DIRECT block{};
    block.Length = sizeof(block);
    block.AtaFlags = ataFlags(working);
    block.DataTransferLength = buffer.size();
    block.TimeOutValue = timeoutSeconds(timeoutNs);
    // The direct form passes the data by pointer, so buffer must stay alive until the IOCTL
    // returns; the block itself holds no data.
    block.DataBuffer = buffer.data();
    // Both task files are sent, but the previous one is read back only for a 48-bit command.
    std::memcpy(block.PreviousTaskFile, &working.previousTaskFile, sizeof(block.PreviousTaskFile));
    std::memcpy(block.CurrentTaskFile, &working.currentTaskFile, sizeof(block.CurrentTaskFile));

    // stickyAbort is cleared before the nested call so that CHECK POWER MODE, itself a non-data
    // PIO command, cannot trigger this step again. Its result is discarded, and if it fails it
    // sets stickyAbort once more.
    if (!working.dma && stickyAbort && working.clearPriorStickyAbort) {
        stickyAbort = false;
        const std::string name = working.getName();
        QVK_LOG_DEBUG << "About to send PIO command (" << name << ") and the drive previously aborted a command";
        QVK_LOG_DEBUG << "Sending a CheckPowerMode command before sending the " << name
                      << " to ensure the abort is cleared.";
        commands::ata::CheckPowerMode checkPowerMode;
        core::Payload empty;
        sendCommand(checkPowerMode, empty, deviceProperties);
        QVK_LOG_DEBUG << "Finished sending Check Power Mode, sticky bits are cleared";
        QVK_LOG_DEBUG << "Back to sending " << name;
    }

    // The start time is taken after any nested CHECK POWER MODE, so that command's time is not
    // counted here.
    const auto start = transactionTime();
    DWORD returned = 0;
    SetLastError(0);
    if (!connections::path::synchronousDeviceIoControl(handleOf(connection), IOCTL_ATA_PASS_THROUGH_DIRECT, &block,
                                                       sizeof(block), &block, sizeof(block), &returned)) {
        const core::Status failure = status::systemError(GetLastError());
        QVK_LOG_ERROR << "IOCTL failed: " << failure.code() << " = " << failure.message();
        transaction.startTime = start;
        transaction.outputPayload = core::Payload();
        transaction.setStatus(failure);
        return transaction;
    }
    recordTimes(transaction, start, transactionTime());
    // The buffer becomes the output for every IOCTL that returns, for reads and writes alike, even
    // when a later check fails.
    transaction.outputPayload = buffer;
    if (returned < sizeof(block)) {
        // The registers were not returned: what the block holds is what was sent.
        QVK_LOG_ERROR << "The driver returned " << returned << " of " << sizeof(block)
                      << " bytes of the pass-through block";
        transaction.setStatus(core::status::notEnoughOutputData());
        return transaction;
    }

    protocol_results::ata::ProtocolResult result;
    std::memcpy(&result.currentTaskFile, block.CurrentTaskFile, sizeof(result.currentTaskFile));
    if (working.extended) {
        std::memcpy(&result.previousTaskFile, block.PreviousTaskFile, sizeof(result.previousTaskFile));
    }
    transaction.setProtocolResult(result);
    QVK_LOG_DEBUG << result.toString();

    core::Status outcome = result.checkErrorResult();
    // Only ataCommandReportedProblem is kept, and it sets the sticky abort flag; any other result
    // of checkErrorResult is reported as success and clears the flag.
    if (outcome == status::ataCommandReportedProblem()) {
        QVK_LOG_DEBUG << "This command (" << working.getName() << ") failed, setting flag for sticky aborts.";
        stickyAbort = true;
    } else {
        if (stickyAbort) {
            QVK_LOG_DEBUG << "Command " << working.getName() << " passed, clearing sticky abort flag";
            stickyAbort = false;
        }
        outcome = core::status::completedSuccessfully();
        QVK_LOG_DEBUG << "Task file did not report an error";
    }
    transaction.setStatus(outcome);
    return transaction;
}

} // namespace qvk::command_paths::ata::msft
