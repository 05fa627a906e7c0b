// The vendor SMART attribute log: entries decoded into records and their XML, on the
// Get Log Page base it reads through.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "qvk/commands/commands_nvme/Commands_NVME.h"
#include "qvk/core/Device.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/XmlElement.h"
#include "qvk/features/nvme_get_log/NVMeGetLog_SMARTAttribute.h"
#include "qvk/features/nvme_get_log/NVMeGetLog_SMARTHealthLog.h"
#include "qvk/features/smart/SmartAttribute.h"
#include "qvk/protocol_results/protocol_result_nvme/ProtocolResult_NVME.h"
#include "qvk/protocol_results/protocol_result_nvme/StatusCodes_NVME.h"
#include "tests/support/ScriptedCommandPath.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/XmlText.h"

namespace {

using marlux::testing::ScriptedCommandPath;
using qvk::core::Payload;
using qvk::core::PropertyMap;
using qvk::core::Status;
using qvk::features::nvme_get_log::NVMeGetLog;
using qvk::features::nvme_get_log::NVMeGetLog_SMARTAttribute;
using qvk::features::nvme_get_log::NVMeGetLog_SMARTHealthLog;
using qvk::features::smart::SmartAttributes;
namespace properties = qvk::core::properties;
namespace status = qvk::core::status;

// One vendor attribute. normalized defaults to 100, and only the low 48 bits of raw are written.
struct Entry {
    std::uint8_t id;
    std::uint8_t normalized = 100;
    std::uint64_t raw = 0; // 48 bits
};

// A log of 12-byte entries; the bytes no field uses are filled so they show if read.
Payload logOf(const std::vector<Entry>& entries, std::uint32_t size = 516)
{
    Payload log(size);
    for (std::uint32_t i = 0; i < entries.size(); ++i) {
        const std::uint32_t at = 12 * i;
        std::uint8_t entry[12] = {entries[i].id, 0x5A, 0x5A, entries[i].normalized, 0x5A};
        for (std::uint32_t b = 0; b < 6; ++b) {
            entry[5 + b] = static_cast<std::uint8_t>(entries[i].raw >> (8 * b));
        }
        entry[11] = 0x5A;
        for (std::uint32_t b = 0; b < 12 && at + b < size; ++b) {
            log.at(at + b) = entry[b];
        }
    }
    return log;
}

// The properties the decoder receives for the maker's NVMe drives, which enable the drive-specific
// handling of attribute 0D.
PropertyMap makersNvmeDrive()
{
    PropertyMap map;
    map.setBool(properties::Vorax(), true);
    map.setBool(properties::VoraxNVMe(), true);
    return map;
}

TEST(VendorAttributeLog, EveryWholeEntryWithAnIdentifierBecomesARecord)
{
    // 43 entries fill all 516 bytes. Entry 1 has id 0, so 42 records remain.
    std::vector<Entry> entries(43, Entry{0xE2});
    entries[1] = {0x00, 7, 7};
    entries[42] = {0xF6, 1, 3};
    const SmartAttributes records = NVMeGetLog_SMARTAttribute::decodeAttributes(logOf(entries), makersNvmeDrive());
    ASSERT_EQ(records.size(), 42u) << "an empty entry is skipped and the walk goes on";
    EXPECT_EQ(records.back()->name, "F6");
    // 0xF6 is not a byte counter, so it gets no RawBytes value.
    EXPECT_FALSE(records.back()->values.contains(properties::RawBytes()));

    const SmartAttributes one =
        NVMeGetLog_SMARTAttribute::decodeAttributes(logOf({{0x0D, 0x61, 0x010000000001}}), makersNvmeDrive());
    ASSERT_EQ(one.size(), 1u);
    const auto& record = *one[0];
    EXPECT_EQ(record.name, "0D");
    EXPECT_EQ(record.values.getString(properties::ID()), "0D");
    EXPECT_EQ(record.values.getString(properties::Description()), "Vendor Specific");
    EXPECT_EQ(record.values.getUint64(properties::Raw()), 0x010000000001u);
    EXPECT_EQ(record.values.getUint32(properties::Normalized()), 0x61u);
    EXPECT_EQ(record.values.getString(properties::Action()), "Pass");
    // Attribute 0D of the maker's NVMe drives is composite.
    EXPECT_EQ(record.values.getUint64("CorrectedReadErrors"), 0x0100u);
    EXPECT_EQ(record.values.getUint64("LBAsRead"), 1u);
    // Seven values: the five common ones plus the two composite parts.
    EXPECT_EQ(record.values.size(), 7u);
}

// F4, F5 and F8 are shifted left by 25 bits, one 32 MiB unit each. Shifting the 48-bit maximum
// drops the top bits beyond 64.
TEST(VendorAttributeLog, ByteCountersCount32MiBUnits)
{
    const SmartAttributes records = NVMeGetLog_SMARTAttribute::decodeAttributes(
        logOf({{0xF4, 100, 1}, {0xF5, 100, 3}, {0xF8, 100, 0xFFFFFFFFFFFF}, {0xF6, 100, 3}}), makersNvmeDrive());
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0]->values.getUint64(properties::RawBytes()), std::uint64_t{1} << 25);
    EXPECT_EQ(records[1]->values.getUint64(properties::RawBytes()), std::uint64_t{3} << 25);
    EXPECT_EQ(records[2]->values.getUint64(properties::RawBytes()), 0xFFFFFFFFFFFFu << 25) << "kept to 64 bits";
    EXPECT_FALSE(records[3]->values.contains(properties::RawBytes()));
    EXPECT_EQ(records[1]->values.getString(properties::Description()), "Host Bytes Written");
}

