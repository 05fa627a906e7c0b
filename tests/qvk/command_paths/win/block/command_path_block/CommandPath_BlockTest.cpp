// "block::msft" end to end: overlapped reads and writes of the simulated machine's disks,
// on the caller's thread and on the path's engine.
#include "qvk/command_paths/win/block/command_path_block/CommandPath_Block.h"

#include <chrono>
#include <cstring>
#include <set>
#include <thread>

#include "platform/sim/Machine.h"
#include "platform/win32/Errors.h"
#include "platform/win32/Synch.h"
#include "qvk/commands/commands_block/Commands_Block.h"
#include "qvk/commands/commands_nvme/Commands_NVME.h"
#include "qvk/connections/win/connection_path/Connection_Path.h"
#include "qvk/core/AsyncEngine.h"
#include "qvk/core/Properties.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/System.h"
#include "qvk/protocol_results/protocol_result_block/ProtocolResult_Block.h"
#include "tests/qvk/command_paths/Completions.h"
#include "tests/support/LogCapture.h"

namespace {

using marlux::testing::Completions;
using platform::sim::Request;
using qvk::command_paths::block::CommandPath;
namespace block = qvk::commands::block;
using BlockResult = qvk::protocol_results::block::ProtocolResult;

// The same path as the endpoint declared in diskMachine's JSON.
constexpr char diskPath[] = "\\\\.\\PhysicalDrive0";

// A disk of 512-byte sectors whose reads and writes take latency milliseconds.
std::shared_ptr<platform::sim::Machine> diskMachine(unsigned latency)
{
    // 70,000,000,000 sectors of 512 bytes leave addresses past 2^32 blocks on the media; the
    // latency is spliced into the JSON as milliseconds per transfer.
    return platform::sim::Machine::fromJson(
        R"({"devices": [{"id": "disk0", "type": "disk",
                         "media": {"sectorSize": 512, "sectors": 70000000000, "latency": )" +
        std::to_string(latency) + R"(}}],
            "endpoints": [{"path": "\\\\.\\PhysicalDrive0", "driver": "disk", "device": "disk0"}]})");
}

class BlockPathTest : public ::testing::Test {
protected:
    // Members are built in declaration order and destroyed in reverse, so the machine outlives the
    // connection and the path, and the path is destroyed before the properties and completions it
    // reports into.
    std::shared_ptr<platform::sim::Machine> machine = diskMachine(0);
    std::unique_ptr<platform::sim::MachineInstall> install = std::make_unique<platform::sim::MachineInstall>(machine);
    // Opened once per test; a failed open is only recorded by EXPECT_EQ, and the fixture goes on
    // with the connection.
    std::shared_ptr<qvk::connections::path::Connection> disk = [] {
        auto connection = std::make_shared<qvk::connections::path::Connection>(diskPath);
        EXPECT_EQ(connection->open(), qvk::core::status::completedSuccessfully());
        return connection;
    }();
    // What the path's engine reads (the properties) and reports into (the collector of the
    // callbacks) outlives the path: the engine works until its stop has drained it, and a
    // delivery into a collector that is gone writes into whatever took its place.
    qvk::core::PropertyMap properties = [] {
        qvk::core::PropertyMap map;
        map.setUint32(qvk::core::properties::SectorSize(), 512);
        return map;
    }();
    Completions completions;
    // Every path in these tests, subclasses included, shares this one open connection.
    std::unique_ptr<CommandPath> path = std::make_unique<CommandPath>(disk);
    qvk::core::Payload none;

    // Reads a test holds on the disk are let go however it ends, or the engine's stop would
    // wait for them for ever.
    void TearDown() override { machine->clearFaults(); }

    // The reads and writes the disk received.
    std::vector<Request> transfers() const
    {
        // Keeps only reads and writes, in the order the machine received them, dropping opens and
        // control requests.
        std::vector<Request> found;
        for (const auto& request : machine->requests()) {
            if (request.kind == Request::Kind::Read || request.kind == Request::Kind::Write) {
                found.push_back(request);
            }
        }
        return found;
    }

    // Leaves the command's sectorSize as constructed, so the block size comes from wherever the
    // path finds it.
    static block::Read read(std::uint64_t lba, std::uint32_t blocks)
    {
        block::Read command;
        command.lba = lba;
        command.transferBlocks = blocks;
        return command;
    }
};

