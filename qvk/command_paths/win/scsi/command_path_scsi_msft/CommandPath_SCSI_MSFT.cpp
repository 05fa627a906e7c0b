/*
 * Sends one SCSI command per call through IOCTL_SCSI_PASS_THROUGH_DIRECT and turns the driver's
 * answer into a transaction. sendCommand refuses non-SCSI commands and oversized CDBs, then sizes
 * a data buffer from the command's block or byte count. It fills one pass-through block and issues
 * a synchronous DeviceIoControl with that block as both input and output. The returned block
 * supplies the bytes transferred, the SCSI status and the sense bytes, and isSenseError grades
 * those sense bytes on CHECK CONDITION. test runs an INQUIRY through sendCommand and judges the
 * path by its status and sense.
 */
#include "qvk/command_paths/win/scsi/command_path_scsi_msft/CommandPath_SCSI_MSFT.h"

#include <cstddef>
#include <cstring>
#include <limits>

#include "platform/win32/Errors.h"
#include "platform/win32/Scsi.h"
#include "qvk/command_paths/common/CommandPathSupport.h"
#include "qvk/commands/commands_scsi/Commands_SCSI.h"
#include "qvk/connections/win/connection_path/Connection_Path.h"
#include "qvk/core/Logging.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/Strings.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/protocol_results/protocol_result_scsi/ProtocolResult_SCSI.h"
#include "wire/scsi/Sense.h"

