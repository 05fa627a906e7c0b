// The NVMe identifier against simulated NVMe drives described in a few fields, through the
// inbox NVMe driver (its port for NVMe commands, its disk for the SCSI translation) and
// the RAID driver; the namespace a device stands for is settled as Windows shows it.
#include "qvk/protocol_identifiers/nvme/ProtocolIdentifier_NVME.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <set>

#include "platform/sim/devices/ScsiDevice.h"
#include "platform/sim/devices/ScsiResponses.h"
#include "platform/sim/drivers/InboxDiskDriver.h"
#include "platform/sim/drivers/NvmeInboxDriver.h"
#include "platform/sim/devices/NvmeController.h"
#include "platform/win32/Scsi.h"
#include "platform/win32/Storage.h"
#include "qvk/command_paths/win/nvme/command_path_nvme_msft/CommandPath_NVME_MSFT.h"
#include "qvk/command_paths/win/nvme/command_path_nvme_vsx/CommandPath_NVME_VSX.h"
#include "qvk/command_paths/win/scsi/command_path_scsi_msft/CommandPath_SCSI_MSFT.h"
#include "qvk/core/Device.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/protocol_identifiers/nvme/NamespaceSupport.h"
#include "tests/qvk/command_paths/InboxStack.h"
#include "tests/support/LogCapture.h"

namespace {

namespace properties = qvk::core::properties;
using marlux::testing::LogCapture;
using qvk::protocol_identifiers::nvme::ProtocolIdentifier;

// The NVMe port, which takes NVMe commands. The disk below is the path for the SCSI translation.
constexpr char port[] = "\\\\.\\Scsi2:";
constexpr char disk[] = "\\\\.\\PhysicalDrive2";
// The NamespaceId value the identifier stores when no namespace applies. This differs from leaving
// the key unset, which the namespace test expects as nullopt.
constexpr uint32_t none = 0xFFFFFFFF;

// Where the lines that begin with start were logged ("<file> <function>" each).
std::set<std::string> sitesOfLines(const LogCapture& log, const std::string& start)
{
    std::set<std::string> sites;
    for (const auto& record : log.records()) {
        if (const auto at = record.text.find(start); at != std::string::npos) {
            const auto found = log.sitesOf(record.text.substr(at));
            sites.insert(found.begin(), found.end());
        }
    }
    return sites;
}

// Identify commands as the inbox driver received them: CNS and NSID.
using IdentifySent = std::pair<DWORD, DWORD>;

class NvmeIdentifierTest : public marlux::testing::InboxStack {
protected:
    // One drive ("d"): its port, and a disk for each namespace listed in disks.
    void useDrive(const std::string& drive, std::vector<int> disks = {1})
    {
        // Disk i becomes PhysicalDrive(2+i), bound to namespace disks[i]. For example, {2} makes
        // PhysicalDrive2 stand for namespace 2. An empty list leaves only the port, so such cases
        // must use `device(nullptr)`.
        std::string endpoints = R"([{"path": "\\\\.\\Scsi2:", "driver": "nvmeInbox", "device": "d"})";
        for (std::size_t i = 0; i < disks.size(); ++i) {
            endpoints += R"(, {"path": "\\\\.\\PhysicalDrive)" + std::to_string(2 + i) +
                         R"(", "driver": "nvmeInbox", "device": "d", "namespace": )" + std::to_string(disks[i]) + "}";
        }
        endpoints += "]";
        // The old installation is dropped before the machine is replaced.
        install.reset();
        machine = platform::sim::Machine::fromJson(R"({"devices": [{"id": "d", "type": "nvmeDrive", )" + drive +
                                                       R"(}], "endpoints": )" + endpoints + "}",
                                                   "drive");
        install = std::make_unique<platform::sim::MachineInstall>(machine);
    }

    // A device on the drive's port; with a disk path, also its SCSI translation.
    qvk::core::Device device(const char* diskPath = disk)
    {
        qvk::core::Device device;
        // With no disk path the device is named by its port and gets no SCSI path, so no SCSI
        // command can be sent.
        device.setString(properties::DevicePath(), diskPath == nullptr ? port : diskPath);
        auto nvme = std::make_shared<qvk::command_paths::nvme::msft::CommandPath>(open(port));
        device.addCommandPath(nvme);
        device.setCommandSet(qvk::constants::COMMAND_SET_NVME, nvme->getName());
        if (diskPath != nullptr) {
            auto scsi = std::make_shared<qvk::command_paths::scsi::msft::CommandPath>(open(diskPath));
            device.addCommandPath(scsi);
            device.setCommandSet(qvk::constants::COMMAND_SET_SCSI, scsi->getName());
        }
        return device;
    }

    // Decodes each recorded IOCTL_STORAGE_QUERY_PROPERTY input. Only protocol-specific NVMe
    // Identify requests are kept, as (ProtocolDataRequestValue, ProtocolDataRequestSubValue)
    // pairs, in the order sent.
    std::vector<IdentifySent> identifies() const
    {
        std::vector<IdentifySent> sent;
        for (const auto& request : controls(IOCTL_STORAGE_QUERY_PROPERTY)) {
            STORAGE_PROPERTY_QUERY query{};
            STORAGE_PROTOCOL_SPECIFIC_DATA data{};
            // The protocol-specific data sits at AdditionalParameters inside the query. Inputs too
            // short to hold it are skipped, not read past.
            const std::size_t at = offsetof(STORAGE_PROPERTY_QUERY, AdditionalParameters);
            if (request.input.size() < at + sizeof(data)) {
                continue;
            }
            std::memcpy(&query, request.input.data(), sizeof(query));
            std::memcpy(&data, request.input.data() + at, sizeof(data));
            if (query.PropertyId == StorageAdapterProtocolSpecificProperty && data.DataType == NVMeDataTypeIdentify) {
                sent.emplace_back(data.ProtocolDataRequestValue, data.ProtocolDataRequestSubValue);
            }
        }
        return sent;
    }

    std::unique_ptr<platform::sim::MachineInstall> install;
};

