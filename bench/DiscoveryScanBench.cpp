// Cost of a full scan (every finder and extension, as the tool registers them) of a
// workstation whose AHCI controller carries n of the maker's SATA drives: 8 drives
// against 256 shows how the scan's cost grows with the drives.

#include <benchmark/benchmark.h>

#include <string>

#include "platform/sim/Machine.h"
#include "qvk/core/DeviceManager.h"
#include "qvk/device_finder_extensions/win/device_finder_extension_csmi/DeviceFinderExtension_CSMI.h"
#include "qvk/device_finder_extensions/win/device_finder_extension_lsi/DeviceFinderExtension_LSI_Win.h"
#include "qvk/device_finder_extensions/win/device_finder_extension_nvme/DeviceFinderExtension_NVME.h"
#include "qvk/device_finders/win/device_finder_disk_drives/DeviceFinder_DiskDrives.h"
#include "qvk/device_finders/win/device_finder_nvdimm/DeviceFinder_NVDIMM.h"

namespace {

// The machine: one AHCI controller (SCSI port 0) with n SATA drives, each its own disk.
std::string scaledWorkstation(int drives)
{
    std::string devices;
    std::string endpoints;
    std::string children;
    for (int i = 0; i < drives; ++i) {
        const std::string n = std::to_string(i);
        const std::string comma = i == 0 ? "" : ",";
        devices += comma + R"({"id": "sata)" + n +
                   R"(", "type": "ataDrive", "model": "VORAX HAYJXFCG480G1 SATA 480GB", "serial": "QJ2240A)" + n +
                   R"(", "firmware": "G1010140", "media": {"sectorSize": 512, "sectors": 4096}})";
        endpoints += comma + R"({"path": "\\\\.\\PhysicalDrive)" + n + R"(", "driver": "inboxDisk", "device": "sata)" +
                     n + R"(", "port": "ata"})";
        children +=
            comma + R"({"instanceId": "SCSI\\Disk&Ven_&Prod_VORAX_HAYJXFCG48\\4&2B9C0D1E&0&)" + n +
            R"(", "values": {"Service": "disk"}, "interfaces": [{"class": "disk", "endpoint": "\\\\.\\PhysicalDrive)" +
            n + R"("}]})";
    }
    return R"({"clock": "virtual", "system": {"directory": "C:\\Windows\\system32"}, "devices": [)" + devices +
           R"(], "endpoints": [)" + endpoints + R"(], "deviceTree": [{"instanceId": "PCI\\VEN_1F3C&DEV_A352\\3&1&0&B8",
           "values": {"Service": "storahci", "CompatibleIDs": ["PCI\\CC_010601"], "Mfg": "Standard SATA AHCI Controller",
                      "DeviceDesc": "Standard SATA AHCI Controller"},
           "driver": {"description": "Standard SATA AHCI Controller", "manufacturer": "Standard SATA AHCI Controller",
                      "provider": "Microsoft", "version": "10.0.19041.3636"},
           "scsiPort": 0, "interfaces": [{"class": "storagePort"}], "children": [)" +
           children + "]}]}";
}

void BM_FullScan(benchmark::State& state)
{
    auto machine = platform::sim::Machine::fromJson(scaledWorkstation(static_cast<int>(state.range(0))));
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