namespace qvk::command_paths::scsi::msft {

namespace {

// Sense bytes requested from the driver; all of them are copied into each completed result.
constexpr UCHAR senseLength = 32;

// The request: the pass-through block and, after 16 unused bytes, the sense buffer.
struct PassThroughWithSense {
    SCSI_PASS_THROUGH_DIRECT request;
    UCHAR unused[16];
    UCHAR sense[senseLength];
};
// The asserts pin the layout the driver is told about: SenseInfoOffset comes from offsetof and
// sizeof(block) is passed as both buffer lengths, so a change here changes what the driver reads
// and writes.
static_assert(sizeof(PassThroughWithSense) == 104);
static_assert(offsetof(PassThroughWithSense, sense) == 72);

// Takes the first flag set in the order dataIn, dataOut, dataNone. A command with both dataIn and
// dataOut set goes as DATA_IN, and one with no flag set falls back to DATA_OUT.
UCHAR direction(const commands::scsi::Command& command)
{
    if (command.dataIn) {
        return SCSI_IOCTL_DATA_IN;
    }
    if (command.dataOut) {
        return SCSI_IOCTL_DATA_OUT;
    }
    if (command.dataNone) {
        return SCSI_IOCTL_DATA_UNSPECIFIED;
    }
    return SCSI_IOCTL_DATA_OUT;
}

} // namespace

bool isSenseError(const protocol_results::scsi::SenseData& sense)
{
    namespace key = wire::scsi::sense_key;
    if (sense.responseCode != wire::scsi::response_code::fixedCurrent &&
        sense.responseCode != wire::scsi::response_code::descriptorCurrent) {
        return false;
    }
    switch (sense.senseKey) {
    case key::noSense:
        // NO SENSE is an error only with ASC 06h: response code 70h, key NO SENSE and ASC 06h
        // returns true, while ASC 00h returns false.
        return sense.additionalSenseCode == 0x06;
    case key::recoveredError:
        return false;
    case key::abortedCommand:
        // ABORTED COMMAND with ASC 00h is not an error; any other ASC is, as is every sense key
        // not listed above.
        return sense.additionalSenseCode != 0x00;
    default:
        return true;
    }
}

CommandPath::CommandPath(std::shared_ptr<core::Connection> connection)
    : Prototype(std::move(connection), constants::COMMAND_PATH_SCSI_MSFT)
{}

core::CommandTransaction CommandPath::sendCommand(core::Command& command, core::Payload& payload,
                                                  core::PropertyMap& deviceProperties)
{
    core::CommandTransaction transaction;
    QVK_LOG_DEBUG << "Sending command: " << command.toString();
    const auto* scsiCommand =
        acceptOrRefuse<commands::scsi::Command>(QVK_LOG_SITE(), command, constants::COMMAND_SET_SCSI, transaction,
                                                status::onlyScsiCommandsSupported, "A non-SCSI command was sent.");
    if (scsiCommand == nullptr) {
        return transaction;
    }
    const std::uint32_t blockSize = sectorSize(deviceProperties);
    transaction.setCommand(*scsiCommand);
    transaction.inputPayload = payload;

    const core::Payload& cdb = scsiCommand->cdb;
    PassThroughWithSense block{};
    // The CDB goes into the fixed Cdb array of SCSI_PASS_THROUGH_DIRECT, so a longer one is
    // refused before any buffer is allocated; the UCHAR cast of CdbLength below relies on this
    // bound.
    if (cdb.size() > sizeof(block.request.Cdb)) {
        QVK_LOG_ERROR << "A CDB of " << cdb.size() << " bytes does not fit the pass-through's "
                      << sizeof(block.request.Cdb);
        transaction.setStatus(status::cdbTooLarge());
        return transaction;
    }

    std::uint64_t transferLength = 0;
    if (scsiCommand->transferBlocks != 0) {
        // The product is formed in 64 bits: 0x200000 blocks of 4096 bytes give 0x200000000 rather
        // than wrapping to 0. transferBlocks takes precedence over transferBytes when both are
        // set.
        transferLength = std::uint64_t{scsiCommand->transferBlocks} * blockSize;
    } else {
        transferLength = scsiCommand->transferBytes;
        if (transferLength > std::numeric_limits<std::uint32_t>::max()) {
            // The length is refused below rather than cut to its low 32 bits, which would move
            // another amount than the command asks for.
            QVK_LOG_WARNING << "The SCSI command wants to send more than 0xFFFFFFFFF bytes of data. Chopping it down";
        }
    }
    core::Payload buffer;
    // Any status other than success from sizing ends the call with that status, and nothing is
    // sent.
    const core::Status sized = makeTransferBuffer(transferLength, "SCSI", buffer);
    if (sized != core::status::completedSuccessfully()) {
        transaction.setStatus(sized);
        return transaction;
    }
    if (copyInput(payload, buffer)) {
        QVK_LOG_DEBUG << "Not all input payload data was used. Input size = " << payload.size()
                      << " and Transfer size = " << buffer.size();
    }

    block.request.Length = sizeof(SCSI_PASS_THROUGH_DIRECT);
    block.request.CdbLength = static_cast<UCHAR>(cdb.size());
    block.request.SenseInfoLength = senseLength;
    block.request.DataIn = direction(*scsiCommand);
    block.request.DataTransferLength = buffer.size();
    block.request.TimeOutValue = timeoutSeconds(timeoutNs);
    block.request.DataBuffer = buffer.size() == 0 ? nullptr : buffer.data();
    block.request.SenseInfoOffset = offsetof(PassThroughWithSense, sense);
    if (cdb.size() > 0) {
        std::memcpy(block.request.Cdb, cdb.data(), cdb.size());
    }

    const auto start = transactionTime();
    transaction.startTime = start;
    SetLastError(0);
    QVK_LOG_DEBUG << "About to call DeviceIoControl (IOCTL_SCSI_PASS_THROUGH_DIRECT)";
    DWORD returned = 0;
    // The same block is input and output, so on return the driver has written ScsiStatus, the
    // transferred length and the sense bytes back into it.
    if (!connections::path::synchronousDeviceIoControl(handleOf(connection), IOCTL_SCSI_PASS_THROUGH_DIRECT, &block,
                                                       sizeof(block), &block, sizeof(block), &returned)) {
        const core::Status failure = status::systemError(GetLastError());
        // On an IOCTL failure the output is emptied and no protocol result is set; startTime stays
        // set but recordTimes is not called.
        transaction.outputPayload = core::Payload();
        QVK_LOG_ERROR << "IOCTL failed: " << failure.code() << " = " << failure.message();
        transaction.setStatus(failure);
        return transaction;
    }
    recordTimes(transaction, start, transactionTime());
    if (returned < sizeof(block.request)) {
        // Without the block the SCSI status and the bytes transferred are unknown: never
        // read them as GOOD and full.
        QVK_LOG_ERROR << "The driver returned " << returned << " of " << sizeof(block.request)
                      << " bytes of the pass-through block";
        transaction.setStatus(core::status::notEnoughOutputData());
        return transaction;
    }
    if (scsiCommand->dataIn) {
        // The driver leaves the bytes it transferred in the block; a target may answer
        // less than was asked for.
        const std::uint32_t transferred = std::min<std::uint32_t>(block.request.DataTransferLength, buffer.size());
        if (transferred < buffer.size()) {
            QVK_LOG_DEBUG << "The target transferred " << transferred << " of " << buffer.size() << " bytes";
        }
        transaction.outputPayload = transferred == buffer.size() ? buffer : core::Payload(buffer.data(), transferred);
    }

    protocol_results::scsi::ProtocolResult result;
    // All 32 sense bytes are kept even with GOOD status. The block was zeroed at construction, so
    // bytes the driver leaves alone read as zero.
    result.sense = core::Payload(block.sense, senseLength);
    transaction.setProtocolResult(result);
    QVK_LOG_DEBUG << result.toString();

    core::Status outcome;
    const UCHAR scsiStatus = block.request.ScsiStatus;
    // A CHECK CONDITION whose sense isSenseError does not judge an error leaves outcome unchanged.
    if (scsiStatus == wire::scsi::status::checkCondition) {
        const protocol_results::scsi::SenseData sense(result.sense);
        if (isSenseError(sense)) {
            QVK_LOG_ERROR << "Sense error. Response Code = " << static_cast<unsigned>(sense.responseCode)
                          << ". Sense Key = " << static_cast<unsigned>(sense.senseKey) << ".";
            outcome = status::scsiCommandReportedProblem();
        }
    } else if (scsiStatus != wire::scsi::status::good) {
        QVK_LOG_ERROR << "IOCTL structure status = " << static_cast<unsigned>(scsiStatus);
        outcome = status::driverReportedError(core::StatusCategory::scsiStatus, scsiStatus);
    }
    if (outcome == core::status::completedSuccessfully()) {
        QVK_LOG_DEBUG << "No error detected when sending command";
    }
    transaction.setStatus(outcome);
    return transaction;
}

bool CommandPath::test(core::PropertyMap& deviceProperties)
{
    QVK_SCOPE_TRACE();
    commands::scsi::Inquiry inquiry;
    // INQUIRY's allocation length is CDB bytes 3 (high) and 4 (low), so 02h and 00h give 0x0200 =
    // 512, matching transferBytes.
    inquiry.cdb.at(4) = 0x00;
    inquiry.cdb.at(3) = 0x02;
    inquiry.transferBytes = 512;
    core::Payload empty;
    const core::CommandTransaction transaction = sendCommand(inquiry, empty, deviceProperties);

    bool result = false;
    const auto* scsiResult =
        dynamic_cast<const protocol_results::scsi::ProtocolResult*>(transaction.getProtocolResult());
    if (transaction.getStatus() == core::status::completedSuccessfully() && scsiResult != nullptr &&
        scsiResult->sense.size() > 0) {
        const protocol_results::scsi::SenseData sense(scsiResult->sense);
        // Response code 00h is accepted because the zeroed sense buffer keeps that value when the
        // driver writes no sense.
        result = (sense.responseCode == 0x00 || sense.responseCode == wire::scsi::response_code::fixedCurrent ||
                  sense.responseCode == wire::scsi::response_code::descriptorCurrent) &&
                 (sense.senseKey == wire::scsi::sense_key::noSense ||
                  sense.senseKey == wire::scsi::sense_key::recoveredError);
    }
    QVK_LOG_DEBUG << "Test result: " << core::strings::boolToString(result);
    return result;
}

} // namespace qvk::command_paths::scsi::msft
