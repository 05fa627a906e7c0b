/*
 * Sends an ATA command to a drive that is reachable only through SCSI pass-through, and rebuilds
 * an ATA transaction from what comes back. sendCommand converts the command, hands it to an inner
 * SCSI path that this object owns, and copies the timing and payloads of the inner transaction. It
 * then takes the drive's registers from the sense data and derives the final status from them.
 * Each object, copies included, has its own inner path, so no two paths share the timeout that is
 * set on an inner path before each send.
 */
#include "qvk/command_paths/win/ata/command_path_ata_scsi_msft/CommandPath_ATA_SCSI_MSFT.h"

#include <cstddef>

#include "qvk/command_paths/common/CommandPathSupport.h"
#include "qvk/command_paths/win/scsi/command_path_scsi_msft/CommandPath_SCSI_MSFT.h"
#include "qvk/commands/commands_ata/Commands_ATA.h"
#include "qvk/commands/commands_scsi/Commands_SCSI.h"
#include "qvk/core/Logging.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/protocol_results/protocol_result_ata/ProtocolResult_ATA.h"
#include "qvk/protocol_results/protocol_result_scsi/ProtocolResult_SCSI.h"
#include "wire/Layout.h"
#include "wire/scsi/Sense.h"

namespace qvk::command_paths::ata::scsi_msft {

namespace {

// The ATA Return descriptor follows directly after the fixed descriptor-sense header, so readFrom
// is only given the sense bytes past this offset.
constexpr std::uint32_t descriptorOffset = sizeof(wire::scsi::DescriptorSense);

// The registers of the ATA Return descriptor at sense byte 8; the high-order bytes
// only when the descriptor says EXTEND.
protocol_results::ata::ProtocolResult registersOf(const wire::scsi::AtaStatusReturnDescriptor& descriptor)
{
    protocol_results::ata::ProtocolResult result;
    result.currentTaskFile = descriptor.registers();
    // When EXTEND is clear, previousTaskFile keeps its default value and holds no register bytes
    // from the drive.
    if (descriptor.extend()) {
        result.previousTaskFile = descriptor.previousRegisters();
    }
    return result;
}

} // namespace

CommandPath::CommandPath(std::shared_ptr<core::Connection> connection)
    : Cloned(connection, constants::COMMAND_PATH_ATA_SCSI_MSFT),
      inner(std::make_unique<scsi::msft::CommandPath>(connection))
{}

// Cloned(other) runs before inner is built, so the connection member is already set and the new
// inner path shares the copy's connection.
CommandPath::CommandPath(const CommandPath& other)
    : Cloned(other), inner(std::make_unique<scsi::msft::CommandPath>(connection))
{}

// The header only declares the inner path's class. The destructor is defined here, where that
// class is complete, so that unique_ptr can delete it.
CommandPath::~CommandPath() = default;

core::CommandTransaction CommandPath::sendCommand(core::Command& command, core::Payload& payload,
                                                  core::PropertyMap& deviceProperties)
{
    core::CommandTransaction transaction;
    QVK_LOG_DEBUG << "Sending command: " << command.toString();
    const auto* ataCommand =
        acceptOrRefuse<commands::ata::Command>(QVK_LOG_SITE(), command, constants::COMMAND_SET_ATA, transaction,
                                               status::onlyAtaCommandsSupported, "A non-ATA command was sent.");
    if (ataCommand == nullptr) {
        return transaction;
    }
    // A null result means the ATA command has no SCSI pass-through form, and the caller gets a
    // conversion status.
    const std::unique_ptr<commands::scsi::Command> passThrough = commands::scsi::Command::createFromATA(*ataCommand);
    if (!passThrough) {
        QVK_LOG_ERROR << "Unable to convert ATA command into a SCSI command";
        transaction.setStatus(status::unableToConvertAtaCommand());
        return transaction;
    }

    // The timeout goes to the inner path before every send, so a change to this path's timeout
    // takes effect on the next command.
    inner->setTimeoutSeconds(timeoutSeconds(timeoutNs));
    const core::CommandTransaction innerTransaction = inner->sendCommand(*passThrough, payload, deviceProperties);
    transaction.setCommand(*ataCommand);
    transaction.duration = innerTransaction.duration;
    transaction.startTime = innerTransaction.startTime;
    transaction.endTime = innerTransaction.endTime;
    // Timing and payloads are copied before any status checks, so a transaction that fails below
    // still carries them.
    transaction.inputPayload = payload;
    transaction.outputPayload = innerTransaction.outputPayload;

    // Under CK_COND every command that reached the drive ends in CHECK CONDITION: its
    // outcome is in the registers. A request that failed or was refused before reaching
    // it has no sense data to read and keeps its own status.
    const auto* scsiResult =
        dynamic_cast<const protocol_results::scsi::ProtocolResult*>(innerTransaction.getProtocolResult());
    const core::Status& innerStatus = innerTransaction.getStatus();
    // A system error, or a non-success status with no SCSI result, means the request never reached
    // the drive and there are no registers to read. A success that has no SCSI result falls
    // through to the next check.
    if (innerStatus.category() == core::categoryNumber(core::StatusCategory::systemError) ||
        (scsiResult == nullptr && innerStatus != core::status::completedSuccessfully())) {
        transaction.setStatus(innerStatus);
        return transaction;
    }
    if (scsiResult == nullptr) {
        QVK_LOG_ERROR << "No protocol result returned by " << constants::COMMAND_PATH_SCSI_MSFT;
        transaction.setStatus(status::noScsiProtocolResult());
        return transaction;
    }
    const core::Payload& sense = scsiResult->sense;
    if (sense.size() == 0) {
        QVK_LOG_ERROR << "No sense data available to check";
        transaction.setStatus(status::noSenseData());
        return transaction;
    }
    wire::scsi::AtaStatusReturnDescriptor descriptor;
    // Three checks in order: the sense holds the additional-length byte, that length covers a
    // whole descriptor, and readFrom fills the descriptor from the bytes after the header. The
    // ternary passes 0 instead of an unsigned wrap-around when the sense is shorter than the
    // header.
    if (sense.size() <= offsetof(wire::scsi::DescriptorSense, additionalLength) ||
        sense.data()[offsetof(wire::scsi::DescriptorSense, additionalLength)] < sizeof(descriptor) ||
        !wire::readFrom(descriptor, sense.data() + descriptorOffset,
                        sense.size() < descriptorOffset ? 0 : sense.size() - descriptorOffset)) {
        QVK_LOG_ERROR << "Not enough sense data for ata return descriptor";
        transaction.setStatus(status::notEnoughSenseForAtaReturnDescriptor());
        return transaction;
    }
    // readFrom succeeded, but the bytes fail the descriptor's own valid() check, so they are not
    // taken as registers.
    if (!descriptor.valid()) {
        QVK_LOG_ERROR << "No ata return descriptor available";
        transaction.setStatus(status::noAtaReturnDescriptor());
        return transaction;
    }

    const protocol_results::ata::ProtocolResult result = registersOf(descriptor);
    transaction.setProtocolResult(result);
    QVK_LOG_DEBUG << result.toString();
    // The protocol result is set before the status, so a transaction whose registers report an
    // error still holds those registers.
    transaction.setStatus(result.checkErrorResult());
    return transaction;
}

} // namespace qvk::command_paths::ata::scsi_msft
