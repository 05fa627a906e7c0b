#include "platform/sim/devices/AtaFis.h"

#include <algorithm>
#include <array>

namespace platform::sim {

bool isExtendedCommand(BYTE opcode)
{
    // DATA SET MANAGEMENT, the EXT reads and writes, READ NATIVE MAX and SET MAX ADDRESS
    // EXT, the EXT log commands, WRITE UNCORRECTABLE EXT, NCQ, ACCESSIBLE MAX ADDRESS
    // CONFIGURATION, FLUSH CACHE EXT.
    static constexpr std::array<BYTE, 20> extended = {0x06, 0x24, 0x25, 0x27, 0x29, 0x2F, 0x34, 0x35, 0x37, 0x39,
                                                      0x3D, 0x3F, 0x42, 0x45, 0x47, 0x57, 0x60, 0x61, 0x78, 0xEA};
    return std::find(extended.begin(), extended.end(), opcode) != extended.end();
}

AtaCommand commandFromFis(const wire::ata::RegisterHostToDeviceFis& fis)
{
    AtaCommand command;
    command.registers = fis.registers();
    command.previous = fis.previousRegisters();
    command.extended = isExtendedCommand(fis.command);
    return command;
}

wire::ata::RegisterDeviceToHostFis statusFis(const AtaResult& result)
{
    wire::ata::RegisterDeviceToHostFis fis;
    fis.flags = 0x40; // interrupt
    fis.status = result.registers.command;
    fis.error = result.registers.feature;
    fis.lbaLow = result.registers.lbaLow;
    fis.lbaMid = result.registers.lbaMid;
    fis.lbaHigh = result.registers.lbaHigh;
    fis.device = result.registers.device;
    fis.sectorCount = result.registers.sectorCount;
    fis.previousLbaLow = result.previous.lbaLow;
    fis.previousLbaMid = result.previous.lbaMid;
    fis.previousLbaHigh = result.previous.lbaHigh;
    fis.previousSectorCount = result.previous.sectorCount;
    return fis;
}

} // namespace platform::sim