TEST_F(BlockPathTest, OffsetAndLengthComeFromTheBlockSizeInUse)
{
    struct Case {
        const char* what;
        std::uint32_t commandSize;
        std::uint32_t dataSize; // "SectorDataSize", 0: absent
        std::uint32_t sectorSize;
        std::uint64_t lba;
        std::uint64_t offset;
        DWORD bytes;
    };
    // The command's own sectorSize wins, then SectorDataSize, then SectorSize. For LBA 10 and 8
    // blocks, 512-byte data blocks give offset 5120 and 4096 bytes, 520-byte sectors alone give
    // 5200 and 4160, and a command size of 4096 gives 40960 and 32768 over both properties. For
    // the last case, 0x100000000 × 512 = 0x20000000000, so the offset needs 64 bits.
    const Case cases[] = {
        {"the data size", 0, 512, 520, 10, 5120, 4096},
        {"the sector size", 0, 0, 520, 10, 5200, 4160},
        {"the command's own", 4096, 512, 520, 10, 40960, 32768},
        {"a block past 2^32", 0, 0, 512, 0x100000000ull, 0x20000000000ull, 4096},
    };
    for (const Case& c : cases) {
        // Cleared for each case so that transfers() finds only that case's one read.
        machine->clearRequests();
        qvk::core::PropertyMap map;
        if (c.dataSize != 0) {
            map.setUint32(qvk::core::properties::SectorDataSize(), c.dataSize);
        }
        map.setUint32(qvk::core::properties::SectorSize(), c.sectorSize);
        auto command = read(c.lba, 8);
        command.sectorSize = c.commandSize;
        path->sendCommand(command, none, map);
        const auto sent = transfers();
        ASSERT_EQ(sent.size(), 1u) << c.what;
        EXPECT_EQ(sent[0].offset, c.offset) << c.what;
        // For a transfer, the request's code field holds the byte count.
        EXPECT_EQ(sent[0].code, c.bytes) << c.what;
    }
}

TEST_F(BlockPathTest, SynchronousTransfersWriteAndReadBack)
{
    const marlux::testing::LogCapture log;
    std::vector<BYTE> bytes(1024);
    // i*3 truncated to a byte gives each of the 1024 bytes a known value to compare after the
    // read-back.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<BYTE>(i * 3);
    }
    block::Write write;
    write.lba = 7;
    write.transferBlocks = 2;
    qvk::core::Payload data(bytes.data(), 1024);
    // The write takes its data from the payload and returns none; its block result reports the
    // bytes written.
    const auto written = path->sendCommand(write, data, properties);
    ASSERT_EQ(written.getStatus(), qvk::core::status::completedSuccessfully());
    EXPECT_EQ(written.outputPayload.size(), 0u);
    const auto* writeResult = dynamic_cast<const BlockResult*>(written.getProtocolResult());
    ASSERT_NE(writeResult, nullptr);
    EXPECT_EQ(writeResult->bytesTransferred, 1024u);

    auto command = read(7, 2);
    const auto readBack = path->sendCommand(command, none, properties);
    ASSERT_EQ(readBack.getStatus(), qvk::core::status::completedSuccessfully());
    ASSERT_EQ(readBack.outputPayload.size(), 1024u);
    EXPECT_EQ(std::memcmp(readBack.outputPayload.data(), bytes.data(), 1024), 0);
    // A disk that answers at once: nothing waited for.
    EXPECT_TRUE(log.withMessage("IO still pending. Waiting for completion").empty());
    // A synchronous transfer on this path leaves startTime unset.
    EXPECT_TRUE(readBack.startTime.is_not_a_date_time());
    EXPECT_TRUE(path->test(properties));
}

