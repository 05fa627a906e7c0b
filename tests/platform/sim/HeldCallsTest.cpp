// A call held by a delay ends with the first clearFaults after the machine took its fault (or
// the time its device or library takes), also when that release comes before its wait begins.
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/sim/Machine.h"
#include "platform/sim/drivers/Driver.h"
#include "platform/win32/CfgMgr32.h"
#include "platform/win32/Disk.h"
#include "platform/win32/Windows.h"

namespace {

using namespace platform::sim;

constexpr DWORD anHour = 3'600'000;
constexpr char diskPath[] = "\\\\.\\PhysicalDrive0";
constexpr char slowDiskPath[] = "\\\\.\\PhysicalDrive1"; // its medium takes an hour a transfer
constexpr char slowPath[] = "\\\\.\\Slow0";
constexpr char takingPath[] = "\\\\.\\Taking0"; // wakes a releaser as it takes its hour
constexpr char serviceKey[] = "SYSTEM\\CurrentControlSet\\Services\\vsx";
constexpr char libraryPath[] = "C:\\Windows\\system32\\mi.dll";

// Every control takes an hour of the device's own time.
class SlowDriver : public Driver {
public:
    std::string type() const override { return "slow"; }
    void save(JsonWriter&) const override {}
    DWORD control(IoRequest& request) override
    {
        request.takes(anHour);
        return ERROR_SUCCESS;
    }
};

// On the real clock: virtual time would end the device's own hour at once.
std::shared_ptr<Machine> holdingMachine()
{
    auto machine = Machine::fromJson(R"({
      "system": {"directory": "C:\\Windows\\system32"},
      "registry": {"HKLM": {"SYSTEM\\CurrentControlSet\\Services\\vsx": {"Start": 0}}},
      "devices": [{"id": "d", "type": "disk", "media": {"sectorSize": 512, "sectors": 64}},
                  {"id": "s", "type": "disk", "media": {"sectorSize": 512, "sectors": 64, "latency": 3600000}}],
      "endpoints": [{"path": "\\\\.\\PhysicalDrive0", "driver": "disk", "device": "d"},
                    {"path": "\\\\.\\PhysicalDrive1", "driver": "disk", "device": "s"}],
      "libraries": [{"type": "mi", "name": "mi.dll"}]})");
    machine->addEndpoint(slowPath, std::make_shared<SlowDriver>());
    return machine;
}

Fault holdOf(Request::Kind kind, std::string path, std::optional<DWORD> code = std::nullopt)
{
    return Fault{kind, std::move(path), code, 1, 0, std::nullopt, INFINITE};
}

// A read or write of a sector on a handle without FILE_FLAG_OVERLAPPED: the call waits itself.
DWORD transfer(const char* path, bool write)
{
    const HANDLE disk = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    BYTE sector[512] = {};
    DWORD moved = 0;
    const BOOL done =
        write ? WriteFile(disk, sector, sizeof(sector), &moved, nullptr) : ReadFile(disk, sector, 512, &moved, nullptr);
    const DWORD error = done ? DWORD{ERROR_SUCCESS} : GetLastError();
    CloseHandle(disk);
    return error;
}

DWORD control(const char* path)
{
    const HANDLE device = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    GET_LENGTH_INFORMATION length{};
    DWORD returned = 0;
    const BOOL done =
        DeviceIoControl(device, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof(length), &returned, nullptr);
    const DWORD error = done ? DWORD{ERROR_SUCCESS} : GetLastError();
    CloseHandle(device);
    return error;
}

DWORD openDisk()
{
    const HANDLE disk = CreateFileA(diskPath, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    const DWORD error = disk == INVALID_HANDLE_VALUE ? GetLastError() : DWORD{ERROR_SUCCESS};
    CloseHandle(disk);
    return error;
}

DWORD openServiceKey()
{
    HKEY key = nullptr;
    const LSTATUS status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, serviceKey, 0, KEY_READ, &key);
    RegCloseKey(key);
    return static_cast<DWORD>(status);
}

DWORD locateRoot()
{
    DEVINST root = 0;
    return static_cast<DWORD>(CM_Locate_DevNode_ExA(&root, nullptr, CM_LOCATE_DEVNODE_NORMAL, nullptr));
}

