/*
 * Sends one ATA command to a SATA drive through the LSI adapter library's SATA pass-through.
 * sendCommand copies the command and turns a non-data command into a read. It then builds one
 * buffer holding a SataPassThrough header followed by the transfer data and hands it to the
 * library, which writes the device-to-host FIS and the reported length back into that header.
 * setTransfer fills the header's direction and protocol from the command flags. The FIS read back
 * becomes the ATA protocol result, and its error decides the status before the library's return
 * code does.
 */
#include "qvk/command_paths/common/ata/command_path_ata_lsi/CommandPath_ATA_LSI.h"

#include <cstring>

#include "qvk/command_paths/common/CommandPathSupport.h"
#include "qvk/command_paths/common/LsiPathSupport.h"
#include "qvk/commands/commands_ata/Commands_ATA.h"
#include "qvk/connections/common/connection_lsi/Connection_LSI.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/protocol_results/protocol_result_ata/ProtocolResult_ATA.h"

namespace qvk::command_paths::ata::lsi {

namespace {

using wire::lsi::SataPassThrough;

// Direction and protocol: data out decides first, then data in.
void setTransfer(const commands::ata::Command& command, SataPassThrough& block)
{
    // If both dataOut and dataIn are set, the out branch wins; the DMA or PIO kind is combined
    // with whichever direction is chosen.
    const std::uint32_t kind = command.dma ? wire::lsi::sataDma : wire::lsi::sataPio;
    if (command.dataOut) {
        block.direction = wire::lsi::directionOut;
        block.protocol = kind | wire::lsi::sataOut;
    } else if (command.dataIn) {
        block.direction = wire::lsi::directionIn;
        block.protocol = kind | wire::lsi::sataIn;
    } else {
        block.direction = wire::lsi::directionNone;
        block.protocol = kind | wire::lsi::sataNoData;
    }
}

} // namespace

CommandPath::CommandPath(std::shared_ptr<core::Connection> connection)
    : Cloned(std::move(connection), constants::COMMAND_PATH_ATA_LSI)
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
    const std::uint32_t blockSize = common::transferBlockSize(*ataCommand, deviceProperties);
    commands::ata::Command working(ataCommand->getName());
    // The caller's command is left untouched: the non-data rewrite and the transaction record
    // apply to this copy.
    working.copyFrom(*ataCommand);
    // Passing true makes the one-block read a DMA read; the CSMI and msft paths pass false for
    // PIO.
    common::sendNonDataAsRead(working, true);
    QVK_LOG_DEBUG << "Sending command: " << command.toString();

    // Widened to 64 bits before multiplying so a large block count cannot wrap; for example 8
    // blocks of 512 bytes give 4096, and the buffer is 4096 plus the header size.
    const std::uint64_t length = std::uint64_t{working.transferBlocks} * blockSize;
    core::Payload block;
    if (const core::Status sized = makeTransferBuffer(length + sizeof(SataPassThrough), "ATA", block);
        sized != core::status::completedSuccessfully()) {
        transaction.setStatus(sized);
        return transaction;
    }
    const auto transferLength = static_cast<std::uint32_t>(length);
    transaction.setCommand(working);
    transaction.inputPayload = inputPayload;

    SataPassThrough pass;
    pass.deviceId = static_cast<std::uint8_t>(deviceProperties.getUint16(core::properties::LSIDeviceId()));
    pass.timeoutSeconds = command_paths::lsi::timeoutField(timeoutNs);
    setTransfer(working, pass);
    pass.hostToDevice = common::commandFis(working);
    pass.fisLength = sizeof(pass.hostToDevice);
    pass.dataLength = transferLength;
    // The header goes in at offset 0 and outgoing data follows it at sizeof(pass); results are
    // read back from the same positions.
    std::memcpy(block.data(), &pass, sizeof(pass));
    if (working.dataOut) {
        command_paths::lsi::copyDataOut(inputPayload, block, sizeof(pass), transferLength);
    }
    wire::lsi::CommandBlock request = command_paths::lsi::commandBlock(
        wire::lsi::SL_PASSTHRU_CMD_TYPE, wire::lsi::SL_SATA_PASSTHRU, deviceProperties, &block);
    const std::int32_t returned = command_paths::lsi::callLibrary(connection, request, transaction);

    // The header is read back whatever the library returned, so the FIS it holds is recorded as
    // the protocol result even when the call failed.
    std::memcpy(&pass, block.data(), sizeof(pass));
    const protocol_results::ata::ProtocolResult result = common::fisResult(pass.deviceToHost, working.extended);
    transaction.setProtocolResult(result);
    QVK_LOG_DEBUG << result.toString();

    core::Status outcome = result.checkErrorResult();
    // The library's code is used only when the task file shows no error, so a drive error wins
    // over a nonzero return.
    if (outcome == core::status::completedSuccessfully() && returned != 0) {
        QVK_LOG_ERROR << "LSI failure reported: " << returned;
        outcome = connections::common::lsi::status::lsiFailureReported(returned);
    }
    // Data is returned only for a successful read; its length comes from the dataLength the
    // library wrote back and the length requested.
    if (outcome == core::status::completedSuccessfully() && working.dataIn) {
        const std::uint32_t count = command_paths::lsi::reportedLength(pass.dataLength, transferLength);
        transaction.outputPayload = core::Payload(block.data() + sizeof(pass), count);
    }
    transaction.setStatus(outcome);
    return transaction;
}

} // namespace qvk::command_paths::ata::lsi
