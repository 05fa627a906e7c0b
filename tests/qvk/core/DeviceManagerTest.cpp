/*
 * Drives DeviceManager through fake finders, extensions and identifiers and checks what a scan
 * produces. Finders run in registration order, then extensions by ascending priority. The manager
 * then sorts the devices, drops a second copy of a drive seen through an LSI adapter and numbers
 * the rest. When identifyDevices is set, it identifies each device with the manager's sorted
 * product identifiers. Helpers turn Drive records into fake drives under one finder and read the
 * result back as "path:index" strings, so most tests are tables of found drives against expected
 * listings. Later tests cover removal, reidentifying one device and the exact info lines a scan
 * logs.
 */
#include <gtest/gtest.h>

#include "DeviceTestDoubles.h"
#include "qvk/core/DeviceManager.h"
#include "qvk/core/Properties.h"
#include "tests/support/LogCapture.h"

namespace qvk::core {
namespace {

using testing::EventLog;
using testing::FakeExtension;
using testing::FakeFinder;
using testing::FakeProductIdentifier;
using testing::FakeProtocolIdentifier;

// What one fake drive reports. hasSerial separates a drive that gives no serial number from one
// that gives an empty one, which withSerial(path, "") produces.
struct Drive {
    std::string path;
    bool raidMember = false;
    std::string serial = "";
    bool hasSerial = false;
};

// The lambda captures the drive by value, so the description stays valid after the Drive it came
// from is gone. FakeFinder keeps it and runs it on a new Device at every scan.
FakeFinder::Describe describe(const Drive& drive)
{
    return [drive](Device& device) {
        device.setString(properties::DevicePath(), drive.path);
        // RAIDMember and SerialNumber are set only when the drive has them, so an absent property
        // stays distinguishable from false or empty.
        if (drive.raidMember) {
            device.setBool(properties::RAIDMember(), true);
        }
        if (drive.hasSerial) {
            device.setString(properties::SerialNumber(), drive.serial);
        }
    };
}

// A non-member drive whose serial number counts as given, even when serial is empty.
Drive withSerial(std::string path, std::string serial)
{
    return Drive{std::move(path), false, std::move(serial), true};
}

// Registers one finder that reports drives in the given order and scans.
void scanDrives(DeviceManager& manager, const std::vector<Drive>& drives)
{
    std::vector<FakeFinder::Describe> found;
    for (const auto& drive : drives) {
        found.push_back(describe(drive));
    }
    // Each call brings its own log, which no test reads. Calling this twice on one manager
    // replaces the earlier "DiskDrives" finder rather than adding a second, as the first test
    // shows.
    manager.addDeviceFinder(FakeFinder("DiskDrives", testing::makeLog(), found));
    manager.scan();
}

// "path:index" per device, in list order.
std::vector<std::string> listing(const DeviceManager& manager)
{
    std::vector<std::string> out;
    for (const auto& device : manager.devices) {
        // Device::getInt32 gives -1 when no index is stored (see DeviceTest), so an unnumbered
        // device would show as "path:-1".
        out.push_back(device->getString(properties::DevicePath()) + ":" +
                      std::to_string(device->getInt32(properties::Index())));
    }
    return out;
}

TEST(DeviceManagerTest, RegisteringANameAgainReplacesAndAppends)
{
    auto log = testing::makeLog();
    DeviceManager manager;
    manager.addDeviceFinder(FakeFinder("A", log));
    manager.addDeviceFinder(FakeFinder("B", log));
    // Registering "A" again drops the first "A" and appends the new one after "B". The size of
    // found shows the stored finder is the new one.
    manager.addDeviceFinder(FakeFinder("A", log, {describe(Drive{"new"})}));
    ASSERT_EQ(manager.deviceFinders.size(), 2u);
    EXPECT_EQ(manager.deviceFinders[0]->getName(), "B");
    EXPECT_EQ(manager.deviceFinders[1]->getName(), "A");
    EXPECT_EQ(static_cast<FakeFinder&>(*manager.deviceFinders[1]).found.size(), 1u);

    // The manager keeps its own object for each extension, so the pointer it hands back below is
    // not &lsi.
    const FakeExtension lsi("LSI::Win", 100, log);
    manager.addDeviceFinderExtension(lsi);
    manager.addDeviceFinderExtension(FakeExtension("CSMI", 100, log));
    // Same name again: the entry is replaced and moved to the end, so index 1 holds priority 5
    // while CSMI at 100 stays at index 0. Registration does not sort by priority.
    manager.addDeviceFinderExtension(FakeExtension("LSI::Win", 5, log));
    ASSERT_EQ(manager.deviceFinderExtensions.size(), 2u);
    EXPECT_EQ(manager.deviceFinderExtensions[1]->getPriority(), 5);
    EXPECT_EQ(manager.getDeviceFinderExtension("LSI::Win"), manager.deviceFinderExtensions[1]);
    EXPECT_NE(manager.getDeviceFinderExtension("LSI::Win").get(), &lsi);
    // Lookup by name is case-sensitive.
    EXPECT_EQ(manager.getDeviceFinderExtension("lsi::win"), nullptr);
}

TEST(DeviceManagerTest, FindersRunInOrderThenExtensionsByPriority)
{
    auto log = testing::makeLog();
    DeviceManager manager;
    manager.addDeviceFinder(FakeFinder("DiskDrives", log, {describe(Drive{"disk"})}));
    manager.addDeviceFinder(FakeFinder("NVDIMM", log));
    manager.addDeviceFinderExtension(FakeExtension("X", 100, log));
    // Y runs first though registered second, because 99 is below 100. X and Z tie at 100 and keep
    // their registration order.
    manager.addDeviceFinderExtension(FakeExtension("Y", 99, log, [](DeviceScanList& devices) {
        // Extensions see what the finders found and may add drives behind a controller.
        devices.front()->setString(properties::SerialNumber(), "seen");
        devices.push_back(std::make_unique<Device>());
        devices.back()->setString(properties::DevicePath(), "behind-controller");
    }));
    manager.addDeviceFinderExtension(FakeExtension("Z", 100, log));
    manager.scan();

    EXPECT_EQ(*log, (std::vector<std::string>{"finder DiskDrives", "finder NVDIMM", "extension Y", "extension X",
                                              "extension Z"}));
    // Devices an extension adds or changes survive into the final list, which is sorted after all
    // extensions ran. "behind-controller" sorts before "disk", so the device Y appended gets index
    // 0 and the finder's drive, now carrying Y's serial, gets index 1.
    EXPECT_EQ(listing(manager), (std::vector<std::string>{"behind-controller:0", "disk:1"}));
    EXPECT_EQ(manager.devices[1]->getString(properties::SerialNumber()), "seen");
}

TEST(DeviceManagerTest, NothingRegisteredFindsNothing)
{
    DeviceManager manager;
    manager.scan();
    EXPECT_TRUE(manager.devices.empty());
}

TEST(DeviceManagerTest, OrderAndNumbering)
{
    struct Case {
        const char* name;
        std::vector<Drive> found;
        std::vector<std::string> expected;
    };
    // RAID members go after every non-member, and within each group paths compare byte by byte as
    // unsigned values. So 'C' (0x43) precedes 'b' (0x62), a prefix precedes its longer forms, and
    // a byte above 0x7F follows 'z'. Indices then count 0, 1, 2 in that order, e.g. x:0, m1:1,
    // m2:2.
    const Case cases[] = {
        {"member last", {{"Q", true}, {"P", false}}, {"P:0", "Q:1"}},
        {"plain by path", {{"Q", false}, {"P", false}}, {"P:0", "Q:1"}},
        {"member after any non-member", {{"A", true}, {"Z", false}}, {"Z:0", "A:1"}},
        {"byte order, case-sensitive", {{"b"}, {"C"}}, {"C:0", "b:1"}},
        {"prefix first", {{"abc"}, {"ab"}}, {"ab:0", "abc:1"}},
        {"bytes above 7Fh last", {{"\xE9"}, {"z"}}, {"z:0", "\xE9:1"}},
        {"members ordered too", {{"m2", true}, {"x"}, {"m1", true}}, {"x:0", "m1:1", "m2:2"}},
    };
    for (const auto& c : cases) {
        DeviceManager manager;
        scanDrives(manager, c.found);
        EXPECT_EQ(listing(manager), c.expected) << c.name;
        for (const auto& device : manager.devices) {
            // The index is stored as a 4-byte value for every device, whatever its magnitude.
            EXPECT_EQ(device->properties.getSize(properties::Index()), 4u);
        }
    }
}

TEST(DeviceManagerTest, ProductIdentifiersAreSortedSharedAndRunWhenIdentifying)
{
    for (const bool identify : {false, true}) {
        auto log = testing::makeLog();
        DeviceManager manager;
        manager.identifyDevices = identify;
        // The identifiers are pushed out of priority order. The scan sorts the manager's list
        // ascending and keeps "late" before "tie" at their shared 200, as the expected log shows.
        manager.productIdentifiers.push_back(std::make_shared<FakeProductIdentifier>("late", 200, log));
        manager.productIdentifiers.push_back(std::make_shared<FakeProductIdentifier>("early", 10, log));
        manager.productIdentifiers.push_back(std::make_shared<FakeProductIdentifier>("tie", 200, log));
        // Found as d1, d0. The log cannot tell the two devices apart, so each device's run shows
        // the same three names.
        scanDrives(manager, {{"d1"}, {"d0"}});

        EXPECT_EQ(manager.productIdentifiers[0]->getPriority(), 10);
        for (const auto& device : manager.devices) {
            // Each device holds the same shared identifier objects as the manager: the vectors of
            // shared pointers compare equal element by element.
            EXPECT_EQ(device->productIdentifiers, manager.productIdentifiers);
        }
        // With identifyDevices off, no identifier runs, and DeviceStatus, which identify writes,
        // stays absent.
        const std::vector<std::string> ran =
            identify ? std::vector<std::string>{"early", "late", "tie", "early", "late", "tie"}
                     : std::vector<std::string>{};
        EXPECT_EQ(*log, ran);
        EXPECT_EQ(manager.devices[0]->properties.contains(properties::DeviceStatus()), identify);
    }
}

TEST(DeviceManagerTest, EveryScanBuildsNewDevices)
{
    DeviceManager manager;
    scanDrives(manager, {{"d0"}});
    // The test's shared_ptr keeps the old device alive and unchanged after the rescan replaces the
    // list with new objects.
    const std::shared_ptr<Device> kept = manager.devices.front();
    manager.scan();
    ASSERT_EQ(manager.devices.size(), 1u);
    EXPECT_NE(manager.devices.front(), kept);
    EXPECT_EQ(kept->getString(properties::DevicePath()), "d0");
}

TEST(DeviceManagerTest, DrivesAnLsiAdapterShowsTwiceAreDropped)
{
    struct Case {
        const char* name;
        std::vector<Drive> found;
        std::vector<std::string> expected;
    };
    // A device reached through an adapter path such as "lsi:0:1" or "LSI:0" is dropped when a
    // device with the same serial number, compared regardless of case, is also listed under a
    // plain path. Between two adapter copies with no plain one, "LSI:0" stays. Indices are given
    // after dropping, so kept drives still count from 0. In "LSI:0:1" the path is "LSI:0" and the
    // index 1.
    const Case cases[] = {
        {"lsi copy dropped",
         {withSerial("\\\\.\\PhysicalDrive0", "S1"), withSerial("lsi:0:1", "s1")},
         {"\\\\.\\PhysicalDrive0:0"}},
        {"lsi copy first in order dropped",
         {withSerial("Z", "S1"), withSerial("LSI:0", "S1"), withSerial("B", "S2")},
         {"B:0", "Z:1"}},
        // Seen only through two adapter paths: the first stays, the drive must not vanish.
        {"both through lsi",
         {withSerial("LSI:0", "S1"), withSerial("LSI:1", "S1"), withSerial("D", "S2")},
         {"D:0", "LSI:0:1"}},
        {"lsi copies of a direct drive all dropped",
         {withSerial("LSI:0", "S1"), withSerial("LSI:1", "S1"), withSerial("D", "S1")},
         {"D:0"}},
        {"unknown serials prove nothing",
         {Drive{"D"}, Drive{"LSI:0"}, withSerial("LSI:1", "")},
         {"D:0", "LSI:0:1", "LSI:1:2"}},
        {"different serials", {withSerial("D", "S1"), withSerial("LSI:0", "S2")}, {"D:0", "LSI:0:1"}},
        {"no lsi at all", {withSerial("D", "S1"), withSerial("E", "S1")}, {"D:0", "E:1"}},
    };
    for (const auto& c : cases) {
        DeviceManager manager;
        scanDrives(manager, c.found);
        EXPECT_EQ(listing(manager), c.expected) << c.name;
    }
}

TEST(DeviceManagerTest, RemovingADeviceRenumbers)
{
    DeviceManager manager;
    scanDrives(manager, {{"a"}, {"b"}, {"c"}});
    const auto middle = manager.devices[1];
    // Removal renumbers the rest, so c moves from index 2 to 1.
    EXPECT_TRUE(manager.removeDevice(middle));
    EXPECT_EQ(listing(manager), (std::vector<std::string>{"a:0", "c:1"}));

    // This plants a wrong index. The listing below expects a:0 again, so the failed removals still
    // renumber the list.
    manager.devices.front()->setUint32(properties::Index(), 9);
    // A device already removed, or null, is not in the list and gives false.
    EXPECT_FALSE(manager.removeDevice(middle));
    EXPECT_FALSE(manager.removeDevice(nullptr));
    EXPECT_EQ(listing(manager), (std::vector<std::string>{"a:0", "c:1"}));
}

TEST(DeviceManagerTest, ScanIdentifiesWithTheDevicesOwnIdentifiers)
{
    auto log = testing::makeLog();
    DeviceManager manager;
    manager.identifyDevices = true;
    manager.addDeviceFinder(FakeFinder("DiskDrives", log, {[&log](Device& device) {
                                           device.setString(properties::DevicePath(), "d0");
                                           device.setUint64(properties::MaximumLBA(), 1);
                                           // The finder adds the identifier to the device itself.
                                           // The scan runs that device's own identifier right
                                           // after the finder, as the log shows.
                                           device.addProtocolIdentifier(FakeProtocolIdentifier("ata", log));
                                       }}));
    manager.scan();
    EXPECT_EQ(*log, (std::vector<std::string>{"finder DiskDrives", "ata"}));
    EXPECT_EQ(manager.devices[0]->getString(properties::DeviceStatus()), "Healthy");
    // Physical size is (MaximumLBA + 1) times the sector size: (1 + 1) * 512 = 1024, where
    // identify supplies 512 as the default sector size.
    EXPECT_EQ(manager.devices[0]->getUint64(Property("PhysicalSize", "Physical Size", "sint64")), 1024u);
}

// A drive asked again answers for itself alone, and only what it answers now counts: the
// serial number an earlier identification read is not kept when the drive no longer gives it.
TEST(DeviceManagerTest, ReidentifyingOneDeviceKeepsOnlyTheSerialNumberItGivesNow)
{
    auto log = testing::makeLog();
    // The flag is shared, so every copy of the identifier's action reads the value the test
    // changes later.
    auto answers = std::make_shared<bool>(true);
    const auto drive = [log, answers](const std::string& path) {
        return [log, answers, path](Device& device) {
            device.setString(properties::DevicePath(), path);
            device.addProtocolIdentifier(FakeProtocolIdentifier(path, log, [answers, path](Device& identified) {
                if (*answers) {
                    identified.setString(properties::SerialNumber(), "SN-" + path);
                }
            }));
        };
    };
    DeviceManager manager;
    manager.identifyDevices = true;
    manager.addDeviceFinder(FakeFinder("DiskDrives", log, {drive("d0"), drive("d1")}));
    manager.scan();
    // Cleared so that only what reidentifyDevice runs is checked.
    log->clear();

    // Reidentifying returns the device already in the list, updated in place, and runs only that
    // device's identifier.
    const auto second = manager.reidentifyDevice(1);
    ASSERT_EQ(second, manager.devices[1]);
    EXPECT_EQ(*log, (std::vector<std::string>{"d1"}));
    EXPECT_EQ(second->getString(properties::SerialNumber()), "SN-d1");
    EXPECT_EQ(second->getInt32(properties::Index()), 1);

    *answers = false;
    // Now the drive gives no serial number, and the earlier one is gone afterwards. The finder's
    // path, the index and a fresh Healthy status remain, and device 0 is untouched.
    manager.reidentifyDevice(1);
    EXPECT_FALSE(second->properties.contains(properties::SerialNumber()));
    EXPECT_EQ(second->getString(properties::DevicePath()), "d1");
    EXPECT_EQ(second->getString(properties::DeviceStatus()), "Healthy");
    EXPECT_EQ(second->getInt32(properties::Index()), 1);
    EXPECT_EQ(manager.devices[0]->getString(properties::SerialNumber()), "SN-d0");
    // An index past the end gives null.
    EXPECT_EQ(manager.reidentifyDevice(2), nullptr);
}

// The message of each captured line, without the location prefix.
std::vector<std::string> messages(const marlux::testing::LogCapture& capture)
{
    std::vector<std::string> out;
    for (const auto& record : capture.records()) {
        // Every line a scan logs is expected at info severity; the full text is printed on
        // failure.
        EXPECT_EQ(record.severity, logging::Severity::info) << record.text;
        // Only the first ": " is cut at. A message that itself contains ": ", such as "Partition:
        // C:\", keeps it, provided the prefix holds one earlier.
        out.push_back(record.text.substr(record.text.find(": ") + 2));
    }
    return out;
}

TEST(DeviceManagerTest, ScanLogsWhatItFoundAndWhatItDropped)
{
    {
        // A scan with nothing registered logs nothing at all.
        const marlux::testing::LogCapture capture;
        DeviceManager manager;
        manager.scan();
        EXPECT_TRUE(capture.records().empty());
    }
    auto log = testing::makeLog();
    DeviceManager manager;
    // D0 and LSI:0 share a serial number that differs only in case, so LSI:0 is the copy dropped.
    // D0 also carries a partition and a command path so their lines appear in the log.
    manager.addDeviceFinder(FakeFinder("DiskDrives", log,
                                       {[](Device& device) { describe(withSerial("LSI:0", "s1"))(device); },
                                        [](Device& device) {
                                            describe(withSerial("D0", "S1"))(device);
                                            PropertyMap partition;
                                            partition.setString(properties::Path(), "C:\\");
                                            device.partitions.push_back(partition);
                                            device.addCommandPath(std::make_shared<testing::FakePath>(
                                                "ata::msft", std::set<std::string>{"ATA"}));
                                            device.setCommandSet("ATA", "ata::msft");
                                        }}));
    manager.addDeviceFinderExtension(FakeExtension("CSMI", 100, log));

    // Capture starts after registration, so only the scan's own lines are seen.
    const marlux::testing::LogCapture capture;
    manager.scan();
    // Devices are logged in sorted order with their indices before the drop. Next come the serial
    // comparisons in both directions and the dropped adapter copy, then a final "Device 0" line.
    // The exact text and order are pinned, so any change to these messages breaks this test.
    EXPECT_EQ(messages(capture), (std::vector<std::string>{
                                     "Calling device finder: DiskDrives",
                                     "Calling device finder extension: CSMI",
                                     "Device 0",
                                     "Device Path = D0",
                                     "Index = 0",
                                     "Serial Number = S1",
                                     "Partition: C:\\",
                                     "Command Set = ATA supported by Command Path = ata::msft",
                                     "Command Path: ata::msft",
                                     "Device 1",
                                     "Device Path = LSI:0",
                                     "Index = 1",
                                     "Serial Number = s1",
                                     "DevicePath A = D0",
                                     "DevicePath B = D0",
                                     "Serial Number A: s1",
                                     "Serial Number B: S1",
                                     "Serial Number A: S1",
                                     "Serial Number B: s1",
                                     "LSI DevicePath = LSI:0",
                                     "LSI Serial Number: s1",
                                     "Device 0",
                                 }));
    EXPECT_EQ(listing(manager), std::vector<std::string>{"D0:0"});
}

} // namespace
} // namespace qvk::core
