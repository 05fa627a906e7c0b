// The simulated TPer through its face, with ComPackets built by hand: profiles, the
// protocol list and Level 0, the framing checks, sessions, authentication and the ways a
// response comes back.
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sim/devices/tcg/Tper.h"
#include "tests/support/MachineFixture.h"
#include "wire/Endian.h"

namespace {

using platform::sim::JsonReader;
using platform::sim::MachineError;
using platform::sim::SecurityResult;
using platform::sim::Tper;
using platform::sim::tcg::TokenWriter;
using platform::sim::tcg::Uid;
using Bytes = std::vector<BYTE>;
namespace control = platform::sim::tcg::control;

// Equals the profile's baseComId of 4097, the first ComID announced in Level 0.
constexpr WORD comId = 0x1001;
constexpr Uid sessionManager{0, 0, 0, 0, 0, 0, 0, 0xFF};
constexpr Uid startSession{0, 0, 0, 0, 0, 0, 0xFF, 0x02};
constexpr Uid properties{0, 0, 0, 0, 0, 0, 0xFF, 0x01};
constexpr Uid adminSp{0, 0, 0x02, 0x05, 0, 0, 0, 0x01};
constexpr Uid sid{0, 0, 0, 0x09, 0, 0, 0, 0x06};
constexpr Uid cPinMsid{0, 0, 0, 0x0B, 0, 0, 0x84, 0x02};
constexpr Uid cPinSid{0, 0, 0, 0x0B, 0, 0, 0, 0x01};
constexpr Uid get{0, 0, 0, 0x06, 0, 0, 0, 0x16};

// The protocols in hex become the list 00h 01h 02h EEh. The four Level 0 features appear in
// discovery in this order. The SID authority allows two tries.
const std::string profileJson = R"({"protocols": "000102EE",
  "level0": [{"feature": "tper"}, {"feature": "locking", "lockingEnabled": true},
             {"feature": "opal2", "baseComId": 4097, "comIds": 2}, {"feature": "blockSid"}],
  "msid": "4D534944", "sid": {"pin": "53454352455421", "tryLimit": 2}})";

// Reads the named JSON profile from the TCG_PROFILE_DIR folder of fixtures.
std::string readProfile(const std::string& name)
{
    return marlux::testing::fixtureText(std::string(TCG_PROFILE_DIR) + "/" + name + ".json");
}

// A ComPacket around the tokens, padded to a 512-byte transfer.
Bytes comPacket(const Bytes& tokens, DWORD tperNumber = 0, DWORD hostNumber = 0, WORD id = comId)
{
    // The first 56 bytes are headers: 20 for the ComPacket, 24 for the Packet and 12 for the
    // SubPacket. The tokens follow at offset 56.
    Bytes bytes(56 + tokens.size(), 0);
    // Writes `value` big-endian in `width` bytes, starting at `offset`.
    const auto put = [&bytes](std::size_t offset, DWORD value, int width) {
        for (int i = 0; i < width; ++i) {
            bytes[offset + i] = static_cast<BYTE>(value >> (8 * (width - 1 - i)));
        }
    };
    put(4, id, 2);
    // The lengths nest. The ComPacket length covers the 24-byte Packet header and the SubPacket,
    // and the Packet length covers the 12-byte SubPacket header and the tokens. With 30 token
    // bytes these are 66, 42 and 30.
    put(16, static_cast<DWORD>(36 + tokens.size()), 4);
    // The TPer session number, then the host session number; both are 0 for calls to the session
    // manager.
    put(20, tperNumber, 4);
    put(24, hostNumber, 4);
    put(40, static_cast<DWORD>(12 + tokens.size()), 4);
    put(52, static_cast<DWORD>(tokens.size()), 4);
    std::copy(tokens.begin(), tokens.end(), bytes.begin() + 56);
    // Rounds up to whole 512-byte blocks: 56 + 30 = 86 bytes become 512.
    bytes.resize((bytes.size() + 511) / 512 * 512, 0);
    return bytes;
}

// Call, the two UIDs and the start of the parameter list.
TokenWriter beginCall(const Uid& invoking, const Uid& method)
{
    // Leaves the parameter list open, so the caller can append arguments before endCall.
    TokenWriter out;
    out.control(control::Call);
    out.uid(invoking);
    out.uid(method);
    out.control(control::StartList);
    return out;
}

