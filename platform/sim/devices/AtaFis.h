// An ATA drive reached through SATA register FISes, as an HBA's STP pass-through (CSMI)
// or an adapter library hands them over: the host-to-device FIS becomes the drive's
// command and its result the device-to-host FIS.
#pragma once

#include "platform/sim/devices/AtaDevice.h"
#include "wire/ata/Fis.h"

namespace platform::sim {

// A FIS carries every register; the command's opcode tells whether the drive reads the
// high-order bytes (a 48-bit command).
bool isExtendedCommand(BYTE opcode);

// The command of a host-to-device FIS; the caller sets the direction and data.
AtaCommand commandFromFis(const wire::ata::RegisterHostToDeviceFis& fis);

wire::ata::RegisterDeviceToHostFis statusFis(const AtaResult& result);

} // namespace platform::sim
