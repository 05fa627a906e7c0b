// The tool as its user runs it (in-process, through the main object, with the firmware
// store module beside this program as beside the tool), on simulated machines with
// virtual time, against a bare program that issues the very opens and controls the tool
// sent (bench/Replay.h). Each pair is measured warm (runs after the first in this process)
// and cold (the first run in a fresh process, one pair of processes per iteration):
//   Show_DefaultMachine       "show" on the built-in default machine;
//   Show_Drives/8, /256       "show" on a workstation with 8 and 256 SATA drives;
//   LoadForce_DefaultMachine  "load -force" on the default machine (one drive updated);
//   Load_1_6MB                "load" of a 1.6 MB image into one NVMe drive;
//   StartUp                   from the start of the run to the program's first device call,
//                             against the whole "show".
// A replay that does not issue exactly the tool's controls, or whose calls end otherwise,
// stops the benchmark with an error.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/BenchMachines.h"
#include "bench/Measure.h"
#include "bench/Replay.h"
#include "marlux/BaseMain.h"
#include "platform/sim/Machine.h"
#include "platform/sim/ProgramMachine.h"
#include "platform/sim/devices/FirmwareImage.h"

namespace {

using marlux::bench::Call;
using marlux::bench::Comparison;
using marlux::bench::Measurement;
using marlux::bench::Meter;
using marlux::bench::Replay;
using platform::sim::Machine;

// One run of the tool with its console captured; the exit code.
int runTool(std::vector<std::string> words)
{
    words.insert(words.begin(), "marlux");
    std::vector<const char*> argv;
    for (const std::string& word : words) {
        argv.push_back(word.c_str());
    }
    std::stringbuf out;
    std::stringbuf err;
    std::stringbuf in;
    std::streambuf* const oldOut = std::cout.rdbuf(&out);
    std::streambuf* const oldErr = std::cerr.rdbuf(&err);
    std::streambuf* const oldIn = std::cin.rdbuf(&in);
    int code = 0;
    {
        marlux::BaseMain main;
        code = main.run(static_cast<int>(argv.size()), argv.data());
    }
    std::cout.rdbuf(oldOut);
    std::cerr.rdbuf(oldErr);
    std::cin.rdbuf(oldIn);
    return code;
}

// A machine by name, so that a cold run in another process builds the same one:
// "default" (the built-in machine) or the number of SATA drives of a workstation.
std::shared_ptr<Machine> machineNamed(const std::string& name)
{
    if (name == "default") {
        auto machine = Machine::fromJson(platform::sim::defaultMachineJson());
        machine->clock().setVirtual(true);
        return machine;
    }
    return Machine::fromJson(marlux::bench::scaledWorkstation(std::stoi(name)));
}

// A command on a machine. A command that changes the machine (an update) gets a fresh
// machine for each run of either side, built before its timing starts.
struct Scenario {
    std::string machine;
    std::vector<std::string> words;
    bool changesMachine = false;
};

// The tool's run with every request logged: the calls the bare program issues.
struct Recording {
    std::vector<Call> calls;
    int code = 0;
};

Recording record(const Scenario& scenario)
{
    const auto machine = machineNamed(scenario.machine);
    const platform::sim::MachineInstall install{machine};
    Recording recording;
    recording.code = runTool(scenario.words);
    recording.calls = marlux::bench::callsOf(machine->requests());
    return recording;
}

// The machine for one run: the same one throughout unless the command changes it.
class Machines {
public:
    explicit Machines(const Scenario& scenario) : scenario_(scenario) { next(); }
    void next()
    {
        if (machine_ && !scenario_.changesMachine) {
            return;
        }
        install_.reset();
        machine_ = machineNamed(scenario_.machine);
        machine_->setRequestLogging(false);
        install_.emplace(machine_);
    }
    Machine& machine() { return *machine_; }

private:
    const Scenario& scenario_;
    std::shared_ptr<Machine> machine_;
    std::optional<platform::sim::MachineInstall> install_;
};

void countCalls(benchmark::State& state, const Recording& recording)
{
    state.counters["controls"] = static_cast<double>(marlux::bench::controlCount(recording.calls));
}

// Warm: one untimed run of each side, then both sides in each iteration.
void warmAgainstBare(benchmark::State& state, const Scenario& scenario)
{
    const Recording recording = record(scenario);
    Replay replay(recording.calls);
    Machines machines(scenario);
    Meter tool;
    Meter bare;
    Comparison comparison;
    for (bool warmUp = true;; warmUp = false) {
        if (!warmUp && !state.KeepRunning()) {
            break;
        }
        machines.next();
        tool.start();
        const int code = runTool(scenario.words);
        tool.stop();
        machines.next();
        bare.start();
        const marlux::bench::ReplayOutcome outcome = replay.run();
        bare.stop();
        if (code != recording.code) {
            state.SkipWithError("the tool's run ended otherwise than its recorded one");
            return;
        }
        if (const std::string verdict = replay.verdict(outcome); !verdict.empty()) {
            state.SkipWithError(verdict.c_str());
            return;
        }
        if (!warmUp) {
            comparison.add(tool.last(), bare.last());
        }
    }
    comparison.report(state);
    countCalls(state, recording);
}

// Cold: each iteration runs each side once in a fresh process; the time reported is the
// tool's.
void coldAgainstBare(benchmark::State& state, const Scenario& scenario)
{
    const Recording recording = record(scenario);
    const marlux::bench::TemporaryFile calls("calls");
    std::string error;
    if (!marlux::bench::writeCalls(calls.path(), recording.calls, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::vector<std::string> toolArguments{scenario.machine, std::to_string(recording.code)};
    toolArguments.insert(toolArguments.end(), scenario.words.begin(), scenario.words.end());
    Comparison comparison;
    for (auto _ : state) {
        Measurement tool;
        Measurement bare;
        if (!marlux::bench::runCold("tool", toolArguments, tool, error) ||
            !marlux::bench::runCold("bare", {scenario.machine, calls.path()}, bare, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        state.SetIterationTime(tool.seconds);
        comparison.add(tool, bare);
    }
    comparison.report(state);
    countCalls(state, recording);
}

// Arguments: the machine, the exit code the recorded run had, the command.
const marlux::bench::ColdCaseRegistration coldTool("tool", [](const std::vector<std::string>& arguments, Meter& meter) {
    const auto machine = machineNamed(arguments.at(0));
    machine->setRequestLogging(false);
    const platform::sim::MachineInstall install{machine};
    meter.start();
    const int code = runTool(std::vector<std::string>(arguments.begin() + 2, arguments.end()));
    meter.stop();
    if (code != std::stoi(arguments.at(1))) {
        std::cerr << "the tool's run ended with " << code << ", its recorded one with " << arguments.at(1) << "\n";
        return false;
    }
    return true;
});

// Arguments: the machine, the file of the calls.
const marlux::bench::ColdCaseRegistration coldBare("bare", [](const std::vector<std::string>& arguments, Meter& meter) {
    const auto machine = machineNamed(arguments.at(0));
    machine->setRequestLogging(false);
    const platform::sim::MachineInstall install{machine};
    std::vector<Call> calls;
    std::string error;
    if (!marlux::bench::readCalls(arguments.at(1), calls, error)) {
        std::cerr << error << "\n";
        return false;
    }
    Replay replay(calls);
    meter.start();
    const marlux::bench::ReplayOutcome outcome = replay.run();
    meter.stop();
    if (const std::string verdict = replay.verdict(outcome); !verdict.empty()) {
        std::cerr << verdict << "\n";
        return false;
    }
    return true;
});

const Scenario showDefault{"default", {"show"}};
const Scenario loadForceDefault{"default", {"load", "-force"}, true};

Scenario showDrives(const benchmark::State& state)
{
    return {std::to_string(state.range(0)), {"show"}};
}

void BM_Show_DefaultMachine(benchmark::State& state)
{
    warmAgainstBare(state, showDefault);
}
BENCHMARK(BM_Show_DefaultMachine)->Unit(benchmark::kMillisecond);

void BM_Show_DefaultMachine_Cold(benchmark::State& state)
{
    coldAgainstBare(state, showDefault);
}
BENCHMARK(BM_Show_DefaultMachine_Cold)->Apply(marlux::bench::cold);

void BM_Show_Drives(benchmark::State& state)
{
    warmAgainstBare(state, showDrives(state));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_Show_Drives)->Arg(8)->Arg(256)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

void BM_Show_Drives_Cold(benchmark::State& state)
{
    coldAgainstBare(state, showDrives(state));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_Show_Drives_Cold)->Arg(8)->Arg(256)->Complexity(benchmark::oN)->Apply(marlux::bench::cold);

void BM_LoadForce_DefaultMachine(benchmark::State& state)
{
    warmAgainstBare(state, loadForceDefault);
}
BENCHMARK(BM_LoadForce_DefaultMachine)->Unit(benchmark::kMillisecond);

void BM_LoadForce_DefaultMachine_Cold(benchmark::State& state)
{
    coldAgainstBare(state, loadForceDefault);
}
BENCHMARK(BM_LoadForce_DefaultMachine_Cold)->Apply(marlux::bench::cold);

// An image any revision of the drive takes, so every run updates again.
class ImageFile {
public:
    ImageFile() : file_("image.bin")
    {
        platform::sim::FirmwareImageTarget target;
        target.protocol = platform::sim::FirmwareProtocol::Nvme;
        target.family = "VORAX CSHH9XE512G5T";
        target.newRevision = "E2010500";
        const auto image = platform::sim::buildFirmwareImage(target, std::vector<BYTE>(1'600'000, 0x6D));
        std::ofstream(file_.path(), std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }
    Scenario scenario() const
    {
        return {"default", {"load", "-force", "-silent", "-voraxssd", "PHCS0512A0731T5", "-source", file_.path()}};
    }

private:
    marlux::bench::TemporaryFile file_;
};

void BM_Load_1_6MB(benchmark::State& state)
{
    const ImageFile image;
    warmAgainstBare(state, image.scenario());
}
BENCHMARK(BM_Load_1_6MB)->Unit(benchmark::kMillisecond);

void BM_Load_1_6MB_Cold(benchmark::State& state)
{
    const ImageFile image;
    coldAgainstBare(state, image.scenario());
}
BENCHMARK(BM_Load_1_6MB_Cold)->Apply(marlux::bench::cold);

// From the start of "show" to its first device call (the first request the machine logs),
// and the whole "show".
bool startUpOnce(Machine& machine, Meter& startUp, Meter& show)
{
    bool seen = false;
    machine.observeRequests([&](const platform::sim::Request&) {
        if (!seen) {
            startUp.stop();
            seen = true;
        }
    });
    show.start();
    startUp.start();
    const int code = runTool({"show"});
    show.stop();
    machine.observeRequests(nullptr);
    return code == 0 && seen;
}

void reportStartUp(benchmark::State& state, const Measurement& startUp, const Measurement& show, double iterations)
{
    state.counters["startup_ms"] = startUp.seconds / iterations * 1000.0;
    state.counters["show_ms"] = show.seconds / iterations * 1000.0;
    state.counters["ratio"] = show.seconds > 0 ? startUp.seconds / show.seconds : 0.0;
}

void BM_StartUp(benchmark::State& state)
{
    const auto machine = machineNamed("default");
    machine->setRequestLogging(false);
    const platform::sim::MachineInstall install{machine};
    Meter startUp;
    Meter show;
    if (!startUpOnce(*machine, startUp, show)) {
        state.SkipWithError("show failed");
        return;
    }
    startUp = {};
    show = {};
    for (auto _ : state) {
        if (!startUpOnce(*machine, startUp, show)) {
            state.SkipWithError("show failed");
            return;
        }
    }
    reportStartUp(state, startUp.total(), show.total(),
                  static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1)));
}
BENCHMARK(BM_StartUp)->Unit(benchmark::kMillisecond);

// Measures the start-up; "show" runs on, outside the meter.
const marlux::bench::ColdCaseRegistration coldStartUp("startup", [](const std::vector<std::string>&, Meter& meter) {
    const auto machine = machineNamed("default");
    machine->setRequestLogging(false);
    const platform::sim::MachineInstall install{machine};
    Meter show;
    if (!startUpOnce(*machine, meter, show)) {
        std::cerr << "show failed\n";
        return false;
    }
    return true;
});

const marlux::bench::ColdCaseRegistration coldShow("show", [](const std::vector<std::string>&, Meter& meter) {
    const auto machine = machineNamed("default");
    machine->setRequestLogging(false);
    const platform::sim::MachineInstall install{machine};
    meter.start();
    const int code = runTool({"show"});
    meter.stop();
    return code == 0;
});

void BM_StartUp_Cold(benchmark::State& state)
{
    Measurement startUp;
    Measurement show;
    std::string error;
    for (auto _ : state) {
        Measurement first;
        Measurement whole;
        if (!marlux::bench::runCold("startup", {}, first, error) || !marlux::bench::runCold("show", {}, whole, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        state.SetIterationTime(first.seconds);
        startUp += first;
        show += whole;
    }
    reportStartUp(state, startUp, show, static_cast<double>(state.iterations()));
}
BENCHMARK(BM_StartUp_Cold)->Apply(marlux::bench::cold);

} // namespace
