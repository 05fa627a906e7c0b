// SCSI command descriptor blocks: the generic shapes of each CDB length (how a CDB is
// read when only its length is known) and the commands this system sends, with the
// SAT ATA PASS-THROUGH blocks that carry ATA commands to SCSI targets. Multi-byte
// fields are big-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wire/Endian.h"
#include "wire/Layout.h"
#include "wire/ata/TaskFile.h"

namespace wire::scsi {

namespace opcode {
inline constexpr std::uint8_t testUnitReady = 0x00;
inline constexpr std::uint8_t requestSense = 0x03;
inline constexpr std::uint8_t inquiry = 0x12;
inline constexpr std::uint8_t readCapacity10 = 0x25;
inline constexpr std::uint8_t writeBuffer = 0x3B;
inline constexpr std::uint8_t ataPassThrough16 = 0x85;
inline constexpr std::uint8_t serviceActionIn16 = 0x9E;
inline constexpr std::uint8_t ataPassThrough12 = 0xA1;
inline constexpr std::uint8_t securityProtocolIn = 0xA2;
inline constexpr std::uint8_t securityProtocolOut = 0xB5;
} // namespace opcode

// The two parts of an operation code.
constexpr std::uint8_t groupCode(std::uint8_t operationCode) noexcept
{
    return operationCode >> 5;
}
constexpr std::uint8_t commandCode(std::uint8_t operationCode) noexcept
{
    return operationCode & 0x1F;
}

#pragma pack(push, 1)
// The typical shapes. SPC-4, table "Typical CDB for 6-byte commands": a 21-bit address,
// bits 20:16 in byte 1.
struct Cdb6 {
    std::uint8_t operationCode = 0;
    std::uint8_t byte1 = 0; // misc bits 7:5, address bits 20:16
    be16 lbaLow;
    std::uint8_t length = 0;
    std::uint8_t control = 0;

    constexpr std::uint8_t miscInfo() const noexcept { return byte1 >> 5; }
    constexpr std::uint32_t logicalBlockAddress() const noexcept
    {
        return static_cast<std::uint32_t>(byte1 & 0x1F) << 16 | lbaLow;
    }
};

// SPC-4, table "Typical CDB for 10-byte commands".
struct Cdb10 {
    std::uint8_t operationCode = 0;
    std::uint8_t byte1 = 0; // misc bits 7:5, service action 4:0
    be32 logicalBlockAddress;
    std::uint8_t miscInfo = 0;
    be16 length;
    std::uint8_t control = 0;

    constexpr std::uint8_t miscHigh() const noexcept { return byte1 >> 5; }
    constexpr std::uint8_t serviceAction() const noexcept { return byte1 & 0x1F; }
};

// SPC-4, table "Typical CDB for 12-byte commands".
struct Cdb12 {
    std::uint8_t operationCode = 0;
    std::uint8_t byte1 = 0; // as in Cdb10
    be32 logicalBlockAddress;
    be32 length;
    std::uint8_t miscInfo = 0;
    std::uint8_t control = 0;

    constexpr std::uint8_t miscHigh() const noexcept { return byte1 >> 5; }
    constexpr std::uint8_t serviceAction() const noexcept { return byte1 & 0x1F; }
};

// SPC-4, table "Typical CDB for 16-byte commands".
struct Cdb16 {
    std::uint8_t operationCode = 0;
    std::uint8_t byte1 = 0;
    be64 logicalBlockAddress;
    be32 length;
    std::uint8_t miscInfo = 0;
    std::uint8_t control = 0;
};

// SPC-4, table "Typical variable length CDB" (operation code 7Fh), at its usual 32 bytes.
struct Cdb32 {
    std::uint8_t operationCode = 0;
    std::uint8_t control = 0;
    std::uint8_t info[5] = {};
    std::uint8_t additionalLength = 0;
    be16 serviceAction;
    std::uint8_t byte10 = 0; // misc 7:5, DPO 4, FUA 3, misc 2:0
    std::uint8_t miscInfo = 0;
    be64 logicalBlockAddress;
    be64 miscCdbInfo;
    be32 length;

