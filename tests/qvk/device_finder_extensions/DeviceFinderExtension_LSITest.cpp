// The LSI extension on a machine whose adapter library serves one controller with a SATA,
// a SAS and an NVMe disk and an enclosure; the SATA and SAS disks make up the logical
// drive the operating system sees as disk 2.
#include <string>
#include <vector>

#include "platform/sim/Machine.h"
#include "platform/sim/libraries/LsiAdapterLibrary.h"
#include "qvk/core/Device.h"
#include "qvk/core/Properties.h"
#include "qvk/device_finder_extensions/win/device_finder_extension_lsi/DeviceFinderExtension_LSI_Win.h"
#include "tests/support/LogCapture.h"

namespace {

using platform::sim::LsiAdapterLibrary;
using platform::sim::Machine;
using platform::sim::MachineInstall;
using qvk::device_finder_extensions::lsi::DeviceFinderExtension;
namespace props = qvk::core::properties;
namespace wire_lsi = wire::lsi;

constexpr const char* machineJson = R"({
  "clock": "virtual",
  "devices": [
    {"id": "sata", "type": "ataDrive", "model": "VORAX HAYJXFCG480G1 SATA 480GB", "serial": "QJ2240A09012480GN",
     "firmware": "G1010140", "media": {"sectorSize": 512, "sectors": 4096}},
    {"id": "sas", "type": "scsiTarget", "vendor": "ORMELIN", "product": "OS1600 SAS SSD", "revision": "B210",
     "serial": "OM0S16A00533", "media": {"sectorSize": 512, "sectors": 4096}},
    {"id": "nvme", "type": "nvmeDrive", "model": "VORAX CSHH9XE512G5T", "serial": "PHCS0512A0977T5",
     "firmware": {"slots": ["E2010480"], "active": 1},
     "namespaces": [{"id": 1, "attached": true, "media": {"sectorSize": 512, "sectors": 4096}}]}
  ],
  "endpoints": [],
  "libraries": [
    {"type": "lsiAdapter", "folder": "program", "name": "LSI.AdapterAPI.4.02.dll",
     "controllers": [{"id": 3,
       "driver": {"name": "lsi_sas3\u0000  ", "version": " 2.51.25.2 "},
       "devices": [{"deviceId": 4, "device": "sata", "logicalDrive": 0}, {"deviceId": 9, "deviceType": 13},
                   {"deviceId": 5, "device": "sas", "logicalDrive": 0}, {"deviceId": 7, "device": "nvme"}],
       "logicalDrives": [{"targetId": 0, "osDisk": 2, "osName": "Disk 2"}]}]}
  ]
})";

// The disk the operating system shows for the logical drive, as the disk-drive finder
// left it, and an unrelated one.
qvk::core::DeviceScanList osDisks()
{
    // Both disks report the lsi_sas3 service. Only PHYSICALDRIVE2 matches osDisk 2, so only the
    // second entry is expected to gain RAID members.
    qvk::core::DeviceScanList devices;
    for (const char* path : {"\\\\.\\PHYSICALDRIVE1", "\\\\.\\PHYSICALDRIVE2"}) {
        auto disk = std::make_unique<qvk::core::Device>();
        disk->setString(props::DevicePath(), path);
        disk->setString(props::ControllerService(), "lsi_sas3");
        disk->setString(props::DriverVersion(), "2.51.25.2");
        disk->setInt32(props::DriverMajorVersion(), 2);
        // The single partition lets the test check that the SATA entry built from the adapter ends
        // up holding exactly one partition.
        qvk::core::PropertyMap partition;
        partition.setString(props::Path(), "F");
        disk->partitions.push_back(partition);
        devices.push_back(std::move(disk));
    }
    return devices;
}

class LsiExtensionTest : public ::testing::Test {
protected:
    // Members initialise in declaration order. The machine is built from machineJson, then
    // installed, and only then is the extension constructed, so the extension always sees this
    // machine.
    std::shared_ptr<Machine> machine = Machine::fromJson(machineJson);
    MachineInstall install{machine};
    marlux::testing::LogCapture log;
    DeviceFinderExtension extension;

