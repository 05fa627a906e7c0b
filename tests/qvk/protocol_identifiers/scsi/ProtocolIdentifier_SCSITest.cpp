// The SCSI identifier through the SCSI pass-through of the simulated machine: a SAS drive, a
// SATA drive behind an adapter's translation layer, an NVMe namespace's translation, and a
// target whose answers a test shapes.
#include "qvk/protocol_identifiers/scsi/ProtocolIdentifier_SCSI.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>

#include "platform/sim/devices/ScsiDevice.h"
#include "platform/sim/drivers/InboxDiskDriver.h"
#include "platform/win32/Errors.h"
#include "platform/win32/Scsi.h"
#include "qvk/command_paths/win/scsi/command_path_scsi_msft/CommandPath_SCSI_MSFT.h"
#include "qvk/commands/commands_scsi/Commands_SCSI.h"
#include "qvk/core/Device.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/TransportConstants.h"
#include "tests/qvk/command_paths/NvmeStack.h"
#include "tests/support/ScriptedCommandPath.h"
#include "wire/Endian.h"
#include "tests/support/LogCapture.h"

namespace {

namespace properties = qvk::core::properties;
using qvk::protocol_identifiers::scsi::ProtocolIdentifier;

// Default endpoint for shaped(). Tests that need a fresh target for each case number their own
// paths from PhysicalDrive20 or PhysicalDrive30 instead, so no two targets share a path.
constexpr char shapedPath[] = "\\\\.\\PhysicalDrive9";

// Wraps the connection in one MSFT SCSI command path and names that path as the device's SCSI
// command set. ProtocolIdentifier::identify needs that to send anything: a Device without it
// yields notRun, as ZeroAndFailedAnswersLeaveTheirFields shows.
qvk::core::Device scsiDevice(const std::shared_ptr<qvk::connections::path::Connection>& connection)
{
    qvk::core::Device device;
    auto path = std::make_shared<qvk::command_paths::scsi::msft::CommandPath>(connection);
    device.addCommandPath(path);
    device.setCommandSet(qvk::constants::COMMAND_SET_SCSI, path->getName());
    return device;
}

// A SCSI target whose INQUIRY, page 80h and READ CAPACITY answers a test gives as bytes.
class ShapedTarget : public platform::sim::Device, public platform::sim::ScsiDevice {
public:
    ShapedTarget() : Device("shaped") {}
    std::string type() const override { return "shaped"; }
    // Picks the answer by opcode alone. 12h with the EVPD bit (bit 0 of byte 1) set gets
    // serialPage, plain 12h gets inquiry, 25h gets capacity10, and every other opcode, READ
    // CAPACITY (16) included, gets capacity16. The page code in byte 2 is not looked at.
    platform::sim::ScsiResult execute(const platform::sim::ScsiCommand& command, platform::sim::DeviceEffects&) override
    {
        // Each CDB is logged before any failure is returned, so a rejected READ CAPACITY (16)
        // still shows up as 9Eh in the opcodes a test compares.
        opcodes.push_back(command.cdb[0]);
        std::vector<BYTE> data;
        if (command.cdb[0] == 0x12) {
            data = (command.cdb[1] & 1) != 0 ? serialPage : inquiry;
        } else if (command.cdb[0] == 0x25) {
            data = capacity10;
        } else {
            data = capacity16;
        }
        // Checked after the data is chosen, so only 9Eh can fail. Sense key 05h with ASC 20h
        // returns no data, and the identifier keeps what READ CAPACITY (10) gave.
        if (command.cdb[0] == 0x9E && failCapacity16) {
            return platform::sim::ScsiResult::checkCondition(0x05, 0x20, 0); // invalid operation code
        }
        platform::sim::ScsiResult result;
        // Cuts the answer to the allocation length but never pads it. A 96-byte INQUIRY asked for
        // with 36 bytes comes back as 36, while a 4-byte serialPage stays 4 bytes whatever was
        // asked.
        data.resize(std::min<std::size_t>(data.size(), command.dataInLength));
        result.data = std::move(data);
        return result;
    }

