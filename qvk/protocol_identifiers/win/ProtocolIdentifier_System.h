#pragma once

#include <memory>

#include "platform/win32/Scsi.h"
#include "qvk/core/ProtocolIdentifier.h"
#include "qvk/core/Prototype.h"

namespace qvk::connections::path {
class Connection;
}

namespace qvk::protocol_identifiers::system {

// What the operating system reports of a disk on its "DevicePath": model, serial number
// and revision of the device descriptor, bus type, SCSI address, size, and the active
// firmware slot's revision that a firmware miniport reports.
class ProtocolIdentifier : public core::Prototype<ProtocolIdentifier, core::ProtocolIdentifier> {
public:
    ProtocolIdentifier() = default;

    // The status of opening the device path: success whenever it opened, whatever the
    // queries answered.
    core::Status identify(core::Device& device) override;
};

// True when IOCTL_SCSI_GET_ADDRESS answered the whole address.
bool getSCSIAddress(const connections::path::Connection& connection, SCSI_ADDRESS& address);
// "SectorSize" and "MaximumLBA" from the extended geometry, the legacy geometry or the
// length (with the device's "SectorSize"), the first that answers.
void getDriveSize(core::Device& device, const connections::path::Connection& connection);
// "Firmware" from the active slot of the miniport's firmware information, when usable.
void getRevisionFromFirmwareGetInfo(core::Device& device, const connections::path::Connection& connection);

} // namespace qvk::protocol_identifiers::system
