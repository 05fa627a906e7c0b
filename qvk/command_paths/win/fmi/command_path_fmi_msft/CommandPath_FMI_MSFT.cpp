/*
 * Sends FMI mailbox commands to an NVDIMM as one IOCTL_SCM_PD_PASSTHROUGH call, with a single
 * buffer serving as both the request and the reply. sendCommand refuses non-FMI commands and
 * transfers over the data limit. The helper then builds the 556-byte buffer and sendIoctl sends
 * it. The helper judges the reply in a fixed order before sendCommand copies any returned data
 * out. The helper keeps no state, so the path's only setting here is the 60-second timeout from
 * the constructor. test is an Identify sent the same way.
 */
#include "qvk/command_paths/win/fmi/command_path_fmi_msft/CommandPath_FMI_MSFT.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include <boost/format.hpp>

#include "platform/win32/Errors.h"
#include "platform/win32/Scm.h"
#include "qvk/command_paths/common/CommandPathSupport.h"
#include "qvk/commands/commands_fmi/Commands_FMI.h"
#include "qvk/connections/win/connection_path/Connection_Path.h"
#include "qvk/core/Logging.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/Strings.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/protocol_results/protocol_result_fmi/ProtocolResult_FMI.h"
#include "wire/Endian.h"
#include "wire/fmi/Mailbox.h"