    // These answers are read at each execute, so a test may change them after shaped() and between
    // identifications of one target; the next command sees the new bytes.
    std::vector<BYTE> inquiry;
    std::vector<BYTE> serialPage;
    std::vector<BYTE> capacity10;
    std::vector<BYTE> capacity16;
    // Byte 0 of each CDB, in the order the identifier sent them, across every identification of
    // this target.
    std::vector<BYTE> opcodes;
    bool failCapacity16 = false;
};

// Builds a 96-byte INQUIRY answer that is zero except for four space-padded text fields: vendor at
// byte 8 (8 wide), product at 16 (16), revision at 32 (4) and serial at 36 (8). Text longer than
// its width is cut. An empty serial becomes eight spaces, which is how the blank-serial case
// reaches page 80h.
std::vector<BYTE> inquiryData(const std::string& vendor, const std::string& product, const std::string& revision,
                              const std::string& serial)
{
    std::vector<BYTE> data(96, 0);
    const auto put = [&data](std::size_t at, const std::string& text, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i) {
            data[at + i] = static_cast<BYTE>(i < text.size() ? text[i] : ' ');
        }
    };
    put(8, vendor, 8);
    put(16, product, 16);
    put(32, revision, 4);
    put(36, serial, 8);
    return data;
}

// Packs each (value, width) pair big-endian, one after another from byte 0, into a zeroed buffer
// of size bytes. For example, {{0x1000, 4}, {512, 4}} with size 8 gives 00 00 10 00 00 00 02 00: a
// READ CAPACITY (10) answer with last LBA 1000h and 512-byte blocks. The widths must add up to no
// more than size; any bytes left over stay zero.
std::vector<BYTE> bigEndian(std::initializer_list<std::pair<uint64_t, std::size_t>> fields, std::size_t size)
{
    std::vector<BYTE> data(size, 0);
    std::size_t at = 0;
    for (const auto& [value, width] : fields) {
        wire::storeBigEndian(data.data() + at, width, value);
        at += width;
    }
    return data;
}

class ScsiIdentifierTest : public marlux::testing::NvmeStack {
protected:
    // Adds a ShapedTarget to the fixture's machine with a default INQUIRY and a 1000h/512
    // capacity, and exposes it at path through an inbox disk driver on the SCSI port. The target
    // is returned so the test can reshape its answers before opening the path.
    std::shared_ptr<ShapedTarget> shaped(const std::string& path = shapedPath)
    {
        auto target = std::make_shared<ShapedTarget>();
        target->inquiry = inquiryData("ORMELIN", "OS1600", "B210", "SER12345");
        target->capacity10 = bigEndian({{0x1000, 4}, {512, 4}}, 8);
        machine->addDevice(target);
        machine->addEndpoint(
            path, std::make_shared<platform::sim::InboxDiskDriver>(target, platform::sim::InboxDiskDriver::Port::Scsi));
        return target;
    }
};

