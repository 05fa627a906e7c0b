// What tests see of the program's requests, and the faults they can inject.
#include <chrono>
#include <future>

#include "platform/sim/Machine.h"
#include "platform/sim/devices/NvmeDrive.h"
#include "platform/win32/Disk.h"
#include "platform/win32/Storage.h"
#include "platform/win32/Windows.h"
#include "tests/support/HeldCalls.h"

namespace {

using platform::sim::Fault;
using platform::sim::Machine;
using platform::sim::MachineInstall;
using platform::sim::Request;

// Short names for the two layout controls that the fault and log tests aim at.
constexpr DWORD LAYOUT_EX = IOCTL_DISK_GET_DRIVE_LAYOUT_EX;
constexpr DWORD LAYOUT = IOCTL_DISK_GET_DRIVE_LAYOUT;

// One MBR disk, so a full extended layout answer is 48 + 4 * 144 = 624 bytes.
constexpr const char* machineJson = R"({
  "devices": [{"id": "d", "type": "disk", "media": {"sectors": 100000, "layout": {"style": "mbr",
    "partitions": [{"firstLba": 63, "sectors": 1000, "type": 6}]}}}],
  "endpoints": [{"path": "\\\\.\\PhysicalDrive0", "driver": "disk", "device": "d"}]})";

// Member order matters: the machine is built, then installed, and only then is the disk opened, so
// the open goes to this machine.
class FaultsAndLogTest : public ::testing::Test {
protected:
    std::shared_ptr<Machine> machine = Machine::fromJson(machineJson);
    MachineInstall install{machine};
    HANDLE disk = CreateFileA("\\\\.\\PhysicalDrive0", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);

    void TearDown() override { CloseHandle(disk); }

    // Zeroes the buffer so unwritten bytes read 0, and presets `returned` to 0xFFFF so a call that
    // reports 0 is seen to have written it.
    BOOL ask(DWORD code, DWORD& returned, std::vector<BYTE>& out, DWORD& error)
    {
        out.assign(1024, 0);
        returned = 0xFFFF;
        SetLastError(0);
        const BOOL ok = DeviceIoControl(disk, code, nullptr, 0, out.data(), 1024, &returned, nullptr);
        error = GetLastError();
        return ok;
    }
};

TEST_F(FaultsAndLogTest, FailNextFailsExactlyTheCountedRequestsOfItsCode)
{
    // Arms two failures with ERROR_SEM_TIMEOUT for LAYOUT_EX only.
    machine->failNext(LAYOUT_EX, 2, ERROR_SEM_TIMEOUT);
    std::vector<BYTE> out;
    DWORD returned = 0;
    DWORD error = 0;
    EXPECT_TRUE(ask(LAYOUT, returned, out, error)); // another code is not touched
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(ask(LAYOUT_EX, returned, out, error));
        EXPECT_EQ(error, static_cast<DWORD>(ERROR_SEM_TIMEOUT));
        EXPECT_EQ(returned, 0u);
    }
    // The count is used up, so the third LAYOUT_EX request is answered again.
    EXPECT_TRUE(ask(LAYOUT_EX, returned, out, error));
}

TEST_F(FaultsAndLogTest, ShortDataReturnsOnlyThePrefix)
{
    // Truncates the next single LAYOUT_EX answer to its first 20 bytes; the call still reports
    // success.
    machine->shortenNext(LAYOUT_EX, 1, 20);
    std::vector<BYTE> out;
    DWORD returned = 0;
    DWORD error = 0;
    ASSERT_TRUE(ask(LAYOUT_EX, returned, out, error));
    EXPECT_EQ(returned, 20u);
    // The partition count occupies bytes 4 to 7, so it lies inside the 20-byte prefix.
    EXPECT_EQ(out[4], 4);  // partition count, inside the prefix
    EXPECT_EQ(out[48], 0); // first entry, cut off
    ASSERT_TRUE(ask(LAYOUT_EX, returned, out, error));
    // With the one-shot shortening spent, the full 624 bytes come back.
    EXPECT_EQ(returned, 48u + 4 * 144u);
}

