// The device-path connection on the simulated machine: opening, closing, cloning, the
// partition test over both layout requests, and the wait for a request the driver
// reports pending.
#include "qvk/connections/win/connection_path/Connection_Path.h"

#include <atomic>
#include <thread>

#include "platform/sim/Machine.h"
#include "platform/win32/Disk.h"
#include "platform/win32/Testing.h"
#include "platform/win32/Windows.h"
#include "qvk/core/StatusCodes.h"
#include "tests/support/LogCapture.h"

namespace {

using platform::sim::Machine;
using platform::sim::MachineInstall;
using qvk::connections::path::Connection;

// GUID partition type strings, used as the `type` of the GPT partitions in the disk layouts below.
constexpr char reservedType[] = "E3C9E316-0B5C-4DB8-817D-F92DF00215AE";
constexpr char basicDataType[] = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";

// Builds one GPT partition of 1000 sectors, starting at `first`, as a JSON object.
std::string gptPartition(std::uint64_t first, const char* type)
{
    return R"({"firstLba": )" + std::to_string(first) + R"(, "sectors": 1000, "type": ")" + type + "\"}";
}

// Seven GUID partitions: a layout longer than the 1024 bytes the connection offers.
std::string sevenPartitions()
{
    std::string list;
    for (int i = 0; i < 7; ++i) {
        // Starts step by 2000 sectors, so the 1000-sector partitions never overlap: 2048, 4048, up
        // to 14048 for the seventh.
        list += (i > 0 ? ", " : "") + gptPartition(2048 + 2000 * static_cast<std::uint64_t>(i), basicDataType);
    }
    return list;
}

// Builds a disk of 2,000,000 sectors with the given layout. The length check at the end of this
// file multiplies this count by 512.
std::string disk(const std::string& id, const std::string& layout)
{
    return R"({"id": ")" + id + R"(", "type": "disk", "media": {"sectors": 2000000, "layout": )" + layout + "}}";
}

std::string machineJson()
{
    // There are seven disks: empty and type-0 MBR, an MBR with type 7, GPT with only the reserved
    // partition, GPT with a data partition, GPT with seven data partitions, and one with no
    // layout.
    const std::string devices =
        disk("mbrEmpty", R"({"style": "mbr", "partitions": []})") + ",\n" +
        disk("mbrUnused", R"({"style": "mbr", "partitions": [{"firstLba": 2048, "sectors": 1000, "type": 0}]})") +
        ",\n" + disk("mbrNtfs", R"({"style": "mbr", "partitions": [{"firstLba": 2048, "sectors": 1000, "type": 7}]})") +
        ",\n" + disk("gptReserved", R"({"style": "gpt", "partitions": [)" + gptPartition(34, reservedType) + "]}") +
        ",\n" +
        disk("gptData", R"({"style": "gpt", "partitions": [)" + gptPartition(34, reservedType) + ", " +
                            gptPartition(2048, basicDataType) + "]}") +
        ",\n" + disk("gptMany", R"({"style": "gpt", "partitions": [)" + sevenPartitions() + "]}") + ",\n" +
        disk("raw", R"({"style": "raw"})");
    std::string endpoints;
    for (const char* id : {"mbrEmpty", "mbrUnused", "mbrNtfs", "gptReserved", "gptData", "gptMany", "raw"}) {
        // The JSON escapes become the device path `\\.\id`, each served by the disk driver on the
        // disk of the same id.
        endpoints += std::string(endpoints.empty() ? "" : ",\n") + R"({"path": "\\\\.\\)" + id +
                     R"(", "driver": "disk", "device": ")" + id + "\"}";
    }
    return R"({"clock": "virtual", "devices": [)" + devices + R"(], "endpoints": [)" + endpoints + "]}";
}

class ConnectionPathTest : public ::testing::Test {
protected:
    std::shared_ptr<Machine> machine = Machine::fromJson(machineJson());
    MachineInstall install{machine};