// The end of the parameter list and the request's status list.
Bytes endCall(TokenWriter& out)
{
    // Together with this EndList, status(0) makes the last 7 bytes of the call. The test that
    // splices in a challenge counts on that.
    out.control(control::EndList);
    out.status(0);
    return out.bytes();
}

// Passes the host session number, the Admin SP and the Write flag. With asSid, name 0 carries the
// challenge and name 3 the SID authority.
Bytes startSessionCall(std::uint64_t host, const Bytes& challenge = {}, bool asSid = false, std::uint64_t write = 1)
{
    TokenWriter out = beginCall(sessionManager, startSession);
    out.integer(host);
    out.uid(adminSp);
    out.integer(write);
    if (asSid) {
        out.control(control::StartName);
        out.integer(0);
        out.byteSequence(challenge);
        out.control(control::EndName);
        out.control(control::StartName);
        out.integer(3);
        out.uid(sid);
        out.control(control::EndName);
    }
    return endCall(out);
}

// Get on a C_PIN row, with names 3 and 4 both set to 3. The response returns column 3 alone, as
// name 3.
Bytes getPin(const Uid& row)
{
    TokenWriter out = beginCall(row, get);
    out.control(control::StartList);
    for (const std::uint64_t name : {3, 4}) {
        out.control(control::StartName);
        out.integer(name);
        out.integer(3);
        out.control(control::EndName);
    }
    out.control(control::EndList);
    return endCall(out);
}

class TperTest : public ::testing::Test {
protected:
    // Each test starts from a fresh TPer built from profileJson.
    std::unique_ptr<Tper> tper = Tper::fromJson(profileJson, "profile");

    // Reads from protocol 1 with the allocation given, 2048 bytes by default.
    Bytes receive(DWORD allocation = 2048, WORD id = comId)
    {
        Bytes data;
        EXPECT_EQ(tper->securityProtocolIn(0x01, id, allocation, data), SecurityResult::Ok);
        return data;
    }
    // Sends the call and returns the status of its response (the byte after F9 F0).
    int call(const Bytes& tokens, DWORD tperNumber = 0, DWORD hostNumber = 0)
    {
        EXPECT_EQ(tper->securityProtocolOut(0x01, comId, comPacket(tokens, tperNumber, hostNumber)),
                  SecurityResult::Ok);
        last = receive();
        // Scans the payload from offset 56 for EndOfData followed by StartList; the byte after
        // them is the status. A discarded packet leaves no payload, so this returns -1.
        for (std::size_t i = 56; i + 2 < last.size(); ++i) {
            if (last[i] == control::EndOfData && last[i + 1] == control::StartList) {
                return last[i + 2];
            }
        }
        return -1;
    }

    // The whole last response, kept for tests that inspect its headers or tokens.
    Bytes last;
};

TEST_F(TperTest, EveryProfileLoadsAndSavesUnchanged)
{
    for (const char* name : {"unsupported", "activated", "peripheral-has-owner", "supported", "not-authorized",
                             "session-started", "authority-locked-out", "unknown"}) {
        // Saving, loading that save and saving again must give the same text, so a profile does
        // not drift across round trips.
        const auto loaded = Tper::fromJson(readProfile(name), name);
        platform::sim::JsonWriter saved;
        loaded->save(saved);
        const auto again = Tper::fromJson(saved.text(), name);
        platform::sim::JsonWriter resaved;
        again->save(resaved);
        EXPECT_EQ(saved.text(), resaved.text()) << name;
    }
}

