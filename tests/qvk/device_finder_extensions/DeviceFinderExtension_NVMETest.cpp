// The NVMe finder extension on a small machine: a port per NVMe stack (the inbox driver,
// the maker's driver and its debug build, the enterprise RAID edition, the RAID driver
// with remapped controllers) and a port that does not open.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "platform/sim/Machine.h"
#include "platform/win32/Scsi.h"
#include "qvk/connections/win/connection_path/Connection_Path.h"
#include "qvk/core/Device.h"
#include "qvk/core/Properties.h"
#include "qvk/device_finder_extensions/win/device_finder_extension_nvme/DeviceFinderExtension_NVME.h"
#include "qvk/device_finders/win/device_finder_disk_drives/DeviceFinder_DiskDrives.h"
#include "tests/qvk/device_finder_extensions/ExtensionTestSupport.h"
#include "tests/support/LogCapture.h"

namespace {

using platform::sim::Fault;
using platform::sim::Machine;
using platform::sim::MachineInstall;
using platform::sim::Request;
using qvk::device_finder_extensions::nvme::DeviceFinderExtension;
namespace props = qvk::core::properties;

// Ports 2 and 3 each expose a SCSI port plus a physical drive on that port. Port 4 is the debug
// variant with no namespace. Port 5 is the enterprise variant, addressing two disks by diskId, the
// second a spare. Port 6 has members at path 0 and path 2, target 1, both remapped. The device
// tree names ports 2 to 7, but port 7 has no endpoint, so opening it fails. diskId 2248146944 is
// 0x86000000 and 2248147200 is 0x86000100, the values that reappear in the member paths.
constexpr const char* machineJson = R"({
  "devices": [
    {"id": "inbox", "type": "nvmeDrive", "model": "VORAX CSHH9XE512G5T", "serial": "PHCS0512A0731T5",
     "firmware": {"slots": ["E2010480"], "active": 1}, "namespaces": [{"id": 1, "media": {"sectorSize": 512, "sectors": 4096}}]},
    {"id": "pqv", "type": "nvmeDrive", "model": "VORAX YUPW2WZ800G8Y", "serial": "PHYU0800B1142W8",
     "firmware": {"slots": ["Q1320120"], "active": 1}, "namespaces": [{"id": 1, "media": {"sectorSize": 512, "sectors": 4096}}]},
    {"id": "debug", "type": "nvmeDrive", "model": "VORAX YUPW2WZ800G8Y", "serial": "PHYU0800B1150W8",
     "firmware": {"slots": ["Q1320120"], "active": 1}, "namespaces": []},
    {"id": "qmx0", "type": "nvmeDrive", "model": "VORAX TTUH1PV400G4M", "serial": "PHTT0400C2301P4",
     "firmware": {"slots": ["V3050210"], "active": 1}, "namespaces": []},
    {"id": "qmx1", "type": "nvmeDrive", "model": "VORAX TTUH1PV400G4M", "serial": "PHTT0400C2302P4",
     "firmware": {"slots": ["V3050210"], "active": 1}, "namespaces": []},
    {"id": "rmp0", "type": "nvmeDrive", "model": "VORAX TTUH1PV400G4M", "serial": "PHTT0400C2210P4",
     "firmware": {"slots": ["V3050210"], "active": 1}, "namespaces": []},
    {"id": "rmp1", "type": "nvmeDrive", "model": "VORAX TTUH1PV400G4M", "serial": "PHTT0400C2217P4",
     "firmware": {"slots": ["V3050210"], "active": 1}, "namespaces": []}
  ],
  "endpoints": [
    {"path": "\\\\.\\Scsi2:", "driver": "nvmeInbox", "device": "inbox"},
    {"path": "\\\\.\\PhysicalDrive2", "driver": "nvmeInbox", "device": "inbox", "namespace": 1, "disk": {"port": 2}},
    {"path": "\\\\.\\Scsi3:", "driver": "pqvMiniport", "device": "pqv"},
    {"path": "\\\\.\\PhysicalDrive3", "driver": "pqvMiniport", "device": "pqv", "namespace": 1, "disk": {"port": 3}},
    {"path": "\\\\.\\Scsi4:", "driver": "pqvMiniport", "device": "debug", "variant": "debug"},
    {"path": "\\\\.\\Scsi5:", "driver": "pqvMiniport", "variant": "enterprise",
     "disks": [{"diskId": 2248146944, "device": "qmx0"}, {"diskId": 2248147200, "device": "qmx1", "kind": "spare"}]},
    {"path": "\\\\.\\Scsi6:", "driver": "vsxRaid",
     "members": [{"pathId": 0, "targetId": 1, "device": "rmp0", "remapped": true},
                 {"pathId": 2, "targetId": 1, "device": "rmp1", "remapped": true}]}
  ],
  "deviceTree": [
    {"instanceId": "PCI\\VEN_1F3C&DEV_F1A8\\4&2F3E4D5C&0&00E8", "values": {"Service": "stornvme"}, "scsiPort": 2},
    {"instanceId": "PCI\\VEN_7A51&DEV_0A54\\4&3A4B5C6D&0&00E9", "values": {"Service": "pqv"}, "scsiPort": 3},
    {"instanceId": "pci\\ven_7a51&dev_0a55\\4&aa&0&00ea", "values": {"Service": "pqvdbg"}, "scsiPort": 4},
    {"instanceId": "PCI\\VEN_7A51&DEV_0B10\\4&BB&0&00EB", "values": {"Service": "vexmorE"}, "scsiPort": 5},
    {"instanceId": "PCI\\VEN_7A51&DEV_0C20\\4&CC&0&00EC", "values": {"Service": "vexmor"}, "scsiPort": 6},
    {"instanceId": "PCI\\VEN_1D4E&DEV_0001\\4&DD&0&00ED", "values": {"Service": "gone"}, "scsiPort": 7}
  ]
})";

