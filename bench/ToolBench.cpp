// The tool as its user runs it (in-process, through the main object), on simulated
// machines with virtual time, against the bare calls it needs:
//   Show_DefaultMachine  "show" on the built-in default machine against the bare replay of
//                        every device control it sent (the identify sequence);
//   Show_Drives/8, /256  "show" on a workstation with 8 and 256 SATA drives: time per drive;
//   Load_1_6MB           "load" of a 1.6 MB image into one NVMe drive against the bare replay
//                        of the controls the load sent (listing, download, commit, reset);
//   StartUp              from the start of the run to the program's first device call,
//                        against the whole "show".
// Each reports its ratio as a counter of one run.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchMachines.h"
#include "marlux/BaseMain.h"
#include "platform/sim/Machine.h"
#include "platform/sim/ProgramMachine.h"
#include "platform/sim/devices/FirmwareImage.h"
#include "platform/win32/Windows.h"

namespace {

using Clock = std::chrono::steady_clock;
using platform::sim::Machine;
using platform::sim::Request;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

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

std::shared_ptr<Machine> defaultMachine()
{
    auto machine = Machine::fromJson(platform::sim::defaultMachineJson());
    machine->clock().setVirtual(true);
    return machine;
}

// The opens and controls the program made, to be made again bare.
std::vector<Request> recorded(Machine& machine)
{
    std::vector<Request> calls;
    for (Request& request : machine.requests()) {
        if (request.kind == Request::Kind::Open || request.kind == Request::Kind::Control) {
            calls.push_back(std::move(request));
        }
    }
    return calls;
}

// Each open opens its path again; each control goes to the path's latest handle. A
// control the device refuses is refused for the tool too: it is part of the sequence.
void replay(const std::vector<Request>& calls, std::vector<BYTE>& buffer)
{
    std::map<std::string, HANDLE> handles;
    for (const Request& call : calls) {
        if (call.kind == Request::Kind::Open) {
            const HANDLE handle = CreateFileA(call.path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
            if (handle != INVALID_HANDLE_VALUE) {
                if (const auto old = handles.find(call.path); old != handles.end()) {
                    CloseHandle(old->second);
                }
                handles[call.path] = handle;
            }
            continue;
        }
        const auto handle = handles.find(call.path);
        if (handle == handles.end()) {
            continue;
        }
        const std::size_t room = std::max<std::size_t>(call.input.size(), 65536);
        if (buffer.size() < room) {
            buffer.resize(room);
        }
        std::copy(call.input.begin(), call.input.end(), buffer.begin());
        DWORD returned = 0;
        DeviceIoControl(handle->second, call.code, buffer.data(), static_cast<DWORD>(call.input.size()), buffer.data(),
                        static_cast<DWORD>(room), &returned, nullptr);
    }
    for (const auto& [path, handle] : handles) {
        CloseHandle(handle);
    }
}

// The tool's run against the bare replay of what it sent, iteration by iteration.
void againstBare(benchmark::State& state, Machine& machine, const std::vector<std::string>& words)
{
    machine.clearRequests();
    if (runTool(words) != 0) {
        state.SkipWithError("the command failed");
        return;
    }
    const std::vector<Request> calls = recorded(machine);
    machine.setRequestLogging(false);
    double toolSeconds = 0;
    double bareSeconds = 0;
    std::vector<BYTE> buffer;
    for (auto _ : state) {
        auto start = Clock::now();
        if (runTool(words) != 0) {
            state.SkipWithError("the command failed");
            break;
        }
        toolSeconds += secondsSince(start);
        start = Clock::now();
        replay(calls, buffer);
        bareSeconds += secondsSince(start);
    }
    const double iterations = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["calls"] = static_cast<double>(calls.size());
    state.counters["tool_ms"] = toolSeconds / iterations * 1000.0;
    state.counters["bare_ms"] = bareSeconds / iterations * 1000.0;
    state.counters["ratio"] = bareSeconds > 0 ? toolSeconds / bareSeconds : 0.0;
}

void BM_Show_DefaultMachine(benchmark::State& state)
{
    const auto machine = defaultMachine();
    const platform::sim::MachineInstall install{machine};
    againstBare(state, *machine, {"show"});
}
BENCHMARK(BM_Show_DefaultMachine)->Unit(benchmark::kMillisecond);

void BM_Show_Drives(benchmark::State& state)
{
    const auto machine = Machine::fromJson(marlux::bench::scaledWorkstation(static_cast<int>(state.range(0))));
    const platform::sim::MachineInstall install{machine};
    machine->setRequestLogging(false);
    // Both sizes are timed warm. The first run grows the process's heap by a page for each
    // value it holds (payloads are page-aligned); 8 drives spread that over many iterations,
    // 256 drives would pay it in their one timed iteration.
    if (runTool({"show"}) != 0) {
        state.SkipWithError("show failed");
        return;
    }
    for (auto _ : state) {
        if (runTool({"show"}) != 0) {
            state.SkipWithError("show failed");
            break;
        }
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_Show_Drives)->Arg(8)->Arg(256)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

void BM_Load_1_6MB(benchmark::State& state)
{
    const auto machine = defaultMachine();
    const platform::sim::MachineInstall install{machine};
    // An image any revision of the drive takes, so every iteration updates again.
    platform::sim::FirmwareImageTarget target;
    target.protocol = platform::sim::FirmwareProtocol::Nvme;
    target.family = "VORAX CSHH9XE512G5T";
    target.newRevision = "E2010500";
    const auto image = platform::sim::buildFirmwareImage(target, std::vector<BYTE>(1'600'000, 0x6D));
    const std::string file = std::filesystem::temp_directory_path() / "marlux-bench-image.bin";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    againstBare(state, *machine, {"load", "-force", "-silent", "-voraxssd", "PHCS0512A0731T5", "-source", file});
    std::filesystem::remove(file);
}
BENCHMARK(BM_Load_1_6MB)->Unit(benchmark::kMillisecond);

void BM_StartUp(benchmark::State& state)
{
    const auto machine = defaultMachine();
    const platform::sim::MachineInstall install{machine};
    double startUpSeconds = 0;
    double showSeconds = 0;
    for (auto _ : state) {
        machine->clearRequests();
        std::atomic<bool> done{false};
        std::atomic<double> firstCall{-1};
        const auto start = Clock::now();
        std::thread watcher([&] {
            while (!done && machine->requests().empty()) {
                std::this_thread::yield();
            }
            firstCall = secondsSince(start);
        });
        const int code = runTool({"show"});
        showSeconds += secondsSince(start);
        done = true;
        watcher.join();
        if (code != 0) {
            state.SkipWithError("show failed");
            break;
        }
        startUpSeconds += firstCall;
    }
    const double iterations = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["startup_ms"] = startUpSeconds / iterations * 1000.0;
    state.counters["show_ms"] = showSeconds / iterations * 1000.0;
    state.counters["ratio"] = showSeconds > 0 ? startUpSeconds / showSeconds : 0.0;
}
BENCHMARK(BM_StartUp)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