    // Builds the same `\\.\id` device path as the endpoints, this time in C++ escapes.
    static std::string path(const std::string& id) { return "\\\\.\\" + id; }

    // Opens a fresh connection, asks it for the partition test, and closes it when the function
    // returns. A failed open is recorded but the test still runs.
    qvk::core::Status partitionsOf(const std::string& id)
    {
        Connection connection(path(id));
        EXPECT_EQ(connection.open(), qvk::core::status::completedSuccessfully());
        return connection.isPartitioned();
    }
};

TEST_F(ConnectionPathTest, OpensOnceForReadingAndWritingAndClosesAlways)
{
    marlux::testing::LogCapture log;
    Connection connection(path("raw"));
    EXPECT_FALSE(connection.isOpen());
    EXPECT_EQ(connection.getHandle(), nullptr);

    ASSERT_EQ(connection.open(), qvk::core::status::completedSuccessfully());
    EXPECT_TRUE(connection.isOpen());
    const HANDLE first = connection.getHandle();
    // A second open reuses the handle. The request count below shows it sent nothing to the
    // device.
    EXPECT_EQ(connection.open(), qvk::core::status::completedSuccessfully());
    EXPECT_EQ(connection.getHandle(), first);
    EXPECT_EQ(log.withMessage("Connection already opened for \\\\.\\raw").size(), 1u);

    const auto requests = machine->requests();
    ASSERT_EQ(requests.size(), 1u); // the second open touched nothing
    // The open request records the access the connection asked for: read and write together.
    EXPECT_EQ(requests[0].code, GENERIC_READ | GENERIC_WRITE);
    EXPECT_EQ(machine->openHandleCount(), 1u);

    EXPECT_EQ(connection.close(), qvk::core::status::completedSuccessfully());
    EXPECT_FALSE(connection.isOpen());
    EXPECT_EQ(machine->openHandleCount(), 0u);
    // Closing an already closed connection still succeeds.
    EXPECT_EQ(connection.close(), qvk::core::status::completedSuccessfully());
}