    // The static_cast relies on the library registered as "lsiAdapter" being an LsiAdapterLibrary.
    // The failure tests use it to queue failures and overstated counts.
    LsiAdapterLibrary& library() { return static_cast<LsiAdapterLibrary&>(*machine->library("lsiAdapter")); }
    bool logged(const std::string& message) const { return !log.withMessage(message).empty(); }
};

TEST_F(LsiExtensionTest, TheFrontEndFindsTheLibraryBesideTheProgramAndItsCloneScansIt)
{
    ASSERT_TRUE(extension.addLibraryBesideProgram());
    EXPECT_TRUE(logged("Valid LSI DLL path found!"));
    // Discovery leaves exactly one entry in libraryPaths: the path of the machine's adapter
    // library.
    EXPECT_EQ(extension.libraryPaths, std::vector<std::string>{machine->libraryPath("lsiAdapter")});
    EXPECT_EQ(extension.getName(), "LSI::Win");

    auto devices = osDisks();
    // The scan runs on a clone, so the library path found by the front end has to carry over to
    // the copy.
    extension.clone()->scan(devices);
    // The two OS disks plus adapter entries 4, 5 and 7 make 5. Entry 9 is dropped as a non-disk
    // and logged below.
    ASSERT_EQ(devices.size(), 5u);
    const struct {
        const char* path;
        std::uint16_t deviceId;
        const char* commandSets;
        const char* model;
        bool member;
    } expected[] = {
        {"LSI4", 4, "ATA=ata::lsi", "VORAX HAYJXFCG480G1 SATA 480GB", true},
        {"LSI5", 5, "SCSI=scsi::lsi", "OS1600 SAS SSD", true},
        {"LSI7", 7, "GenericIOCTL=nvme::lsi NVME=nvme::lsi", "VORAX CSHH9XE512G5T", false},
    };
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        // New devices are appended after the input list in adapter order, 4, 5 then 7, even though
        // entry 9 sits between 4 and 5.
        const auto& device = *devices[2 + i];
        std::string sets;
        // The command sets are joined as "set=path" separated by spaces in the map's iteration
        // order. For entry 7 this gives "GenericIOCTL=nvme::lsi NVME=nvme::lsi".
        for (const auto& [set, path] : device.commandSets) {
            sets += (sets.empty() ? "" : " ") + set + "=" + path;
        }
        EXPECT_EQ(device.getString(props::DevicePath()), expected[i].path);
        EXPECT_EQ(device.properties.getUint16(props::LSIDeviceId()), expected[i].deviceId);
        EXPECT_EQ(device.getUint32(props::LSIControllerId()), 3u);
        EXPECT_EQ(sets, expected[i].commandSets) << expected[i].path;
        EXPECT_EQ(device.getString(props::ModelNumber()), expected[i].model) << expected[i].path;
        // Entries 4 and 5 are members because they carry logicalDrive 0. Entry 7 has no
        // logicalDrive, so it is not a member.
        EXPECT_EQ(device.getBool(props::RAIDMember()), expected[i].member) << expected[i].path;
        // The adapter driver's own information replaces what the OS disk gave.
        EXPECT_EQ(device.getString(props::DriverDescription()), "lsi_sas3") << expected[i].path;
        EXPECT_EQ(device.getString(props::DriverVersion()), "2.51.25.2") << expected[i].path;
    }
    EXPECT_TRUE(logged("Found a device that is not a hard disk: 13"));

    const auto& sata = *devices[2];
    // The logical number is 2, taken from osDisk 2 of target 0 rather than from the target id 0.
    EXPECT_EQ(sata.getInt32(props::LSILogicalNumber()), 2);
    EXPECT_EQ(sata.properties.getString("LSIOSDiskName"), "Disk 2");
    EXPECT_EQ(sata.getInt32(props::DriverMajorVersion()), 2);
    EXPECT_TRUE(sata.properties.contains(props::DriverProvider())); // empty where the disk has none
    EXPECT_EQ(sata.getString(props::DriverProvider()), "");
    ASSERT_EQ(sata.partitions.size(), 1u);

    // devices[1] is PHYSICALDRIVE2, the OS disk of the logical drive, so it becomes the RAID
    // volume.
    const auto& volume = *devices[1];
    ASSERT_EQ(volume.memberDevices.size(), 2u);
    // Members keep adapter order, so entry 4 (SATA) comes first.
    EXPECT_EQ(volume.memberDevices[0]->getString(props::DevicePath()), "LSI4");
    EXPECT_TRUE(volume.getBool(props::RAID()));
    EXPECT_FALSE(volume.getBool(props::VoraxRAID())); // the SAS disk is another maker's
    // The HDD key is set on the volume, but its value is false.
    EXPECT_TRUE(volume.properties.contains(props::HDD()));
    EXPECT_FALSE(volume.getBool(props::HDD()));
    EXPECT_TRUE(devices[0]->memberDevices.empty());
    // The member copies are snapshots: the adapter driver's version did not reach them.
    EXPECT_EQ(volume.memberDevices[0]->getString(props::DriverDescription()), "");
}

