// The system identifier on the simulated machine's disks: the storage stack's descriptor,
// SCSI address, geometry, length and the miniport's firmware information, each of which
// can fail or answer short on its own.
#include "qvk/protocol_identifiers/win/ProtocolIdentifier_System.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/sim/drivers/InboxDiskDriver.h"
#include "platform/win32/Disk.h"
#include "platform/win32/Errors.h"
#include "platform/win32/Storage.h"
#include "qvk/core/Device.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "tests/qvk/command_paths/NvmeStack.h"
#include "tests/support/LogCapture.h"

namespace {

namespace properties = qvk::core::properties;
using marlux::testing::LogCapture;
using qvk::protocol_identifiers::system::ProtocolIdentifier;

// Runs the system identifier on a fresh device that holds only its path, and returns that device.
// The status is written to *status only when a pointer is given, so tests that read properties
// alone omit it.
qvk::core::Device identified(const std::string& path, qvk::core::Status* status = nullptr)
{
    qvk::core::Device device;
    device.setString(properties::DevicePath(), path);
    const qvk::core::Status result = ProtocolIdentifier().identify(device);
    if (status != nullptr) {
        *status = result;
    }
    return device;
}

class SystemIdentifierTest : public marlux::testing::InboxStack {
protected:
    // A SATA drive on an ATA port whose disk the test describes.
    void addDisk(const std::string& path, const std::string& disk)
    {
        // Describes an inbox disk driver on the machine's sata0 device, with the test's JSON
        // object as its disk. It is loaded against the machine so the endpoint at path presents
        // that disk.
        const std::string description =
            R"({"path": "x", "driver": "inboxDisk", "device": "sata0", "disk": )" + disk + "}";
        const auto document = platform::sim::JsonDocument::parse(description, "disk");
        machine->addEndpoint(path, platform::sim::InboxDiskDriver::load(document.root(), *machine));
    }
};

TEST_F(SystemIdentifierTest, EachDiskAsItsPortPresentsIt)
{
    struct Case {
        const char* path;
        const char* model;
        const char* serial;
        const char* firmware;
        int32_t busType;
        uint64_t maximumLba;
    };
    const Case cases[] = {
        {marlux::testing::sataPath, "VORAX HAYJXFCG480G1 SATA 480GB", "QJ2240A01234480GN", "G1010140", BusTypeSata,
         937703087},
        {marlux::testing::sasPath, "ORMELIN OS1600 SAS SSD", "OM0S16A00471", "B210", BusTypeSas, 3125627567},
        // The adapter's translation: "ATA" goes, the product is INQUIRY's 16 characters, the
        // revision the uncleaned last four of the firmware.
        {marlux::testing::sataBehindSasPath, "TALVIR TX500 960", "TX5A0019283", "R02 ", BusTypeSas, 1875385007},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        qvk::core::Status status;
        const auto device = identified(c.path, &status);
        EXPECT_EQ(status, qvk::core::status::completedSuccessfully());
        EXPECT_EQ(device.getString(properties::ModelNumber()), c.model);
        EXPECT_EQ(device.getString(properties::SerialNumber()), c.serial);
        EXPECT_EQ(device.getString(properties::Firmware()), c.firmware);
        EXPECT_EQ(device.getInt32(properties::BusType()), c.busType);
        // As with the SCSI identifier, the sector size is stored in eight bytes and reads back as
        // 512.
        EXPECT_EQ(device.properties.getSize(properties::SectorSize()), 8u);
        EXPECT_EQ(device.getUint32(properties::SectorSize()), 512u);
        EXPECT_EQ(device.getUint64(properties::MaximumLBA()), c.maximumLba);
        EXPECT_EQ(device.getInt32(properties::SCSIPortNumber()), 0);
    }
    // A flag property is set true for the SATA drive and never added for the SAS drive.
    EXPECT_TRUE(identified(marlux::testing::sataPath).getBool(properties::Vorax()));
    EXPECT_FALSE(identified(marlux::testing::sasPath).properties.contains(properties::Vorax()));
}

TEST_F(SystemIdentifierTest, AFirmwareTheDeviceHasIsKeptAndTheDescriptorsOtherwise)
{
    qvk::core::Device device;
    device.setString(properties::DevicePath(), marlux::testing::sataPath);
    device.setString(properties::Firmware(), "EARLIER");
    // A firmware already on the device survives identify; otherwise the SATA drive's descriptor
    // would give G1010140.
    ProtocolIdentifier().identify(device).ignore(); // the properties are what this test reads
    EXPECT_EQ(device.getString(properties::Firmware()), "EARLIER");
}

TEST_F(SystemIdentifierTest, AnAddressOfAllFFhGivesOnlyThePortAndUsbGivesNoAddress)
{
    // Three disks follow. The first has path, target and LUN all FFh on port 2. The second has bus
    // type 7 (USB) with a full address. The third has a full address on port 4 on the default bus.
    addDisk("\\\\.\\PhysicalDrive8", R"({"port": 2, "pathId": 255, "targetId": 255, "lun": 255})");
    addDisk("\\\\.\\PhysicalDrive9", R"({"busType": 7, "port": 3, "pathId": 1, "targetId": 2, "lun": 3})");
    addDisk("\\\\.\\PhysicalDrive10", R"({"port": 4, "pathId": 1, "targetId": 2, "lun": 3})");
    // One capture spans all three identifications, so a count of one shows each message came only
    // from its own disk.
    LogCapture log;
    const auto invalid = identified("\\\\.\\PhysicalDrive8");
    // The all-FFh address still yields its port number; only PathID, TargetID and Lun are dropped.
    EXPECT_EQ(invalid.getInt32(properties::SCSIPortNumber()), 2);
    for (const auto& key : {properties::PathID(), properties::TargetID(), properties::Lun()}) {
        EXPECT_FALSE(invalid.properties.contains(key)) << key.getKey();
    }
    EXPECT_EQ(
        log.withMessage("Path/Target/Lun are all 0xFF. This means that they should be considered invalid.").size(), 1u);

    const auto usb = identified("\\\\.\\PhysicalDrive9");
    EXPECT_EQ(usb.getInt32(properties::BusType()), BusTypeUsb);
    // On USB no address field is set, not even the port.
    EXPECT_FALSE(usb.properties.contains(properties::SCSIPortNumber()));
    EXPECT_EQ(log.withMessage("Not using information from IOCTL_SCSI_GET_ADDRESS").size(), 1u);

    const auto addressed = identified("\\\\.\\PhysicalDrive10");
    // The descriptor's lines are identify's, as the address's are.
    for (const char* line :
         {"Loading data from IOCTL_STORAGE_QUERY_PROPERTY", "Loading data from IOCTL_SCSI_GET_ADDRESS"}) {
        EXPECT_EQ(log.sitesOf(line), std::set<std::string>{"ProtocolIdentifier_System.cpp identify"}) << line;
    }
    EXPECT_EQ(addressed.getInt32(properties::SCSIPortNumber()), 4);
    EXPECT_EQ(addressed.getInt32(properties::PathID()), 1);
    EXPECT_EQ(addressed.getInt32(properties::TargetID()), 2);
    EXPECT_EQ(addressed.getInt32(properties::Lun()), 3);
}

TEST_F(SystemIdentifierTest, DescriptorTextsTheDiskLacksAreAbsent)
{
    // The model is vendor and product joined as given, so "ata SSD" and " MODEL 1" make "ata SSD
    // MODEL 1". The upper-case, space-padded "ATA" vendor of PhysicalDrive10 is dropped, leaving
    // the product alone. An empty revision and serial leave Firmware and SerialNumber absent,
    // while an empty vendor and product still set an empty model.
    addDisk("\\\\.\\PhysicalDrive8", R"({"vendor": "ata SSD", "product": " MODEL 1", "revision": "", "serial": ""})");
    addDisk("\\\\.\\PhysicalDrive9", R"({"vendor": "", "product": ""})");
    addDisk("\\\\.\\PhysicalDrive10", R"({"vendor": "ATA     ", "product": "SSD MODEL 1"})");
    const auto lowerCase = identified("\\\\.\\PhysicalDrive8");
    EXPECT_EQ(lowerCase.getString(properties::ModelNumber()), "ata SSD MODEL 1");
    EXPECT_FALSE(lowerCase.properties.contains(properties::SerialNumber()));
    EXPECT_FALSE(lowerCase.properties.contains(properties::Firmware()));
    EXPECT_EQ(identified("\\\\.\\PhysicalDrive9").getString(properties::ModelNumber()), "");
    EXPECT_TRUE(identified("\\\\.\\PhysicalDrive9").properties.contains(properties::ModelNumber()));
    EXPECT_EQ(identified("\\\\.\\PhysicalDrive10").getString(properties::ModelNumber()), "SSD MODEL 1");
}

TEST_F(SystemIdentifierTest, SizeFallsBackQueryByQuery)
{
    const uint64_t sectors = 937703088;
    // Legacy geometry counts whole cylinders of 255 heads times 63 sectors. 937703088 / 16065 =
    // 58369 cylinders, so its last LBA is 58369 * 16065 - 1 = 937697984, short of the extended
    // geometry's 937703087.
    const uint64_t cylinders = sectors / (255 * 63);
    struct Case {
        const char* what;
        std::vector<DWORD> failing;
        bool presetSectorSize;
        std::optional<uint64_t> maximumLba;
        const char* logged;
    };
    // Each case fails, once each, the queries ahead of the one it expects to answer. Without a
    // preset sector size, the length query is not used and the last LBA stays absent.
    const Case cases[] = {
        {"extended geometry", {}, true, sectors - 1, "Loading data from IOCTL_DISK_GET_DRIVE_GEOMETRY_EX"},
        {"legacy geometry",
         {IOCTL_DISK_GET_DRIVE_GEOMETRY_EX},
         true,
         cylinders * 255 * 63 - 1,
         "Loading data from IOCTL_DISK_GET_DRIVE_GEOMETRY"},
        {"length",
         {IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, IOCTL_DISK_GET_DRIVE_GEOMETRY},
         true,
         sectors - 1,
         "Loading data from IOCTL_DISK_GET_LENGTH_INFO"},
        {"no sector size",
         {IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, IOCTL_DISK_GET_DRIVE_GEOMETRY},
         false,
         std::nullopt,
         "Unable to load sector size or maximum lba from Windows"},
        {"nothing answers",
         {IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, IOCTL_DISK_GET_DRIVE_GEOMETRY, IOCTL_DISK_GET_LENGTH_INFO},
         true,
         std::nullopt,
         "IOCTL_DISK_GET_LENGTH_INFO failed: 31"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const DWORD code : c.failing) {
            // Each listed query fails once with ERROR_GEN_FAILURE, which the nothing-answers case
            // expects back as 31 in its log line.
            machine->failNext(code, 1, ERROR_GEN_FAILURE);
        }
        LogCapture log;
        qvk::core::Device device;
        device.setString(properties::DevicePath(), marlux::testing::sataPath);
        if (c.presetSectorSize) {
            device.setUint32(properties::SectorSize(), 512);
        }
        ProtocolIdentifier().identify(device).ignore(); // the properties are what this test reads
        // The last LBA must be present exactly when the case expects a value.
        EXPECT_EQ(device.properties.contains(properties::MaximumLBA()), c.maximumLba.has_value());
        if (c.maximumLba) {
            EXPECT_EQ(device.getUint64(properties::MaximumLBA()), *c.maximumLba);
        }
        EXPECT_EQ(log.withMessage(c.logged).size(), 1u);
    }
}

// A driver's geometry sizes every transfer through the sector size: only a power of two
// from 512 bytes to 64 KiB is taken; for any other both geometries are passed over and the
// length is read in the sector size the device has.
TEST_F(SystemIdentifierTest, AnUnsupportedSectorSizeIsPassedOver)
{
    // The disk's size in bytes, fixed while the sector size varies. For example, 4096-byte sectors
    // give 937703088 * 512 / 4096 - 1 = 117212885. 64 KiB sectors give 7325804 after the division
    // rounds down.
    const uint64_t bytes = uint64_t{937703088} * 512;
    struct Case {
        DWORD bytesPerSector;
        bool taken;
    };
    // Rejected are 256 below the range, 520 not a power of two, 128 KiB above the range, and
    // FFFFFE00h.
    const Case cases[] = {{65536, true}, {4096, true},    {256, false},
                          {520, false},  {131072, false}, {0xFFFFFE00, false}};
    int disk = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytesPerSector);
        const std::string path = "\\\\.\\PhysicalDrive" + std::to_string(disk++);
        addDisk(path, R"({"bytesPerSector": )" + std::to_string(c.bytesPerSector) + "}");
        LogCapture log;
        qvk::core::Device device;
        device.setString(properties::DevicePath(), path);
        // The preset 512 is the sector size the length is read in when both geometries are passed
        // over.
        device.setUint32(properties::SectorSize(), 512);
        ProtocolIdentifier().identify(device).ignore(); // the properties are what this test reads
        const uint64_t sectorSize = c.taken ? c.bytesPerSector : 512;
        EXPECT_EQ(device.getUint64(properties::SectorSize()), sectorSize);
        EXPECT_EQ(device.getUint64(properties::MaximumLBA()), bytes / sectorSize - 1);
        const std::string size = std::to_string(c.bytesPerSector);
        // A rejected size is logged once by each geometry query, two lines in all. A taken one
        // logs neither, and the length query is never reached.
        EXPECT_EQ(log.withMessage("IOCTL_DISK_GET_DRIVE_GEOMETRY_EX gave an unsupported sector size: " + size).size() +
                      log.withMessage("IOCTL_DISK_GET_DRIVE_GEOMETRY gave an unsupported sector size: " + size).size(),
                  c.taken ? 0u : 2u);
        EXPECT_EQ(log.withMessage("Loading data from IOCTL_DISK_GET_LENGTH_INFO").size(), c.taken ? 0u : 1u);
    }
}