// Builds the minimum the extension matches on: a path and a SCSI port number.
std::unique_ptr<qvk::core::Device> diskOnPort(const std::string& path, std::int32_t port)
{
    auto device = std::make_unique<qvk::core::Device>();
    device->setString(props::DevicePath(), path);
    device->setInt32(props::SCSIPortNumber(), port);
    return device;
}

class NvmeExtensionTest : public ::testing::Test {
protected:
    std::shared_ptr<Machine> machine = Machine::fromJson(machineJson);
    MachineInstall install{machine};
    marlux::testing::LogCapture log;
    DeviceFinderExtension extension;

    // Runs after every member is initialised, switching the installed machine's clock to virtual
    // before any test body.
    NvmeExtensionTest() { machine->clock().setVirtual(true); }

    bool logged(const std::string& message) const { return !log.withMessage(message).empty(); }
    std::size_t count(const std::string& message) const { return log.withMessage(message).size(); }

    // The disks the disk-drive finder lists on this machine, then the extension.
    qvk::core::DeviceScanList scan()
    {
        // The disks use the uppercase PHYSICALDRIVE form while the endpoints spell PhysicalDrive,
        // so the expected results depend on the port number rather than the path text.
        qvk::core::DeviceScanList devices;
        devices.push_back(diskOnPort("\\\\.\\PHYSICALDRIVE2", 2));
        devices.push_back(diskOnPort("\\\\.\\PHYSICALDRIVE3", 3));
        extension.scan(devices);
        return devices;
    }

    static const qvk::core::Device* find(const qvk::core::DeviceScanList& devices, const std::string& path)
    {
        for (const auto& device : devices) {
            if (device->getString(props::DevicePath()) == path) {
                return device.get();
            }
        }
        return nullptr;
    }
};