TEST_F(BlockPathTest, APendingTransferIsWaitedForAndItsFailureReported)
{
    const marlux::testing::LogCapture log;
    // The disk takes its time with the next read, then fails it with a CRC error.
    machine->injectFault({Request::Kind::Read, diskPath, {}, 1, ERROR_CRC, std::nullopt, 20});
    auto failing = read(0, 1);
    const auto failed = path->sendCommand(failing, none, properties);
    // The failure keeps the system's code together with its message text, and neither output nor a
    // block result is attached.
    EXPECT_EQ(failed.getStatus(), qvk::core::Status(1, ERROR_CRC, qvk::core::getSystemErrorMessage(ERROR_CRC)));
    EXPECT_EQ(failed.getStatus().message(), qvk::core::getSystemErrorMessage(ERROR_CRC));
    EXPECT_EQ(failed.outputPayload.size(), 0u);
    EXPECT_EQ(failed.getProtocolResult(), nullptr);
    for (const char* line : {"IO still pending. Waiting for completion", "Done waiting", "Command failed"}) {
        EXPECT_EQ(log.withMessage(line).size(), 1u) << line;
    }
    // A slow disk's transfer is waited for and succeeds.
    machine->injectFault({Request::Kind::Read, diskPath, {}, 1, 0, std::nullopt, 20});
    auto slow = read(0, 1);
    const auto done = path->sendCommand(slow, none, properties);
    EXPECT_EQ(done.getStatus(), qvk::core::status::completedSuccessfully());
    EXPECT_EQ(done.outputPayload.size(), 512u);
}

// A path whose reads fail without the system giving a reason.
class SilentFailurePath : public CommandPath {
public:
    using CommandPath::CommandPath;
    bool readFile(qvk::connections::path::Connection&, qvk::core::Payload&, DWORD, DWORD&, OVERLAPPED&) override
    {
        // Clearing the last error makes the failure carry no system code, which the path must
        // still turn into a failing status.
        SetLastError(0);
        return false;
    }
};

TEST_F(BlockPathTest, RefusalsAndFailuresNeverReadAsSuccess)
{
    SilentFailurePath silent(disk);
    auto command = read(0, 1);
    const auto failed = silent.sendCommand(command, none, properties);
    // With no error code the path reports ERROR_GEN_FAILURE instead of code 0, which would read as
    // success.
    EXPECT_EQ(failed.getStatus(), qvk::core::Status(1, ERROR_GEN_FAILURE, ""));

    // Buffers too short for the transfer are refused before anything reaches the disk.
    machine->clearRequests();
    block::Write shortWrite;
    shortWrite.transferBlocks = 2;
    // 2 blocks of 512 bytes need 1024 bytes, so a 512-byte payload is refused.
    qvk::core::Payload half(512);
    EXPECT_EQ(path->sendCommand(shortWrite, half, properties).getStatus(), qvk::core::status::invalidTransferSize());
    // A command that is neither a read nor a write reads into the caller's payload, so with the
    // empty payload there is nowhere for its block.
    block::Command unsized("Neither");
    unsized.asynchronous = true;
    unsized.transferBlocks = 1;
    EXPECT_EQ(path->sendCommand(unsized, none, properties).getStatus(), qvk::core::status::invalidTransferSize());
    // 0x800000 blocks of 512 bytes are 2^32 bytes, one more than a DWORD length holds.
    auto huge = read(0, 0x800000); // 4 GiB
    EXPECT_EQ(path->sendCommand(huge, none, properties).getStatus(), qvk::core::status::invalidTransferSize());
    qvk::commands::nvme::Identify identify;
    const auto foreign = path->sendCommand(identify, none, properties);
    EXPECT_EQ(foreign.getStatus(), qvk::core::status::onlyBlockCommandsSupported());
    EXPECT_EQ(foreign.getCommand(), nullptr);
    // None of the refusals reached the disk.
    EXPECT_TRUE(transfers().empty());
}

