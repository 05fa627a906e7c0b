// The disk-drive finder on small simulated machines: the interface walk, the command-path
// choice by bus type, volumes and partitions, controllers and drivers.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "platform/sim/Machine.h"
#include "platform/win32/Disk.h"
#include "platform/win32/Scsi.h"
#include "platform/win32/Smart.h"
#include "platform/win32/Storage.h"
#include "platform/win32/Volume.h"
#include "qvk/core/Device.h"
#include "qvk/core/Properties.h"
#include "qvk/device_finders/win/device_finder_disk_drives/DeviceFinder_DiskDrives.h"
#include "tests/support/LogCapture.h"

namespace {

using platform::sim::DeviceTreeCall;
using platform::sim::Fault;
using platform::sim::Machine;
using platform::sim::MachineInstall;
using platform::sim::Request;
using qvk::device_finders::disk_drives::DeviceFinder;
namespace props = qvk::core::properties;

// These are instance identifiers from machineJson's device tree, used to aim faults and to look up
// controllers. sataId is the SATA drive, usbId the stick, brokenId the disk interface with no
// endpoint, and ahciId the AHCI adapter above all three.
constexpr char sataId[] = "SCSI\\Disk&Ven_&Prod_VORAX_HAYJXFCG\\4&1A2B3C4D&0&000000";
constexpr char usbId[] = "USBSTOR\\Disk&Ven_Kelvo&Prod_Flash\\0123456789&0";
constexpr char brokenId[] = "SCSI\\Disk&Ven_Lost\\4&1A2B3C4D&0&010000";
constexpr char ahciId[] = "PCI\\VEN_1F3C&DEV_A352&SUBSYS_0A9F1F3C&REV_10\\3&11583659&0&B8";

// A SATA drive and a USB stick behind an AHCI adapter, a SAS disk behind a SAS adapter
// that is not a PCI function itself, and a disk interface that opens nothing. The SATA
// drive is also listed in the hidden pool class.
constexpr const char* machineJson = R"({
  "system": {"directory": "C:\\Windows\\system32"},
  "devices": [
    {"id": "sata", "type": "ataDrive", "model": "VORAX HAYJXFCG480G1", "serial": "QJ2240A01234", "firmware": "G1010140",
     "media": {"sectorSize": 512, "sectors": 4096,
               "layout": {"style": "mbr", "signature": 1, "partitions": [{"firstLba": 64, "sectors": 1024, "type": 7}]}}},
    {"id": "sas", "type": "scsiTarget", "vendor": "ORMELIN", "product": "OS1600 SAS SSD", "revision": "B210",
     "serial": "OM0S16A00471", "media": {"sectorSize": 512, "sectors": 4096,
               "layout": {"style": "mbr", "signature": 2, "partitions": [
                 {"firstLba": 64, "sectors": 1024, "type": 7}, {"firstLba": 2048, "sectors": 1024, "type": 131}]}}},
    {"id": "usb", "type": "disk", "media": {"sectorSize": 512, "sectors": 4096}}],
  "endpoints": [
    {"path": "\\\\.\\PhysicalDrive0", "driver": "inboxDisk", "device": "sata", "port": "ata"},
    {"path": "\\\\.\\PhysicalDrive1", "driver": "inboxDisk", "device": "sas", "port": "scsi"},
    {"path": "\\\\.\\PhysicalDrive2", "driver": "disk", "device": "usb", "disk": {"busType": 7}},
    {"path": "\\\\.\\C:", "driver": "volume", "extents": [{"disk": 0}]},
    {"path": "\\\\.\\D:", "driver": "volume", "extents": [{"disk": 0}, {"disk": 1}]},
    {"path": "\\\\.\\E:", "driver": "volume", "driveType": "removable", "extents": [{"disk": 2}]}],
  "deviceTree": [
    {"instanceId": "PCI\\VEN_1F3C&DEV_A352&SUBSYS_0A9F1F3C&REV_10\\3&11583659&0&B8",
     "values": {"Service": "storahci", "CompatibleIDs": ["PCI\\VEN_1F3C&DEV_A352", "PCI\\CC_010601", "PCI\\CC_0106"],
                "Mfg": "Standard SATA AHCI Controller", "DeviceDesc": "Standard SATA AHCI Controller"},
     "driver": {"description": "Standard SATA AHCI Controller", "manufacturer": "Standard SATA AHCI Controller",
                "provider": "Microsoft", "version": "10.0.19041.3636"},
     "interfaces": [{"class": "storagePort"}],
     "children": [
       {"instanceId": "SCSI\\Disk&Ven_&Prod_VORAX_HAYJXFCG\\4&1A2B3C4D&0&000000",
        "interfaces": [{"class": "disk", "endpoint": "\\\\.\\PhysicalDrive0"},
                       {"class": "hiddenDiskPool", "endpoint": "\\\\.\\PhysicalDrive0"}]},
       {"instanceId": "SCSI\\Disk&Ven_Lost\\4&1A2B3C4D&0&010000", "interfaces": [{"class": "disk"}]},
       {"instanceId": "USBSTOR\\Disk&Ven_Kelvo&Prod_Flash\\0123456789&0",
        "interfaces": [{"class": "disk", "endpoint": "\\\\.\\PhysicalDrive2"}]}]},
    {"instanceId": "PCI\\VEN_1D4E&DEV_0097\\4&22AA33BB&0&0010",
     "values": {"Service": "pci", "CompatibleIDs": ["PCI\\CC_010700"], "Mfg": "Ormelin", "DeviceDesc": "SAS Bridge"},
     "children": [
       {"instanceId": "ROOT\\SASPORT\\0000",
        "values": {"Service": "sasport", "Mfg": "Ormelin"},
        "driver": {"description": "SAS Port", "manufacturer": "Ormelin", "provider": "Ormelin", "version": "15.32.3.4"},
        "interfaces": [{"class": "storagePort"}],
        "children": [
          {"instanceId": "SCSI\\DISK&VEN_ORMELIN&PROD_OS1600\\5&2B3C4D5E&0&000000",
           "interfaces": [{"class": "disk", "endpoint": "\\\\.\\PhysicalDrive1"}]}]}]}]})";

