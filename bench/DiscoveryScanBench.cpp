// Cost of a full scan (every finder and extension, as the tool registers them) of a
// workstation whose AHCI controller carries n of the maker's SATA drives: 8 drives
// against 256 shows how the scan's cost grows with the drives.

#include <benchmark/benchmark.h>

#include "bench/BenchMachines.h"
#include "platform/sim/Machine.h"
#include "qvk/core/DeviceManager.h"
#include "tests/qvk/device_finder_extensions/ExtensionTestSupport.h"

namespace {

void BM_FullScan(benchmark::State& state)
{
    auto machine = platform::sim::Machine::fromJson(marlux::bench::scaledWorkstation(static_cast<int>(state.range(0))));
    platform::sim::MachineInstall install{machine};
    qvk::core::DeviceManager manager;
    marlux::testing::registerAsTheTool(manager);
    for (auto _ : state) {
        manager.scan();
        if (manager.devices.size() != static_cast<std::size_t>(state.range(0))) {
            state.SkipWithError("the scan did not find every drive");
            break;
        }
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_FullScan)->Arg(8)->Arg(256)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

} // namespace