struct Expected {
    const char* key;
    uint64_t value;
    uint32_t width;
};

// Presence is checked first, because a missing key reads back as 0 and would pass for an expected
// value of 0.
void expectNumbers(const qvk::core::Device& device, const std::vector<Expected>& numbers)
{
    for (const Expected& number : numbers) {
        EXPECT_TRUE(device.properties.contains(number.key)) << number.key;
        EXPECT_EQ(device.properties.getUint64(number.key), number.value) << number.key;
        EXPECT_EQ(device.properties.getSize(number.key), number.width) << number.key;
    }
}

TEST_F(NvmeIdentifierTest, ControllerFieldsBecomeProperties)
{
    struct Case {
        const char* what;
        const char* drive;
        std::vector<Expected> numbers;
        std::vector<const char*> absent;
    };
    // The fields that must all be missing when the controller reports version 0.0.0.
    const std::vector<const char*> gated = {"NVMe1Point1OrGreater", "NVMe1Point2OrGreater",
                                            "NVMe1Point3OrGreater", "NVMe1Point4OrGreater",
                                            "SanitizeSupported",    "FirmwareUpdateGranularityRequirements"};
    // In the 2.0 case, a granularity of 255 yields 1044480, which is 255 × 4096. The last case's
    // rpmbs 16777217 is 0x01000001 and yields RPMBSupported 1 and RPMBAccessSize 1. A 1.3
    // controller leaves NVMe1Point4OrGreater absent, not 0.
    const Case cases[] = {
        {"the maker's 1.4 drive",
         R"("model": "VORAX CSHH9XE512G5T", "serial": "PHCS0512", "sanitize": ["crypto", "block"],
            "maxNamespaces": 4, "namespaceManagement": true,
            "namespaces": [{"id": 1, "media": {"sectorSize": 512, "sectors": 2048}}])",
         {{"Vorax", 1, 1},
          {"NVMeMajorVersion", 1, 2},
          {"NVMeMinorVersion", 4, 1},
          {"NVMeTertiaryVersion", 0, 1},
          {"NVMe1Point1OrGreater", 1, 1},
          {"NVMe1Point4OrGreater", 1, 1},
          {"SanitizeSupported", 1, 1},
          {"SanitizeCryptoScrambleSupported", 1, 1},
          {"SanitizeBlockEraseSupported", 1, 1},
          {"SanitizeOverwriteSupported", 0, 1},
          {"FirmwareUpdateGranularityRequirements", 4096, 4},
          {"NumberOfNamespacesSupported", 4, 4},
          {"NamespaceManagementSupported", 1, 1},
          {"FormatNVMSupported", 1, 1},
          {"NVMeControllerID", 1, 2},
          {"MaximumDataTransferSize", 5, 1},
          {"NumErrorLogPageEntries", 63, 2},
          {"TelemetryLogSupported", 0, 1}},
         {"RPMBSupported", "SupportPersistentEventLog"}},
        // A 2.0 controller is newer than 1.4: it gets every version-gated field.
        {"version 2.0",
         R"("identify": {"version": "2.0.0"}, "firmware": {"slots": ["1.0"], "granularity": 255})",
         {{"NVMeMajorVersion", 2, 2},
          {"NVMeMinorVersion", 0, 1},
          {"NVMe1Point3OrGreater", 1, 1},
          {"NVMe1Point4OrGreater", 1, 1},
          {"FirmwareUpdateGranularityRequirements", 1044480, 4}},
         {}},
        {"a controller before 1.2 reports no version",
         R"("identify": {"version": "0.0.0"})",
         {{"NVMeMajorVersion", 1, 4}, {"NVMeMinorVersion", 0, 1}},
         gated},
        {"another maker's drive claiming every optional command",
         R"("vendorId": 57767, "model": "KESTRILUM NV1200",
            "identify": {"version": "1.3.0", "oacs": 63, "lpa": 58, "oncs": 255, "fna": 4,
                         "rpmbs": 16777217, "pels": 4096})",
         {{"TCGSupported", 1, 1},
          {"DirectivesSupported", 1, 1},
          {"SelfTestSupported", 1, 1},
          {"FormatNVMCryptoEraseSupported", 1, 1},
          {"SupportCommandEffectsLog", 1, 1},
          {"SupportPersistentEventLog", 1, 1},
          {"PELLogSizeMax", 4096, 4},
          {"SupportCommandEffectsLogEnhancements", 1, 1},
          {"TelemetryLogSupported", 1, 1},
          {"RPMBSupported", 1, 1},
          {"RPMBAccessSize", 1, 4},
          {"TrimSupported", 1, 1},
          {"OptionalNVMCompareSupported", 1, 2},
          {"OptionalNVMWriteUncorrectableSupported", 1, 2},
          {"OptionalNVMDatasetMgmtSupported", 1, 2},
          {"OptionalNVMVerifySupported", 1, 2},
          {"NVMe1Point3OrGreater", 1, 1}},
         {"Vorax", "NVMe1Point4OrGreater"}},
    };
    // Each case builds a fresh drive with one disk, PhysicalDrive2, for namespace 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        useDrive(c.drive);
        auto identified = device();
        EXPECT_EQ(ProtocolIdentifier().identify(identified), qvk::core::status::completedSuccessfully());
        expectNumbers(identified, c.numbers);
        for (const char* key : c.absent) {
            EXPECT_FALSE(identified.properties.contains(key)) << key;
        }
        // Every case, whatever the drive, must keep a 1024-byte VendorUniqueIdentifyPayload.
        EXPECT_EQ(identified.properties.getSize("VendorUniqueIdentifyPayload"), 1024u);
    }
}