// Fills every field of a Fault in one call, so that case tables can hold faults as plain values.
Fault failing(Request::Kind on, std::string path, DWORD code, unsigned count, DWORD error)
{
    Fault fault;
    fault.on = on;
    fault.path = std::move(path);
    fault.code = code;
    fault.count = count;
    fault.error = error;
    return fault;
}

// A device-tree fault is aimed at an instance identifier, and the call kind travels in the DWORD
// code field.
Fault failingCall(const char* instanceId, DeviceTreeCall call, unsigned count, DWORD error)
{
    return failing(Request::Kind::DeviceTree, instanceId, static_cast<DWORD>(call), count, error);
}

// Gives the device paths in scan order, for comparing whole lists at once.
std::vector<std::string> pathsOf(const qvk::core::DeviceScanList& devices)
{
    std::vector<std::string> paths;
    for (const auto& device : devices) {
        paths.push_back(device->getString(props::DevicePath()));
    }
    return paths;
}

// Each test gets a fresh machine built from machineJson. Members initialise in declaration order,
// so machine must stay above install, which is built from it.
class DiskDrivesTest : public ::testing::Test {
protected:
    std::shared_ptr<Machine> machine = Machine::fromJson(machineJson);
    MachineInstall install{machine};
    marlux::testing::LogCapture log;
    DeviceFinder finder;

    // True when at least one captured entry carries exactly this message. The finder's log texts
    // are therefore matched verbatim.
    bool logged(const std::string& message) const { return !log.withMessage(message).empty(); }
};