TEST_F(BlockPathTest, QueuedTransfersReportThroughTheCallback)
{
    std::vector<BYTE> bytes(512, 0x3C);
    block::Write write;
    write.lba = 3;
    write.transferBlocks = 1;
    qvk::core::Payload written(bytes.data(), 512);
    // Writes 0x3C to block 3 synchronously, so both queued reads below find known data.
    path->sendCommand(write, written, properties);

    auto asynchronousRead = read(3, 1);
    asynchronousRead.asynchronous = true;
    completions.attach(asynchronousRead);
    // The send returns at once as queued, with no block result but with endTime stamped; the data
    // and byte count arrive through the callback.
    const auto queued = path->sendCommand(asynchronousRead, none, properties);
    EXPECT_EQ(queued.getStatus(), qvk::core::status::blockCommandQueued());
    EXPECT_EQ(queued.getProtocolResult(), nullptr);
    EXPECT_FALSE(queued.endTime.is_not_a_date_time());

    // Neither read nor write: the caller's buffer is read into.
    block::Command into("Into");
    into.asynchronous = true;
    into.lba = 3;
    into.transferBlocks = 1;
    completions.attach(into);
    qvk::core::Payload buffer(512);
    // The engine fills the caller's own 512-byte buffer, which is checked after both callbacks.
    path->sendCommand(into, buffer, properties);

    // Waits until both callbacks have been delivered; each read found block 3 as it was written.
    ASSERT_TRUE(completions.waitFor(2));
    for (const auto& done : completions.records()) {
        EXPECT_EQ(done.statusCode, 0);
        EXPECT_EQ(done.bytesTransferred, 512u);
        ASSERT_EQ(done.data.size(), 512u);
        EXPECT_EQ(done.data[511], 0x3C);
    }
    EXPECT_EQ(buffer.data()[0], 0x3C);
}

// A path whose engine a test stops, as its owner does before it goes.
class StoppedEnginePath : public CommandPath {
public:
    using CommandPath::CommandPath;
    // Stops the engine the path owns, so later asynchronous sends meet an engine that takes
    // nothing.
    void stopEngine() { getEngine()->stop(); }
};

TEST_F(BlockPathTest, AnEngineThatTakesNoMoreRefusesAndNothingReadsAsQueued)
{
    StoppedEnginePath stopped(disk);
    stopped.stopEngine();
    const marlux::testing::LogCapture log;
    auto asynchronousRead = read(3, 1);
    asynchronousRead.asynchronous = true;
    completions.attach(asynchronousRead);
    // The refusal returns notRun and the callback still fires with the same code, so a caller
    // waiting on it is not left waiting; nothing is logged as queued and no read reaches the disk.
    EXPECT_EQ(stopped.sendCommand(asynchronousRead, none, properties).getStatus(), qvk::core::status::notRun());
    ASSERT_TRUE(completions.waitFor(1));
    EXPECT_EQ(completions.records()[0].statusCode, qvk::core::status::notRun().code());
    EXPECT_TRUE(log.withMessage("Command was queued").empty());
    EXPECT_TRUE(transfers().empty());

    path->sendCommand(asynchronousRead, none, properties);
    // The fixture's path, whose engine runs, queues the same command and logs it from its
    // sendCommand.
    EXPECT_EQ(log.sitesOf("Command was queued"), std::set<std::string>{"CommandPath_Block.cpp sendCommand"});
    ASSERT_TRUE(completions.waitFor(2));
    // The engine may still log after its callback: it is drained before the capture goes.
    path.reset();
}

TEST_F(BlockPathTest, ThirtyTwoTransfersAreInFlightAtOnceOnASlowDisk)
{
    // The disk holds every read until it is released.
    machine->injectFault({Request::Kind::Read, diskPath, {}, 32, 0, std::nullopt, INFINITE});
    for (std::uint64_t lba = 0; lba < 32; ++lba) {
        // Each read covers 8 blocks of 512 bytes, 4096 bytes, at LBA 0, 8, 16 and so on, so no two
        // overlap.
        auto transfer = read(lba * 8, 8);
        transfer.asynchronous = true;
        completions.attach(transfer);
        ASSERT_EQ(path->sendCommand(transfer, none, properties).getStatus(), qvk::core::status::blockCommandQueued());
    }
    bool allInFlight = false;
    // Polls up to 5000 times at 1 ms, about five seconds, until the machine holds all 32 transfers
    // pending at once.
    for (int tries = 0; tries < 5000 && !allInFlight; ++tries) {
        allInFlight = machine->pendingTransfers() == 32;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(allInFlight);
    // While the reads are held, no callback has run.
    EXPECT_TRUE(completions.records().empty());
    // Releasing the faults lets all 32 reads finish, each with 4096 bytes.
    machine->clearFaults();
    ASSERT_TRUE(completions.waitFor(32));
    for (const auto& done : completions.records()) {
        EXPECT_EQ(done.statusCode, 0);
        EXPECT_EQ(done.bytesTransferred, 4096u);
    }
}

} // namespace
