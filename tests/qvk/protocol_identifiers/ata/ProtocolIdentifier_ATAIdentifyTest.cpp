// The ATA identifier against simulated SATA drives described by their IDENTIFY words,
// through the inbox ATA pass-through and SMART paths.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "platform/sim/devices/AtaDrive.h"
#include "platform/sim/drivers/InboxDiskDriver.h"
#include "platform/win32/Errors.h"
#include "platform/win32/Scsi.h"
#include "platform/win32/Smart.h"
#include "qvk/command_paths/win/ata/command_path_ata_msft/CommandPath_ATA_MSFT.h"
#include "qvk/command_paths/win/ata/command_path_smart_msft/CommandPath_SMART_MSFT.h"
#include "qvk/core/Device.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/protocol_identifiers/ata/ProtocolIdentifier_ATA.h"
#include "tests/qvk/command_paths/InboxStack.h"

namespace {

namespace properties = qvk::core::properties;
using qvk::protocol_identifiers::ata::ProtocolIdentifier;

// The C++ form of the endpoint path in the JSON below. The JSON escapes decode to the same
// \\.\PhysicalDrive5, so open() reaches the simulated drive.
constexpr char drivePath[] = "\\\\.\\PhysicalDrive5";

// Each deviceFor call replaces the simulated machine with one that holds a single drive, so the
// cases in one test never see each other's drive.
class AtaIdentifierTest : public marlux::testing::InboxStack {
protected:
    // A drive of the given description on an ATA port, reached through "ata::msft".
    qvk::core::Device deviceFor(const std::string& drive)
    {
        const std::string text = R"({"devices": [{"id": "d", "type": "ataDrive", )" + drive +
                                 R"(}], "endpoints": [{"path": "\\\\.\\PhysicalDrive5", "driver": "inboxDisk",
                                 "device": "d"}]})";
        // The old install is dropped while the machine it was built from is still current. Only
        // then is the machine replaced.
        install.reset();
        machine = platform::sim::Machine::fromJson(text, "drive");
        install = std::make_unique<platform::sim::MachineInstall>(machine);
        // The device starts with only DevicePath and the ATA command set bound to the new path;
        // this is what the identifier finds to send its commands through.
        qvk::core::Device device;
        device.setString(properties::DevicePath(), drivePath);
        auto path = std::make_shared<qvk::command_paths::ata::msft::CommandPath>(open(drivePath));
        device.addCommandPath(path);
        device.setCommandSet(qvk::constants::COMMAND_SET_ATA, path->getName());
        return device;
    }

    // Keeps the simulation installed between deviceFor and the test's requests.
    std::unique_ptr<platform::sim::MachineInstall> install;
};

// One numeric property. The value is read through getUint64, and the width is the stored size in
// bytes, so a 1-byte boolean and an 8-byte LBA are told apart.
struct Expected {
    const char* key;
    uint64_t value; // integers and booleans, read little-endian
    uint32_t width;
};

