// Operating-system facts and process services, against the simulated machine.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>

#include "platform/sim/devices/BasicDisk.h"
#include "platform/sim/drivers/DiskDriver.h"
#include "platform/sim/Machine.h"
#include "platform/win32/Disk.h"
#include "platform/win32/Testing.h"
#include "platform/win32/Windows.h"
#include "qvk/core/DeviceIOControlUtility.h"
#include "qvk/core/System.h"
#include "qvk/core/SystemBusyGuard.h"
#include "tests/support/LogCapture.h"

namespace {

using platform::sim::Machine;
using platform::sim::MachineInstall;
using qvk::core::System;

// Builds a simulated machine from JSON. The flag decides whether the CurrentVersion registry key
// gets a WinPE subkey. A null productVersion leaves kernel32.dll out of the system folder, so a
// version read finds no file.
std::shared_ptr<Machine> machineWith(bool winPe, const char* productVersion)
{
    std::string json = R"({"registry": {"HKLM": {"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion)";
    json += winPe ? R"(\\WinPE": {}}},)" : R"(": {}}},)";
    json += R"("system": {"directory": "C:\\Windows\\system32", "files": [)";
    if (productVersion != nullptr) {
        json +=
            R"({"path": "C:\\Windows\\system32\\kernel32.dll", "fileVersion": "10.0.19041.3636", "productVersion": ")";
        json += productVersion;
        json += "\"}";
    }
    json += "]}}";
    return Machine::fromJson(json);
}

class SystemTest : public ::testing::Test {
protected:
    // The kernel version is cached across System objects. It is cleared before and after each test
    // so a read in one test cannot answer another.
    void SetUp() override { System::clearVersionCache(); }
    void TearDown() override { System::clearVersionCache(); }
};

TEST_F(SystemTest, OperatingSystemNameFollowsThePreinstallationKey)
{
    {
        const MachineInstall install{machineWith(true, "10.0.19041.1")};
        // Each MachineInstall lasts only for its block, so the two machines are never installed
        // together.
        EXPECT_EQ(System().getOSName(), "WindowsPE");
    }
    const MachineInstall install{machineWith(false, "10.0.19041.1")};
    EXPECT_EQ(System().getOSName(), "Windows");
}

TEST_F(SystemTest, KernelVersionIsTheProductVersionReadOnce)
{
    {
        const MachineInstall install{machineWith(false, "10.0.19041.1")};
        EXPECT_EQ(System().getVersion(), "10.0.19041.1");
        EXPECT_TRUE(System().isVersionSameOrNewer());
    }
    {
        // Later calls answer from the cache, without the file, and log what they answer.
        const MachineInstall install{machineWith(false, nullptr)};
        {
            const marlux::testing::LogCapture log;
            EXPECT_EQ(System().getVersion(), "10.0.19041.1");
            EXPECT_EQ(log.withMessage("Kernel Version = 10.0.19041.1").size(), 1u);
        }
        // After clearing, the read reaches the machine without the file: the version is empty and
        // the comparison fails.
        System::clearVersionCache();
        EXPECT_EQ(System().getVersion(), "");
        EXPECT_FALSE(System().isVersionSameOrNewer());
    }
    // A failure is not kept.
    const MachineInstall install{machineWith(false, "6.3.9600.17415")};
    // The empty result above was not cached, so this read reaches the new machine's file.
    EXPECT_EQ(System().getVersion(), "6.3.9600.17415");
}

// Overrides getVersion so isVersionSameOrNewer can be checked against fixed texts without a
// machine.
class FixedVersion : public System {
public:
    explicit FixedVersion(std::string version) : version_(std::move(version)) {}
    std::string getVersion() const override { return version_; }

private:
    std::string version_;
};

TEST_F(SystemTest, VersionComparisonAgainstTheThreshold)
{
    // The threshold is 10.0.10240.16405, and the parts are compared as one number. 10.0.10241.0
    // therefore passes despite its smaller last part. A three-part text fails, and a fifth part
    // does not make it fail.
    const struct {
        const char* version;
        bool newEnough;
    } cases[] = {
        {"10.0.19041.1", true},
        {"10.0.10240.16405", true},
        {"10.0.10240.16404", false},
        {"6.3.9600.1", false},
        {"10.0.10241.0", true},
        {"11.0.0.0", true},
        {"", false},
        {"10.0.19041", false},
        {"10.0.19041.1.7", true},
        // A part wider than its 16 bits is no version; it must not spill into the part before.
        {"10.0.65536.0", false},
        {"9.65536.10240.16405", false},
        {"10.0.65535.0", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FixedVersion(c.version).isVersionSameOrNewer(), c.newEnough) << c.version;
    }
    const marlux::testing::LogCapture log;
    EXPECT_TRUE(FixedVersion("10.0.10240.16405").isVersionSameOrNewer());
    // The logged number packs the four parts in 16 bits each: 10<<48 plus 10240<<16 plus 16405 is
    // 2814750438211605.
    EXPECT_EQ(log.withMessage("Current Version: 2814750438211605, Compared Version: 2814750438211605").size(), 1u);
    EXPECT_FALSE(FixedVersion("10.0.19041.1").matchesOsName("Windows"));
}

TEST(SystemErrorMessage, IsTheSystemTextOnOneLine)
{
    // The system text comes back on one line. For code 34 the two sentences join with no space,
    // and %1 to %3 stay as they are. An unknown code gives empty text.
    EXPECT_EQ(qvk::core::getSystemErrorMessage(5), "Access is denied.");
    EXPECT_EQ(qvk::core::getSystemErrorMessage(34),
              "The wrong diskette is in the drive.Insert %2 (Volume Serial Number: %3) into drive %1.");
    EXPECT_EQ(qvk::core::getSystemErrorMessage(0x7FFF1234), "");
}

