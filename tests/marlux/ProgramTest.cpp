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

#include "tests/marlux/ToolRun.h"
#include "tests/support/TemporaryFolder.h"

namespace {

using marlux::testing::TemporaryFolder;

struct ProgramRun {
    int status = -1;
    std::string out;
};

// The environment and the words are the test's own; none holds a quote.
ProgramRun runCommand(const std::string& environment, const std::string& words, const std::string& input = "")
{
    const std::string command =
        "printf '" + input + "' | env " + environment + " '" + MARLUX_PROGRAM + "' " + words + " 2>&1";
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

ProgramRun runProgram(const std::string& machine, const std::string& words, const std::string& input = "")
{
    return runCommand("MARLUX_MACHINE='" + machine + "'", words, input);
}

TEST(Program, RunsOnTheMachineFileItIsGiven)
{
    const TemporaryFolder folder;
    const std::string machine = folder.file("machine.json");
    std::ofstream(machine) << marlux::testing::fixtureMachine("default.json");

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

} // namespace
