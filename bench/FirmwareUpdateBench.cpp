// A whole NVMe firmware update of a 1.6 MB image (download, commit, controller reset,
// the Identify poll, re-enumeration and re-identification) through the inbox driver and
// through the maker's driver, against a bare program that issues the very IOCTL sequence
// the update issued, on the same simulated machine with virtual time: warm (updates after
// the first in the process) and cold (the first update in a fresh process against the
// first replay in another). The ratio of the two times is reported; the goal is 1.5 at
// most, cold.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "bench/Measure.h"
#include "bench/Replay.h"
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
using marlux::bench::Call;
using marlux::bench::Comparison;
using marlux::bench::Measurement;
using marlux::bench::Meter;
using marlux::bench::ReplayOutcome;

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

// Issues the recorded calls on the bare program's own handle; false when the device tree
// refuses a call. The device-tree calls come as a pair: locate the root, re-enumerate it.
// Counts the controls issued and those that ended otherwise than the update's.
bool replay(const std::vector<Call>& calls, HANDLE port, std::vector<BYTE>& buffer, ReplayOutcome& outcome)
{
    DEVINST root = 0;
    bool located = false;
    for (const Call& call : calls) {
        if (call.kind == Call::Kind::DeviceTree) {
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
        const BOOL result = DeviceIoControl(
            port, call.code, call.input.empty() ? nullptr : buffer.data(), static_cast<DWORD>(call.input.size()),
            call.outputBytes == 0 ? nullptr : buffer.data(), call.outputBytes, &returned, nullptr);
        ++outcome.controls;
        if (!marlux::bench::endedAsRecorded(call, result, returned)) {
            ++outcome.disagreements;
        }
    }
    return true;
}

// One side's machine, with the drive as a scan finds it and the port the bare program opens.
template <typename NvmePath>
struct Setup {
    Setup(const char* port, bool inbox)
        : machine(platform::sim::Machine::fromJson(machineJson)), install(machine), parameters(updateParameters()),
          device(drive<NvmePath>(port, inbox)),
          bare(CreateFileA(port, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr))
    {}
    ~Setup()
    {
        if (bare != INVALID_HANDLE_VALUE) {
            CloseHandle(bare);
        }
    }
    Setup(const Setup&) = delete;
    Setup& operator=(const Setup&) = delete;
    bool ready() const { return device && bare != INVALID_HANDLE_VALUE; }

    std::shared_ptr<platform::sim::Machine> machine;
    platform::sim::MachineInstall install;
    const qvk::core::PropertyMap parameters;
    std::shared_ptr<qvk::core::Device> device;
    HANDLE bare;
};

// The sequence the update issues, recorded once.
template <typename NvmePath>
bool recordUpdate(const char* port, bool inbox, std::vector<Call>& calls)
{
    Setup<NvmePath> setup(port, inbox);
    if (!setup.ready()) {
        return false;
    }
    setup.machine->clearRequests();
    if (!updateOnce(setup.device, setup.parameters)) {
        return false;
    }
    calls = marlux::bench::callsOf(setup.machine->requests(), true);
    return true;
}

// The update's device traffic, which its replay repeats call for call: a change that adds
// calls slows both sides alike, so the count is reported on its own.
void reportTraffic(benchmark::State& state, const std::vector<Call>& calls)
{
    state.counters["opens"] = static_cast<double>(
        std::count_if(calls.begin(), calls.end(), [](const Call& call) { return call.kind == Call::Kind::Open; }));
    state.counters["controls"] = static_cast<double>(marlux::bench::controlCount(calls));
}

// Warm: one untimed update and replay, then both in each iteration.
template <typename NvmePath>
void run(benchmark::State& state, const char* port, bool inbox)
{
    std::vector<Call> calls;
    if (!recordUpdate<NvmePath>(port, inbox, calls)) {
        state.SkipWithError("the update failed");
        return;
    }
    Setup<NvmePath> setup(port, inbox);
    if (!setup.ready()) {
        state.SkipWithError("the drive cannot be reached");
        return;
    }
    setup.machine->setRequestLogging(false);
    Meter tool;
    Meter bareProgram;
    Comparison comparison;
    std::vector<BYTE> buffer;
    for (bool warmUp = true;; warmUp = false) {
        if (!warmUp && !state.KeepRunning()) {
            break;
        }
        tool.start();
        const bool updated = updateOnce(setup.device, setup.parameters);
        tool.stop();
        ReplayOutcome outcome;
        bareProgram.start();
        const bool replayed = replay(calls, setup.bare, buffer, outcome);
        bareProgram.stop();
        if (!updated || !replayed) {
            state.SkipWithError(updated ? "the bare sequence failed" : "the update failed");
            return;
        }
        if (const std::string problem = marlux::bench::verdictOf(marlux::bench::controlCount(calls), outcome);
            !problem.empty()) {
            state.SkipWithError(problem.c_str());
            return;
        }
        if (!warmUp) {
            comparison.add(tool.last(), bareProgram.last());
        }
    }
    comparison.report(state);
    reportTraffic(state, calls);
}

// Cold: the first update in a fresh process (after the drive's identification, as a scan
// has it) against the first replay in another.
template <typename NvmePath>
void runCold(benchmark::State& state, const char* port, bool inbox, const std::string& driver)
{
    std::vector<Call> calls;
    const marlux::bench::TemporaryFile file("update-calls");
    std::string error;
    if (!recordUpdate<NvmePath>(port, inbox, calls) || !marlux::bench::writeCalls(file.path(), calls, error)) {
        state.SkipWithError(error.empty() ? "the update failed" : error.c_str());
        return;
    }
    Comparison comparison;
    for (auto _ : state) {
        Measurement tool;
        Measurement bareProgram;
        if (!marlux::bench::runCold("update", {driver}, tool, error) ||
            !marlux::bench::runCold("update-bare", {driver, file.path()}, bareProgram, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        state.SetIterationTime(tool.seconds);
        comparison.add(tool, bareProgram);
    }
    comparison.report(state);
    reportTraffic(state, calls);
}

template <typename NvmePath>
bool coldUpdate(const char* port, bool inbox, Meter& meter)
{
    Setup<NvmePath> setup(port, inbox);
    setup.machine->setRequestLogging(false);
    meter.start();
    const bool updated = setup.ready() && updateOnce(setup.device, setup.parameters);
    meter.stop();
    return updated;
}

template <typename NvmePath>
bool coldReplay(const char* port, bool inbox, const std::string& file, Meter& meter)
{
    Setup<NvmePath> setup(port, inbox);
    setup.machine->setRequestLogging(false);
    std::vector<Call> calls;
    std::string error;
    if (!setup.ready() || !marlux::bench::readCalls(file, calls, error)) {
        std::cerr << (error.empty() ? "the drive cannot be reached" : error) << "\n";
        return false;
    }
    std::vector<BYTE> buffer;
    ReplayOutcome outcome;
    meter.start();
    const bool replayed = replay(calls, setup.bare, buffer, outcome);
    meter.stop();
    const std::string problem =
        replayed ? marlux::bench::verdictOf(marlux::bench::controlCount(calls), outcome) : "the bare sequence failed";
    if (!problem.empty()) {
        std::cerr << problem << "\n";
    }
    return problem.empty();
}

using InboxPath = qvk::command_paths::nvme::msft::CommandPath;
using MakersPath = qvk::command_paths::nvme::pqv::CommandPath;

// Argument: the driver ("inbox" or "makers").
const marlux::bench::ColdCaseRegistration coldUpdateCase("update", [](const std::vector<std::string>& arguments,
                                                                      Meter& meter) {
    return arguments.at(0) == "inbox" ? coldUpdate<InboxPath>(inboxPort, true, meter)
                                      : coldUpdate<MakersPath>(pqvPort, false, meter);
});

// Arguments: the driver, the file of the calls.
const marlux::bench::ColdCaseRegistration coldReplayCase("update-bare", [](const std::vector<std::string>& arguments,
                                                                           Meter& meter) {
    return arguments.at(0) == "inbox" ? coldReplay<InboxPath>(inboxPort, true, arguments.at(1), meter)
                                      : coldReplay<MakersPath>(pqvPort, false, arguments.at(1), meter);
});

void BM_FirmwareUpdate_InboxDriver(benchmark::State& state)
{
    run<InboxPath>(state, inboxPort, true);
}
BENCHMARK(BM_FirmwareUpdate_InboxDriver)->Unit(benchmark::kMillisecond);

void BM_FirmwareUpdate_MakersDriver(benchmark::State& state)
{
    run<MakersPath>(state, pqvPort, false);
}
BENCHMARK(BM_FirmwareUpdate_MakersDriver)->Unit(benchmark::kMillisecond);

void BM_FirmwareUpdate_InboxDriver_Cold(benchmark::State& state)
{
    runCold<InboxPath>(state, inboxPort, true, "inbox");
}
BENCHMARK(BM_FirmwareUpdate_InboxDriver_Cold)->Apply(marlux::bench::coldForMedian);

void BM_FirmwareUpdate_MakersDriver_Cold(benchmark::State& state)
{
    runCold<MakersPath>(state, pqvPort, false, "makers");
}
BENCHMARK(BM_FirmwareUpdate_MakersDriver_Cold)->Apply(marlux::bench::coldForMedian);

} // namespace
