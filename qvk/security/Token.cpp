/*
 * Builds and reads the payload of a TCG ComPacket held in a TCGPacket's image, and prints the
 * headers. The Append methods write atoms and fixed token runs and keep the ComPacket, Packet and
 * SubPacket length fields and the info bookkeeping in step. A failed append makes every later
 * append fail until Reset. CopyHeaders writes the image out to a wire buffer and BuildHeaders
 * loads a received one back. The readers then walk tokens no further than ScanEnd: ParseResponse
 * counts, allocates and fills in that order, and other functions find the first byte atom, the
 * close token or the method status.
 */
#include "qvk/security/Token.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "qvk/core/Logging.h"
#include "qvk/core/Memory.h"
#include "qvk/core/Strings.h"

namespace qvk::security {

namespace {

// The ComPacket header's 20 bytes plus the Packet header's 24, as the fields their Dump methods
// read add up; the SubPacket header follows at this offset on the wire.
constexpr uint32_t WireComAndPacketHeaders = 44;
constexpr char DashLine[] = "---------------------------------\n";
// Dump writes this over the data bytes of every byte atom, so credentials never reach the text.
constexpr uint8_t RedactedByte = '*';

// Pads the label with spaces to width so the colons line up: "ComID" at width 17 gets 12 spaces. A
// label as long as width or longer gets no padding.
void appendLine(std::string& text, const std::string& label, size_t width, uint64_t value)
{
    text += label;
    if (label.size() < width) {
        text.append(width - label.size(), ' ');
    }
    text += ": ";
    text += core::strings::uint64ToString(value);
    text += '\n';
}

std::string blockTitle(const char* title)
{
    std::string text(title);
    text += '\n';
    text += DashLine;
    return text;
}

// Headers A0–BF, D0–DF, E2 and E3 are taken as byte-sequence atoms; GetTokenLength and decodeToken
// size these by header class.
bool isByteAtom(uint8_t first)
{
    return (first >= 0xA0 && first <= 0xBF) || (first >= 0xD0 && first <= 0xDF) || first == 0xE2 || first == 0xE3;
}

// Header bytes before the data of a byte-sequence atom.
uint32_t atomHeaderSize(uint8_t first)
{
    // Called only for byte-atom headers: A0–BF take one header byte, D0–DF two, E2 and E3 four.
    if (first <= 0xBF) {
        return 1;
    }
    return first <= 0xDF ? 2 : 4;
}

// A signed value of count bytes (1 to 3) as the low 32 bits of its 32-bit form.
uint64_t signExtendTo32(uint64_t value, uint32_t count)
{
    // Example: count 2 and value 0xFF80 give signBit 0x8000; the mask ~0xFFFF sets the upper half,
    // giving 0xFFFFFF80.
    const uint32_t bits = count * 8;
    const uint32_t signBit = 1u << (bits - 1);
    uint32_t word = static_cast<uint32_t>(value);
    if ((word & signBit) != 0) {
        word |= ~((signBit << 1) - 1);
    }
    return word;
}

// The token at tokenStart, which the caller has checked lies wholly in readable bytes.
ParsedToken decodeToken(const uint8_t* tokenStart)
{
    ParsedToken parsed;
    const uint8_t first = tokenStart[0];
    parsed.header = first;
    parsed.kind = token::KindInteger;
    // 00–3F hold an unsigned value in the header itself.
    if (first <= 0x3F) {
        parsed.value = first;
    } else if (first <= 0x7F) {
        uint32_t word = first & 0x3Fu;
        if ((first & 0x20) != 0) {
            word |= 0xFFFFFFC0u;
        }
        parsed.value = word;
    } else if (first >= 0x81 && first <= 0x88) {
        parsed.value = wire::loadBigEndian(tokenStart + 1, first - 0x80u);
    } else if (first >= 0x91 && first <= 0x93) {
        const uint32_t count = first & 0x0Fu;
        parsed.value = signExtendTo32(wire::loadBigEndian(tokenStart + 1, count), count);
    } else if (first == 0x94) {
        parsed.value = wire::loadBigEndian(tokenStart + 1, 4);
    } else if (first <= 0x9F || (first >= 0xC0 && first <= 0xCF) || first == 0xE0 || first == 0xE1) {
        parsed.value = 0; // integer forms this layer does not decode
    } else if (isByteAtom(first)) {
        parsed.kind = token::KindBytes;
        const uint32_t header = atomHeaderSize(first);
        if (header == 1) {
            parsed.value = first & 0x0Fu;
        } else if (header == 2) {
            // The length is 11 bits: the low three of the header and all of the next byte, so D1
            // 05 gives 0x105 = 261.
            parsed.value = (static_cast<uint32_t>(first & 0x07) << 8) | tokenStart[1];
        } else {
            parsed.value = wire::loadBigEndian(tokenStart + 1, 3);
        }
        // value holds the data length and data points past the header, into the payload itself.
        parsed.data = tokenStart + header;
    } else {
        // Only headers E4 and up reach here; the header byte becomes the kind, so control tokens
        // compare with the token:: constants.
        parsed.kind = first;
    }
    return parsed;
}

// Where a walk over the payload's tokens ended.
struct Walk {
    bool complete = true;   // false: a token ran past the readable bytes
    uint32_t stoppedAt = 0; // offset of the token the visitor stopped at, or of the fault
    bool stoppedByVisitor = false;
};

// Steps through the tokens that start before end, skipping empty tokens; every token
// must lie within the held bytes. visit(offset, length) returns false to stop.
template <typename Visit>
Walk walkTokens(const uint8_t* payload, uint32_t end, uint32_t held, Visit visit)
{
    Walk walk;
    uint32_t offset = 0;
    while (offset < end) {
        if (payload[offset] == token::Empty) {
            ++offset;
            continue;
        }
        // Length is checked against held rather than end, so a token starting before end may run
        // past the declared length as long as its bytes were received.
        const int32_t length = GetTokenLength(payload + offset, held - offset);
        // A negative length means the header itself was cut off; either way the walk reports
        // incomplete at this offset.
        if (length < 0 || static_cast<uint32_t>(length) > held - offset) {
            walk.complete = false;
            walk.stoppedAt = offset;
            return walk;
        }
        if (!visit(offset, static_cast<uint32_t>(length))) {
            walk.stoppedByVisitor = true;
            walk.stoppedAt = offset;
            return walk;
        }
        offset += static_cast<uint32_t>(length);
    }
    // Can exceed end when the last token runs past it.
    walk.stoppedAt = offset;
    return walk;
}

uint32_t skipEmpty(const uint8_t* payload, uint32_t offset, uint32_t end)
{
    while (offset < end && payload[offset] == token::Empty) {
        ++offset;
    }
    return offset;
}

} // namespace

std::string ComPacketHeader::Dump() const
{
    // Multi-byte fields are stored big-endian and read through wire:: loaders; labels pad to 17
    // columns here and to 29 in ComPacketInfo::Dump.
    std::string text = blockTitle("ComPacket");
    appendLine(text, "Reserved", 17, wire::loadBe32(reserved));
    appendLine(text, "ComID", 17, wire::loadBe16(comId));
    appendLine(text, "ComIDExtension", 17, wire::loadBe16(comIdExtension));
    appendLine(text, "OutstandingData", 17, wire::loadBe32(outstandingData));
    appendLine(text, "MinTransfer", 17, wire::loadBe32(minTransfer));
    appendLine(text, "Length", 17, wire::loadBe32(length));
    text += '\n';
    return text;
}

std::string PacketHeader::Dump() const
{
    std::string text = blockTitle("Packet");
    appendLine(text, "TperSessionNumber", 17, wire::loadBe32(tperSessionNumber));
    appendLine(text, "HostSessionNumber", 17, wire::loadBe32(hostSessionNumber));
    appendLine(text, "SequenceNumber", 17, wire::loadBe32(sequenceNumber));
    appendLine(text, "Reserved", 17, wire::loadBe16(reserved));
    appendLine(text, "AckType", 17, wire::loadBe16(ackType));
    appendLine(text, "Acknowledgement", 17, wire::loadBe32(acknowledgement));
    appendLine(text, "Length", 17, wire::loadBe32(length));
    text += '\n';
    return text;
}

std::string SubPacketHeader::Dump() const
{
    std::string text = blockTitle("SubPacket");
    for (uint32_t index = 0; index < 6; ++index) {
        // The six reserved bytes are single bytes, shown one per line with their index in the
        // label.
        appendLine(text, "Reserved" + core::strings::uint64ToString(index), 17, reserved[index]);
    }
    appendLine(text, "Kind", 17, wire::loadBe16(kind));
    appendLine(text, "Length", 17, wire::loadBe32(length));
    text += '\n';
    return text;
}

std::string ComPacketInfo::Dump() const
{
    std::string text = blockTitle("ComPacket Info");
    appendLine(text, "ComPacketType", 29, comPacketType);
    appendLine(text, "ExtendedComPacketLength", 29, extendedComPacketLength);
    appendLine(text, "ExtendedComPacketHeaderLength", 29, extendedComPacketHeaderLength);
    appendLine(text, "MaxPayloadLength", 29, maxPayloadLength);
    appendLine(text, "MaxExtendedComPacketLength", 29, maxExtendedComPacketLength);
    appendLine(text, "PayloadLength", 29, payloadLength);
    text += '\n';
    return text;
}

// The image holds the header area and payloadRoom bytes of payload after it.
TCGPacket::TCGPacket(uint32_t payloadRoom) : image_(HeaderImageSize + payloadRoom) {}

void TCGPacket::Reset(uint32_t maxComPacketSize)
{
    // Zeroing the whole image also clears the wire headers, so all three wire lengths restart at
    // 0.
    std::memset(image_.data(), 0, image_.size());
    ComPacketInfo& bookkeeping = info();
    bookkeeping.comPacketType = 0;
    bookkeeping.extendedComPacketHeaderLength = InfoHeaderLength;
    // Below InfoHeaderLength the payload limit is 0, so every later non-empty append fails.
    bookkeeping.maxPayloadLength = maxComPacketSize > InfoHeaderLength ? maxComPacketSize - InfoHeaderLength : 0;
    bookkeeping.maxExtendedComPacketLength =
        static_cast<uint32_t>(std::min<uint64_t>(uint64_t{maxComPacketSize} + InfoHeaderLength, UINT32_MAX));
    bookkeeping.payloadLength = 0;
    bookkeeping.extendedComPacketLength = InfoHeaderLength;
    // The only place shown that clears a sticky append failure.
    appendFailed_ = false;
}

bool TCGPacket::HasRoom(uint64_t count) const
{
    const uint64_t used = wire::loadBe32(subPacket().length);
    const uint64_t limit = std::min<uint64_t>(info().maxPayloadLength, payloadRoom());
    // Checking used <= limit first keeps limit - used from wrapping; 64-bit operands keep count
    // from overflowing.
    return used <= limit && count <= limit - used;
}

bool TCGPacket::AppendBytes(const uint8_t* bytes, uint32_t count)
{
    // Sticky: once an append failed, the payload is incomplete and nothing more is added.
    if (appendFailed_) {
        return false;
    }
    // A zero count succeeds even with null bytes, which AppendByteAtom relies on for empty atoms.
    if (count == 0) {
        return true;
    }
    if (bytes == nullptr || !HasRoom(count)) {
        QVK_LOG_ERROR << "No room in the ComPacket payload for " << count << " more bytes ("
                      << wire::loadBe32(subPacket().length) << " of "
                      << std::min(info().maxPayloadLength, payloadRoom()) << " used)";
        appendFailed_ = true;
        return false;
    }
    // The SubPacket length field doubles as the write offset into the payload.
    const uint32_t used = wire::loadBe32(subPacket().length);
    std::memcpy(payload() + used, bytes, count);
    // All three wire lengths and both info counters grow by the same count, so they stay equal to
    // the payload size plus their fixed offsets.
    wire::storeBe32(comPacket().length, wire::loadBe32(comPacket().length) + count);
    wire::storeBe32(packet().length, wire::loadBe32(packet().length) + count);
    wire::storeBe32(subPacket().length, used + count);
    info().payloadLength += count;
    info().extendedComPacketLength += count;
    return true;
}

bool TCGPacket::AppendByteAtom(const uint8_t* bytes, uint32_t count)
{
    std::array<uint8_t, 4> header{};
    uint32_t headerSize = 0;
    // Example: 300 bytes is over 15, so the medium form is used: D0 | 1 = D1, then 0x2C.
    if (count <= 15) {
        header[0] = static_cast<uint8_t>(0xA0 | count);
        headerSize = 1;
    } else if (count <= 2047) {
        header[0] = static_cast<uint8_t>(0xD0 | (count >> 8));
        header[1] = static_cast<uint8_t>(count);
        headerSize = 2;
    } else if (count <= 0xFFFFFF) {
        header[0] = 0xE2;
        header[1] = static_cast<uint8_t>(count >> 16);
        header[2] = static_cast<uint8_t>(count >> 8);
        header[3] = static_cast<uint8_t>(count);
        headerSize = 4;
    }
    // The whole atom or nothing: a header without its data would shift every later token.
    if (headerSize == 0 || !HasRoom(uint64_t{headerSize} + count)) {
        // Logs only the first failure, as a failure already set means AppendBytes logged it.
        if (!appendFailed_) {
            QVK_LOG_ERROR << "No room in the ComPacket payload for a byte sequence of " << count << " bytes";
        }
        appendFailed_ = true;
        return false;
    }
    return AppendBytes(header.data(), headerSize) && AppendBytes(bytes, count);
}

bool TCGPacket::AppendUIntAtom(uint64_t value)
{
    std::array<uint8_t, 9> atom{};
    // Values 0–63 fit a tiny atom of one byte.
    if (value < 64) {
        atom[0] = static_cast<uint8_t>(value);
        return AppendBytes(atom.data(), 1);
    }
    uint32_t count = 8;
    // Drops leading zero bytes: 300 = 0x012C ends with count 2, giving 82 01 2C.
    while (count > 1 && (value >> ((count - 1) * 8)) == 0) {
        --count;
    }
    atom[0] = static_cast<uint8_t>(0x80 + count);
    for (uint32_t i = 0; i < count; ++i) {
        atom[1 + i] = static_cast<uint8_t>(value >> ((count - 1 - i) * 8));
    }
    return AppendBytes(atom.data(), count + 1);
}

bool TCGPacket::AppendMethodEnd()
{
    // EndList closes the argument list, EndOfData ends the call, and a list of three zero bytes
    // follows as the status list.
    static constexpr uint8_t end[] = {token::EndList, token::EndOfData, token::StartList, 0x00, 0x00,
                                      0x00,           token::EndList};
    return AppendBytes(end, sizeof(end));
}

bool TCGPacket::AppendGetCellBlock()
{
    // A list of two named pairs, name 3 with value 3 and name 4 with value 3, each as tiny atoms.
    static constexpr uint8_t cellBlock[] = {token::StartList, token::StartName, 0x03, 0x03,
                                            token::EndName,   token::StartName, 0x04, 0x03,
                                            token::EndName,   token::EndList};
    return AppendBytes(cellBlock, sizeof(cellBlock));
}

void TCGPacket::CopyHeaders(uint8_t* destination, uint32_t destinationLength) const
{
    if (destination == nullptr) {
        return;
    }
    const uint8_t* image = image_.data();
    // The image begins with the ComPacket and Packet headers in wire layout, so they copy
    // straight; everything is cut to destinationLength.
    std::memcpy(destination, image, std::min(destinationLength, WireComAndPacketHeaders));
    if (destinationLength <= WireComAndPacketHeaders) {
        return;
    }
    const uint32_t type = info().comPacketType;
    uint32_t payloadOffset = 0;
    // Type 0 uses the standard SubPacket header, types 1 and 2 the extended one; any other type
    // copies only the first 44 bytes.
    if (type == 0) {
        std::memcpy(destination + WireComAndPacketHeaders, &subPacket(),
                    std::min<uint32_t>(destinationLength - WireComAndPacketHeaders, sizeof(SubPacketHeader)));
        payloadOffset = WireHeaderSize;
    } else if (type == 1 || type == 2) {
        std::memcpy(destination + WireComAndPacketHeaders, &extendedSubPacket(),
                    std::min<uint32_t>(destinationLength - WireComAndPacketHeaders, sizeof(ExtendedSubPacketHeader)));
        payloadOffset = ExtendedWireHeaderSize;
    } else {
        return;
    }
    if (destinationLength <= payloadOffset) {
        return;
    }
    // The payload copied is the smallest of the bytes appended, the room in the image and what is
    // left of the destination.
    const uint32_t count = std::min({info().payloadLength, payloadRoom(), destinationLength - payloadOffset});
    std::memcpy(destination + payloadOffset, payload(), count);
}

void TCGPacket::BuildHeaders(const uint8_t* source, uint32_t length, uint32_t capacity)
{
    if (source == nullptr) {
        // A null source loads nothing; only the bookkeeping is recomputed.
        length = 0;
    }
    if (length != 0) {
        std::memcpy(image_.data(), source, std::min(length, WireComAndPacketHeaders));
    }
    ComPacketInfo& bookkeeping = info();
    // The layout is chosen by the type already in the bookkeeping, not by anything in the received
    // bytes, so it must be set before the call.
    const uint32_t type = bookkeeping.comPacketType;
    bookkeeping.extendedComPacketHeaderLength = InfoHeaderLength;
    if (type == 0) {
        // Types 0 and 1 derive the limit from capacity less their wire header size; other types
        // keep the previous limit.
        bookkeeping.maxPayloadLength = capacity > WireHeaderSize ? capacity - WireHeaderSize : 0;
    } else if (type == 1) {
        bookkeeping.maxPayloadLength = capacity > ExtendedWireHeaderSize ? capacity - ExtendedWireHeaderSize : 0;
    }
    bookkeeping.maxExtendedComPacketLength = static_cast<uint32_t>(
        std::min<uint64_t>(uint64_t{bookkeeping.maxPayloadLength} + InfoHeaderLength, UINT32_MAX));

    if (type <= 2) {
        uint8_t* subHeader =
            type == 0 ? reinterpret_cast<uint8_t*>(&subPacket()) : reinterpret_cast<uint8_t*>(&extendedSubPacket());
        const uint32_t subHeaderSize = type == 0 ? sizeof(SubPacketHeader) : sizeof(ExtendedSubPacketHeader);
        const uint32_t payloadOffset = WireComAndPacketHeaders + subHeaderSize;
        if (length > WireComAndPacketHeaders) {
            std::memcpy(subHeader, source + WireComAndPacketHeaders,
                        std::min(length - WireComAndPacketHeaders, subHeaderSize));
        }
        uint32_t loaded = 0;
        if (length > payloadOffset) {
            // Loads no more than was received, the limit allows or the image holds.
            loaded = std::min({length - payloadOffset, bookkeeping.maxPayloadLength, payloadRoom()});
            std::memcpy(payload(), source + payloadOffset, loaded);
        }
        const uint32_t declared = DeclaredPayloadLength();
        if (declared > loaded) {
            QVK_LOG_ERROR << "The response declares " << declared << " payload bytes but only " << loaded
                          << " were received";
        }
        // Using the smaller keeps token walks from reading payload bytes that never arrived.
        bookkeeping.payloadLength = std::min(declared, loaded);
    } else {
        // Types above 2 have no sub header here, so the stored length is only clamped to the room.
        bookkeeping.payloadLength = std::min(bookkeeping.payloadLength, payloadRoom());
    }
    bookkeeping.extendedComPacketLength = bookkeeping.payloadLength + InfoHeaderLength;
}

uint32_t TCGPacket::DeclaredPayloadLength() const
{
    const uint32_t type = info().comPacketType;
    if (type == 0) {
        // The length comes from the sub header that matches the type; other types fall back to the
        // bookkeeping.
        return wire::loadBe32(subPacket().length);
    }
    if (type == 1 || type == 2) {
        return wire::loadBe32(extendedSubPacket().length);
    }
    return info().payloadLength;
}

uint32_t TCGPacket::ScanEnd() const
{
    // Compared as signed: a length with the top bit set holds no tokens.
    const int32_t declared = static_cast<int32_t>(DeclaredPayloadLength());
    if (declared <= 0) {
        return 0;
    }
    // Example: a declared length of 0x80000000 is negative as int32 and gives 0; otherwise the end
    // is never past the held bytes.
    return std::min(static_cast<uint32_t>(declared), HeldPayload());
}

int32_t TCGPacket::CountTokens() const
{
    const uint32_t held = HeldPayload();
    int32_t count = 0;
    const Walk walk = walkTokens(payload(), ScanEnd(), held, [&count](uint32_t, uint32_t) {
        ++count;
        return true;
    });
    // -1 when a token runs past the held bytes, so a count never covers a cut-off token.
    return walk.complete ? count : -1;
}

bool TCGPacket::FillTokenArray(int32_t count, TokenArray& array) const
{
    // The array must already have room for count tokens; AllocateTokenArray sizes it so.
    if (count < 0 || array.tokens.size() < static_cast<size_t>(count)) {
        return false;
    }
    array.count = count;
    if (count == 0) {
        return true;
    }
    const uint8_t* bytes = payload();
    const uint32_t held = HeldPayload();
    int32_t filled = 0;
    walkTokens(bytes, ScanEnd(), held, [&](uint32_t offset, uint32_t) {
        array.tokens[static_cast<size_t>(filled)] = decodeToken(bytes + offset);
        ++filled;
        // Stops as soon as count tokens are filled; fewer tokens in the payload make the result
        // false.
        return filled < count;
    });
    return filled == count;
}

const uint8_t* TCGPacket::GetFirstDataToken(uint32_t& lengthOut) const
{
    lengthOut = 0;
    const uint8_t* bytes = payload();
    const uint32_t held = HeldPayload();
    const Walk walk =
        walkTokens(bytes, ScanEnd(), held, [bytes](uint32_t offset, uint32_t) { return !isByteAtom(bytes[offset]); });
    if (!walk.stoppedByVisitor) {
        return nullptr;
    }
    const ParsedToken atom = decodeToken(bytes + walk.stoppedAt);
    lengthOut = static_cast<uint32_t>(atom.value);
    // Points into the packet's payload, so it reads valid bytes only while the packet is
    // unchanged; the length is the atom's data length.
    return atom.data;
}

std::string TCGPacket::Dump() const
{
    std::string text = info().Dump();
    text += comPacket().Dump();
    text += packet().Dump();
    text += subPacket().Dump();
    text += DashLine;
    const uint32_t shown = HeldPayload();
    std::vector<uint8_t> redacted(payload(), payload() + shown);
    // The walk runs over all held bytes, not ScanEnd, so byte atoms after the declared length are
    // redacted too; headers stay visible.
    const Walk walk = walkTokens(redacted.data(), shown, shown, [&redacted](uint32_t offset, uint32_t length) {
        if (isByteAtom(redacted[offset])) {
            const uint32_t header = atomHeaderSize(redacted[offset]);
            std::fill(redacted.begin() + offset + header, redacted.begin() + offset + length, RedactedByte);
        }
        return true;
    });
    if (!walk.complete) {
        // An atom that does not fit may still hold the start of a credential.
        std::fill(redacted.begin() + walk.stoppedAt, redacted.end(), RedactedByte);
    }
    text += core::strings::hexDump(redacted.data(), shown, 16);
    // The redacted copy is wiped once printed, as it may still hold bytes outside any complete
    // byte atom.
    core::memory::wipe(redacted.data(), redacted.size());
    return text;
}

int32_t GetTokenLength(const uint8_t* tokenStart, uint32_t available)
{
    // Returns the token's total size, header included, or -1 when the header does not fit in
    // available.
    if (tokenStart == nullptr || available == 0) {
        return -1;
    }
    const uint8_t first = tokenStart[0];
    // Tiny atoms and every control token from E4 up are one byte.
    if (first <= 0x7F || first >= 0xE4) {
        return 1;
    }
    if (first <= 0xBF) {
        // Short atoms 80–BF: 1 plus the low nibble, so 0x84 gives 5.
        return 1 + (first & 0x0F);
    }
    if (first <= 0xDF) {
        if (available < 2) {
            return -1;
        }
        // Medium atoms C0–DF: 2 plus an 11-bit length; whether the data fit is left to the caller.
        return 2 + ((static_cast<int32_t>(first & 0x07) << 8) | tokenStart[1]);
    }
    if (available < 4) {
        return -1;
    }
    // Long atoms E0–E3: 4 plus a 24-bit length, at most 0x1000003, which fits int32.
    return 4 + static_cast<int32_t>(wire::loadBigEndian(tokenStart + 1, 3));
}

std::unique_ptr<TokenArray> AllocateTokenArray(int32_t count)
{
    // A negative count is the CountTokens fault result and gets no array; zero gives an empty one.
    if (count < 0) {
        return nullptr;
    }
    auto array = std::make_unique<TokenArray>();
    array->tokens.resize(static_cast<size_t>(count));
    return array;
}

std::unique_ptr<TokenArray> ParseResponse(const TCGPacket& packet, TokenArrayAllocator allocate)
{
    // Counting first sizes the array exactly; a fault means a token runs past the received bytes.
    const int32_t count = packet.CountTokens();
    if (count < 0) {
        QVK_LOG_ERROR << "A token of the response runs past the received payload";
        return nullptr;
    }
    std::unique_ptr<TokenArray> array;
    try {
        // The allocator is the caller's; bad_alloc from it is turned into the same null result as
        // a null return.
        array = allocate(count);
    } catch (const std::bad_alloc&) {
        array.reset();
    }
    if (!array) {
        QVK_LOG_ERROR << "Failed to allocate space for tokens";
        return nullptr;
    }
    // Fails when the allocator gave fewer slots than count, logged with the allocation message.
    if (!packet.FillTokenArray(count, *array)) {
        QVK_LOG_ERROR << "Failed to allocate space for tokens";
        return nullptr;
    }
    return array;
}

bool CheckResponseForClose(const TCGPacket& packet)
{
    const uint32_t end = packet.ScanEnd();
    const uint8_t* bytes = packet.payload();
    // Empty tokens are skipped; only the first real token within ScanEnd decides.
    const uint32_t first = skipEmpty(bytes, 0, end);
    if (first < end && bytes[first] == token::EndOfSession) {
        return true;
    }
    if (first < end) {
        QVK_LOG_ERROR << "Payload token not End of Session token, instead Payload Token = "
                      << core::strings::toHex(uint64_t{bytes[first]}, 2);
    } else {
        QVK_LOG_ERROR << "Payload token not End of Session token, instead the payload is empty";
    }
    return false;
}

uint8_t GetResponseResultCode(const TCGPacket& packet)
{
    const uint32_t end = packet.ScanEnd();
    const uint8_t* bytes = packet.payload();
    const Walk walk = walkTokens(bytes, end, packet.HeldPayload(),
                                 [bytes](uint32_t offset, uint32_t) { return bytes[offset] != token::EndOfData; });
    // An empty Packet returns 0, the same value as SUCCESS in GetMethodStatusName's table.
    if (wire::loadBe32(packet.packet().length) == 0) {
        QVK_LOG_ERROR << "Empty ComPacket Found";
        return 0;
    }
    if (!walk.stoppedByVisitor) {
        QVK_LOG_ERROR << "While parsing tokens, never found the End Data Token(0xF9).";
        return NoMethodStatus;
    }
    // Expects EndOfData, then StartList, then the status; each may have empty tokens between them.
    uint32_t position = skipEmpty(bytes, walk.stoppedAt + 1, end);
    if (position >= end || bytes[position] != token::StartList) {
        QVK_LOG_ERROR << "Token after End Data Token was not Token StartList(0xF0)";
        return NoMethodStatus;
    }
    position = skipEmpty(bytes, position + 1, end);
    if (position >= end) {
        QVK_LOG_ERROR << "The status list after the End Data Token holds no status";
        return NoMethodStatus;
    }
    // The raw byte is returned, so a status sent as a tiny atom equals its value; any structural
    // miss above gives NoMethodStatus.
    return bytes[position];
}

std::string GetMethodStatusName(uint8_t code)
{
    static constexpr const char* names[] = {
        "SUCCESS",
        "NOT_AUTHORIZED",
        "OBSOLUTE",
        "SP_BUSY",
        "SP_FAILED",
        "SP_DISABLED",
        "SP_FROZEN",
        "NO_SESSIONS_AVAILABLE",
        "UNIQUENESS_CONFLICT",
        "INSUFFICIENT_SPACE",
        "INSUFFICIENT_ROWS",
        nullptr,
        "INVALID_PARAMETER",
        "OBSOLUTE",
        "OBSOLUTE",
        "TPER_MALFUNCTION",
        "TRANSACTION_FAILURE",
        "RESPONSE_OVERFLOW",
        "AUTHORITY_LOCKED_OUT",
        "INCOMPATIBLE_MBR_FORMAT",
    };
    // The code indexes the table directly: 0x12 gives AUTHORITY_LOCKED_OUT; slot 11 and codes past
    // the table's 20 entries give UNKNOWN_STATUS_CODE.
    if (code < std::size(names) && names[code] != nullptr) {
        return names[code];
    }
    return "UNKNOWN_STATUS_CODE";
}

std::string MethodStatusText(uint8_t code)
{
    // The name plus the code as two hex digits, so 1 gives "NOT_AUTHORIZED, 0x01".
    return GetMethodStatusName(code) + ", 0x" + core::strings::toHex(uint64_t{code}, 2);
}

} // namespace qvk::security
