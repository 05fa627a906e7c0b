/*
 * Checks DeviceManager::GetDevice and its direct lookups against five devices of one scan. Each
 * selector key is tried with valid, malformed, out-of-range and empty values; other tests cover
 * what a CSMI match needs, first match in scan order on duplicates, and which parse failure is
 * logged. The fixture's add builds a Device with a path, a serial, an optional PNPString and
 * volume partition, and an Index equal to its position. find turns a key and value into a Property
 * and maps the device found back to that Index.
 */
#include <gtest/gtest.h>

#include <vector>

#include "DeviceTestDoubles.h"
#include "qvk/core/DeviceManager.h"
#include "qvk/core/Properties.h"
#include "tests/support/LogCapture.h"

namespace qvk::core {
namespace {

// Five devices of one scan, numbered 0 to 4.
class DeviceLookupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        add("\\\\.\\PhysicalDrive0", "PHLJ0001", "SCSI\\DISK&VEN_ACME\\4&1B2C3D&0&000000", "C:\\");
        add("\\\\.\\PhysicalDrive1", "ab-serial", "", "");
        // Device 2's serial equals device 0's path; Generic for that text finds 2, which shows
        // that a serial match wins over an earlier device's path match.
        add("Scsi2:", "\\\\.\\PhysicalDrive0", "", ""); // a serial that reads like a path
        addCsmi(add("\\\\.\\Scsi3:", "CSMI-1", "", ""), 3, {0x50, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD});
        // What an empty or unreadable identifier must not pick: no serial number, no
        // "PNPString", a partition without a volume path, an all-ones address on port 0.
        auto& blank = add("\\\\.\\Scsi0:", "", "", "");
        blank.partitions.emplace_back();
        addCsmi(blank, 0, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    }

    // Marks the device as CSMI, sets its port and stores the first 8 address bytes as SASAddress.
    static void addCsmi(Device& device, std::int32_t port, const std::vector<std::uint8_t>& address)
    {
        device.setBool(properties::CSMI(), true);
        device.setInt32(properties::SCSIPortNumber(), port);
        device.properties.add(Property(properties::SASAddress(), address.data(), 8));
    }

    Device& add(const std::string& path, const std::string& serial, const std::string& pnp, const std::string& volume)
    {
        auto device = std::make_shared<Device>();
        device->setString(properties::DevicePath(), path);
        device->setString(properties::SerialNumber(), serial);
        if (!pnp.empty()) {
            device->setString(properties::PNPString(), pnp);
        }
        if (!volume.empty()) {
            PropertyMap partition;
            partition.setString(properties::Path(), volume);
            device->partitions.push_back(partition);
        }
        // The Index is the count before the push, so it equals the device's position in devices.
        device->setUint32(properties::Index(), static_cast<std::uint32_t>(manager.devices.size()));
        manager.devices.push_back(device);
        return *device;
    }

    // The index of the device found, -1 for none.
    int find(const std::string& key, const std::string& value) const
    {
        const auto device = manager.GetDevice(Property(Property(key, key, "string"), value));
        return device ? device->getInt32(properties::Index()) : -1;
    }