TEST_F(DiskDrivesTest, TheInterfaceWalkMakesOneDevicePerPhysicalDrive)
{
    qvk::core::DeviceScanList devices;
    finder.scanPhysicalDevices(devices);
    // Three disk endpoints exist but only two devices result: the USB stick is filtered out by
    // default, and the lost disk has no endpoint. Paths come back upper-cased, PHYSICALDRIVE
    // rather than the endpoint's PhysicalDrive.
    ASSERT_EQ(pathsOf(devices), (std::vector<std::string>{"\\\\.\\PHYSICALDRIVE0", "\\\\.\\PHYSICALDRIVE1"}));
    const auto& sata = *devices[0];
    EXPECT_EQ(sata.getString(props::PNPString()), sataId);
    EXPECT_EQ(sata.getString(props::SerialNumber()), "QJ2240A01234");
    EXPECT_EQ(sata.commandSets,
              (std::map<std::string, std::string>{
                  {"ATA", "ata::msft"}, {"Block", "block::msft"}, {"GenericIOCTL", "ioctl::generic"}}));
    EXPECT_EQ(devices[1]->getString(props::PNPString()), "SCSI\\DISK&VEN_ORMELIN&PROD_OS1600\\5&2B3C4D5E&0&000000");
    EXPECT_EQ(devices[1]->commandSets.at("SCSI"), "scsi::msft");

    // The SATA drive again in the pool class; the USB stick filtered out; the lost disk
    // opened nothing.
    EXPECT_TRUE(logged("Not adding another drive for \\\\.\\PHYSICALDRIVE0 we already seem to have added one."));
    EXPECT_TRUE(logged("GUID used to find this drive another time: GUID_DEVINTERFACE_STORAGE_SPACE_HIDDEN_DISK_POOL. "
                       "I guess Windows enumerated it twice... odd."));
    // Exactly one device is filtered, the USB stick. A second filtered line would mean another
    // disk was wrongly dropped.
    EXPECT_EQ(log.withMessage("Device filtered out").size(), 1u);
    EXPECT_TRUE(logged("Connection failed: 2"));
    EXPECT_EQ(log.withMessage("SetupDiEnumDeviceInfo failed. This might be expected: 259").size(), 2u);
}

TEST_F(DiskDrivesTest, FiltersAcceptInstanceIdsWithoutRegardToCase)
{
    // Swaps the first four characters of the SAS disk's identifier, "SCSI", for "scsi". The search
    // text is JSON-escaped, hence the doubled backslashes. The new machine is then installed again
    // over the fixture's one.
    machine = Machine::fromJson(
        std::string(machineJson).replace(std::string(machineJson).find("SCSI\\\\DISK&VEN_ORMELIN"), 4, "scsi"));
    MachineInstall again{machine};
    // Setting acceptUsb to 1 lets the stick through, making three devices.
    finder.acceptUsb = 1;
    qvk::core::DeviceScanList devices;
    finder.scanPhysicalDevices(devices);
    // The order is SATA, USB, then SAS, which is the device-tree walk order rather than
    // drive-number order.
    ASSERT_EQ(devices.size(), 3u); // in the order of the device tree
    EXPECT_EQ(devices[2]->getString(props::PNPString()), "scsi\\DISK&VEN_ORMELIN&PROD_OS1600\\5&2B3C4D5E&0&000000");
    const auto& usb = *devices[1];
    EXPECT_EQ(usb.getString(props::PNPString()), usbId);
    EXPECT_EQ(usb.getInt32(props::BusType()), 7);
    EXPECT_FALSE(usb.supportsCommandSet("SCSI")); // a plain disk answers no INQUIRY
    EXPECT_TRUE(usb.supportsCommandSet("Block"));
}

// Each case fails one call once. The error line must be logged from scanPhysicalDevices itself,
// and the scan must still yield two devices. The SATA drive reached through the pool class stands
// in for the disk the fault skipped.
TEST_F(DiskDrivesTest, AFailedCallSkipsOnlyItsDisk)
{
    const struct {
        Fault fault;
        const char* line;
    } cases[] = {
        {failing(Request::Kind::Control, "", IOCTL_STORAGE_GET_DEVICE_NUMBER, 1, ERROR_GEN_FAILURE),
         "IOCTL_STORAGE_GET_DEVICE_NUMBER failed: 31"},
        {failingCall(sataId, DeviceTreeCall::GetDeviceInstanceId, 1, ERROR_INVALID_DATA),
         "SetupDiGetDeviceInstanceId failed: 13"},
        {failingCall(sataId, DeviceTreeCall::EnumDeviceInterfaces, 1, ERROR_NO_MORE_ITEMS),
         "SetupDiEnumDeviceInterfaces failed: 259"},
        {failingCall(sataId, DeviceTreeCall::GetDeviceInterfaceDetail, 2, ERROR_INVALID_USER_BUFFER),
         "SetupDiGetDeviceInterfaceDetail failed: 1784"},
    };
    for (const auto& c : cases) {
        // Faults are cleared and a new capture is opened for each case, so only this case's fault
        // and log lines count.
        machine->clearFaults();
        machine->injectFault(c.fault);
        marlux::testing::LogCapture captured;
        qvk::core::DeviceScanList devices;
        finder.scanPhysicalDevices(devices);
        EXPECT_EQ(captured.sitesOf(c.line), std::set<std::string>{"DeviceFinder_DiskDrives.cpp scanPhysicalDevices"})
            << c.line;
        // The set-up of each disk found is a step of the scan too.
        for (const char* step : {"Intializing Generic Info", "Extracting firmware revision"}) {
            EXPECT_EQ(captured.sitesOf(step), std::set<std::string>{"DeviceFinder_DiskDrives.cpp scanPhysicalDevices"})
                << step;
        }
        // The pool class sees the SATA drive again and adds it then.
        EXPECT_EQ(devices.size(), 2u) << c.line;
    }
}