// A controller whose Identify Controller data is a page built here byte by byte, at the
// offsets the NVMe standard gives; it refuses every other command.
class HandBuiltController : public platform::sim::Device, public platform::sim::NvmeController {
public:
    explicit HandBuiltController(std::vector<BYTE> page) : Device("hand"), page_(std::move(page)) {}
    std::string type() const override { return "hand"; }
    platform::sim::NvmeResult execute(const platform::sim::NvmeCommand& command, platform::sim::DeviceEffects&) override
    {
        // Opcode 0x06 with CNS 1 in the low byte of CDW10 is Identify Controller. Every namespace
        // identify falls through to the refusal below.
        if (command.entry.dword0.opcode == 0x06 && (command.entry.cdw10 & 0xFF) == 0x01) { // Identify Controller
            std::vector<BYTE> data = page_;
            // The page is cut to the requested length, never padded, so a short request gets a
            // short answer.
            data.resize(std::min(data.size(), command.dataInLength));
            return platform::sim::NvmeResult::completed(std::move(data));
        }
        return platform::sim::NvmeResult::refused(platform::sim::nvme_status::genericType,
                                                  platform::sim::nvme_status::invalidField);
    }

private:
    std::vector<BYTE> page_;
};

// MTFA (bytes 270-271, 100 ms units) bounds an activation without a reset, which FRMW
// (byte 260) bit 4 says the controller can do: only then is it the time the drive gives.
// Bytes 214-215 are reserved, whatever they hold.
TEST_F(NvmeIdentifierTest, TheActivationTimeIsMtfaWhereTheControllerActivatesWithoutAReset)
{
    // With FRMW bit 4 set, MTFA 300 × 100 ms gives 30 s, and 0xFFFF gives 6,553,500 ms. With 0x0E,
    // bit 4 is clear, so there is no time and the flag is false. A time held only in bytes 214-215
    // counts for nothing.
    const struct {
        const char* what;
        BYTE frmw;
        WORD mtfa;
        WORD reserved214;
        std::optional<std::chrono::milliseconds> expected;
        bool withoutReset;
    } cases[] = {
        {"30 s without a reset", 0x10, 300, 0, std::chrono::seconds(30), true},
        {"the largest value", 0x1F, 0xFFFF, 0, std::chrono::milliseconds(6'553'500), true},
        {"only the reserved bytes hold a time", 0x10, 0, 300, std::nullopt, true},
        {"no activation without a reset", 0x0E, 300, 0, std::nullopt, false},
        {"no time given", 0x10, 0, 0, std::nullopt, true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        std::vector<BYTE> page(4096, 0);
        std::memcpy(page.data() + 24, "VORAX HAND BUILT", 16); // MN
        page[260] = test.frmw;
        // MTFA and the reserved word are written little-endian, low byte first.
        page[270] = static_cast<BYTE>(test.mtfa);
        page[271] = static_cast<BYTE>(test.mtfa >> 8);
        page[214] = static_cast<BYTE>(test.reserved214);
        page[215] = static_cast<BYTE>(test.reserved214 >> 8);
        auto controller = std::make_shared<HandBuiltController>(page);
        install.reset();
        // An empty machine, with the controller and its port endpoint added by hand.
        machine = platform::sim::Machine::fromJson("{}");
        install = std::make_unique<platform::sim::MachineInstall>(machine);
        machine->addDevice(controller);
        machine->addEndpoint(port, std::make_shared<platform::sim::NvmeInboxDriver>(controller, 0));
        auto identified = device(nullptr);
        // Both fields start opposite to what the case expects. The test therefore sees identify
        // overwrite them, including setting the time back to nullopt.
        identified.firmwareActivationTime = std::chrono::hours(1); // what an earlier identification read
        identified.activatesFirmwareWithoutReset = !test.withoutReset;
        ProtocolIdentifier().identify(identified).ignore(); // the fields are what this test reads
        EXPECT_EQ(identified.getString(properties::ModelNumber()), "VORAX HAND BUILT");
        EXPECT_EQ(identified.firmwareActivationTime, test.expected);
        EXPECT_EQ(identified.activatesFirmwareWithoutReset, test.withoutReset);
    }
}

TEST_F(NvmeIdentifierTest, TheNamespacesFormatGivesCapacityAndSectorSize)
{
    struct Case {
        const char* format;
        DWORD sectorSize;
        std::vector<Expected> numbers;
    };
    // In the first case, 1000 sectors gives a MaximumLBA of 999 in 8 bytes. Extended metadata adds
    // its 8 bytes to the 512 of data, so SectorSize is 520. DPS 9 has PI type 1 in bits 2:0 and
    // bit 3 set, hence Location 1. Without "extended", SectorSize equals the data size.
    const Case cases[] = {
        {R"({"metadataSize": 8, "extended": true, "dpc": 31, "dps": 9})",
         512,
         {{"MaximumLBA", 999, 8},
          {"LBAFormat", 0, 2},
          {"NumLBAFormats", 1, 1},
          {"MetadataSize", 8, 2},
          {"MetadataSetting", 1, 1},
          {"SectorDataSize", 512, 4},
          {"SectorSize", 520, 4},
          {"EndToEndDataProtCapabilities", 31, 1},
          {"ProtectionInformation", 1, 1},
          {"ProtectionInformationLocation", 1, 1}}},
        {R"({"metadataSize": 8})",
         4096,
         {{"LBAFormat", 1, 2}, {"MetadataSetting", 0, 1}, {"SectorDataSize", 4096, 4}, {"SectorSize", 4096, 4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        useDrive(R"("namespaces": [{"id": 1, "format": )" + std::string(c.format) + R"(, "media": {"sectorSize": )" +
                 std::to_string(c.sectorSize) + R"(, "sectors": 1000}}])");
        auto identified = device();
        ProtocolIdentifier().identify(identified).ignore(); // the properties are what this test reads
        EXPECT_EQ(identified.getUint32(properties::NamespaceId()), 1u);
        expectNumbers(identified, c.numbers);
    }
}

// A data size the drive reports (2^LBADS) sizes every transfer: only 512 bytes to 64 KiB is
// taken, and the namespace's size, counted in those blocks, goes with it.
TEST_F(NvmeIdentifierTest, AnUnsupportedLbaDataSizeIsIgnoredWithTheNamespacesSize)
{
    struct Case {
        int lbads;
        std::optional<uint32_t> sectorSize;
    };
    // 16 (64 KiB) and 12 are accepted. 8 is 256 bytes, below the range, and 17 is 128 KiB, above
    // it. 41 and 255 exceed any 32-bit size.
    const Case cases[] = {{16, 65536},        {12, 4096},         {8, std::nullopt},  {17, std::nullopt},
                          {28, std::nullopt}, {41, std::nullopt}, {255, std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lbads);
        useDrive(R"("namespaces": [{"id": 1, "format": {"lbads": )" + std::to_string(c.lbads) +
                 R"(}, "media": {"sectorSize": 512, "sectors": 1000}}])");
        LogCapture log;
        auto identified = device();
        ProtocolIdentifier().identify(identified).ignore(); // the properties are what this test reads
        // Both size keys appear or vanish together, and an absent key reads as 0.
        for (const auto& key : {properties::SectorSize(), properties::SectorDataSize()}) {
            EXPECT_EQ(identified.properties.contains(key), c.sectorSize.has_value()) << key.getKey();
            EXPECT_EQ(identified.getUint32(key), c.sectorSize.value_or(0)) << key.getKey();
        }
        // The namespace's size goes with its rejected block size.
        EXPECT_EQ(identified.properties.contains(properties::MaximumLBA()), c.sectorSize.has_value());
        // A rejected size is logged exactly once, and an accepted one is not logged at all.
        EXPECT_EQ(
            log.withMessage("Ignoring the namespace's size: unsupported LBA data size 2^" + std::to_string(c.lbads))
                .size(),
            c.sectorSize ? 0u : 1u);
        // The controller's and the namespace's rows are steps of identify: their lines are its own.
        const std::set<std::string> identify{"ProtocolIdentifier_NVME.cpp identify"};
        EXPECT_EQ(sitesOfLines(log, "idData->PCIVendorID = "), identify);
        if (!c.sectorSize) {
            EXPECT_EQ(sitesOfLines(log, "Ignoring the namespace's size: "), identify);
        }
    }
}

TEST_F(NvmeIdentifierTest, TheNamespaceIsSettledAsWindowsNumbersDisks)
{
    // Namespace 1 has an NGUID and an EUI-64, 2 has only an NGUID, and 3 has only an EUI-64. Their
    // sizes are 100, 200 and 300 sectors, so MaximumLBA is 99, 199 or 299.
    const std::string three = R"("maxNamespaces": 4, "namespaces": [
        {"id": 1, "nguid": "11111111111111111111111111111111", "eui64": "1111111111111111",
         "media": {"sectorSize": 512, "sectors": 100}},
        {"id": 2, "nguid": "22222222222222222222222222222222", "media": {"sectorSize": 512, "sectors": 200}},
        {"id": 3, "eui64": "3333333333333333", "media": {"sectorSize": 512, "sectors": 300}}])";
    struct Case {
        const char* what;
        std::string drive;
        std::vector<int> disks;
        bool scsi;
        std::optional<int32_t> lun;
        std::optional<uint32_t> presetNamespace;
        std::optional<uint32_t> settled;
        std::vector<IdentifySent> sent; // after Identify Controller
        std::optional<uint64_t> maximumLba;
    };
    // In the LUN-5 case, LUN+1 (namespace 6) is tried first, then the active list (CNS 2) is read.
    // The search starts at position 5 mod 3, which is 2, so namespace 3 is tried, then it wraps to
    // namespace 1, which matches disk 1. A preset NamespaceId is kept, and none sends no namespace
    // identify.
    const Case cases[] = {
        {"a namespace the device already has", three, {1}, true, std::nullopt, 3, 3, {{0, 3}}, 299},
        {"none applies", three, {1}, true, std::nullopt, none, none, {}, std::nullopt},
        // Without identifiers the translation names the namespace in its name string.
        {"the name string",
         R"("maxNamespaces": 2, "namespaces": [{"id": 2, "media": {"sectorSize": 512,
            "sectors": 20}}])",
         {2},
         true,
         std::nullopt,
         std::nullopt,
         2,
         {{0, 2}},
         19},
        // Page 83h gives the NGUID and EUI-64; the LUN points the search: 6 first, then
        // the attached namespaces from position 5 mod 3.
        {"the LUN-rotated search", three, {1}, true, 5, std::nullopt, 1, {{0, 6}, {2, 0}, {0, 3}, {0, 1}}, 99},
        {"LUN 0 finds its namespace at once", three, {1}, true, 0, std::nullopt, 1, {{0, 1}}, 99},
        {"LUN 0 on namespace 2: 1, 1 and 2 are tried",
         three,
         {2},
         true,
         0,
         std::nullopt,
         2,
         {{0, 1}, {2, 0}, {0, 1}, {0, 2}},
         199},
        {"without page 83h identifiers namespace 1 matches", three, {}, false, 0, std::nullopt, 1, {{0, 1}}, 99},
        // An inactive namespace answers zeros, which match nothing, not even a device
        // without identifiers.
        {"an all-zero namespace never matches",
         R"("maxNamespaces": 2, "namespaces": [
            {"id": 1, "attached": false, "media": {"sectorSize": 512, "sectors": 10}},
            {"id": 2, "media": {"sectorSize": 512, "sectors": 20}}])",
         {},
         false,
         0,
         std::nullopt,
         2,
         {{0, 1}, {2, 0}, {0, 2}},
         19},
        {"one namespace",
         R"("namespaces": [{"id": 1, "media": {"sectorSize": 512, "sectors": 10}}])",
         {},
         false,
         std::nullopt,
         std::nullopt,
         1,
         {{0, 1}},
         9},
        {"several namespaces, managed, no LUN",
         three + R"(, "namespaceManagement": true)",
         {},
         false,
         std::nullopt,
         std::nullopt,
         none,
         {},
         std::nullopt},
        {"several namespaces, no LUN, no management",
         three,
         {},
         false,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         {},
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        useDrive(c.drive, c.disks);
        // Cases without SCSI use the port alone, so no page 83h or name string is available.
        auto identified = device(c.scsi ? disk : nullptr);
        if (c.lun) {
            identified.setInt32(properties::Lun(), *c.lun);
        }
        if (c.presetNamespace) {
            identified.setUint32(properties::NamespaceId(), *c.presetNamespace);
        }
        ProtocolIdentifier().identify(identified).ignore(); // the properties are what this test reads
        EXPECT_EQ(identified.properties.contains(properties::NamespaceId()), c.settled.has_value());
        if (c.settled) {
            EXPECT_EQ(identified.getUint32(properties::NamespaceId()), *c.settled);
        }
        auto sent = identifies();
        ASSERT_FALSE(sent.empty());
        // The first identify is always Identify Controller (CNS 1, NSID 0). It is removed so the
        // rest can be compared with the case.
        EXPECT_EQ(sent.front(), (IdentifySent{1, 0}));
        sent.erase(sent.begin());
        EXPECT_EQ(sent, c.sent);
        EXPECT_EQ(identified.properties.contains(properties::MaximumLBA()), c.maximumLba.has_value());
        if (c.maximumLba) {
            EXPECT_EQ(identified.getUint64(properties::MaximumLBA()), *c.maximumLba);
        }
        // Without a SCSI path, no SCSI pass-through may be issued at all.
        if (!c.scsi) {
            EXPECT_TRUE(controls(IOCTL_SCSI_PASS_THROUGH_DIRECT).empty());
        }
    }
}