TEST_F(FaultsAndLogTest, APathThatDisappearsFailsOpensAndOpenHandles)
{
    // The path is given in lower case, yet it matches the endpoint, and the mixed-case call below
    // restores it.
    machine->setPathPresent("\\\\.\\physicaldrive0", false);
    std::vector<BYTE> out;
    DWORD returned = 0;
    DWORD error = 0;
    // A handle opened before the path vanished fails with ERROR_DEVICE_NOT_CONNECTED, while a new
    // open fails with ERROR_FILE_NOT_FOUND.
    EXPECT_FALSE(ask(LAYOUT_EX, returned, out, error));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
    SetLastError(0);
    EXPECT_EQ(CreateFileA("\\\\.\\PhysicalDrive0", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    machine->setPathPresent("\\\\.\\PhysicalDrive0", true);
    // Once the path is back, the old handle is served again without being reopened.
    EXPECT_TRUE(ask(LAYOUT_EX, returned, out, error));
}

TEST_F(FaultsAndLogTest, OpensCanBeRefused)
{
    // An open fault for this path, with a count of 1 and ERROR_ACCESS_DENIED.
    machine->injectFault(Fault{Request::Kind::Open, "\\\\.\\PhysicalDrive0", std::nullopt, 1, ERROR_ACCESS_DENIED, {}});
    SetLastError(0);
    EXPECT_EQ(CreateFileA("\\\\.\\PhysicalDrive0", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST_F(FaultsAndLogTest, TheLogHoldsEveryRequestWithItsBytesAndOutcome)
{
    // Clears the log so that only the two controls below are in it.
    machine->clearRequests();
    machine->failNext(LAYOUT, 1, ERROR_IO_DEVICE);
    BYTE input[3] = {1, 2, 3};
    BYTE output[1024];
    DWORD returned = 0;
    // Input is logged byte for byte even though the layout control takes none.
    DeviceIoControl(disk, LAYOUT_EX, input, sizeof(input), output, sizeof(output), &returned, nullptr);
    DeviceIoControl(disk, LAYOUT, nullptr, 0, output, sizeof(output), &returned, nullptr);
    const auto requests = machine->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].kind, Request::Kind::Control);
    EXPECT_EQ(requests[0].handle, disk);
    EXPECT_EQ(requests[0].path, "\\\\.\\PhysicalDrive0");
    EXPECT_EQ(requests[0].code, LAYOUT_EX);
    EXPECT_EQ(requests[0].input, (std::vector<BYTE>{1, 2, 3}));
    EXPECT_TRUE(requests[0].result);
    // The log keeps the count the successful request returned.
    EXPECT_EQ(requests[0].bytesReturned, 48u + 4 * 144u);
    EXPECT_FALSE(requests[1].result);
    EXPECT_EQ(requests[1].error, static_cast<DWORD>(ERROR_IO_DEVICE));
}

} // namespace

namespace {

// Reads the raw performance counter.
ULONGLONG counterNow()
{
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    return static_cast<ULONGLONG>(now.QuadPart);
}

ULONGLONG millisecondsSince(ULONGLONG start)
{
    // Treats the counter as 10,000 ticks per millisecond, the rate the exact equalities below rely
    // on.
    return (counterNow() - start) / 10000;
}

TEST_F(FaultsAndLogTest, DelaysAndBoundedHangsTakeTheirTimeOnTheVirtualClock)
{
    // On the virtual clock, delays and hangs advance time without real waiting, so each elapsed
    // time can be compared exactly.
    machine->clock().setVirtual(true);
    std::vector<BYTE> out;
    DWORD returned = 0;
    DWORD error = 0;
    machine->delayNext(LAYOUT_EX, 1, 5000);
    ULONGLONG start = counterNow();
    ASSERT_TRUE(ask(LAYOUT_EX, returned, out, error)); // slow, but answered
    EXPECT_EQ(returned, 48u + 4 * 144u);
    EXPECT_EQ(millisecondsSince(start), 5000u);

    // A bounded hang fails with ERROR_SEM_TIMEOUT once its 30000 ms pass, writing no output and
    // reporting 0 bytes.
    machine->hangNext(LAYOUT_EX, 1, 30000);
    start = counterNow();
    EXPECT_FALSE(ask(LAYOUT_EX, returned, out, error));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_SEM_TIMEOUT));
    EXPECT_EQ(returned, 0u);
    EXPECT_EQ(out[4], 0); // nothing answered
    EXPECT_EQ(millisecondsSince(start), 30000u);

    // An open can take its time too.
    machine->injectFault(Fault{Request::Kind::Open, "\\\\.\\PHYSICALDRIVE0", std::nullopt, 1, 0, {}, 250});
    start = counterNow();
    const HANDLE again = CreateFileA("\\\\.\\PhysicalDrive0", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    EXPECT_EQ(millisecondsSince(start), 250u);
    CloseHandle(again);
    // No call is left held once the delays and hangs are over.
    EXPECT_EQ(machine->waitingCalls(), 0u);
}

TEST_F(FaultsAndLogTest, AHangEndsOnlyWhenTheDeviceIsDroppedAndCallersKeepTheirOwnBound)
{
    machine->clock().setVirtual(true); // a hang without bound is not cut short by virtual time
    // Two unbounded hangs, each ended later with ERROR_IO_DEVICE when the faults are cleared.
    machine->hangNext(LAYOUT_EX, 2, INFINITE, ERROR_IO_DEVICE);
    // Runs one LAYOUT_EX request on its own thread and yields ERROR_SUCCESS or the call's error,
    // so the test thread stays free while the request hangs.
    const auto call = [this] {
        return std::async(std::launch::async, [this] {
            std::vector<BYTE> out;
            DWORD returned = 0;
            DWORD error = 0;
            return ask(LAYOUT_EX, returned, out, error) ? DWORD{ERROR_SUCCESS} : error;
        });
    };

    auto hanging = call();
    // Blocks until the machine holds exactly one call, so the hang has started before the test
    // goes on.
    EXPECT_EQ(marlux::testing::waitForHeldCalls(*machine, 1), 1u);
    // The caller's own bound runs out while the request still hangs.
    EXPECT_EQ(hanging.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    // Other requests are served meanwhile: the hang holds no lock.
    std::vector<BYTE> out;
    DWORD returned = 0;
    DWORD error = 0;
    EXPECT_TRUE(ask(LAYOUT, returned, out, error));
    machine->setPathPresent("\\\\.\\PhysicalDrive0", false);
    // Dropping the path ends the hang with ERROR_DEVICE_NOT_CONNECTED rather than with the fault's
    // own error.
    EXPECT_EQ(hanging.get(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
    machine->setPathPresent("\\\\.\\PhysicalDrive0", true);

    // Clearing the faults ends a hang with the fault's error.
    hanging = call();
    EXPECT_EQ(marlux::testing::waitForHeldCalls(*machine, 1), 1u);
    machine->clearFaults();
    // The second hang, the fault's second count, ends with the fault's error once the faults are
    // cleared.
    EXPECT_EQ(hanging.get(), static_cast<DWORD>(ERROR_IO_DEVICE));
    EXPECT_EQ(machine->waitingCalls(), 0u);
}

TEST(Faults, RegistryAndLibraryCallsFailAsInjected)
{
    const auto machine = Machine::fromJson(R"({"registry": {"HKLM": {
        "SYSTEM\\CurrentControlSet\\Services\\vsx": {"Start": 0}, "SOFTWARE\\Other": {"Start": 0}}}})");
    const MachineInstall install{machine};
    // The fault path is in lower case and matches the key regardless of case; its count of 2 fails
    // the next two opens of that key.
    machine->injectFault(Fault{
        Request::Kind::Registry, "system\\currentcontrolset\\services\\vsx", std::nullopt, 2, ERROR_ACCESS_DENIED, {}});
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Other", 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
    HKEY services = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services", 0, KEY_READ, &services),
              ERROR_SUCCESS);
    // Matched by the path the call names, through a parent key too.
    EXPECT_EQ(RegOpenKeyExA(services, "vsx", 0, KEY_READ, &key), ERROR_ACCESS_DENIED);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\vsx", 0, KEY_READ, &key),
              ERROR_ACCESS_DENIED);
    // Both failures are spent, so the third open succeeds.
    ASSERT_EQ(RegOpenKeyExA(services, "vsx", 0, KEY_READ, &key), ERROR_SUCCESS);
    // An empty path matches any registry call, so the next query fails once.
    machine->injectFault(Fault{Request::Kind::Registry, {}, std::nullopt, 1, ERROR_GEN_FAILURE, {}});
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(key, "Start", nullptr, nullptr, nullptr, &size), ERROR_GEN_FAILURE);
    EXPECT_EQ(RegQueryValueExA(key, "Start", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    RegCloseKey(key);
    RegCloseKey(services);

    const std::string library = "/opt/marlux/FirmwareModules/libstore.so";
    // One injected failure for this library path; the second load goes through unaltered.
    machine->injectFault(Fault{Request::Kind::Library, library, std::nullopt, 1, ERROR_BAD_EXE_FORMAT, {}});
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA(library.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
    EXPECT_EQ(LoadLibraryA(library.c_str()), nullptr); // then the file system answers: no such file
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

// A control whose answer is lost after the drive acted: the call fails and returns
// nothing, and what the drive did stays done (here the reset loads the pending slot).
TEST(FaultsAfterServing, AServedControlFailsAndWhatTheDriveDidStays)
{
    const auto machine = Machine::fromJson(R"({
      "devices": [{"id": "n", "type": "nvmeDrive", "model": "VORAX CSHH9XE512G5T",
                   "firmware": {"slots": ["FW1", "FW2"], "active": 1, "pending": 2}}],
      "endpoints": [{"path": "\\\\.\\Scsi0:", "driver": "nvmeInbox", "device": "n"}]})");
    const MachineInstall install{machine};
    // With afterServing set, the drive carries out the reset and only the answer is replaced by
    // ERROR_IO_DEVICE.
    Fault lost{Request::Kind::Control, {}, IOCTL_STORAGE_RESET_BUS, 1, ERROR_IO_DEVICE};
    lost.afterServing = true;
    machine->injectFault(lost);
    HANDLE port = CreateFileA("\\\\.\\Scsi0:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    STORAGE_BUS_RESET_REQUEST reset{};
    // Preset so the test can see the failed call report 0 bytes.
    DWORD returned = 0xFFFF;
    SetLastError(0);
    EXPECT_FALSE(DeviceIoControl(port, IOCTL_STORAGE_RESET_BUS, &reset, sizeof(reset), &reset, sizeof(reset), &returned,
                                 nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_DEVICE));
    EXPECT_EQ(returned, 0u);
    CloseHandle(port);
    const auto drive = std::dynamic_pointer_cast<platform::sim::NvmeDrive>(machine->device("n"));
    std::string running;
    // Reads the running revision inside act; FW2 shows that the reset made the pending slot 2
    // active.
    machine->act([&](platform::sim::DeviceEffects&) { running = drive->firmwareRevision(); });
    EXPECT_EQ(running, "FW2");
}

} // namespace
