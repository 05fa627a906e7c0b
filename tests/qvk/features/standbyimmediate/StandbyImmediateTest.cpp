// STANDBY IMMEDIATE: its gates, the command, and the time-outs around it.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qvk/commands/commands_ata/Commands_ATA.h"
#include "qvk/core/Device.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/features/standbyimmediate/StandbyImmediate.h"
#include "tests/qvk/features/FeatureStacks.h"
#include "tests/support/ScriptedCommandPath.h"

namespace {

using marlux::testing::ScriptedCommandPath;
using qvk::core::Payload;
using qvk::core::Status;
using qvk::features::standby_immediate::StandbyImmediate;
namespace properties = qvk::core::properties;
namespace status = qvk::core::status;

// Matches the hook signature of a context pointer plus a status. The context must point to a
// `std::vector<Status>`.
void recordStatus(void* statuses, const Status& status)
{
    static_cast<std::vector<Status>*>(statuses)->push_back(status);
}

// Each case fails exactly one gate: not a Vorax drive, an error string set, or no ATA command set.
// Each refusal must be returned, reported twice through the status hook, and leave the history
// empty, so no command reached even the absent path, which would have recorded it.
TEST(StandbyImmediate, GatesInOrderAndNothingSentOnARefusal)
{
    const struct {
        bool vorax;
        const char* error;
        bool ata;
        Status expected;
    } cases[] = {
        {false, "", true, status::driveIsNotVoraxSsd()},
        {true, "Failed", true, status::driveInDisableLogicalState()},
        {true, "", false, status::commandSetNotSupported()},
    };
    for (const auto& test : cases) {
        auto device = std::make_shared<qvk::core::Device>();
        device->setBool(properties::Vorax(), test.vorax);
        device->setString(properties::ErrorString(), test.error);
        if (test.ata) {
            device->setCommandSet("ATA", "absent");
        } else {
            device->setCommandSet("NVME", "absent");
        }
        StandbyImmediate standby(device);
        std::vector<Status> statuses;
        standby.hookContext = &statuses;
        standby.statusHook = &recordStatus;
        EXPECT_EQ(standby.sendCommand(), test.expected);
        EXPECT_EQ(statuses, (std::vector<Status>{test.expected, test.expected}));
        EXPECT_TRUE(device->history.getEntries().empty());
    }
}

// The responder reads both paths' timeouts while the command is in flight. Both must read 20 s
// even though they are set to 1.5 s and 7 s, and afterwards each path has its own value back.
TEST(StandbyImmediate, SendsE0hWithTwentySecondsAndPutsEachPathsTimeOutBack)
{
    auto device = std::make_shared<qvk::core::Device>();
    device->setBool(properties::Vorax(), true);
    std::vector<std::int64_t> timeoutsSeen;
    std::shared_ptr<ScriptedCommandPath> other;
    const Status failure(1, 1167, "The device is not connected.");
    // `other` is captured by reference and assigned before the command runs, so the lambda sees
    // the second path.
    auto path = std::make_shared<ScriptedCommandPath>("ata", [&](const qvk::core::Command&, const Payload&) {
        timeoutsSeen.push_back(device->getCommandPath("ata")->getTimeoutNs());
        timeoutsSeen.push_back(other->getTimeoutNs());
        return ScriptedCommandPath::Answer{failure, Payload(), nullptr};
    });
    // The second path shares the first path's responder, but the command set maps only to "ata".
    other = std::make_shared<ScriptedCommandPath>("other", path->responder);
    path->setTimeoutNs(1500000000);
    other->setTimeoutNs(7000000000);
    device->addCommandPath(path);
    device->addCommandPath(other);
    device->setCommandSet("ATA", "ata");

    StandbyImmediate standby(device);
    // The responder's failure comes back unchanged from `sendCommand`.
    EXPECT_EQ(standby.sendCommand(), failure);
    // 20000000000 ns = 20 s. Each call pushes two values, so exactly one call reached the
    // responder.
    EXPECT_EQ(timeoutsSeen, (std::vector<std::int64_t>{20000000000, 20000000000}));
    EXPECT_EQ(path->getTimeoutNs(), 1500000000);
    EXPECT_EQ(other->getTimeoutNs(), 7000000000);
    const auto command = marlux::testing::sentRecord<qvk::commands::ata::Command>(*device, -1);
    EXPECT_EQ(command.getName(), "StandbyImmediate");
    // The command byte is 0xE0 and the command moves no data.
    EXPECT_EQ(command.currentTaskFile, (qvk::commands::ata::TaskFile{0, 0, 0, 0, 0, 0x40, 0xE0, 0}));
    EXPECT_TRUE(command.dataNone);
}

class StandbyOnTheDrive : public marlux::testing::AtaFeatureStack {};

// Against the drive stack, a successful standby also leaves the path's timeout of 2.5 s in place,
// not only the failing run above.
TEST_F(StandbyOnTheDrive, TheDriveGoesToStandbyAndItsPathKeepsItsOwnTimeout)
{
    device->getCommandPath(qvk::constants::COMMAND_PATH_ATA_MSFT)->setTimeoutNs(2500000000);
    StandbyImmediate standby(device);
    EXPECT_FALSE(drive()->inStandby());
    EXPECT_EQ(standby.sendCommand(), status::completedSuccessfully());
    EXPECT_TRUE(drive()->inStandby());
    // Exactly one command reaches the drive, and its command register is 0xE0.
    ASSERT_EQ(received().size(), 1u);
    EXPECT_EQ(received()[0].current.command, 0xE0);
    EXPECT_EQ(device->getCommandPath(qvk::constants::COMMAND_PATH_ATA_MSFT)->getTimeoutNs(), 2500000000);
}

} // namespace
