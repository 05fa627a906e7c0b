// The two entry points and their exit codes, the stream exports, and the drive feature's
// life: it ends with the run.
#include "marlux/KelmVoraxSSDFeature.h"
#include "platform/sim/Machine.h"
#include "tests/marlux/ToolRun.h"

namespace {

using marlux::testing::runTool;
using platform::sim::Machine;
using platform::sim::MachineInstall;

// The error codes a run of "load" ends with on a machine without drives, by the
// selector: 7 for an unknown drive, 201 for a malformed line.
TEST(EntryPoints, TheProgramPassesOnlyItsFourCodesAndTheExportPassesAll)
{
    // A machine with no drives.
    const MachineInstall install{Machine::fromJson("{}")};
    struct Case {
        std::vector<std::string> arguments;
        int plain;
        int customer;
    };
    // Each case gives the arguments, the plain program's exit code and the exit code from
    // KelmMain; every case except version gives 1 from the customer entry.
    for (const Case& c :
         {Case{{"version"}, 0, 0}, Case{{"load", "-voraxssd", "99"}, 7, 1}, Case{{"load", "-voraxssd", "ABC"}, 7, 1},
          Case{{"show", "-nothing"}, 201, 1}, Case{{"show", "-voraxssd", "4"}, 2, 1}}) {
        SCOPED_TRACE(c.arguments.front() + " " + c.arguments.back());
        EXPECT_EQ(runTool(c.arguments).exitCode, c.plain);
        // The same arguments are run through the customer entry point, KelmMain.
        EXPECT_EQ(runTool<marlux::KelmMain>(c.arguments).exitCode, c.customer);
    }
}

// Sets exitCode directly so that filterExitCode can be tested without running a command.
class CodeMain : public marlux::KelmMain {
public:
    explicit CodeMain(std::int32_t code) { exitCode = code; }
    std::int32_t filtered()
    {
        filterExitCode();
        return exitCode;
    }
};

TEST(EntryPoints, TheCustomerFilterComparesUnsigned)
{
    // Only 0, 1602 and 4000 pass unchanged; their neighbours and every negative code become 1,
    // since -1 compared as unsigned is 4294967295.
    for (const auto& [code, expected] : std::vector<std::pair<std::int32_t, std::int32_t>>{{0, 0},
                                                                                           {1, 1},
                                                                                           {2, 1},
                                                                                           {1601, 1},
                                                                                           {1602, 1602},
                                                                                           {1603, 1},
                                                                                           {3999, 1},
                                                                                           {4000, 4000},
                                                                                           {4001, 1},
                                                                                           {-5, 1},
                                                                                           {-1, 1},
                                                                                           {INT32_MIN, 1}}) {
        EXPECT_EQ(CodeMain(code).filtered(), expected) << code;
    }
}

TEST(EntryPoints, StreamExportsReturnThePreviousBufferAndANullBufferIsBad)
{
    std::stringbuf captured;
    // The redirect returns the buffer it replaced, and that buffer is used to restore cout.
    std::streambuf* const previous = redirectStdCoutStream(&captured);
    std::cout << "captured";
    EXPECT_EQ(redirectStdCoutStream(previous), &captured);
    EXPECT_EQ(captured.str(), "captured");
    EXPECT_EQ(std::cout.rdbuf(), previous);

    // A null buffer sets badbit on cerr, as basic_ios::rdbuf does.
    std::streambuf* const error = redirectStdCerrStream(nullptr);
    EXPECT_TRUE(std::cerr.bad());
    redirectStdCerrStream(error);
    // Restoring a real buffer clears the stream state again.
    EXPECT_TRUE(std::cerr.good());

    std::stringbuf input("y\n");
    std::streambuf* const oldIn = redirectStdCinStream(&input);
    EXPECT_EQ(std::cin.get(), 'y');
    redirectStdCinStream(oldIn);
}

TEST(EntryPoints, MainMarluxRunsOnTheInstalledMachine)
{
    const MachineInstall install{Machine::fromJson("{}")};
    std::string program = "marlux";
    std::string verb = "version";
    // argv ends with a null pointer after argc's two entries.
    char* argv[] = {program.data(), verb.data(), nullptr};
    std::stringbuf out;
    std::streambuf* const previous = redirectStdCoutStream(&out);
    const int code = mainMarlux(2, argv);
    redirectStdCoutStream(previous);
    EXPECT_EQ(code, 0);
    // The version output contains 8.0.42.
    EXPECT_NE(out.str().find("8.0.42"), std::string::npos);
}

// Repeated runs from one host neither keep engines nor open handles.
TEST(EntryPoints, EveryRunEndsItsDriveFeature)
{
    // Unlike the empty machines above, this fixture has drives, so show lists something.
    const auto machine = Machine::fromJson(marlux::testing::machineFixtureText("default.json"));
    const MachineInstall install{machine};
    for (int i = 0; i < 3; ++i) {
        const auto run = runTool({"show"});
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_FALSE(run.out.empty());
        // After each run, none of the machine's handles remain open.
        EXPECT_EQ(machine->openHandleCount(), 0u);
    }
}

} // namespace