// Each case fails the listed IOCTLs and expects the first candidate of its bus type that still
// answers. For example, SATA with ATA pass-through failing falls to ata::scsi_msft. ATA with both
// pass-throughs failing falls to smart::msft. RAID with ATA pass-through and SMART failing lands
// on ata::scsi_msft. A Spaces disk, or a USB disk whose SCSI pass-through fails, gets no path.
TEST_F(DiskDrivesTest, TheBusTypeChoosesTheCandidatesAndTheFirstThatAnswersIsAttached)
{
    const struct {
        const char* drive;
        std::int32_t busType; // -1: none
        std::vector<DWORD> failing;
        const char* path; // empty: none
        const char* commandSet;
    } cases[] = {
        {"\\\\.\\PhysicalDrive0", BusTypeSata, {}, "ata::msft", "ATA"},
        {"\\\\.\\PhysicalDrive0", BusTypeSata, {IOCTL_ATA_PASS_THROUGH_DIRECT}, "ata::scsi_msft", "ATA"},
        {"\\\\.\\PhysicalDrive0",
         BusTypeAta,
         {IOCTL_ATA_PASS_THROUGH_DIRECT, IOCTL_SCSI_PASS_THROUGH_DIRECT},
         "smart::msft",
         "SMART"},
        {"\\\\.\\PhysicalDrive0",
         BusTypeRAID,
         {IOCTL_ATA_PASS_THROUGH_DIRECT, SMART_RCV_DRIVE_DATA},
         "ata::scsi_msft",
         "ATA"},
        {"\\\\.\\PhysicalDrive1", BusTypeSas, {}, "scsi::msft", "SCSI"},
        {"\\\\.\\PhysicalDrive1", BusTypeRAID, {}, "scsi::msft", "SCSI"},
        {"\\\\.\\PhysicalDrive0", BusTypeUsb, {}, "scsi::msft", "SCSI"},
        {"\\\\.\\PhysicalDrive0",
         BusTypeNvme,
         {IOCTL_ATA_PASS_THROUGH_DIRECT, IOCTL_SCSI_PASS_THROUGH_DIRECT},
         "smart::msft",
         "SMART"},
        {"\\\\.\\PhysicalDrive0", -1, {IOCTL_ATA_PASS_THROUGH_DIRECT}, "ata::scsi_msft", "ATA"},
        {"\\\\.\\PhysicalDrive0", BusTypeSpaces, {}, "", ""},
        {"\\\\.\\PhysicalDrive0", BusTypeUsb, {IOCTL_SCSI_PASS_THROUGH_DIRECT}, "", ""},
    };
    for (const auto& c : cases) {
        const std::string label = std::string(c.drive) + " bus " + std::to_string(c.busType);
        machine->clearFaults();
        // Requests are cleared on every pass, so the USB check after the loop sees only the last
        // case's requests: the USB disk with SCSI pass-through failing.
        machine->clearRequests();
        for (const DWORD code : c.failing) {
            // 100 failures are enough that retries or repeated probes of the same code keep
            // failing throughout the case.
            machine->failNext(code, 100, ERROR_INVALID_FUNCTION);
        }
        qvk::core::Device device;
        device.setString(props::DevicePath(), c.drive);
        // -1 leaves the bus type unset. Such a disk still reaches ata::scsi_msft once ATA
        // pass-through fails.
        if (c.busType >= 0) {
            device.setInt32(props::BusType(), c.busType);
        }
        // detectCommandPath returns true exactly when it attached a path.
        EXPECT_EQ(finder.detectCommandPath(device), std::string(c.path) != "") << label;
        if (std::string(c.path).empty()) {
            EXPECT_TRUE(device.commandPaths.empty()) << label;
            EXPECT_TRUE(device.protocolIdentifiers.empty()) << label;
            continue;
        }
        // Only the chosen set is attached. detectCommandPath adds neither Block nor GenericIOCTL,
        // and it records one path and one protocol identifier.
        EXPECT_EQ(device.commandPaths.size(), 1u) << label;
        EXPECT_EQ(device.commandSets, (std::map<std::string, std::string>{{c.commandSet, c.path}})) << label;
        EXPECT_EQ(device.protocolIdentifiers.size(), 1u) << label;
    }
    // A USB disk is asked nothing but INQUIRY.
    const auto requests = machine->requests();
    EXPECT_FALSE(std::any_of(requests.begin(), requests.end(),
                             [](const Request& r) { return r.code == IOCTL_ATA_PASS_THROUGH_DIRECT; }));

    // PhysicalDrive9 has no endpoint, so the open fails with error 2 and the result is logged as
    // False.
    qvk::core::Device missing;
    missing.setString(props::DevicePath(), "\\\\.\\PhysicalDrive9");
    EXPECT_FALSE(finder.detectCommandPath(missing));
    EXPECT_TRUE(logged("Unable to open the connection: 2"));
    EXPECT_TRUE(logged("Detect command path result: False"));
}

