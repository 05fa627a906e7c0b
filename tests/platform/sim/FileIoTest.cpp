// Reads and writes of the simulated disks, synchronous and overlapped, with the process's
// events, cancellation and the failures a disk gives; the waits for overlapped requests.
#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <utility>

#include "platform/sim/Machine.h"
#include "platform/win32/Disk.h"
#include "platform/win32/Windows.h"
#include "tests/support/HeldCalls.h"

namespace {

using platform::sim::Machine;
using platform::sim::MachineInstall;
using platform::sim::Request;

// The path of the first endpoint in diskMachine, so opening it reaches device "d" through the disk
// driver; injectFault and setPathPresent name the disk by the same string.
constexpr char diskPath[] = "\\\\.\\PhysicalDrive0";

// A disk of 64 sectors whose transfers take latency milliseconds, and an NVMe controller's
// port, which has no storage of its own.
std::shared_ptr<Machine> diskMachine(unsigned latency)
{
    // The latency is spliced into the JSON as a bare number. 64 sectors of 512 bytes make a disk
    // of 32768 bytes, which is the length IOCTL_DISK_GET_LENGTH_INFO reports further down.
    return Machine::fromJson(R"({"devices": [
        {"id": "d", "type": "disk", "media": {"sectorSize": 512, "sectors": 64, "latency": )" +
                             std::to_string(latency) + R"(}},
        {"id": "n", "type": "nvmeDrive", "namespaces": [{"id": 1, "media": {"sectors": 8}}]}],
      "endpoints": [{"path": "\\\\.\\PhysicalDrive0", "driver": "disk", "device": "d"},
                    {"path": "\\\\.\\Scsi0:", "driver": "nvmeInbox", "device": "n"}]})");
}

// Opens with read and write sharing, so the tests can hold a second or read-only handle on the
// disk while the first is still open. CreateFileA gives INVALID_HANDLE_VALUE on failure.
HANDLE openDisk(DWORD access, DWORD flags, const char* path = diskPath)
{
    return CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr);
}

// The automatic event starts signalled and the manual one unsignalled. A satisfied wait consumes
// an auto-reset signal, but a manual event stays signalled until ResetEvent. A closed handle then
// fails with ERROR_INVALID_HANDLE, and a named event is refused with nullptr.
TEST(Events, SignalWaitResetAndClose)
{
    const HANDLE automatic = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    const HANDLE manual = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(automatic, nullptr);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT); // the wait reset it
    EXPECT_TRUE(SetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ResetEvent(manual));
    // A nonzero timeout makes this wait block before it times out, unlike the zero-timeout polls
    // above.
    EXPECT_EQ(WaitForSingleObject(manual, 10), WAIT_TIMEOUT);
    // The automatic event is unsignalled since the wait above, so the INFINITE wait can only end
    // through this thread's SetEvent.
    std::thread setter([automatic] { SetEvent(automatic); });
    EXPECT_EQ(WaitForSingleObject(automatic, INFINITE), WAIT_OBJECT_0);
    setter.join();
    EXPECT_TRUE(CloseHandle(automatic));
    EXPECT_TRUE(CloseHandle(manual));
    // After CloseHandle the value names nothing: waiting fails, and so does a second close.
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(CloseHandle(manual));
    const char16_t name[] = u"named";
    // Any name passed in makes creation fail with nullptr.
    EXPECT_EQ(CreateEventW(nullptr, FALSE, FALSE, name), nullptr);
}

