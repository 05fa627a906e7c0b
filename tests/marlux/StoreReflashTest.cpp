// "load" in-process in both builds, from a program folder of its own whose FirmwareModules
// holds a test store module instead of the program's: it offers every drive the image file
// FWMODULE_IMAGE names and names FWMODULE_DESTINATION as the revision the update brings.
// A store that names the revision a drive runs asks for a re-flash.
#include <string>
#include <vector>

#include "marlux/BaseMain.h"
#include "platform/sim/Machine.h"
#include "platform/sim/ProgramMachine.h"
#include "platform/sim/devices/FirmwareImage.h"
#include "tests/marlux/ToolRun.h"
#include "tests/support/MachineFixture.h"
#include "tests/support/ModuleOffer.h"
#include "tests/support/TemporaryFolder.h"

namespace {

using marlux::testing::firmwareShown;
using marlux::testing::has;
using marlux::testing::runTool;
using marlux::testing::writeImage;
using platform::sim::Machine;
using platform::sim::MachineInstall;

// A re-flash the drive takes succeeds in both builds, and the drive runs the revision it
// ran. One the careful drive refuses leaves that same revision, which is no sign of a
// re-flash done: the update fails in both builds (SAS, where the download activates the
// image, and NVMe).
TEST(StoreReflash, TheNamedRevisionTheDriveRanIsAReflashOnlyWhereTheDriveTookTheImage)
{
    const struct {
        const char* name;
        std::string machine;
        const char* serial;
        platform::sim::FirmwareProtocol protocol;
        const char* family; // the image's
        const char* revision;
        bool taken;
    } cases[] = {
        {"a SAS drive takes the image",
         marlux::testing::fixtureText(std::string(MARLUX_TEST_DATA) + "/marlux/two-drives.json"), "PHCS0512A0990T5",
         platform::sim::FirmwareProtocol::Scsi, "VORAX CSHH9XE512", "0480", true},
        {"a SAS drive refuses an image for another drive",
         marlux::testing::fixtureText(std::string(MARLUX_TEST_DATA) + "/marlux/two-drives.json"), "PHCS0512A0990T5",
         platform::sim::FirmwareProtocol::Scsi, "ANOTHER SAS SSD", "0480", false},
        {"an NVMe drive refuses an image for another drive", std::string(platform::sim::defaultMachineJson()),
         "PHCS0512A0731T5", platform::sim::FirmwareProtocol::Nvme, "VORAX TTUH1PV400G4M", "E2010480", false},
    };
    const marlux::testing::TemporaryFolder folder;
    for (const auto& test : cases) {
        const marlux::testing::ModuleOffer offer(writeImage(folder, test.protocol, test.family, test.revision),
                                                 test.revision);
        for (const bool customer : {false, true}) {
            SCOPED_TRACE(std::string(test.name) + (customer ? ", the customer build" : ""));
            const auto machine = Machine::fromJson(test.machine, "machine.json");
            machine->clock().setVirtual(true);
            const MachineInstall install{machine};
            const std::vector<std::string> load{"load", "-force", "-voraxssd", test.serial};
            const auto run = customer ? runTool<marlux::KelmMain>(load) : runTool(load);
            EXPECT_EQ(run.exitCode, test.taken ? 0 : customer ? 1 : 53) << run.out;
            EXPECT_EQ(has(run.out, "S U C C E S S"), test.taken) << run.out;
            EXPECT_EQ(run.err, "");
            machine->powerCycle();
            EXPECT_EQ(firmwareShown(test.serial), test.revision);
        }
    }
}

} // namespace
