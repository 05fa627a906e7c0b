/*
 * Picks the firmware sender for a drive by probing its command sets in a fixed order: ATA, NVMe,
 * SCSI, then FMI. It builds the sender for the first set the drive serves, passing the caller's
 * parameters, and pairs it with a line naming that protocol.
 */
#include "qvk/features/firmware_update/SenderChoice.h"

#include "qvk/core/Device.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/features/firmware_update/SendFirmware.h"
#include "qvk/features/firmware_update/SendFirmware_ATA.h"
#include "qvk/features/firmware_update/SendFirmware_FMI.h"
#include "qvk/features/firmware_update/SendFirmware_NVMe.h"
#include "qvk/features/firmware_update/SendFirmware_SCSI.h"

namespace qvk::features::firmware_update {

SenderChoice chooseSender(const std::shared_ptr<core::Device>& device, const core::PropertyMap& parameters)
{
    SenderChoice choice;
    // A null device gets the empty choice, no sender and a null protocol line, the same as a drive
    // that serves none of the four sets.
    if (!device) {
        return choice;
    }
    // A drive serving several sets gets only the first in this order, so one serving both ATA and
    // SCSI gets the ATA sender.
    if (device->supportsCommandSet(constants::COMMAND_SET_ATA)) {
        choice.protocolLine = "Drive has ATA protocol.";
        choice.sender = std::make_unique<SendFirmware_ATA>(device, parameters);
    } else if (device->supportsCommandSet(constants::COMMAND_SET_NVME)) {
        choice.protocolLine = "Drive has NVMe protocol.";
        choice.sender = std::make_unique<SendFirmware_NVMe>(device, parameters);
    } else if (device->supportsCommandSet(constants::COMMAND_SET_SCSI)) {
        choice.protocolLine = "Drive has SCSI protocol.";
        choice.sender = std::make_unique<SendFirmware_SCSI>(device, parameters);
    } else if (device->supportsCommandSet(constants::COMMAND_SET_FMI)) {
        choice.protocolLine = "Drive has FMI protocol.";
        choice.sender = std::make_unique<SendFirmware_FMI>(device, parameters);
    }
    return choice;
}

} // namespace qvk::features::firmware_update
