// The TCG feature: discovery and its method sets, and the security state of every
// simulated profile through every storage stack.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qvk/core/Payload.h"
#include "qvk/core/Strings.h"
#include "qvk/security/Methods.h"
#include "qvk/security/TCGFeature.h"
#include "qvk/security/Token.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SecurityTestPath.h"

namespace {

using namespace qvk::security;
using marlux::testing::loadTperProfile;
using marlux::testing::makeSecurityDrive;
using marlux::testing::SecurityDrive;
using marlux::testing::SecurityStack;
using platform::sim::Tper;
using Bytes = std::vector<uint8_t>;

const std::string Msid = "MSID-4Q7Z2K9X1P3M8R5T";

std::shared_ptr<Tper> tperOf(const std::string& level0, const std::string& protocols = "000102")
{
    return Tper::fromJson(R"({"protocols": ")" + protocols + R"(", "level0": [)" + level0 + R"(], "msid": "4D53"})",
                          "test profile");
}

std::string securityState(const SecurityDrive& drive)
{
    TCGFeature feature(drive.device.get());
    return feature.Initialize() ? feature.GetSecurityState() : "Initialize failed";
}

TEST(TCGFeatureTest, AnUnreachableDriveIsNotInitialised)
{
    marlux::testing::LogCapture log;
    const SecurityDrive drive = makeSecurityDrive(SecurityStack::Ata, loadTperProfile(TCG_PROFILE_DIR, "supported"));
    drive.path->reachable = false;
    EXPECT_FALSE(TCGFeature(drive.device.get()).Initialize());
    qvk::core::Device noPaths;
    noPaths.setCommandSet("ATA", "ata::msft");
    EXPECT_FALSE(TCGFeature(&noPaths).Initialize());
    EXPECT_EQ(log.withMessage("Not connected to device").size(), 2u);
    EXPECT_TRUE(drive.path->carriedCommands.empty());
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
        data.assign(allocationLength, 0);
        if (protocol == 0x01 && allocationLength >= 68) {
            writeBe32(data.data(), length_);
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
    for (const auto& entry : cases) {
        const SecurityDrive drive =
            makeSecurityDrive(SecurityStack::MakerNvme, std::make_shared<Level0Length>(entry.length));
        TCGFeature feature(drive.device.get());
        EXPECT_TRUE(feature.Initialize()) << entry.length;
        EXPECT_EQ(feature.GetContext()->level0Blocks, entry.blocks) << entry.length;
        ASSERT_GE(drive.path->carriedCommands.size(), 2u);
        EXPECT_EQ(drive.path->carriedCommands[1].length, entry.blocks * 512) << entry.length;
    }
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
        const SecurityDrive drive = makeSecurityDrive(SecurityStack::Scsi, tperOf(entry.level0, entry.protocols));
        TCGFeature feature(drive.device.get());
        ASSERT_TRUE(feature.Initialize()) << entry.level0;
        std::vector<int32_t> sets;
        for (const auto& [type, methods] : feature.GetMethodSets()) {
            EXPECT_EQ(methods->GetType(), type);
            sets.push_back(type);
        }
        EXPECT_EQ(sets, entry.sets) << entry.level0;
        EXPECT_EQ(feature.GetPrimaryType(), entry.primary) << entry.level0;
    }
}

TEST(TCGFeatureTest, WithoutAnSscDiscoveryFailsBeforeTheProtocolListIsRead)
{
    const SecurityDrive drive =
        makeSecurityDrive(SecurityStack::Ata, tperOf(R"({"feature": "tper"}, {"feature": "locking"})", "0001EE"));
    TCGFeature feature(drive.device.get());
    EXPECT_FALSE(feature.Initialize());
    for (const auto& command : drive.path->carriedCommands) {
        EXPECT_EQ(command.protocol, 0x01);
    }
}

TEST(TCGFeatureTest, AddingAMethodSetOfATypeAlreadyThereReplacesIt)
{
    struct Counted : Methods {
        Counted(int* alive) : Methods(MethodsType_Opal2, nullptr, nullptr), alive(alive) { ++*alive; }
        ~Counted() override { --*alive; }
        int* alive;
    };
    int alive = 0;
    {
        TCGFeature feature(nullptr);
        feature.AddMethods(std::make_unique<Counted>(&alive));
        feature.AddMethods(std::make_unique<Counted>(&alive));
        feature.AddMethods(nullptr);
        EXPECT_EQ(alive, 1);
        EXPECT_EQ(feature.GetMethodSets().size(), 1u);
    }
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
    for (const SecurityStack stack :
         {SecurityStack::MakerNvme, SecurityStack::InboxNvme, SecurityStack::Ata, SecurityStack::Scsi}) {
        for (const auto& entry : profiles) {
            const SecurityDrive drive = makeSecurityDrive(stack, loadTperProfile(TCG_PROFILE_DIR, entry.profile));
            EXPECT_EQ(securityState(drive), entry.state) << entry.profile << " on stack " << static_cast<int>(stack);
            EXPECT_TRUE(drive.path->refused.empty());
        }
    }
}

TEST(TCGFeatureTest, TheSidChallengeIsExactlyTheMsidThatWasRead)
{
    const auto tper = loadTperProfile(TCG_PROFILE_DIR, "supported");
    ASSERT_EQ(securityState(makeSecurityDrive(SecurityStack::MakerNvme, tper)), "Supported");
    // Anybody session, Get, End of Session, SID session, End of Session.
    ASSERT_EQ(tper->calls().size(), 5u);
    const auto* challenge = platform::sim::tcg::namedValue(tper->calls()[3].parameters, 0);
    ASSERT_NE(challenge, nullptr);
    EXPECT_EQ(std::string(challenge->bytes.begin(), challenge->bytes.end()), Msid);
    EXPECT_FALSE(tper->sessionOpen());
}

TEST(TCGFeatureTest, AnActivatedOrOwnedDriveIsReportedWithoutASession)
{
    for (const char* profile : {"activated", "peripheral-has-owner"}) {
        const auto tper = loadTperProfile(TCG_PROFILE_DIR, profile);
        securityState(makeSecurityDrive(SecurityStack::Ata, tper));
        EXPECT_TRUE(tper->calls().empty()) << profile;
    }
}

TEST(TCGFeatureTest, WrongSidAttemptsLockTheAuthorityOut)
{
    const auto tper = loadTperProfile(TCG_PROFILE_DIR, "not-authorized");
    const SecurityDrive drive = makeSecurityDrive(SecurityStack::Ata, tper);
    for (int attempt = 0; attempt < 5; ++attempt) {
        EXPECT_EQ(securityState(drive), "Not Authorized");
    }
    EXPECT_EQ(tper->sidTries(), 5u);
    EXPECT_EQ(securityState(drive), "Authority Locked Out");
}

TEST(TCGFeatureTest, SlowSplitAndPaddedResponsesStillGiveTheState)
{
    for (const char* options :
         {R"("pendingPolls": 3)", R"("emptyTokens": 700)", R"("emptyTokens": 700, "splitResponses": true)"}) {
        const std::shared_ptr<Tper> tper =
            Tper::fromJson(R"({"level0": [{"feature": "opal2", "baseComId": 4097}, {"feature": "locking"}],
            "msid": "4D5349442D31", )" +
                               std::string(options) + "}",
                           options);
        const SecurityDrive drive = makeSecurityDrive(SecurityStack::Scsi, tper);
        EXPECT_EQ(securityState(drive), "Supported") << options;
    }
}

