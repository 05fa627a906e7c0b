// The real executable, in processes of its own on machine files of a test folder: its
// exit status is the customer build's filtered code.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <utility>
#include <vector>

#include "tests/marlux/ToolRun.h"
#include "tests/support/MachineFixture.h"
#include "tests/support/TemporaryFolder.h"

namespace {

using marlux::testing::TemporaryFolder;

struct ProgramRun {
    int status = -1;
    std::string out;
};

// What a shell command line writes to standard output, and its exit status.
ProgramRun runShell(const std::string& command)
{
    ProgramRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;) {
        run.out.append(buffer, got);
    }
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The environment and the words are the test's own; none holds a quote.
ProgramRun runCommand(const std::string& environment, const std::string& words, const std::string& input = "")
{
    return runShell("printf '" + input + "' | env " + environment + " '" + MARLUX_PROGRAM + "' " + words + " 2>&1");
}

ProgramRun runProgram(const std::string& machine, const std::string& words, const std::string& input = "")
{
    return runCommand("MARLUX_MACHINE='" + machine + "'", words, input);
}

TEST(Program, RunsOnTheMachineFileItIsGiven)
{
    const TemporaryFolder folder;
    const std::string machine = folder.file("machine.json");
    std::ofstream(machine) << marlux::testing::machineFixtureText("default.json");

    const auto version = runProgram(machine, "version");
    EXPECT_EQ(version.status, 0);
    EXPECT_NE(version.out.find("8.0.42"), std::string::npos) << version.out;

    const auto show = runProgram(machine, "show");
    EXPECT_EQ(show.status, 0) << show.out;
    EXPECT_NE(show.out.find("QJ2240A01234480GN"), std::string::npos) << show.out;

    // A job status error (2) and an unknown drive (7) reach the process as 1.
    const auto unknown = runProgram(machine, "show -voraxssd 42");
    EXPECT_EQ(unknown.status, 1) << unknown.out;
    EXPECT_NE(unknown.out.find("Error: Invalid drive identifier"), std::string::npos) << unknown.out;
    const auto notThere = runProgram(machine, "/d:42 /s");
    EXPECT_EQ(notThere.status, 1);
    EXPECT_EQ(notThere.out, "");
}

// Each listed drive's firmware by its device path, from the text form of "show".
std::map<std::string, std::string> firmwareByPath(const std::string& listing)
{
    std::map<std::string, std::string> found;
    std::istringstream lines(listing);
    std::string path;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("DevicePath : ", 0) == 0) {
            path = line.substr(std::strlen("DevicePath : "));
        } else if (line.rfind("Firmware : ", 0) == 0) {
            found[path] = line.substr(std::strlen("Firmware : "));
        }
    }
    return found;
}

// The part of a listing or load transcript that belongs to the drive with the serial
// number: from its heading to the next drive's.
std::string transcriptOf(const std::string& transcript, const std::string& serial)
{
    const auto heading = transcript.find(" " + serial + " -\n");
    if (heading == std::string::npos) {
        return {};
    }
    const auto next = transcript.find("\n- ", heading);
    return transcript.substr(heading, next == std::string::npos ? std::string::npos : next - heading);
}

std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