TEST(FileIo, SynchronousTransfersFollowTheFilePosition)
{
    // With a latency of 0 the synchronous calls do not wait for the medium.
    const auto machine = diskMachine(0);
    const MachineInstall install{machine};
    const HANDLE disk = openDisk(GENERIC_READ | GENERIC_WRITE, 0);
    ASSERT_NE(disk, INVALID_HANDLE_VALUE);
    BYTE out[1024];
    std::memset(out, 0xA5, sizeof(out));
    DWORD moved = 0;
    // The handle was opened without FILE_FLAG_OVERLAPPED, so each transfer advances the file
    // position. The first write lands at 0 and the second at 512, which the request log confirms
    // below.
    ASSERT_TRUE(WriteFile(disk, out, 512, &moved, nullptr));
    ASSERT_TRUE(WriteFile(disk, out + 512, 512, &moved, nullptr));
    EXPECT_EQ(moved, 512u);
    BYTE in[512] = {};
    OVERLAPPED at{};
    at.Offset = 512; // a structure on a synchronous handle names the offset
    // Offset 512 holds the second write's sector; in[511] is that sector's last byte.
    ASSERT_TRUE(ReadFile(disk, in, 512, &moved, &at));
    EXPECT_EQ(in[511], 0xA5);
    // requests() lists the transfers in order: write at 0, write at 512, then this read. So size()
    // - 2 picks the second write.
    const auto logged = machine->requests();
    EXPECT_EQ(logged[logged.size() - 2].offset, 512u); // the second write
    EXPECT_EQ(logged.back().kind, Request::Kind::Read);

    // One refused read each: the byte count, the sector-relative offset and the error GetLastError
    // must give.
    struct Case {
        const char* what;
        DWORD bytes;
        DWORD offset;
        DWORD error;
    };
    // 63 * 512 = 32256 is where the last sector starts. 1024 bytes would also need a 65th sector,
    // so it is not found; 100 bytes and an offset of 10 are not whole sectors.
    const Case cases[] = {
        {"part of a sector", 100, 0, ERROR_INVALID_PARAMETER},
        {"an offset inside a sector", 512, 10, ERROR_INVALID_PARAMETER},
        {"past the end", 1024, 63 * 512, ERROR_SECTOR_NOT_FOUND},
    };
    for (const Case& c : cases) {
        // A fresh structure per case keeps OffsetHigh and hEvent zero.
        OVERLAPPED where{};
        where.Offset = c.offset;
        BYTE buffer[1024];
        EXPECT_FALSE(ReadFile(disk, buffer, c.bytes, &moved, &where)) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
        // The read above left moved at 512, so this checks that a failed call sets it back to 0.
        EXPECT_EQ(moved, 0u) << c.what;
    }
    // The share flags let this second handle open; without GENERIC_WRITE its writes are denied.
    const HANDLE readOnly = openDisk(GENERIC_READ, 0);
    EXPECT_FALSE(WriteFile(readOnly, out, 512, &moved, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    const HANDLE port = openDisk(GENERIC_READ, 0, "\\\\.\\Scsi0:");
    EXPECT_FALSE(ReadFile(port, in, 512, &moved, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION)); // no storage behind a port
    // A synchronous call with neither a byte count nor a structure is refused.
    EXPECT_FALSE(ReadFile(disk, in, 512, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    CloseHandle(port);
    CloseHandle(readOnly);
    CloseHandle(disk);
}

TEST(FileIo, OverlappedTransfersCompleteLaterAndSignalTheirEvent)
{
    // A 30 ms latency keeps each request in progress long enough to observe it pending.
    const auto machine = diskMachine(30);
    const MachineInstall install{machine};
    const HANDLE disk = openDisk(GENERIC_READ | GENERIC_WRITE, FILE_FLAG_OVERLAPPED);
    BYTE data[512];
    std::memset(data, 0x5A, sizeof(data));
    OVERLAPPED write{};
    write.hEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr); // reset when the request starts
    // On an overlapped handle the call returns FALSE with ERROR_IO_PENDING. The byte count may be
    // null because GetOverlappedResult reports it; the zeroed Offset writes sector 0.
    EXPECT_FALSE(WriteFile(disk, data, 512, nullptr, &write));
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    DWORD moved = 0;
    // With bWait FALSE an unfinished request gives ERROR_IO_INCOMPLETE; this relies on the 30 ms
    // latency not having elapsed yet.
    EXPECT_FALSE(GetOverlappedResult(disk, &write, &moved, FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_INCOMPLETE));
    // The event was created signalled, so it ending this wait shows the request reset it and set
    // it again on completion.
    EXPECT_EQ(WaitForSingleObject(write.hEvent, INFINITE), WAIT_OBJECT_0);
    ASSERT_TRUE(GetOverlappedResult(disk, &write, &moved, TRUE));
    EXPECT_EQ(moved, 512u);

    BYTE read[512] = {};
    // Offset 0 again, so the read returns the sector just written with 0x5A.
    OVERLAPPED pending{};
    EXPECT_FALSE(ReadFile(disk, read, 512, nullptr, &pending));
    ASSERT_TRUE(GetOverlappedResult(disk, &pending, &moved, TRUE)); // no event: waited for all the same
    EXPECT_EQ(read[0], 0x5A);
    EXPECT_FALSE(ReadFile(disk, read, 512, &moved, nullptr)); // an overlapped handle needs the structure
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    CloseHandle(write.hEvent);
    CloseHandle(disk);
}

TEST(FileIo, CancelledClosedAndDroppedTransfersEndAtOnce)
{
    // The injected read fault holds the reads below in progress: right after they are issued,
    // pendingTransfers counts all three.
    const auto machine = diskMachine(0);
    const MachineInstall install{machine};
    machine->injectFault({Request::Kind::Read, diskPath, {}, 3, 0, std::nullopt, INFINITE});
    const HANDLE disk = openDisk(GENERIC_READ, FILE_FLAG_OVERLAPPED);
    BYTE buffers[3][512];
    OVERLAPPED requests[3] = {};
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(ReadFile(disk, buffers[i], 512, nullptr, &requests[i]));
    }
    EXPECT_EQ(machine->pendingTransfers(), 3u);
    DWORD moved = 0;
    // Cancelling one request ends only that one; its wait returns at once with
    // ERROR_OPERATION_ABORTED.
    EXPECT_TRUE(CancelIoEx(disk, &requests[1]));
    EXPECT_FALSE(GetOverlappedResult(disk, &requests[1], &moved, TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    // The cancelled request is no longer in progress, so a second cancel finds nothing.
    EXPECT_FALSE(CancelIoEx(disk, &requests[1]));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));

    // Removing the path ends the two remaining reads with ERROR_DEVICE_NOT_CONNECTED. The loop
    // polls for up to about a second instead of assuming the removal ends them before it returns.
    machine->setPathPresent(diskPath, false);
    for (int tries = 0; tries < 1000 && machine->pendingTransfers() > 0; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Internal carries the request's final status, here a Win32 error code.
    EXPECT_EQ(requests[0].Internal, static_cast<ULONG_PTR>(ERROR_DEVICE_NOT_CONNECTED));
    // Restored so the next open of the path succeeds.
    machine->setPathPresent(diskPath, true);

    machine->injectFault({Request::Kind::Read, diskPath, {}, 1, 0, std::nullopt, INFINITE});
    const HANDLE second = openDisk(GENERIC_READ, FILE_FLAG_OVERLAPPED);
    OVERLAPPED last{};
    EXPECT_FALSE(ReadFile(second, buffers[0], 512, nullptr, &last));
    CloseHandle(second); // closing cancels what is in progress on the handle
    // The abort is already recorded when CloseHandle returns, with no wait in between.
    EXPECT_EQ(last.Internal, static_cast<ULONG_PTR>(ERROR_OPERATION_ABORTED));
    EXPECT_EQ(machine->pendingTransfers(), 0u);
    CloseHandle(disk);
}

// Two requests in progress on one handle, the second ending first: a wait for the first on
// the handle ends with the second's end, before its own request did; a wait on the first's
// own event ends only with it.
TEST(FileIo, AWaitOnTheHandleEndsWithAnyRequestAWaitOnAnEventWithItsOwn)
{
    // With no latency, the completion order comes only from the pendNext holds.
    const auto machine = diskMachine(0);
    const MachineInstall install{machine};
    const HANDLE disk = openDisk(GENERIC_READ | GENERIC_WRITE, FILE_FLAG_OVERLAPPED);
    // The same scenario runs twice. Without events the waits fall back on the file handle; with
    // events each request signals its own.
    for (const bool events : {false, true}) {
        SCOPED_TRACE(events ? "with events" : "on the handle");
        machine->pendNext(IOCTL_DISK_GET_LENGTH_INFO, 1, INFINITE); // until the faults are cleared
        machine->pendNext(IOCTL_DISK_GET_LENGTH_INFO, 1);           // when waited for
        GET_LENGTH_INFORMATION lengths[2] = {};
        OVERLAPPED requests[2] = {};
        for (int i = 0; i < 2; ++i) {
            requests[i].hEvent = events ? CreateEventA(nullptr, TRUE, FALSE, nullptr) : nullptr;
            // The first request takes the hold that lasts until clearFaults, the second the one
            // that ends when waited for.
            EXPECT_FALSE(DeviceIoControl(disk, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &lengths[i], sizeof(lengths[i]),
                                         nullptr, &requests[i]));
            ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
        }
        DWORD moved = 0;
        // Ending requests[1] also signals the handle, which the no-event pass relies on below; 64
        // * 512 = 32768 is the disk's length.
        ASSERT_TRUE(GetOverlappedResult(disk, &requests[1], &moved, TRUE));
        EXPECT_EQ(lengths[1].Length.QuadPart, 64 * 512);

        // Waits for requests[0] on another thread, so this thread can see the wait blocked and
        // then release the held request.
        auto first = std::async(std::launch::async, [&] {
            DWORD bytes = 0;
            const BOOL done = GetOverlappedResult(disk, &requests[0], &bytes, TRUE);
            return std::pair{done, bytes};
        });
        if (events) {
            // Waits until the machine reports one held call before checking that the first wait is
            // still unresolved.
            EXPECT_EQ(marlux::testing::waitForHeldCalls(*machine, 1), 1u);
            EXPECT_EQ(first.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
            // Releasing the held request completes it, and its own event ends the worker's wait
            // with the full structure's byte count.
            machine->clearFaults();
            EXPECT_EQ(first.get(), (std::pair<BOOL, DWORD>{TRUE, DWORD{sizeof(GET_LENGTH_INFORMATION)}}));
            EXPECT_EQ(lengths[0].Length.QuadPart, 64 * 512);
        } else {
            // The status read is "pending", which is no failure; nothing arrived yet.
            EXPECT_EQ(first.get(), (std::pair<BOOL, DWORD>{TRUE, 0}));
            // The handle was already signalled by requests[1], so the wait returned while this
            // request was still pending and its buffer untouched.
            EXPECT_EQ(requests[0].Internal, static_cast<ULONG_PTR>(STATUS_PENDING));
            EXPECT_EQ(lengths[0].Length.QuadPart, 0);
            machine->clearFaults();
            // After release, spins until no transfer is left, so lengths[0] has been written
            // before it is checked.
            while (machine->pendingTransfers() != 0) {
                std::this_thread::yield();
            }
            EXPECT_EQ(lengths[0].Length.QuadPart, 64 * 512);
        }
        // Only the events pass created events to close.
        for (const OVERLAPPED& request : requests) {
            if (request.hEvent != nullptr) {
                CloseHandle(request.hEvent);
            }
        }
    }
    CloseHandle(disk);
}

TEST(FileIo, TheLatencyOfAMediumIsPartOfItsMachineFile)
{
    const auto machine = diskMachine(25);
    // A nonzero latency is written back into the machine file, while a latency of 0 is left out
    // entirely.
    EXPECT_NE(machine->toJson().find("\"latency\": 25"), std::string::npos);
    EXPECT_EQ(diskMachine(0)->toJson().find("latency"), std::string::npos);
}

} // namespace