// Where the instance text holds the descriptor revision after "Rev_", the firmware is extended
// from there. The expected values take eight characters, or fewer at the end of the text. For
// example, "1.0" with "Rev_1.0ABCDE\4&0" gives "1.0ABCDE", and "Rev_1.0\4&1&0" gives "1.0\4&1&". A
// revision that does not match ("9.9") is kept as is, and an empty one stays empty.
TEST(DiskDriveSetUp, TheFirmwareRevisionIsCompletedFromTheInstanceText)
{
    const struct {
        const char* revision; // of the device descriptor
        const char* instance;
        const char* firmware;
    } cases[] = {
        {"1.0", "SCSI\\Disk&Rev_1.0ABCDE\\4&0", "1.0ABCDE"},
        {"1.0", "SCSI\\Disk&Rev_1.0\\4&1&0", "1.0\\4&1&"},
        {"1.0", "SCSI\\Disk&Rev_1.0A", "1.0A"},
        {"9.9", "SCSI\\Disk&Rev_1.0ABCDE\\4&0", "9.9"},
        {"", "SCSI\\Disk&Rev_1.0ABCDE\\4&0", ""},
    };
    for (const auto& c : cases) {
        // Each case builds its own machine, splicing the revision into the endpoint JSON between
        // two raw strings.
        auto machine = Machine::fromJson(std::string(R"({"devices": [{"id": "d", "type": "disk"}], "endpoints": [
            {"path": "\\\\.\\PhysicalDrive3", "driver": "disk", "device": "d", "disk": {"revision": ")") +
                                         c.revision + R"("}}]})");
        MachineInstall install{machine};
        // setUpDevice is called statically with a null third argument. It still reads the revision
        // from the installed machine's endpoint.
        const auto device = DeviceFinder::setUpDevice(c.instance, "\\\\.\\PHYSICALDRIVE3", nullptr);
        EXPECT_EQ(device->getString(props::Firmware()), c.firmware) << c.instance << " " << c.revision;
        EXPECT_EQ(device->getString(props::DevicePath()), "\\\\.\\PHYSICALDRIVE3");
    }
}