namespace qvk::command_paths::fmi::msft {

namespace {

constexpr std::int64_t defaultTimeoutNs = 60'000'000'000LL;
// The data area of the method input bounds both the bytes copied into the request and the largest
// transfer sendCommand accepts.
constexpr std::uint32_t maximumTransferBytes = sizeof(wire::fmi::DsmInput::data);

// Where the method's blocks lie in the pass-through buffer.
constexpr std::uint32_t dsmOffset = offsetof(SCM_PD_PASSTHROUGH_INPUT, Data);
// The buffer is the pass-through header up to its Data field plus one method input. The reply's
// header, status register and data are read back from the same bytes, so every offset below is
// measured from the buffer's start.
constexpr std::uint32_t bufferSize = dsmOffset + sizeof(wire::fmi::DsmInput);
constexpr std::uint32_t generalStatusOffset = dsmOffset + offsetof(wire::fmi::DsmOutputHeader, generalStatus);
constexpr std::uint32_t outputLengthOffset = dsmOffset + offsetof(wire::fmi::DsmOutputHeader, outputDataLength);
constexpr std::uint32_t statusRegisterOffset = dsmOffset + offsetof(wire::fmi::DsmOutputHeader, status);
constexpr std::uint32_t outputDataOffset = dsmOffset + sizeof(wire::fmi::DsmOutputHeader);
constexpr std::uint32_t dataSizeOffset = offsetof(SCM_PD_PASSTHROUGH_OUTPUT, DataSize);
constexpr std::uint32_t statusRegisterBytes = sizeof(wire::fmi::StatusRegister);
// These asserts pin the layout that the raw offsets rely on: a 556-byte buffer, the status
// register at 36 and returned data at 44. A change to any of these structures stops the build
// instead of shifting every read.
static_assert(bufferSize == 556);
static_assert(statusRegisterOffset == 36 && outputDataOffset == 44);

// Decodes four little-endian bytes at offset; the caller keeps offset + 4 inside the buffer.
std::uint32_t readUint32(const core::Payload& buffer, std::uint32_t offset)
{
    return static_cast<std::uint32_t>(wire::loadLittleEndian(buffer.data() + offset, 4));
}

void writeUint32(core::Payload& buffer, std::uint32_t offset, std::uint32_t value)
{
    wire::storeLittleEndian(buffer.data() + offset, 4, value);
}

// Either flag means the command's payload travels to the device inside the method input.
bool sendsData(const commands::fmi::Command& command)
{
    return command.dataOut || command.dataBi;
}

} // namespace

// Fills the fixed header fields first: Version holds the header's size, Size the full 556 bytes
// and DataSize one method input. Then come the method number and the mailbox register bytes, then
// either the data or nothing.
core::Payload CommandPath::CommandPathHelper::createPassthroughInput(const commands::fmi::Command& command,
                                                                     const core::Payload& payload)
{
    core::Payload buffer(bufferSize);
    writeUint32(buffer, offsetof(SCM_PD_PASSTHROUGH_INPUT, Version), sizeof(SCM_PD_PASSTHROUGH_INPUT));
    writeUint32(buffer, offsetof(SCM_PD_PASSTHROUGH_INPUT, Size), buffer.size());
    std::memcpy(buffer.data() + offsetof(SCM_PD_PASSTHROUGH_INPUT, ProtocolGuid), &GUID_SCM_PD_PASSTHROUGH_INVDIMM,
                sizeof(GUID));
    writeUint32(buffer, offsetof(SCM_PD_PASSTHROUGH_INPUT, DataSize), sizeof(wire::fmi::DsmInput));

    const wire::fmi::MailboxCommand& mailbox = command.mailboxCommand;
    writeUint32(buffer, dsmOffset + offsetof(wire::fmi::DsmInput, function), mailbox.dsmFunction());
    std::memcpy(buffer.data() + dsmOffset + offsetof(wire::fmi::DsmInput, command), mailbox.bytes(),
                sizeof(wire::fmi::MailboxCommand));
    if (sendsData(command)) {
        writeUint32(buffer, dsmOffset + offsetof(wire::fmi::DsmInput, parameterLength), wire::fmi::DsmInput::withData);
        // Copies the smallest of the command's count, the payload's size and the data area. A
        // 128-byte transfer with a 64-byte payload copies 64 bytes, and an empty payload copies
        // none.
        const std::uint32_t count = std::min({command.transferBytes, payload.size(), maximumTransferBytes});
        if (count > 0) {
            std::memcpy(buffer.data() + dsmOffset + offsetof(wire::fmi::DsmInput, data), payload.data(), count);
        }
    } else {
        writeUint32(buffer, dsmOffset + offsetof(wire::fmi::DsmInput, parameterLength),
                    wire::fmi::DsmInput::registerOnly);
    }
    return buffer;
}

void CommandPath::CommandPathHelper::checkForCommandErrors(core::CommandTransaction& transaction,
                                                           std::uint32_t bytesReturned, const core::Payload& buffer)
{
    // First check: the driver must have returned, and the buffer must hold, the first 8 bytes of
    // the method output, which the status reads below use. Nothing past the header is read before
    // this passes.
    if (bytesReturned < dsmOffset + 8 || buffer.size() < dsmOffset + 8) {
        QVK_LOG_DEBUG << "Not enough data returned by DeviceIoControl. Bytes Returned: " << bytesReturned;
        QVK_LOG_DEBUG << "Return buffer size: " << buffer.size();
        transaction.setStatus(core::status::notEnoughOutputData());
        return;
    }
    const std::uint32_t dataSize = readUint32(buffer, dataSizeOffset);
    // Second check: the pass-through header's own DataSize field must report at least those 8
    // bytes.
    if (dataSize < 8) {
        QVK_LOG_DEBUG << "Not enough data to cast to SCM_PD_PASSTHROUGH_VNVDIMM_OUTPUT. SCM_PD_PASSTHROUGH_OUTPUT "
                         "Data Size Field: "
                      << dataSize;
        transaction.setStatus(core::status::notEnoughOutputData());
        return;
    }
    const std::uint32_t generalStatus = wire::loadLittleEndian(buffer.data() + generalStatusOffset, 2);
    const std::uint32_t extendedStatus = wire::loadLittleEndian(buffer.data() + generalStatusOffset + 2, 2);
    // Third check: a nonzero general status fails the command, drops any output and never looks at
    // the status register.
    if (generalStatus != 0) {
        const std::string message = (boost::format("DSM command returned failure. General Status: %d. Extended "
                                                   "Status: %d") %
                                     generalStatus % extendedStatus)
                                        .str();
        transaction.setStatus(core::Status(core::StatusCategory::nvdimmDsmStatus,
                                           static_cast<int32_t>(readUint32(buffer, generalStatusOffset)), message));
        transaction.outputPayload = core::Payload();
        QVK_LOG_DEBUG << boost::format("IOCTL_SCM_PD_PASSTHROUGH returned DSM failure. General Status: %d. "
                                       "Extended Status: %d") %
                             generalStatus % extendedStatus;
        return;
    }
    const std::uint32_t outputDataLength = readUint32(buffer, outputLengthOffset);
    // Fourth check: the driver must have returned bytes through the end of the status register.
    // The method's output length, which counts the register, must also cover it.
    if (bytesReturned < outputDataOffset || buffer.size() < outputDataOffset ||
        outputDataLength < statusRegisterBytes) {
        QVK_LOG_DEBUG << "Not enough data to parse FMI status code. Could be for a few reasons...";
        QVK_LOG_DEBUG << "DeviceIoControl Bytes Returned: " << bytesReturned;
        QVK_LOG_DEBUG << "Return buffer size: " << buffer.size();
        QVK_LOG_DEBUG << "SCM_PD_PASSTHROUGH_VNVDIMM_OUTPUT Data Size: " << outputDataLength;
        transaction.setStatus(core::status::notEnoughOutputData());
        return;
    }
    // The status register becomes the protocol result before it is judged, so callers get it even
    // when the FMI status reports a problem.
    protocol_results::fmi::ProtocolResult result;
    result.payload = core::Payload(buffer.data() + statusRegisterOffset, statusRegisterBytes);
    transaction.setProtocolResult(result);
    QVK_LOG_INFO << result.toString();

    wire::fmi::StatusRegister statusRegister;
    std::memcpy(&statusRegister, buffer.data() + statusRegisterOffset, sizeof(statusRegister));
    // A nonzero status code fails the command even when the completion bit is set. With a zero
    // code, the command fails unless the completion bit is set. Success leaves the transaction's
    // status as it was.
    if (statusRegister.statusCode != 0) {
        QVK_LOG_ERROR << "FMI status reported an issue.";
        transaction.setStatus(core::status::fmiCommandReportedProblem());
    } else if (statusRegister.mailboxCompletion() != 0) {
        QVK_LOG_DEBUG << "No error detected when sending command";
    } else {
        QVK_LOG_ERROR << "FMI completion bit not set.";
        transaction.setStatus(core::status::fmiCommandReportedProblem());
    }
}

CommandPath::CommandPath(std::shared_ptr<core::Connection> connection)
    : Prototype(std::move(connection), constants::COMMAND_PATH_FMI_MSFT)
{
    timeoutNs = defaultTimeoutNs;
}

core::CommandTransaction CommandPath::sendCommand(core::Command& command, core::Payload& payload, core::PropertyMap&)
{
    core::CommandTransaction transaction;
    // A command outside the FMI set comes back as nullptr, with the refusal status already in the
    // transaction.
    const auto* fmiCommand = acceptOrRefuse<commands::fmi::Command>(
        QVK_LOG_SITE(), command, constants::COMMAND_SET_FMI, transaction, core::status::onlyFmiCommandsSupported,
        [&] { return "A non-FMI command was sent down " + name; });
    if (fmiCommand == nullptr) {
        return transaction;
    }
    transaction.setCommand(*fmiCommand);
    transaction.inputPayload = payload;
    QVK_LOG_DEBUG << "Sending Command: " << fmiCommand->toString();
    // Oversized transfers are refused before any buffer is built or any I/O is done.
    if (fmiCommand->transferBytes > maximumTransferBytes) {
        transaction.setStatus(core::status::invalidTransferSize());
        return transaction;
    }
    // A mismatch only warns, because createPassthroughInput copies the smaller of the two counts.
    if (fmiCommand->transferBytes != payload.size()) {
        QVK_LOG_WARNING << boost::format(
                               "fmiCommand.getTransferBytes() did not match inputPayload.getSize() (%d != %d)") %
                               fmiCommand->transferBytes % payload.size();
    }

    core::Payload buffer = helper.createPassthroughInput(*fmiCommand, payload);
    std::uint32_t bytesReturned = 0;
    // Clearing the last error first, and reading it before recordTimes and logging run, ties the
    // reported code to this one call.
    SetLastError(0);
    const auto start = transactionTime();
    const bool sent = sendIoctl(connection, buffer, bytesReturned);
    const DWORD error = sent ? 0 : GetLastError();
    // Times are recorded for failed and successful calls alike.
    recordTimes(transaction, start, transactionTime());
    if (!sent) {
        const core::Status failure = status::systemError(error);
        transaction.setStatus(failure);
        transaction.outputPayload = core::Payload();
        QVK_LOG_ERROR << "IOCTL failed via OS error: " << failure.code() << " = " << failure.message();
        return transaction;
    }
    QVK_LOG_DEBUG << "IOCTL did not return an OS error. The IOCTL returned " << bytesReturned << " bytes of data.";
    helper.checkForCommandErrors(transaction, bytesReturned, buffer);

    // Returned data is taken only for commands that read data, and only when every reply check
    // passed.
    if (transaction.getStatus() == core::status::completedSuccessfully() &&
        (fmiCommand->dataIn || fmiCommand->dataBi)) {
        const std::uint32_t outputDataLength = readUint32(buffer, outputLengthOffset);
        // The data must lie within the buffer and within what the driver returned.
        const std::uint64_t end = std::uint64_t{outputDataLength} + (outputDataOffset - statusRegisterBytes);
        // outputDataLength counts the status register too, so end lies that many bytes past where
        // the register begins. With the 8-byte register, a length of 72 means 64 data bytes from
        // 44 to 108. A length equal to the register's size, carrying no data, also ends as
        // notEnoughOutputData.
        if (end <= buffer.size() && end <= bytesReturned && outputDataLength > statusRegisterBytes) {
            transaction.outputPayload =
                core::Payload(buffer.data() + outputDataOffset, outputDataLength - statusRegisterBytes);
        } else {
            QVK_LOG_WARNING << "FMI command expected returned data. However, not enough data returned for output "
                               "payload.";
            QVK_LOG_INFO << "Output Data Length (includes 8-byte status register): " << outputDataLength;
            QVK_LOG_INFO << "Passthrough Payload Size: " << buffer.size();
            transaction.setStatus(core::status::notEnoughOutputData());
        }
    }
    return transaction;
}

bool CommandPath::test(core::PropertyMap& deviceProperties)
{
    QVK_SCOPE_TRACE();
    // Identify is sent with no payload, and the test passes only on a completed-successfully
    // status. A refused pass-through, a short reply or an incomplete mailbox all fail it.
    commands::fmi::Identify identify;
    core::Payload empty;
    const core::CommandTransaction transaction = sendCommand(identify, empty, deviceProperties);
    const bool result = transaction.getStatus() == core::status::completedSuccessfully();
    QVK_LOG_DEBUG << "Test result: " << core::strings::boolToString(result);
    return result;
}

bool CommandPath::sendIoctl(const std::shared_ptr<core::Connection>& target, core::Payload& buffer,
                            std::uint32_t& bytesReturned)
{
    QVK_LOG_DEBUG << "About to call IOCTL_SCM_PD_PASSTHROUGH";
    DWORD returned = 0;
    // Input and output are the same 556 bytes, so the reply overwrites the request in place. The
    // returned count is copied out whether or not the call succeeded.
    const BOOL sent =
        connections::path::synchronousDeviceIoControl(handleOf(target), IOCTL_SCM_PD_PASSTHROUGH, buffer.data(),
                                                      buffer.size(), buffer.data(), buffer.size(), &returned);
    bytesReturned = returned;
    return sent != FALSE;
}

} // namespace qvk::command_paths::fmi::msft