TEST(DllDirectory, IsTheProgramsFolderEvenAfterAStaleError)
{
    // The stale error is set first, so the result must come from the call itself and not from an
    // earlier error.
    SetLastError(ERROR_ACCESS_DENIED);
    const std::string folder = qvk::core::setDllDirectoryToModuleFolder();
    // The program's path is read from /proc/self/exe, and the folder comes back with a trailing
    // slash.
    const auto program = std::filesystem::read_symlink("/proc/self/exe");
    EXPECT_EQ(folder, program.parent_path().string() + "/");
    // Libraries named without a folder are now looked for there.
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA("no-such-library.so"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    // Resets the search folder so later code loads libraries as before.
    SetDllDirectoryA(nullptr);
}

TEST(DeviceIOControlUtility, SendsTheRequestUnchanged)
{
    // One simulated disk sits behind the PhysicalDrive0 endpoint. The ioctl therefore reaches its
    // disk driver, and the machine records the request bytes.
    const auto machine = std::make_shared<Machine>();
    auto disk = std::make_shared<platform::sim::BasicDisk>("d");
    disk->setMedia(platform::sim::Media{512, 1000, {}});
    machine->addDevice(disk);
    machine->addEndpoint("\\\\.\\PhysicalDrive0", std::make_shared<platform::sim::DiskDriver>(disk));
    const MachineInstall install{machine};
    const HANDLE handle = CreateFileA("\\\\.\\PhysicalDrive0", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    BYTE input[2] = {9, 8};
    BYTE output[192] = {};
    DWORD returned = 0;
    EXPECT_TRUE(qvk::core::DeviceIOControlUtility().deviceIoControl(handle, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, input,
                                                                    sizeof(input), output, sizeof(output), &returned));
    // The driver fills 48 bytes for this layout, fewer than the 192-byte buffer.
    EXPECT_EQ(returned, 48u);
    const auto requests = machine->requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().input, (std::vector<BYTE>{9, 8}));
    CloseHandle(handle);
}

// Shared with lastHandler. guardsAlive is raised while both guards exist, and reachedWhileAlive
// records whether the handler ever ran in that time.
std::atomic<bool> guardsAlive{false};
std::atomic<bool> reachedWhileAlive{false};
std::atomic<int> reached{0};
// Registered before the guards so it runs after their handler. Returning TRUE ends the dispatch of
// the event.
BOOL WINAPI lastHandler(DWORD)
{
    reachedWhileAlive = reachedWhileAlive || guardsAlive;
    ++reached;
    return TRUE; // keeps the test process alive
}

// Points at the test's promise while probeHandler is registered. Returning FALSE passes the event
// on down the chain.
std::promise<void>* dispatchStarted = nullptr;
BOOL WINAPI probeHandler(DWORD)
{
    dispatchStarted->set_value(); // the guard's handler is next in line
    return FALSE;
}

TEST(SystemBusyGuard, NestedGuardsSetAndClearTheStateOnce)
{
    const auto machine = std::make_shared<Machine>();
    const MachineInstall install{machine};
    // Nested guards must install the handler once and request the execution state once. When both
    // end, there is one set request, one reset to ES_CONTINUOUS, and no handler left.
    const PHANDLER_ROUTINE handler = &qvk::core::SystemBusyGuard::consoleCtrlHandler;
    {
        const qvk::core::SystemBusyGuard outer;
        {
            const qvk::core::SystemBusyGuard inner;
            const auto handlers = platform::win32::consoleCtrlHandlers();
            EXPECT_EQ(std::count(handlers.begin(), handlers.end(), handler), 1);
        }
        EXPECT_EQ(machine->executionStateRequests().size(), 1u);
        // Leaving the inner guard keeps the handler installed, and last in the list, while the
        // outer guard lives.
        EXPECT_EQ(platform::win32::consoleCtrlHandlers().back(), handler);
    }
    EXPECT_EQ(machine->executionStateRequests(),
              (std::vector<EXECUTION_STATE>{ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_AWAYMODE_REQUIRED, ES_CONTINUOUS}));
    const auto handlers = platform::win32::consoleCtrlHandlers();
    EXPECT_EQ(std::find(handlers.begin(), handlers.end(), handler), handlers.end());
}

TEST(SystemBusyGuard, AConsoleEventWaitsUntilTheLastGuardIsLeft)
{
    const MachineInstall install{std::make_shared<Machine>()};
    ASSERT_TRUE(SetConsoleCtrlHandler(lastHandler, TRUE));
    reached = 0;
    auto outer = std::make_unique<qvk::core::SystemBusyGuard>();
    auto inner = std::make_unique<qvk::core::SystemBusyGuard>();
    guardsAlive = true;
    std::promise<void> started;
    dispatchStarted = &started;
    ASSERT_TRUE(SetConsoleCtrlHandler(probeHandler, TRUE));
    // The event is dispatched asynchronously. The future holds the result once a handler returns
    // TRUE.
    const auto event = platform::win32::raiseConsoleEvent(CTRL_C_EVENT);
    // Waiting here ensures dispatch is under way before the inner guard is destroyed.
    started.get_future().wait();
    SetConsoleCtrlHandler(probeHandler, FALSE);
    inner.reset();
    // With the outer guard still alive, the event must not have finished.
    EXPECT_NE(event.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    // Cleared before the outer guard goes, so the handler call that release allows is not counted
    // as happening while guards lived.
    guardsAlive = false;
    outer.reset();
    EXPECT_TRUE(event.get());
    EXPECT_EQ(reached, 1);
    EXPECT_FALSE(reachedWhileAlive);
    SetConsoleCtrlHandler(lastHandler, FALSE);
}

} // namespace