TEST_F(DiskDrivesTest, LettersAndPartitionsAreTiedToTheirDisksAndTheOsPartitionMarked)
{
    qvk::core::DeviceScanList devices;
    for (const char* path : {"\\\\.\\PHYSICALDRIVE0", "\\\\.\\PHYSICALDRIVE1", "\\\\.\\PHYSICALDRIVE2"}) {
        devices.push_back(std::make_unique<qvk::core::Device>());
        devices.back()->setString(props::DevicePath(), path);
    }
    // Volume D spans disks 0 and 1, so it lands on both. Volume E is removable and is skipped.
    // findOSPartition then marks C, since the Windows directory is C:\Windows.
    finder.scanLogicalDevices(devices);
    finder.findOSPartition(devices);
    const auto maps = [&](std::size_t index) {
        std::vector<std::string> paths;
        for (const auto& partition : devices[index]->partitions) {
            paths.push_back(partition.getString(props::Path()) + (partition.getBool(props::OS()) ? "+OS" : ""));
        }
        return paths;
    };
    EXPECT_EQ(maps(0), (std::vector<std::string>{"C+OS", "D"}));
    EXPECT_EQ(maps(1), (std::vector<std::string>{"D"}));
    EXPECT_EQ(maps(2), std::vector<std::string>{}); // removable, and a disk without a table
    EXPECT_TRUE(logged("Drive type is not fixed (2). Not checking for logical/physical extents"));
    EXPECT_TRUE(logged("Verifying drive does not have a partition: \\\\.\\PHYSICALDRIVE2"));
    EXPECT_TRUE(logged("Found windows directory at C:\\Windows"));

    // Without lettered volumes the partition table counts: used entries only.
    machine->clearFaults();
    // With every extents query failing, no letter maps to a disk. Partitions then come from the
    // partition table: one "_" for disk 0 and two for disk 1, matching their used entries. The USB
    // disk has no table and gets none.
    machine->injectFault(
        failing(Request::Kind::Control, "", IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, 100, ERROR_GEN_FAILURE));
    // Partitions are emptied first so that the second scan's result is not mixed with the first's.
    for (auto& device : devices) {
        device->partitions.clear();
    }
    finder.scanLogicalDevices(devices);
    EXPECT_EQ(maps(0), (std::vector<std::string>{"_"}));
    EXPECT_EQ(maps(1), (std::vector<std::string>{"_", "_"}));
    EXPECT_TRUE(logged("IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS failed: 31"));

    // A Windows folder without a drive letter marks nothing.
    for (const char* folder : {"\\\\server\\share\\Windows", "W"}) {
        machine->setWindowsDirectory(folder);
        marlux::testing::LogCapture captured;
        finder.findOSPartition(devices);
        EXPECT_FALSE(captured.withMessage("Drive letter is longer than 2 characters").empty()) << folder;
    }
}

TEST_F(DiskDrivesTest, ADriverCountBeyondTheBytesReturnedIsCut)
{
    qvk::core::DeviceScanList devices;
    devices.push_back(std::make_unique<qvk::core::Device>());
    devices.back()->setString(props::DevicePath(), "\\\\.\\PHYSICALDRIVE1");
    // Only 40 bytes come back while the driver reports four entries. The finder keeps only the one
    // entry that fits, (40 - 8) / 32 = 1, and logs the mismatch.
    machine->shortenNext(IOCTL_DISK_GET_DRIVE_LAYOUT, 1, 8 + 32); // the header and one entry of four
    finder.findNonLetterPartition(*devices[0]);
    EXPECT_EQ(devices[0]->partitions.size(), 1u);
    EXPECT_TRUE(logged("IOCTL_DISK_GET_DRIVE_LAYOUT reported 4 partitions in 40 bytes"));

    // D spans two disks, but the shortened reply holds one extent, so only disk 0 is returned.
    machine->shortenNext(IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, 1, 8 + 24);
    EXPECT_EQ(finder.findLogicalPhysicalNumbers("D"), std::vector<std::uint32_t>{0});
}

