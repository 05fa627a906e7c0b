// One scan of the built-in workstation through the device manager: every disk of the
// device tree with its path, command sets, partitions and controller.
#include <fstream>
#include <sstream>
#include <string>

#include "platform/sim/Machine.h"
#include "qvk/core/Device.h"
#include "qvk/core/DeviceManager.h"
#include "qvk/core/Properties.h"
#include "qvk/device_finders/win/device_finder_disk_drives/DeviceFinder_DiskDrives.h"
#include "tests/support/MachineFixture.h"

namespace {

namespace props = qvk::core::properties;

// Joins the command sets other than Block and GenericIOCTL as "set=path", separated by single
// spaces, in the key order of commandSets. A disk with only those two sets gives "". For example,
// {ATA=ata::msft, Block=block::msft, GenericIOCTL=ioctl::generic} gives "ATA=ata::msft".
std::string commandSetsOf(const qvk::core::Device& device)
{
    std::string sets;
    for (const auto& [set, path] : device.commandSets) {
        if (set != "Block" && set != "GenericIOCTL") {
            sets += (sets.empty() ? "" : " ") + set + "=" + path;
        }
    }
    return sets;
}

// Concatenates the partition paths with no separator and appends "+OS" to the one marked as the OS
// partition. So a disk with C (OS) and then D would read "C+OSD". The expected rows give an
// unlettered partition as "_".
std::string partitionsOf(const qvk::core::Device& device)
{
    std::string paths;
    for (const auto& partition : device.partitions) {
        paths += partition.getString(props::Path()) + (partition.getBool(props::OS()) ? "+OS" : "");
    }
    return paths;
}

TEST(DefaultMachineScan, TheWorkstationsDisksAreFoundWithTheirPathsAndControllers)
{
    auto machine = marlux::testing::machineFixture("default.json");
    machine->clock().setVirtual(true);
    platform::sim::MachineInstall install{machine};
    qvk::device_finders::disk_drives::DeviceFinder finder;
    // Option 1 makes the scan fill the partitions that the partitions column checks, as the tool's
    // own registration does.
    finder.scanLogicalDevicesOption = 1;
    qvk::core::DeviceManager manager;
    manager.addDeviceFinder(finder);
    manager.scan();

    // The rows follow the order of manager.devices, which sorts the paths as strings. That is why
    // PHYSICALDRIVE10, 11 and 12 come before PHYSICALDRIVE2, and PHYSICALDRIVE90 comes after
    // PHYSICALDRIVE9. Inserting a disk means placing its row by that string order.
    const struct {
        const char* path;
        const char* serial;
        const char* commandSets;
        const char* partitions;
        const char* controllerService;
        std::int32_t portNumber; // -1: none
    } expected[] = {
        {"\\\\.\\PHYSICALDRIVE0", "", "", "C+OS", "storahci", -1},
        {"\\\\.\\PHYSICALDRIVE1", "", "", "_", "storahci", -1},
        {"\\\\.\\PHYSICALDRIVE10", "QJ2241B00417240GN", "SMART=smart::msft", "", "storahci", -1},
        {"\\\\.\\PHYSICALDRIVE11", "CSMIVOL0", "", "", "vexMorA", -1},
        {"\\\\.\\PHYSICALDRIVE12", "", "", "", "lsi_sas3", -1},
        {"\\\\.\\PHYSICALDRIVE2", "QJ2240A01234480GN", "ATA=ata::msft", "D", "storahci", -1},
        {"\\\\.\\PHYSICALDRIVE3", "OM0S16A00471", "SCSI=scsi::msft", "", "tarsas", -1},
        {"\\\\.\\PHYSICALDRIVE4", "PHCS0512A0731T5", "SCSI=scsi::msft", "E", "stornvme", -1},
        {"\\\\.\\PHYSICALDRIVE5", "PHYU0800B1142W8", "SCSI=scsi::msft", "", "pqv", -1},
        {"\\\\.\\PHYSICALDRIVE6", "", "", "_", "vexmor", 0},
        // A pool member keeps the storage provider's upper-case identifier, which names no
        // node of the device tree: no controller, and neither block nor generic path.
        {"\\\\.\\PHYSICALDRIVE8", "TS1000B0042117", "ATA=ata::msft", "", "", -1},
        {"\\\\.\\PHYSICALDRIVE9", "", "", "G", "", -1},
        {"\\\\.\\PHYSICALDRIVE90", "PHQD0512D3308T7", "SCSI=scsi::msft", "", "stornvme", -1},
    };
    // The size is asserted rather than expected, so that the indexed loop and the fixed indices
    // below never read past the list.
    ASSERT_EQ(manager.devices.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const auto& e = expected[i];
        const qvk::core::Device& device = *manager.devices[i];
        EXPECT_EQ(device.getString(props::DevicePath()), e.path);
        EXPECT_EQ(device.getString(props::SerialNumber()), e.serial) << e.path;
        EXPECT_EQ(commandSetsOf(device), e.commandSets) << e.path;
        EXPECT_EQ(partitionsOf(device), e.partitions) << e.path;
        EXPECT_EQ(device.getString(props::ControllerService()), e.controllerService) << e.path;
        EXPECT_EQ(device.getInt32(props::PortNumber()), e.portNumber) << e.path;
        // Every disk is expected to keep the Block set except index 10, PHYSICALDRIVE8, the pool
        // member whose identifier names no device-tree node.
        EXPECT_EQ(device.supportsCommandSet("Block"), i != 10) << e.path;
    }
    // Index 5 is PHYSICALDRIVE2, the SATA drive behind the storahci adapter.
    const qvk::core::Device& sata = *manager.devices[5];
    EXPECT_EQ(sata.getString(props::Firmware()), "G1010140");
    EXPECT_EQ(sata.getString(props::DriverVersion()), "10.0.19041.3636");
    EXPECT_EQ(sata.getString(props::ControllerID()), "PCI\\VEN_1F3C&DEV_A352&SUBSYS_0A9F1F3C&REV_10\\3&11583659&0&B8");
    EXPECT_FALSE(sata.getBool(props::ControllerIDEMode()));
    // The pooled disk came from the storage provider, before the hidden pool class met it.
    const qvk::core::Device& pooled = *manager.devices[10];
    // The property is built by name with an empty second argument and the type "boolean".
    EXPECT_TRUE(pooled.getBool(qvk::core::Property("StorageSpaceMember", "", "boolean")));
    EXPECT_EQ(pooled.getString(props::PNPString()), "SCSI\\DISK&VEN_&PROD_TARSEL_TS1000_SATA\\4&2B9C0D1E&0&030000");
    const qvk::core::Device& space = *manager.devices[11];
    EXPECT_EQ(space.getString(props::PNPString()), "STORAGE\\Disk\\{5CD2E4A1-B7F0-410C-8E3A-9F6D21C0B5E7}");
    EXPECT_EQ(space.getInt32(props::BusType()), 16);
    EXPECT_EQ(space.getInt32(props::SCSIPortNumber()), -1);
}

} // namespace
