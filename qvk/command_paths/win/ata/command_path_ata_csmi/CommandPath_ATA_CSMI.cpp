/*
 * Sends ATA commands to a SATA drive through the CSMI STP pass-through of a RAID miniport, using
 * IOCTL_SCSI_MINIPORT on the port's handle. sendCommand copies and adjusts the command and checks
 * the SAS address. It then builds a CSMI_SAS_STP_PASSTHRU_BUFFER whose fixed part precedes the
 * data in one buffer, and sends that buffer both ways through the IOCTL. The reply is checked in
 * order: IOCTL success, bytes returned, the CSMI return code, then the status FIS, which becomes
 * the ATA protocol result. The status helpers give the two failures specific to this path.
 */
#include "qvk/command_paths/win/ata/command_path_ata_csmi/CommandPath_ATA_CSMI.h"

#include <cstring>

#include "platform/win32/Csmi.h"
#include "platform/win32/Errors.h"
#include "qvk/command_paths/common/CommandPathSupport.h"
#include "qvk/commands/commands_ata/Commands_ATA.h"
#include "qvk/connections/win/connection_path/Connection_Path.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/protocol_results/protocol_result_ata/ProtocolResult_ATA.h"

namespace qvk::command_paths::ata::csmi {

namespace status {

core::Status invalidSasAddress()
{
    // Code 23 marks an SAS address that is missing or not exactly 8 bytes long.
    return core::Status(23, "Invalid SAS address found when attempting to send CSMI command.");
}

core::Status csmiFailureReported(std::uint32_t returnCode)
{
    // The driver's unsigned return code becomes the status code under the CSMI category.
    return core::Status(core::StatusCategory::csmiReturnCode, static_cast<int32_t>(returnCode),
                        "CSMI failure reported.");
}

} // namespace status

namespace {

constexpr std::size_t sasAddressSize = 8;
constexpr std::size_t headerSize = sizeof(SRB_IO_CONTROL);
// Offset of the data inside the request; only the bytes before it are copied in and out as the
// fixed part, so the struct never overwrites the data area.
constexpr std::size_t dataAt = offsetof(CSMI_SAS_STP_PASSTHRU_BUFFER, bDataBuffer);
// A reply shorter than this does not reach the end of the status FIS, which sits before the SCR
// words in the status block.
constexpr std::size_t statusFisEnd =
    offsetof(CSMI_SAS_STP_PASSTHRU_BUFFER, Status) + offsetof(CSMI_SAS_STP_PASSTHRU_STATUS, uSCR);

ULONG stpFlags(const commands::ata::Command& command)
{
    // Write beats read when both are set, a command with neither stays unspecified, and DMA or PIO
    // is added in every case.
    ULONG direction = CSMI_SAS_STP_UNSPECIFIED;
    if (command.dataOut) {
        direction = CSMI_SAS_STP_WRITE;
    } else if (command.dataIn) {
        direction = CSMI_SAS_STP_READ;
    }
    return direction | (command.dma ? CSMI_SAS_STP_DMA : CSMI_SAS_STP_PIO);
}

} // namespace

CommandPath::CommandPath(std::shared_ptr<core::Connection> connection)
    : Cloned(std::move(connection), constants::COMMAND_PATH_ATA_CSMI)
{}

core::CommandTransaction CommandPath::sendCommand(core::Command& command, core::Payload& inputPayload,
                                                  core::PropertyMap& deviceProperties)
{
    core::CommandTransaction transaction;
    QVK_LOG_DEBUG << "Sending command: " << command.toString();
    const auto* ataCommand = acceptOrRefuse<commands::ata::Command>(
        QVK_LOG_SITE(), command, constants::COMMAND_SET_ATA, transaction,
        command_paths::status::onlyAtaCommandsSupported, "A non-ATA command was sent.");
    if (ataCommand == nullptr) {
        return transaction;
    }
    const std::uint32_t blockSize = common::transferBlockSize(*ataCommand, deviceProperties);

    commands::ata::Command working(ataCommand->getName());
    working.copyFrom(*ataCommand);
    // Passing false selects the PIO form of the one-block read.
    common::sendNonDataAsRead(working, false);
    const std::uint64_t length = std::uint64_t{working.transferBlocks} * blockSize;
    core::Payload buffer;
    if (const core::Status sized = makeTransferBuffer(length + sizeof(CSMI_SAS_STP_PASSTHRU_BUFFER), "ATA", buffer);
        sized != core::status::completedSuccessfully()) {
        transaction.setStatus(sized);
        return transaction;
    }

    const std::uint32_t addressSize = deviceProperties.getSize(core::properties::SASAddress());
    const std::uint8_t* address = deviceProperties.getBytes(core::properties::SASAddress());
    // The address is copied as exactly 8 bytes below, so any other size is refused before the
    // transaction records the command.
    if (address == nullptr || addressSize != sasAddressSize) {
        QVK_LOG_ERROR << "SAS address is too small. Expected " << sasAddressSize << ". Got " << addressSize << ".";
        transaction.setStatus(status::invalidSasAddress());
        return transaction;
    }
    transaction.setCommand(working);
    transaction.inputPayload = inputPayload;

    // Zero-initialized so reserved and unset fields go out as zero.
    CSMI_SAS_STP_PASSTHRU_BUFFER request{};
    request.IoctlHeader.HeaderLength = headerSize;
    std::memcpy(request.IoctlHeader.Signature, CSMI_SAS_SIGNATURE, sizeof(request.IoctlHeader.Signature));
    request.IoctlHeader.Timeout = timeoutSeconds(timeoutNs);
    request.IoctlHeader.ControlCode = CC_CSMI_SAS_STP_PASSTHRU;
    // In SRB_IO_CONTROL the length counts the bytes after the header: here, the rest of the whole
    // buffer including the data area.
    request.IoctlHeader.Length = buffer.size() - headerSize;
    request.Parameters.bPhyIdentifier = CSMI_SAS_USE_PORT_IDENTIFIER;
    request.Parameters.bPortIdentifier = deviceProperties.getUint8(core::properties::PortIdentifier());
    request.Parameters.bConnectionRate = CSMI_SAS_LINK_RATE_NEGOTIATED;
    std::memcpy(request.Parameters.bDestinationSASAddress, address, sasAddressSize);
    const wire::ata::RegisterHostToDeviceFis fis = common::commandFis(working);
    std::memcpy(request.Parameters.bCommandFIS, &fis, sizeof(fis));
    request.Parameters.uFlags = stpFlags(working);
    request.Parameters.uDataLength = static_cast<ULONG>(length);
    std::memcpy(buffer.data(), &request, dataAt);
    if (working.dataOut &&
        copyInputAt(inputPayload, buffer, dataAt, static_cast<std::uint32_t>(length)) == InputFit::longer) {
        QVK_LOG_DEBUG << "Not all input payload data was used. Input size = " << inputPayload.size()
                      << " and Transfer size = " << length;
    }

    transaction.startTime = transactionTime();
    DWORD returned = 0;
    // Clearing the last error first means GetLastError reflects this IOCTL's failure.
    SetLastError(0);
    if (!connections::path::synchronousDeviceIoControl(handleOf(connection), IOCTL_SCSI_MINIPORT, buffer.data(),
                                                       buffer.size(), buffer.data(), buffer.size(), &returned)) {
        const core::Status failure = command_paths::status::systemError(GetLastError());
        QVK_LOG_ERROR << "IOCTL failed: " << failure.code() << " = " << failure.message();
        transaction.outputPayload = core::Payload();
        transaction.setStatus(failure);
        return transaction;
    }
    // For a 512-byte read, at least dataAt plus 512 bytes must come back as well.
    if (returned < statusFisEnd || (working.dataIn && returned < dataAt + length)) {
        // What was not returned still holds what was sent, the return code and status FIS too.
        QVK_LOG_ERROR << "The driver returned " << returned << " of " << buffer.size() << " bytes of the request";
        transaction.outputPayload = core::Payload();
        transaction.setStatus(core::status::notEnoughOutputData());
        return transaction;
    }
    CSMI_SAS_STP_PASSTHRU_BUFFER reply{};
    // Only the fixed part is copied into reply; the data stays in buffer.
    std::memcpy(&reply, buffer.data(), dataAt);
    if (reply.IoctlHeader.ReturnCode != CSMI_SAS_STATUS_SUCCESS) {
        QVK_LOG_ERROR << "CSMI failure reported: " << reply.IoctlHeader.ReturnCode;
        transaction.outputPayload = core::Payload();
        transaction.setStatus(status::csmiFailureReported(reply.IoctlHeader.ReturnCode));
        return transaction;
    }
    // Times are recorded only once both the IOCTL and the CSMI return code have succeeded; the
    // earlier failures set only startTime.
    recordTimes(transaction, transaction.startTime, transactionTime());
    if (working.dataIn) {
        transaction.outputPayload = core::Payload(buffer.data() + dataAt, static_cast<std::uint32_t>(length));
    }

    wire::ata::RegisterDeviceToHostFis statusFis;
    std::memcpy(&statusFis, reply.Status.bStatusFIS, sizeof(statusFis));
    const protocol_results::ata::ProtocolResult result = common::fisResult(statusFis, working.extended);
    transaction.setProtocolResult(result);
    QVK_LOG_DEBUG << result.toString();

    core::Status outcome = core::status::completedSuccessfully();
    // Any other FIS type leaves the outcome at success and only logs a warning.
    if (statusFis.fisType == wire::ata::RegisterDeviceToHostFis::type) {
        // A register FIS is the drive's own answer: an abort must not pass as success.
        if (result.checkErrorResult() != core::status::completedSuccessfully()) {
            outcome = result.checkErrorResult();
        }
    } else {
        QVK_LOG_WARNING << "Task file not checked for an error due to CSMI issues with newer drivers";
    }
    transaction.setStatus(outcome);
    return transaction;
}

} // namespace qvk::command_paths::ata::csmi