TEST_F(DiskDrivesTest, ControllersAndDriversReachTheDisksThroughChildrenAndParents)
{
    qvk::core::DeviceScanList devices;
    for (const char* pnp : {sataId, "SCSI\\DISK&VEN_ORMELIN&PROD_OS1600\\5&2B3C4D5E&0&000000", usbId,
                            "scsi\\disk&ven_&prod_vorax_hayjxfcg\\4&1a2b3c4d&0&000000"}) {
        devices.push_back(std::make_unique<qvk::core::Device>());
        devices.back()->setString(props::PNPString(), pnp);
    }
    // Each disk finds its controller through the storage-port adapter above it in the device tree.
    finder.scanControllers(devices);
    const auto& sata = *devices[0];
    EXPECT_EQ(sata.getString(props::ControllerID()), ahciId);
    EXPECT_EQ(sata.getString(props::ControllerService()), "storahci");
    // The controller's compatible IDs are concatenated with no separator.
    EXPECT_EQ(sata.getString(props::ControllerCompatibleIDs()), "PCI\\VEN_1F3C&DEV_A352PCI\\CC_010601PCI\\CC_0106");
    EXPECT_FALSE(sata.getBool(props::ControllerIDEMode()));
    // IDE mode is stored explicitly as false rather than left absent.
    EXPECT_TRUE(sata.properties.find("ControllerIDEMode") != sata.properties.end());
    EXPECT_EQ(sata.getString(props::DriverVersion()), "10.0.19041.3636");
    // The USB stick shares the SATA drive's parent, so it gets the same controller.
    EXPECT_EQ(devices[2]->getString(props::ControllerID()), ahciId); // a sibling of the first child

    // The SAS port is no PCI function: its parent's Enum key describes the controller,
    // its own driver the driver.
    const auto& sas = *devices[1];
    // The SAS port has no PCI identifier of its own. The controller identity comes from its parent
    // bridge, while the driver fields come from the port's own driver.
    EXPECT_EQ(sas.getString(props::ControllerID()), "PCI\\VEN_1D4E&DEV_0097\\4&22AA33BB&0&0010");
    EXPECT_EQ(sas.getString(props::ControllerDescription()), "SAS Bridge");
    EXPECT_EQ(sas.getString(props::DriverVersion()), "15.32.3.4");
    EXPECT_EQ(sas.getInt32(props::DriverMajorVersion()), 15);
    EXPECT_EQ(sas.getInt32(props::DriverMinorVersion()), 32);
    EXPECT_EQ(sas.getString(props::DriverProvider()), "Ormelin");

    // Identifiers are matched byte for byte.
    EXPECT_EQ(devices[3]->properties.size(), 1u);
}

TEST_F(DiskDrivesTest, AnUnreadableSiblingIsSkippedAndTheWalkGoesOn)
{
    // A failed device-ID read on one child drops only that child, and the rest of the table is
    // still built. The table holds disks, adapters and the SAS port, keyed by instance identifier.
    machine->injectFault(failingCall(brokenId, DeviceTreeCall::GetDeviceId, 1, CR_REGISTRY_ERROR));
    const auto table = finder.findControllers();
    EXPECT_TRUE(logged("CM_Get_Device_ID_Ex failed: 29"));
    EXPECT_EQ(table.count(usbId), 1u);
    EXPECT_EQ(table.count(brokenId), 0u);
    EXPECT_EQ(table.count(ahciId), 1u);
    EXPECT_EQ(table.count("ROOT\\SASPORT\\0000"), 1u);

    // An adapter whose instance identifier cannot be read is skipped too, with the walk's line.
    machine->injectFault(failingCall(ahciId, DeviceTreeCall::GetDeviceInstanceId, 1, ERROR_INVALID_DATA));
    EXPECT_EQ(finder.findControllers().count(ahciId), 0u);
    EXPECT_EQ(log.sitesOf("SetupDiGetDeviceInstanceId failed: 13"),
              std::set<std::string>{"DeviceFinder_DiskDrives.cpp findControllers"});

    // If the class listing itself fails, the walk yields an empty table.
    machine->injectFault(failingCall("", DeviceTreeCall::GetClassDevs, 1, ERROR_INVALID_CLASS));
    EXPECT_TRUE(finder.findControllers().empty());
}

