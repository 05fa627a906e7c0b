// SCSI status and sense data: the fixed and descriptor formats and the SAT ATA Status
// Return descriptor that brings an ATA device's registers back through SCSI.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wire/Endian.h"
#include "wire/Layout.h"
#include "wire/ata/TaskFile.h"

namespace wire::scsi {

namespace status {
inline constexpr std::uint8_t good = 0x00;
inline constexpr std::uint8_t checkCondition = 0x02;
inline constexpr std::uint8_t busy = 0x08;
} // namespace status

namespace sense_key {
inline constexpr std::uint8_t noSense = 0x0;
inline constexpr std::uint8_t recoveredError = 0x1;
inline constexpr std::uint8_t notReady = 0x2;
inline constexpr std::uint8_t mediumError = 0x3;
inline constexpr std::uint8_t hardwareError = 0x4;
inline constexpr std::uint8_t illegalRequest = 0x5;
inline constexpr std::uint8_t unitAttention = 0x6;
inline constexpr std::uint8_t abortedCommand = 0xB;
} // namespace sense_key

// Response codes (byte 0 without bit 7).
namespace response_code {
inline constexpr std::uint8_t fixedCurrent = 0x70;
inline constexpr std::uint8_t fixedDeferred = 0x71;
inline constexpr std::uint8_t descriptorCurrent = 0x72;
inline constexpr std::uint8_t descriptorDeferred = 0x73;
} // namespace response_code

// Takes the raw byte 0 of a sense buffer and tells which of the two layouts follows, so a caller
// can choose between FixedSense and DescriptorSense before reading further. For example, 0xF2
// masks to 0x72 and gives true, while 0x70 gives false.
constexpr bool isDescriptorFormat(std::uint8_t byte0) noexcept
{
    // Bit 7 is cleared first because in the fixed format it is the VALID flag, so 0xF0 and 0x70
    // both mean current fixed-format data.
    const std::uint8_t code = byte0 & 0x7F;
    return code == response_code::descriptorCurrent || code == response_code::descriptorDeferred;
}

#pragma pack(push, 1)
// SPC-4, table "Fixed format sense data".
struct FixedSense {
    // Read the packed bits through the accessors below rather than testing this byte directly.
    std::uint8_t byte0 = 0; // VALID 7, response code 6:0
    std::uint8_t obsolete = 0;
    std::uint8_t byte2 = 0; // FILEMARK 7, EOM 6, ILI 5, reserved 4, sense key 3:0
    // The be32 fields keep the wire byte order, so the struct can be copied straight over received
    // bytes without swapping.
    be32 information;
    std::uint8_t additionalLength = 0;
    be32 commandSpecificInformation;
    std::uint8_t additionalSenseCode = 0;
    std::uint8_t additionalSenseCodeQualifier = 0;
    std::uint8_t fieldReplaceableUnitCode = 0;
    std::uint8_t senseKeySpecific[3] = {};

    constexpr std::uint8_t responseCode() const noexcept { return byte0 & 0x7F; }
    // Shifting by 7 leaves only the top bit, so this yields 0 or 1 and never a wider value.
    constexpr std::uint8_t valid() const noexcept { return byte0 >> 7; }
    constexpr std::uint8_t senseKey() const noexcept { return byte2 & 0x0F; }
    // Reports the reserved bit at position 4 as it arrived, so a caller can check that a device
    // left it zero.
    constexpr std::uint8_t reservedBit() const noexcept { return (byte2 >> 4) & 1; }
    constexpr std::uint8_t incorrectLength() const noexcept { return (byte2 >> 5) & 1; }
    constexpr std::uint8_t endOfMedium() const noexcept { return (byte2 >> 6) & 1; }
    constexpr std::uint8_t filemark() const noexcept { return byte2 >> 7; }
};

// SPC-4, table "Descriptor format sense data": the 8-byte header; the descriptors follow.
struct DescriptorSense {
    // Unlike the fixed format, bit 7 here is reserved rather than VALID, so responseCode still
    // masks it off.
    std::uint8_t byte0 = 0; // reserved 7, response code 6:0
    std::uint8_t byte1 = 0; // reserved 7:4, sense key 3:0
    std::uint8_t additionalSenseCode = 0;
    std::uint8_t additionalSenseCodeQualifier = 0;
    std::uint8_t reserved[3] = {};
    // Counts the descriptor bytes that follow this 8-byte header, which a parser needs in order to
    // walk the descriptors behind it.
    std::uint8_t additionalLength = 0;

    constexpr std::uint8_t responseCode() const noexcept { return byte0 & 0x7F; }
    constexpr std::uint8_t senseKey() const noexcept { return byte1 & 0x0F; }
};

// SAT-3, table "ATA Status Return sense data descriptor" (09h). COUNT and LBA carry the
// high-order ("previous") bytes of a 48-bit command beside the current ones; EXTEND says
// whether they are valid.
struct AtaStatusReturnDescriptor {
    static constexpr std::uint8_t code = 0x09;
    // The additional length counts the bytes after the first two, so 14 bytes in all minus 2 gives
    // 12, which is 0x0C.
    static constexpr std::uint8_t length = 0x0C;