TEST_F(TperTest, AProfileWithAMistakeIsRefusedWithItsPlace)
{
    // Each JSON holds one mistake, and the error must name its place. That place is a key, an
    // indexed path or, for text that does not parse, the name given to fromJson. `trylimit`
    // differs in case from tryLimit, and `pendingPoll` differs from pendingPolls.
    const struct {
        std::string json;
        std::string place;
    } cases[] = {
        {R"({"msid": "00", "level0": [{"feature": "opal3"}]})", "level0[0].feature"},
        {R"({"msid": "00", "level0": [{"feature": "opal2", "baseComId": 16}]})", "baseComId"},
        {R"({"msid": "00", "adminSp": "asleep"})", "adminSp"},
        {R"({"msid": "0"})", "msid"},
        {R"({"msid": "00", "sid": {"pin": "00", "trylimit": 5}})", "trylimit"},
        {R"({"msid": "00", "pendingPoll": 1})", "pendingPoll"},
        {R"({"msid": "00", "level0": [{"feature": "raw", "code": 0, "data": "00"}]})", "data"},
        {R"({"level0": []})", "msid"},
        {R"({"msid": )", "profile"},
    };
    for (const auto& entry : cases) {
        try {
            Tper::fromJson(entry.json, "profile");
            // Reaching this line means the faulty profile was accepted.
            ADD_FAILURE() << entry.json;
        } catch (const MachineError& error) {
            EXPECT_NE(std::string(error.what()).find(entry.place), std::string::npos) << error.what();
        }
    }
}

TEST_F(TperTest, TheProtocolListAndLevel0DescribeTheProfile)
{
    Bytes list;
    ASSERT_EQ(tper->securityProtocolIn(0x00, 0x0000, 512, list), SecurityResult::Ok);
    // An 8-byte header whose last bytes count the 4 protocols, then the protocol numbers. The list
    // is not padded to the 512 bytes allocated.
    EXPECT_EQ(list, (Bytes{0, 0, 0, 0, 0, 0, 0, 4, 0x00, 0x01, 0x02, 0xEE}));
    // An allocation of 9 cuts the 12-byte list to 9 bytes.
    ASSERT_EQ(tper->securityProtocolIn(0x00, 0x0000, 9, list), SecurityResult::Ok);
    EXPECT_EQ(list.size(), 9u);
    // Protocol 0 answers only ComID 0. Protocol 5 is not in the list. Protocol 2 is listed but
    // refuses ComID 0.
    EXPECT_EQ(tper->securityProtocolIn(0x00, 0x0001, 512, list), SecurityResult::InvalidParameter);
    EXPECT_EQ(tper->securityProtocolIn(0x05, 0x0000, 512, list), SecurityResult::ProtocolNotSupported);
    EXPECT_EQ(tper->securityProtocolIn(0x02, 0x0000, 512, list), SecurityResult::InvalidParameter);

    const Bytes level0 = receive(512, 0x0001);
    // A 48-byte header plus the TPer (16), Locking (16), Opal 2 (20) and Block SID (16)
    // descriptors, 116 bytes in all. The length field at offset 0 counts the 112 bytes after it.
    ASSERT_EQ(level0.size(), 48u + 16 + 16 + 20 + 16);
    EXPECT_EQ(wire::loadBe32(level0.data()), level0.size() - 4);
    // Each descriptor starts with a two-byte feature code, so offset +1 is its low byte.
    EXPECT_EQ(level0[48 + 1], 0x01); // TPer
    EXPECT_EQ(level0[64 + 1], 0x02); // Locking
    EXPECT_EQ(level0[64 + 4], 0x0B); // supported, enabled, media encryption
    // Bytes 80–81 hold feature 0203h, byte 83 the descriptor length 16, bytes 84–85 base ComID
    // 1001h and byte 87 the low byte of the ComID count.
    EXPECT_EQ((Bytes{level0[80], level0[81], level0[83], level0[84], level0[85], level0[87]}),
              (Bytes{0x02, 0x03, 16, 0x10, 0x01, 2})); // Opal 2, base ComID 1001h, 2 ComIDs
    EXPECT_EQ(level0[100 + 1], 0x02);                  // Block SID
    EXPECT_EQ(level0[100 + 4], 0x01);                  // the SID PIN is not the MSID
    // Level 0 is also cut to the allocation.
    EXPECT_EQ(receive(60, 0x0001).size(), 60u);
}

