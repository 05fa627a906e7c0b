// The real executable, in processes of its own on machine files of a test folder: its
// exit status is the customer build's filtered code.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>

#include "tests/marlux/ToolRun.h"
#include "tests/support/TemporaryFolder.h"

namespace {

using marlux::testing::TemporaryFolder;

struct ProgramRun {
    int status = -1;
    std::string out;
};

// The words are the test's own; none holds a quote.
ProgramRun runProgram(const std::string& machine, const std::string& words, const std::string& input = "")
{
    const std::string command =
        "printf '" + input + "' | MARLUX_MACHINE='" + machine + "' '" + MARLUX_PROGRAM + "' " + words + " 2>&1";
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

TEST(Program, AMachineFileThatCannotBeReadIsReported)
{
    const TemporaryFolder folder;
    const std::string machine = folder.file("broken.json");
    std::ofstream(machine) << "{\"devices\": [";
    const auto run = runProgram(machine, "show");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("broken.json"), std::string::npos) << run.out;
}

} // namespace
