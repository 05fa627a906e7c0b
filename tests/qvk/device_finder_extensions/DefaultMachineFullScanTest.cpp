// The built-in workstation through the device manager with every finder and extension
// registered as the tool registers them: each stack's drives with their paths, identities
// and RAID membership, in the order of the list.
#include <stdexcept>
#include <string>

#include "platform/sim/Machine.h"
#include "platform/sim/ProgramMachine.h"
#include "qvk/core/Device.h"
#include "qvk/core/DeviceManager.h"
#include "qvk/core/Properties.h"
#include "tests/qvk/device_finder_extensions/ExtensionTestSupport.h"

namespace {

namespace props = qvk::core::properties;

TEST(DefaultMachineFullScan, EveryStackShowsItsDrives)
{
    auto machine = platform::sim::Machine::fromJson(std::string(platform::sim::defaultMachineJson()));
    // The clock is switched to virtual before the install and scan, so the scan runs against the
    // machine's virtual clock.
    machine->clock().setVirtual(true);
    // install lives for the whole test, so the scan below runs against this machine.
    platform::sim::MachineInstall install{machine};

    qvk::core::DeviceManager manager;
    // Adds every finder and extension as the tool does; scan then runs them and fills
    // manager.devices.
    marlux::testing::registerAsTheTool(manager);
    manager.scan();

    // Rows must match manager.devices index by index, so any change in scan order shows up here as
    // a mismatch.
    const struct {
        const char* path;
        const char* serial;
        const char* commandSets;
        std::int32_t scsiPort; // -1: none
        std::size_t members;   // RAID members of a volume
        bool raidMember;
    } expected[] = {
        {"\\\\.\\PHYSICALDRIVE0", "", "", 0, 0, false},
        {"\\\\.\\PHYSICALDRIVE1", "", "", 0, 0, false},
        {"\\\\.\\PHYSICALDRIVE10", "QJ2241B00417240GN", "SMART=smart::msft", 0, 0, false}, // SMART only
        {"\\\\.\\PHYSICALDRIVE11", "CSMIVOL0", "SCSI=scsi::msft", 5, 2, false},            // CSMI SATA volume
        {"\\\\.\\PHYSICALDRIVE12", "", "", 7, 2, false},                                   // LSI logical drive
        {"\\\\.\\PHYSICALDRIVE2", "QJ2240A01234480GN", "ATA=ata::msft", 0, 0, false},
        {"\\\\.\\PHYSICALDRIVE3", "OM0S16A00471", "SCSI=scsi::msft", 1, 0, false},
        {"\\\\.\\PHYSICALDRIVE4", "PHCS0512A0731T5", "NVME=nvme::msft SCSI=scsi::msft", 2, 0, false},
        {"\\\\.\\PHYSICALDRIVE5", "PHYU0800B1142W8", "NVME=nvme::pqv SCSI=scsi::msft", 3, 0, false},
        {"\\\\.\\PHYSICALDRIVE6", "", "SCSI=scsi::msft", 4, 2, false}, // the RAID driver's NVMe volume
        {"\\\\.\\PHYSICALDRIVE8", "TS1000B0042117", "ATA=ata::msft", 0, 0, false},
        {"\\\\.\\PHYSICALDRIVE9", "", "", 0, 0, false},
        {"\\\\.\\PHYSICALDRIVE90", "PHQD0512D3308T7", "NVME=nvme::msft SCSI=scsi::msft", 8, 0, false},
        {"\\\\.\\PHYSICALNVDIMM1", "NV0512A2201845", "FMI=fmi::msft", -1, 0, false},
        {"\\\\.\\SCSI6:QMX:0x86000000", "PHTT0400C2401P4", "NVME=nvme::vsxe_raid", 6, 0, false},
        {"\\\\.\\SCSI6:QMX:0x86000100", "PHTT0400C2402P4", "NVME=nvme::vsxe_raid", 6, 0, false},
        {"CSMI_C4R0P1P0", "PHTT0400C2210P4", "NVME=nvme::vsx", 4, 0, true},
        {"CSMI_C4R0P2P0", "PHTT0400C2217P4", "NVME=nvme::vsx", 4, 0, true},
        {"CSMI_C5R0P1P0", "QJ2240A05678480GN", "ATA=ata::csmi", 5, 0, true},
        {"CSMI_C5R0P2P0", "QJ2240A05679480GN", "ATA=ata::csmi", 5, 0, true},
        {"LSI0", "QJ2240A09012480GN", "ATA=ata::lsi", -1, 0, true},
        {"LSI1", "OM0S16A00533", "SCSI=scsi::lsi", -1, 0, true},
    };
    // The count is checked first so the indexed loop stays inside both arrays.
    ASSERT_EQ(manager.devices.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const auto& e = expected[i];
        const qvk::core::Device& device = *manager.devices[i];
        EXPECT_EQ(device.getString(props::DevicePath()), e.path);
        EXPECT_EQ(device.getString(props::SerialNumber()), e.serial) << e.path;
        EXPECT_EQ(marlux::testing::commandSetsOf(device), e.commandSets) << e.path;
        EXPECT_EQ(device.getInt32(props::SCSIPortNumber()), e.scsiPort) << e.path;
        EXPECT_EQ(device.memberDevices.size(), e.members) << e.path;
        EXPECT_EQ(device.getBool(props::RAIDMember()), e.raidMember) << e.path;
        // A device counts as RAID exactly when it has member devices, so this flag is checked
        // against the members column rather than a column of its own.
        EXPECT_EQ(device.getBool(props::RAID()), e.members != 0) << e.path;
    }
    // Looks a device up by path and throws when none matches, so a missing device fails the test
    // instead of reading past the list.
    const auto byPath = [&](const std::string& path) -> const qvk::core::Device& {
        for (const auto& device : manager.devices) {
            if (device->getString(props::DevicePath()) == path) {
                return *device;
            }
        }
        throw std::runtime_error("no device " + path);
    };
    // The RAID volumes of the maker's drives only.
    EXPECT_TRUE(byPath("\\\\.\\PHYSICALDRIVE6").getBool(props::VoraxRAID()));
    EXPECT_TRUE(byPath("\\\\.\\PHYSICALDRIVE11").getBool(props::VoraxRAID()));
    EXPECT_FALSE(byPath("\\\\.\\PHYSICALDRIVE12").getBool(props::VoraxRAID())); // another maker's SAS disk
    // Members carry their volume's controller and driver.
    EXPECT_EQ(byPath("CSMI_C4R0P1P0").getString(props::ControllerService()), "vexmor");
    // A member also gets the command path kind of its volume's controller.
    EXPECT_TRUE(byPath("CSMI_C4R0P1P0").getBool(props::IsCommandPathNVMeVSX()));
    EXPECT_EQ(byPath("CSMI_C5R0P2P0").getString(props::RAIDVolumeName()), "Mirror0");
    EXPECT_EQ(byPath("CSMI_C5R0P2P0").getString(props::ControllerService()), "vexMorA");
    EXPECT_EQ(byPath("LSI0").getString(props::ControllerService()), "lsi_sas3");
    EXPECT_EQ(byPath("LSI0").getString(props::DriverVersion()), "2.51.25.2");
    // The logical number is the LSI index the member was read under.
    EXPECT_EQ(byPath("LSI0").getInt32(props::LSILogicalNumber()), 12);
    // Controllers the NVMe extension added carry the identity of their driver's Enum value.
    EXPECT_EQ(byPath("\\\\.\\SCSI6:QMX:0x86000000").getString(props::ControllerService()), "vexmorE");
    EXPECT_TRUE(byPath("\\\\.\\SCSI6:QMX:0x86000000").getBool(props::IsCommandPathNVMeVSXe()));
    EXPECT_TRUE(byPath("\\\\.\\PHYSICALDRIVE4").getBool(props::IsCommandPathNVMeMSFT()));
    // There is no accessor in props for this property, so it is read by its text key.
    EXPECT_TRUE(byPath("\\\\.\\PHYSICALNVDIMM1").properties.getBool("IsCommandPathFMIMSFT"));
}

} // namespace
