// The face of a device that speaks ATA: a task file in, a task file and data out. Every
// driver that reaches an ATA drive (ATA pass-through, SMART, SAT, CSMI, RAID) delivers
// its commands here.
#pragma once

#include <span>
#include <vector>

#include "platform/sim/devices/Device.h"
#include "wire/ata/TaskFile.h"

namespace platform::sim {

struct AtaCommand {
    wire::ata::TaskFile registers; // Feature, Sector Count, LBA, Device, Command
    wire::ata::TaskFile previous;  // the high-order bytes of a 48-bit command
    bool extended = false;         // a 48-bit command: previous is valid
    DataDirection direction = DataDirection::None;
    std::span<const BYTE> dataOut; // what the host sends
    std::size_t dataInLength = 0;  // the most the host takes
};

struct AtaResult {
    wire::ata::TaskFile registers; // Error, Sector Count, LBA, Device, Status
    wire::ata::TaskFile previous;  // the high-order bytes after a 48-bit command
    std::vector<BYTE> data;        // what the device sends, at most dataInLength
    // Whether the command ended with a Register Device-to-Host FIS. A PIO data-in command
    // that succeeds ends with its last PIO Setup FIS instead, so a port that reports the
    // registers of the last such FIS it received reports those of an earlier command.
    bool registerFis = true;

    bool failed() const { return (registers.command & wire::ata::statusError) != 0; }

    // Status DRDY and ERR, Error ABRT: the device does not take the command.
    static AtaResult aborted();
    // Status DRDY: the command completed.
    static AtaResult completed(std::vector<BYTE> data = {});
};

class AtaDevice {
public:
    virtual ~AtaDevice() = default;
    virtual AtaResult execute(const AtaCommand& command, DeviceEffects& effects) = 0;
    // A hardware reset (a bus reset of its port).
    virtual void reset(DeviceEffects& effects) { (void)effects; }
};

inline constexpr BYTE ataStatusReady = 0x40; // DRDY
inline constexpr BYTE ataErrorAbort = 0x04;  // ABRT

inline AtaResult AtaResult::aborted()
{
    AtaResult result;
    result.registers.command = ataStatusReady | wire::ata::statusError;
    result.registers.feature = ataErrorAbort;
    return result;
}

inline AtaResult AtaResult::completed(std::vector<BYTE> data)
{
    AtaResult result;
    result.registers.command = ataStatusReady;
    result.data = std::move(data);
    return result;
}

} // namespace platform::sim
