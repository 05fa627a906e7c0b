// The bare program's replay: the calls a run sent, issued again by handle with the run's
// buffer sizes and the replay's own memory, and their files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "bench/Replay.h"
#include "platform/sim/Machine.h"
#include "platform/sim/ProgramMachine.h"
#include "platform/win32/Scsi.h"
#include "platform/win32/Windows.h"
#include "tests/support/TemporaryFolder.h"

namespace {

using marlux::bench::Call;
using marlux::testing::TemporaryFolder;

// One ATA drive of 4096 sectors of 512 bytes, reached only at \\.\PhysicalDrive0 through the inbox
// disk driver; ToolRun opens it by a spelling in lower case.
constexpr char machineJson[] = R"({"devices": [{"id": "sata0", "type": "ataDrive", "model": "VORAX HAYJXFCG480G1",
  "serial": "QJ2240A0", "firmware": "G1010140", "media": {"sectorSize": 512, "sectors": 4096}}],
  "endpoints": [{"path": "\\\\.\\PhysicalDrive0", "driver": "inboxDisk", "device": "sata0", "port": "ata"}]})";

// What a run sends: an open by a spelling of its own, then an ATA command whose data
// lies in the caller's memory, and a control the driver refuses.
class ToolRun {
public:
    // The run leaves three calls in the machine's log: the open and both controls, since dropping
    // the first call leaves the replay none of the two controls to issue.
    ToolRun(USHORT flags, BYTE command) : data(512, 0)
    {
        const HANDLE disk =
            CreateFileA("\\\\.\\physicaldrive0", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        // Zero-initialised, so every field not set below is zero; Length must carry the
        // structure's own size.
        ATA_PASS_THROUGH_DIRECT block{};
        block.Length = sizeof(block);
        block.AtaFlags = flags;
        block.DataTransferLength = static_cast<ULONG>(data.size());
        block.TimeOutValue = 10;
        // The data buffer is this object's vector, so the logged input holds only its address and
        // not the bytes it points at.
        block.DataBuffer = data.data();
        // Index 6 of the current task file is the command register, so this byte is the ATA
        // command the drive runs.
        block.CurrentTaskFile[6] = command;
        DWORD returned = 0;
        // Only the first control decides identified; the second's result is ignored.
        identified = DeviceIoControl(disk, IOCTL_ATA_PASS_THROUGH_DIRECT, &block, sizeof(block), &block, sizeof(block),
                                     &returned, nullptr) != FALSE;
        // Four bytes are smaller than an ATA_PASS_THROUGH_DIRECT, so this is the control the
        // driver refuses; its logged result is false, which the test flips below.
        BYTE nothing[4] = {};
        DeviceIoControl(disk, IOCTL_ATA_PASS_THROUGH_DIRECT, nothing, sizeof(nothing), nothing, sizeof(nothing),
                        &returned, nullptr);
        CloseHandle(disk);
    }

    // Kept past the constructor so a test can overwrite it after the run and check that a replay
    // left it alone.
    std::vector<BYTE> data;
    bool identified = false;
};

TEST(Replay, IssuesEveryControlOnItsOpensHandleIntoItsOwnMemory)
{
    const auto machine = platform::sim::Machine::fromJson(machineJson);
    const platform::sim::MachineInstall install{machine};
    ToolRun run(ATA_FLAGS_DATA_IN | ATA_FLAGS_DRDY_REQUIRED, 0xEC); // IDENTIFY DEVICE
    ASSERT_TRUE(run.identified);
    // The machine's request log, turned into the replay's calls.
    const std::vector<Call> calls = marlux::bench::callsOf(machine->requests());
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_NE(calls[0].path, calls[1].path); // the control is logged by another spelling

    // The run's buffer is left as a mark: the replay must read into memory of its own.
    std::fill(run.data.begin(), run.data.end(), BYTE{0xEE});
    // Cleared so that the requests read below are the replay's alone.
    machine->clearRequests();
    marlux::bench::Replay replay(calls);
    const marlux::bench::ReplayOutcome outcome = replay.run();
    // An empty verdict means the replay issued every control and each ended as the tool's did.
    EXPECT_EQ(replay.verdict(outcome), "");
    EXPECT_EQ(outcome.controls, 2u);
    // Still all 0xEE: the replayed IDENTIFY wrote into the replay's own buffer, not into the
    // run's.
    EXPECT_EQ(run.data, std::vector<BYTE>(512, 0xEE));
    const auto replayed = machine->requests();
    ASSERT_EQ(replayed.size(), 3u);
    // The pass-through's input holds a buffer address, which in the replay points at other memory,
    // so for every call only the input sizes are compared; the refused control's four zero bytes
    // are compared whole below.
    for (std::size_t i = 0; i < replayed.size(); ++i) {
        EXPECT_EQ(replayed[i].code, calls[i].code) << i;
        EXPECT_EQ(replayed[i].outputBytes, calls[i].outputBytes) << i;
        EXPECT_EQ(replayed[i].input.size(), calls[i].input.size()) << i;
    }
    EXPECT_EQ(replayed[2].input, calls[2].input);

    // A replay that cannot issue a control, or whose calls end otherwise, says so.
    std::vector<Call> unopened = calls;
    // Without the open, neither control has a handle opened for it, so none is issued: 0 of 2.
    unopened.erase(unopened.begin());
    marlux::bench::Replay partial(unopened);
    EXPECT_EQ(partial.verdict(partial.run()), "the replay issued 0 of the tool's 2 controls");
    std::vector<Call> otherwise = calls;
    // The log now claims the refused control succeeded, while the replay's still fails, so exactly
    // one call ends otherwise.
    otherwise[2].result = true;
    marlux::bench::Replay different(otherwise);
    EXPECT_EQ(different.verdict(different.run()), "1 of the replay's calls ended otherwise than the tool's");
}

TEST(Replay, RefusesDataSentFromTheRunsMemory)
{
    const auto machine = platform::sim::Machine::fromJson(machineJson);
    const platform::sim::MachineInstall install{machine};
    // DATA_OUT means the drive would read from the run's buffer, whose bytes the log does not
    // hold.
    const ToolRun run(ATA_FLAGS_DATA_OUT, 0x3F); // WRITE LOG EXT
    const std::vector<Call> calls = marlux::bench::callsOf(machine->requests());
    marlux::bench::Replay replay(calls);
    const marlux::bench::ReplayOutcome outcome = replay.run();
    EXPECT_EQ(replay.verdict(outcome), "a pass-through sends data from the tool's memory, which the log does not hold");
    // The refusal comes before any control is issued, so the count stays at zero.
    EXPECT_EQ(outcome.controls, 0u);
}

TEST(Replay, TheProgramsRequestLogAndTheCompactFormHoldTheCallsTheMachineLogged)
{
    const TemporaryFolder folder("marlux-replay");
    const std::string machineFile = folder.file("machine.json");
    const std::string log = folder.file("requests.jsonl");
    // Written out so the program machine can load it through MARLUX_MACHINE.
    std::ofstream(machineFile) << machineJson;
    ::setenv("MARLUX_MACHINE", machineFile.c_str(), 1);
    ::setenv("MARLUX_REQUEST_LOG", log.c_str(), 1);
    const platform::sim::MachineInstall restore{nullptr};
    std::string error;
    const auto machine = platform::sim::installProgramMachine(error);
    ::unsetenv("MARLUX_MACHINE");
    ::unsetenv("MARLUX_REQUEST_LOG");
    ASSERT_TRUE(machine) << error;
    // The machine's own list, read below, is what the log file is compared against.
    machine->setRequestLogging(true);
    ToolRun(ATA_FLAGS_DATA_IN | ATA_FLAGS_DRDY_REQUIRED, 0xEC);
    machine->observeRequests(nullptr); // the log file is complete

    const std::vector<Call> logged = marlux::bench::callsOf(machine->requests());
    std::vector<Call> read;
    // The JSON-lines log is read, written to the compact form and read back; both the read and the
    // reread must match the logged calls in every field.
    ASSERT_TRUE(marlux::bench::readRequestLog(log, read, error)) << error;
    const std::string compact = folder.file("calls");
    std::vector<Call> again;
    ASSERT_TRUE(marlux::bench::writeCalls(compact, read, error)) << error;
    ASSERT_TRUE(marlux::bench::readCalls(compact, again, error)) << error;
    ASSERT_EQ(logged.size(), 3u);
    for (const std::vector<Call>* calls : {&read, &again}) {
        ASSERT_EQ(calls->size(), logged.size());
        for (std::size_t i = 0; i < logged.size(); ++i) {
            const Call& call = (*calls)[i];
            EXPECT_EQ(call.kind, logged[i].kind) << i;
            EXPECT_EQ(call.handle, logged[i].handle) << i;
            EXPECT_EQ(call.path, logged[i].path) << i;
            EXPECT_EQ(call.code, logged[i].code) << i;
            EXPECT_EQ(call.input, logged[i].input) << i;
            EXPECT_EQ(call.outputBytes, logged[i].outputBytes) << i;
            EXPECT_EQ(call.result, logged[i].result) << i;
            EXPECT_EQ(call.bytesReturned, logged[i].bytesReturned) << i;
        }
    }

    // A compact file cut anywhere, or with bytes past its end, is refused and read no further.
    std::ifstream in(compact, std::ios::binary);
    const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Cut to 3 bytes, one byte short, cut in half, with one byte appended, and with bytes put in
    // front.
    for (const std::string& damaged : {whole.substr(0, 3), whole.substr(0, whole.size() - 1),
                                       whole.substr(0, whole.size() / 2), whole + "x", "other" + whole}) {
        std::ofstream(compact, std::ios::binary | std::ios::trunc) << damaged;
        std::vector<Call> none;
        error.clear();
        EXPECT_FALSE(marlux::bench::readCalls(compact, none, error)) << damaged.size();
        // The error has to name the file that was refused.
        EXPECT_NE(error.find(compact), std::string::npos) << error;
    }
}

} // namespace