TEST_F(ScsiIdentifierTest, InquiryAndCapacityOfEachKindOfTarget)
{
    // The SAS drive and SATA drive behind an adapter of the inbox machine, and the NVMe
    // namespace's translation of this one.
    auto inbox = platform::sim::Machine::fromJson(marlux::testing::inboxMachineJson(), "inbox.json");
    struct Case {
        const char* path;
        bool inboxMachine;
        const char* vendor;
        const char* model;
        const char* firmware;
        const char* serial;
        uint64_t maximumLba;
        uint32_t sectorSize;
    };
    const Case cases[] = {
        // Their INQUIRY data leave the serial number to page 80h.
        {marlux::testing::sasPath, true, "ORMELIN", "OS1600 SAS SSD", "B210", "OM0S16A00471", 3125627567, 512},
        {marlux::testing::sataBehindSasPath, true, "ATA", "TALVIR TX500 960", "R02", "TX5A0019283", 1875385007, 512},
        // The namespace's NGUID makes no INQUIRY serial: page 80h gives it.
        {marlux::testing::pqvDisk, false, "NVMe", "VORAX YUPW2WZ800", "0120", "PHYU0800B1142W8", 195353045, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The optional lives for one iteration only, so the inbox machine's install covers the SAS
        // and SATA cases and is gone by the NVMe case.
        std::optional<platform::sim::MachineInstall> other;
        if (c.inboxMachine) {
            other.emplace(inbox);
        }
        auto device = scsiDevice(open(c.path));
        EXPECT_EQ(ProtocolIdentifier().identify(device), qvk::core::status::completedSuccessfully());
        EXPECT_EQ(device.properties.getString("Vendor"), c.vendor);
        EXPECT_EQ(device.getString(properties::ModelNumber()), c.model);
        EXPECT_EQ(device.getString(properties::Firmware()), c.firmware);
        EXPECT_EQ(device.getString(properties::SerialNumber()), c.serial);
        EXPECT_EQ(device.getUint64(properties::MaximumLBA()), c.maximumLba);
        EXPECT_EQ(device.getUint32(properties::SectorSize()), c.sectorSize);
        // The sector size is stored in eight bytes even though it is read back as a 32-bit value.
        EXPECT_EQ(device.properties.getSize(properties::SectorSize()), 8u);
        EXPECT_TRUE(device.getBool(properties::DownloadMicrocodePossible()));
    }
}

TEST_F(ScsiIdentifierTest, TheNvmeTranslationKeepsTheLongerTextsOfTheController)
{
    struct Case {
        const char* vendor;
        const char* currentModel;
        const char* currentFirmware;
        const char* model;
        const char* firmware;
    };
    // The translation's INQUIRY gives a 16-character product and a 4-character revision. In the
    // first two cases the vendor is exactly "NVMe", the held model begins with the product, and
    // the held firmware ends or begins with "0480", so both longer texts are kept. With "OTHER"
    // and E2010481, or with vendor "nvme", the INQUIRY texts replace them, so the vendor
    // comparison is case-sensitive.
    const Case cases[] = {
        {"NVMe", "VORAX CSHH9XE512G5T 1", "E2010480", "VORAX CSHH9XE512G5T 1", "E2010480"}, // ends with 0480
        {"NVMe", "VORAX CSHH9XE512G5T 1", "0480E201", "VORAX CSHH9XE512G5T 1", "0480E201"}, // begins with it
        {"NVMe", "OTHER", "E2010481", "VORAX CSHH9XE512", "0480"},
        {"nvme", "VORAX CSHH9XE512G5T 1", "E2010480", "VORAX CSHH9XE512", "0480"},
    };
    // One target serves every case. Its INQUIRY is reassigned before each open, and the model and
    // firmware are set after scsiDevice because identify compares against what the device already
    // holds.
    const auto target = shaped();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.vendor) + " " + c.currentModel + " " + c.currentFirmware);
        target->inquiry = inquiryData(c.vendor, "VORAX CSHH9XE512", "0480", "S");
        auto device = scsiDevice(open(shapedPath));
        device.setString(properties::ModelNumber(), c.currentModel);
        device.setString(properties::Firmware(), c.currentFirmware);
        ProtocolIdentifier().identify(device).ignore(); // the properties are what this test reads
        EXPECT_EQ(device.getString(properties::ModelNumber()), c.model);
        EXPECT_EQ(device.getString(properties::Firmware()), c.firmware);
        EXPECT_TRUE(device.getBool(properties::Vorax()));
    }
}