TEST_F(NvmeIdentifierTest, PageIdentifiersKeepTheDevicesByteOrder)
{
    useDrive(R"("maxNamespaces": 2, "namespaces": [{"id": 1, "nguid": "00112233445566778899AABBCCDDEEFF",
        "eui64": "0102030405060708", "media": {"sectorSize": 512, "sectors": 100}}])");
    auto identified = device();
    const LogCapture log;
    // Only the page 83h step runs here, not a whole identify.
    qvk::protocol_identifiers::nvme::addAttributesFromInquiry83H(identified);
    // The walk over the page's descriptors is the step that reads the page.
    EXPECT_EQ(sitesOfLines(log, "Found "),
              std::set<std::string>{"ProtocolIdentifier_NVME.win.cpp addAttributesFromInquiry83H"});
    ASSERT_EQ(identified.properties.getSize(properties::NGUID()), 16u);
    // The NGUID keeps the device's byte order, 00 first and FF last.
    EXPECT_EQ(identified.properties.getBytes(properties::NGUID())[0], 0x00);
    EXPECT_EQ(identified.properties.getBytes(properties::NGUID())[1], 0x11);
    EXPECT_EQ(identified.properties.getBytes(properties::NGUID())[15], 0xFF);
    // The EUI-64 bytes 01..08 are read little-endian as a 64-bit number.
    EXPECT_EQ(identified.getUint64(properties::EUI64()), 0x0807060504030201u);
    // The identifiers alone do not settle a namespace, so NamespaceId stays unset.
    EXPECT_FALSE(identified.properties.contains(properties::NamespaceId()));
}