TEST_F(AtaIdentifierTest, IdentifyWordsBecomeProperties)
{
    // Each case describes a drive, then the numbers, strings and missing keys that identify must
    // leave on it.
    struct Case {
        const char* what;
        const char* drive;
        std::vector<Expected> numbers;
        std::map<std::string, std::string> texts;
        std::vector<const char*> absent;
    };
    // MaximumLBA is the sector count minus one, so 4294967312 sectors give 4294967311, which is
    // past 32 bits. The second drive states no size, so 0 − 1 wraps to 0xFFFFFFFFFFFFFFFF, and its
    // sector size stays 512.
    const Case cases[] = {
        {"the maker's drive, 48-bit size, 4 KiB sectors",
         R"("model": "VORAX HAYJ SATA", "serial": "SN1", "firmware": "G1010140",
            "media": {"sectorSize": 4096, "sectors": 4294967312},
            "identifyWords": {"59": 36864, "69": 128, "76": 6, "77": 118, "89": 32772, "90": 3, "105": 8,
                              "128": 41, "129": 2, "138": 4660, "157": 3, "169": 1, "217": 1})",
         {{"MaximumLBA", 4294967311, 8},
          {"SectorSize", 4096, 4},
          {"HDD", 0, 1},
          {"Vorax", 1, 1},
          {"EnhancedSecurityExtendedTimeReported", 1, 1},
          {"NormalSecurityEraseUnit", 480, 4},
          {"EnhancedSecurityEraseUnit", 360, 4},
          {"EnhancedSecurityEraseReported", 1, 1},
          {"SecuritySupported", 1, 1},
          {"SecurityEnabled", 0, 1},
          {"SecurityFrozen", 1, 1},
          {"SSCEnabled", 1, 1},
          {"TrimSupported", 1, 1},
          {"TrimSize", 8, 2},
          {"PhyConfig", 0x1234, 2},
          {"SataGen1", 1, 1},
          {"SataGen2", 1, 1},
          {"EDriveSupported", 1, 1},
          {"SanitizeSupported", 1, 1},
          {"SanitizeCryptoScrambleSupported", 0, 1},
          {"SanitizeBlockEraseSupported", 1, 1},
          {"DigitalFenceSupported", 1, 1},
          {"RemoteSecureEraseSupported", 1, 1},
          {"DownloadMicrocodePossible", 1, 1},
          {"SMARTEnabled", 1, 1},
          {"WriteCacheEnabled", 1, 1}},
         {{"ModelNumber", "VORAX HAYJ SATA"},
          {"SerialNumber", "SN1"},
          {"Firmware", "G1010140"},
          {"SataNegotiatedSpeed", "6.0 Gbs"},
          {"ErrorString", ""}},
         {"SataGen3"}},
        {"another maker's drive: the vendor bits mean nothing, an empty size wraps",
         R"("model": "TALVIR TX500", "serial": "*FAULT 42", "firmware": "TX51",
            "identifyWords": {"77": 0, "157": 3, "217": 7200, "106": 53248, "117": 2048})",
         {{"MaximumLBA", 0xFFFFFFFFFFFFFFFF, 8},
          {"SectorSize", 512, 4},
          {"HDD", 1, 1},
          {"DigitalFenceSupported", 0, 1},
          {"RemoteSecureEraseSupported", 0, 1},
          {"SataGen3", 1, 1}},
         {{"SataNegotiatedSpeed", "Unknown"}, {"ErrorString", "*FAULT 42"}},
         {"Vorax"}},
        {"the maker's boot loader, named in lower case",
         R"("model": "x voraxbootloader y", "serial": "S", "firmware": "F")",
         {{"Vorax", 1, 1}},
         {{"ModelNumber", "VoraxBootloader"}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case rebuilds the device and machine from scratch.
        auto device = deviceFor(c.drive);
        EXPECT_EQ(ProtocolIdentifier().identify(device), qvk::core::status::completedSuccessfully());
        for (const Expected& number : c.numbers) {
            // The test expects the 64-bit getter with a name-only Property to return the stored
            // value whatever its width. The width itself is checked on the next line.
            EXPECT_EQ(device.getUint64(qvk::core::Property(number.key, "", "")), number.value) << number.key;
            EXPECT_EQ(device.properties.getSize(number.key), number.width) << number.key;
        }
        for (const auto& [key, text] : c.texts) {
            EXPECT_EQ(device.properties.getString(key), text) << key;
            // contains requires the key to be stored, so an expected empty ErrorString also proves
            // the string was written.
            EXPECT_TRUE(device.properties.contains(key)) << key;
        }
        for (const char* key : c.absent) {
            EXPECT_FALSE(device.properties.contains(key)) << key;
        }
    }
}

// The logical sector size (words 117-118, valid by word 106) sizes every transfer: only a
// power of two from 512 bytes to 64 KiB is taken, otherwise 512 stays.
TEST_F(AtaIdentifierTest, AnUnsupportedLogicalSectorSizeLeaves512)
{
    // words is the logical sector size in 16-bit words, split into word 117 (low half) and word
    // 118 (high half); twice that is the size in bytes. So 32768 gives 65536 and 2048 gives 4096.
    // Cases 128 (256 bytes), 260 (520, not a power of two) and 65536 (131072) all leave 512.
    struct Case {
        uint32_t words;
        uint32_t sectorSize;
    };
    const Case cases[] = {{32768, 65536}, {2048, 4096},      {128, 512},       {260, 512},
                          {65536, 512},   {0x7FFFFF00, 512}, {0xFFFFFFFF, 512}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        auto device =
            deviceFor(R"("model": "M", "serial": "S", "firmware": "F", "identifyWords": {"106": 20480, )"
                      R"("117": )" +
                      std::to_string(c.words & 0xFFFF) + R"(, "118": )" + std::to_string(c.words >> 16) + "}");
        ProtocolIdentifier().identify(device).ignore(); // the properties are what this test reads
        EXPECT_EQ(device.getUint32(properties::SectorSize()), c.sectorSize);
    }
}