TEST_F(TperTest, OnlyTheAnnouncedComIdsCarrySessions)
{
    // 1003h lies past the two ComIDs that start at 1001h.
    const Bytes packet = comPacket(startSessionCall(1), 0, 0, 0x1003);
    EXPECT_EQ(tper->securityProtocolOut(0x01, 0x1003, packet), SecurityResult::InvalidParameter);
    // Protocol 2 does not take this ComID, and protocol 4 is not in the list.
    EXPECT_EQ(tper->securityProtocolOut(0x02, comId, packet), SecurityResult::InvalidParameter);
    EXPECT_EQ(tper->securityProtocolOut(0x04, comId, packet), SecurityResult::ProtocolNotSupported);
    Bytes data;
    EXPECT_EQ(tper->securityProtocolIn(0x01, 0x0FFF, 512, data), SecurityResult::InvalidParameter);
    // The second ComID of the range serves as well as the first.
    EXPECT_EQ(tper->securityProtocolOut(0x01, 0x1002, comPacket(startSessionCall(1), 0, 0, 0x1002)),
              SecurityResult::Ok);
    // Only the packet on 1002h reached the call log.
    EXPECT_EQ(tper->calls().size(), 1u);
}

TEST_F(TperTest, MalformedComPacketsAreDiscardedAndLeaveNoResponse)
{
    const Bytes good = startSessionCall(1);
    std::vector<std::pair<Bytes, std::string>> cases;
    // 40 bytes is shorter than the 56 bytes of headers.
    cases.push_back({Bytes(40, 0), "shorter"});
    Bytes wrongComId = comPacket(good);
    // Byte 5 turns the header's ComID into 1002h, while the packet is sent on 1001h.
    wrongComId[5] = 0x02;
    cases.push_back({wrongComId, "ComID"});
    Bytes longComPacket = comPacket(good);
    // Byte 17 is the second-highest byte of the big-endian ComPacket length, so this adds 100000h
    // to it.
    longComPacket[17] = 0x10; // Length beyond the 512-byte transfer
    cases.push_back({longComPacket, "ComPacket Length"});
    Bytes longPacket = comPacket(good);
    // Makes the Packet length one more than the SubPacket it holds.
    longPacket[43] = static_cast<BYTE>(longPacket[43] + 1);
    cases.push_back({longPacket, "Packet Length"});
    Bytes kind = comPacket(good);
    // Sets a nonzero SubPacket kind in bytes 50–51.
    kind[51] = 1;
    cases.push_back({kind, "SubPacket"});
    // Call, then a short byte-sequence header that promises 8 bytes with only 1 after it. Each
    // string is part of the expected discard reason.
    cases.push_back({comPacket({0xF8, 0xA8, 0x01}), "tokens: an atom runs past the payload"});
    cases.push_back({comPacket({0xF8, 0xD0}), "tokens: a medium atom is cut off"});
    cases.push_back({comPacket({0x89, 1, 2, 3, 4, 5, 6, 7, 8, 9}), "tokens: an integer atom of more than 8 bytes"});
    cases.push_back({comPacket({0xB1, 0x00}), "tokens: continued byte sequences"});
    cases.push_back({comPacket(Bytes(good.begin(), good.end() - 1)), "tokens: the token stream ends"});
    // Call and two 8-byte UIDs, then 41 StartList tokens, deeper than the TPer accepts.
    Bytes deep = {0xF8, 0xA8, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xA8, 0, 0, 0, 0, 0, 0, 0xFF, 0x02, 0xF0};
    deep.insert(deep.end(), 40, 0xF0);
    cases.push_back({comPacket(deep), "tokens: lists nested too deeply"});
    cases.push_back({comPacket({control::EndOfSession}), "End of Session outside a session"});
    // A call addressed to session 1001h/1 before any session was started.
    cases.push_back({comPacket(getPin(cPinMsid), 0x1001, 1), "no open session"});
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // A discarded packet still gets Ok from the transfer; only the counter and the reason show
        // the discard.
        ASSERT_EQ(tper->securityProtocolOut(0x01, comId, cases[i].first), SecurityResult::Ok);
        EXPECT_EQ(tper->discardedPackets(), i + 1);
        EXPECT_NE(tper->lastDiscardReason().find(cases[i].second), std::string::npos)
            << cases[i].second << " / " << tper->lastDiscardReason();
        const Bytes response = receive();
        // Each discard leaves an empty response: the 20-byte ComPacket header alone, with
        // outstanding data (offset 8) and length (offset 16) both 0.
        ASSERT_EQ(response.size(), 20u);
        EXPECT_EQ(wire::loadBe32(response.data() + 8), 0u);
        EXPECT_EQ(wire::loadBe32(response.data() + 16), 0u);
    }
    EXPECT_TRUE(tper->calls().empty());
}