    constexpr std::uint8_t miscLow() const noexcept { return byte10 & 0x07; }
    constexpr std::uint8_t forceUnitAccess() const noexcept { return (byte10 >> 3) & 0x01; }
    constexpr std::uint8_t disablePageOut() const noexcept { return (byte10 >> 4) & 0x01; }
    constexpr std::uint8_t miscHigh() const noexcept { return byte10 >> 5; }
};

// SPC-4, table "INQUIRY command".
struct Inquiry {
    std::uint8_t operationCode = opcode::inquiry;
    std::uint8_t flags = 0; // bit 0 EVPD
    std::uint8_t pageCode = 0;
    be16 allocationLength;
    std::uint8_t control = 0;

    constexpr bool vitalProductData() const noexcept { return (flags & 0x01) != 0; }
};

// SPC-4, table "REQUEST SENSE command".
struct RequestSense {
    std::uint8_t operationCode = opcode::requestSense;
    std::uint8_t flags = 0; // bit 0 DESC
    std::uint8_t reserved[2] = {};
    std::uint8_t allocationLength = 0;
    std::uint8_t control = 0;
};

// SBC-3, table "READ CAPACITY (10) command".
struct ReadCapacity10 {
    std::uint8_t operationCode = opcode::readCapacity10;
    std::uint8_t reserved1 = 0;
    be32 logicalBlockAddress;
    std::uint8_t reserved2[2] = {};
    std::uint8_t flags = 0; // bit 0 PMI
    std::uint8_t control = 0;
};

// SBC-3, table "READ CAPACITY (16) command": SERVICE ACTION IN (16) with the service
// action READ CAPACITY (16).
struct ReadCapacity16 {
    static constexpr std::uint8_t readCapacityServiceAction = 0x10;

    std::uint8_t operationCode = opcode::serviceActionIn16;
    std::uint8_t serviceAction = readCapacityServiceAction; // bits 4:0
    be64 logicalBlockAddress;
    be32 allocationLength;
    std::uint8_t flags = 0;
    std::uint8_t control = 0;
};

// SPC-4, table "WRITE BUFFER command".
struct WriteBuffer {
    static constexpr std::uint8_t modeMask = 0x1F;
    // Download microcode with offsets, save and activate.
    static constexpr std::uint8_t modeDownloadSaveOffsets = 0x07;

    std::uint8_t operationCode = opcode::writeBuffer;
    std::uint8_t modeByte = 0; // mode-specific bits 7:5, MODE 4:0
    std::uint8_t bufferId = 0;
    be24 bufferOffset;
    be24 parameterListLength;
    std::uint8_t control = 0;

    constexpr std::uint8_t mode() const noexcept { return modeByte & modeMask; }
    // Bits 7:5 keep their value.
    constexpr void setMode(std::uint8_t mode) noexcept
    {
        modeByte = static_cast<std::uint8_t>((modeByte & ~modeMask) | (mode & modeMask));
    }
};

// SPC-4, tables "SECURITY PROTOCOL IN command" and "SECURITY PROTOCOL OUT command": one
// shape.
struct SecurityProtocol {
    static constexpr std::uint8_t inc512Bit = 0x80;

    std::uint8_t operationCode = 0;
    std::uint8_t securityProtocol = 0;
    be16 securityProtocolSpecific;
    std::uint8_t flags = 0; // bit 7 INC_512: the length counts 512-byte blocks
    std::uint8_t reserved1 = 0;
    be32 transferLength;
    std::uint8_t reserved2 = 0;
    std::uint8_t control = 0;