TEST_F(NvmeExtensionTest, EveryStackGetsItsPathAndTheNewControllersComeLastInPortOrder)
{
    // With this flag set, drive 2 on the inbox driver is expected to get nvme::msft.
    extension.tryMsftNvme = 1;
    const auto devices = scan();
    // The input disks come first, then new devices in port order (4, 5, 5, 6, 6). Port 7 adds
    // nothing. Only the first new device of each port carries the controller id, and for port 4 it
    // is upper-cased from the lowercase instance id.
    const struct {
        const char* path;
        const char* commandSets;
        const char* serial; // read by the members' records (QMX) or left to the identifiers
        const char* controllerId;
    } expected[] = {
        {"\\\\.\\PHYSICALDRIVE2", "GenericIOCTL=ioctl::generic NVME=nvme::msft", "", ""},
        {"\\\\.\\PHYSICALDRIVE3", "GenericIOCTL=ioctl::generic NVME=nvme::pqv", "", ""},
        {"\\\\.\\SCSI4:", "GenericIOCTL=ioctl::generic NVME=nvme::windows_debug WDNVME=nvme::windows_debug", "",
         "PCI\\VEN_7A51&DEV_0A55\\4&AA&0&00EA"},
        {"\\\\.\\SCSI5:QMX:0x86000000", "GenericIOCTL=ioctl::generic NVME=nvme::vsxe_raid", "PHTT0400C2301P4",
         "PCI\\VEN_7A51&DEV_0B10\\4&BB&0&00EB"},
        {"\\\\.\\SCSI5:QMX:0x86000100", "GenericIOCTL=ioctl::generic NVME=nvme::vsxe_raid", "PHTT0400C2302P4", ""},
        {"\\\\.\\SCSI6:PATH0:TARGET1:", "GenericIOCTL=ioctl::generic NVME=nvme::vsx", "",
         "PCI\\VEN_7A51&DEV_0C20\\4&CC&0&00EC"},
        {"\\\\.\\SCSI6:PATH2:TARGET1:", "GenericIOCTL=ioctl::generic NVME=nvme::vsx", "", ""},
    };
    ASSERT_EQ(devices.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const auto& device = *devices[i];
        EXPECT_EQ(device.getString(props::DevicePath()), expected[i].path);
        EXPECT_EQ(marlux::testing::commandSetsOf(device, true), expected[i].commandSets) << expected[i].path;
        EXPECT_EQ(device.getString(props::SerialNumber()), expected[i].serial) << expected[i].path;
        EXPECT_EQ(device.getString(props::ControllerID()), expected[i].controllerId) << expected[i].path;
        EXPECT_EQ(device.getString(props::PNPString()), expected[i].controllerId) << expected[i].path;
    }
    EXPECT_TRUE(devices[0]->getBool(props::IsCommandPathNVMeMSFT()));
    // The failure is logged, yet both port-6 controllers still end up with nvme::vsx.
    EXPECT_TRUE(logged("Failed to talk via: nvme::vsx"));
    EXPECT_TRUE(logged("\\\\.\\SCSI7: handle failed to open, could not continue to check for NVMe drives"));
    // The port walk stops at the first index without a key and logs that as the end of the list,
    // not as an error.
    EXPECT_TRUE(logged("Failed to get next portkey at portIndex 6, exiting assuming we are at the end of the scsi key "
                       "list"));
    // The QMX port list is filled during the scan and cleared again before the scan returns.
    EXPECT_TRUE(extension.getQmxPortPaths().empty()); // emptied at the end of the scan
    // The lines of the port walk, of each path's test and of each member record are those of
    // the operation that runs them.
    for (const auto& [message, function] : std::vector<std::pair<std::string, std::string>>{
             {"Opening connection to \\\\.\\SCSI2:", "scan"},
             {"Failed to get next portkey at portIndex 6, exiting assuming we are at the end of the scsi key list",
              "scan"},
             {"Creating and checking command path: nvme::pqv", "getNVMECommandPath"},
             {"Failed to talk via: nvme::vsx", "getNVMECommandPath"},
             {"Found VSXe Disk Id: 86000000", "scanVSXeQMX"},
             {"Talking NVMe via nvme::vsxe_raid worked", "scanVSXeQMX"},
         }) {
        // Each message must come from exactly one site: this file name plus the function that logs
        // it.
        EXPECT_EQ(log.sitesOf(message), std::set<std::string>{"DeviceFinderExtension_NVME.cpp " + function}) << message;
    }

    // The new port device carries the system identifier and two NVMe identifiers.
    EXPECT_EQ(devices[2]->protocolIdentifiers.size(), 3u);
    // The port number on the new port-4 device comes from the port it was found on.
    EXPECT_EQ(devices[2]->getInt32(props::SCSIPortNumber()), 4);

    // The enterprise members: their address from the disk id, the path addressed by it.
    const auto& member = *devices[3];
    // This matches the first diskId in the JSON, 2248146944.
    EXPECT_EQ(member.getUint32(props::VSXeDiskId()), 0x86000000u);
    EXPECT_EQ(member.getString(props::ModelNumber()), "VORAX TTUH1PV400G4M");
    EXPECT_EQ(member.getString(props::Firmware()), "V3050210");
    EXPECT_TRUE(member.getBool(props::IsCommandPathNVMeVSXe()));
    EXPECT_EQ(member.getInt32(props::TargetID()), 0);
    // The target follows from the disk id: 0x86000000 gives target 0, and 0x86000100 gives target
    // 1.
    EXPECT_EQ(devices[4]->getInt32(props::TargetID()), 1);
    // The TargetID is read through getInt32 but stored with size 1.
    EXPECT_EQ(devices[4]->properties.getSize(props::TargetID()), 1u);
    // Once the QMX request passes on port 5, normal NVMe detection is skipped for that port.
    EXPECT_TRUE(logged("Since an VSXe/QMX-specific IOCTL passed for \\\\.\\SCSI5:, skipping normal NVMe detection!"));

    // Remapped controllers: the address in the path and the properties, each from a fresh template.
    const auto& remapped = *devices[6];
    // These values match the second member in the JSON: pathId 2, targetId 1, and LUN 0.
    EXPECT_EQ(remapped.getInt32(props::PathID()), 2);
    EXPECT_EQ(remapped.getInt32(props::TargetID()), 1);
    EXPECT_EQ(remapped.getInt32(props::Lun()), 0);
    EXPECT_EQ(remapped.getInt32(props::SCSIPortNumber()), 6);
    EXPECT_TRUE(remapped.getBool(props::IsCommandPathNVMeVSX()));
    // Equal identifier counts show the second remapped device did not pick up the identifiers of
    // the first.
    EXPECT_EQ(remapped.protocolIdentifiers.size(), devices[5]->protocolIdentifiers.size());
    // The remap request for path 2 must be logged along with its return code.
    EXPECT_TRUE(
        logged("Calling DeviceIoControl IOCTL_SCSI_MINIPORT (IOCTL_REMAPPORT_GET_TARGETIDS_IMPLEMENTED) to find "
               "targets for PathId: 2. The ReturnCode passed to the IOCTL call was: 518"));
}