DWORD loadLibrary()
{
    const HMODULE module = LoadLibraryA(libraryPath);
    const DWORD error = module == nullptr ? GetLastError() : DWORD{ERROR_SUCCESS};
    FreeLibrary(module);
    return error;
}

// An export of the loaded library that takes an hour of its time; taking (if any) runs as it
// takes it, under the machine's lock.
DWORD callTakingAnHour(Machine& machine, const std::function<void()>& taking = {})
{
    const HMODULE module = LoadLibraryA(libraryPath);
    const bool called = machine.callLibrary("mi", [&taking](Library&, DeviceEffects& effects) {
        effects.takes(anHour);
        if (taking) {
            taking();
        }
    });
    FreeLibrary(module);
    return called ? DWORD{ERROR_SUCCESS} : DWORD{ERROR_MOD_NOT_FOUND};
}

TEST(HeldCalls, AReleaseBetweenTheTakeAndTheWaitEndsTheWait)
{
    const struct {
        const char* kind;
        std::function<void(Machine&)> hold;
        std::function<DWORD(Machine&)> call;
    } cases[] = {
        {"open", [](Machine& m) { m.injectFault(holdOf(Request::Kind::Open, diskPath)); },
         [](Machine&) { return openDisk(); }},
        {"control", [](Machine& m) { m.hangNext(IOCTL_DISK_GET_LENGTH_INFO, 1, INFINITE, ERROR_SUCCESS); },
         [](Machine&) { return control(diskPath); }},
        {"control, the device's own time", [](Machine&) {}, [](Machine&) { return control(slowPath); }},
        {"read", [](Machine& m) { m.injectFault(holdOf(Request::Kind::Read, diskPath)); },
         [](Machine&) { return transfer(diskPath, false); }},
        {"write", [](Machine& m) { m.injectFault(holdOf(Request::Kind::Write, diskPath)); },
         [](Machine&) { return transfer(diskPath, true); }},
        {"read, the medium's own time", [](Machine&) {}, [](Machine&) { return transfer(slowDiskPath, false); }},
        {"registry", [](Machine& m) { m.injectFault(holdOf(Request::Kind::Registry, serviceKey)); },
         [](Machine&) { return openServiceKey(); }},
        {"device tree",
         [](Machine& m) {
             m.injectFault(holdOf(Request::Kind::DeviceTree, {}, static_cast<DWORD>(DeviceTreeCall::LocateDevNode)));
         },
         [](Machine&) { return locateRoot(); }},
        {"library", [](Machine& m) { m.injectFault(holdOf(Request::Kind::Library, libraryPath)); },
         [](Machine&) { return loadLibrary(); }},
        {"library, its own time", [](Machine&) {}, [](Machine& m) { return callTakingAnHour(m); }},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.kind);
        const auto machine = holdingMachine();
        const MachineInstall install{machine};
        Machine& held = *machine;
        std::atomic<int> released{0};
        machine->setBeforeWait([&] {
            held.clearFaults();
            ++released;
        });
        test.hold(held);
        auto call = std::async(std::launch::async, test.call, std::ref(held));
        // Generous on a loaded machine: the call ends at once unless it missed its release.
        EXPECT_EQ(call.wait_for(std::chrono::seconds(10)), std::future_status::ready)
            << "the release before the wait was missed";
        // So that the test ends even then: its wait has begun, and a release now ends it.
        machine->setBeforeWait({});
        while (call.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
            machine->clearFaults();
        }
        EXPECT_EQ(call.get(), DWORD{ERROR_SUCCESS});
        EXPECT_EQ(released.load(), 1) << "the call did not wait once";
        EXPECT_EQ(machine->waitingCalls(), 0u);
    }
}

// The calling thread on the first processor it may run on.
void onTheFirstCpu()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) {
        return;
    }
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            sched_setaffinity(0, sizeof(one), &one);
            return;
        }
    }
}