TEST_F(ScsiIdentifierTest, SerialPageAndLargeCapacity)
{
    struct Case {
        const char* what;
        std::function<void(ShapedTarget&)> shape;
        const char* serial;
        uint64_t maximumLba;
        uint32_t sectorSize;
        std::vector<BYTE> opcodes;
    };
    const Case cases[] = {
        {"a blank serial: page 80h, trimmed",
         [](ShapedTarget& t) {
             t.inquiry = inquiryData("V", "P", "R", "");
             // Page header: byte 1 is the page code 80h and byte 3 the page length, 20, the size
             // of the serial appended below. The serial is trimmed at both ends, and since the
             // capacity stays at 1000h no 9Eh follows the two INQUIRYs.
             t.serialPage = {0, 0x80, 0, 20};
             const std::string serial = "  PAGE SERIAL 12    ";
             t.serialPage.insert(t.serialPage.end(), serial.begin(), serial.end());
         },
         "PAGE SERIAL 12",
         0x1000,
         512,
         {0x12, 0x12, 0x25}},
        {"a saturated READ CAPACITY (10)",
         [](ShapedTarget& t) {
             // A READ CAPACITY (10) last LBA of FFFFFFFFh sends READ CAPACITY (16). Its 8-byte
             // last LBA 174706FFFh and 4-byte block length 4096 replace both values.
             t.capacity10 = bigEndian({{0xFFFFFFFF, 4}, {512, 4}}, 8);
             t.capacity16 = bigEndian({{0x174706FFF, 8}, {4096, 4}}, 32);
         },
         "SER12345",
         0x174706FFF,
         4096,
         {0x12, 0x25, 0x9E}},
        {"READ CAPACITY (16) failing",
         [](ShapedTarget& t) {
             // READ CAPACITY (16) is still sent but ends in CHECK CONDITION, so the device keeps
             // the saturated FFFFFFFFh and the 512 from READ CAPACITY (10).
             t.capacity10 = bigEndian({{0xFFFFFFFF, 4}, {512, 4}}, 8);
             t.failCapacity16 = true;
         },
         "SER12345",
         0xFFFFFFFF,
         512,
         {0x12, 0x25, 0x9E}},
        {"READ CAPACITY (10) FFFFFFFEh",
         [](ShapedTarget& t) {
             // One below saturation is taken as a real last LBA, and no 9Eh is sent, leaving two
             // opcodes.
             t.capacity10 = bigEndian({{0xFFFFFFFE, 4}, {512, 4}}, 8);
         },
         "SER12345",
         0xFFFFFFFE,
         512,
         {0x12, 0x25}},
    };
    // Each case gets a fresh target on PhysicalDrive20, 21 and so on, so the opcodes recorded
    // belong to that case alone.
    int disk = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = "\\\\.\\PhysicalDrive" + std::to_string(disk++);
        auto target = shaped(path);
        c.shape(*target);
        auto device = scsiDevice(open(path));
        // Started after open, so only lines written during identify are captured.
        const marlux::testing::LogCapture log;
        ProtocolIdentifier().identify(device).ignore(); // the properties are what this test reads
        // Every line of the identification names the operation, whichever step logs it.
        for (const std::string& line :
             {"Serial number = " + std::string(c.serial), std::string("Parsing read capacity 10 data")}) {
            // sitesOf gives the set of places that wrote the line. Exactly one site named identify
            // means no other function logs it under its own name.
            EXPECT_EQ(log.sitesOf(line), std::set<std::string>{"ProtocolIdentifier_SCSI.cpp identify"}) << line;
        }
        // Only the blank-serial case keeps the default 1000h capacity, so this test picks it out.
        if (c.maximumLba == 0x1000) {
            EXPECT_EQ(log.sitesOf("The serial number from regular inquiry is 0-length... its likely that the drive "
                                  "didn't fill it in. That is allowed per SCSI SPC-4. Reading Inquiry Page 0x80 to "
                                  "get the serial number!"),
                      std::set<std::string>{"ProtocolIdentifier_SCSI.cpp identify"});
        }
        EXPECT_EQ(device.getString(properties::SerialNumber()), c.serial);
        EXPECT_TRUE(device.properties.contains(properties::SerialNumber()));
        EXPECT_EQ(device.getUint64(properties::MaximumLBA()), c.maximumLba);
        EXPECT_EQ(device.getUint32(properties::SectorSize()), c.sectorSize);
        EXPECT_EQ(target->opcodes, c.opcodes);
    }
}

