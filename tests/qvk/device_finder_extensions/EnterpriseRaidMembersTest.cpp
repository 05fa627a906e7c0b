// The enterprise RAID edition's members through the NVMe finder extension: record sizes,
// empty lists, members that are already disks of the list, the controller index of a
// later port and requests the driver fails.
#include <string>
#include <vector>

#include "platform/sim/Machine.h"
#include "platform/win32/Errors.h"
#include "platform/win32/Scsi.h"
#include "qvk/connections/win/connection_path/Connection_Path.h"
#include "qvk/core/Device.h"
#include "qvk/core/Properties.h"
#include "qvk/device_finder_extensions/win/device_finder_extension_nvme/DeviceFinderExtension_NVME.h"
#include "tests/support/LogCapture.h"

namespace {

using platform::sim::Fault;
using platform::sim::Machine;
using platform::sim::MachineInstall;
using platform::sim::Request;
using qvk::device_finder_extensions::nvme::DeviceFinderExtension;
namespace props = qvk::core::properties;

// Port 3: two pass-through disks (QMX controller 0, targets 0 and 1) on a driver that takes
// only the long records; port 4: no members; port 5: one disk of the second controller.
constexpr const char* machineJson = R"({
  "devices": [
    {"id": "a", "type": "nvmeDrive", "model": "VORAX TTUH1PV400G4M", "serial": "PHTT0400C2301P4",
     "firmware": {"slots": ["V3050210"], "active": 1}, "namespaces": []},
    {"id": "b", "type": "nvmeDrive", "model": "VORAX TTUH1PV400G4M", "serial": "PHTT0400C2302P4",
     "firmware": {"slots": ["V3050210"], "active": 1}, "namespaces": []},
    {"id": "c", "type": "nvmeDrive", "model": "VORAX TTUH1PV400G4M", "serial": "PHTT0400C2303P4",
     "firmware": {"slots": ["V3050210"], "active": 1}, "namespaces": []}
  ],
  "endpoints": [
    {"path": "\\\\.\\Scsi3:", "driver": "pqvMiniport", "variant": "enterprise", "onlyRecordSize": 108,
     "disks": [{"diskId": 2248146944, "device": "a"}, {"diskId": 2248147200, "device": "b"}]},
    {"path": "\\\\.\\Scsi4:", "driver": "pqvMiniport", "variant": "enterprise", "disks": []},
    {"path": "\\\\.\\Scsi5:", "driver": "pqvMiniport", "variant": "enterprise",
     "disks": [{"diskId": 2248212480, "device": "c", "kind": "journaling"}]}
  ],
  "deviceTree": [
    {"instanceId": "PCI\\VEN_7A51&DEV_0B10\\4&A&0&00E0", "values": {"Service": "vexmorE"}, "scsiPort": 3},
    {"instanceId": "PCI\\VEN_7A51&DEV_0B10\\4&B&0&00E1", "values": {"Service": "vexmorE"}, "scsiPort": 4},
    {"instanceId": "PCI\\VEN_7A51&DEV_0B10\\4&C&0&00E2", "values": {"Service": "vexmorE"}, "scsiPort": 5}
  ]
})";

std::shared_ptr<qvk::connections::path::Connection> openPort(const std::string& path)
{
    auto port = std::make_shared<qvk::connections::path::Connection>(path);
    EXPECT_EQ(port->open(), qvk::core::Status());
    return port;
}

std::vector<std::string> pathsOf(const qvk::core::DeviceScanList& devices)
{
    std::vector<std::string> paths;
    for (const auto& device : devices) {
        paths.push_back(device->getString(props::DevicePath()));
    }
    return paths;
}

class EnterpriseRaidTest : public ::testing::Test {
protected:
    std::shared_ptr<Machine> machine = Machine::fromJson(machineJson);
    MachineInstall install{machine};
    marlux::testing::LogCapture log;
    DeviceFinderExtension extension;

    std::size_t count(const std::string& message) const { return log.withMessage(message).size(); }
    std::size_t containing(const std::string& part) const
    {
        std::size_t found = 0;
        for (const auto& record : log.records()) {
            found += record.text.find(part) != std::string::npos ? 1 : 0;
        }
        return found;
    }
};