    constexpr bool inc512() const noexcept { return (flags & inc512Bit) != 0; }
};

// Bytes 0-2 of both ATA PASS-THROUGH forms (SAT-3, the tables of the two commands below).
// Byte 1: MULTIPLE_COUNT 7:5, PROTOCOL 4:1, EXTEND 0. Byte 2: OFF_LINE 7:6, CK_COND 5,
// T_TYPE 4, T_DIR 3, BYT_BLOK 2, T_LENGTH 1:0.
struct AtaPassThroughHeader {
    std::uint8_t operationCode = 0;
    std::uint8_t protocolByte = 0;
    std::uint8_t transferByte = 0;

    constexpr std::uint8_t multipleCount() const noexcept { return protocolByte >> 5; }
    constexpr std::uint8_t protocol() const noexcept { return (protocolByte >> 1) & 0x0F; }
    constexpr bool extend() const noexcept { return (protocolByte & 0x01) != 0; }
    constexpr std::uint8_t offline() const noexcept { return transferByte >> 6; }
    constexpr bool checkCondition() const noexcept { return (transferByte & 0x20) != 0; }
    constexpr std::uint8_t transferType() const noexcept { return (transferByte >> 4) & 0x01; }
    constexpr bool fromDevice() const noexcept { return (transferByte & 0x08) != 0; }
    constexpr bool lengthInBlocks() const noexcept { return (transferByte & 0x04) != 0; }
    constexpr std::uint8_t lengthField() const noexcept { return transferByte & 0x03; }

    constexpr void setProtocol(std::uint8_t protocol) noexcept
    {
        protocolByte = static_cast<std::uint8_t>((protocolByte & ~0x1Eu) | (protocol & 0x0Fu) << 1);
    }
    constexpr void setExtend(bool extend) noexcept
    {
        protocolByte = static_cast<std::uint8_t>((protocolByte & ~0x01u) | (extend ? 0x01u : 0x00u));
    }
};

namespace ata_protocol {
inline constexpr std::uint8_t nonData = 3;
inline constexpr std::uint8_t pioDataIn = 4;
inline constexpr std::uint8_t pioDataOut = 5;
inline constexpr std::uint8_t dma = 6;
inline constexpr std::uint8_t executeDeviceDiagnostic = 8;
} // namespace ata_protocol

// Values of byte 2.
namespace ata_transfer {
inline constexpr std::uint8_t checkCondition = 0x20; // CK_COND: registers come back in the sense data
inline constexpr std::uint8_t fromDevice = 0x08;     // T_DIR
inline constexpr std::uint8_t lengthInBlocks = 0x04; // BYT_BLOK
inline constexpr std::uint8_t lengthInCount = 0x02;  // T_LENGTH: the COUNT field
} // namespace ata_transfer

// SAT-3, table "ATA PASS-THROUGH (12) command": a 28-bit command.
struct AtaPassThrough12 {
    AtaPassThroughHeader header{opcode::ataPassThrough12};
    std::uint8_t feature = 0;
    std::uint8_t sectorCount = 0;
    std::uint8_t lbaLow = 0;
    std::uint8_t lbaMid = 0;
    std::uint8_t lbaHigh = 0;
    std::uint8_t device = 0;
    std::uint8_t command = 0;
    std::uint8_t reserved = 0;
    std::uint8_t control = 0;

    // Registers 0-6; the reserved register byte is not carried.
    constexpr ata::TaskFile registers() const noexcept
    {
        return {feature, sectorCount, lbaLow, lbaMid, lbaHigh, device, command, 0};
    }
    constexpr void setRegisters(const ata::TaskFile& taskFile) noexcept
    {
        feature = taskFile.feature;
        sectorCount = taskFile.sectorCount;
        lbaLow = taskFile.lbaLow;
        lbaMid = taskFile.lbaMid;
        lbaHigh = taskFile.lbaHigh;
        device = taskFile.device;
        command = taskFile.command;
    }
};

// SAT-3, table "ATA PASS-THROUGH (16) command": the high-order ("previous") bytes of a
// 48-bit command beside the current ones.
struct AtaPassThrough16 {
    AtaPassThroughHeader header{opcode::ataPassThrough16};
    std::uint8_t previousFeature = 0;
    std::uint8_t feature = 0;
    std::uint8_t previousSectorCount = 0;
    std::uint8_t sectorCount = 0;
    std::uint8_t previousLbaLow = 0;
    std::uint8_t lbaLow = 0;
    std::uint8_t previousLbaMid = 0;
    std::uint8_t lbaMid = 0;
    std::uint8_t previousLbaHigh = 0;
    std::uint8_t lbaHigh = 0;
    std::uint8_t device = 0;
    std::uint8_t command = 0;
    std::uint8_t control = 0;

