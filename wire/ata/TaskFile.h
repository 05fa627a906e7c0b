// The ATA register block.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wire::ata {

// The eight ATA register bytes as drivers take them, copied byte for byte into their
// packets: ATA/ATAPI-6's Command Block registers in the order of their addresses, byte n
// the register at address n + 1. Sent to the device, byte 0 is Feature and byte 6
// Command; returned by the device, the same bytes are Error and Status. A 48-bit command
// carries a second task file with the high-order bytes (the "previous" registers).
#pragma pack(push, 1)
struct TaskFile {
    std::uint8_t feature = 0; // Error when returned
    std::uint8_t sectorCount = 0;
    std::uint8_t lbaLow = 0;
    std::uint8_t lbaMid = 0;
    std::uint8_t lbaHigh = 0;
    std::uint8_t device = 0;
    std::uint8_t command = 0; // Status when returned
    std::uint8_t reserved = 0;

    constexpr bool operator==(const TaskFile&) const = default;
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

// Bits of the returned Status register.
inline constexpr std::uint8_t statusError = 0x01; // ERR
inline constexpr std::uint8_t statusBusy = 0x80;  // BSY

} // namespace wire::ata
