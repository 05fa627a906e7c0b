#pragma once

#include <cstdint>
#include <string>

#include "qvk/core/Strings.h"
#include "wire/ata/TaskFile.h"

namespace qvk::commands::ata {

// Eight lines, one per register: label, the byte in hexadecimal and in decimal.
// Defined here so that the returned-register result can print task files without
// linking the command records.
inline std::string taskFileToString(const wire::ata::TaskFile& taskFile)
{
    static const char* const labels[8] = {
        "  Feature / Error  : 0x", "  Sector Count     : 0x", "  LBA Low          : 0x", "  LBA Mid          : 0x",
        "  LBA High         : 0x", "  Device           : 0x", "  Command / Status : 0x", "  Unused           : 0x",
    };
    const uint8_t bytes[8] = {taskFile.feature, taskFile.sectorCount, taskFile.lbaLow,  taskFile.lbaMid,
                              taskFile.lbaHigh, taskFile.device,      taskFile.command, taskFile.reserved};
    std::string text;
    for (int index = 0; index < 8; ++index) {
        core::strings::appendHexField(text, labels[index], bytes[index], 2);
    }
    return text;
}

} // namespace qvk::commands::ata