TEST(VendorAttributeLog, BytesThatDoNotFillAnEntryAreIgnored)
{
    const std::vector<Entry> two{{0x09, 100, 1}, {0x0C, 100, 2}};
    EXPECT_TRUE(NVMeGetLog_SMARTAttribute::decodeAttributes(Payload(), makersNvmeDrive()).empty());
    // 11 bytes hold no whole 12-byte entry, 23 bytes hold one and 24 hold two.
    EXPECT_TRUE(NVMeGetLog_SMARTAttribute::decodeAttributes(logOf(two, 11), makersNvmeDrive()).empty());
    EXPECT_EQ(NVMeGetLog_SMARTAttribute::decodeAttributes(logOf(two, 23), makersNvmeDrive()).size(), 1u);
    EXPECT_EQ(NVMeGetLog_SMARTAttribute::decodeAttributes(logOf(two, 24), makersNvmeDrive()).size(), 2u);
}

// The maker's NVMe drive whose Get Log Page a script answers.
struct Drive {
    std::shared_ptr<qvk::core::Device> device = std::make_shared<qvk::core::Device>();
    ScriptedCommandPath::Answer answer{Status(), Payload(), nullptr};
    std::vector<qvk::commands::nvme::SubmissionQueueEntry> entries;

    Drive()
    {
        device->setBool(properties::Vorax(), true);
        device->setBool(properties::VoraxNVMe(), true);
        marlux::testing::serveThroughScript(
            *device, {"NVME"}, [this](const qvk::core::Command& command, const Payload&) {
                entries.push_back(dynamic_cast<const qvk::commands::nvme::Command&>(command).submissionQueueEntry);
                return answer;
            });
    }
};

TEST(VendorAttributeLog, TheRecordsAndTheirXmlComeFromTheLastSuccessfulRead)
{
    Drive drive;
    const auto log = NVMeGetLog_SMARTAttribute::create(drive.device);
    // Before any read, the XML is a named object with no children.
    EXPECT_TRUE(log->getSmartAttributes().empty());
    EXPECT_EQ(marlux::testing::xmlText(*log->toXmlObject()), "<Object name=\"SMART Attributes\"></Object>");

    drive.answer.output = logOf({{0xAB, 100, 5}});
    ASSERT_EQ(log->sendCommand(), status::completedSuccessfully());
    // 0x80 + 1 = 129 dwords = 516 bytes, read from log 0xCA.
    EXPECT_EQ(drive.entries.back().cdw10, 0x008000CAu);
    EXPECT_EQ(log->getPayload().size(), 516u);
    // A failing read returns its status but keeps the records from the previous successful read.
    drive.answer = {Status(1, 1167, "The device is not connected."), Payload(), nullptr};
    EXPECT_EQ(log->sendCommand(), Status(1, 1167, ""));

    ASSERT_EQ(log->getSmartAttributes().size(), 1u);
    const auto xml = log->toXmlObject();
    ASSERT_EQ(xml->objects.size(), 1u);
    const auto& child = *xml->objects[0];
    EXPECT_EQ(child.getAttribute("name"), "SMART Attribute");
    EXPECT_EQ(child.getAttribute("key"), "AB");
    EXPECT_EQ(child.getAttribute("category"), "attributeList");
    const std::string text = marlux::testing::xmlText(*xml);
    EXPECT_TRUE(marlux::testing::readsBackUnchanged(text));
    EXPECT_NE(text.find("name=\"Description\" size=\"19\" type=\"string\" value=\"Program Fail Count\""),
              std::string::npos)
        << text;
}