TEST_F(NvmeIdentifierTest, TheRaidDriverServesOneNamespace)
{
    install.reset();
    // A RAID endpoint with one member at target 1 on a drive with one 64-sector namespace.
    machine = platform::sim::Machine::fromJson(R"({"devices": [{"id": "m", "type": "nvmeDrive",
        "namespaces": [{"id": 1, "media": {"sectorSize": 512, "sectors": 64}}]}],
        "endpoints": [{"path": "\\\\.\\Scsi6:", "driver": "vsxRaid",
                       "members": [{"pathId": 0, "targetId": 1, "lun": 0, "device": "m"}]}]})");
    install = std::make_unique<platform::sim::MachineInstall>(machine);
    qvk::core::Device member;
    // Only the target and the NVMe set are given; there is no SCSI command set.
    member.setInt32(properties::TargetID(), 1);
    auto path = std::make_shared<qvk::command_paths::nvme::vsx::CommandPath>(open("\\\\.\\Scsi6:"));
    member.addCommandPath(path);
    member.setCommandSet(qvk::constants::COMMAND_SET_NVME, path->getName());
    LogCapture log;
    ProtocolIdentifier().identify(member).ignore(); // the properties are what this test reads
    EXPECT_EQ(member.getUint32(properties::NamespaceId()), 1u);
    // 64 sectors gives a MaximumLBA of 63.
    EXPECT_EQ(member.getUint64(properties::MaximumLBA()), 63u);
    EXPECT_EQ(log.withMessage("Setting namespace id to 1 as there is no SCSI command set and VSX and (VSXe RAID) only "
                              "supports one namespace and we had a positive IC.NN value.")
                  .size(),
              1u);
}