TEST_F(LsiExtensionTest, WithoutTheLibraryFileNothingIsRegisteredOrScanned)
{
    auto bare = Machine::fromJson(R"({"devices": [], "endpoints": []})");
    MachineInstall swap{bare};
    EXPECT_FALSE(extension.addLibraryBesideProgram());
    EXPECT_TRUE(logged("LSI Adapter not initialized"));
    auto devices = osDisks();
    // With no library path registered, the scan returns early and leaves the two input disks
    // untouched.
    extension.scan(devices);
    EXPECT_EQ(devices.size(), 2u);
}

TEST_F(LsiExtensionTest, FailedCommandsAndCountsBeyondTheReplysRoom)
{
    using Failure = LsiAdapterLibrary::Failure;
    using Count = LsiAdapterLibrary::CountOverride;
    // The path is set directly, bypassing addLibraryBesideProgram, so every case scans the
    // fixture's library with nothing else discovered.
    extension.libraryPaths = {machine->libraryPath("lsiAdapter")};
    // Each case lists the failures and count overrides to queue, the number of adapter devices
    // expected after the two OS disks, the member count expected on devices[1], and a log line or
    // nullptr.
    const struct {
        std::vector<Failure> failures;
        std::vector<Count> counts;
        std::size_t lsiDevices;
        std::size_t members;
        const char* line;
    } cases[] = {
        {{{0, 3, 4}}, {}, 0, 0, "SL_GET_CTRL_LIST command failed: 4"},
        {{}, {{0, 3, 0}}, 0, 0, nullptr},
        // The ids past the one controller read as 0, a controller the library does not know.
        {{}, {{0, 3, 65}}, 3, 2, "The library reported 65 controllers; only 64 fit its reply"},
        {{{1, 4, 2}}, {}, 0, 0, "Failed to get physical drive list: 2"},
        // The entries past the four the controller has read as zero: disks with id 0.
        {{}, {{1, 4, 257}}, 255, 2, "The library reported 257 physical drives; only 256 fit its reply"},
        {{{1, 0x13, 2}}, {}, 3, 2, "Failed to get driver version for LSI controller 3"},
        {{{1, 0x0D, 2}}, {}, 3, 0, "Failed to get logical list"},
        {{{1, 0x0C, 2}}, {}, 3, 0, "Failed to get drive distribution"},
        {{{3, 0x0B, 2}}, {}, 3, 0, "Failed to get logical to physical mapping"},
        {{}, {{1, 0x0C, 0}}, 3, 0, "Logical index is greater than the total mapped devices count"},
        {{}, {{3, 0x0B, 1000}}, 3, 2, "The library reported 1000 members; only 256 fit its reply"},
    };
    for (const auto& c : cases) {
        // A fresh capture per case keeps lines logged by earlier cases from satisfying a later
        // case's check.
        marlux::testing::LogCapture caseLog;
        for (const auto& failure : c.failures) {
            library().failNext(failure);
        }
        for (const auto& count : c.counts) {
            library().overstateNext(count);
        }
        // New OS disks each round make devices[1] start with no members, so member counts from one
        // case never leak into the next.
        auto devices = osDisks();
        extension.scan(devices);
        // The case with a count of 0 expects no log line, so it gets a fixed label for its failure
        // messages.
        const std::string label = c.line ? c.line : "count 0";
        EXPECT_EQ(devices.size(), 2 + c.lsiDevices) << label;
        EXPECT_EQ(devices[1]->memberDevices.size(), c.members) << label;
        if (c.line) {
            EXPECT_FALSE(caseLog.withMessage(c.line).empty()) << label;
        }
    }
}

} // namespace
