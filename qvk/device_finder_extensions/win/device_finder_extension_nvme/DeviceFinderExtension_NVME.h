#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/win32/Types.h"
#include "qvk/core/DeviceFinderExtension.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Status.h"
#include "qvk/core/Prototype.h"

namespace qvk::core {
class CommandPath;
class Device;
} // namespace qvk::core

namespace qvk::connections::path {
class Connection;
}

namespace qvk::device_finder_extensions::nvme {

// "NVME": walks the SCSI ports and gives the disks on an NVMe controller an NVMe command
// path, adds the controllers that have no disk (a controller without namespaces, the
// disks of the enterprise RAID driver, the controllers the RAID driver remapped behind
// its port) and reads the controller identity of what it added.
class DeviceFinderExtension : public core::Prototype<DeviceFinderExtension, core::DeviceFinderExtension> {
public:
    using Port = std::shared_ptr<connections::path::Connection>;

    // "NVME", priority 100.
    DeviceFinderExtension();

    void scan(core::DeviceScanList& devices) override;

    // Options, 0 off and anything else on.
    std::uint8_t tryPqvMmio = 1;        // the register path as the last resort
    std::uint8_t tryMsftNvme = 0;       // the operating system's NVMe path
    std::uint8_t tryMsft81Firmware = 0; // the firmware miniport path (download and activation only)

    // Gives the new devices the "ControllerID" and "PNPString" of their driver service's
    // Enum value, then the disk-drive finder's controller and driver information.
    static void addControllerInformation(core::DeviceScanList& newDevices);

    // The per-port steps, public for their tests.
    void scanNVME(const Port& port, core::DeviceScanList& devices, core::DeviceScanList& newDevices);
    // The first path that talks to the controller; empty when none does.
    std::shared_ptr<core::CommandPath> getNVMECommandPath(const Port& port, core::Device& device);
    static void identifyNVMECommandSet(core::Device& device, const std::shared_ptr<core::CommandPath>& path);

    // True when the port answered an enterprise RAID count request.
    bool scanVSXeQMX(const Port& port, core::DeviceScanList& devices, core::DeviceScanList& newDevices);
    // One "NvmeRAID" request; the buffer holds the reply and returned the bytes the
    // driver returned.
    core::Status sendQMXDeviceIoControl(const Port& port, std::vector<BYTE>& buffer, DWORD& returned);
    static std::string getIoctlCodeName(std::uint32_t code);

    void addRemappedVsxControllers(const Port& port, const core::Device& templateDevice,
                                   core::DeviceScanList& newDevices, const core::DeviceScanList& devices);
    // (port, path id, target id, 0) as bytes from the lowest, by path id, then target id.
    std::vector<std::uint32_t> getScsiAddressesOfRemappedVsxControllers(const Port& port, std::uint8_t portNumber);

    // The ports that answered an enterprise RAID count request during the running scan.
    const std::set<std::string>& getQmxPortPaths() const { return qmxPortPaths.value; }

private:
    // One member record of the scan of enterprise RAID members, which logs at site.
    void addQmxMember(const core::LogSite& site, const Port& port, const BYTE* record, core::DeviceScanList& devices,
                      core::DeviceScanList& newDevices, std::uint32_t& found);

    // Filled during one scan and emptied at its end; a clone starts empty.
    core::NotCopied<std::set<std::string>> qmxPortPaths;
};

} // namespace qvk::device_finder_extensions::nvme