// A SCSI target whose Device Identification page is longer than the first request reads.
class LongPageTarget : public platform::sim::Device, public platform::sim::ScsiDevice {
public:
    explicit LongPageTarget(WORD pageLength) : Device("long"), pageLength_(pageLength) {}
    std::string type() const override { return "long"; }
    platform::sim::ScsiResult execute(const platform::sim::ScsiCommand& command, platform::sim::DeviceEffects&) override
    {
        // The allocation length is read big-endian from CDB bytes 3-4, and each request is
        // recorded in order.
        allocations.push_back(static_cast<WORD>(command.cdb[3] << 8 | command.cdb[4]));
        // A page of pageLength_ bytes plus the 4-byte header. Its length is written big-endian at
        // bytes 2-3.
        std::vector<BYTE> page(4 + pageLength_, 0);
        page[1] = 0x83;
        page[2] = static_cast<BYTE>(pageLength_ >> 8);
        page[3] = static_cast<BYTE>(pageLength_);
        // One SCSI name string of version 1.0 naming namespace 7, then padding descriptors.
        page[5] = 0x08;
        page[7] = 68;
        std::memcpy(page.data() + 8 + 44, "0007", 4);
        platform::sim::ScsiResult result;
        // Only as much as was allocated comes back, so the header's length tells the reader
        // whether more remains.
        page.resize(std::min<std::size_t>(page.size(), command.dataInLength));
        result.data = std::move(page);
        return result;
    }

