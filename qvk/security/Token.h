#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qvk/core/Payload.h"
#include "wire/Endian.h"

// The byte layer of the TCG storage security code: one ComPacket laid out as the TCG
// Storage Architecture Core fixes it, the tokens of a method call, and the decoding
// of a received token stream.
namespace qvk::security {

// Token bytes of the TCG Core token stream.
namespace token {
inline constexpr uint8_t StartList = 0xF0;
inline constexpr uint8_t EndList = 0xF1;
inline constexpr uint8_t StartName = 0xF2;
inline constexpr uint8_t EndName = 0xF3;
inline constexpr uint8_t Call = 0xF8;
inline constexpr uint8_t EndOfData = 0xF9;
inline constexpr uint8_t EndOfSession = 0xFA;
inline constexpr uint8_t Empty = 0xFF;
// The kinds a ParsedToken carries besides the control-token bytes.
inline constexpr uint8_t KindBytes = 0xA0;
inline constexpr uint8_t KindInteger = 0xB0;
} // namespace token

// The method status that stands for "no readable status": a response without one, or
// no response at all.
inline constexpr uint8_t NoMethodStatus = 0x3F;

#pragma pack(push, 1)
struct ComPacketHeader {
    uint8_t reserved[4];
    uint8_t comId[2];
    uint8_t comIdExtension[2];
    uint8_t outstandingData[4];
    uint8_t minTransfer[4];
    uint8_t length[4]; // bytes after this header

    std::string Dump() const;
};

struct PacketHeader {
    uint8_t tperSessionNumber[4];
    uint8_t hostSessionNumber[4];
    uint8_t sequenceNumber[4];
    uint8_t reserved[2];
    uint8_t ackType[2];
    uint8_t acknowledgement[4];
    uint8_t length[4]; // bytes after this header

    std::string Dump() const;
};

// Stands in for the SubPacket header when ComPacketType is 1 or 2.
struct ExtendedSubPacketHeader {
    uint8_t reserved[16];
    uint8_t length[4]; // payload bytes
};

struct SubPacketHeader {
    uint8_t reserved[6];
    uint8_t kind[2];
    uint8_t length[4]; // payload bytes

    std::string Dump() const;
};

// Bookkeeping of the packet image, in host byte order.
struct ComPacketInfo {
    uint32_t comPacketType;
    uint32_t extendedComPacketHeaderLength;
    uint32_t extendedComPacketLength;
    uint32_t maxPayloadLength;
    uint32_t maxExtendedComPacketLength;
    uint32_t payloadLength;

    std::string Dump() const;
};
#pragma pack(pop)

static_assert(sizeof(ComPacketHeader) == 20);
static_assert(offsetof(ComPacketHeader, comId) == 4);
static_assert(offsetof(ComPacketHeader, outstandingData) == 8);
static_assert(offsetof(ComPacketHeader, minTransfer) == 12);
static_assert(offsetof(ComPacketHeader, length) == 16);
static_assert(sizeof(PacketHeader) == 24);
static_assert(offsetof(PacketHeader, hostSessionNumber) == 4);
static_assert(offsetof(PacketHeader, sequenceNumber) == 8);
static_assert(offsetof(PacketHeader, ackType) == 14);
static_assert(offsetof(PacketHeader, acknowledgement) == 16);
static_assert(offsetof(PacketHeader, length) == 20);
static_assert(sizeof(ExtendedSubPacketHeader) == 20);
static_assert(offsetof(ExtendedSubPacketHeader, length) == 16);
static_assert(sizeof(SubPacketHeader) == 12);
static_assert(offsetof(SubPacketHeader, kind) == 6);
static_assert(offsetof(SubPacketHeader, length) == 8);
static_assert(sizeof(ComPacketInfo) == 24);

// One decoded token. kind is token::KindBytes (value = length, data = first byte),
// token::KindInteger (value = the integer) or the control-token byte itself.
struct ParsedToken {
    uint32_t header = 0;
    uint8_t kind = 0;
    uint64_t value = 0;
    const uint8_t* data = nullptr;
};

// The tokens of one response, in order; data pointers point into the packet they came
// from and are valid while that packet is unchanged.
struct TokenArray {
    int32_t count = 0;
    std::vector<ParsedToken> tokens;
};

// One ComPacket as a byte image:
//   0  ComPacket header (wire form)      20  Packet header (wire form)
//   44 extended sub-header (wire form)   64  SubPacket header (wire form)
//   76 ComPacketInfo (host order)        100 payload, payloadRoom bytes
// Every write and read stays inside the image: an append past the room is refused and
// marks the packet as unusable until the next Reset, and a received packet is read
// only as far as the bytes that were loaded.
class TCGPacket {
public:
    static constexpr uint32_t HeaderImageSize = 100;
    // Wire header bytes before the payload in the standard and the extended layout.
    static constexpr uint32_t WireHeaderSize = 56;
    static constexpr uint32_t ExtendedWireHeaderSize = 64;
    // ExtendedComPacketHeaderLength: a fixed bookkeeping value of this layout.
    static constexpr uint32_t InfoHeaderLength = 103;