// The base class fills each command dword from the parameters.
TEST(GetLogPage, TheParametersFillTheCommandAndAReportedProblemIsDecoded)
{
    Drive drive;
    NVMeGetLog log(drive.device, 0xC1, 0xFFFF, "Test");
    log.parameters.setUint8(properties::LogSpecificField(), 0x85);
    log.parameters.setUint16(properties::LogSpecificId(), 0x1234);
    log.parameters.setUint8(properties::RetainAsynchronousEvent(), 2); // not 1: false
    log.parameters.setUint64(properties::LogPageOffset(), 0x0000000700000200);
    EXPECT_EQ(log.sendCommand(), status::completedSuccessfully());
    const auto& entry = drive.entries.back();
    // 0x85 keeps only 0x05 in the 7-bit field, and a RetainAsynchronousEvent of 2 leaves bit 15
    // clear. 0xFFFF is the dword count passed to the constructor.
    EXPECT_EQ(entry.cdw10, 0xFFFF05C1u);
    // The log specific id goes to the upper 16 bits.
    EXPECT_EQ(entry.cdw11, 0x12340000u);
    // The 64-bit offset is split into the low dword, in cdw12, and the high dword, in cdw13.
    EXPECT_EQ(entry.cdw12, 0x200u);
    EXPECT_EQ(entry.cdw13, 7u);
    EXPECT_EQ(entry.namespaceId, 0xFFFFFFFFu);
    const auto sent = marlux::testing::sentRecord<qvk::commands::nvme::Command>(*drive.device, -1);
    // The transfer is (0xFFFF + 1) dwords times 4 bytes = 262144.
    EXPECT_EQ(sent.transferBytes, 262144u);

    log.parameters.setBool(properties::RetainAsynchronousEvent(), true);
    auto completion = std::make_shared<qvk::protocol_results::nvme::ProtocolResult>();
    // The last two bytes carry the completion status that is decoded into invalidFieldInCommand.
    const std::uint8_t invalidField[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x04, 0x00};
    completion->payload = Payload(invalidField, 16);
    drive.answer = {status::nvmeCommandReportedProblem(), Payload(), completion};
    EXPECT_EQ(log.sendCommand(), qvk::core::status::invalidFieldInCommand());
    EXPECT_EQ(drive.entries.back().cdw10 & 0x8000u, 0x8000u);
    // Without a completion record, the generic reported-problem status is passed through
    // unchanged.
    drive.answer.result = nullptr;
    EXPECT_EQ(log.sendCommand(), status::nvmeCommandReportedProblem());
}

TEST(GetLogPage, TheLogsRefuseDrivesTheyCannotRead)
{
    // The vendor log needs a Vorax drive and then NVMe, with the Vorax check first, as the last
    // row shows. The health log needs only NVMe. canRun also stores its result in lastStatus.
    const struct {
        bool vorax;
        bool nvme;
        Status base;
        Status health;
    } cases[] = {
        {true, true, status::completedSuccessfully(), status::completedSuccessfully()},
        {false, true, status::driveIsNotVoraxSsd(), status::completedSuccessfully()},
        {true, false, status::commandSetNotSupported(), status::commandSetNotSupported()},
        {false, false, status::driveIsNotVoraxSsd(), status::commandSetNotSupported()},
    };
    for (const auto& test : cases) {
        auto device = std::make_shared<qvk::core::Device>();
        device->setBool(properties::Vorax(), test.vorax);
        if (test.nvme) {
            device->setCommandSet("NVME", "absent");
        }
        NVMeGetLog_SMARTAttribute vendor(device);
        NVMeGetLog_SMARTHealthLog health(device);
        EXPECT_EQ(vendor.canRun(), test.base);
        EXPECT_EQ(vendor.lastStatus, test.base);
        EXPECT_EQ(health.canRun(), test.health);
        EXPECT_EQ(health.lastStatus, test.health);
        if (test.base != status::completedSuccessfully()) {
            EXPECT_EQ(vendor.sendCommand(), test.base);
        }
    }
}

TEST(GetLogPage, TheDataIsAppendedToAFile)
{
    Drive drive;
    NVMeGetLog_SMARTHealthLog log(drive.device);
    const marlux::testing::TemporaryFolder folder;
    const std::string file = folder.file("health.bin");
    // Writing before any read fails with status 10/168.
    EXPECT_EQ(log.writeToFile(file), Status(10, 168, "Failed to write to file."));
    drive.answer.output = logOf({{0x01}}, 512);
    ASSERT_EQ(log.sendCommand(), status::completedSuccessfully());
    EXPECT_EQ(log.writeToFile(file), status::completedSuccessfully());
    EXPECT_EQ(log.writeToFile(file), status::completedSuccessfully());
    std::ifstream in(file, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Two successful writes of the 512-byte log append rather than overwrite, giving 1024 bytes.
    EXPECT_EQ(bytes.size(), 1024u);
    EXPECT_EQ(log.toXmlObject()->getAttribute("name"), "SMART and Health Information");
}

} // namespace
