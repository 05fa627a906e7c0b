// The firmware mailbox of an NVDIMM module: the command register the host writes, the
// status register the module answers with, and the device-specific-method blocks that
// carry them. Little-endian, bit 0 the least significant bit of byte 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wire/Endian.h"
#include "wire/Layout.h"

namespace wire::fmi {

namespace opcode {
inline constexpr std::uint8_t identify = 0x01;
inline constexpr std::uint8_t getLogPage = 0x08;
inline constexpr std::uint8_t firmware = 0x09;
} // namespace opcode

// The sub-opcodes of each opcode.
namespace identify_sub_opcode {
inline constexpr std::uint8_t identify = 0x00;
} // namespace identify_sub_opcode
namespace log_page_sub_opcode {
inline constexpr std::uint8_t firmwareImage = 0x01;
} // namespace log_page_sub_opcode
namespace firmware_sub_opcode {
inline constexpr std::uint8_t update = 0x00;
inline constexpr std::uint8_t activate = 0x01;
} // namespace firmware_sub_opcode

#pragma pack(push, 1)
// The module maker's firmware interface, which no public standard defines: bits 0-31
// OpcodeSpecific1, 32-39 Opcode, 40-47 SubOpcode, 48 Doorbell, 49 CommandOrigin, 50-63
// OpcodeSpecific2.
struct MailboxCommand {
    le32 opcodeSpecific1;
    std::uint8_t opcode = 0;
    std::uint8_t subOpcode = 0;
    le16 control; // bits 48-63

    static constexpr std::uint16_t doorbellMask = 0x0001;
    static constexpr std::uint16_t commandOriginMask = 0x0002;
    static constexpr std::uint16_t opcodeSpecific2Shift = 2;
    static constexpr std::uint16_t opcodeSpecific2Max = 0x3FFF;

    // The device-specific method that carries this command: SubOpcode x 256 + Opcode.
    constexpr std::uint32_t dsmFunction() const noexcept { return std::uint32_t{subOpcode} << 8 | opcode; }

    constexpr std::uint8_t doorbell() const noexcept { return control & doorbellMask; }
    constexpr std::uint8_t commandOrigin() const noexcept { return (control & commandOriginMask) >> 1; }
    constexpr std::uint16_t opcodeSpecific2() const noexcept
    {
        return static_cast<std::uint16_t>(control >> opcodeSpecific2Shift);
    }
    // Values wider than their field keep only the bits that fit.
    constexpr void setDoorbell(std::uint8_t value) noexcept
    {
        control = static_cast<std::uint16_t>((control & ~doorbellMask) | (value & 1u));
    }
    constexpr void setCommandOrigin(std::uint8_t value) noexcept
    {
        control = static_cast<std::uint16_t>((control & ~commandOriginMask) | (value & 1u) << 1);
    }
    constexpr void setOpcodeSpecific2(std::uint16_t value) noexcept
    {
        control = static_cast<std::uint16_t>((control & (doorbellMask | commandOriginMask)) |
                                             (value & opcodeSpecific2Max) << opcodeSpecific2Shift);
    }

    const std::uint8_t* bytes() const noexcept { return bytesOf(*this); }
    std::uint8_t* bytes() noexcept { return bytesOf(*this); }
};

// The module maker's firmware interface, which no public standard defines. Only the low
// 16 bits carry meaning: bit 0 MailboxCompletion, bit 1 NonceFail, bit 2
// BackgroundOperationState, bits 8-15 FirmwareMailboxStatusCode (0 is success).
struct StatusRegister {
    std::uint8_t flags = 0;
    std::uint8_t statusCode = 0;
    std::uint8_t reserved[6] = {};

    static constexpr std::uint8_t completionBit = 0x01;
    static constexpr std::uint8_t nonceFailBit = 0x02;
    static constexpr std::uint8_t backgroundOperationBit = 0x04;

    constexpr std::uint8_t mailboxCompletion() const noexcept { return flags & completionBit; }
    constexpr std::uint8_t nonceFail() const noexcept { return (flags & nonceFailBit) >> 1; }
    constexpr std::uint8_t backgroundOperationState() const noexcept { return (flags & backgroundOperationBit) >> 2; }
};

// The device-specific method of the firmware interface (the module maker's, which no
// public standard defines), in the data area of the storage-class-memory pass-through:
// the function is SubOpcode x 256 + Opcode, the parameters the command register and, for
// a command that sends data, 512 data bytes.
struct DsmInput {
    le32 function;
    le32 parameterLength; // 8, or 520 with data
    MailboxCommand command;
    std::uint8_t data[512] = {};

    static constexpr std::uint32_t registerOnly = sizeof(MailboxCommand);
    static constexpr std::uint32_t withData = sizeof(MailboxCommand) + sizeof(data);
};

// The method's answer, in the module maker's layout (no public standard defines it);
// outputDataLength counts the status register and the data after it.
struct DsmOutputHeader {
    le16 generalStatus; // 0 is success
    le16 extendedStatus;
    le32 outputDataLength;
    StatusRegister status;
};
#pragma pack(pop)

static_assert(isLayout<MailboxCommand> && sizeof(MailboxCommand) == 8);
static_assert(offsetof(MailboxCommand, opcodeSpecific1) == 0);
static_assert(offsetof(MailboxCommand, opcode) == 4);
static_assert(offsetof(MailboxCommand, subOpcode) == 5);
static_assert(offsetof(MailboxCommand, control) == 6);

static_assert(isLayout<StatusRegister> && sizeof(StatusRegister) == 8);
static_assert(offsetof(StatusRegister, flags) == 0);
static_assert(offsetof(StatusRegister, statusCode) == 1);

static_assert(isLayout<DsmInput> && sizeof(DsmInput) == 528);
static_assert(offsetof(DsmInput, function) == 0);
static_assert(offsetof(DsmInput, parameterLength) == 4);
static_assert(offsetof(DsmInput, command) == 8);
static_assert(offsetof(DsmInput, data) == 16);

static_assert(isLayout<DsmOutputHeader> && sizeof(DsmOutputHeader) == 16);
static_assert(offsetof(DsmOutputHeader, generalStatus) == 0);
static_assert(offsetof(DsmOutputHeader, extendedStatus) == 2);
static_assert(offsetof(DsmOutputHeader, outputDataLength) == 4);
static_assert(offsetof(DsmOutputHeader, status) == 8);

} // namespace wire::fmi
