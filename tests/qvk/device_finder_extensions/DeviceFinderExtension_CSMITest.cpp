// The CSMI extension on a RAID port with SATA members in two sets, the volume the
// operating system shows for the first set, and drivers of several versions.
#include <set>
#include <string>
#include <vector>

#include "platform/sim/Machine.h"
#include "platform/win32/Errors.h"
#include "platform/win32/Registry.h"
#include "platform/win32/Scsi.h"
#include "platform/win32/Storage.h"
#include "qvk/command_paths/win/block/command_path_block/CommandPath_Block.h"
#include "qvk/connections/win/connection_path/Connection_Path.h"
#include "qvk/core/Device.h"
#include "qvk/core/Properties.h"
#include "qvk/device_finder_extensions/win/device_finder_extension_csmi/DeviceFinderExtension_CSMI.h"
#include "tests/qvk/device_finder_extensions/ExtensionTestSupport.h"
#include "tests/support/LogCapture.h"

namespace {

using platform::sim::Fault;
using platform::sim::Machine;
using platform::sim::MachineInstall;
using qvk::device_finder_extensions::csmi::DeviceFinderExtension;
namespace props = qvk::core::properties;

// Members by SAS address bytes 0-3: logical unit, target, port, path (0: an old driver
// reports the port in the path's place).
std::string machineJson(const std::string& driverInfo, const std::string& extra = "")
{
    // Builds the simulated machine: four ATA drives behind the RAID port Scsi5, split into two
    // sets, plus the volume PhysicalDrive6 on port 5, whose topology lists two members. driverInfo
    // is spliced in verbatim and extra goes right after it, so a non-empty extra must be a key and
    // value ending in a comma.
    return R"({
  "clock": "virtual",
  "registry": {"HKLM": {"SYSTEM\\CurrentControlSet\\Services\\vexMor\\Parameters": {"Other": 1}}},
  "devices": [
    {"id": "a", "type": "ataDrive", "model": "VORAX HAYJXFCG480G1", "serial": "QJ2240A05601", "firmware": "G1010140",
     "media": {"sectorSize": 512, "sectors": 4096}},
    {"id": "b", "type": "ataDrive", "model": "VORAX HAYJXFCG480G1", "serial": "QJ2240A05602", "firmware": "G1010140",
     "media": {"sectorSize": 512, "sectors": 4096}},
    {"id": "c", "type": "ataDrive", "model": "KELVO KS512", "serial": "KV512A0001", "firmware": "K101",
     "media": {"sectorSize": 512, "sectors": 4096}},
    {"id": "d", "type": "ataDrive", "model": "VORAX HAYJXFCG480G1", "serial": "QJ2240A05604", "firmware": "G1010140",
     "media": {"sectorSize": 512, "sectors": 4096}},
    {"id": "vol", "type": "disk", "media": {"sectorSize": 512, "sectors": 8192}}
  ],
  "endpoints": [
    {"path": "\\\\.\\Scsi5:", "driver": "csmiMiniport", "driverInfo": )" +
           driverInfo + R"(, )" + extra + R"(
     "raidSets": [{"name": "Volume0", "capacity": 8192, "stripeSize": 128, "type": 0, "information": 3},
                  {"name": "", "capacity": 4096, "stripeSize": 64, "type": 1}],
     "members": [
       {"portIdentifier": 2, "sasAddress": "0002020050000001", "device": "a", "raidSet": 0},
       {"portIdentifier": 3, "sasAddress": "0006030050000002", "device": "b", "raidSet": 0},
       {"portIdentifier": 4, "sasAddress": "0007040050000003", "device": "c", "raidSet": 1},
       {"portIdentifier": 6, "sasAddress": "0008060050000004", "device": "d", "raidSet": 1, "driveStatus": 2}]},
    {"path": "\\\\.\\PhysicalDrive6", "driver": "disk", "device": "vol",
     "disk": {"port": 5, "serial": "VOLSERIAL0", "topology": [
       {"deviceId": 11, "vendor": "ATA", "model": "VORAX HAYJXFCG480G1"},
       {"deviceId": 12, "vendor": "ATA", "model": "VORAX HAYJXFCG480G1"}]}}
  ],
  "deviceTree": [{"instanceId": "PCI\\VEN_7A51&DEV_2822\\3&1&0&B9", "values": {"Service": "vexmor"}, "scsiPort": 5}]
})";
}

