// NVMe queue entries: the 64-byte submission entry a controller receives and the
// 16-byte completion entry it posts. Both are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wire/Endian.h"
#include "wire/Layout.h"

namespace wire::nvme {

#pragma pack(push, 1)
// NVMe 2.0 base standard, figure "Command Dword 0": opcode, FUSE in bits 1:0 of the
// next byte (its bits 7:2 reserved here), command identifier.
struct CommandDword0 {
    std::uint8_t opcode = 0;
    std::uint8_t flags = 0;
    le16 commandId;

    static constexpr std::uint8_t fuseMask = 0x03;
    static constexpr std::uint8_t reservedShift = 2;

    constexpr std::uint8_t fuse() const noexcept { return flags & fuseMask; }
    constexpr std::uint8_t reserved() const noexcept { return flags >> reservedShift; }
    // Values wider than their field keep only the bits that fit.
    constexpr void setFuse(std::uint8_t value) noexcept
    {
        flags = static_cast<std::uint8_t>((flags & ~fuseMask) | (value & fuseMask));
    }
    constexpr void setReserved(std::uint8_t value) noexcept
    {
        flags = static_cast<std::uint8_t>((flags & fuseMask) | (value << reservedShift));
    }
};

// NVMe 2.0 base standard, figure "Common Command Format": dword n occupies bytes 4n
// to 4n+3.
struct SubmissionEntry {
    CommandDword0 dword0;
    le32 namespaceId;
    le32 dword2; // reserved
    le32 dword3; // reserved
    le64 metadataPointer;
    le64 prpEntry1;
    le64 prpEntry2;
    le32 cdw10;
    le32 cdw11;
    le32 cdw12;
    le32 cdw13;
    le32 cdw14;
    le32 cdw15;

    static constexpr std::size_t kDwords = 16;

    // Dword `index` (0 to 15) as a number; 0 past the end.
    std::uint32_t dword(std::size_t index) const noexcept
    {
        return index < kDwords ? static_cast<std::uint32_t>(loadLittleEndian(bytes() + 4 * index, 4)) : 0;
    }

    const std::uint8_t* bytes() const noexcept { return bytesOf(*this); }
    std::uint8_t* bytes() noexcept { return bytesOf(*this); }
};

namespace status_type {
inline constexpr std::uint8_t generic = 0x0;
inline constexpr std::uint8_t commandSpecific = 0x1;
inline constexpr std::uint8_t mediaAndDataIntegrity = 0x2;
} // namespace status_type

// Command specific status codes of the firmware commands.
namespace firmware_status {
inline constexpr std::uint8_t invalidSlot = 0x06;
inline constexpr std::uint8_t invalidImage = 0x07;
inline constexpr std::uint8_t activationRequiresSubsystemReset = 0x10;
inline constexpr std::uint8_t activationRequiresReset = 0x11;
} // namespace firmware_status

// NVMe 2.0 base standard, figure "Common Completion Queue Entry Layout". The status
// half-word: bit 0 phase tag, 8:1 status code, 11:9 status code type, 13:12 command retry
// delay, 14 more, 15 do not retry.
struct CompletionEntry {
    le32 dword0; // command specific
    le32 dword1;
    le16 sqHeadPointer;
    le16 sqIdentifier;
    le16 commandIdentifier;
    le16 status;

    constexpr std::uint8_t phaseTag() const noexcept { return status & 0x1; }
    constexpr std::uint8_t statusCode() const noexcept { return static_cast<std::uint8_t>((status >> 1) & 0xFF); }
    constexpr std::uint8_t statusCodeType() const noexcept { return (status >> 9) & 0x7; }
    constexpr std::uint8_t commandRetryDelay() const noexcept { return (status >> 12) & 0x3; }
    constexpr std::uint8_t more() const noexcept { return (status >> 14) & 0x1; }
    constexpr std::uint8_t doNotRetry() const noexcept { return (status >> 15) & 0x1; }

    // Status code type and code into the half-word; the other bits stay.
    constexpr void setStatus(std::uint8_t type, std::uint8_t code) noexcept
    {
        status = static_cast<std::uint16_t>((status & ~0x0FFEu) | (type & 0x7u) << 9 | code << 1);
    }

    // A completion failed when its status code or status code type is not 0; the
    // phase tag, retry delay, More and Do Not Retry do not count.
    constexpr bool failed() const noexcept { return (status & 0x0FFE) != 0; }

    // The entry from the first 16 of `size` bytes; false (entry untouched) when fewer
    // are given.
    bool readFrom(const std::uint8_t* data, std::size_t size) noexcept { return wire::readFrom(*this, data, size); }
};
#pragma pack(pop)

static_assert(isLayout<CommandDword0> && sizeof(CommandDword0) == 4);
static_assert(offsetof(CommandDword0, opcode) == 0);
static_assert(offsetof(CommandDword0, flags) == 1);
static_assert(offsetof(CommandDword0, commandId) == 2);

static_assert(isLayout<SubmissionEntry> && sizeof(SubmissionEntry) == 64);
static_assert(offsetof(SubmissionEntry, dword0) == 0);
static_assert(offsetof(SubmissionEntry, namespaceId) == 4);
static_assert(offsetof(SubmissionEntry, dword2) == 8);
static_assert(offsetof(SubmissionEntry, dword3) == 12);
static_assert(offsetof(SubmissionEntry, metadataPointer) == 16);
static_assert(offsetof(SubmissionEntry, prpEntry1) == 24);
static_assert(offsetof(SubmissionEntry, prpEntry2) == 32);
static_assert(offsetof(SubmissionEntry, cdw10) == 40);
static_assert(offsetof(SubmissionEntry, cdw11) == 44);
static_assert(offsetof(SubmissionEntry, cdw12) == 48);
static_assert(offsetof(SubmissionEntry, cdw13) == 52);
static_assert(offsetof(SubmissionEntry, cdw14) == 56);
static_assert(offsetof(SubmissionEntry, cdw15) == 60);

static_assert(isLayout<CompletionEntry> && sizeof(CompletionEntry) == 16);
static_assert(offsetof(CompletionEntry, dword0) == 0);
static_assert(offsetof(CompletionEntry, dword1) == 4);
static_assert(offsetof(CompletionEntry, sqHeadPointer) == 8);
static_assert(offsetof(CompletionEntry, sqIdentifier) == 10);
static_assert(offsetof(CompletionEntry, commandIdentifier) == 12);
static_assert(offsetof(CompletionEntry, status) == 14);

} // namespace wire::nvme