    std::vector<WORD> allocations;

private:
    WORD pageLength_;
};

TEST_F(NvmeIdentifierTest, ALongerPageIsAskedForAgainWhole)
{
    struct Case {
        WORD pageLength;
        std::vector<WORD> allocations;
    };
    // 507 + 4 = 511 fits the first 511-byte request. 508 + 4 = 512 needs a second request for 512,
    // and 600 needs 604. 65535 + 4 exceeds a 16-bit length, so the second request is capped at
    // 65535.
    const Case cases[] = {{507, {511}}, {508, {511, 512}}, {600, {511, 604}}, {65535, {511, 65535}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pageLength);
        auto target = std::make_shared<LongPageTarget>(c.pageLength);
        install.reset();
        machine = platform::sim::Machine::fromJson("{}");
        install = std::make_unique<platform::sim::MachineInstall>(machine);
        machine->addDevice(target);
        machine->addEndpoint(
            disk, std::make_shared<platform::sim::InboxDiskDriver>(target, platform::sim::InboxDiskDriver::Port::Scsi));
        qvk::core::Device device;
        auto scsi = std::make_shared<qvk::command_paths::scsi::msft::CommandPath>(open(disk));
        device.addCommandPath(scsi);
        device.setCommandSet(qvk::constants::COMMAND_SET_SCSI, scsi->getName());
        qvk::protocol_identifiers::nvme::addAttributesFromInquiry83H(device);
        EXPECT_EQ(target->allocations, c.allocations);
        EXPECT_EQ(device.getUint32(properties::NamespaceId()), 7u);
    }
}