// The README's run, each command a new process on the state file made from the built-in
// machine on first use: "load -force" updates exactly the drive the built-in store holds
// an image for, and "show" then lists its new firmware, now current; an image file then
// updates a drive the store holds nothing for.
TEST(Program, TheReadmeRunUpdatesTheDefaultMachinesEligibleDrives)
{
    constexpr char eligibleSerial[] = "PHQD0512D3308T7";
    constexpr char eligiblePath[] = R"(\\\\.\\PHYSICALDRIVE90)"; // as the listing writes it
    const TemporaryFolder folder;
    const std::string stateHome = "-u MARLUX_MACHINE XDG_STATE_HOME='" + folder.path().string() + "'";

    const auto first = runCommand(stateHome, "show");
    ASSERT_EQ(first.status, 0) << first.out;
    ASSERT_TRUE(std::filesystem::exists(folder.file("marlux/machine.json")));
    auto expected = firmwareByPath(first.out);
    ASSERT_EQ(expected[eligiblePath], "9309") << first.out;

    // Beside it the machine holds other makers' drives, RAID volumes and drives no longer
    // supported, which the customer build reports as 1.
    const auto load = runCommand(stateHome, "load -force");
    EXPECT_EQ(load.status, 1) << load.out;
    EXPECT_EQ(occurrences(load.out, "S U C C E S S"), 1) << load.out;
    const std::string updated = transcriptOf(load.out, eligibleSerial);
    EXPECT_TRUE(marlux::testing::has(updated, "S U C C E S S")) << load.out;
    EXPECT_TRUE(marlux::testing::has(updated, "Status : Firmware updated successfully.")) << load.out;

    expected[eligiblePath] = "9310";
    const auto after = runCommand(stateHome, "show");
    EXPECT_EQ(firmwareByPath(after.out), expected);
    EXPECT_TRUE(marlux::testing::has(transcriptOf(after.out, eligibleSerial),
                                     "FirmwareUpdateAvailable : The selected drive contains current firmware"))
        << after.out;

    const std::string image = folder.file("E2010500.bin");
    const std::string make = std::string("'") + MARLUX_FWIMAGE +
                             "' --protocol nvme --family 'VORAX CSHH9XE512G5T' --revision E2010500 --from E2010480 "
                             "--body-size 1600000 --output '" +
                             image + "'";
    ASSERT_EQ(std::system(make.c_str()), 0);
    const auto fromFile = runCommand(stateHome, "load -force -voraxssd PHCS0512A0731T5 -source '" + image + "'");
    EXPECT_EQ(fromFile.status, 0) << fromFile.out;
    expected[R"(\\\\.\\PHYSICALDRIVE4)"] = "E2010500";
    EXPECT_EQ(firmwareByPath(runCommand(stateHome, "show").out), expected);
}

// An image for a simulated drive, made by the image tool.
std::string makeImage(const TemporaryFolder& folder, const std::string& protocol, const std::string& family,
                      const std::string& revision, const std::string& bodySize)
{
    const std::string image = folder.file(revision + ".bin");
    const std::string make = std::string("'") + MARLUX_FWIMAGE + "' --protocol " + protocol + " --family '" + family +
                             "' --revision " + revision + " --body-size " + bodySize + " --output '" + image + "'";
    EXPECT_EQ(std::system(make.c_str()), 0) << make;
    return image;
}

// The machine file asks for the machine's power cycle, which the next run performs.
void requestPowerCycle(const std::string& machine)
{
    std::ifstream in(machine);
    std::stringstream text;
    text << in.rdbuf();
    const std::string json = text.str();
    ASSERT_EQ(json.front(), '{');
    std::ofstream(machine) << "{\"powerCycle\": true," << json.substr(1);
}

std::string firmwareOf(const std::string& listing, const std::string& serial)
{
    const std::string drive = transcriptOf(listing, serial);
    const auto line = drive.find("\nFirmware : ");
    return line == std::string::npos ? "" : drive.substr(line + 12, drive.find('\n', line + 1) - line - 12);
}