TEST(TCGFeatureTest, ATransportFailureIsUnknownNeverSupported)
{
    // After discovery: the protocol list (1); ReadMSID's session (2, 3), Get (4, 5) and
    // End of Session (6, 7); the SID session (8, 9). The request's own status list reads
    // 0, which must not pass for the TPer's answer.
    for (const int failing : {2, 3, 4, 6, 8, 9}) {
        const auto tper = loadTperProfile(TCG_PROFILE_DIR, "supported");
        const SecurityDrive drive = makeSecurityDrive(SecurityStack::MakerNvme, tper);
        TCGFeature feature(drive.device.get());
        ASSERT_TRUE(feature.Initialize());
        drive.path->failAfter = failing - 1;
        drive.path->failNext = 1;
        EXPECT_EQ(feature.GetSecurityState(), "Unknown") << failing;
        EXPECT_EQ(feature.GetContext()->packet, nullptr);
    }
}

TEST(TCGFeatureTest, NoSecretReachesTheLogAtAnySeverity)
{
    marlux::testing::LogCapture log;
    for (const char* profile : {"supported", "not-authorized"}) {
        EXPECT_NE(securityState(makeSecurityDrive(SecurityStack::Ata, loadTperProfile(TCG_PROFILE_DIR, profile))),
                  "Initialize failed");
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
        const std::string hex = qvk::core::strings::bytesToHexString(piece.data(), 6);
        std::string spaced;
        for (size_t i = 0; i < 6; ++i) {
            spaced += hex.substr(2 * i, 2) + (i < 5 ? " " : "");
        }
        EXPECT_EQ(all.find(piece), std::string::npos) << piece;
        EXPECT_EQ(all.find(hex), std::string::npos) << hex;
        EXPECT_EQ(all.find(spaced), std::string::npos) << spaced;
    }
}

} // namespace
