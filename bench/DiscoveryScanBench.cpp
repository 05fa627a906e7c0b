// Cost of a full scan (every finder and extension, as the tool registers them) of a
// workstation whose AHCI controller carries n of the maker's SATA drives: 8 drives
// against 256 shows how the scan's cost grows with the drives. Sizes are compared like
// with like: warm (scans after the first in the process, both sizes) and cold (the first
// scan in a fresh process, one process per iteration).

#include <benchmark/benchmark.h>

#include <iostream>
#include <string>

#include "bench/BenchMachines.h"
#include "bench/Measure.h"
#include "platform/sim/Machine.h"
#include "qvk/core/DeviceManager.h"
#include "tests/qvk/device_finder_extensions/ExtensionTestSupport.h"

namespace {

using marlux::bench::Meter;

class Workstation {
public:
    explicit Workstation(int drives)
        : drives_(drives), machine_(platform::sim::Machine::fromJson(marlux::bench::scaledWorkstation(drives))),
          install_(machine_)
    {
        machine_->setRequestLogging(false);
        marlux::testing::registerAsTheTool(manager_);
    }
    // False unless the scan found every drive.
    bool scan()
    {
        manager_.scan();
        return manager_.devices.size() == static_cast<std::size_t>(drives_);
    }

private:
    int drives_;
    std::shared_ptr<platform::sim::Machine> machine_;
    platform::sim::MachineInstall install_;
    qvk::core::DeviceManager manager_;
};

void BM_FullScan(benchmark::State& state)
{
    Workstation workstation(static_cast<int>(state.range(0)));
    if (!workstation.scan()) {
        state.SkipWithError("the scan did not find every drive");
        return;
    }
    for (auto _ : state) {
        if (!workstation.scan()) {
            state.SkipWithError("the scan did not find every drive");
            return;
        }
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_FullScan)->Arg(8)->Arg(256)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

// Argument: the number of drives.
const marlux::bench::ColdCaseRegistration coldScan("scan", [](const std::vector<std::string>& arguments, Meter& meter) {
    Workstation workstation(std::stoi(arguments.at(0)));
    meter.start();
    const bool found = workstation.scan();
    meter.stop();
    if (!found) {
        std::cerr << "the scan did not find every drive\n";
    }
    return found;
});

void BM_FullScan_Cold(benchmark::State& state)
{
    std::string error;
    double cpuSeconds = 0;
    for (auto _ : state) {
        marlux::bench::Measurement scan;
        if (!marlux::bench::runCold("scan", {std::to_string(state.range(0))}, scan, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        state.SetIterationTime(scan.seconds);
        cpuSeconds += scan.cpuSeconds;
    }
    state.counters["cpu_ms"] = cpuSeconds / static_cast<double>(state.iterations()) * 1000.0;
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_FullScan_Cold)->Arg(8)->Arg(256)->Complexity(benchmark::oN)->Apply(marlux::bench::cold);

} // namespace