TEST_F(ConnectionPathTest, AFailedOpenIsTheSystemErrorAndLeavesItClosed)
{
    marlux::testing::LogCapture log;
    Connection connection(path("absent"));
    const qvk::core::Status status = connection.open();
    EXPECT_EQ(status.category(), 1);
    // ERROR_FILE_NOT_FOUND is 2, the number the log line carries before the system's message text.
    EXPECT_EQ(status.code(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(status.message().empty());
    EXPECT_FALSE(connection.isOpen());
    EXPECT_EQ(connection.getHandle(), nullptr);
    EXPECT_EQ(log.withMessage("CreateFile error: 2 = " + status.message()).size(), 1u);
}

TEST_F(ConnectionPathTest, ACloneIsClosedOnTheSamePathAndOwnsItsHandle)
{
    Connection connection(path("raw"));
    ASSERT_EQ(connection.open(), qvk::core::status::completedSuccessfully());
    const auto clone = connection.clone();
    // `clone` returns the base type, so the cast is needed to reach `getPath` and `getHandle`.
    auto& copy = dynamic_cast<Connection&>(*clone);
    EXPECT_FALSE(copy.isOpen());
    EXPECT_EQ(copy.getPath(), path("raw"));
    ASSERT_EQ(copy.open(), qvk::core::status::completedSuccessfully());
    // Each connection opens its own handle, so two are open on the machine.
    EXPECT_NE(copy.getHandle(), connection.getHandle());
    EXPECT_EQ(machine->openHandleCount(), 2u);

    Connection other(path("mbrNtfs"));
    // `copyFrom` into a closed connection takes only the path and leaves the target closed.
    other.copyFrom(copy);
    EXPECT_EQ(other.getPath(), path("raw"));
    EXPECT_FALSE(other.isOpen());

    // The copy step takes the path, never the handle: an open target keeps its own.
    Connection open(path("mbrNtfs"));
    ASSERT_EQ(open.open(), qvk::core::status::completedSuccessfully());
    const HANDLE own = open.getHandle();
    open.copyFrom(connection);
    EXPECT_EQ(open.getPath(), path("raw"));
    EXPECT_EQ(open.getHandle(), own);
    EXPECT_NE(open.getHandle(), connection.getHandle());
    // The three open handles belong to the original, the copy and `open`. `copyFrom` neither
    // closed nor duplicated any of them.
    EXPECT_EQ(machine->openHandleCount(), 3u);
}

TEST_F(ConnectionPathTest, PartitionsAreEntriesThatHoldOne)
{
    // A disk counts as partitioned only if an entry holds a real partition. An MBR slot of type 0
    // does not count, and neither does a GPT disk with only the reserved type.
    const struct {
        const char* disk;
        qvk::core::Status expected;
    } cases[] = {
        {"mbrEmpty", qvk::core::status::hasNoPartitions()},    // four unused slots
        {"mbrUnused", qvk::core::status::hasNoPartitions()},   // a slot of type 0
        {"mbrNtfs", qvk::core::status::hasPartitions()},       // type 07h
        {"gptReserved", qvk::core::status::hasNoPartitions()}, // only the reserved partition
        {"gptData", qvk::core::status::hasPartitions()},
        {"raw", qvk::core::status::hasNoPartitions()}, // no entries at all
    };
    for (const auto& test : cases) {
        EXPECT_EQ(partitionsOf(test.disk), test.expected) << test.disk;
    }
}

TEST_F(ConnectionPathTest, TheLegacyLayoutDecidesWhenTheExtendedOneFails)
{
    marlux::testing::LogCapture log;
    // The extended request fails with ERROR_INVALID_FUNCTION (1) on the next two calls, once for
    // each of the first two disks, so the legacy layout has to decide.
    machine->failNext(IOCTL_DISK_GET_DRIVE_LAYOUT_EX, 2, ERROR_INVALID_FUNCTION);
    EXPECT_EQ(partitionsOf("mbrNtfs"), qvk::core::status::hasPartitions());
    EXPECT_EQ(partitionsOf("mbrUnused"), qvk::core::status::hasNoPartitions());
    EXPECT_EQ(log.withMessage("IOCTL_DISK_GET_DRIVE_LAYOUT_EX failed: 1").size(), 2u);
    EXPECT_EQ(log.withMessage("IOCTL_DISK_GET_DRIVE_LAYOUT passed").size(), 2u);

    // Seven GUID partitions do not fit 1024 bytes, and the legacy layout cannot describe them.
    EXPECT_EQ(partitionsOf("gptMany"), qvk::core::status::unableToCheckPartitions());
    EXPECT_EQ(log.withMessage("IOCTL_DISK_GET_DRIVE_LAYOUT failed: 1").size(), 1u);
}

TEST_F(ConnectionPathTest, ALayoutCutShortIsNoAnswer)
{
    marlux::testing::LogCapture log;
    // The count says two entries; the bytes hold the header and one (the reserved partition).
    machine->shortenNext(IOCTL_DISK_GET_DRIVE_LAYOUT_EX, 1, 48 + 144);
    EXPECT_EQ(partitionsOf("gptData"), qvk::core::status::unableToCheckPartitions());
    EXPECT_EQ(log.withMessage("Drive layout lists 2 partition entries but holds only 1").size(), 1u);

    // Six bytes is shorter than the 48-byte header itself, and that also yields no answer.
    machine->shortenNext(IOCTL_DISK_GET_DRIVE_LAYOUT_EX, 1, 6);
    EXPECT_EQ(partitionsOf("gptData"), qvk::core::status::unableToCheckPartitions());
}

TEST_F(ConnectionPathTest, AClosedConnectionCannotTell)
{
    Connection connection(path("mbrNtfs"));
    // A connection that was never opened cannot ask the device, so it answers "unable to check".
    EXPECT_EQ(connection.isPartitioned(), qvk::core::status::unableToCheckPartitions());
}

TEST_F(ConnectionPathTest, APendingRequestIsWaitedForBeforeItsAnswerIsRead)
{
    // The next extended layout request returns pending. The right answer shows that the connection
    // waited before reading, and the request log keeps ERROR_IO_PENDING as the immediate result.
    machine->pendNext(IOCTL_DISK_GET_DRIVE_LAYOUT_EX, 1);
    EXPECT_EQ(partitionsOf("mbrNtfs"), qvk::core::status::hasPartitions());
    const auto requests = machine->requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().code, IOCTL_DISK_GET_DRIVE_LAYOUT_EX);
    EXPECT_EQ(requests.back().error, static_cast<DWORD>(ERROR_IO_PENDING));
}

TEST_F(ConnectionPathTest, APendingRequestCompletesWithItsOwnError)
{
    Connection connection(path("gptMany"));
    ASSERT_EQ(connection.open(), qvk::core::status::completedSuccessfully());
    machine->pendNext(IOCTL_DISK_GET_DRIVE_LAYOUT_EX, 1);
    // 1024 bytes is too small for seven GUID partitions, so the pended request completes with
    // ERROR_INSUFFICIENT_BUFFER.
    BYTE buffer[1024] = {};
    DWORD returned = 0;
    // Clearing the last error first means a leftover error code cannot make the check below pass.
    SetLastError(0);
    EXPECT_FALSE(qvk::connections::path::synchronousDeviceIoControl(
        connection.getHandle(), IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, buffer, sizeof(buffer), &returned));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(returned, 0u);
}

// Two requests in progress on one handle, the second ending first (as the path's requests
// come and go while an event request waits): the first one's wait ends with its own request,
// whose answer it then holds whole.
TEST_F(ConnectionPathTest, EachRequestWaitsForItsOwnCompletion)
{
    Connection connection(path("mbrNtfs"));
    ASSERT_EQ(connection.open(), qvk::core::status::completedSuccessfully());
    // The first length request stays pending until `clearFaults`. The second completes as soon as
    // it is waited for.
    machine->pendNext(IOCTL_DISK_GET_LENGTH_INFO, 1, INFINITE); // until the faults are cleared
    machine->pendNext(IOCTL_DISK_GET_LENGTH_INFO, 1);           // when waited for
    const auto lengthOf = [&connection](GET_LENGTH_INFORMATION& length, DWORD& returned) {
        return qvk::connections::path::synchronousDeviceIoControl(connection.getHandle(), IOCTL_DISK_GET_LENGTH_INFO,
                                                                  nullptr, 0, &length, sizeof(length), &returned);
    };
    GET_LENGTH_INFORMATION first{};
    DWORD firstReturned = 0;
    std::atomic<bool> firstEnded{false};
    // The first request runs on its own thread because it blocks until the faults are cleared.
    std::thread waiter([&] {
        EXPECT_TRUE(lengthOf(first, firstReturned));
        firstEnded = true;
    });
    // This loop makes sure the first request is in flight before the second starts on the same
    // handle.
    while (machine->pendingTransfers() == 0) {
        std::this_thread::yield();
    }
    GET_LENGTH_INFORMATION second{};
    DWORD secondReturned = 0;
    EXPECT_TRUE(lengthOf(second, secondReturned));
    // The second request returns the whole structure while the first is still pending.
    EXPECT_EQ(secondReturned, sizeof(second));
    // Until the first waits on an event, or its wait has ended (with the second's end).
    while (!firstEnded && platform::win32::eventWaits() == 0) {
        std::this_thread::yield();
    }
    // Clearing the faults releases the first request. Its answer must be its own full length,
    // 2,000,000 × 512 = 1,024,000,000 bytes.
    machine->clearFaults();
    waiter.join();
    EXPECT_EQ(firstReturned, sizeof(first));
    EXPECT_EQ(first.Length.QuadPart, 2000000LL * 512);
}

} // namespace