TEST_F(AtaIdentifierTest, CheckPowerModeComesFirstUnlessTheDriveIsACsmiMember)
{
    // Runs once as a plain drive and once flagged as a CSMI member.
    for (const bool csmi : {false, true}) {
        SCOPED_TRACE(csmi);
        auto device = deviceFor(R"("model": "M", "serial": "S", "firmware": "F")");
        device.setBool(properties::CSMI(), csmi);
        ProtocolIdentifier().identify(device).ignore(); // the commands sent are what this test reads
        std::vector<BYTE> opcodes;
        // Every ATA pass-through request the simulated driver received, in the order received.
        for (const auto& request : controls(IOCTL_ATA_PASS_THROUGH_DIRECT)) {
            // Byte 6 of CurrentTaskFile is the command register, so this collects the opcode of
            // each command sent.
            opcodes.push_back(request.input[offsetof(ATA_PASS_THROUGH_DIRECT, CurrentTaskFile) + 6]);
        }
        // In the ATA command set, 0xE5 is CHECK POWER MODE and 0xEC is IDENTIFY DEVICE. A CSMI
        // member is sent only IDENTIFY.
        const std::vector<BYTE> expected = csmi ? std::vector<BYTE>{0xEC} : std::vector<BYTE>{0xE5, 0xEC};
        EXPECT_EQ(opcodes, expected);
    }
}

TEST_F(AtaIdentifierTest, TheSmartPathServesADriveWithoutTheAtaSet)
{
    auto device = deviceFor(R"("model": "VORAX SMART ONLY", "serial": "S", "firmware": "F")");
    // Clearing the command sets removes the ATA binding, so only the SMART set added next can
    // serve the identifier.
    device.commandSets.clear();
    auto smart = std::make_shared<qvk::command_paths::smart::msft::CommandPath>(open(drivePath));
    device.addCommandPath(smart);
    device.setCommandSet(qvk::constants::COMMAND_SET_SMART, smart->getName());
    EXPECT_EQ(ProtocolIdentifier().identify(device), qvk::core::status::completedSuccessfully());
    EXPECT_EQ(device.getString(properties::ModelNumber()), "VORAX SMART ONLY");
    // The identify data comes through exactly one SMART receive request and no ATA pass-through at
    // all.
    EXPECT_EQ(controls(SMART_RCV_DRIVE_DATA).size(), 1u);
    EXPECT_TRUE(controls(IOCTL_ATA_PASS_THROUGH_DIRECT).empty());

    // A device with no command set and no path: identify reports notRun and writes no property.
    qvk::core::Device bare;
    EXPECT_EQ(ProtocolIdentifier().identify(bare), qvk::core::status::notRun());
    EXPECT_TRUE(bare.properties.empty());
}

TEST_F(AtaIdentifierTest, AFailedOrShortIdentifyWritesNothing)
{
    auto device = deviceFor(R"("model": "M", "serial": "S", "firmware": "F")");
    // The simulated pass-through is made to fail with ERROR_IO_DEVICE, and identify must then
    // report something other than success.
    machine->failNext(IOCTL_ATA_PASS_THROUGH_DIRECT, 2, ERROR_IO_DEVICE);
    const qvk::core::Status failed = ProtocolIdentifier().identify(device);
    EXPECT_NE(failed, qvk::core::status::completedSuccessfully());
    EXPECT_EQ(device.properties.size(), 1u); // its path alone

    // The same device is identified again, this time with a shortened reply, and ModelNumber must
    // stay unwritten.
    machine->shortenNext(IOCTL_ATA_PASS_THROUGH_DIRECT, 2, 40);
    ProtocolIdentifier().identify(device).ignore(); // what it wrote is what this test reads
    EXPECT_FALSE(device.properties.contains(properties::ModelNumber()));
}

} // namespace
