// Installer-style switches become the tool's own grammar, ordered verb, options, targets,
// properties, on a machine without drives (so every "load" finds nothing to update); an
// empty drive switch on the built-in machine.
#include "platform/sim/Machine.h"
#include "platform/sim/ProgramMachine.h"
#include "tests/marlux/ToolRun.h"

namespace {

using marlux::testing::runTool;
using platform::sim::Machine;
using platform::sim::MachineInstall;

struct SwitchCase {
    std::vector<std::string> given;
    std::vector<std::string> translated;
    bool silent;
};

TEST(InstallerSwitches, TranslateIntoTheGrammarInItsOrder)
{
    const MachineInstall install{Machine::fromJson("{}")};
    using V = std::vector<std::string>;
    const std::vector<SwitchCase> cases = {
        {{}, V{"load", "-force"}, false},
        {{"-log", "f.txt"}, V{"load", "-force", "-log", "f.txt"}, false},
        {{"/s"}, V{"load", "-force", "-silent"}, true},
        {{"/S"}, V{"load", "-force", "-silent"}, true},
        {{"-SILENT"}, V{"load", "-force", "-silent"}, true},
        {{"/s", "/log=x.txt"}, V{"load", "-force", "-silent", "-log", "x.txt"}, true},
        {{"/d:1234"}, V{"load", "-force", "-voraxssd", "1234"}, false},
        {{"/x"}, V{"load", "-force", "-voraxssd", "/x"}, false},
        // Only "/S" alone is the silent switch: a capital S followed by more names a drive,
        // and a lower-case s makes no drive switch at all.
        {{"/SN:PHQD0512D3308T7"}, V{"load", "-force", "-voraxssd", "PHQD0512D3308T7"}, false},
        {{"/s", "/SN:PHQD0512D3308T7"}, V{"load", "-force", "-silent", "-voraxssd", "PHQD0512D3308T7"}, true},
        {{"/sn:PHQD0512D3308T7"}, V{"/sn:PHQD0512D3308T7"}, false},
        {{"/log=x.txt"}, V{"load", "-force", "-log", "x.txt"}, false},
        {{"/LOG=x.txt"}, V{"load", "-force", "-log", "x.txt"}, false},
        // The orders an installer may use.
        {{"/d:7", "/s"}, V{"load", "-force", "-silent", "-voraxssd", "7"}, true},
        {{"/s", "/d:7"}, V{"load", "-force", "-silent", "-voraxssd", "7"}, true},
        {{"-log", "f.txt", "-silent"}, V{"load", "-force", "-silent", "-log", "f.txt"}, true},
        {{"/log=f.txt", "/s"}, V{"load", "-force", "-silent", "-log", "f.txt"}, true},
        {{"load", "-voraxssd", "3", "-force", "Slot=2"}, V{"load", "-force", "-voraxssd", "3", "Slot=2"}, false},
        {{"load", "NoReset", "=", "true", "-f"}, V{"load", "-f", "NoReset", "=", "true"}, false},
        // "-force" once, and never after "show".
        {{"show", "-force"}, V{"show"}, false},
        {{"load", "-force", "-force"}, V{"load", "-force"}, false},
        {{"show", "/log=x.txt"}, V{"show", "-log", "x.txt"}, false},
        {{"load", "-voraxssd", "\\\\?\\SCSI#Disk&Ven_X#1#{53f56307}", "-ignoreDeviceID"},
         V{"load", "-voraxssd"},
         false},
        {{"-silent", "show"}, V{"load", "show", "-force", "-silent"}, true},
        // The grammar's own "load" with a silent switch; paths of this platform as values.
        {{"load", "-voraxssd", "5", "-silent"}, V{"load", "-silent", "-voraxssd", "5"}, true},
        {{"load", "-source", "/tmp/image.bin", "/s"}, V{"load", "-source", "/tmp/image.bin", "-silent"}, true},
        {{"show", "-log", "/tmp/x.txt"}, V{"show", "-log", "/tmp/x.txt"}, false},
        {{"-log", "/tmp/x.txt"}, V{"load", "-force", "-log", "/tmp/x.txt"}, false},
    };
    for (const SwitchCase& c : cases) {
        std::string given;
        for (const auto& word : c.given) {
            given += word + " ";
        }
        SCOPED_TRACE(given);
        const auto run = runTool(c.given);
        EXPECT_EQ(run.arguments, c.translated);
    }
}

// An installer line whose drive variable came out empty: on a machine where "load -force"
// updates a drive, nothing is scanned or sent, and the run says why.
TEST(InstallerSwitches, AnEmptyDriveSwitchSelectsNothing)
{
    const auto machine = Machine::fromJson(platform::sim::defaultMachineJson(), "default.json");
    const MachineInstall install{machine};
    for (const std::vector<std::string>& given : {std::vector<std::string>{"/x:"}, {"/s", "/SN:"}, {"/d:", "/s"}}) {
        SCOPED_TRACE(given.front() + " " + given.back());
        const auto run = runTool(given);
        EXPECT_EQ(run.exitCode, 7);
        EXPECT_EQ(run.out,
                  given.size() == 1 ? "Error: Provided device ID is invalid. Device could not be found.\n" : "");
        EXPECT_TRUE(machine->requests().empty());
        EXPECT_EQ(runTool<marlux::KelmMain>(given).exitCode, 1);
    }
}

TEST(InstallerSwitches, ASilentRunPrintsNothingAndEndsAsTheLoudOne)
{
    const MachineInstall install{Machine::fromJson("{}")};
    const auto loud = runTool({"show", "-voraxssd", "5"});
    const auto quiet = runTool({"show", "-voraxssd", "5", "/s"});
    EXPECT_NE(loud.exitCode, 0);
    EXPECT_FALSE(loud.out.empty());
    // "/s" after "show" adds a second verb: the framework refuses the line, silently.
    EXPECT_NE(quiet.exitCode, 0);
    EXPECT_EQ(quiet.out, "");

    const auto loudLoad = runTool({"load", "-voraxssd", "5"});
    const auto quietLoad = runTool({"load", "-voraxssd", "5", "-silent"});
    EXPECT_EQ(loudLoad.exitCode, 7);
    EXPECT_EQ(quietLoad.exitCode, 7);
    EXPECT_EQ(quietLoad.out, "");
    EXPECT_NE(loudLoad.out.find("Provided device ID is invalid."), std::string::npos);
}

} // namespace