// Every road that leaves the new firmware for later: each drive keeps its image across the
// processes, and a listing shows the old firmware until the machine file asks for a power
// cycle, then the new. An NVMe commit without activation keeps its image in the slot for
// an activation and the power cycle after it.
TEST(Program, DeferredUpdatesRunAtThePowerCycleTheMachineFileAsksFor)
{
    struct Road {
        const char* serial;
        std::string words;
        const char* before;
        const char* after;
    };
    const auto run = [](const std::string& machine, const std::vector<Road>& roads) {
        for (const Road& road : roads) {
            const auto load =
                runProgram(machine, "load -force -voraxssd " + std::string(road.serial) + " " + road.words);
            EXPECT_EQ(load.status, 0) << load.out;
        }
        const auto before = runProgram(machine, "show");
        requestPowerCycle(machine);
        const auto after = runProgram(machine, "show");
        for (const Road& road : roads) {
            EXPECT_EQ(firmwareOf(before.out, road.serial), road.before) << road.words;
            EXPECT_EQ(firmwareOf(after.out, road.serial), road.after) << road.words;
        }
    };
    const TemporaryFolder folder;
    constexpr char nvme[] = "PHYU0800B1142W8";
    const auto nvmeImage = [&](const char* revision) {
        return makeImage(folder, "nvme", "VORAX YUPW2WZ800G8Y", revision, "9000");
    };

    // The default machine, its module activating at its power cycle.
    const std::string workstation = folder.file("default.json");
    std::string json = marlux::testing::machineFixtureText("default.json");
    const std::string module = "\"type\": \"nvdimm\",";
    json.insert(json.find(module) + module.size(), " \"activatesAtPowerCycle\": true,");
    std::ofstream(workstation) << json;
    run(workstation,
        {{nvme, "-source '" + nvmeImage("Q1320140") + "' Slot=3 Action=0", "Q1320120", "Q1320130"},
         {nvme, "-source '" + nvmeImage("Q1320130") + "' Slot=2 Action=1", "Q1320120", "Q1320130"},
         {"NV0512A2201845", "-source '" + makeImage(folder, "fmi", "VORAX NVD512G1", "01.03.00", "3000") + "'",
          "01.02.00", "01.03.00"}});
    // The image the first commit kept in slot 3, activated and then run by a power cycle.
    run(workstation, {{nvme, "Slot=3", "Q1320130", "Q1320140"}});

    // ATA DOWNLOAD MICROCODE 0Eh ("download only"), and an NVMe update without its reset.
    const std::string products = folder.file("products.json");
    std::ofstream(products) << marlux::testing::machineFixtureText("products.json");
    run(products,
        {{"BTYV82410072256AGN",
          "-source '" + makeImage(folder, "ata", "VORAX YVBSLHPB256G1", "KV01A2C0", "200000") + "'", "KV01A2B0",
          "KV01A2C0"},
         {"PHEP05120388K",
          "-source '" + makeImage(folder, "nvme", "KELM EPPPJ649 NVME 512GB U2", "Q1320130", "9000") + "' NoReset=true",
          "Q1320120", "Q1320130"}});
}

TEST(Program, AMachineFileThatCannotBeReadIsReported)
{
    const TemporaryFolder folder;
    const std::string machine = folder.file("broken.json");
    std::ofstream(machine) << "{\"devices\": [";
    const auto run = runProgram(machine, "show");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("broken.json"), std::string::npos) << run.out;

    // Neither waits on a writer nor reads without end.
    const std::string pipe = folder.file("pipe.json");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    for (const std::string& special : {pipe, std::string("/dev/zero")}) {
        const auto refused = runProgram(special, "show");
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.out, "marlux: " + special + ": not a regular file\n");
    }
}

// The program as a user has it: its files copied into a folder of their own, whose name
// holds letters beyond ASCII, with its store module or without. Runs in a process of its
// own on a copy of the default machine; standard error apart.
class CopiedProgram {
public:
    // Its store module is the one built with it, or the file given (a test module).
    CopiedProgram(const TemporaryFolder& folder, const std::string& name, bool withModules,
                  const std::filesystem::path& moduleFile = {})
        : folder_(folder), home_(folder.path() / name)
    {
        namespace fs = std::filesystem;
        const fs::path built = fs::path(MARLUX_PROGRAM).parent_path();
        fs::create_directories(home_);
        for (const char* file : {"marlux", "libmarlux.so", "LSI.AdapterAPI.4.02.dll"}) {
            fs::copy_file(built / file, home_ / file);
        }
        if (withModules) {
            module_ =
                home_ / "FirmwareModules" / (moduleFile.empty() ? fs::path("fwbundle.so") : moduleFile.filename());
            fs::create_directory(home_ / "FirmwareModules");
            fs::copy_file(moduleFile.empty() ? built / "FirmwareModules" / "fwbundle.so" : moduleFile, module_);
            fs::permissions(home_ / "FirmwareModules", fs::perms(0755));
            fs::permissions(module_, fs::perms(0755));
        }
    }

    const std::filesystem::path& module() const { return module_; }