TEST_F(SystemIdentifierTest, ShortAndFailedRepliesLeaveTheirFieldsAbsent)
{
    // A descriptor cut after its offsets: the texts and the bus type lie past the bytes.
    machine->shortenNext(IOCTL_STORAGE_QUERY_PROPERTY, 1, 28);
    // The SCSI address is cut to 7 bytes and the extended geometry to 31, each for one reply only.
    machine->shortenNext(IOCTL_SCSI_GET_ADDRESS, 1, 7);
    machine->shortenNext(IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, 1, 31);
    LogCapture log;
    auto device = identified(marlux::testing::sataPath);
    // Cut after its offsets, the descriptor still yields an empty model but no serial or bus type,
    // and the short address sets no port.
    EXPECT_EQ(device.getString(properties::ModelNumber()), "");
    EXPECT_FALSE(device.properties.contains(properties::SerialNumber()));
    EXPECT_FALSE(device.properties.contains(properties::BusType()));
    EXPECT_FALSE(device.properties.contains(properties::SCSIPortNumber()));
    // The legacy geometry answered in its place.
    EXPECT_EQ(log.withMessage("Loading data from IOCTL_DISK_GET_DRIVE_GEOMETRY").size(), 1u);
    EXPECT_FALSE(log.withMessage("The device descriptor ends before its bus type: 28 bytes").empty());

    machine->failNext(IOCTL_STORAGE_QUERY_PROPERTY, 1, ERROR_INVALID_FUNCTION);
    device = identified(marlux::testing::sataPath);
    // With the descriptor refused, the model is absent and no last LBA is set either.
    EXPECT_FALSE(device.properties.contains(properties::ModelNumber()));
    EXPECT_FALSE(device.properties.contains(properties::MaximumLBA()));
    // Without a bus type the address is still asked for.
    EXPECT_EQ(device.getInt32(properties::SCSIPortNumber()), 0);
}

