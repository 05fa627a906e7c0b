// The task files the ATA drive model ends its commands with, shared by its files.
#pragma once

#include <utility>
#include <vector>

#include "platform/sim/devices/AtaDevice.h"

namespace platform::sim::ata_drive {

inline constexpr BYTE statusSuccess = 0x50; // DRDY, DSC

inline AtaResult succeeded(std::vector<BYTE> data = {})
{
    AtaResult result;
    result.registers.command = statusSuccess;
    result.registers.device = 0x40;
    result.data = std::move(data);
    return result;
}

inline AtaResult refused(BYTE error = ataErrorAbort)
{
    AtaResult result;
    result.registers.command = statusSuccess | wire::ata::statusError;
    result.registers.feature = error;
    result.registers.device = 0x40;
    return result;
}

} // namespace platform::sim::ata_drive
