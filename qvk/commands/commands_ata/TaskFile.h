#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "qvk/core/Strings.h"

namespace qvk::commands::ata {

// The eight ATA register bytes as drivers take them, copied byte for byte into their
// packets. Sent to the device, byte 0 is Feature and byte 6 Command; returned by the
// device, the same bytes are Error and Status.
#pragma pack(push, 1)
struct TaskFile {
    uint8_t feature = 0;  // Error when returned
    uint8_t sectorCount = 0;
    uint8_t lbaLow = 0;
    uint8_t lbaMid = 0;
    uint8_t lbaHigh = 0;
    uint8_t device = 0;
    uint8_t command = 0;  // Status when returned
    uint8_t reserved = 0;
};
#pragma pack(pop)

static_assert(sizeof(TaskFile) == 8);
static_assert(offsetof(TaskFile, feature) == 0);
static_assert(offsetof(TaskFile, sectorCount) == 1);
static_assert(offsetof(TaskFile, lbaLow) == 2);
static_assert(offsetof(TaskFile, lbaMid) == 3);
static_assert(offsetof(TaskFile, lbaHigh) == 4);
static_assert(offsetof(TaskFile, device) == 5);
static_assert(offsetof(TaskFile, command) == 6);
static_assert(offsetof(TaskFile, reserved) == 7);

// Eight lines, one per register: label, the byte in hexadecimal and in decimal.
// Defined here so that the returned-register result can print task files without
// linking the command records.
inline std::string taskFileToString(const TaskFile& taskFile) {
    static const char* const labels[8] = {
        "  Feature / Error  : 0x", "  Sector Count     : 0x", "  LBA Low          : 0x",
        "  LBA Mid          : 0x", "  LBA High         : 0x", "  Device           : 0x",
        "  Command / Status : 0x", "  Unused           : 0x",
    };
    const uint8_t bytes[8] = {taskFile.feature, taskFile.sectorCount, taskFile.lbaLow,
                              taskFile.lbaMid,  taskFile.lbaHigh,     taskFile.device,
                              taskFile.command, taskFile.reserved};
    std::string text;
    for (int index = 0; index < 8; ++index) {
        core::strings::appendHexField(text, labels[index], bytes[index], 2);
    }
    return text;
}

} // namespace qvk::commands::ata
