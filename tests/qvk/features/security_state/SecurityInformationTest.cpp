// The security-information feature over the real transports to a simulated drive whose
// security subsystem is a TPer.
#include <memory>
#include <string>
#include <vector>

#include "qvk/core/Device.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/features/security_state/SecurityInformation.h"
#include "qvk/security/SecurityStatusCodes.h"
#include "tests/support/SecurityStacks.h"

namespace {

using marlux::testing::SecurityMachine;
using marlux::testing::SecurityStack;
using marlux::testing::tperProfileText;
using qvk::core::Status;
using qvk::features::security_information::SecurityInformation;
namespace properties = qvk::core::properties;
namespace status = qvk::core::status;

// The hook is a plain function, so it reaches the fixture's vector through this global. SetUp sets
// it and TearDown clears it, so hooks may fire only while a test runs.
std::vector<Status>* recordedStatuses = nullptr;

void recordStatus(void*, const Status& status)
{
    // The context pointer is ignored; every call lands in the current test's vector.
    recordedStatuses->push_back(status);
}

class SecurityInformationTest : public ::testing::Test {
protected:
    // One of the maker's NVMe drives with TCG support and no ATA security properties.
    SecurityMachine machine{tperProfileText(TCG_PROFILE_DIR, "supported")};
    // The tap records the security commands the MakerNvme stack sends. An empty calls list
    // therefore shows that an answer came from properties alone.
    std::shared_ptr<marlux::testing::SecurityTap> tap = machine.tap(SecurityStack::MakerNvme);
    std::shared_ptr<qvk::core::Device> drive = makersDrive(machine, SecurityStack::MakerNvme);
    std::vector<Status> statuses;

    // Marks the device as a Vorax drive with TCG support, which canRun and the TCG getters check.
    // The same helper serves stacks of other machines.
    static std::shared_ptr<qvk::core::Device> makersDrive(const SecurityMachine& on, SecurityStack stack)
    {
        auto device = on.device(stack);
        device->setBool(properties::Vorax(), true);
        device->setBool(properties::TCGSupported(), true);
        return device;
    }

    void SetUp() override { recordedStatuses = &statuses; }
    void TearDown() override { recordedStatuses = nullptr; }

