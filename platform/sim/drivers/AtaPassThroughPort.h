// The ATA pass-through of a storage port (IOCTL_ATA_PASS_THROUGH_DIRECT): it checks the
// packet as the port does, hands the task file to the drive and returns the registers.
//
// Like an AHCI port it reports the registers of the last Register Device-to-Host FIS it
// received. A PIO data-in command that succeeds ends without one, so it reports the
// registers of the command before: after a failed command, the error stays visible until
// a command that ends with such a FIS (a non-data or DMA command) replaces it.
#pragma once

#include "platform/sim/devices/AtaDevice.h"
#include "platform/sim/drivers/Driver.h"

namespace platform::sim {

class AtaPassThroughPort {
public:
    // The most one request moves.
    static constexpr DWORD maximumTransferLength = 1u << 20;

    DWORD control(IoRequest& request, AtaDevice& drive);

private:
    // The signature a drive sends after reset: Status 50h, Error 01h, count and LBA 1.
    wire::ata::TaskFile lastRegisters_{0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x50, 0x00};
    wire::ata::TaskFile lastPrevious_{};
};

} // namespace platform::sim