// Major 14 takes the current address form in the version table below.
constexpr const char* currentDriver = R"({"name": "vexmor", "description": "Vorax RAID", "major": 14, "minor": 9})";

// The volume as the disk-drive finder lists it: on port 5, with its block path.
std::unique_ptr<qvk::core::Device> volumeDevice(std::int32_t portNumber)
{
    auto volume = std::make_unique<qvk::core::Device>();
    volume->setString(props::DevicePath(), "\\\\.\\PHYSICALDRIVE6");
    // The SCSI port 5 ties the volume to the RAID port Scsi5. PortNumber is the value the legacy
    // rule compares with a set index, as the test with scan(1) shows.
    volume->setInt32(props::SCSIPortNumber(), 5);
    volume->setInt32(props::PortNumber(), portNumber);
    volume->setString(props::SerialNumber(), "VOLSERIAL0");
    volume->setString(props::ModelNumber(), "Raid 0 Volume");
    volume->setString(props::ControllerService(), "vexmor");
    volume->setString(props::DriverVersion(), "17.9.1.1009");
    qvk::core::PropertyMap partition;
    partition.setString(props::Path(), "H");
    volume->partitions.push_back(partition);
    // The block command path is what the topology query uses. A device without one logs that no
    // block path could be retrieved, as the last topology check shows.
    auto connection = std::make_shared<qvk::connections::path::Connection>("\\\\.\\PhysicalDrive6");
    EXPECT_EQ(connection->open(), qvk::core::Status());
    volume->addCommandPath(std::make_shared<qvk::command_paths::block::CommandPath>(connection));
    return volume;
}

// Each test starts on the current-driver machine. Members are built in declaration order, so
// install is made from the machine already loaded, and log captures records for the whole test.
class CsmiExtensionTest : public ::testing::Test {
protected:
    std::shared_ptr<Machine> machine = Machine::fromJson(machineJson(currentDriver));
    std::unique_ptr<MachineInstall> install = std::make_unique<MachineInstall>(machine);
    marlux::testing::LogCapture log;
    DeviceFinderExtension extension;

    // Both helpers match a record's message exactly.
    bool logged(const std::string& message) const { return !log.withMessage(message).empty(); }
    std::size_t count(const std::string& message) const { return log.withMessage(message).size(); }

    void use(const std::string& json)
    {
        // The old install is dropped before the new machine loads, so the two never exist at once;
        // then the replacement is installed.
        install.reset();
        machine = Machine::fromJson(json);
        install = std::make_unique<MachineInstall>(machine);
    }

    // Runs a clone of the extension over a list holding only the volume. With the default
    // PortNumber 7, which matches neither set index 0 nor 1, only the topology rule can pair
    // members.
    qvk::core::DeviceScanList scan(std::int32_t volumePortNumber = 7)
    {
        qvk::core::DeviceScanList devices;
        devices.push_back(volumeDevice(volumePortNumber));
        extension.clone()->scan(devices);
        return devices;
    }
};