    struct Run {
        int status = -1;
        std::string out;
        std::string err;
    };
    // A run on a fresh copy of the default machine.
    Run run(const std::string& words) const
    {
        const std::string machine = folder_.file("machine.json");
        std::ofstream(machine) << marlux::testing::machineFixtureText("default.json");
        return runOn(machine, words);
    }
    // A run on the machine file given, which keeps its state; the environment's settings
    // are the test's own and hold no quote.
    Run runOn(const std::string& machine, const std::string& words, const std::string& environment = "") const
    {
        const std::string err = folder_.file("err.txt");
        const ProgramRun program = runShell("env MARLUX_MACHINE='" + machine + "' " + environment + " '" +
                                            (home_ / "marlux").string() + "' " + words + " 2>'" + err + "' </dev/null");
        Run result{program.status, program.out, ""};
        std::stringstream text;
        text << std::ifstream(err).rdbuf();
        result.err = text.str();
        return result;
    }

private:
    const TemporaryFolder& folder_;
    std::filesystem::path home_;
    std::filesystem::path module_;
};

// A store module the trust check refuses leaves the drives as if there were none: the same
// results and exit codes, and standard error names the file and why. A passing run's
// standard error is empty.
TEST(Program, AStoreModuleRefusedForItsRightsIsNamedOnStandardError)
{
    const TemporaryFolder folder;
    const CopiedProgram trusted(folder, std::string("T\xC3\xA9l\xC3\xA9") + "chargements/marlux", true);
    const CopiedProgram refused(folder, "refused", true);
    std::filesystem::permissions(refused.module().parent_path(), std::filesystem::perms(0777));
    const CopiedProgram none(folder, "none", false);

    const auto updated = trusted.run("load -force");
    EXPECT_EQ(occurrences(updated.out, "S U C C E S S"), 1) << updated.out;
    EXPECT_EQ(updated.err, "");

    const std::string line =
        "Firmware module skipped, its folder is writable by group or others: " + refused.module().string() + "\n";
    for (const char* words : {"load -force", "show"}) {
        SCOPED_TRACE(words);
        const auto without = none.run(words);
        const auto skipped = refused.run(words);
        EXPECT_EQ(skipped.status, without.status);
        EXPECT_EQ(skipped.out, without.out);
        EXPECT_EQ(without.err, "");
        EXPECT_EQ(skipped.err, line);
    }
    // An installer's silent run prints nothing, this line neither.
    EXPECT_EQ(refused.run("/s").err, "");
    std::filesystem::permissions(refused.module().parent_path(), std::filesystem::perms(0755));
}

// The default machine in virtual time, with members added to the descriptions of devices
// (each a text such as "\"checksImages\": false").
std::string defaultMachineWith(const std::vector<std::pair<std::string, std::string>>& members)
{
    std::string json = marlux::testing::machineFixtureText("default.json");
    for (const auto& [id, member] : members) {
        json = marlux::testing::withModelMember(json, id.c_str(), member);
    }
    return "{\"clock\": \"virtual\"," + json.substr(json.find('{') + 1);
}

// A store module that offers the drive two images, where the module runs what it is given
// only from its next power cycle: the first image has not run when the second would go,
// so the update stops after the first, says so, and the power cycle runs it. A module that
// offers it one image updates it: the module reports the image staged for its power cycle.
TEST(Program, AStageThatHasNotRunWhenTheNextWouldGoStopsTheUpdate)
{
    const TemporaryFolder folder;
    const CopiedProgram program(folder, "program", true, std::string(FIRMWARE_TEST_MODULES) + "/twoimages.so");
    const CopiedProgram oneImage(folder, "one", true, std::string(FIRMWARE_TEST_MODULES) + "/image.so");
    const std::string machine = folder.file("machine.json");
    std::ofstream(machine) << defaultMachineWith({{"nvdimm0", "\"activatesAtPowerCycle\": true"}});
    const std::string last = makeImage(folder, "fmi", "VORAX NVD512G1", "01.04.00", "3000");
    const std::string environment = "FWMODULE_IMAGE='" +
                                    makeImage(folder, "fmi", "VORAX NVD512G1", "01.03.00", "3000") +
                                    "' FWMODULE_IMAGE2='" + last + "' FWMODULE_DESTINATION=01.04.00";

    const auto load = program.runOn(machine, "load -force -voraxssd NV0512A2201845", environment);
    EXPECT_EQ(load.status, 1) << load.out;
    EXPECT_FALSE(marlux::testing::has(load.out, "S U C C E S S")) << load.out;
    EXPECT_TRUE(marlux::testing::has(
        load.out, "Status : Firmware update incomplete: 1 of 2 firmware stages were sent, then the drive still ran "
                  "its previous firmware, so the next stage was not sent. Please reboot the system and run the "
                  "firmware update again."))
        << load.out;
    requestPowerCycle(machine);
    EXPECT_EQ(firmwareOf(program.runOn(machine, "show").out, "NV0512A2201845"), "01.03.00");

    const auto updated = oneImage.runOn(machine, "load -force -voraxssd NV0512A2201845",
                                        "FWMODULE_IMAGE='" + last + "' FWMODULE_DESTINATION=01.04.00");
    EXPECT_EQ(updated.status, 0) << updated.out;
    EXPECT_TRUE(marlux::testing::has(updated.out, "S U C C E S S")) << updated.out;
    EXPECT_EQ(firmwareOf(program.runOn(machine, "show").out, "NV0512A2201845"), "01.03.00");
    requestPowerCycle(machine);
    EXPECT_EQ(firmwareOf(program.runOn(machine, "show").out, "NV0512A2201845"), "01.04.00");
}