// The block length sizes every transfer: only a power of two from 512 bytes to 64 KiB is
// taken, and the last LBA, counted in those blocks, goes with it.
TEST_F(ScsiIdentifierTest, AnUnsupportedBlockLengthLeavesTheCapacityAlone)
{
    struct Case {
        uint64_t blockLength;
        bool taken;
    };
    // Taken are 64 KiB and 4096. Rejected are zero, 256 (below 512), 520 (not a power of two), 128
    // KiB (above 64 KiB) and FFFFFE00h, a multiple of 512 far beyond the range.
    const Case cases[] = {{65536, true}, {4096, true},    {0, false},         {256, false},
                          {520, false},  {131072, false}, {0xFFFFFE00, false}};
    int disk = 30;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blockLength);
        const std::string path = "\\\\.\\PhysicalDrive" + std::to_string(disk++);
        auto target = shaped(path);
        target->capacity10 = bigEndian({{0x1000, 4}, {c.blockLength, 4}}, 8);
        auto device = scsiDevice(open(path));
        // Preset values that a rejected block length must leave untouched. A taken one replaces
        // both, with its own size and 1000h.
        device.setUint32(properties::SectorSize(), 512);
        device.setUint64(properties::MaximumLBA(), 7);
        ProtocolIdentifier().identify(device).ignore(); // the properties are what this test reads
        EXPECT_EQ(device.getUint32(properties::SectorSize()), c.taken ? c.blockLength : 512u);
        EXPECT_EQ(device.getUint64(properties::MaximumLBA()), c.taken ? 0x1000u : 7u);
        // Whatever the block length, identify still sets DownloadMicrocodePossible.
        EXPECT_TRUE(device.getBool(properties::DownloadMicrocodePossible()));
    }
}

TEST_F(ScsiIdentifierTest, ZeroAndFailedAnswersLeaveTheirFields)
{
    auto target = shaped();
    // All zero: no identity, success.
    target->inquiry.assign(96, 0);
    auto zero = scsiDevice(open(shapedPath));
    // A zeroed INQUIRY still succeeds and leaves the model absent, while READ CAPACITY (10) still
    // sets the last LBA.
    EXPECT_EQ(ProtocolIdentifier().identify(zero), qvk::core::status::completedSuccessfully());
    EXPECT_FALSE(zero.properties.contains(properties::ModelNumber()));
    EXPECT_EQ(zero.getUint64(properties::MaximumLBA()), 0x1000u);

    // INQUIRY failing while READ CAPACITY answers: the failure is the result.
    machine->failNext(IOCTL_SCSI_PASS_THROUGH_DIRECT, 1, ERROR_IO_DEVICE);
    // The failure queued just above hits this device's first pass-through, the INQUIRY. READ
    // CAPACITY still runs and sets the last LBA, yet the status is not success.
    auto failed = scsiDevice(open(shapedPath));
    EXPECT_NE(ProtocolIdentifier().identify(failed), qvk::core::status::completedSuccessfully());
    EXPECT_EQ(failed.getUint64(properties::MaximumLBA()), 0x1000u);
    EXPECT_FALSE(failed.properties.contains(properties::ModelNumber()));

    qvk::core::Device bare;
    // A device with no SCSI command path is not run at all.
    EXPECT_EQ(ProtocolIdentifier().identify(bare), qvk::core::status::notRun());
}