TEST_F(CsmiExtensionTest, MembersAreFoundIdentifiedAndPairedWithTheirVolume)
{
    const auto devices = scan();
    // Members are appended after the volume. The number after P matches each member's
    // portIdentifier, so member a on Scsi5, set 0, port identifier 2 becomes CSMI_C5R0P2P0.
    ASSERT_EQ(marlux::testing::pathsOf(devices),
              (std::vector<std::string>{"\\\\.\\PHYSICALDRIVE6", "CSMI_C5R0P2P0", "CSMI_C5R0P3P0", "CSMI_C5R1P4P0"}));
    EXPECT_TRUE(logged("Drive status reported as failing. Member index: 1"));
    // The port walk's lines are the scan's.
    EXPECT_EQ(log.sitesOf("Scanning for CSMI support and devices"),
              std::set<std::string>{"DeviceFinderExtension_CSMI.cpp scan"});

    // The registry value for the service that is installed; the two others are logged.
    HKEY key = nullptr;
    // Reads back, through the simulated registry API, the value the scan stored.
    ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\vexMor\\Parameters", &key),
              ERROR_SUCCESS);
    DWORD value = 0;
    DWORD size = sizeof(value);
    EXPECT_EQ(RegQueryValueExA(key, "CSMI", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
    EXPECT_EQ(value, 3u);
    RegCloseKey(key);
    EXPECT_EQ(count("Failed to open CSMI registry key: System\\CurrentControlSet\\Services\\vexMorA\\Parameters"), 1u);

    const auto& first = *devices[1];
    EXPECT_EQ(first.getInt32(props::SCSIPortNumber()), 5);
    // The SCSI port number is stored 8 bytes wide even though it reads as an int32.
    EXPECT_EQ(first.properties.getSize(props::SCSIPortNumber()), 8u);
    EXPECT_EQ(first.getInt32(props::Lun()), 0);
    // Target 2 and path 0 follow the byte layout above for member a's address 0002020050000001.
    EXPECT_EQ(first.getInt32(props::TargetID()), 2);
    EXPECT_EQ(first.getInt32(props::PathID()), 0);
    EXPECT_EQ(first.properties.getUint16(props::PortIdentifier()), 2);
    EXPECT_EQ(first.getInt32(props::PortNumber()), 2);
    EXPECT_EQ(first.getString(props::SerialNumber()), "QJ2240A05601");
    EXPECT_EQ(first.getString(props::Firmware()), "G1010140");
    // Capacity, stripe size, status (from "information" 3) and drive count all come from set 0's
    // record.
    EXPECT_EQ(first.getUint32(props::RAIDCapacity()), 8192u);
    EXPECT_EQ(first.getUint32(props::RAIDStripeSize()), 128u);
    EXPECT_EQ(first.properties.getUint16(props::RAIDStatus()), 3);
    EXPECT_EQ(first.properties.getUint16(props::RAIDDriveCount()), 2);
    EXPECT_EQ(first.getString(props::RAIDVolumeName()), "Volume0");
    EXPECT_TRUE(first.getBool(props::CSMI()));
    EXPECT_TRUE(first.getBool(props::RAIDMember()));
    EXPECT_EQ(first.commandSets.at("ATA"), "ata::csmi");
    EXPECT_TRUE(first.getBool(props::Vorax())); // identified through the CSMI path
    // An ATA member gets no nvme::vsx command path.
    EXPECT_EQ(first.getCommandPath("nvme::vsx"), nullptr);

    // Set 0 pairs by the topology of the volume: one entry per member, in order.
    const auto& volume = *devices[0];
    ASSERT_EQ(volume.memberDevices.size(), 2u);
    EXPECT_EQ(volume.memberDevices[0]->getUint32(props::TopologyDeviceId()), 11u);
    EXPECT_EQ(volume.memberDevices[1]->getUint32(props::TopologyDeviceId()), 12u);
    EXPECT_TRUE(logged("Found a match in the existing member device collection!"));
    // Once paired, the member takes the volume's controller service and driver version.
    EXPECT_EQ(first.getString(props::ControllerService()), "vexmor");
    EXPECT_EQ(first.getString(props::DriverVersion()), "17.9.1.1009");
    EXPECT_TRUE(first.properties.contains(props::DriverProvider()));
    ASSERT_EQ(first.partitions.size(), 1u);
    EXPECT_TRUE(volume.memberDevices[0]->partitions.empty()); // the copy is a snapshot before the attach
    EXPECT_EQ(volume.getString(props::RAIDVolumeName()), "Volume0");
    EXPECT_TRUE(volume.getBool(props::VoraxRAID()));
    EXPECT_TRUE(volume.getBool(props::RAID()));
    // HDD is present on the volume but set to false.
    EXPECT_FALSE(volume.getBool(props::HDD()));
    EXPECT_TRUE(volume.properties.contains(props::HDD()));
    EXPECT_EQ(volume.commandSets.at("SCSI"), "scsi::msft");

    // Set 1's member is another maker's and finds no volume.
    EXPECT_EQ(devices[3]->getString(props::RAIDVolumeName()), "");
    // An unpaired member gets no controller service at all, not even an empty one.
    EXPECT_FALSE(devices[3]->properties.contains(props::ControllerService()));
}

TEST_F(CsmiExtensionTest, TheLegacyRulePairsByPortNumberAndTheVolumeTakesTheSetOfTheLastMember)
{
    // PortNumber 1 matches set 1's index, so set 1's member c is added on top of the two topology
    // pairs.
    const auto devices = scan(1); // the volume's port number is set 1's index
    const auto& volume = *devices[0];
    ASSERT_EQ(volume.memberDevices.size(), 3u); // the topology pairs set 0, the index set 1
    // The set index ends up as that of the last member added, which is set 1.
    EXPECT_EQ(volume.getUint32(props::RAIDSetIndex()), 1u);
    EXPECT_TRUE(logged("Found match via legacy implementation"));
    // Member c's model differs from the volume's other members, so the flag stays false and the
    // log line below says why.
    EXPECT_FALSE(volume.getBool(props::VoraxRAID()));
    EXPECT_TRUE(volume.getBool(props::RAID()));
    // Unlike the paired volume in the first test, this volume gets no HDD property at all.
    EXPECT_FALSE(volume.properties.contains(props::HDD()));
    EXPECT_TRUE(logged("Volume is not Vorax SSDs only."));
    // A member with no volume name takes the volume's serial number.
    EXPECT_EQ(devices[3]->getString(props::RAIDVolumeName()), "VOLSERIAL0");
}

TEST_F(CsmiExtensionTest, TheDriverVersionDecidesTheAddressForm)
{
    // oldForm both switches the simulator to the old address layout and says whether the
    // workaround line is expected. Either way the extension must leave byte 2 as 2 and byte 3 as
    // 0. The rows pin which description and version pairs count as old: the same description is
    // old at 7.6 but not at 7.7 or at 6.0.
    const struct {
        const char* driverInfo;
        bool oldForm; // the driver reports byte 2 in byte 3
        std::size_t members;
    } cases[] = {
        {R"({"description": "Vorax Enterprise RAID", "major": 6, "minor": 0})", true, 3},
        {R"({"description": "ENTERPRISE", "major": 6, "minor": 9})", true, 3},
        {R"({"description": "Vorax RAID", "major": 7, "minor": 6})", true, 3},
        {R"({"description": "Vorax RAID", "major": 7, "minor": 7})", false, 3},
        {R"({"description": "Vorax RAID", "major": 8, "minor": 0})", false, 3},
        {R"({"description": "Vorax RAID", "major": 6, "minor": 0})", false, 3},
        {R"({"description": "Vorax RAID", "major": 14, "minor": 0})", false, 3},
        // From 15 on the port is address byte 1, the target: only the member whose target
        // and port agree is reached at the port the driver knows it by.
        {R"({"description": "Vorax RAID", "major": 15, "minor": 0})", false, 1},
    };
    for (const auto& c : cases) {
        // A separate capture per case, so the workaround line is checked against this case's scan
        // alone.
        marlux::testing::LogCapture caseLog;
        use(machineJson(c.driverInfo, c.oldForm ? R"("oldAddressForm": true,)" : ""));
        const auto devices = scan();
        ASSERT_EQ(devices.size(), 1 + c.members) << c.driverInfo;
        const auto& first = *devices[1];
        EXPECT_EQ(first.properties.getUint16(props::PortIdentifier()), 2) << c.driverInfo;
        const std::uint8_t* address = first.properties.getBytes(props::SASAddress());
        ASSERT_NE(address, nullptr);
        EXPECT_EQ(address[2], 2) << c.driverInfo;
        EXPECT_EQ(address[3], 0) << c.driverInfo;
        EXPECT_EQ(!caseLog.withMessage("The driver is old and needs the workaround").empty(), c.oldForm)
            << c.driverInfo;
    }
}

TEST_F(CsmiExtensionTest, FailedRequestsEndThePortOrSkipTheirSet)
{
    // A set the driver refuses is logged; the next set is read, and no member is read twice.
    {
        auto refusing = machineJson(currentDriver);
        // Inserts a returnCode into set 0's record, so the driver refuses only that set's
        // configuration request.
        const std::string from = R"("name": "Volume0", "capacity": 8192)";
        refusing.replace(refusing.find(from), from.size(), R"("name": "Volume0", "returnCode": 1, "capacity": 8192)");
        use(refusing);
    }
    auto devices = scan();
    // Only set 1's member remains, and set 0's members are not picked up through another request.
    EXPECT_EQ(marlux::testing::pathsOf(devices), (std::vector<std::string>{"\\\\.\\PHYSICALDRIVE6", "CSMI_C5R1P4P0"}));
    EXPECT_TRUE(logged("On index 0, CC_CSMI_SAS_GET_RAID_CONFIG returned CSMI status 1"));

    // A port-level request the driver refuses ends the port, logged by the operation that asked.
    const struct {
        const char* code;
        const char* request;
        const char* operation;
    } refusals[] = {
        {"driverInfo", "CC_CSMI_SAS_GET_DRIVER_INFO", "getDriverInformation"},
        {"phyInfo", "CC_CSMI_SAS_GET_PHY_INFO", "getPhyInfo"},
        {"raidInfo", "CC_CSMI_SAS_GET_RAID_INFO", "getRAIDInfo"},
    };
    for (const auto& refusal : refusals) {
        // A returnCodes entry keyed by request makes the driver refuse that port-level request,
        // and no member is listed.
        use(machineJson(currentDriver, std::string(R"("returnCodes": {")") + refusal.code + R"(": 1},)"));
        devices = scan();
        EXPECT_EQ(devices.size(), 1u) << refusal.code;
        // sitesOf gives the file and function that logged a message, which ties each refusal to
        // the operation that made the request.
        EXPECT_EQ(log.sitesOf(std::string("IOCTL_SCSI_MINIPORT for ") + refusal.request + " returned CSMI status 1"),
                  std::set<std::string>{std::string("DeviceFinderExtension_CSMI.cpp ") + refusal.operation})
            << refusal.code;
    }

    use(machineJson(currentDriver));
    Fault fault;
    fault.path = "\\\\.\\Scsi5:";
    fault.code = IOCTL_SCSI_MINIPORT;
    fault.error = ERROR_IO_DEVICE;
    // The fault hits the port's miniport requests from the first one on, so driver information
    // fails and only the volume is listed.
    machine->injectFault(fault);
    devices = scan();
    EXPECT_EQ(devices.size(), 1u);
    // The line ends with the system's text for the error.
    bool found = false;
    for (const auto& record : log.records()) {
        // 1117 is the Win32 number of ERROR_IO_DEVICE.
        found = found || record.text.find("IOCTL_SCSI_MINIPORT for CC_CSMI_SAS_GET_DRIVER_INFO failed: 1117 = ") !=
                             std::string::npos;
    }
    EXPECT_TRUE(found);

    // A configuration answer cut short: only the records that came back are read.
    use(machineJson(currentDriver));
    Fault cut;
    cut.path = "\\\\.\\Scsi5:";
    cut.code = IOCTL_SCSI_MINIPORT;
    cut.after = 3; // driver, PHY and RAID information pass
    // The fourth request, set 0's configuration, comes back short, so only one of its two drive
    // records is read. Set 1 is still read in full, as its member appears below.
    cut.shortBytes = 64 + 136;
    machine->injectFault(cut);
    devices = scan();
    EXPECT_EQ(marlux::testing::pathsOf(devices),
              (std::vector<std::string>{"\\\\.\\PHYSICALDRIVE6", "CSMI_C5R0P2P0", "CSMI_C5R1P4P0"}));
    EXPECT_TRUE(logged("On index 0, CC_CSMI_SAS_GET_RAID_CONFIG reported 2 drives; 1 were returned"));
}

TEST_F(CsmiExtensionTest, AMemberThatIsAListedDiskIsDropped)
{
    qvk::core::DeviceScanList devices;
    auto disk = std::make_unique<qvk::core::Device>();
    disk->setString(props::DevicePath(), "\\\\.\\PHYSICALDRIVE3");
    disk->setInt32(props::SCSIPortNumber(), 5);
    // Port 5, target 6, path 0 and LUN 0 match member b's address 0006030050000002, so that member
    // is dropped in favour of this listed disk.
    disk->setInt32(props::TargetID(), 6);
    disk->setInt32(props::PathID(), 0);
    disk->setInt32(props::Lun(), 0);
    devices.push_back(std::move(disk));
    // The extension itself is run, not a clone. The list holds no volume, so nothing is paired.
    extension.scan(devices);
    EXPECT_EQ(marlux::testing::pathsOf(devices),
              (std::vector<std::string>{"\\\\.\\PHYSICALDRIVE3", "CSMI_C5R0P2P0", "CSMI_C5R1P4P0"}));
    EXPECT_TRUE(logged("This CSMI device: CSMI_C5R0P3P0 appears to be the same as: \\\\.\\PHYSICALDRIVE3 skipping "
                       "CSMI path scanning."));
}

TEST_F(CsmiExtensionTest, TopologyAnswersThatDoNotHoldTogetherPairNothing)
{
    // A copy of the volume keeps its block command path for the direct topology queries.
    qvk::core::Device volume = *volumeDevice(7);
    const struct {
        DWORD shortBytes;
        const char* line;
    } cases[] = {
        {8, "Bytes returned is less than STORAGE_PHYSICAL_TOPOLOGY_DESCRIPTOR size! Bytes returned: 8"},
        {40, "Not enough bytes for Node! Bytes returned: 40, Node Count: 1"},
        {200, "Not enough bytes for Device Data! Bytes returned: 200, Count: 0, Offset: 40, Length: 272"},
    };
    for (const auto& c : cases) {
        Fault cut;
        cut.path = "\\\\.\\PhysicalDrive6";
        cut.code = IOCTL_STORAGE_QUERY_PROPERTY;
        cut.shortBytes = c.shortBytes;
        // Each injected cut is used by one query, since the query after the loop reads the full
        // answer.
        machine->injectFault(cut);
        EXPECT_TRUE(extension.helper.retrieveDeviceTopologyMemberModels(volume).empty()) << c.line;
        EXPECT_TRUE(logged(c.line)) << c.line;
    }
    // The models come back in topology order with their device ids, matching the volume's topology
    // in the machine.
    const auto models = extension.helper.retrieveDeviceTopologyMemberModels(volume);
    ASSERT_EQ(models.size(), 2u);
    EXPECT_EQ(models[1].model, "VORAX HAYJXFCG480G1");
    EXPECT_EQ(models[1].deviceId, 12u);

    qvk::core::Device bare;
    // A device with no block command path returns no models.
    EXPECT_TRUE(extension.helper.retrieveDeviceTopologyMemberModels(bare).empty());
    EXPECT_TRUE(logged("Could not retrieve the block command path from the device"));
}

TEST_F(CsmiExtensionTest, ClonesShareOneUtility)
{
    const auto clone = extension.clone();
    auto* csmi = dynamic_cast<DeviceFinderExtension*>(clone.get());
    ASSERT_NE(csmi, nullptr);
    // The clone points to the same I/O control utility object as the original, rather than
    // building its own.
    EXPECT_EQ(csmi->helper.ioControlUtility, extension.helper.ioControlUtility);
    EXPECT_EQ(csmi->getName(), "CSMI");
    EXPECT_EQ(csmi->getPriority(), 99);
}

} // namespace