TEST_F(SystemIdentifierTest, APathThatDoesNotOpenIsTheResult)
{
    LogCapture log;
    qvk::core::Status status;
    // PhysicalDrive42 is not an endpoint of the machine, so opening it fails. The status carries
    // category 1 and the nonzero code that the log line repeats, and identify adds nothing to the
    // device.
    const auto device = identified("\\\\.\\PhysicalDrive42", &status);
    EXPECT_EQ(status.category(), 1);
    EXPECT_NE(status.code(), 0);
    EXPECT_EQ(device.properties.size(), 1u); // its path alone
    EXPECT_EQ(log.withMessage("Connection failed: " + std::to_string(status.code())).size(), 1u);
}

// The same identifier on the NVMe stack, where the firmware can also come from the miniport's
// firmware information.
class SystemIdentifierNvmeTest : public marlux::testing::NvmeStack {};

TEST_F(SystemIdentifierNvmeTest, TheMiniportsActiveSlotRevisionReplacesTheDescriptors)
{
    LogCapture log;
    qvk::core::Device device;
    device.setString(properties::DevicePath(), marlux::testing::inboxDisk);
    device.setString(properties::Firmware(), "OLD");
    ProtocolIdentifier().identify(device).ignore(); // the properties are what this test reads
    // Unlike the SATA case, a preset firmware "OLD" is replaced by the active slot's revision, and
    // the model keeps the space-padded "NVMe" vendor in front of the product.
    EXPECT_EQ(device.getString(properties::Firmware()), "E2010480");
    EXPECT_EQ(device.getString(properties::ModelNumber()), "NVMe    VORAX CSHH9XE512G5T");
    EXPECT_EQ(device.getInt32(properties::BusType()), BusTypeNvme);
    EXPECT_EQ(device.getInt32(properties::Lun()), 0);
    EXPECT_EQ(log.withMessage("Firmware revision from FIRMWARE_GET_INFO: E2010480").size(), 1u);

    // 67 bytes are one short of the firmware information's head.
    machine->shortenNext(IOCTL_SCSI_MINIPORT, 1, 67);
    qvk::core::Device shortened;
    shortened.setString(properties::DevicePath(), marlux::testing::inboxDisk);
    ProtocolIdentifier().identify(shortened).ignore();                  // the properties are what this test reads
    EXPECT_EQ(shortened.getString(properties::Firmware()), "E2010480"); // the descriptor's
    // The capture spans both identifications, so one failure line means only the shortened reply
    // failed.
    EXPECT_EQ(log.withMessage("IOCTL_SCSI_MINIPORT (FIRMWARE_FUNCTION_GET_INFO) command failed.").size(), 1u);
}

} // namespace
