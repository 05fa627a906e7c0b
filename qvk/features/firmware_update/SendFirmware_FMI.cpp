/*
 * Sends an image through FMI mailbox commands and, once every packet has gone through, activates
 * it. sendFirmware checks the command set and that the image is not empty, then cuts the image
 * into numbered packets marked First, Middle or Last. It stops at the first packet the drive
 * refuses and reports a firmware-update failure. activateFirmware sends the activation and sets
 * activationSent before the drive answers.
 */
#include "qvk/features/firmware_update/SendFirmware_FMI.h"

#include <cstdint>
#include <utility>

#include "qvk/commands/commands_fmi/Commands_FMI.h"
#include "qvk/core/Device.h"
#include "qvk/core/Logging.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/TransportConstants.h"

namespace qvk::features::firmware_update {

SendFirmware_FMI::SendFirmware_FMI(std::shared_ptr<core::Device> device, const core::PropertyMap& parameters)
    : SendFirmware(std::move(device), parameters)
{}

SendFirmware_FMI::~SendFirmware_FMI() = default;

core::Status SendFirmware_FMI::canRun()
{
    if (!device || !device->supportsCommandSet(constants::COMMAND_SET_FMI)) {
        return core::status::commandSetNotSupported();
    }
    return core::status::completedSuccessfully();
}

core::Status SendFirmware_FMI::sendFirmware(int /*stage*/, int /*stageCount*/)
{
    QVK_SCOPE_TRACE();
    // Cleared first, so an early return carries no activation mark over from an earlier run.
    activationSent = false;
    using commands::fmi::TransferPhase;
    using commands::fmi::UpdateFirmware;
    core::Status status = canRun();
    if (status != core::status::completedSuccessfully()) {
        return status;
    }
    QVK_LOG_INFO << "Preparing the drive for an update.";
    status = checkNotEmpty();
    if (status != core::status::completedSuccessfully()) {
        return status;
    }
    // checkNotEmpty has already passed at this point, so the size is at least one byte.
    if (firmwareBinary.size() > UpdateFirmware::kMaximumImageBytes) {
        return unaddressable("at most 65,536 packets of 512 bytes (16-bit packet number)");
    }
    QVK_LOG_INFO << "Sending the firmware.";
    UpdateFirmware command;
    std::uint32_t remaining = firmwareBinary.size();
    std::uint32_t position = 0;
    std::uint16_t packet = 0;
    std::uint32_t length = UpdateFirmware::kChunkBytes;
    // A one-packet image never goes out as First: the size test below switches the phase to Last
    // before the first send.
    command.setTransferPhase(TransferPhase::First);
    while (remaining != 0) {
        // With 512-byte packets, 1200 bytes go out as packet 0 (First, 512), packet 1 (Middle,
        // 512) and packet 2 (Last, 176). An image of exactly 1024 bytes goes out as packet 0
        // (First) and packet 1 (Last, a full 512).
        if (remaining <= UpdateFirmware::kChunkBytes) {
            length = remaining;
            command.setTransferPhase(TransferPhase::Last);
        }
        core::Payload chunk = copyChunk(position, length);
        command.transferBytes = length;
        command.setPacketNumber(packet);
        const core::Status sent = device->sendCommand(command, chunk).getStatus();
        if (sent != core::status::completedSuccessfully()) {
            QVK_LOG_INFO << "Failed writing chunk of firmware binary.";
            QVK_LOG_ERROR << "UpdateFirmware packet " << packet << " failed: " << sent.toString();
            status = core::status::firmwareUpdateFailed();
            break;
        }
        remaining -= length;
        position += length;
        ++packet;
        command.setTransferPhase(TransferPhase::Middle);
    }
    QVK_LOG_INFO << "Finished sending FW data.";
    // Activation follows only a download in which every packet was accepted.
    if (status == core::status::completedSuccessfully()) {
        status = activateFirmware();
    }
    return status;
}

core::Status SendFirmware_FMI::activateFirmware()
{
    commands::fmi::ActivateFirmware command;
    // Set before the command is sent, so it records the attempt whatever the drive answers.
    activationSent = true;
    return device->sendCommandWithoutData(command).getStatus();
}

} // namespace qvk::features::firmware_update
