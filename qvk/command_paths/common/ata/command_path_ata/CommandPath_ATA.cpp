/*
 * Supplies the ATA logic shared by every transport: a test that sends CHECK POWER MODE and then
 * IDENTIFY DEVICE through the derived path's sendCommand and judges the identify result, plus free
 * helpers that reshape commands for limited transports, pick the block size and convert between
 * commands, FISes and ATA results.
 */
#include "qvk/command_paths/common/ata/command_path_ata/CommandPath_ATA.h"

#include <utility>

#include "qvk/command_paths/common/CommandPathSupport.h"
#include "qvk/commands/commands_ata/Commands_ATA.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Payload.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/Strings.h"
#include "qvk/protocol_identifiers/ata/ProtocolIdentifier_ATA.h"
#include "qvk/protocol_results/protocol_result_ata/ProtocolResult_ATA.h"

namespace qvk::command_paths::ata::common {

CommandPath::CommandPath(std::shared_ptr<core::Connection> connection, std::string name)
    : core::CommandPath(std::move(connection), std::move(name))
{}

bool CommandPath::test(core::PropertyMap& deviceProperties)
{
    QVK_SCOPE_TRACE();
    QVK_LOG_DEBUG << "Sending check power mode to clear potential sticky aborts";
    commands::ata::CheckPowerMode checkPowerMode;
    core::Payload empty;
    // The returned transaction is discarded: only the command's effect on the drive matters, and
    // its failure does not fail the test.
    sendCommand(checkPowerMode, empty, deviceProperties);

    commands::ata::IdentifyDevice identify;
    return identifyPassed(QVK_LOG_SITE(), sendCommand(identify, empty, deviceProperties));
}

bool CommandPath::identifyPassed(const core::LogSite& site, const core::CommandTransaction& identify)
{
    bool result = false;
    // The checksum is validated only on success, so the payload of a failed identify is never
    // checked.
    if (identify.getStatus() == core::status::completedSuccessfully()) {
        result = protocol_identifiers::ata::ProtocolIdentifier::validateIdentifyChecksum(identify.outputPayload);
        if (!result) {
            QVK_LOG_AT(site, warning) << "Failed to validate the identify checksum.";
        }
    } else {
        QVK_LOG_AT(site, debug) << "Identify command failed.";
    }
    QVK_LOG_AT(site, debug) << "Test result: " << core::strings::boolToString(result);
    return result;
}

void sendNonDataAsRead(commands::ata::Command& command, bool dma)
{
    // A command that already has a data phase is left alone, as is one flagged to ignore driver
    // limitations; dma is ORed in, so a command already set for DMA keeps it even when dma is
    // false.
    if (!command.ignoreDriverLimitations && command.dataNone) {
        command.dataIn = true;
        command.dataNone = false;
        command.dma = command.dma || dma;
        command.transferBlocks = 1;
    }
}

std::uint32_t transferBlockSize(const commands::ata::Command& command, const core::PropertyMap& deviceProperties)
{
    // A zero transferBlockBytes means the command fixes no size, so the device's sector size is
    // used, 512 when unset.
    return command.transferBlockBytes != 0 ? command.transferBlockBytes : sectorSize(deviceProperties);
}

wire::ata::RegisterHostToDeviceFis commandFis(const commands::ata::Command& command)
{
    const auto& current = command.currentTaskFile;
    wire::ata::RegisterHostToDeviceFis fis;
    // Only the command bit is set in flags, marking the FIS as a command register update.
    fis.flags = wire::ata::RegisterHostToDeviceFis::commandBit;
    fis.command = current.command;
    fis.feature = current.feature;
    fis.lbaLow = current.lbaLow;
    fis.lbaMid = current.lbaMid;
    fis.lbaHigh = current.lbaHigh;
    fis.device = current.device;
    fis.sectorCount = current.sectorCount;
    // A non-extended command leaves the previous fields as the default-constructed FIS has them,
    // so a 28-bit command carries no high-order bytes.
    if (command.extended) {
        const auto& previous = command.previousTaskFile;
        fis.previousLbaLow = previous.lbaLow;
        fis.previousLbaMid = previous.lbaMid;
        fis.previousLbaHigh = previous.lbaHigh;
        fis.previousFeature = previous.feature;
        fis.previousSectorCount = previous.sectorCount;
    }
    return fis;
}

protocol_results::ata::ProtocolResult fisResult(const wire::ata::RegisterDeviceToHostFis& fis, bool extended)
{
    protocol_results::ata::ProtocolResult result;
    result.currentTaskFile = fis.registers();
    if (extended) {
        // The previous task file reuses the FIS's single Error, Device and Status fields, since
        // the FIS has only one copy of each; its last field is set to 0.
        result.previousTaskFile = {fis.error,           fis.previousSectorCount,
                                   fis.previousLbaLow,  fis.previousLbaMid,
                                   fis.previousLbaHigh, fis.device,
                                   fis.status,          0};
    }
    return result;
}

} // namespace qvk::command_paths::ata::common
