// The core methods against the simulated TPer of a drive, through the real transport:
// sessions, the MSID read and the answers taken from the Level 0 descriptors.
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "qvk/core/Properties.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/security/Methods_TCG.h"
#include "qvk/security/Properties.h"
#include "qvk/security/TCGFeature.h"
#include "qvk/security/TCGUids.h"
#include "qvk/security/Token.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SecurityStacks.h"

namespace {

using namespace qvk::security;
using marlux::testing::SecurityMachine;
using marlux::testing::SecurityStack;
using marlux::testing::SecurityTap;
using platform::sim::Tper;
using Bytes = std::vector<uint8_t>;
namespace properties = qvk::core::properties;

// The MSID held by the "supported" profile; ReadMSID must return exactly these bytes.
const std::string Msid = "MSID-4Q7Z2K9X1P3M8R5T";

// Wraps raw bytes as a property of the given definition; an empty vector gives a zero-length
// property.
qvk::core::Property bytesProperty(const qvk::core::Property& definition, const Bytes& bytes)
{
    return qvk::core::Property(definition, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

Bytes toBytes(const uid::Uid& value)
{
    return Bytes(value.begin(), value.end());
}

// Each test calls open first; the fixture keeps the machine, the drive and the feature alive
// together, so the borrowed Methods_TCG pointer stays usable.
class MethodsTest : public ::testing::Test {
protected:
    // Every fixture test runs through the maker's NVMe stack.
    static constexpr SecurityStack stack = SecurityStack::MakerNvme;
    std::unique_ptr<SecurityMachine> machine;
    Tper* tper = nullptr;
    std::shared_ptr<SecurityTap> tap;
    std::shared_ptr<qvk::core::Device> drive;
    std::unique_ptr<TCGFeature> feature;
    // Borrowed from the feature's method sets and not owned here.
    Methods_TCG* methods = nullptr;
    // The 2048-byte packet that open hands to the context; calls are built in it and answers read
    // from it.
    TCGPacket packet{2048};

    // A drive with the TPer of a profile, discovered, with a packet to build calls in.
    void open(const std::string& profile)
    {
        // The old drive's handles belong to the old machine, which goes before the new is
        // installed.
        feature.reset();
        drive.reset();
        machine.reset();
        // The machine comes from the named profile under TCG_PROFILE_DIR, and the TPer, tap and
        // drive are all taken from the same stack.
        machine = std::make_unique<SecurityMachine>(marlux::testing::tperProfileText(TCG_PROFILE_DIR, profile));
        tper = machine->tper(stack);
        tap = machine->tap(stack);
        drive = machine->device(stack);
        feature = std::make_unique<TCGFeature>(drive.get());
        // Initialize runs Level 0 discovery and creates the method sets; the test stops here if it
        // fails.
        ASSERT_TRUE(feature->Initialize());
        // at throws if no TCG set was created, and the cast gives null if the set has another
        // class.
        methods = dynamic_cast<Methods_TCG*>(feature->GetMethodSets().at(MethodsType_TCG).get());
        ASSERT_NE(methods, nullptr);
        feature->GetContext()->packet = &packet;
        // Discovery traffic is cleared so each test sees only the calls it makes.
        tap->calls.clear();
    }

    // Parameters for a session with the Admin SP that asks for write and names no authority.
    qvk::core::PropertyMap anybodySession() const
    {
        qvk::core::PropertyMap parameters;
        parameters.add(bytesProperty(properties::SecurityProvider(), toBytes(uid::AdminSP)));
        parameters.setBool(properties::Write(), true);
        return parameters;
    }

    // The status byte of the last method answer, as the context recorded it.
    uint8_t lastStatus() const { return feature->GetContext()->lastMethodStatus; }
};

TEST_F(MethodsTest, StartSessionRefusesMissingOrMalformedArgumentsWithoutSending)
{
    open("supported");
    marlux::testing::LogCapture log;
    // Each case leaves out or malforms one argument and names the message that must be logged.
    const struct {
        uint32_t spBytes;
        bool write;
        const char* message;
    } cases[] = {
        {0, true, "SP argument not provided..."},
        {7, true, "SP argument not correct byte count..."},
        {9, true, "SP argument not correct byte count..."},
        {8, false, "Write argument not provided..."},
    };
    for (const auto& entry : cases) {
        qvk::core::PropertyMap parameters;
        if (entry.spBytes != 0) {
            parameters.add(bytesProperty(properties::SecurityProvider(), Bytes(entry.spBytes, 0x01)));
        }
        if (entry.write) {
            parameters.setBool(properties::Write(), true);
        }
        // Host session number 1, and TPer number 0 before any answer.
        TCGSession session{1, 0, &packet};
        EXPECT_FALSE(methods->StartSession(session, parameters));
        // The capture keeps earlier messages: the 7- and 9-byte cases log the same text, so by the
        // 9-byte case it has been seen twice.
        EXPECT_EQ(log.withMessage(entry.message).size(), entry.spBytes == 9 ? 2u : 1u) << entry.message;
    }
    // No case reached the transport.
    EXPECT_TRUE(tap->calls.empty());
}

TEST_F(MethodsTest, ASessionOpensWithTheTpersNumberAndClosesWithEndOfSession)
{
    open("supported");
    TCGSession session{0x2A, 0, &packet};
    const marlux::testing::LogCapture log;
    ASSERT_TRUE(methods->StartSession(session, anybodySession()));
    EXPECT_EQ(log.sitesOf("IFRECV completed successfully"),
              std::set<std::string>{"TCGInterface.cpp TrustedReceiveSession"});
    // The TPer answers session-manager calls only in packets numbered 0 and 0.
    ASSERT_EQ(tper->calls().size(), 1u);
    // The host number goes out as the first parameter; the TPer's own number, 0x1001 here, comes
    // back and is stored in the session.
    EXPECT_EQ(tper->calls()[0].parameters[0].integer, 0x2Au);
    EXPECT_EQ(session.hostSessionNumber, 0x2Au);
    EXPECT_EQ(session.tperSessionNumber, 0x1001u);
    // Status 0 is success.
    EXPECT_EQ(lastStatus(), 0);
    EXPECT_TRUE(tper->sessionOpen());

    // EndSession returns 1 on success; the session keeps the TPer number after it ends.
    EXPECT_EQ(methods->EndSession(session), 1);
    EXPECT_FALSE(tper->sessionOpen());
    EXPECT_EQ(session.tperSessionNumber, 0x1001u);
}

TEST_F(MethodsTest, OptionalParametersGoOutAsNamedValuesInNumberOrder)
{
    open("supported");
    qvk::core::PropertyMap parameters = anybodySession();
    // The parameters are added out of number order, so the test sees the method sort them.
    parameters.add(bytesProperty(properties::SignedHash(), {0x88}));
    parameters.setUint64(properties::InitialCredit(), 7);
    parameters.setUint64(properties::TransTimeout(), 300);
    parameters.setUint64(properties::SessionTimeout(), 60000);
    parameters.add(bytesProperty(properties::HostSigningCert(), {})); // empty: left out
    parameters.add(bytesProperty(properties::HostSigningAuthority(), toBytes(uid::SID)));
    parameters.add(bytesProperty(properties::HostExchangeCert(), {0x22, 0x23}));
    parameters.add(bytesProperty(properties::HostExchangeAuthority(), {0x11}));
    parameters.add(bytesProperty(properties::HostChallenge(), {})); // empty: one zero byte
    TCGSession session{1, 0, &packet};
    methods->StartSession(session, parameters);

    ASSERT_EQ(tper->calls().size(), 1u);
    const auto& sent = tper->calls()[0].parameters;
    // The three fixed parameters, then eight named ones; name 4 is missing because the empty
    // HostSigningCert is left out.
    ASSERT_EQ(sent.size(), 3u + 8u);
    const struct {
        uint64_t name;
        Bytes bytes;
        uint64_t integer;
    } expected[] = {{0, {0x00}, 0}, {1, {0x11}, 0}, {2, {0x22, 0x23}, 0}, {3, toBytes(uid::SID), 0},
                    {5, {}, 60000}, {6, {}, 300},   {7, {}, 7},           {8, {0x88}, 0}};
    // Byte values carry integer 0 and integer values carry no bytes, so both fields are compared
    // for every entry.
    for (size_t i = 0; i < std::size(expected); ++i) {
        const auto& named = sent[3 + i];
        ASSERT_EQ(named.kind, platform::sim::tcg::Value::Kind::Name);
        EXPECT_EQ(named.items[0].integer, expected[i].name);
        EXPECT_EQ(named.items[1].bytes, expected[i].bytes);
        EXPECT_EQ(named.items[1].integer, expected[i].integer);
    }
}

TEST_F(MethodsTest, OnlyAFirstByteOfOneMakesAWriteSession)
{
    open("supported");
    qvk::core::PropertyMap parameters = anybodySession();
    // Write is given as the integer 2 rather than as a bool.
    parameters.setUint32(properties::Write(), 2);
    TCGSession session{1, 0, &packet};
    EXPECT_FALSE(methods->StartSession(session, parameters));
    // The write parameter goes out as 0, so the session asked for is read-only.
    EXPECT_EQ(tper->calls().at(0).parameters[2].integer, 0u);
    EXPECT_EQ(lastStatus(), 0x0C); // the TPer serves no read-only sessions
}

TEST_F(MethodsTest, ReadMsidReadsTheCredentialInASessionOfItsOwn)
{
    open("supported");
    TCGCredential credential;
    // ReadMSID returns 1 on success and fills the credential with the bytes and their count.
    EXPECT_EQ(methods->ReadMSID(credential), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(credential.credential), credential.credentialLength), Msid);
    EXPECT_FALSE(tper->sessionOpen());
    // Three calls: StartSession, a Get on the UID below, then End of Session.
    ASSERT_EQ(tper->calls().size(), 3u);
    EXPECT_EQ(tper->calls()[1].invokingUid, (platform::sim::tcg::Uid{0, 0, 0, 0x0B, 0, 0, 0x84, 0x02}));
    EXPECT_TRUE(tper->calls()[2].endOfSession);
}

TEST_F(MethodsTest, ReadMsidSendsNothingWhenTheSidDiffersFromTheMsid)
{
    open("peripheral-has-owner");
    // State 1 is the one in which ReadMSID sends nothing at all.
    EXPECT_EQ(methods->GetSIDValueState(), 1);
    TCGCredential credential;
    EXPECT_EQ(methods->ReadMSID(credential), 0);
    EXPECT_TRUE(tap->calls.empty());
}

TEST_F(MethodsTest, ReadMsidFailsWhenTheSessionWillNotCloseButKeepsWhatItRead)
{
    open("supported");
    marlux::testing::LogCapture log;
    // StartSession and Get go through; the End of Session is lost in the transport.
    machine->failControls(stack, 4);
    TCGCredential credential;
    EXPECT_EQ(methods->ReadMSID(credential), 0);
    // The MSID read before the failure stays in the credential even though ReadMSID returns 0.
    EXPECT_EQ(credential.credentialLength, Msid.size());
    // One lost End of Session is reported twice.
    EXPECT_EQ(log.withMessage("Failed to end session").size(), 2u);
}

TEST_F(MethodsTest, AnMsidLongerThanACredentialIsRefusedNotCut)
{
    open("supported");
    // The same ComID, a 40-byte MSID.
    const std::shared_ptr<Tper> longer = Tper::fromJson(
        R"({"level0": [{"feature": "opal2", "baseComId": 4097}], "msid": ")" + std::string(80, 'A') + R"("})",
        "long MSID");
    // The new TPer replaces the old one behind the same drive, so the feature and methods built in
    // open talk to it unchanged; tper is repointed so the checks read the new one.
    machine->attach(stack, longer);
    tper = longer.get();
    marlux::testing::LogCapture log;
    TCGCredential credential;
    EXPECT_EQ(methods->ReadMSID(credential), 0);
    // Nothing is copied: length 0 and a zero first byte, not the first 32 bytes.
    EXPECT_EQ(credential.credentialLength, 0u);
    EXPECT_EQ(credential.credential[0], 0);
    EXPECT_EQ(log.withMessage("The MSID credential of 40 bytes exceeds the 32 bytes a credential holds").size(), 1u);
    // The session is closed even though the MSID was refused.
    EXPECT_FALSE(tper->sessionOpen());
}

TEST_F(MethodsTest, ACallWithoutAResponseRecordsNoMethodStatus)
{
    open("supported");
    machine->failControls(stack, 1); // the StartSession goes out, its response never comes
    TCGSession session{1, 0, &packet};
    // The one control let through is the StartSession send.
    EXPECT_FALSE(methods->StartSession(session, anybodySession()));
    // The packet still holds the request, whose own status list reads 0.
    EXPECT_EQ(lastStatus(), NoMethodStatus);
}

TEST_F(MethodsTest, LevelZeroAnswersNeedTheirDescriptors)
{
    open("activated");
    EXPECT_TRUE(methods->IsLockingSPActivated());
    EXPECT_EQ(methods->GetSIDValueState(), 1);
    // The test edits the discovery results in place to see how the answers depend on them.
    Level0Discovery& level0 = feature->GetContext()->level0;
    // A Locking descriptor too short to hold its flags, and none at all: not activated.
    const Bytes shortLocking{0x00, 0x02, 0x10, 0x00};
    // A Locking descriptor that is only its 4-byte header.
    level0.descriptors[0x0002] = qvk::core::Payload(shortLocking.data(), 4);
    EXPECT_FALSE(methods->IsLockingSPActivated());
    level0.descriptors.clear();
    EXPECT_FALSE(methods->IsLockingSPActivated());
    // With no descriptors at all the SID state is -1, apart from 1 for the activated profile above
    // and 0 for the supported one below.
    EXPECT_EQ(methods->GetSIDValueState(), -1);
    open("supported");
    EXPECT_EQ(methods->GetSIDValueState(), 0);
    EXPECT_FALSE(methods->IsLockingSPActivated());
}

// Answers every session IF-RECV with one fixed response payload.
class FixedResponse : public platform::sim::SecurityProtocolDevice {
public:
    // Takes the payload by value and keeps it for every answer.
    explicit FixedResponse(Bytes payload) : payload_(std::move(payload)) {}
    platform::sim::SecurityResult securityProtocolOut(BYTE, WORD, const std::vector<BYTE>&) override
    {
        return platform::sim::SecurityResult::Ok;
    }
    platform::sim::SecurityResult securityProtocolIn(BYTE, WORD, DWORD allocationLength,
                                                     std::vector<BYTE>& data) override
    {
        // 56 header bytes, the ComPacket, Packet and SubPacket headers of the TCG layout, zero
        // except for their length fields.
        data.assign(56, 0);
        // The ComPacket length counts the 24-byte Packet header, the 12-byte SubPacket header and
        // the payload: a 28-byte payload gives 64.
        wire::storeBe32(data.data() + 16, static_cast<uint32_t>(36 + payload_.size()));
        // The Packet length counts the SubPacket header and the payload, 40 for the same payload;
        // the SubPacket length at 52 is the payload alone, 28.
        wire::storeBe32(data.data() + 40, static_cast<uint32_t>(12 + payload_.size()));
        wire::storeBe32(data.data() + 52, static_cast<uint32_t>(payload_.size()));
        data.insert(data.end(), payload_.begin(), payload_.end());
        // Cut to what the host asked for, while the lengths above still describe the whole
        // payload.
        data.resize(std::min<size_t>(data.size(), allocationLength));
        return platform::sim::SecurityResult::Ok;
    }

private:
    Bytes payload_;
};

TEST(MethodsResponseTest, OddResponsesAreReadAsFarAsTheyGo)
{
    marlux::testing::LogCapture log;
    // Each run gets its own machine over the SCSI stack and a context whose base ComID 0x1001 is
    // set by hand, so the methods run without discovery.
    const auto run = [](Bytes payload, auto check) {
        const SecurityMachine machine;
        machine.attach(SecurityStack::Scsi, std::make_shared<FixedResponse>(payload));
        const auto drive = machine.device(SecurityStack::Scsi);
        auto context = std::make_shared<TCGContext>();
        context->baseComID = 0x1001;
        TCGInterface transport(drive.get(), context);
        Methods_TCG methods(&transport, context);
        // 65536 bytes, so no answer here is cut short by the packet.
        TCGPacket packet(65536);
        context->packet = &packet;
        check(methods, packet);
    };
    // A SyncSession of five tokens: the session starts, its TPer number stays 0.
    run({0xF8, 0xA8, 0, 0,    0,    0,    0,    0,    0,    0xFF, 0xA8, 0,    0,    0,
         0,    0,    0, 0xFF, 0x03, 0xF0, 0x01, 0xF1, 0xF9, 0xF0, 0x00, 0x00, 0x00, 0xF1},
        [](Methods_TCG& methods, TCGPacket& packet) {
            TCGSession session{1, 0, &packet};
            qvk::core::PropertyMap parameters;
            parameters.add(bytesProperty(properties::SecurityProvider(), toBytes(uid::AdminSP)));
            parameters.setBool(properties::Write(), true);
            // StartSession succeeds on this five-token answer, and the TPer session number it sets
            // is 0.
            EXPECT_TRUE(methods.StartSession(session, parameters));
            EXPECT_EQ(session.tperSessionNumber, 0u);
        });
    // An answer to End of Session that is not End of Session.
    run({0xF0, 0xF1}, [&log](Methods_TCG& methods, TCGPacket& packet) {
        // The session already holds TPer number 0x1001 before EndSession runs.
        TCGSession session{1, 0x1001, &packet};
        // EndSession returns 0 when the answer's first token is not End of Session and logs that
        // token in hexadecimal.
        EXPECT_EQ(methods.EndSession(session), 0);
        EXPECT_EQ(log.withMessage("Payload token not End of Session token, instead Payload Token = F0").size(), 1u);
        EXPECT_EQ(log.withMessage("Failed to end session").size(), 1u);
    });
}

} // namespace