    explicit TCGPacket(uint32_t payloadRoom);
    TCGPacket(const TCGPacket&) = delete;
    TCGPacket& operator=(const TCGPacket&) = delete;

    ComPacketHeader& comPacket() { return *image_.safeCast<ComPacketHeader>(0); }
    const ComPacketHeader& comPacket() const { return *image_.safeCast<ComPacketHeader>(0); }
    PacketHeader& packet() { return *image_.safeCast<PacketHeader>(20); }
    const PacketHeader& packet() const { return *image_.safeCast<PacketHeader>(20); }
    ExtendedSubPacketHeader& extendedSubPacket() { return *image_.safeCast<ExtendedSubPacketHeader>(44); }
    const ExtendedSubPacketHeader& extendedSubPacket() const { return *image_.safeCast<ExtendedSubPacketHeader>(44); }
    SubPacketHeader& subPacket() { return *image_.safeCast<SubPacketHeader>(64); }
    const SubPacketHeader& subPacket() const { return *image_.safeCast<SubPacketHeader>(64); }
    ComPacketInfo& info() { return *image_.safeCast<ComPacketInfo>(76); }
    const ComPacketInfo& info() const { return *image_.safeCast<ComPacketInfo>(76); }
    uint8_t* payload() { return image_.data() + HeaderImageSize; }
    const uint8_t* payload() const { return image_.data() + HeaderImageSize; }
    uint32_t payloadRoom() const { return image_.size() - HeaderImageSize; }

    // Empties the packet for a new request: the standard layout, room for
    // maxComPacketSize - 103 payload bytes (within the image), zeroed headers and payload.
    void Reset(uint32_t maxComPacketSize);
    // Whether an append was refused since the last Reset: such a request is incomplete
    // and must not be sent.
    bool AppendFailed() const { return appendFailed_; }

    // Each append adds to the ComPacket, Packet and SubPacket lengths; false (and the
    // packet marked as failed) when the payload has no room for all of it.
    bool AppendBytes(const uint8_t* bytes, uint32_t count);
    bool AppendByteAtom(const uint8_t* bytes, uint32_t count);
    bool AppendUIntAtom(uint64_t value);
    bool AppendMethodEnd();
    // The Cellblock [startColumn = 3, endColumn = 3] of a Get.
    bool AppendGetCellBlock();

    // Writes the packet in wire form, at most destinationLength bytes.
    void CopyHeaders(uint8_t* destination, uint32_t destinationLength) const;
    // Loads a received wire ComPacket of length bytes from a receive buffer of capacity
    // bytes; read in the layout of the request. PayloadLength is held to the bytes
    // actually loaded.
    void BuildHeaders(const uint8_t* source, uint32_t length, uint32_t capacity);

    // Tokens that start within the SubPacket Length (empty tokens not counted); -1 when
    // a token runs past the loaded payload.
    int32_t CountTokens() const;
    // Fills count tokens into array; false when the payload holds fewer.
    bool FillTokenArray(int32_t count, TokenArray& array) const;
    // The data of the first byte-sequence atom and its length; null (length 0) when none.
    const uint8_t* GetFirstDataToken(uint32_t& lengthOut) const;

    // Bytes of the payload that may be read as tokens: the SubPacket Length, held to
    // PayloadLength and the room.
    uint32_t ScanEnd() const;
    // Payload bytes that hold request or response data: PayloadLength within the room.
    uint32_t HeldPayload() const { return info().payloadLength < payloadRoom() ? info().payloadLength : payloadRoom(); }

    // The info block, the three header blocks, a dash line and the payload in
    // hexadecimal. The data of every byte-sequence atom is shown as '*' bytes: they carry
    // credentials (HostChallenge, C_PIN values).
    std::string Dump() const;

private:
    bool HasRoom(uint64_t count) const;
    uint32_t DeclaredPayloadLength() const;

    core::Payload image_;
    bool appendFailed_ = false;
};

// Total length of the token that starts at tokenStart, of which available bytes are
// readable; -1 when its header bytes are not all readable.
int32_t GetTokenLength(const uint8_t* tokenStart, uint32_t available);

// Makes the storage of a TokenArray for count tokens; may throw std::bad_alloc. Tests
// put in one that fails.
using TokenArrayAllocator = std::unique_ptr<TokenArray> (*)(int32_t count);
std::unique_ptr<TokenArray> AllocateTokenArray(int32_t count);

// The tokens of the response in the packet; null when they cannot be stored or the
// token stream runs past the payload (logged).
std::unique_ptr<TokenArray> ParseResponse(const TCGPacket& packet, TokenArrayAllocator allocate = &AllocateTokenArray);
// True when the first payload token is End of Session.
bool CheckResponseForClose(const TCGPacket& packet);
// The method status after End of Data; 0 for an empty Packet, NoMethodStatus when the
// response has none.
uint8_t GetResponseResultCode(const TCGPacket& packet);
// "SUCCESS", "NOT_AUTHORIZED", ... or "UNKNOWN_STATUS_CODE".
std::string GetMethodStatusName(uint8_t code);
// "<name>, 0x<two upper-case hex digits>", as status texts appear in log lines.
std::string MethodStatusText(uint8_t code);

} // namespace qvk::security