    SecurityInformation feature(std::shared_ptr<qvk::core::Device> of = nullptr)
    {
        // A null argument means the fixture's drive. Each call builds a new object with the hook
        // attached, so tests can change the drive between calls.
        SecurityInformation information(of ? of : drive);
        information.hookContext = this;
        information.statusHook = &recordStatus;
        return information;
    }
};

TEST_F(SecurityInformationTest, CanRunRefusesOtherDrivesRaidVolumesAndFailedDrivesInThatOrder)
{
    // Failures are added one at a time, and each new one is a check that runs earlier, so it takes
    // over the status. The error string comes first, then RAID overrides it, then not being a
    // Vorax drive overrides both.
    EXPECT_EQ(feature().canRun(), status::completedSuccessfully());
    drive->setString(properties::ErrorString(), "Failed");
    EXPECT_EQ(feature().canRun(), status::driveInDisableLogicalState());
    drive->setBool(properties::RAID(), true);
    EXPECT_EQ(feature().canRun(), status::cannotRunOnRaidVolume());
    drive->setBool(properties::Vorax(), false);
    EXPECT_EQ(feature().canRun(), status::driveIsNotVoraxSsd());
}

TEST_F(SecurityInformationTest, AtaFlagsComeFromIdentificationAndAreMissingOnNvme)
{
    auto information = feature();
    bool value = true;
    // The NVMe drive has no ATA security properties, so each getter reports invalidProperty and
    // leaves value untouched. With canRun and the getter each reporting, four getters give eight
    // statuses.
    EXPECT_EQ(information.getSecuritySupported(value), status::invalidProperty());
    EXPECT_EQ(information.getSecurityEnabled(value), status::invalidProperty());
    EXPECT_EQ(information.getSecurityFrozen(value), status::invalidProperty());
    EXPECT_EQ(information.getSecurityLocked(value), status::invalidProperty());
    EXPECT_TRUE(value);
    // canRun and the getter each tell the hook.
    EXPECT_EQ(statuses.size(), 8u);

    // Once the properties exist, the getters answer from them, and the tap shows that no security
    // command was sent.
    drive->setBool(properties::SecuritySupported(), true);
    drive->setBool(properties::SecurityFrozen(), false);
    EXPECT_EQ(information.getSecuritySupported(value), status::completedSuccessfully());
    EXPECT_TRUE(value);
    EXPECT_EQ(information.getSecurityFrozen(value), status::completedSuccessfully());
    EXPECT_FALSE(value);
    EXPECT_TRUE(tap->calls.empty());
}

TEST_F(SecurityInformationTest, TheEdriveAnswerIsAskedOfTheDriveOnlyWhenIdentificationHasNone)
{
    auto information = feature();
    bool eDrive = true;
    EXPECT_EQ(information.getEdriveState(eDrive), status::completedSuccessfully());
    EXPECT_FALSE(eDrive); // the profile lists 00h, 01h, 02h
    // With no EDriveSupported property, the answer is asked of the drive through the security
    // transport, so the tap saw calls.
    EXPECT_FALSE(tap->calls.empty());

    tap->calls.clear();
    // An explicit false property answers without any command.
    drive->setBool(properties::EDriveSupported(), false);
    eDrive = true;
    EXPECT_EQ(information.getEdriveState(eDrive), status::completedSuccessfully());
    EXPECT_FALSE(eDrive);
    EXPECT_TRUE(tap->calls.empty());

    drive->removeProperty(properties::EDriveSupported());
    drive->setBool(properties::TCGSupported(), false);
    // With neither the property nor TCG support there is nothing to ask, and the getter reports
    // invalidProperty.
    EXPECT_EQ(information.getEdriveState(eDrive), status::invalidProperty());
}

TEST_F(SecurityInformationTest, AnEdriveListsTheIeee1667Protocol)
{
    const SecurityMachine listsEe(tperProfileText(TCG_PROFILE_DIR, "unsupported"));
    // Drives built on the other profile report an eDrive on every security stack.
    for (const SecurityStack stack : marlux::testing::everySecurityStack) {
        bool eDrive = false;
        EXPECT_EQ(feature(makersDrive(listsEe, stack)).getEdriveState(eDrive), status::completedSuccessfully());
        EXPECT_TRUE(eDrive) << marlux::testing::stackName(stack);
    }
}

TEST_F(SecurityInformationTest, ATcgInitialisationFailureIsAnErrorForEdriveButUnsupportedForTheState)
{
    // Removing the security path makes TCG initialisation fail. getEdriveState turns that into a
    // category-14 error, while getTCGSecurityState still succeeds with Unsupported.
    machine.machine->setPathPresent(SecurityMachine::securityPath(SecurityStack::MakerNvme), false);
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

    drive->setBool(properties::TCGSupported(), false);
    tap->calls.clear();
    // With TCGSupported false, the state is Unsupported without asking the drive.
    EXPECT_EQ(feature().getTCGSecurityState(state), status::completedSuccessfully());
    EXPECT_EQ(state, "Unsupported");
    EXPECT_TRUE(tap->calls.empty());
}

TEST_F(SecurityInformationTest, ARaidVolumeGetsCode11FromEveryGetterAndAnUnknownState)
{
    // On a RAID volume each getter is refused before any command goes out. The string state is
    // still set to Unknown, and lastStatus keeps the refusal.
    drive->setBool(properties::RAID(), true);
    auto information = feature();
    bool value = false;
    std::string state = "untouched";
    EXPECT_EQ(information.getSecurityLocked(value), status::cannotRunOnRaidVolume());
    EXPECT_EQ(information.getEdriveState(value), status::cannotRunOnRaidVolume());
    EXPECT_EQ(information.getTCGSecurityState(state), status::cannotRunOnRaidVolume());
    EXPECT_EQ(state, "Unknown");
    EXPECT_EQ(information.lastStatus, status::cannotRunOnRaidVolume());
    EXPECT_TRUE(tap->calls.empty());
}

} // namespace
