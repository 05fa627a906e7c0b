// The TCG feature: discovery and its method sets, and the security state of every
// simulated profile through every storage stack, down to the drive models' TPers.
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "qvk/core/Payload.h"
#include "qvk/core/Strings.h"
#include "qvk/security/Methods.h"
#include "qvk/security/TCGFeature.h"
#include "qvk/security/Token.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SecurityStacks.h"
#include "tests/support/TemporaryFolder.h"

namespace {

using namespace qvk::security;
using marlux::testing::SecurityMachine;
using marlux::testing::SecurityStack;
using marlux::testing::tperProfileText;
using platform::sim::Tper;
using Bytes = std::vector<uint8_t>;

// The MSID of the "supported" profile, expected as the SID challenge and never in the log.
const std::string Msid = "MSID-4Q7Z2K9X1P3M8R5T";

// A profile with the given Level 0 features and protocol list, each protocol number written as two
// hex digits; the MSID is fixed.
std::string profileOf(const std::string& level0, const std::string& protocols = "000102")
{
    return R"({"protocols": ")" + protocols + R"(", "level0": [)" + level0 + R"(], "msid": "4D53"})";
}

// Runs a fresh feature on the drive; a failed Initialize is reported as its own string so it is
// never taken for a state.
std::string securityState(const std::shared_ptr<qvk::core::Device>& drive)
{
    TCGFeature feature(drive.get());
    return feature.Initialize() ? feature.GetSecurityState() : "Initialize failed";
}

std::string securityState(const SecurityMachine& machine, SecurityStack stack)
{
    return securityState(machine.device(stack));
}

TEST(TCGFeatureTest, AnUnreachableDriveIsNotInitialised)
{
    marlux::testing::LogCapture log;
    const SecurityMachine machine(tperProfileText(TCG_PROFILE_DIR, "supported"));
    const auto tap = machine.tap(SecurityStack::Ata);
    const auto drive = machine.device(SecurityStack::Ata);
    // The security path is removed after the drive is made, so the drive exists but cannot reach
    // the TPer.
    machine.machine->setPathPresent(SecurityMachine::securityPath(SecurityStack::Ata), false);
    EXPECT_FALSE(TCGFeature(drive.get()).Initialize());
    qvk::core::Device noPaths;
    // A device with a command set but no paths at all.
    noPaths.setCommandSet("ATA", "ata::msft");
    EXPECT_FALSE(TCGFeature(&noPaths).Initialize());
    // Each of the two drives logs the message once.
    EXPECT_EQ(log.withMessage("Not connected to device").size(), 2u);
    // Neither attempt reached the transport.
    EXPECT_TRUE(tap->calls.empty());
}

// Answers Level 0 with a header whose length field is `length` and one Opal 2 descriptor.
class Level0Length : public platform::sim::SecurityProtocolDevice {
public:
    explicit Level0Length(uint32_t length) : length_(length) {}
    platform::sim::SecurityResult securityProtocolOut(BYTE, WORD, const std::vector<BYTE>&) override
    {
        return platform::sim::SecurityResult::Ok;
    }
    platform::sim::SecurityResult securityProtocolIn(BYTE protocol, WORD, DWORD allocationLength,
                                                     std::vector<BYTE>& data) override
    {
        // Every answer is allocationLength zero bytes; only a Level 0 read long enough for the
        // header and one descriptor gets content.
        data.assign(allocationLength, 0);
        if (protocol == 0x01 && allocationLength >= 68) {
            // The header's length field is written as given, whatever the bytes actually hold.
            wire::storeBe32(data.data(), length_);
            // A descriptor at offset 48 with code 0x0203 and a 16-byte body that ends at 68; the
            // body's first byte is 0x10.
            data[48] = 0x02;
            data[49] = 0x03;
            data[51] = 16;
            data[52] = 0x10;
        }
        return platform::sim::SecurityResult::Ok;
    }

private:
    uint32_t length_;
};

TEST(TCGFeatureTest, TheDiscoveryLengthSetsTheBlocksReadAndIsHeldToABound)
{
    marlux::testing::LogCapture log;
    const struct {
        uint32_t length;
        uint32_t blocks;
    } cases[] = {{508, 1}, {1020, 2}, {1024, 3}, {65023, 127}, {65536, 128}, {0xFFFFFE00, 128}, {0xFFFFFFFF, 128}};
    const SecurityMachine machine;
    for (const auto& entry : cases) {
        // A new tap per case, attached in place of the last, so its calls start empty.
        const auto tap = std::make_shared<marlux::testing::SecurityTap>(std::make_shared<Level0Length>(entry.length));
        machine.attach(SecurityStack::MakerNvme, tap);
        const auto drive = machine.device(SecurityStack::MakerNvme);
        TCGFeature feature(drive.get());
        EXPECT_TRUE(feature.Initialize()) << entry.length;
        EXPECT_EQ(feature.GetContext()->level0Blocks, entry.blocks) << entry.length;
        ASSERT_GE(tap->calls.size(), 2u);
        // The second call is the Level 0 read sized from the first answer's length.
        EXPECT_EQ(tap->calls[1].length, entry.blocks * 512) << entry.length;
    }
    // Only the largest value is checked for this message.
    EXPECT_EQ(log.withMessage("Level 0 Discovery reports 4294967295 bytes; reading the first 65536").size(), 1u);
}

TEST(TCGFeatureTest, OneMethodSetPerSecuritySubsystemClassInLevel0Order)
{
    const struct {
        std::string level0;
        std::string protocols;
        std::vector<int32_t> sets;
        uint32_t primary;
    } cases[] = {
        {R"({"feature": "opal2"}, {"feature": "enterprise", "baseComId": 8192})", "000102", {0, 2, 4}, 2},
        {R"({"feature": "enterprise"}, {"feature": "opal2", "baseComId": 8192})", "000102", {0, 2, 4}, 4},
        {R"({"feature": "raw", "code": 51966, "data": "00"}, {"feature": "opal2"})", "000102", {0, 2, 3}, 3},
        {R"({"feature": "opal1"})", "000102EE", {0, 1, 5}, 1},
    };
    for (const auto& entry : cases) {
        const SecurityMachine machine(profileOf(entry.level0, entry.protocols));
        const auto drive = machine.device(SecurityStack::Scsi);
        TCGFeature feature(drive.get());
        ASSERT_TRUE(feature.Initialize()) << entry.level0;
        std::vector<int32_t> sets;
        for (const auto& [type, methods] : feature.GetMethodSets()) {
            // Each set reports the type it is stored under.
            EXPECT_EQ(methods->GetType(), type);
            sets.push_back(type);
        }
        EXPECT_EQ(sets, entry.sets) << entry.level0;
        EXPECT_EQ(feature.GetPrimaryType(), entry.primary) << entry.level0;
    }
}

TEST(TCGFeatureTest, WithoutAnSscDiscoveryFailsBeforeTheProtocolListIsRead)
{
    // Features that are not SSCs, and a protocol list that would add a set if it were read.
    const SecurityMachine machine(profileOf(R"({"feature": "tper"}, {"feature": "locking"})", "0001EE"));
    const auto tap = machine.tap(SecurityStack::Ata);
    const auto drive = machine.device(SecurityStack::Ata);
    TCGFeature feature(drive.get());
    EXPECT_FALSE(feature.Initialize());
    ASSERT_FALSE(tap->calls.empty());
    // Every call is a Level 0 read on protocol 1; the protocol list on protocol 0 is never asked
    // for.
    for (const auto& call : tap->calls) {
        EXPECT_EQ(call.protocol, 0x01);
    }
}

TEST(TCGFeatureTest, AddingAMethodSetOfATypeAlreadyThereReplacesIt)
{
    // Counts live instances so the test can see when the feature destroys a replaced set.
    struct Counted : Methods {
        Counted(int* alive) : Methods(MethodsType_Opal2, nullptr, nullptr), alive(alive) { ++*alive; }
        ~Counted() override { --*alive; }
        int* alive;
    };
    int alive = 0;
    {
        // No device is needed to manage method sets.
        TCGFeature feature(nullptr);
        feature.AddMethods(std::make_unique<Counted>(&alive));
        feature.AddMethods(std::make_unique<Counted>(&alive));
        feature.AddMethods(nullptr);
        // The second set replaced and destroyed the first, and the null one added nothing.
        EXPECT_EQ(alive, 1);
        EXPECT_EQ(feature.GetMethodSets().size(), 1u);
    }
    // Leaving the scope destroyed the remaining set.
    EXPECT_EQ(alive, 0);
}

TEST(TCGFeatureTest, EveryProfileReportsItsStateThroughEveryStack)
{
    const struct {
        const char* profile;
        const char* state;
    } profiles[] = {
        {"unsupported", "Unsupported"},
        {"activated", "Activated"},
        {"peripheral-has-owner", "Peripheral Has Owner"},
        {"supported", "Supported"},
        {"not-authorized", "Not Authorized"},
        {"session-started", "Session Started"},
        {"authority-locked-out", "Authority Locked Out"},
        {"unknown", "Unknown"},
    };
    for (const auto& entry : profiles) {
        const SecurityMachine machine(tperProfileText(TCG_PROFILE_DIR, entry.profile));
        // Each profile is read through every stack of one machine; the TPer must discard no
        // packet, and its last reason is printed if it does.
        for (const SecurityStack stack : marlux::testing::everySecurityStack) {
            EXPECT_EQ(securityState(machine, stack), entry.state)
                << entry.profile << " through " << marlux::testing::stackName(stack);
            EXPECT_EQ(machine.tper(stack)->discardedPackets(), 0u) << machine.tper(stack)->lastDiscardReason();
        }
        // The inbox NVMe driver without the disk's SCSI path carries no security command.
        EXPECT_EQ(securityState(machine, SecurityStack::InboxNvmeWithoutScsi), "Initialize failed");
    }
}

TEST(TCGFeatureTest, TheSidChallengeIsExactlyTheMsidThatWasRead)
{
    const SecurityMachine machine(tperProfileText(TCG_PROFILE_DIR, "supported"));
    ASSERT_EQ(securityState(machine, SecurityStack::MakerNvme), "Supported");
    const Tper* tper = machine.tper(SecurityStack::MakerNvme);
    // Anybody session, Get, End of Session, SID session, End of Session.
    ASSERT_EQ(tper->calls().size(), 5u);
    // The fourth call is the SID session's StartSession, whose named value 0 carries the
    // challenge.
    const auto* challenge = platform::sim::tcg::namedValue(tper->calls()[3].parameters, 0);
    ASSERT_NE(challenge, nullptr);
    EXPECT_EQ(std::string(challenge->bytes.begin(), challenge->bytes.end()), Msid);
    EXPECT_FALSE(tper->sessionOpen());
}

TEST(TCGFeatureTest, AnActivatedOrOwnedDriveIsReportedWithoutASession)
{
    for (const char* profile : {"activated", "peripheral-has-owner"}) {
        const SecurityMachine machine(tperProfileText(TCG_PROFILE_DIR, profile));
        // The state comes from the Level 0 answer alone, so the TPer sees no method call.
        securityState(machine, SecurityStack::Ata);
        EXPECT_TRUE(machine.tper(SecurityStack::Ata)->calls().empty()) << profile;
    }
}

// The try count is the drive's durable state: it outlives the program (the machine is
// read again from its file), so a lock-out stays.
TEST(TCGFeatureTest, WrongSidAttemptsLockTheAuthorityOutForGood)
{
    const marlux::testing::TemporaryFolder folder;
    const std::string file = folder.file("machine.json");
    // The machine file starts from the "not-authorized" profile, and every load below reads it
    // anew.
    std::ofstream(file) << marlux::testing::securityMachineJson(tperProfileText(TCG_PROFILE_DIR, "not-authorized"));
    for (const SecurityStack stack : {SecurityStack::Ata, SecurityStack::MakerNvme, SecurityStack::Scsi}) {
        // Each load makes one wrong SID attempt that the file keeps, so the count reads 1 to 5
        // over successive loads.
        for (int attempt = 0; attempt < 5; ++attempt) {
            const SecurityMachine machine(platform::sim::Machine::fromFile(file));
            EXPECT_EQ(securityState(machine, stack), "Not Authorized") << marlux::testing::stackName(stack);
            // The count starts at 1 again for each stack, so each stack's TPer keeps its own
            // count.
            EXPECT_EQ(machine.tper(stack)->sidTries(), attempt + 1u);
        }
        const SecurityMachine machine(platform::sim::Machine::fromFile(file));
        // After five wrong attempts the next load reports the lock-out.
        EXPECT_EQ(securityState(machine, stack), "Authority Locked Out") << marlux::testing::stackName(stack);
    }
    // Reading the state without a wrong PIN writes nothing.
    const SecurityMachine machine(platform::sim::Machine::fromFile(file));
    EXPECT_EQ(securityState(machine, SecurityStack::Ata), "Authority Locked Out");
    // Only this last machine's writes are counted.
    EXPECT_EQ(machine.machine->fileWrites(), 0u);
}

TEST(TCGFeatureTest, SlowSplitAndPaddedResponsesStillGiveTheState)
{
    for (const char* options :
         {R"("pendingPolls": 3)", R"("emptyTokens": 700)", R"("emptyTokens": 700, "splitResponses": true)"}) {
        const SecurityMachine machine(
            R"({"level0": [{"feature": "opal2", "baseComId": 4097}, {"feature": "locking"}],
            "msid": "4D5349442D31", )" +
            std::string(options) + "}");
        for (const SecurityStack stack : marlux::testing::everySecurityStack) {
            EXPECT_EQ(securityState(machine, stack), "Supported") << options << marlux::testing::stackName(stack);
        }
    }
}

