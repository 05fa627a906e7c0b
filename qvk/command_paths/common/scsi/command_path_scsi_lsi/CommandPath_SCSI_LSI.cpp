/*
 * Sends SCSI commands to a drive behind an LSI adapter through the adapter library's SCSI
 * pass-through. sendCommand sizes the transfer and builds one buffer holding a ScsiPassThrough
 * header with the CDB, followed by the data. After calling the library, it reads the header back
 * for its sense bytes and reported length. A nonzero library return decides the status first;
 * after that, the sense data decides it, judged as the msft SCSI path judges it. test issues
 * REQUEST SENSE through sendCommand and inspects the sense it returns.
 */
#include "qvk/command_paths/common/scsi/command_path_scsi_lsi/CommandPath_SCSI_LSI.h"

#include <algorithm>
#include <cstring>

#include "qvk/command_paths/common/CommandPathSupport.h"
#include "qvk/command_paths/common/LsiPathSupport.h"
#include "qvk/command_paths/win/scsi/command_path_scsi_msft/CommandPath_SCSI_MSFT.h"
#include "qvk/commands/commands_scsi/Commands_SCSI.h"
#include "qvk/connections/common/connection_lsi/Connection_LSI.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/Strings.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/protocol_results/protocol_result_scsi/ProtocolResult_SCSI.h"
#include "wire/scsi/Sense.h"

namespace qvk::command_paths::scsi::lsi {

namespace {

using wire::lsi::ScsiPassThrough;

} // namespace

CommandPath::CommandPath(std::shared_ptr<core::Connection> connection)
    : Cloned(std::move(connection), constants::COMMAND_PATH_SCSI_LSI)
{}

core::CommandTransaction CommandPath::sendCommand(core::Command& command, core::Payload& inputPayload,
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
    // Blocks take precedence over bytes: 8 blocks of 512-byte sectors give 4096, while 0 blocks
    // with transferBytes 36 give 36.
    const std::uint64_t length = scsiCommand->transferBlocks != 0
                                     ? std::uint64_t{scsiCommand->transferBlocks} * blockSize
                                     : scsiCommand->transferBytes;
    core::Payload block;
    if (const core::Status sized = makeTransferBuffer(length + sizeof(ScsiPassThrough), "SCSI", block);
        sized != core::status::completedSuccessfully()) {
        transaction.setStatus(sized);
        return transaction;
    }
    const auto transferLength = static_cast<std::uint32_t>(length);
    ScsiPassThrough pass;
    // Checked after the buffer is made but before the transaction records anything, so a refused
    // CDB leaves neither command nor input in the transaction.
    if (scsiCommand->cdb.size() > sizeof(pass.cdb)) {
        QVK_LOG_ERROR << "CDB is too large (" << scsiCommand->cdb.size() << "). Only room for " << sizeof(pass.cdb);
        transaction.setStatus(status::cdbTooLarge());
        return transaction;
    }
    transaction.setCommand(*scsiCommand);
    transaction.inputPayload = inputPayload;

    pass.deviceId = static_cast<std::uint8_t>(deviceProperties.getUint16(core::properties::LSIDeviceId()));
    if (scsiCommand->dataOut) {
        pass.direction = wire::lsi::directionOut;
    } else if (scsiCommand->dataIn) {
        pass.direction = wire::lsi::directionIn;
    }
    pass.timeoutSeconds = command_paths::lsi::timeoutField(timeoutNs);
    // The narrowing is exact because the size check above keeps the CDB within the header's field.
    pass.cdbLength = static_cast<std::uint8_t>(scsiCommand->cdb.size());
    if (pass.cdbLength > 0) {
        std::memcpy(pass.cdb, scsiCommand->cdb.data(), pass.cdbLength);
    }
    pass.dataLength = transferLength;
    std::memcpy(block.data(), &pass, sizeof(pass));
    if (scsiCommand->dataOut) {
        command_paths::lsi::copyDataOut(inputPayload, block, sizeof(pass), transferLength);
    }

    wire::lsi::CommandBlock request = command_paths::lsi::commandBlock(
        wire::lsi::SL_PASSTHRU_CMD_TYPE, wire::lsi::SL_SCSI_PASSTHRU, deviceProperties, &block);
    const std::int32_t returned = command_paths::lsi::callLibrary(connection, request, transaction);

    // Read back even when the library failed, so the sense bytes the header holds are always
    // recorded as the protocol result.
    std::memcpy(&pass, block.data(), sizeof(pass));
    protocol_results::scsi::ProtocolResult result;
    result.sense = core::Payload(pass.sense, sizeof(pass.sense));
    transaction.setProtocolResult(result);
    QVK_LOG_DEBUG << result.toString();

    core::Status outcome = core::status::completedSuccessfully();
    // Here the library's code takes precedence over sense data, the reverse of the ATA LSI path,
    // where a task-file error wins.
    if (returned != 0) {
        QVK_LOG_ERROR << "LSI failure reported: " << returned;
        outcome = connections::common::lsi::status::lsiFailuredReported(returned);
    } else if (const protocol_results::scsi::SenseData sense(result.sense); msft::isSenseError(sense)) {
        QVK_LOG_ERROR << "Sense error. Response Code = " << static_cast<unsigned>(sense.responseCode)
                      << ". Sense Key = " << static_cast<unsigned>(sense.senseKey) << ".";
        outcome = status::scsiCommandReportedProblem();
    }
    if (outcome == core::status::completedSuccessfully()) {
        // Data is handed back only for a read that succeeded; its count comes from the length the
        // library reported and the length requested.
        if (scsiCommand->dataIn) {
            const std::uint32_t count = command_paths::lsi::reportedLength(pass.dataLength, transferLength);
            transaction.outputPayload = core::Payload(block.data() + sizeof(pass), count);
        }
        QVK_LOG_DEBUG << "No error detected when sending command";
    }
    transaction.setStatus(outcome);
    return transaction;
}

bool CommandPath::test(core::PropertyMap& deviceProperties)
{
    QVK_SCOPE_TRACE();
    commands::scsi::RequestSense requestSense;
    core::Payload empty;
    const core::CommandTransaction transaction = sendCommand(requestSense, empty, deviceProperties);

    bool result = false;
    const auto* scsiResult =
        dynamic_cast<const protocol_results::scsi::ProtocolResult*>(transaction.getProtocolResult());
    if (transaction.getStatus() == core::status::completedSuccessfully() && scsiResult != nullptr) {
        const protocol_results::scsi::SenseData sense(scsiResult->sense);
        // Response code 00h is accepted alongside fixed current sense, so a sense buffer of all
        // zero bytes also passes.
        result = (sense.responseCode == 0x00 || sense.responseCode == wire::scsi::response_code::fixedCurrent) &&
                 (sense.senseKey == wire::scsi::sense_key::noSense ||
                  sense.senseKey == wire::scsi::sense_key::recoveredError);
    }
    QVK_LOG_DEBUG << "Test result: " << core::strings::boolToString(result);
    return result;
}

} // namespace qvk::command_paths::scsi::lsi
