// A whole NVMe firmware update of a 1.6 MB image (download, commit, controller reset,
// the Identify poll, re-enumeration and re-identification) through the inbox driver and
// through the maker's driver, against a bare program that issues the very IOCTL sequence
// the update issued, on the same simulated machine with virtual time. The ratio of the
// two times is reported; the goal is 1.5 at most.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <time.h>

#include "platform/sim/Machine.h"
#include "platform/sim/devices/FirmwareImage.h"
#include "platform/win32/CfgMgr32.h"
#include "platform/win32/Windows.h"
#include "qvk/command_paths/win/generic_ioctl/command_path_generic_ioctl/CommandPath_Generic_IOCTL.h"
#include "qvk/command_paths/win/nvme/command_path_nvme_msft/CommandPath_NVME_MSFT.h"
#include "qvk/command_paths/win/nvme/command_path_nvme_pqv/CommandPath_NVME_PQV.h"
#include "qvk/connections/win/connection_path/Connection_Path.h"
#include "qvk/core/Device.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/features/firmware_update/FirmwareUpdate.h"
#include "qvk/protocol_identifiers/nvme/ProtocolIdentifier_NVME.h"

namespace {

namespace properties = qvk::core::properties;

constexpr std::size_t imageBody = 1'600'000;
constexpr char family[] = "VORAX CSHH9XE512G5T";
constexpr char inboxPort[] = "\\\\.\\Scsi2:";
constexpr char pqvPort[] = "\\\\.\\Scsi3:";
constexpr char newRevision[] = "E2010500";

constexpr char machineJson[] = R"({"clock": "virtual", "devices": [
  {"id": "a", "type": "nvmeDrive", "model": "VORAX CSHH9XE512G5T", "firmware": {"slots": ["E2010480", ""]},
   "namespaces": [{"id": 1, "media": {"sectors": 2048}}]},
  {"id": "b", "type": "nvmeDrive", "model": "VORAX CSHH9XE512G5T", "firmware": {"slots": ["E2010480", ""]},
   "namespaces": [{"id": 1, "media": {"sectors": 2048}}]}],
 "endpoints": [{"path": "\\\\.\\Scsi2:", "driver": "nvmeInbox", "device": "a"},
               {"path": "\\\\.\\Scsi3:", "driver": "pqvMiniport", "device": "b"}]})";

// The image as the update receives it: handed over in memory.
qvk::core::PropertyMap updateParameters()
{
    platform::sim::FirmwareImageTarget target;
    target.protocol = platform::sim::FirmwareProtocol::Nvme;
    target.family = family;
    target.newRevision = newRevision;
    const std::vector<BYTE> image = platform::sim::buildFirmwareImage(target, std::vector<BYTE>(imageBody, 0x6D));
    std::vector<BYTE> value;
    for (int shift = 0; shift < 32; shift += 8) {
        value.push_back(static_cast<BYTE>(image.size() >> shift));
    }
    value.insert(value.end(), image.begin(), image.end());
    qvk::core::PropertyMap parameters;
    parameters.add(qvk::core::Property(properties::FirmwareBinaryPayloads(), value.data(),
                                       static_cast<std::uint32_t>(value.size())));
    return parameters;
}

// The drive as a scan finds it: its NVMe path, the generic path on its port for the
// controller reset, identified.
template <typename NvmePath>
std::shared_ptr<qvk::core::Device> drive(const char* port, bool inbox)
{
    auto connection = std::make_shared<qvk::connections::path::Connection>(port);
    if (connection->open() != qvk::core::status::completedSuccessfully()) {
        return nullptr;
    }
    auto device = std::make_shared<qvk::core::Device>();
    auto nvme = std::make_shared<NvmePath>(connection);
    device->addCommandPath(nvme);
    device->setCommandSet(qvk::constants::COMMAND_SET_NVME, nvme->getName());
    namespace generic = qvk::command_paths::generic_ioctl;
    generic::CommandPath::registerConnection(*device, generic::HandleType::ScsiHandle, connection);
    device->addProtocolIdentifier(qvk::protocol_identifiers::nvme::ProtocolIdentifier());
    device->identify().ignore(); // the update checks the drive itself
    device->setBool(properties::Vorax(), true);
    device->setBool(properties::IsCommandPathNVMeMSFT(), inbox);
    return device;
}

// Time and page faults of one side, summed over the iterations.
struct Meter {
    double seconds = 0;
    double cpuSeconds = 0;
    long faults = 0;

    void start()
    {
        wallStart = std::chrono::steady_clock::now();
        cpuStart = threadCpuSeconds();
        faultsStart = minorFaults();
    }
    void stop()
    {
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        cpuSeconds += threadCpuSeconds() - cpuStart;
        faults += minorFaults() - faultsStart;
    }

private:
    static double threadCpuSeconds()
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
    }
    static long minorFaults()
    {
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        return usage.ru_minflt;
    }

    std::chrono::steady_clock::time_point wallStart;
    double cpuStart = 0;
    long faultsStart = 0;
};

