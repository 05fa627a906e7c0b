// What the finder-extension tests and the scan benchmark share: the manager registered as
// the tool registers it, an open SCSI port, and the lists they compare.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "qvk/connections/win/connection_path/Connection_Path.h"
#include "qvk/core/Device.h"
#include "qvk/core/DeviceManager.h"
#include "qvk/core/Properties.h"
#include "qvk/device_finder_extensions/win/device_finder_extension_csmi/DeviceFinderExtension_CSMI.h"
#include "qvk/device_finder_extensions/win/device_finder_extension_lsi/DeviceFinderExtension_LSI_Win.h"
#include "qvk/device_finder_extensions/win/device_finder_extension_nvme/DeviceFinderExtension_NVME.h"
#include "qvk/device_finders/win/device_finder_disk_drives/DeviceFinder_DiskDrives.h"
#include "qvk/device_finders/win/device_finder_nvdimm/DeviceFinder_NVDIMM.h"

namespace marlux::testing {

// The finders and extensions in the tool's order and with its options; the LSI extension
// scans the adapter library beside the program when the machine provides it.
inline void registerAsTheTool(qvk::core::DeviceManager& manager)
{
    manager.identifyDevices = true;
    qvk::device_finders::disk_drives::DeviceFinder disks;
    disks.scanLogicalDevicesOption = 1;
    manager.addDeviceFinder(disks);
    manager.addDeviceFinder(qvk::device_finders::nvdimm::DeviceFinder());
    manager.addDeviceFinderExtension(qvk::device_finder_extensions::csmi::DeviceFinderExtension());
    qvk::device_finder_extensions::lsi::DeviceFinderExtension lsi;
    lsi.addLibraryBesideProgram();
    manager.addDeviceFinderExtension(lsi);
    qvk::device_finder_extensions::nvme::DeviceFinderExtension nvme;
    nvme.tryMsftNvme = 1;
    manager.addDeviceFinderExtension(nvme);
}

// A SCSI port opened as the extensions open it; null when it does not open.
inline std::shared_ptr<qvk::connections::path::Connection> openPort(const std::string& path)
{
    auto port = std::make_shared<qvk::connections::path::Connection>(path);
    return port->open() == qvk::core::Status() ? port : nullptr;
}

inline std::vector<std::string> pathsOf(const qvk::core::DeviceScanList& devices)
{
    std::vector<std::string> paths;
    for (const auto& device : devices) {
        paths.push_back(device->getString(qvk::core::properties::DevicePath()));
    }
    return paths;
}

// "set=path" pairs in set order; the block and generic IOCTL sets every disk has are left out.
inline std::string commandSetsOf(const qvk::core::Device& device, bool everySet = false)
{
    std::string sets;
    for (const auto& [set, path] : device.commandSets) {
        if (everySet || (set != "Block" && set != "GenericIOCTL")) {
            sets += (sets.empty() ? "" : " ") + set + "=" + path;
        }
    }
    return sets;
}

} // namespace marlux::testing
