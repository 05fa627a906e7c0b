// Cost of a full scan (every finder and extension, as the tool registers them) of a
// workstation whose AHCI controller carries n of the maker's SATA drives: 8 drives
// against 256 shows how the scan's cost grows with the drives.

#include <benchmark/benchmark.h>

#include "bench/BenchMachines.h"
#include "platform/sim/Machine.h"
#include "qvk/core/DeviceManager.h"
#include "qvk/device_finder_extensions/win/device_finder_extension_csmi/DeviceFinderExtension_CSMI.h"
#include "qvk/device_finder_extensions/win/device_finder_extension_lsi/DeviceFinderExtension_LSI_Win.h"
#include "qvk/device_finder_extensions/win/device_finder_extension_nvme/DeviceFinderExtension_NVME.h"
#include "qvk/device_finders/win/device_finder_disk_drives/DeviceFinder_DiskDrives.h"
#include "qvk/device_finders/win/device_finder_nvdimm/DeviceFinder_NVDIMM.h"

namespace {

void BM_FullScan(benchmark::State& state)
{
    auto machine = platform::sim::Machine::fromJson(marlux::bench::scaledWorkstation(static_cast<int>(state.range(0))));
    platform::sim::MachineInstall install{machine};
    qvk::core::DeviceManager manager;
    manager.identifyDevices = true;
    qvk::device_finders::disk_drives::DeviceFinder disks;
    disks.scanLogicalDevicesOption = 1;
    manager.addDeviceFinder(disks);
    manager.addDeviceFinder(qvk::device_finders::nvdimm::DeviceFinder());
    manager.addDeviceFinderExtension(qvk::device_finder_extensions::csmi::DeviceFinderExtension());
    manager.addDeviceFinderExtension(qvk::device_finder_extensions::lsi::DeviceFinderExtension());
    qvk::device_finder_extensions::nvme::DeviceFinderExtension nvme;
    nvme.tryMsftNvme = 1;
    manager.addDeviceFinderExtension(nvme);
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