TEST_F(EnterpriseRaidTest, TheLongRecordsAreTriedWhenTheShortOnesFindNoMember)
{
    qvk::core::DeviceScanList devices;
    extension.scan(devices);
    EXPECT_EQ(pathsOf(devices), (std::vector<std::string>{"\\\\.\\SCSI3:QMX:0x86000000", "\\\\.\\SCSI3:QMX:0x86000100",
                                                          "\\\\.\\SCSI5:QMX:0x86010000"}));
    // Size 92: the information request fails after the count passed, once for port 3.
    EXPECT_EQ(count("NVME_GET_PASSTHROUGH_DISKS_INFORMATION for VSXe passthrough failed... after "
                    "NVME_GET_NUMBER_OF_PASSTHROUGH_DISKS passed."),
              1u);
    EXPECT_EQ(count("Using a memberDiskInfoSize of 108"), 2u); // port 3 and the empty port 4
    EXPECT_EQ(count("infoPayload size: 36"), 12u);             // every empty list is still asked for
    EXPECT_EQ(count("infoPayload size: 252"), 1u);             // two long records
    EXPECT_EQ(devices[1]->getString(props::SerialNumber()), "PHTT0400C2302P4");
    EXPECT_EQ(devices[1]->getInt32(props::TargetID()), 1);
    // A new member's address is read from the disk id the driver reports.
    EXPECT_EQ(devices[2]->getInt32(props::PathID()), 1);
    EXPECT_TRUE(devices[2]->getBool(props::IsCommandPathNVMeVSXe()));
    // The service's Enum values go to the new devices in list order.
    EXPECT_EQ(devices[0]->getString(props::ControllerID()), "PCI\\VEN_7A51&DEV_0B10\\4&A&0&00E0");
    EXPECT_EQ(devices[2]->getString(props::ControllerID()), "PCI\\VEN_7A51&DEV_0B10\\4&C&0&00E2");
}

TEST_F(EnterpriseRaidTest, AListedDiskOfThePortBecomesTheMemberAndADiskWithoutAPortNever)
{
    qvk::core::DeviceScanList devices;
    auto disk = std::make_unique<qvk::core::Device>();
    disk->setString(props::DevicePath(), "\\\\.\\PHYSICALDRIVE7");
    disk->setInt32(props::SCSIPortNumber(), 3);
    disk->setInt32(props::TargetID(), 1);
    disk->setInt32(props::Lun(), 0);
    devices.push_back(std::move(disk));
    devices.push_back(std::make_unique<qvk::core::Device>()); // matches 86000000h only if 0 stood for no port
    devices.back()->setString(props::DevicePath(), "\\\\.\\PHYSICALDRIVE8");
    qvk::core::DeviceScanList added;
    const auto port = openPort("\\\\.\\SCSI3:");
    EXPECT_TRUE(extension.scanVSXeQMX(port, devices, added));

    EXPECT_EQ(pathsOf(added), (std::vector<std::string>{"\\\\.\\SCSI3:QMX:0x86000000"}));
    EXPECT_EQ(devices[0]->getUint32(props::VSXeDiskId()), 0x86000100u);
    EXPECT_EQ(devices[0]->getString(props::SerialNumber()), "PHTT0400C2302P4");
    EXPECT_EQ(devices[0]->commandSets.at("NVME"), "nvme::vsxe_raid");
    EXPECT_TRUE(devices[1]->properties.empty() || !devices[1]->properties.contains(props::VSXeDiskId()));
}

TEST_F(EnterpriseRaidTest, APortOfAnotherDriverAndFailedRequests)
{
    auto other = Machine::fromJson(R"({"devices": [], "endpoints": [{"path": "\\\\.\\Scsi3:", "driver": "volume"}]})");
    {
        MachineInstall swap{other};
        qvk::core::DeviceScanList devices;
        qvk::core::DeviceScanList added;
        EXPECT_FALSE(extension.scanVSXeQMX(openPort("\\\\.\\SCSI3:"), devices, added));
        EXPECT_EQ(containing(" for VSXe passthrough failed."), 6u);
        EXPECT_TRUE(added.empty());
    }
    // The driver fails every request on port 3 with an operating-system error.
    Fault fault;
    fault.path = "\\\\.\\Scsi3:";
    fault.code = IOCTL_SCSI_MINIPORT;
    fault.count = 100;
    fault.error = ERROR_IO_DEVICE;
    machine->injectFault(fault);
    qvk::core::DeviceScanList devices;
    qvk::core::DeviceScanList added;
    EXPECT_FALSE(extension.scanVSXeQMX(openPort("\\\\.\\SCSI3:"), devices, added));
    EXPECT_EQ(count("About to return an OS error"), 12u);
    EXPECT_EQ(DeviceFinderExtension::getIoctlCodeName(0xE0002010u), "Unknown IOCTL Code: 0xE0002010");
}

} // namespace