TEST_F(NvmeIdentifierTest, HostileDesignatorsAndShortDataAreNeverReadPast)
{
    using qvk::protocol_identifiers::nvme::parseDeviceIdentificationPage;
    // A name string that claims more bytes than came back, after one that fits.
    std::vector<BYTE> page(4 + 12 + 4 + 10, 0);
    page[4 + 1] = 0x02;
    page[4 + 3] = 8;
    page[4 + 4] = 0xAB;
    page[16 + 1] = 0x08;
    page[16 + 3] = 68;
    LogCapture log;
    const auto found = parseDeviceIdentificationPage(page.data(), page.size());
    ASSERT_TRUE(found.eui64.has_value());
    EXPECT_EQ((*found.eui64)[0], 0xAB);
    EXPECT_FALSE(found.namespaceId.has_value());
    EXPECT_EQ(log.withMessage("Skipping final descriptor, not enough output data to parse").size(), 1u);
    // A name string whose namespace digits are not hexadecimal: FFFFFFFFh.
    std::vector<BYTE> named(4 + 4 + 68, 'x');
    named[4 + 1] = 0x08;
    named[4 + 3] = 68;
    EXPECT_EQ(parseDeviceIdentificationPage(named.data(), named.size()).namespaceId, 0xFFFFFFFFu);

    // Identify Controller cut short: no controller property, the namespace step still runs.
    useDrive(R"("namespaces": [{"id": 1, "media": {"sectorSize": 512, "sectors": 10}}])");
    // The first property query is Identify Controller, and it is cut to 100 bytes.
    machine->shortenNext(IOCTL_STORAGE_QUERY_PROPERTY, 1, 100);
    auto identified = device(nullptr);
    ProtocolIdentifier().identify(identified).ignore(); // the properties are what this test reads
    EXPECT_FALSE(identified.properties.contains(properties::ModelNumber()));
    // Without the controller's NN the controller counts as having no namespace.
    EXPECT_EQ(identified.getUint32(properties::NamespaceId()), none);
    EXPECT_FALSE(identified.properties.contains(properties::MaximumLBA()));
}

TEST_F(NvmeIdentifierTest, OnlyTheNvmeOrRegisterSetsAreServed)
{
    qvk::core::Device bare;
    LogCapture log;
    // A device with no command set is notRun, and no properties are added.
    EXPECT_EQ(ProtocolIdentifier().identify(bare), qvk::core::status::notRun());
    EXPECT_TRUE(bare.properties.empty());
    // The namespace step still runs on an empty buffer and logs that it has 0 bytes.
    EXPECT_EQ(log.withMessage("Not parsing namespace identify data. Not enough bytes: 0").size(), 1u);
}

} // namespace