// A call released from another thread the moment it takes its hold ends, wherever the
// release lands between that take and the wait: a call of each kind a fault can hold, and
// a control and a library call that take their own time. The releaser is woken under the
// lock of the take (by the machine's fault observer, or by the device or library as it
// takes its time) and releases as soon as the call lets the lock go; the call runs at the
// lowest priority on the releaser's processor, so that the releaser runs then, before the
// call goes on to its wait (elsewhere the release came first only in a round now and
// then). A count of releases read after the take's lock is let go (as the wait begins, or
// after its hook) misses it; one read under that lock misses nothing. The first call that
// misses fails the test, is released again and ends the rounds. Each kind's rounds stop
// after a time of the test's own clock too: on a processor kept busy, the call at the
// lowest priority gets little of it, and the test still ends within seconds.
TEST(HeldCalls, AReleaseFromAnotherThreadAtTheTakeEndsTheWait)
{
    constexpr int rounds = 1'000;
    constexpr auto roundsBudget = std::chrono::seconds(4);
    std::atomic<bool> taken{false};
    const auto take = [&taken] {
        taken = true;
        taken.notify_one();
    };
    // Takes an hour of the device's time, and wakes the releaser while the call holds the
    // machine's lock.
    class TakingDriver : public Driver {
    public:
        explicit TakingDriver(std::function<void()> take) : take_(std::move(take)) {}
        std::string type() const override { return "taking"; }
        void save(JsonWriter&) const override {}
        DWORD control(IoRequest& request) override
        {
            request.takes(anHour);
            take_();
            return ERROR_SUCCESS;
        }

    private:
        std::function<void()> take_;
    };
    const struct {
        const char* kind;
        std::optional<Fault> hold; // injected before each round
        std::function<DWORD(Machine&)> call;
    } cases[] = {
        {"open", holdOf(Request::Kind::Open, diskPath), [](Machine&) { return openDisk(); }},
        {"control", holdOf(Request::Kind::Control, diskPath, IOCTL_DISK_GET_LENGTH_INFO),
         [](Machine&) { return control(diskPath); }},
        {"read", holdOf(Request::Kind::Read, diskPath), [](Machine&) { return transfer(diskPath, false); }},
        {"write", holdOf(Request::Kind::Write, diskPath), [](Machine&) { return transfer(diskPath, true); }},
        {"registry", holdOf(Request::Kind::Registry, serviceKey), [](Machine&) { return openServiceKey(); }},
        {"device tree", holdOf(Request::Kind::DeviceTree, {}, static_cast<DWORD>(DeviceTreeCall::LocateDevNode)),
         [](Machine&) { return locateRoot(); }},
        {"library", holdOf(Request::Kind::Library, libraryPath), [](Machine&) { return loadLibrary(); }},
        {"control, the device's own time", std::nullopt, [](Machine&) { return control(takingPath); }},
        {"library, its own time", std::nullopt, [&take](Machine& m) { return callTakingAnHour(m, take); }},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.kind);
        const auto machine = holdingMachine();
        machine->addEndpoint(takingPath, std::make_shared<TakingDriver>(take));
        machine->observeFaults([&take](const Fault&) { take(); });
        const MachineInstall install{machine};
        taken = false; // the kind before set it to stop its releaser
        std::atomic<bool> stop{false};
        std::thread releaser([&] {
            onTheFirstCpu();
            for (;;) {
                taken.wait(false);
                if (stop) {
                    return;
                }
                taken = false;
                machine->clearFaults();
            }
        });
        const auto start = std::chrono::steady_clock::now();
        for (int round = 0; round < rounds && (round == 0 || std::chrono::steady_clock::now() - start < roundsBudget);
             ++round) {
            if (test.hold) {
                machine->injectFault(*test.hold);
            }
            auto call = std::async(std::launch::async, [&] {
                onTheFirstCpu();
                setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19); // this thread alone
                return test.call(*machine);
            });
            // Generous on a loaded machine: the call ends at once unless it missed its release.
            if (call.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
                ADD_FAILURE() << "round " << round + 1 << " missed the release at the take";
                while (call.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
                    machine->clearFaults();
                }
                break;
            }
            EXPECT_EQ(call.get(), DWORD{ERROR_SUCCESS});
        }
        stop = true;
        taken = true;
        taken.notify_one();
        releaser.join();
        EXPECT_EQ(machine->waitingCalls(), 0u);
    }
}

} // namespace