TEST_F(TperTest, ASessionReadsTheMsidButNeverTheSidPin)
{
    // Host session number 7; status 0 means the session opened.
    ASSERT_EQ(call(startSessionCall(7)), 0);
    // SyncSession [HostSessionID, SPSessionID] in a packet numbered 0 and 0.
    EXPECT_EQ(wire::loadBe32(last.data() + 20), 0u);
    // The SyncSession call takes 19 bytes: Call is 1 and each of the two UIDs is 9. Then come
    // StartList, 7 as a tiny atom, and 1001h as a two-byte integer. 1001h is the TPer session
    // number used by the calls below.
    EXPECT_EQ(Bytes(last.begin() + 56 + 19, last.begin() + 56 + 24), (Bytes{0xF0, 0x07, 0x82, 0x10, 0x01}));
    ASSERT_TRUE(tper->sessionOpen());

    EXPECT_EQ(call(getPin(cPinMsid), 0x1001, 7), 0);
    // Inside the session, the response carries the TPer session number 1001h.
    EXPECT_EQ(wire::loadBe32(last.data() + 20), 0x1001u);
    // List, list, name 3, then a 4-byte byte sequence holding the MSID.
    EXPECT_EQ(Bytes(last.begin() + 56, last.begin() + 56 + 10),
              (Bytes{0xF0, 0xF0, 0xF2, 0x03, 0xA4, 'M', 'S', 'I', 'D', 0xF3}));
    // The SID PIN stays unreadable even with the session open.
    EXPECT_EQ(call(getPin(cPinSid), 0x1001, 7), Tper::NotAuthorized);

    // A second session while one is open: busy.
    EXPECT_EQ(call(startSessionCall(8)), Tper::SpBusy);
    // End of Session sent with the session's numbers closes it; the response payload starts with
    // the same token.
    ASSERT_EQ(tper->securityProtocolOut(0x01, comId, comPacket({control::EndOfSession}, 0x1001, 7)),
              SecurityResult::Ok);
    EXPECT_EQ(receive()[56], control::EndOfSession);
    EXPECT_FALSE(tper->sessionOpen());
}

TEST_F(TperTest, StartSessionServesOnlyWriteSessionsToTheAdminSp)
{
    // A session with the Write flag set to 0 is refused.
    EXPECT_EQ(call(startSessionCall(1, {}, false, 0)), Tper::InvalidParameter);
    const Bytes plain = startSessionCall(1);
    // Cuts off the parameters' EndList and the status, 7 bytes, so that name 0 with a one-byte
    // challenge can go in before them. Without an authority name, this call is refused.
    Bytes withChallenge(plain.begin(), plain.end() - 7); // up to the parameters' EndList
    withChallenge.insert(withChallenge.end(), {control::StartName, 0x00, 0xA1, 0x00, control::EndName});
    withChallenge.insert(withChallenge.end(), plain.end() - 7, plain.end());
    EXPECT_EQ(call(withChallenge), Tper::InvalidParameter);
    EXPECT_FALSE(tper->sessionOpen());
}

TEST_F(TperTest, WrongSidPinsCountUpToTheLimitAndARightOneResetsTheCount)
{
    const Bytes right{'S', 'E', 'C', 'R', 'E', 'T', '!'};
    // Six bytes, one short of the right PIN.
    EXPECT_EQ(call(startSessionCall(1, {'S', 'E', 'C', 'R', 'E', 'T'}, true)), Tper::NotAuthorized);
    EXPECT_EQ(tper->sidTries(), 1u);
    // The right PIN opens the session and sets the count back to 0.
    EXPECT_EQ(call(startSessionCall(1, right, true)), 0);
    EXPECT_EQ(tper->sidTries(), 0u);
    // Session numbers 0 and 0 do not match the open session, so this is discarded and call returns
    // -1.
    call({control::EndOfSession}); // outside the session: discarded
    ASSERT_EQ(tper->securityProtocolOut(0x01, comId, comPacket({control::EndOfSession}, 0x1001, 1)),
              SecurityResult::Ok);
    // Drains the End of Session response before the next call.
    receive();
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(call(startSessionCall(1, {'x'}, true)), Tper::NotAuthorized);
    }
    // Two wrong tries reached the tryLimit of 2, so even the right PIN is refused now.
    EXPECT_EQ(call(startSessionCall(1, right, true)), Tper::AuthorityLockedOut);
    platform::sim::JsonWriter saved;
    tper->save(saved);
    const auto document = platform::sim::JsonDocument::parse(saved.text(), "saved");
    // The saved count stays at 2; the locked-out attempt did not add to it.
    EXPECT_EQ(document.root().object("sid").number("tries"), 2u);
}

