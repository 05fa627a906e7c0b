// The security-information feature over a drive whose security subsystem is the
// simulated TPer.
#include <memory>
#include <string>
#include <vector>

#include "qvk/core/Device.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/features/security_state/SecurityInformation.h"
#include "qvk/security/SecurityStatusCodes.h"
#include "tests/support/SecurityTestPath.h"

namespace {

using marlux::testing::makeSecurityDrive;
using marlux::testing::SecurityDrive;
using marlux::testing::SecurityStack;
using qvk::core::Status;
using qvk::features::security_information::SecurityInformation;
namespace properties = qvk::core::properties;
namespace status = qvk::core::status;

std::vector<Status>* recordedStatuses = nullptr;

void recordStatus(void*, const Status& status)
{
    recordedStatuses->push_back(status);
}

class SecurityInformationTest : public ::testing::Test {
protected:
    // One of the maker's NVMe drives with TCG support and no ATA security properties.
    SecurityDrive drive =
        makeSecurityDrive(SecurityStack::MakerNvme, marlux::testing::loadTperProfile(TCG_PROFILE_DIR, "supported"));
    std::vector<Status> statuses;

    void SetUp() override
    {
        recordedStatuses = &statuses;
        drive.device->setBool(properties::Vorax(), true);
        drive.device->setBool(properties::TCGSupported(), true);
    }
    void TearDown() override { recordedStatuses = nullptr; }

    SecurityInformation feature()
    {
        SecurityInformation information(drive.device);
        information.hookContext = this;
        information.statusHook = &recordStatus;
        return information;
    }
};

TEST_F(SecurityInformationTest, CanRunRefusesOtherDrivesRaidVolumesAndFailedDrivesInThatOrder)
{
    EXPECT_EQ(feature().canRun(), status::completedSuccessfully());
    drive.device->setString(properties::ErrorString(), "Failed");
    EXPECT_EQ(feature().canRun(), status::driveInDisableLogicalState());
    drive.device->setBool(properties::RAID(), true);
    EXPECT_EQ(feature().canRun(), status::cannotRunOnRaidVolume());
    drive.device->setBool(properties::Vorax(), false);
    EXPECT_EQ(feature().canRun(), status::driveIsNotVoraxSsd());
}

TEST_F(SecurityInformationTest, AtaFlagsComeFromIdentificationAndAreMissingOnNvme)
{
    auto information = feature();
    bool value = true;
    EXPECT_EQ(information.getSecuritySupported(value), status::invalidProperty());
    EXPECT_EQ(information.getSecurityEnabled(value), status::invalidProperty());
    EXPECT_EQ(information.getSecurityFrozen(value), status::invalidProperty());
    EXPECT_EQ(information.getSecurityLocked(value), status::invalidProperty());
    EXPECT_TRUE(value);
    // canRun and the getter each tell the hook.
    EXPECT_EQ(statuses.size(), 8u);

    drive.device->setBool(properties::SecuritySupported(), true);
    drive.device->setBool(properties::SecurityFrozen(), false);
    EXPECT_EQ(information.getSecuritySupported(value), status::completedSuccessfully());
    EXPECT_TRUE(value);
    EXPECT_EQ(information.getSecurityFrozen(value), status::completedSuccessfully());
    EXPECT_FALSE(value);
    EXPECT_TRUE(drive.path->carriedCommands.empty());
}

TEST_F(SecurityInformationTest, TheEdriveAnswerIsAskedOfTheDriveOnlyWhenIdentificationHasNone)
{
    auto information = feature();
    bool eDrive = true;
    EXPECT_EQ(information.getEdriveState(eDrive), status::completedSuccessfully());
    EXPECT_FALSE(eDrive); // the profile lists 00h, 01h, 02h
    EXPECT_FALSE(drive.path->carriedCommands.empty());

    drive.path->carriedCommands.clear();
    drive.device->setBool(properties::EDriveSupported(), false);
    eDrive = true;
    EXPECT_EQ(information.getEdriveState(eDrive), status::completedSuccessfully());
    EXPECT_FALSE(eDrive);
    EXPECT_TRUE(drive.path->carriedCommands.empty());

    drive.device->removeProperty(properties::EDriveSupported());
    drive.device->setBool(properties::TCGSupported(), false);
    EXPECT_EQ(information.getEdriveState(eDrive), status::invalidProperty());
}

TEST_F(SecurityInformationTest, AnEdriveListsTheIeee1667Protocol)
{
    drive = makeSecurityDrive(SecurityStack::Ata, marlux::testing::loadTperProfile(TCG_PROFILE_DIR, "unsupported"));
    SetUp();
    bool eDrive = false;
    EXPECT_EQ(feature().getEdriveState(eDrive), status::completedSuccessfully());
    EXPECT_TRUE(eDrive);
}

TEST_F(SecurityInformationTest, ATcgInitialisationFailureIsAnErrorForEdriveButUnsupportedForTheState)
{
    drive.path->reachable = false;
    auto information = feature();
    bool eDrive = false;
    EXPECT_EQ(information.getEdriveState(eDrive), status::genericTcgSecurityFailure());
    EXPECT_EQ(information.lastStatus.category(), 14);
    std::string state;
    EXPECT_EQ(information.getTCGSecurityState(state), status::completedSuccessfully());
    EXPECT_EQ(state, "Unsupported");
}

TEST_F(SecurityInformationTest, TheTcgStateComesFromTheDrive)
{
    std::string state;
    EXPECT_EQ(feature().getTCGSecurityState(state), status::completedSuccessfully());
    EXPECT_EQ(state, "Supported");

    drive.device->setBool(properties::TCGSupported(), false);
    drive.path->carriedCommands.clear();
    EXPECT_EQ(feature().getTCGSecurityState(state), status::completedSuccessfully());
    EXPECT_EQ(state, "Unsupported");
    EXPECT_TRUE(drive.path->carriedCommands.empty());
}

TEST_F(SecurityInformationTest, ARaidVolumeGetsCode11FromEveryGetterAndAnUnknownState)
{
    drive.device->setBool(properties::RAID(), true);
    auto information = feature();
    bool value = false;
    std::string state = "untouched";
    EXPECT_EQ(information.getSecurityLocked(value), status::cannotRunOnRaidVolume());
    EXPECT_EQ(information.getEdriveState(value), status::cannotRunOnRaidVolume());
    EXPECT_EQ(information.getTCGSecurityState(state), status::cannotRunOnRaidVolume());
    EXPECT_EQ(state, "Unknown");
    EXPECT_EQ(information.lastStatus, status::cannotRunOnRaidVolume());
    EXPECT_TRUE(drive.path->carriedCommands.empty());
}

} // namespace