TEST(TCGFeatureTest, ATransportFailureIsUnknownNeverSupported)
{
    // After discovery: the protocol list (1); ReadMSID's session (2, 3), Get (4, 5) and
    // End of Session (6, 7); the SID session (8, 9). The request's own status list reads
    // 0, which must not pass for the TPer's answer.
    for (const int failing : {2, 3, 4, 6, 8, 9}) {
        for (const SecurityStack stack : {SecurityStack::MakerNvme, SecurityStack::Ata, SecurityStack::Scsi}) {
            const SecurityMachine machine(tperProfileText(TCG_PROFILE_DIR, "supported"));
            const auto drive = machine.device(stack);
            TCGFeature feature(drive.get());
            ASSERT_TRUE(feature.Initialize());
            // failing - 1 controls go through, so control number failing is the first one lost.
            machine.failControls(stack, failing - 1);
            EXPECT_EQ(feature.GetSecurityState(), "Unknown") << failing << marlux::testing::stackName(stack);
            // The feature clears its packet pointer once the state is read, failure included.
            EXPECT_EQ(feature.GetContext()->packet, nullptr);
        }
    }
}

TEST(TCGFeatureTest, NoSecretReachesTheLogAtAnySeverity)
{
    marlux::testing::LogCapture log;
    for (const char* profile : {"supported", "not-authorized"}) {
        const SecurityMachine machine(tperProfileText(TCG_PROFILE_DIR, profile));
        for (const SecurityStack stack : marlux::testing::everySecurityStack) {
            // Both profiles must reach a state on every stack, so the dumps checked below hold
            // real traffic.
            EXPECT_NE(securityState(machine, stack), "Initialize failed") << marlux::testing::stackName(stack);
        }
    }
    std::string all;
    for (const auto& record : log.records()) {
        all += record.text;
        all += '\n';
    }
    ASSERT_NE(all.find("IFSEND"), std::string::npos); // the dumps were written
    // Every 6-byte piece of the MSID, as text and in hexadecimal with and without blanks,
    // so that a piece split over two dump lines is still found.
    for (size_t start = 0; start + 6 <= Msid.size(); ++start) {
        const std::string piece = Msid.substr(start, 6);
        // Six bytes make 12 hex digits.
        const std::string hex = qvk::core::strings::bytesToHexString(piece.data(), 6);
        std::string spaced;
        for (size_t i = 0; i < 6; ++i) {
            // Hex pairs joined by single blanks, with none at the end.
            spaced += hex.substr(2 * i, 2) + (i < 5 ? " " : "");
        }
        EXPECT_EQ(all.find(piece), std::string::npos) << piece;
        EXPECT_EQ(all.find(hex), std::string::npos) << hex;
        EXPECT_EQ(all.find(spaced), std::string::npos) << spaced;
    }
}

} // namespace