    constexpr ata::TaskFile registers() const noexcept
    {
        return {feature, sectorCount, lbaLow, lbaMid, lbaHigh, device, command, 0};
    }
    // Feature, Sector Count and LBA of the high-order bytes; the others are not carried.
    constexpr ata::TaskFile previousRegisters() const noexcept
    {
        return {previousFeature, previousSectorCount, previousLbaLow, previousLbaMid, previousLbaHigh, 0, 0, 0};
    }
    constexpr void setRegisters(const ata::TaskFile& current, const ata::TaskFile& previous) noexcept
    {
        previousFeature = previous.feature;
        feature = current.feature;
        previousSectorCount = previous.sectorCount;
        sectorCount = current.sectorCount;
        previousLbaLow = previous.lbaLow;
        lbaLow = current.lbaLow;
        previousLbaMid = previous.lbaMid;
        lbaMid = current.lbaMid;
        previousLbaHigh = previous.lbaHigh;
        lbaHigh = current.lbaHigh;
        device = current.device;
        command = current.command;
    }
};
#pragma pack(pop)

static_assert(isLayout<Cdb6> && sizeof(Cdb6) == 6);
static_assert(offsetof(Cdb6, byte1) == 1 && offsetof(Cdb6, lbaLow) == 2 && offsetof(Cdb6, length) == 4);
static_assert(offsetof(Cdb6, control) == 5);

static_assert(isLayout<Cdb10> && sizeof(Cdb10) == 10);
static_assert(offsetof(Cdb10, byte1) == 1 && offsetof(Cdb10, logicalBlockAddress) == 2);
static_assert(offsetof(Cdb10, miscInfo) == 6 && offsetof(Cdb10, length) == 7 && offsetof(Cdb10, control) == 9);

static_assert(isLayout<Cdb12> && sizeof(Cdb12) == 12);
static_assert(offsetof(Cdb12, byte1) == 1 && offsetof(Cdb12, logicalBlockAddress) == 2);
static_assert(offsetof(Cdb12, length) == 6 && offsetof(Cdb12, miscInfo) == 10 && offsetof(Cdb12, control) == 11);

static_assert(isLayout<Cdb16> && sizeof(Cdb16) == 16);
static_assert(offsetof(Cdb16, byte1) == 1 && offsetof(Cdb16, logicalBlockAddress) == 2);
static_assert(offsetof(Cdb16, length) == 10 && offsetof(Cdb16, miscInfo) == 14 && offsetof(Cdb16, control) == 15);

static_assert(isLayout<Cdb32> && sizeof(Cdb32) == 32);
static_assert(offsetof(Cdb32, control) == 1 && offsetof(Cdb32, info) == 2);
static_assert(offsetof(Cdb32, additionalLength) == 7 && offsetof(Cdb32, serviceAction) == 8);
static_assert(offsetof(Cdb32, byte10) == 10 && offsetof(Cdb32, miscInfo) == 11);
static_assert(offsetof(Cdb32, logicalBlockAddress) == 12 && offsetof(Cdb32, miscCdbInfo) == 20);
static_assert(offsetof(Cdb32, length) == 28);

static_assert(isLayout<Inquiry> && sizeof(Inquiry) == 6);
static_assert(offsetof(Inquiry, flags) == 1 && offsetof(Inquiry, pageCode) == 2);
static_assert(offsetof(Inquiry, allocationLength) == 3 && offsetof(Inquiry, control) == 5);

static_assert(isLayout<RequestSense> && sizeof(RequestSense) == 6);
static_assert(offsetof(RequestSense, flags) == 1 && offsetof(RequestSense, allocationLength) == 4);

static_assert(isLayout<ReadCapacity10> && sizeof(ReadCapacity10) == 10);
static_assert(offsetof(ReadCapacity10, logicalBlockAddress) == 2 && offsetof(ReadCapacity10, flags) == 8);

static_assert(isLayout<ReadCapacity16> && sizeof(ReadCapacity16) == 16);
static_assert(offsetof(ReadCapacity16, serviceAction) == 1 && offsetof(ReadCapacity16, logicalBlockAddress) == 2);
static_assert(offsetof(ReadCapacity16, allocationLength) == 10 && offsetof(ReadCapacity16, flags) == 14);

static_assert(isLayout<WriteBuffer> && sizeof(WriteBuffer) == 10);
static_assert(offsetof(WriteBuffer, modeByte) == 1 && offsetof(WriteBuffer, bufferId) == 2);
static_assert(offsetof(WriteBuffer, bufferOffset) == 3 && offsetof(WriteBuffer, parameterListLength) == 6);
static_assert(offsetof(WriteBuffer, control) == 9);

static_assert(isLayout<SecurityProtocol> && sizeof(SecurityProtocol) == 12);
static_assert(offsetof(SecurityProtocol, securityProtocol) == 1);
static_assert(offsetof(SecurityProtocol, securityProtocolSpecific) == 2 && offsetof(SecurityProtocol, flags) == 4);
static_assert(offsetof(SecurityProtocol, transferLength) == 6 && offsetof(SecurityProtocol, control) == 11);

static_assert(isLayout<AtaPassThroughHeader> && sizeof(AtaPassThroughHeader) == 3);
static_assert(offsetof(AtaPassThroughHeader, protocolByte) == 1);
static_assert(offsetof(AtaPassThroughHeader, transferByte) == 2);

static_assert(isLayout<AtaPassThrough12> && sizeof(AtaPassThrough12) == 12);
static_assert(offsetof(AtaPassThrough12, feature) == 3 && offsetof(AtaPassThrough12, sectorCount) == 4);
static_assert(offsetof(AtaPassThrough12, lbaLow) == 5 && offsetof(AtaPassThrough12, lbaMid) == 6);
static_assert(offsetof(AtaPassThrough12, lbaHigh) == 7 && offsetof(AtaPassThrough12, device) == 8);
static_assert(offsetof(AtaPassThrough12, command) == 9 && offsetof(AtaPassThrough12, reserved) == 10);
static_assert(offsetof(AtaPassThrough12, control) == 11);

static_assert(isLayout<AtaPassThrough16> && sizeof(AtaPassThrough16) == 16);
static_assert(offsetof(AtaPassThrough16, previousFeature) == 3 && offsetof(AtaPassThrough16, feature) == 4);
static_assert(offsetof(AtaPassThrough16, previousSectorCount) == 5 && offsetof(AtaPassThrough16, sectorCount) == 6);
static_assert(offsetof(AtaPassThrough16, previousLbaLow) == 7 && offsetof(AtaPassThrough16, lbaLow) == 8);
static_assert(offsetof(AtaPassThrough16, previousLbaMid) == 9 && offsetof(AtaPassThrough16, lbaMid) == 10);
static_assert(offsetof(AtaPassThrough16, previousLbaHigh) == 11 && offsetof(AtaPassThrough16, lbaHigh) == 12);
static_assert(offsetof(AtaPassThrough16, device) == 13 && offsetof(AtaPassThrough16, command) == 14);
static_assert(offsetof(AtaPassThrough16, control) == 15);

} // namespace wire::scsi