// The product whose update the tool reports as staged for the next power cycle names a
// staged revision only where the drive reported one, which these drives do not: never the
// revision a store module named, which may be another image's or one the drive went back
// from, and never an empty one. The power cycle runs what the drive kept.
TEST(Program, TheStagingProductNamesNoRevisionTheDriveDidNotReport)
{
    constexpr char serial[] = "PHCS0512A0731T5";
    const TemporaryFolder folder;
    const CopiedProgram program(folder, "program", true, std::string(FIRMWARE_TEST_MODULES) + "/image.so");
    const std::string image = makeImage(folder, "nvme", "VORAX BRANNOQUEL M2", "E2010490", "200000");
    // The same image with its last byte changed.
    const std::string broken = folder.file("broken.bin");
    std::filesystem::copy_file(image, broken);
    {
        std::fstream file(broken, std::ios::in | std::ios::out | std::ios::binary);
        file.seekg(-1, std::ios::end);
        const auto last = static_cast<char>(file.get() ^ 0xFF);
        file.seekp(-1, std::ios::end);
        file.put(last);
    }
    const auto asStagingProduct = [](const std::string& json) {
        return marlux::testing::withModelText(json, "nvme0", "\"VORAX CSHH9XE512G5T\"", "\"VORAX BRANNOQUEL M2\"");
    };
    const std::string staging = asStagingProduct(defaultMachineWith({}));
    // A careless drive that goes back to the slot it ran when the image it activated is
    // broken; it runs from a slot the image does not go to.
    const std::string goesBack = marlux::testing::withModelText(
        asStagingProduct(
            defaultMachineWith({{"nvme0", "\"checksImages\": false"}, {"nvme0", "\"revertsBrokenImage\": true"}})),
        "nvme0", R"("slots": ["E2010480", ""], "active": 1)", R"("slots": ["E2010470", "E2010480"], "active": 2)");
    const auto offer = [](const std::string& file, const char* destination) {
        return "FWMODULE_IMAGE='" + file + "' FWMODULE_DESTINATION=" + destination;
    };
    const struct {
        const char* name;
        const std::string& machine;
        std::string words;
        std::string environment;
        const char* runsAfterPowerCycle;
    } cases[] = {
        {"an image file", staging, "-source '" + image + "'", "", "E2010490"},
        {"a store module that names the revision", staging, "", offer(image, "E2010490"), "E2010490"},
        {"a store module that names another image's revision", staging, "", offer(image, "E2010500"), "E2010490"},
        {"a careless drive that went back to its old slot", goesBack, "", offer(broken, "E2010490"), "E2010480"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string machine = folder.file("machine.json");
        std::ofstream(machine) << test.machine;
        const auto load =
            program.runOn(machine, "load -force -voraxssd " + std::string(serial) + " " + test.words, test.environment);
        EXPECT_EQ(load.status, 0) << load.out;
        EXPECT_TRUE(marlux::testing::has(load.out, "Status : Firmware updated successfully. Please power cycle the "
                                                   "system to apply the staged firmware."))
            << load.out;
        EXPECT_FALSE(marlux::testing::has(load.out, "Staged firmware revision")) << load.out;
        requestPowerCycle(machine);
        EXPECT_EQ(firmwareOf(program.runOn(machine, "show").out, serial), test.runsAfterPowerCycle);
    }
}

// A careless drive that goes back to the slot it ran before when the image it activated is
// broken, given a cut image by a store module that names the revision the update brings: on
// the inbox NVMe driver and the maker's the drive still reports its old revision, and the
// update fails, saying so. The power cycle keeps the old revision. (The tool cannot reset
// the controllers behind this machine's RAID driver: its update there asks for the reboot.)
TEST(Program, ADriveThatWentBackToItsOldRevisionIsNotUpdated)
{
    // Each drive runs from a slot the image does not go to.
    const struct {
        const char* model;
        const char* serial;
        const char* revision;
        const char* slots;
        const char* fromSlotTwo;
    } drives[] = {{"nvme0", "PHCS0512A0731T5", "E2010480", R"("slots": ["E2010480", ""], "active": 1)",
                   R"("slots": ["E2010470", "E2010480"], "active": 2)"},
                  {"nvme1", "PHYU0800B1142W8", "Q1320120",
                   R"("slots": ["Q1320120", "", ""], "active": 1, "slot1ReadOnly": true)",
                   R"("slots": ["Q1320110", "Q1320120", ""], "active": 2, "slot1ReadOnly": false)"}};
    const TemporaryFolder folder;
    const CopiedProgram program(folder, "program", true, std::string(FIRMWARE_TEST_MODULES) + "/image.so");
    const std::string cut = makeImage(folder, "nvme", "VORAX CSHH9XE512G5T", "E2010500", "200000");
    std::filesystem::resize_file(cut, std::filesystem::file_size(cut) - 600);
    for (const auto& drive : drives) {
        SCOPED_TRACE(drive.model);
        const std::string machine = folder.file("machine.json");
        std::ofstream(machine) << marlux::testing::withModelText(
            defaultMachineWith(
                {{drive.model, "\"checksImages\": false"}, {drive.model, "\"revertsBrokenImage\": true"}}),
            drive.model, drive.slots, drive.fromSlotTwo);
        const auto load = program.runOn(machine, "load -force -voraxssd " + std::string(drive.serial),
                                        "FWMODULE_IMAGE='" + cut + "' FWMODULE_DESTINATION=E2010500");
        EXPECT_EQ(load.status, 1) << load.out;
        EXPECT_FALSE(marlux::testing::has(load.out, "S U C C E S S")) << load.out;
        EXPECT_TRUE(marlux::testing::has(load.out, "Status : Firmware update failed: the drive still runs " +
                                                       std::string(drive.revision) +
                                                       " after the new firmware was activated; it refused or "
                                                       "reverted the image."))
            << load.out;
        requestPowerCycle(machine);
        EXPECT_EQ(firmwareOf(program.runOn(machine, "show").out, drive.serial), drive.revision);
    }
}

// A store module that names the revision a maker's SAS drive runs asks for a re-flash: the
// image activates with its download and the drive runs the same revision as before, which
// is what was asked for, not a refused image.
TEST(Program, AReflashTheStoreAsksForSucceedsOnASasDrive)
{
    const TemporaryFolder folder;
    const CopiedProgram program(folder, "program", true, std::string(FIRMWARE_TEST_MODULES) + "/image.so");
    const std::string machine = folder.file("machine.json");
    std::ofstream(machine) << marlux::testing::fixtureText(std::string(MARLUX_TEST_DATA) + "/marlux/two-drives.json");
    const std::string image = makeImage(folder, "scsi", "VORAX CSHH9XE512", "0480", "9000");
    const auto load = program.runOn(machine, "load -force -voraxssd PHCS0512A0990T5",
                                    "FWMODULE_IMAGE='" + image + "' FWMODULE_DESTINATION=0480");
    EXPECT_EQ(load.status, 0) << load.out;
    EXPECT_TRUE(marlux::testing::has(load.out, "S U C C E S S")) << load.out;
    EXPECT_EQ(firmwareOf(program.runOn(machine, "show").out, "PHCS0512A0990T5"), "0480");
}

} // namespace