// Paths that report exactly how many bytes came back (an adapter's) can hand over less
// than was asked for: what lies beyond is absent, never read.
TEST_F(ScsiIdentifierTest, ShortAnswersOfAPathAreNeverReadPast)
{
    struct Case {
        const char* what;
        std::vector<BYTE> inquiry;
        std::vector<BYTE> serialPage;
        std::vector<BYTE> capacity10;
        std::vector<BYTE> capacity16;
        std::vector<const char*> present;
        std::vector<const char*> absent;
        const char* serial;
    };
    // Cut at 20 bytes, the vendor field (bytes 8 to 15) is whole and the product (16 to 31) is
    // not. Cut at 40 below, the revision (32 to 35) is whole and the serial (36 to 43) is not.
    std::vector<BYTE> vendorOnly = inquiryData("ORMELIN", "OS1600", "B210", "SER12345");
    vendorOnly.resize(20);
    std::vector<BYTE> noSerial = inquiryData("ORMELIN", "OS1600", "B210", "SER12345");
    noSerial.resize(40);
    // The first case also gives READ CAPACITY (10) only 7 of its 8 bytes and an empty page 80h, so
    // the last LBA and sector size stay absent and the serial reads back empty.
    const Case cases[] = {
        {"INQUIRY ending in the product",
         vendorOnly,
         {},
         bigEndian({{7, 4}}, 7),
         {},
         {"Vendor"},
         {"ModelNumber", "Firmware", "MaximumLBA", "SectorSize"},
         ""},
        // A serial number shorter than the page's field ends with the data the target made.
        {"INQUIRY ending before the serial number, a page of 23 bytes",
         noSerial,
         std::vector<BYTE>(23, 'A'),
         bigEndian({{0xFFFFFFFF, 4}, {512, 4}}, 8),
         bigEndian({{0x1234, 8}}, 11),
         {"Vendor", "ModelNumber", "Firmware", "MaximumLBA"},
         {},
         "AAAAAAAAAAAAAAAAAAA"},
        {"INQUIRY ending before the serial number, a page of its header alone",
         noSerial,
         std::vector<BYTE>(4, 'A'),
         bigEndian({{0xFFFFFFFF, 4}, {512, 4}}, 8),
         bigEndian({{0x1234, 8}}, 11),
         {"Vendor", "ModelNumber", "Firmware", "MaximumLBA"},
         {},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The lambda keeps a pointer to this case, which stays valid because cases outlives every
        // identify in the loop.
        const Case* current = &c;
        // A scripted path answers with exactly the case's bytes, neither cut nor padded to the
        // allocation length, so the identifier sees answers shorter than it asked for.
        auto path = std::make_shared<marlux::testing::ScriptedCommandPath>(
            "scsi::scripted", [current](const qvk::core::Command& command, const qvk::core::Payload&) {
                // Only SCSI commands are expected here; a dynamic_cast to a reference throws
                // std::bad_cast for any other type.
                const auto& scsi = dynamic_cast<const qvk::commands::scsi::Command&>(command);
                // Anything that is neither INQUIRY nor READ CAPACITY (10) gets capacity16. In the
                // second and third cases its 11 bytes hold the 8-byte last LBA 1234h but only 3 of
                // the 4 block-length bytes.
                const std::vector<BYTE>* data = &current->capacity16;
                if (scsi.cdb.data()[0] == 0x12) {
                    data = (scsi.cdb.data()[1] & 1) != 0 ? &current->serialPage : &current->inquiry;
                } else if (scsi.cdb.data()[0] == 0x25) {
                    data = &current->capacity10;
                }
                return marlux::testing::ScriptedCommandPath::Answer{qvk::core::Status(),
                                                                    marlux::testing::payloadOf(*data), nullptr};
            });
        qvk::core::Device device;
        device.addCommandPath(path);
        device.setCommandSet(qvk::constants::COMMAND_SET_SCSI, path->getName());
        // Short answers are not failures: identify still succeeds and sets only the fields whose
        // bytes arrived. For example, the 23-byte page yields a 19-character serial after its
        // 4-byte header.
        EXPECT_EQ(ProtocolIdentifier().identify(device), qvk::core::status::completedSuccessfully());
        for (const char* key : c.present) {
            EXPECT_TRUE(device.properties.contains(key)) << key;
        }
        for (const char* key : c.absent) {
            EXPECT_FALSE(device.properties.contains(key)) << key;
        }
        EXPECT_EQ(device.getString(properties::SerialNumber()), c.serial);
    }
}

} // namespace
