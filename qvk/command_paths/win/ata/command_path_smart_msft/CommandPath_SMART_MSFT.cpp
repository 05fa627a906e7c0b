/*
 * Sends the SMART-set commands through the disk driver's SMART device-control codes. sendCommand
 * copies the command and turns a non-data command into a one-block read. It sizes a reply buffer
 * as the reply header plus the data, picks the control code from the feature register, and checks
 * the driver status byte. The output is trimmed to the data bytes the driver actually returned.
 * clone builds a path on the same connection and copies its settings, and test runs IDENTIFY
 * DEVICE through sendCommand.
 */
#include "qvk/command_paths/win/ata/command_path_smart_msft/CommandPath_SMART_MSFT.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "platform/win32/Errors.h"
#include "platform/win32/Smart.h"
#include "qvk/command_paths/common/CommandPathSupport.h"
#include "qvk/commands/commands_ata/Commands_ATA.h"
#include "qvk/commands/commands_smart/Commands_SMART.h"
#include "qvk/connections/win/connection_path/Connection_Path.h"
#include "qvk/core/Logging.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/TransportConstants.h"

namespace qvk::command_paths::smart::msft {

namespace {

// SENDCMDINPARAMS without its one-byte data area.
constexpr DWORD requestSize = offsetof(SENDCMDINPARAMS, bBuffer);
// SENDCMDOUTPARAMS up to its data.
constexpr DWORD replyHeaderSize = offsetof(SENDCMDOUTPARAMS, bBuffer);

} // namespace

CommandPath::CommandPath(std::shared_ptr<core::Connection> connection)
    : ata::common::CommandPath(std::move(connection), constants::COMMAND_PATH_SMART_MSFT)
{}

std::unique_ptr<core::CommandPath> CommandPath::clone() const
{
    // The copy shares the same connection object and takes the remaining settings through
    // copyFrom.
    auto copy = std::make_unique<CommandPath>(connection);
    copy->copyFrom(*this);
    return copy;
}

core::CommandTransaction CommandPath::sendCommand(core::Command& command, core::Payload& payload,
                                                  core::PropertyMap& deviceProperties)
{
    core::CommandTransaction transaction;
    QVK_LOG_DEBUG << "Sending command: " << command.toString();
    const auto* smartCommand = commandOf<commands::ata::Command>(command, constants::COMMAND_SET_SMART);
    if (smartCommand == nullptr) {
        QVK_LOG_ERROR << "A non-SMART command was sent.";
        transaction.setStatus(status::onlySmartCommandsSupported());
        return transaction;
    }
    // The block size comes from the command and the device properties and is fixed before the
    // non-data conversion below.
    const std::uint32_t blockSize = ata::common::transferBlockSize(*smartCommand, deviceProperties);
    // The changes below are made to this copy, so the caller's command stays as it was sent.
    commands::ata::Command working(smartCommand->getName());
    working.copyFrom(*smartCommand);
    transaction.setCommand(working);
    transaction.inputPayload = payload;
    // A non-data command becomes a one-block read. With a 512-byte block, length is 512 and the
    // reply buffer is 512 bytes plus replyHeaderSize.
    if (working.dataNone) {
        working.dataIn = true;
        working.dataNone = false;
        working.transferBlocks = 1;
    }

    // The multiplication is done in 64 bits, so a large block count times the block size cannot
    // wrap before the buffer is sized.
    const std::uint64_t length = std::uint64_t{working.transferBlocks} * blockSize;
    core::Payload reply;
    const core::Status sized = makeTransferBuffer(length + replyHeaderSize, "SMART", reply);
    if (sized != core::status::completedSuccessfully()) {
        transaction.setStatus(sized);
        return transaction;
    }

    // The request is zero-initialised. Only requestSize bytes of it are sent, because the data
    // area it declares is not part of the input.
    SENDCMDINPARAMS request{};
    request.cBufferSize = static_cast<DWORD>(length);
    std::memcpy(&request.irDriveRegs, &working.currentTaskFile, sizeof(request.irDriveRegs));
    request.bDriveNumber = 0;

    const BYTE feature = working.currentTaskFile.feature;
    // Enabling or disabling SMART uses the send code, and every other feature uses the receive
    // code.
    const DWORD code =
        feature == ENABLE_SMART || feature == DISABLE_SMART ? SMART_SEND_DRIVE_COMMAND : SMART_RCV_DRIVE_DATA;
    const auto start = transactionTime();
    SetLastError(0);
    DWORD returned = 0;
    const BOOL sent = connections::path::synchronousDeviceIoControl(handleOf(connection), code, &request, requestSize,
                                                                    reply.data(), reply.size(), &returned);
    // The error number is read right after the call, before logging or timing can overwrite the
    // last-error value.
    const DWORD error = sent ? 0 : GetLastError();
    recordTimes(transaction, start, transactionTime());
    if (!sent) {
        const core::Status failure = status::systemError(error);
        transaction.outputPayload = core::Payload();
        QVK_LOG_ERROR << "IOCTL failed: " << failure.code() << " = " << failure.message();
        transaction.setStatus(failure);
        return transaction;
    }
    // A reply shorter than its header holds no DriverStatus, so there is no driver error byte to
    // read.
    if (returned < replyHeaderSize) {
        QVK_LOG_ERROR << "The driver returned " << returned << " bytes, no driver status";
        transaction.setStatus(core::status::notEnoughOutputData());
        return transaction;
    }
    // This reads the first byte of DriverStatus, which is its driver error field.
    const BYTE driverError = reply.data()[offsetof(SENDCMDOUTPARAMS, DriverStatus)];
    if (driverError != SMART_NO_ERROR) {
        QVK_LOG_ERROR << "Error reported by IOCTL. bDriverError = " << static_cast<unsigned>(driverError);
        transaction.outputPayload = core::Payload();
        transaction.setStatus(status::driverReportedError(core::StatusCategory::smartDriverError, driverError));
        return transaction;
    }
    // Only what the driver returned is data; the rest of the reply buffer never held any.
    const DWORD dataBytes = static_cast<DWORD>(std::min<std::uint64_t>(length, returned - replyHeaderSize));
    if (dataBytes < length) {
        QVK_LOG_WARNING << "The driver returned " << dataBytes << " of " << length << " data bytes";
    }
    transaction.outputPayload = core::Payload(reply.data() + replyHeaderSize, dataBytes);
    QVK_LOG_DEBUG << "No error reported by IOCTL";
    transaction.setStatus(core::status::completedSuccessfully());
    return transaction;
}

bool CommandPath::test(core::PropertyMap& deviceProperties)
{
    QVK_SCOPE_TRACE();
    commands::smart::IdentifyDevice identify;
    core::Payload empty;
    // An empty payload is enough because IDENTIFY DEVICE reads data. identifyPassed decides from
    // the transaction that sendCommand returns.
    return identifyPassed(QVK_LOG_SITE(), sendCommand(identify, empty, deviceProperties));
}

} // namespace qvk::command_paths::smart::msft