TEST_F(TperTest, PropertiesAndInjectedStatusesAnswerTheSessionManager)
{
    TokenWriter out = beginCall(sessionManager, properties);
    // Properties to the session manager needs no session.
    ASSERT_EQ(call(endCall(out)), 0);
    const std::string text(last.begin(), last.end());
    EXPECT_NE(text.find("MaxComPacketSize"), std::string::npos);

    // After this injection, status 0Fh answers the next StartSession instead of opening a session;
    // the one after opens normally.
    tper->injectStatus(0x0F, 1);
    EXPECT_EQ(call(startSessionCall(1)), 0x0F);
    EXPECT_FALSE(tper->sessionOpen());
    EXPECT_EQ(call(startSessionCall(1)), 0);
}

TEST_F(TperTest, AResponseComesAfterItsPollsWholeAnnouncedOrInPieces)
{
    // Two polls answer pending before the response, and 600 Empty tokens make the response longer
    // than 512 bytes.
    auto slow = Tper::fromJson(R"({"level0": [{"feature": "opal2", "baseComId": 4097}], "msid": "00",
        "pendingPolls": 2, "emptyTokens": 600})",
                               "slow");
    tper = std::move(slow);
    ASSERT_EQ(tper->securityProtocolOut(0x01, comId, comPacket(startSessionCall(1))), SecurityResult::Ok);
    for (int poll = 0; poll < 2; ++poll) {
        const Bytes pending = receive(512);
        // Outstanding data 1 and length 0 mean the response is not ready yet.
        EXPECT_EQ(wire::loadBe32(pending.data() + 8), 1u);
        EXPECT_EQ(wire::loadBe32(pending.data() + 16), 0u);
    }
    // Too long for the transfer: the header alone says how much room it needs.
    const Bytes header = receive(512);
    ASSERT_EQ(header.size(), 20u);
    const DWORD needed = wire::loadBe32(header.data() + 8);
    EXPECT_GT(needed, 512u);
    // The minimum transfer (offset 12) equals the outstanding size, so the whole response must
    // come in one read.
    EXPECT_EQ(wire::loadBe32(header.data() + 12), needed);
    const Bytes whole = receive(needed);
    EXPECT_EQ(whole.size(), needed);
    // The payload starts with an Empty token.
    EXPECT_EQ(whole[56], control::Empty);
    // Only the header is left.
    EXPECT_EQ(receive().size(), 20u); // nothing left

    auto split = Tper::fromJson(R"({"level0": [{"feature": "opal2", "baseComId": 4097}], "msid": "00",
        "splitResponses": true, "emptyTokens": 600})",
                                "split");
    tper = std::move(split);
    ASSERT_EQ(tper->securityProtocolOut(0x01, comId, comPacket(startSessionCall(1))), SecurityResult::Ok);
    const Bytes first = receive(512);
    ASSERT_EQ(first.size(), 512u);
    const DWORD rest = wire::loadBe32(first.data() + 8);
    // The first piece fills the 512 bytes, and outstanding (offset 8) is the rest. 512 + rest
    // equals the 20-byte header plus the length at offset 16.
    EXPECT_EQ(512 + rest, 20 + wire::loadBe32(first.data() + 16));
    // The rest fits in 1024 bytes and comes back whole.
    EXPECT_EQ(receive(1024).size(), rest);
    // After the last piece, the response length is 0.
    EXPECT_EQ(wire::loadBe32(receive().data() + 16), 0u);
}

} // namespace
