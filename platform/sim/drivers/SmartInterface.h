// The disk driver's SMART interface (SMART_RCV_DRIVE_DATA, SMART_SEND_DRIVE_COMMAND): IDE
// register images in, the drive's data or registers and a DRIVERSTATUS out. Reading
// requests (IDENTIFY DEVICE, SMART READ DATA, READ THRESHOLDS, READ LOG) go with RCV; the
// others (ENABLE, DISABLE, RETURN STATUS, EXECUTE OFF-LINE, WRITE LOG) with SEND; any
// other pairing is refused. A command the drive refuses is reported in DRIVERSTATUS.
#pragma once

#include "platform/sim/devices/AtaDevice.h"
#include "platform/sim/drivers/Driver.h"

namespace platform::sim {

DWORD smartRequest(IoRequest& request, AtaDevice& drive);

} // namespace platform::sim
