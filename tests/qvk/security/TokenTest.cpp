// The ComPacket codec: request byte images, the token table, empty tokens, the status
// scan, and the bounds every read and write keeps.
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "qvk/security/Methods_TCG.h"
#include "qvk/security/TCGContext.h"
#include "qvk/security/TCGUids.h"
#include "qvk/security/Token.h"
#include "tests/support/LogCapture.h"

namespace {

using namespace qvk::security;
using Bytes = std::vector<uint8_t>;

// Copies only the first info().payloadLength bytes after the payload pointer, so room the packet
// has but did not fill is left out of every comparison.
Bytes payloadOf(const TCGPacket& packet)
{
    return Bytes(packet.payload(), packet.payload() + packet.info().payloadLength);
}

// A packet holding a received ComPacket whose payload is `payload`, loaded as the
// transport loads it (length and capacity both 2048).
std::unique_ptr<TCGPacket> received(const Bytes& payload, uint32_t packetLength = 0xFFFFFFFF,
                                    uint32_t subPacketLength = 0xFFFFFFFF)
{
    auto packet = std::make_unique<TCGPacket>(2048);
    packet->Reset(2048);
    Bytes wire(2048, 0);
    // 0xFFFFFFFF in either length argument means "derive it": the SubPacket length becomes the
    // payload size and the Packet length follows from that.
    const uint32_t sub = subPacketLength != 0xFFFFFFFF ? subPacketLength : static_cast<uint32_t>(payload.size());
    // The ComPacket length at offset 16 counts the 24-byte Packet header, the 12-byte SubPacket
    // header and the payload, so a 3-byte payload gives 39.
    wire::storeBe32(wire.data() + 16, 36 + sub);
    // The Packet length at offset 40 counts the SubPacket header plus payload, 12 + sub; a test
    // can pass its own value, such as 0 for an empty ComPacket.
    wire::storeBe32(wire.data() + 40, packetLength != 0xFFFFFFFF ? packetLength : 12 + sub);
    wire::storeBe32(wire.data() + 52, sub);
    // The payload starts at 56, after the 20-, 24- and 12-byte headers.
    std::copy(payload.begin(), payload.end(), wire.begin() + 56);
    packet->BuildHeaders(wire.data(), 2048, 2048);
    return packet;
}

// A method call begun in packet with the base ComID comId; with null UIDs, headers only.
void beginCall(TCGPacket& packet, int32_t comId, uint32_t host, uint32_t tper,
               const uint8_t* invokingUid = uid::SessionManager.data(),
               const uint8_t* methodUid = uid::StartSession.data())
{
    // Each call gets its own context, so the ComID set here reaches only this packet's headers.
    auto context = std::make_shared<TCGContext>();
    context->baseComID = comId;
    Methods_TCG methods(nullptr, context);
    // The session carries the host and TPer numbers and points at the packet that BeginMethodCall
    // writes into.
    TCGSession session{host, tper, &packet};
    methods.BeginMethodCall(session, invokingUid, methodUid);
}

TEST(TCGPacketTest, BeginMethodCallLaysOutTheHeadersAndTheCall)
{
    TCGPacket packet(65536);
    beginCall(packet, 0x07FE, 0x11223344, 0x55667788);
    EXPECT_EQ(wire::loadBe16(packet.comPacket().comId), 0x07FE);
    EXPECT_EQ(wire::loadBe16(packet.comPacket().comIdExtension), 0);
    EXPECT_EQ(wire::loadBe32(packet.packet().tperSessionNumber), 0x55667788u);
    EXPECT_EQ(wire::loadBe32(packet.packet().hostSessionNumber), 0x11223344u);
    // 56 is the 36 header bytes plus the 20 payload bytes checked below; the Packet length is 12 +
    // 20 = 32.
    EXPECT_EQ(wire::loadBe32(packet.comPacket().length), 56u);
    EXPECT_EQ(wire::loadBe32(packet.packet().length), 32u);
    EXPECT_EQ(wire::loadBe32(packet.subPacket().length), 20u);
    // The call token F8, two short byte atoms A8 each followed by 8 UID bytes, then F0 opening the
    // argument list: 1 + 9 + 9 + 1 = 20 bytes.
    EXPECT_EQ(payloadOf(packet),
              (Bytes{0xF8, 0xA8, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xA8, 0, 0, 0, 0, 0, 0, 0xFF, 0x02, 0xF0}));
    // Before discovery the properties are not in force: 65536 - 103 bytes of room.
    EXPECT_EQ(packet.info().maxPayloadLength, 65433u);
    EXPECT_EQ(packet.info().extendedComPacketLength, 123u);

    // With both UIDs null the same packet is rebuilt with headers only, so the lengths drop back
    // to 36, 12 and 0.
    beginCall(packet, 0x07FE, 0x11223344, 0x55667788, nullptr, nullptr);
    EXPECT_EQ(wire::loadBe32(packet.comPacket().length), 36u);
    EXPECT_EQ(wire::loadBe32(packet.packet().length), 12u);
    EXPECT_EQ(wire::loadBe32(packet.subPacket().length), 0u);
    EXPECT_TRUE(payloadOf(packet).empty());
}

TEST(TCGPacketTest, IntegerAndByteAtomsTakeTheSmallestForm)
{
    const struct {
        uint64_t value;
        Bytes atom;
    } integers[] = {
        {0, {0x00}},
        {63, {0x3F}},
        {64, {0x81, 0x40}},
        {255, {0x81, 0xFF}},
        {256, {0x82, 0x01, 0x00}},
        {uint64_t{1} << 63, {0x88, 0x80, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& entry : integers) {
        TCGPacket packet(4096);
        packet.Reset(4096);
        ASSERT_TRUE(packet.AppendUIntAtom(entry.value));
        EXPECT_EQ(payloadOf(packet), entry.atom) << entry.value;
    }
    const struct {
        uint32_t count;
        Bytes header;
    } sequences[] = {{15, {0xAF}}, {16, {0xD0, 0x10}}, {2047, {0xD7, 0xFF}}, {2048, {0xE2, 0x00, 0x08, 0x00}}};
    for (const auto& entry : sequences) {
        TCGPacket packet(65536);
        packet.Reset(65536);
        const Bytes data(entry.count, 0x5A);
        ASSERT_TRUE(packet.AppendByteAtom(data.data(), entry.count));
        const Bytes payload = payloadOf(packet);
        ASSERT_EQ(payload.size(), entry.header.size() + entry.count);
        // Only the header bytes are compared; the size check above covers that the data followed
        // them in full.
        EXPECT_EQ(Bytes(payload.begin(), payload.begin() + static_cast<long>(entry.header.size())), entry.header);
    }
}

TEST(TCGPacketTest, AnAppendPastTheRoomIsRefusedWholeAndStopsTheRequest)
{
    marlux::testing::LogCapture log;
    TCGPacket packet(2048);
    packet.Reset(2048); // 1945 bytes of payload
    const Bytes data(1940, 0x11);
    ASSERT_TRUE(packet.AppendBytes(data.data(), 1940));
    const Bytes secret(8, 0x22);
    // Header and data would need 9 bytes: nothing of the atom is written.
    EXPECT_FALSE(packet.AppendByteAtom(secret.data(), 8));
    // The SubPacket length still counts just the 1940 raw bytes, so the refused atom left no
    // header byte behind.
    EXPECT_EQ(wire::loadBe32(packet.subPacket().length), 1940u);
    EXPECT_TRUE(packet.AppendFailed());
    // Once refused, the request stays incomplete: later appends that would fit are refused.
    EXPECT_FALSE(packet.AppendUIntAtom(1));
    EXPECT_EQ(wire::loadBe32(packet.comPacket().length), 1940u);
    EXPECT_FALSE(log.records().empty());
    // Reset is what clears the failed state; until then every append is refused, even one that
    // fits.
    packet.Reset(2048);
    EXPECT_FALSE(packet.AppendFailed());
    EXPECT_TRUE(packet.AppendUIntAtom(1));
}

TEST(TCGPacketTest, CopyHeadersWritesTheWireFormWithinTheDestination)
{
    TCGPacket packet(2048);
    packet.Reset(2048);
    wire::storeBe16(packet.comPacket().comId, 0x1001);
    wire::storeBe32(packet.comPacket().length, 36);
    wire::storeBe32(packet.packet().length, 12);
    const Bytes tokens{0xF0, 0x01, 0xF1};
    packet.AppendBytes(tokens.data(), 3);

    Bytes wire(64, 0xEE);
    packet.CopyHeaders(wire.data(), 64);
    EXPECT_EQ(wire::loadBe16(wire.data() + 4), 0x1001);
    // CopyHeaders writes lengths that include the three appended bytes, 36 + 3 and 12 + 3,
    // although the ComPacket length had been stored as 36.
    EXPECT_EQ(wire::loadBe32(wire.data() + 16), 39u);
    EXPECT_EQ(wire::loadBe32(wire.data() + 40), 15u);
    EXPECT_EQ(wire::loadBe32(wire.data() + 52), 3u);
    EXPECT_EQ(Bytes(wire.begin() + 56, wire.begin() + 59), tokens);
    // Nothing past the payload is written, so the fill byte survives at 59.
    EXPECT_EQ(wire[59], 0xEE);

    Bytes shortWire(50, 0xEE);
    // The buffer has 50 bytes but the copy is given 47: offset 46 lies inside the SubPacket header
    // (44 to 55) and is written, offset 47 is not.
    packet.CopyHeaders(shortWire.data(), 47);
    EXPECT_EQ(shortWire[46], 0);    // SubPacket header, cut at the destination's end
    EXPECT_EQ(shortWire[47], 0xEE); // untouched
}

TEST(TCGPacketTest, GetTokenLengthFollowsTheFirstByteForEveryValue)
{
    // All 256 first bytes are tried against the same three following bytes, so each class's length
    // rule is checked at its edges and in between.
    for (int first = 0; first <= 0xFF; ++first) {
        const uint8_t token[4] = {static_cast<uint8_t>(first), 0x01, 0x02, 0x03};
        int32_t expected = 1;
        // Short atoms carry their data length in the low nibble: 0x85 gives 1 + 5 = 6.
        if (first >= 0x80 && first <= 0xBF) {
            expected = 1 + (first & 0x0F);
        } else if (first >= 0xC0 && first <= 0xDF) {
            expected = 2 + (((first & 0x07) << 8) | 0x01);
        } else if (first >= 0xE0 && first <= 0xE3) {
            expected = 4 + 0x010203;
        }
        EXPECT_EQ(GetTokenLength(token, 4), expected) << first;
    }
    // A header cut off by the end of the readable bytes has no length.
    const uint8_t medium[1] = {0xD0};
    const uint8_t longAtom[3] = {0xE2, 0, 0};
    // A medium header needs two readable bytes and a long header four; with one and three
    // available the length is reported as -1.
    EXPECT_EQ(GetTokenLength(medium, 1), -1);
    EXPECT_EQ(GetTokenLength(longAtom, 3), -1);
}

TEST(TCGPacketTest, EveryAtomClassDecodesByTheTable)
{
    const struct {
        Bytes token;
        uint8_t kind;
        uint64_t value;
    } cases[] = {
        {{0x00}, token::KindInteger, 0},
        {{0x3F}, token::KindInteger, 0x3F},
        {{0x5F}, token::KindInteger, 0x1F},
        {{0x60}, token::KindInteger, 0xFFFFFFE0}, // signed tiny atoms: 32-bit sign extension
        {{0x7F}, token::KindInteger, 0xFFFFFFFF},
        {{0x80}, token::KindInteger, 0},
        {{0x81, 0xFF}, token::KindInteger, 0xFF},
        {{0x82, 0x01, 0x00}, token::KindInteger, 0x100},
        {{0x88, 0x80, 0, 0, 0, 0, 0, 0, 1}, token::KindInteger, 0x8000000000000001},
        {{0x89, 1, 2, 3, 4, 5, 6, 7, 8, 9}, token::KindInteger, 0}, // not decoded
        {{0x90}, token::KindInteger, 0},
        {{0x91, 0x7F}, token::KindInteger, 0x7F},
        {{0x91, 0x80}, token::KindInteger, 0xFFFFFF80},
        {{0x92, 0x80, 0x00}, token::KindInteger, 0xFFFF8000},
        {{0x93, 0x80, 0x00, 0x01}, token::KindInteger, 0xFF800001},
        {{0x94, 0x80, 0x00, 0x00, 0x01}, token::KindInteger, 0x80000001},
        {{0x95, 1, 2, 3, 4, 5}, token::KindInteger, 0},
        {{0xA0}, token::KindBytes, 0},
        {{0xA3, 'a', 'b', 'c'}, token::KindBytes, 3},
        {{0xC0, 0x02, 1, 2}, token::KindInteger, 0},
        {{0xE0, 0x00, 0x00, 0x02, 1, 2}, token::KindInteger, 0},
        {{0xE2, 0x00, 0x00, 0x03, 'x', 'y', 'z'}, token::KindBytes, 3},
        {{0xF0}, 0xF0, 0},
        {{0xFA}, 0xFA, 0},
        {{0xE4}, 0xE4, 0},
    };
    for (const auto& entry : cases) {
        // Each row is parsed alone as a one-token payload, so the count must be exactly 1.
        const auto packet = received(entry.token);
        const auto tokens = ParseResponse(*packet);
        ASSERT_TRUE(tokens) << int(entry.token[0]);
        ASSERT_EQ(tokens->count, 1) << int(entry.token[0]);
        const ParsedToken& parsed = tokens->tokens[0];
        EXPECT_EQ(parsed.header, entry.token[0]);
        EXPECT_EQ(parsed.kind, entry.kind) << int(entry.token[0]);
        EXPECT_EQ(parsed.value, entry.value) << int(entry.token[0]);
        if (entry.kind == token::KindBytes) {
            // A byte atom's data pointer sits just past its header: for A3 'a' 'b' 'c' that is
            // payload + 4 - 3, one byte in.
            EXPECT_EQ(parsed.data, packet->payload() + entry.token.size() - entry.value);
        }
    }
    // Medium byte sequences of 16 and 256 bytes.
    for (const uint32_t length : {16u, 256u}) {
        // 256 needs the high bit in the first byte, so the header is D1 00; 16 gives D0 10.
        Bytes atom{static_cast<uint8_t>(0xD0 | (length >> 8)), static_cast<uint8_t>(length)};
        atom.resize(2 + length, 0x33);
        const auto tokens = ParseResponse(*received(atom));
        ASSERT_TRUE(tokens);
        EXPECT_EQ(tokens->tokens[0].kind, token::KindBytes);
        EXPECT_EQ(tokens->tokens[0].value, length);
    }
}

TEST(TCGPacketTest, EmptyTokensAreNeitherCountedNorStored)
{
    // The five 0xFF bytes are skipped, leaving the integer 5 and the start-list token as tokens 0
    // and 1.
    const auto packet = received({0xFF, 0xFF, 0x05, 0xFF, 0xF0, 0xFF, 0xFF});
    const auto tokens = ParseResponse(*packet);
    ASSERT_TRUE(tokens);
    ASSERT_EQ(tokens->count, 2);
    EXPECT_EQ(tokens->tokens[0].value, 5u);
    EXPECT_EQ(tokens->tokens[1].kind, token::StartList);

    // A payload of nothing but empty tokens still yields an array, just one that holds no tokens.
    const auto onlyEmpty = ParseResponse(*received(Bytes(40, 0xFF)));
    ASSERT_TRUE(onlyEmpty);
    EXPECT_EQ(onlyEmpty->count, 0);
}

TEST(TCGPacketTest, TheStatusScanFindsTheStatusAfterEndOfData)
{
    marlux::testing::LogCapture log;
    const struct {
        Bytes payload;
        uint8_t status;
        const char* message;
    } cases[] = {
        {{0xF0, 0xF1, 0xF9, 0xF0, 0x00, 0x00, 0x00, 0xF1}, 0x00, nullptr},
        {{0xFF, 0xF0, 0xF1, 0xFF, 0xF9, 0xFF, 0xF0, 0xFF, 0x12, 0x00, 0x00, 0xF1}, 0x12, nullptr},
        // F9 inside a byte sequence is data, not End of Data.
        {{0xA2, 0xF9, 0xF0, 0xF9, 0xF0, 0x05, 0x00, 0x00, 0xF1}, 0x05, nullptr},
        {{0xF0, 0xF1}, 0x3F, "While parsing tokens, never found the End Data Token(0xF9)."},
        {{0xF9, 0x01}, 0x3F, "Token after End Data Token was not Token StartList(0xF0)"},
        {{0xF9, 0xF0}, 0x3F, "The status list after the End Data Token holds no status"},
        // A token that runs past the payload ends the scan before any F9 after it.
        {{0xD0, 0xFF, 0xF9, 0xF0, 0x00}, 0x3F, "While parsing tokens, never found the End Data Token(0xF9)."},
    };
    // Every failed scan returns 0x3F and logs why; a successful scan logs nothing checked here.
    for (const auto& entry : cases) {
        EXPECT_EQ(GetResponseResultCode(*received(entry.payload)), entry.status);
        if (entry.message != nullptr) {
            EXPECT_FALSE(log.withMessage(entry.message).empty()) << entry.message;
        }
    }
    // A Packet length of 0 is treated as an empty ComPacket and returns 0 without reading the
    // tokens.
    EXPECT_EQ(GetResponseResultCode(*received({0xF9, 0xF0, 0x01}, 0)), 0);
    EXPECT_EQ(log.withMessage("Empty ComPacket Found").size(), 1u);
}

TEST(TCGPacketTest, MethodStatusNamesComeFromTheFixedTable)
{
    EXPECT_EQ(GetMethodStatusName(0), "SUCCESS");
    EXPECT_EQ(GetMethodStatusName(1), "NOT_AUTHORIZED");
    EXPECT_EQ(GetMethodStatusName(2), "OBSOLUTE");
    EXPECT_EQ(GetMethodStatusName(12), "INVALID_PARAMETER");
    EXPECT_EQ(GetMethodStatusName(18), "AUTHORITY_LOCKED_OUT");
    EXPECT_EQ(GetMethodStatusName(19), "INCOMPATIBLE_MBR_FORMAT");
    // The table has no name for 11 or for anything past 19, so those read as unknown.
    EXPECT_EQ(GetMethodStatusName(11), "UNKNOWN_STATUS_CODE");
    EXPECT_EQ(GetMethodStatusName(20), "UNKNOWN_STATUS_CODE");
    EXPECT_EQ(GetMethodStatusName(63), "UNKNOWN_STATUS_CODE");
    // The text form is the name, a comma, then the code as two-digit hexadecimal.
    EXPECT_EQ(MethodStatusText(1), "NOT_AUTHORIZED, 0x01");
}

TEST(TCGPacketTest, EndOfSessionAndTheFirstByteSequenceAreFoundPastEmptyTokens)
{
    marlux::testing::LogCapture log;
    // CheckResponseForClose skips the leading empty tokens and accepts only FA as the first real
    // token; an empty payload is also refused.
    EXPECT_TRUE(CheckResponseForClose(*received({0xFF, 0xFF, 0xFA})));
    EXPECT_FALSE(CheckResponseForClose(*received({0xFF, 0xF0})));
    EXPECT_EQ(log.withMessage("Payload token not End of Session token, instead Payload Token = F0").size(), 1u);
    EXPECT_FALSE(CheckResponseForClose(*received({})));

    // A response holding one medium byte atom, D0 14, whose 20 data bytes are the letters A to T,
    // inside nested lists and followed by the status list.
    Bytes getResponse{0xF0, 0xF0, 0xF2, 0x03, 0xD0, 0x14};
    for (uint8_t i = 0; i < 20; ++i) {
        getResponse.push_back(static_cast<uint8_t>('A' + i));
    }
    getResponse.insert(getResponse.end(), {0xF3, 0xF1, 0xF1, 0xF9, 0xF0, 0x00, 0x00, 0x00, 0xF1});
    const auto packet = received(getResponse);
    // Starting at 99 shows that the call overwrites the length rather than leaving it.
    uint32_t length = 99;
    const uint8_t* data = packet->GetFirstDataToken(length);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(length, 20u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), length), "ABCDEFGHIJKLMNOPQRST");

    // Without any byte atom the result is null and the length is set to 0.
    EXPECT_EQ(received({0xF0, 0x01, 0xF1})->GetFirstDataToken(length), nullptr);
    EXPECT_EQ(length, 0u);
    // An atom whose data would run past the payload is not handed out.
    EXPECT_EQ(received({0xF0, 0xAF, 0x01})->GetFirstDataToken(length), nullptr);
}

TEST(TCGPacketTest, AReceivedPacketIsReadOnlyAsFarAsItsBytesWentIn)
{
    marlux::testing::LogCapture log;
    // SubPacket Length claims far more than the 1992 payload bytes a 2048-byte packet holds.
    const auto packet = received({0xF0, 0xF1}, 0xFFFFFFFF, 5000);
    // 1992 is 2048 minus the 56 header bytes; both the payload length and the room are cut to what
    // was received, not what the header claims.
    EXPECT_EQ(packet->info().payloadLength, 1992u);
    EXPECT_EQ(packet->info().maxPayloadLength, 1992u);
    EXPECT_FALSE(log.withMessage("The response declares 5000 payload bytes but only 1992 were received").empty());

    // A length with the top bit set holds no tokens.
    EXPECT_EQ(received({0xF0}, 0xFFFFFFFF, 0x80000000)->CountTokens(), 0);

    // A token that runs past the payload spoils the whole response.
    EXPECT_EQ(ParseResponse(*received({0xF0, 0xD0, 0x40})), nullptr);
    EXPECT_FALSE(log.withMessage("A token of the response runs past the received payload").empty());

    // A short receive: the headers are all that came in.
    TCGPacket cut(2048);
    cut.Reset(2048);
    // Six bytes reach only the ComID field at offset 4, so no length field was received.
    const Bytes wire{0, 0, 0, 0, 0x10, 0x01};
    cut.BuildHeaders(wire.data(), static_cast<uint32_t>(wire.size()), 2048);
    EXPECT_EQ(cut.info().payloadLength, 0u);
    EXPECT_EQ(cut.CountTokens(), 0);
}

TEST(TCGPacketTest, AFailedTokenAllocationIsReportedAndGivesNoArray)
{
    marlux::testing::LogCapture log;
    // The allocator passed to ParseResponse throws bad_alloc; ParseResponse must catch it, log and
    // return null rather than let the exception out.
    const auto refuse = [](int32_t) -> std::unique_ptr<TokenArray> { throw std::bad_alloc(); };
    EXPECT_EQ(ParseResponse(*received({0xF0, 0xF1}), refuse), nullptr);
    EXPECT_EQ(log.withMessage("Failed to allocate space for tokens").size(), 1u);
}

TEST(TCGPacketTest, TheDumpShowsEveryHeaderButNoByteSequenceData)
{
    TCGPacket packet(2048);
    // ComID 0x1001 appears in the dump as decimal 4097, with host session 1 and TPer session 0.
    beginCall(packet, 0x1001, 1, 0);
    const std::string secret = "CREDENTIAL-BYTES-1234";
    packet.AppendByteAtom(reinterpret_cast<const uint8_t*>(secret.data()), static_cast<uint32_t>(secret.size()));
    packet.AppendMethodEnd();

    const std::string dump = packet.Dump();
    EXPECT_NE(dump.find("ComPacket Info\n---------------------------------\nComPacketType                : 0\n"),
              std::string::npos);
    EXPECT_NE(
        dump.find("ComPacket\n---------------------------------\nReserved         : 0\nComID            : 4097\n"),
        std::string::npos);
    EXPECT_NE(dump.find("Packet\n---------------------------------\nTperSessionNumber: 0\nHostSessionNumber: 1\n"),
              std::string::npos);
    EXPECT_NE(dump.find("Reserved5        : 0\nKind             : 0\nLength           : 50\n\n"), std::string::npos);
    // The hex dump still shows token headers such as the call token and the first short atom
    // header.
    EXPECT_NE(dump.find("0000: F8 A8 2A 2A"), std::string::npos);
    // The appended credential must appear neither as text nor as its hex bytes, so byte-atom data
    // is masked in the dump.
    EXPECT_EQ(dump.find("CREDENTIAL"), std::string::npos);
    EXPECT_EQ(dump.find("43 52 45 44"), std::string::npos); // "CRED" in hexadecimal
}

} // namespace