    DeviceManager manager;
};

TEST_F(DeviceLookupTest, EverySelectorKind)
{
    struct Case {
        const char* key;
        std::string value;
        int expected;
    };
    const Case cases[] = {
        {"Index", "2", 2},
        {"Index", "0", 0},
        {"Index", "-1", -1},
        {"Index", "x2", -1},
        {"Index", "", -1},
        {"Index", "4294967296", -1},
        {"Index", "2147483648", -1},
        {"Index", "99999999999999999999999", -1},
        {"index", "2", -1},
        {"SerialNumber", "ab-SERIAL", 1},
        {"SerialNumber", "ab-serial ", -1},
        {"Path", "\\\\.\\physicaldrive1", 1},
        {"DriveLetter", "C:\\", 0},
        {"DriveLetter", "c:\\", -1},
        {"DriveLetter", "", -1},
        {"DriveId", "\\\\?\\scsi#disk&ven_acme#4&1b2c3d&0&000000#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}", 0},
        {"DriveId", "scsi\\disk&ven_acme\\4&1b2c3d&0&000000", 0},
        {"DriveId", "scsi#disk&ven_acme#4&1b2c3d&0&000000", -1},
        {"DriveId", "\\\\?\\", -1},
        {"DriveId", "\\\\?\\{53f56307}", -1},
        {"DriveId", "SCSI", -1},
        {"CSMIIdentifiers", "3,500123456789ABCD", 3},
        {"CSMIIdentifiers", "0x3,500123456789abcd", 3},
        {"CSMIIdentifiers", "4,500123456789ABCD", -1},
        {"CSMIIdentifiers", "3,CDAB896745230150", -1},
        {"CSMIIdentifiers", "4294967299,500123456789ABCD", -1},
        {"CSMIIdentifiers", "0x100000003,500123456789ABCD", -1},
        {"CSMIIdentifiers", "3;500123456789ABCD", -1},
        {"CSMIIdentifiers", "3,5001,2345", -1},
        {"CSMIIdentifiers", "0,FFFFFFFFFFFFFFFF", 4},
        {"CSMIIdentifiers", "0,00ffffffffffffffff", 4},
        {"CSMIIdentifiers", "0,zz", -1},
        {"CSMIIdentifiers", "0,", -1},
        {"CSMIIdentifiers", "0,0xFFFFFFFFFFFFFFFF", -1},
        {"CSMIIdentifiers", "0,1FFFFFFFFFFFFFFFF", -1},
        {"CSMIIdentifiers", ",FFFFFFFFFFFFFFFF", -1},
        {"CSMIIdentifiers", "0x,FFFFFFFFFFFFFFFF", -1},
        {"CSMIIdentifiers", "-0,FFFFFFFFFFFFFFFF", -1},
        {"CSMIIdentifiers", "port,FFFFFFFFFFFFFFFF", -1},
        {"SerialNumber", "", -1},
        {"Path", "", -1},
        {"Generic", "", -1},
        {"DriveId", "\\\\?\\#{53f56307}", -1},
        {"Generic", "\\\\.\\PhysicalDrive0", 2},
        {"Generic", "\\\\.\\PhysicalDrive1", 1},
        {"Generic", "nothing", -1},
        {"Unknown", "0", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(find(c.key, c.value), c.expected) << c.key << " = " << c.value;
    }
}

TEST_F(DeviceLookupTest, CsmiNeedsTheFlagAndAnEightByteAddress)
{
    // Without the CSMI flag, device 3 is skipped even though its port and address match.
    manager.devices[3]->setBool(properties::CSMI(), false);
    // The numeric address is the stored bytes read lowest first: bytes 50 01 … CD give
    // 0xCDAB896745230150, which the text form writes as 500123456789ABCD.
    EXPECT_EQ(manager.getDeviceByCSMIIdentifiers(3, 0xCDAB896745230150ULL), nullptr);
    manager.devices[3]->setBool(properties::CSMI(), true);
    EXPECT_EQ(manager.getDeviceByCSMIIdentifiers(3, 0xCDAB896745230150ULL), manager.devices[3]);
    const std::uint8_t shortAddress[4] = {0x50, 0x01, 0x23, 0x45};
    // With a 4-byte SASAddress added, even the number those four bytes give is not matched,
    // because the address must be 8 bytes.
    manager.devices[3]->properties.add(Property(properties::SASAddress(), shortAddress, 4));
    EXPECT_EQ(manager.getDeviceByCSMIIdentifiers(3, 0x45230150ULL), nullptr);
}

TEST_F(DeviceLookupTest, LookupsTakeTheFirstMatchInScanOrder)
{
    // Device 5 repeats device 0's serial; the case-insensitive search returns device 0, the
    // earlier one.
    add("\\\\.\\PhysicalDrive9", "PHLJ0001", "", "");
    EXPECT_EQ(manager.getDeviceBySerialNumber("phlj0001"), manager.devices[0]);
    EXPECT_EQ(manager.getDeviceByIndex(5), manager.devices[5]);
    EXPECT_EQ(manager.getDeviceByIndex(6), nullptr);
    // A device without "Index" reads as -1, which is no position.
    manager.devices[5]->removeProperty(properties::Index());
    EXPECT_EQ(manager.getDeviceByIndex(-1), nullptr);
}

TEST_F(DeviceLookupTest, OnlyAnUnsplittableCsmiPairIsLogged)
{
    const marlux::testing::LogCapture capture;
    // Only "3;…" has no comma to split on. "0,zz" and "zz,FF" do split but fail later, and, like
    // the DriveId and Index failures below, they log nothing.
    for (const char* text : {"3;500123456789ABCD", "0,zz", "zz,FF"}) {
        find("CSMIIdentifiers", text);
    }
    find("DriveId", "\\\\?\\scsi#disk#1#{53f56307}");
    find("Index", "x");
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].severity, logging::Severity::debug);
    EXPECT_EQ(capture.withMessage("Failed to split passed in CSMI string into the two recognized identifiers").size(),
              1u);
}

} // namespace
} // namespace qvk::core