// Port numbers are expected only for disks of the vexmor adapters. For the newer adapter, "Bus
// Number 2" gives 2, while "Bus Number 10" and no location give -1. For the older adapter, "3"
// gives 3, while "Channel" and the eight-byte "12345678" give -1. The older adapter's disks are
// expected in IDE mode. The storahci disk gets -1 despite "Bus Number 1".
TEST(DiskDriveControllers, IdeModeAndThePortNumberOfTheMakersRaidDriver)
{
    // Adapters of the maker's RAID driver, newer (SCSI disks) and older; disks with the
    // locations the driver writes.
    const auto machine = Machine::fromJson(R"({"deviceTree": [
      {"instanceId": "PCI\\VEN_7A51&DEV_2822\\3&1&0&B8",
       "values": {"Service": "vexmor", "CompatibleIDs": ["PCI\\CC_010400"], "Mfg": "Vorax"},
       "driver": {"description": "Vorax RAID", "manufacturer": "Vorax Corporation", "provider": "Vorax",
                  "version": "17.9.1.1"},
       "interfaces": [{"class": "storagePort"}],
       "children": [
         {"instanceId": "SCSI\\Disk&Ven_Vorax&Prod_A\\4&1&0&000000", "values": {"LocationInformation": "Bus Number 2, Target Id 0, LUN 0"}},
         {"instanceId": "SCSI\\Disk&Ven_Vorax&Prod_B\\4&1&0&000100", "values": {"LocationInformation": "Bus Number 10, Target Id 0, LUN 0"}},
         {"instanceId": "SCSI\\Disk&Ven_Vorax&Prod_C\\4&1&0&000200"}]},
      {"instanceId": "PCI\\VEN_7A51&DEV_2820\\3&1&0&FA",
       "values": {"Service": "vexmor", "CompatibleIDs": ["PCI\\CC_0101"], "Mfg": "Vorax"},
       "driver": {"description": "Vorax RAID", "manufacturer": "Vorax Corporation", "provider": "Vorax",
                  "version": "11.2.0.1006"},
       "interfaces": [{"class": "storagePort"}],
       "children": [
         {"instanceId": "IDE\\DiskVorax_A\\5&1&0&0", "values": {"LocationInformation": "3"}},
         {"instanceId": "IDE\\DiskVorax_B\\5&1&0&1", "values": {"LocationInformation": "Channel"}},
         {"instanceId": "IDE\\DiskVorax_C\\5&1&0&2", "values": {"LocationInformation": "12345678"}}]},
      {"instanceId": "PCI\\VEN_7A51&DEV_2829\\3&1&0&FB",
       "values": {"Service": "storahci", "CompatibleIDs": ["PCI\\CC_010601"]},
       "driver": {"description": "AHCI", "manufacturer": "Vorax Corporation", "provider": "Vorax", "version": "1.0.0.0"},
       "interfaces": [{"class": "storagePort"}],
       "children": [{"instanceId": "SCSI\\Disk&Ven_Other\\4&9&0&000000", "values": {"LocationInformation": "Bus Number 1"}}]}]})");
    MachineInstall install{machine};
    marlux::testing::LogCapture log;
    const struct {
        const char* pnp;
        std::int32_t port; // -1: none
        bool ideMode;
    } cases[] = {
        {"SCSI\\Disk&Ven_Vorax&Prod_A\\4&1&0&000000", 2, false},
        {"SCSI\\Disk&Ven_Vorax&Prod_B\\4&1&0&000100", -1, false},
        {"SCSI\\Disk&Ven_Vorax&Prod_C\\4&1&0&000200", -1, false},
        {"IDE\\DiskVorax_A\\5&1&0&0", 3, true},
        {"IDE\\DiskVorax_B\\5&1&0&1", -1, true},
        {"IDE\\DiskVorax_C\\5&1&0&2", -1, true},
        {"SCSI\\Disk&Ven_Other\\4&9&0&000000", -1, false},
    };
    qvk::core::DeviceScanList devices;
    for (const auto& c : cases) {
        devices.push_back(std::make_unique<qvk::core::Device>());
        devices.back()->setString(props::PNPString(), c.pnp);
    }
    DeviceFinder finder;
    finder.scanControllers(devices);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(devices[i]->getInt32(props::PortNumber()), cases[i].port) << cases[i].pnp;
        EXPECT_EQ(devices[i]->getBool(props::ControllerIDEMode()), cases[i].ideMode) << cases[i].pnp;
        EXPECT_EQ(devices[i]->getString(props::DriverManufacturer()), "Vorax Corporation") << cases[i].pnp;
    }
    // Error 234 comes from the older driver's eight-byte location, and error 2 from the disk that
    // has no location value.
    EXPECT_FALSE(log.withMessage("RegQueryValueEx failed: 234").empty()); // the older driver's eight bytes
    EXPECT_FALSE(log.withMessage("RegQueryValueEx failed: 2").empty());   // no location at all
}

} // namespace