    // Both header bytes default to the fixed values, and setRegisters leaves them alone, so a
    // filled-in descriptor keeps a valid header.
    std::uint8_t descriptorCode = code;
    std::uint8_t additionalLength = length;
    std::uint8_t flags = 0; // bit 0 EXTEND
    std::uint8_t error = 0;
    std::uint8_t previousSectorCount = 0;
    std::uint8_t sectorCount = 0;
    std::uint8_t previousLbaLow = 0;
    std::uint8_t lbaLow = 0;
    std::uint8_t previousLbaMid = 0;
    std::uint8_t lbaMid = 0;
    std::uint8_t previousLbaHigh = 0;
    std::uint8_t lbaHigh = 0;
    std::uint8_t device = 0;
    std::uint8_t status = 0;

    // When EXTEND is clear, the previous bytes carry no meaning and previousRegisters should not
    // be trusted.
    constexpr bool extend() const noexcept { return (flags & 0x01) != 0; }
    // Checks both the code and the length, so a descriptor of another type, or a truncated one, is
    // rejected before its bytes are taken as registers.
    constexpr bool valid() const noexcept { return descriptorCode == code && additionalLength == length; }

    // Error, Sector Count, LBA, Device and Status.
    constexpr ata::TaskFile registers() const noexcept
    {
        // The error byte goes into the first slot and the status byte into the seventh, which are
        // the slots setRegisters reads as feature and command. The final slot is always zero.
        return {error, sectorCount, lbaLow, lbaMid, lbaHigh, device, status, 0};
    }
    // Sector Count and LBA of the high-order bytes.
    constexpr ata::TaskFile previousRegisters() const noexcept
    {
        // Only the four high-order bytes exist in this descriptor, so every other slot is zero
        // whatever EXTEND says.
        return {0, previousSectorCount, previousLbaLow, previousLbaMid, previousLbaHigh, 0, 0, 0};
    }
    // This is the inverse of registers and previousRegisters: current supplies the low-order bytes
    // and previous supplies the high-order ones.
    constexpr void setRegisters(const ata::TaskFile& current, const ata::TaskFile& previous, bool extended) noexcept
    {
        // Writing the whole byte also clears the other flag bits, leaving only EXTEND possibly
        // set.
        flags = extended ? 0x01 : 0x00;
        // The ATA error register shares the task-file slot used for the feature register on
        // output, which is why feature is read here.
        error = current.feature;
        previousSectorCount = previous.sectorCount;
        sectorCount = current.sectorCount;
        previousLbaLow = previous.lbaLow;
        lbaLow = current.lbaLow;
        previousLbaMid = previous.lbaMid;
        lbaMid = current.lbaMid;
        previousLbaHigh = previous.lbaHigh;
        lbaHigh = current.lbaHigh;
        device = current.device;
        // Likewise, the status register is taken from the command slot.
        status = current.command;
    }
};
#pragma pack(pop)

// These checks pin the packed layout to the wire offsets, so a change to any field type or order
// fails to compile instead of misreading device data.
static_assert(isLayout<FixedSense> && sizeof(FixedSense) == 18);
static_assert(offsetof(FixedSense, obsolete) == 1 && offsetof(FixedSense, byte2) == 2);
static_assert(offsetof(FixedSense, information) == 3 && offsetof(FixedSense, additionalLength) == 7);
static_assert(offsetof(FixedSense, commandSpecificInformation) == 8);
static_assert(offsetof(FixedSense, additionalSenseCode) == 12);
static_assert(offsetof(FixedSense, additionalSenseCodeQualifier) == 13);
static_assert(offsetof(FixedSense, fieldReplaceableUnitCode) == 14);
static_assert(offsetof(FixedSense, senseKeySpecific) == 15);

// Only the 8-byte header is described here, so the size says nothing about how long a full
// descriptor-format buffer is.
static_assert(isLayout<DescriptorSense> && sizeof(DescriptorSense) == 8);
static_assert(offsetof(DescriptorSense, byte1) == 1 && offsetof(DescriptorSense, additionalSenseCode) == 2);
static_assert(offsetof(DescriptorSense, additionalSenseCodeQualifier) == 3);
static_assert(offsetof(DescriptorSense, reserved) == 4 && offsetof(DescriptorSense, additionalLength) == 7);

// Fourteen bytes matches the 2-byte header plus the 0x0C declared in length.
static_assert(isLayout<AtaStatusReturnDescriptor> && sizeof(AtaStatusReturnDescriptor) == 14);
static_assert(offsetof(AtaStatusReturnDescriptor, additionalLength) == 1);
static_assert(offsetof(AtaStatusReturnDescriptor, flags) == 2 && offsetof(AtaStatusReturnDescriptor, error) == 3);
static_assert(offsetof(AtaStatusReturnDescriptor, previousSectorCount) == 4);
static_assert(offsetof(AtaStatusReturnDescriptor, sectorCount) == 5);
static_assert(offsetof(AtaStatusReturnDescriptor, previousLbaLow) == 6);
static_assert(offsetof(AtaStatusReturnDescriptor, lbaLow) == 7);
static_assert(offsetof(AtaStatusReturnDescriptor, previousLbaMid) == 8);
static_assert(offsetof(AtaStatusReturnDescriptor, lbaMid) == 9);
static_assert(offsetof(AtaStatusReturnDescriptor, previousLbaHigh) == 10);
static_assert(offsetof(AtaStatusReturnDescriptor, lbaHigh) == 11);
static_assert(offsetof(AtaStatusReturnDescriptor, device) == 12);
static_assert(offsetof(AtaStatusReturnDescriptor, status) == 13);

} // namespace wire::scsi