// One whole update; false unless it went the whole road: a success that asks for a
// reboot instead of resetting the controller skipped the reset and what follows it.
bool updateOnce(const std::shared_ptr<qvk::core::Device>& device, const qvk::core::PropertyMap& parameters)
{
    qvk::features::firmware_update::FirmwareUpdate update(device, parameters);
    const qvk::core::Status result = update.updateFirmware();
    return result == qvk::core::status::completedSuccessfully() &&
           result.message() == "Firmware updated successfully. Please reboot the system." &&
           device->getString(properties::Firmware()) == newRevision;
}

// One recorded call of the update, to be issued again bare.
struct Call {
    platform::sim::Request::Kind kind;
    DWORD code;
    std::vector<BYTE> input;
    DWORD outputBytes;
};

// Issues the recorded calls on the bare program's own handle; false when the device tree
// refuses a call. The device-tree calls come as a pair: locate the root, re-enumerate it.
bool replay(const std::vector<Call>& calls, HANDLE port, std::vector<BYTE>& buffer)
{
    DEVINST root = 0;
    bool located = false;
    for (const Call& call : calls) {
        if (call.kind == platform::sim::Request::Kind::DeviceTree) {
            const CONFIGRET result = located ? CM_Reenumerate_DevNode_Ex(root, 0, nullptr)
                                             : CM_Locate_DevNode_ExA(&root, nullptr, 0, nullptr);
            if (result != CR_SUCCESS) {
                return false;
            }
            located = !located;
            continue;
        }
        // The buffer sizes the update gave, in and out of one buffer as the update has them:
        // the simulated driver's work depends on both.
        const std::size_t room = std::max<std::size_t>(call.input.size(), call.outputBytes);
        if (buffer.size() < room) {
            buffer.resize(room);
        }
        std::copy(call.input.begin(), call.input.end(), buffer.begin());
        DWORD returned = 0;
        // A poll the drive does not answer yet fails for the update too; it is part of the sequence.
        DeviceIoControl(port, call.code, call.input.empty() ? nullptr : buffer.data(),
                        static_cast<DWORD>(call.input.size()), call.outputBytes == 0 ? nullptr : buffer.data(),
                        call.outputBytes, &returned, nullptr);
    }
    return true;
}

template <typename NvmePath>
void run(benchmark::State& state, const char* port, bool inbox)
{
    auto machine = platform::sim::Machine::fromJson(machineJson);
    platform::sim::MachineInstall install(machine);
    const qvk::core::PropertyMap parameters = updateParameters();
    auto device = drive<NvmePath>(port, inbox);
    const HANDLE bare = CreateFileA(port, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    if (!device || bare == INVALID_HANDLE_VALUE) {
        state.SkipWithError("the drive cannot be reached");
        return;
    }
    // The sequence the update issues, recorded once.
    machine->clearRequests();
    if (!updateOnce(device, parameters)) {
        state.SkipWithError("the update failed");
        return;
    }
    std::vector<Call> calls;
    for (const auto& request : machine->requests()) {
        if (request.kind == platform::sim::Request::Kind::Control ||
            request.kind == platform::sim::Request::Kind::DeviceTree) {
            calls.push_back({request.kind, request.code, request.input, request.outputBytes});
        }
    }
    machine->setRequestLogging(false);

    Meter tool;
    Meter bareProgram;
    std::vector<BYTE> buffer;
    for (auto _ : state) {
        tool.start();
        if (!updateOnce(device, parameters)) {
            state.SkipWithError("the update failed");
            break;
        }
        tool.stop();
        bareProgram.start();
        if (!replay(calls, bare, buffer)) {
            state.SkipWithError("the bare sequence failed");
            break;
        }
        bareProgram.stop();
    }
    CloseHandle(bare);
    const double iterations = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["calls"] = static_cast<double>(calls.size());
    state.counters["tool_ms"] = tool.seconds / iterations * 1000.0;
    state.counters["bare_ms"] = bareProgram.seconds / iterations * 1000.0;
    state.counters["ratio"] = bareProgram.seconds > 0 ? tool.seconds / bareProgram.seconds : 0.0;
    // The thread's own processor time, which other loads on the machine disturb less.
    state.counters["cpu_ratio"] = bareProgram.cpuSeconds > 0 ? tool.cpuSeconds / bareProgram.cpuSeconds : 0.0;
    // Pages touched for the first time: what fresh buffers cost beyond their copies.
    state.counters["tool_faults"] = static_cast<double>(tool.faults) / iterations;
    state.counters["bare_faults"] = static_cast<double>(bareProgram.faults) / iterations;
}

void BM_FirmwareUpdate_InboxDriver(benchmark::State& state)
{
    run<qvk::command_paths::nvme::msft::CommandPath>(state, inboxPort, true);
}
BENCHMARK(BM_FirmwareUpdate_InboxDriver)->Unit(benchmark::kMillisecond);

void BM_FirmwareUpdate_MakersDriver(benchmark::State& state)
{
    run<qvk::command_paths::nvme::pqv::CommandPath>(state, pqvPort, false);
}
BENCHMARK(BM_FirmwareUpdate_MakersDriver)->Unit(benchmark::kMillisecond);

} // namespace