TEST_F(NvmeExtensionTest, TheOptionalPathsDecideWhatTheInboxControllerGets)
{
    const struct {
        std::uint8_t msft;
        std::uint8_t msft81;
        std::uint8_t mmio;
        const char* drive2Sets;
    } cases[] = {
        {1, 0, 1, "GenericIOCTL=ioctl::generic NVME=nvme::msft"},
        {0, 1, 0, "GenericIOCTL=ioctl::generic NVME=nvme::msft_8_1"},
        {0, 0, 1, ""}, // the inbox driver answers no register request
        {0, 0, 0, ""},
    };
    // Each case builds its own extension and scans through its clone, so all three flags have to
    // survive clone().
    for (const auto& c : cases) {
        DeviceFinderExtension configured;
        configured.tryMsftNvme = c.msft;
        configured.tryMsft81Firmware = c.msft81;
        configured.tryPqvMmio = c.mmio;
        qvk::core::DeviceScanList devices;
        devices.push_back(diskOnPort("\\\\.\\PHYSICALDRIVE2", 2));
        const auto clone = configured.clone();
        clone->scan(devices);
        EXPECT_EQ(marlux::testing::commandSetsOf(*devices[0], true), c.drive2Sets)
            << int{c.msft} << int{c.msft81} << int{c.mmio};
        // The MSFT flag is set whenever either of the two MSFT options is on, whether or not the
        // register option is also set.
        EXPECT_EQ(devices[0]->getBool(props::IsCommandPathNVMeMSFT()), c.msft != 0 || c.msft81 != 0);
    }
}

TEST_F(NvmeExtensionTest, DisksOnAPortShareOnePathAndRaidVolumesAndServedDisksAreLeftAlone)
{
    // Five disks: three plain ones on port 3, one of which is marked RAID, one already served by
    // nvme::msft, and one with no port.
    qvk::core::DeviceScanList devices;
    devices.push_back(diskOnPort("\\\\.\\PHYSICALDRIVE3", 3));
    devices.push_back(diskOnPort("\\\\.\\PHYSICALDRIVE9", 3));
    devices.back()->setBool(props::RAID(), true);
    devices.push_back(diskOnPort("\\\\.\\PHYSICALDRIVE10", 3));
    devices.push_back(diskOnPort("\\\\.\\PHYSICALDRIVE11", 3));
    devices.back()->setCommandSet("NVME", "nvme::msft");
    devices.push_back(std::make_unique<qvk::core::Device>()); // no SCSI port at all
    qvk::core::DeviceScanList added;
    // The port is scanned directly. All port-3 disks are already in the list, so no device should
    // be added.
    extension.scanNVME(marlux::testing::openPort("\\\\.\\SCSI3:"), devices, added);

    EXPECT_TRUE(added.empty());
    const auto shared = devices[0]->getCommandPath("nvme::pqv");
    ASSERT_NE(shared, nullptr);
    // Both plain disks on port 3 must hold the very same command-path object.
    EXPECT_EQ(devices[2]->getCommandPath("nvme::pqv"), shared);
    EXPECT_FALSE(devices[1]->supportsCommandSet("NVME"));
    EXPECT_EQ(devices[3]->commandSets.at("NVME"), "nvme::msft");
    EXPECT_TRUE(devices[4]->commandSets.empty());
    // The lookup runs once for the port, and its result is reused for every matching disk.
    EXPECT_EQ(count("Looking for a commandPath for this connection: \\\\.\\SCSI3:"), 1u);
    EXPECT_TRUE(logged("This drive is a RAID volume and will not be checked for NVMe communication"));
}

TEST_F(NvmeExtensionTest, AMachineWithoutScsiPortsChangesNothing)
{
    auto bare = Machine::fromJson(R"({"devices": [], "endpoints": []})");
    MachineInstall other{bare};
    const auto devices = scan();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_TRUE(devices[0]->commandSets.empty());
    // With no SCSI ports, the only records are the missing-port line plus exactly two others.
    EXPECT_EQ(log.records().size(), count("No SCSI port devices listed at HARDWARE\\DEVICEMAP\\Scsi") + 2u);
}

} // namespace
