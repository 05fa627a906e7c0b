// SATA register FISes: the ATA registers as a host sends them to a device and as the
// device answers, in the frames that carry them (20 bytes each).
#pragma once

#include <cstddef>
#include <cstdint>

#include "wire/Layout.h"
#include "wire/ata/TaskFile.h"

namespace wire::ata {

#pragma pack(push, 1)
// Serial ATA Revision 3.x, figure "Register - Host to Device FIS layout".
struct RegisterHostToDeviceFis {
    // Every frame starts with its type byte; fisType takes this value by default, so a
    // default-built FIS is already marked as a Host to Device register frame.
    static constexpr std::uint8_t type = 0x27;
    // Set in flags when the frame carries a command; with it clear, the frame only updates the
    // Device Control register.
    static constexpr std::uint8_t commandBit = 0x80; // C: the Command register is updated

    std::uint8_t fisType = type;
    std::uint8_t flags = 0; // C bit 7, port multiplier port 3:0
    std::uint8_t command = 0;
    std::uint8_t feature = 0;
    std::uint8_t lbaLow = 0;
    std::uint8_t lbaMid = 0;
    std::uint8_t lbaHigh = 0;
    std::uint8_t device = 0;
    std::uint8_t previousLbaLow = 0;
    std::uint8_t previousLbaMid = 0;
    std::uint8_t previousLbaHigh = 0;
    // Sits at offset 11, after the previous LBA bytes rather than beside feature, so this field
    // order differs from TaskFile's.
    std::uint8_t previousFeature = 0;
    std::uint8_t sectorCount = 0;
    std::uint8_t previousSectorCount = 0;
    std::uint8_t icc = 0;
    std::uint8_t control = 0;
    std::uint8_t reserved[4] = {};

    // Moves the fields into TaskFile's order: feature to byte 0 and command to byte 6, e.g. a FIS
    // with command 0xEC gives a TaskFile whose byte 6 is 0xEC. icc, control and the flags byte are
    // left out.
    constexpr TaskFile registers() const noexcept
    {
        return {feature, sectorCount, lbaLow, lbaMid, lbaHigh, device, command, 0};
    }
    // The high-order bytes of a 48-bit command; device and command are sent once per frame, so
    // they read as zero here.
    constexpr TaskFile previousRegisters() const noexcept
    {
        return {previousFeature, previousSectorCount, previousLbaLow, previousLbaMid, previousLbaHigh, 0, 0, 0};
    }
};

// Serial ATA Revision 3.x, figure "Register - Device to Host FIS layout".
struct RegisterDeviceToHostFis {
    static constexpr std::uint8_t type = 0x34;

    std::uint8_t fisType = type;
    std::uint8_t flags = 0; // interrupt bit 6, port multiplier port 3:0
    // Status and error sit at offsets 2 and 3, the places of command and feature in the host
    // frame, but registers() puts them back at TaskFile bytes 6 and 0.
    std::uint8_t status = 0;
    std::uint8_t error = 0;
    std::uint8_t lbaLow = 0;
    std::uint8_t lbaMid = 0;
    std::uint8_t lbaHigh = 0;
    std::uint8_t device = 0;
    std::uint8_t previousLbaLow = 0;
    std::uint8_t previousLbaMid = 0;
    std::uint8_t previousLbaHigh = 0;
    // Offset 11, where the host frame has previousFeature: a returned frame has no high-order
    // error byte.
    std::uint8_t reserved1 = 0;
    std::uint8_t sectorCount = 0;
    std::uint8_t previousSectorCount = 0;
    std::uint8_t reserved2[6] = {};

    // Error, Sector Count, LBA, Device and Status.
    constexpr TaskFile registers() const noexcept
    {
        // The previous LBA and previous sector count bytes are not part of this result.
        return {error, sectorCount, lbaLow, lbaMid, lbaHigh, device, status, 0};
    }
};
#pragma pack(pop)

static_assert(isLayout<RegisterHostToDeviceFis> && sizeof(RegisterHostToDeviceFis) == 20);
static_assert(offsetof(RegisterHostToDeviceFis, flags) == 1);
static_assert(offsetof(RegisterHostToDeviceFis, command) == 2);
static_assert(offsetof(RegisterHostToDeviceFis, feature) == 3);
static_assert(offsetof(RegisterHostToDeviceFis, lbaLow) == 4);
static_assert(offsetof(RegisterHostToDeviceFis, lbaMid) == 5);
static_assert(offsetof(RegisterHostToDeviceFis, lbaHigh) == 6);
static_assert(offsetof(RegisterHostToDeviceFis, device) == 7);
static_assert(offsetof(RegisterHostToDeviceFis, previousLbaLow) == 8);
static_assert(offsetof(RegisterHostToDeviceFis, previousLbaMid) == 9);
static_assert(offsetof(RegisterHostToDeviceFis, previousLbaHigh) == 10);
static_assert(offsetof(RegisterHostToDeviceFis, previousFeature) == 11);
static_assert(offsetof(RegisterHostToDeviceFis, sectorCount) == 12);
static_assert(offsetof(RegisterHostToDeviceFis, previousSectorCount) == 13);
static_assert(offsetof(RegisterHostToDeviceFis, control) == 15);

// Offsets 0 and 1 hold the same type and flags bytes as the host frame.
static_assert(isLayout<RegisterDeviceToHostFis> && sizeof(RegisterDeviceToHostFis) == 20);
static_assert(offsetof(RegisterDeviceToHostFis, status) == 2);
static_assert(offsetof(RegisterDeviceToHostFis, error) == 3);
static_assert(offsetof(RegisterDeviceToHostFis, lbaLow) == 4);
static_assert(offsetof(RegisterDeviceToHostFis, lbaMid) == 5);
static_assert(offsetof(RegisterDeviceToHostFis, lbaHigh) == 6);
static_assert(offsetof(RegisterDeviceToHostFis, device) == 7);
static_assert(offsetof(RegisterDeviceToHostFis, previousLbaLow) == 8);
static_assert(offsetof(RegisterDeviceToHostFis, previousLbaMid) == 9);
static_assert(offsetof(RegisterDeviceToHostFis, previousLbaHigh) == 10);
static_assert(offsetof(RegisterDeviceToHostFis, sectorCount) == 12);
static_assert(offsetof(RegisterDeviceToHostFis, previousSectorCount) == 13);

} // namespace wire::ata
