// The log pages on the simulated drive: the marketing description, the health log's
// decoding, temperature statistics and the latency logs of each version.
#include <cstdint>
#include <string>
#include <vector>

#include "qvk/core/PropertyMap.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/XmlElement.h"
#include "qvk/features/nvme_get_log/NVMeGetLogMarketingDescription.h"
#include "qvk/features/nvme_get_log/NVMeGetLog_LatencyTracking.h"
#include "qvk/features/nvme_get_log/NVMeGetLog_SMARTHealthLog.h"
#include "qvk/features/nvme_get_log/NVMeGetLog_TempStatistics.h"
#include "tests/qvk/features/FeatureStacks.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScriptedCommandPath.h"
#include "wire/nvme/Admin.h"

namespace {

using qvk::core::Payload;
using qvk::core::PropertyMap;
using qvk::core::Status;
using qvk::core::xml::XmlObject;
using namespace qvk::features::nvme_get_log;
namespace properties = qvk::core::properties;
namespace status = qvk::core::status;

// Requests recorded by the simulated drive are filtered by this opcode, so the checks below only
// see Get Log Page submissions.
constexpr BYTE kGetLogPage = wire::nvme::admin_opcode::getLogPage;

// Joins an element's name and value attributes as "name=value", for example "Marketing
// String=Vorax Harbor 900", so that one comparison checks both.
std::string nameValue(const qvk::core::xml::XmlElement& element)
{
    return element.getAttribute("name") + "=" + element.getAttribute("value");
}

// Returns the index-th nested object. at() throws on an index past the end, and the static_cast
// requires that the entry really is an XmlObject.
const XmlObject& child(const XmlObject& object, std::size_t index)
{
    return static_cast<const XmlObject&>(*object.objects.at(index));
}

// Fixture over the NVMe feature stack. onVendor edits only the vendor section of the simulated
// drive "nvme1" before a test sends its command.
class LogPagesTest : public marlux::testing::NvmeFeatureStack {
protected:
    void onVendor(const std::function<void(platform::sim::NvmeDrive::Vendor&)>& change)
    {
        onDrive("nvme1", [&](platform::sim::NvmeDrive& model) { change(model.vendor); });
    }
};

// A device whose "NVME" path answers every command with the given data.
std::shared_ptr<qvk::core::Device> answering(const std::vector<BYTE>& data)
{
    // Marked Vorax so that logs which require a Vorax drive pass their check. The lambda captures
    // data by value, so the script can still answer after the caller's vector has gone.
    auto device = std::make_shared<qvk::core::Device>();
    device->setBool(properties::Vorax(), true);
    marlux::testing::serveThroughScript(*device, {"NVME"}, [data](const qvk::core::Command&, const Payload&) {
        return marlux::testing::ScriptedCommandPath::Answer{
            status::completedSuccessfully(), Payload(data.data(), static_cast<std::uint32_t>(data.size())), nullptr};
    });
    return device;
}

// The first half reads the simulated drive. The second half uses scripted answers to check how the
// length of the returned name is handled.
TEST_F(LogPagesTest, TheMarketingNameComesFromLogDDh)
{
    onVendor([](auto& vendor) { vendor.marketingName = "Vorax Harbor 900"; });
    NVMeGetLogMarketingDescription log(device);
    ASSERT_EQ(log.sendCommand(), status::completedSuccessfully());
    const auto sent = received(kGetLogPage).back();
    // Bits 31:16 hold the dword count minus one: 0x7F + 1 = 128 dwords = 512 bytes. The low byte
    // 0xDD is the log identifier.
    EXPECT_EQ(sent.entry.cdw10, 0x007F00DDu);
    // All ones addresses every namespace rather than a single one.
    EXPECT_EQ(sent.entry.namespaceId, 0xFFFFFFFFu);
    const auto object = log.toXmlObject();
    EXPECT_EQ(object->getAttribute("key"), "Marketing Description Log");
    ASSERT_EQ(object->properties.size(), 1u);
    EXPECT_EQ(nameValue(*object->properties[0]), "Marketing String=Vorax Harbor 900");

    // Three bytes are no name; 512 without a NUL are all of it.
    EXPECT_TRUE(NVMeGetLogMarketingDescription(answering({'a', 'b', 'c'})).toXmlObject()->properties.empty());
    // Three bytes are too few to yield a name, even after a successful read.
    NVMeGetLogMarketingDescription three(answering({'a', 'b', 'c'}));
    ASSERT_EQ(three.sendCommand(), status::completedSuccessfully());
    EXPECT_TRUE(three.toXmlObject()->properties.empty());
    // 512 bytes with no NUL terminator are taken whole, so the value is exactly 512 characters.
    NVMeGetLogMarketingDescription full(answering(std::vector<BYTE>(512, 'x')));
    ASSERT_EQ(full.sendCommand(), status::completedSuccessfully());
    EXPECT_EQ(full.toXmlObject()->properties.at(0)->getAttribute("value"), std::string(512, 'x'));
}

// Counters that are not set here keep the simulated drive's defaults, which is where the spare
// value of 100 comes from.
TEST_F(LogPagesTest, TheHealthLogDecodesEveryFieldFromTheDrivesCounters)
{
    onDrive("nvme1", [](platform::sim::NvmeDrive& model) {
        model.health.temperature = 323;
        model.health.powerCycles = 1;
        model.health.dataUnitsRead = 0x0102030405060708;
    });
    // The health log does not require the Vorax property, unlike the vendor logs.
    device->setBool(properties::Vorax(), false); // any NVMe drive may be asked
    NVMeGetLog_SMARTHealthLog log(device);
    ASSERT_EQ(log.sendCommand(), status::completedSuccessfully());
    const auto decoded = log.decodeSmartHealthInformation();
    // Twenty decoded fields is also the number of XML properties checked further down.
    EXPECT_EQ(decoded->size(), 20u);
    // The drive reports kelvin: 323 K - 273 = 50 degrees C.
    EXPECT_EQ(decoded->getUint32(properties::Temperature()), 50u);
    // Hex text keeps its formatting exactly, for example "0x01" for one and "0x0" for zero.
    EXPECT_EQ(decoded->find("PowerCycles")->second.toString(), "0x01");
    EXPECT_EQ(decoded->find("DataUnitsRead")->second.toString(), "0x0102030405060708");
    EXPECT_EQ(decoded->find("MediaErrors")->second.toString(), "0x0");
    EXPECT_EQ(decoded->getUint8(properties::AvailableSpare()), 100u);

    const auto object = log.toXmlObject();
    EXPECT_EQ(object->getAttribute("name"), "SMART and Health Information");
    EXPECT_EQ(object->properties.size(), 20u);
    // Each boolean is declared with size 1 and each hex value with size 16. Property names are
    // display names, not the decoded keys.
    for (const auto& property : object->properties) {
        if (property->getAttribute("type") == "boolean") {
            EXPECT_EQ(property->getAttribute("size"), "1");
        }
        if (property->getAttribute("type") == "hexValue") {
            EXPECT_EQ(property->getAttribute("size"), "16");
        }
        EXPECT_NE(property->getAttribute("name"), "PowerCycles") << "named by the display name";
    }
}

TEST(HealthLogDecoding, WarningBitsShortLogsAndFreezingTemperatures)
{
    // The log is 512 bytes, the smallest length that decodes.
    std::vector<BYTE> log(512, 0);
    // With every critical warning bit set, each of the five warning booleans must read true.
    log[0] = 0xFF;
    // The temperature is little-endian in bytes 1 and 2: 0x0110 = 272 K.
    log[1] = 0x10; // 272 K
    log[2] = 0x01;
    NVMeGetLog_SMARTHealthLog health(answering(log));
    ASSERT_EQ(health.sendCommand(), status::completedSuccessfully());
    const marlux::testing::LogCapture capture;
    const auto decoded = health.decodeSmartHealthInformation();
    EXPECT_EQ(decoded->getUint8(properties::CriticalWarnings()), 0xFFu);
    for (const char* key : {"AvailableSpareWarning", "TemperatureWarning", "ReliabilityWarning", "ReadOnlyWarning",
                            "VolatileMemoryWarning"}) {
        EXPECT_TRUE(decoded->getBool(key)) << key;
    }
    // 272 K is below 273 K, so the temperature is clamped to 0 and a single message is logged.
    EXPECT_EQ(decoded->getUint32(properties::Temperature()), 0u);
    EXPECT_EQ(capture.withMessage("Composite temperature of 272 K lies below 0 degrees C; shown as 0").size(), 1u);

    // One byte short of 512 gives an empty decode and an XML object with no properties, and
    // nothing fails.
    NVMeGetLog_SMARTHealthLog shortLog(answering(std::vector<BYTE>(511, 0)));
    ASSERT_EQ(shortLog.sendCommand(), status::completedSuccessfully());
    EXPECT_TRUE(shortLog.decodeSmartHealthInformation()->empty());
    EXPECT_TRUE(shortLog.toXmlObject()->properties.empty());
}

TEST_F(LogPagesTest, TemperatureStatisticsAndTheirGates)
{
    // 112 bytes is the full statistics log. Byte 0 is the current temperature, bytes 24 to 31 the
    // highest temperature and bytes 104 to 111 the offset.
    std::vector<BYTE> stats(112, 0);
    stats[0] = 40;
    stats[24] = 0xFF;
    for (int i = 104; i < 112; ++i) {
        stats[i] = 0xFF;
    }
    for (int i = 24; i < 32; ++i) {
        stats[i] = 0xFF;
    }
    onVendor([&](auto& vendor) { vendor.temperatureStatistics = stats; });
    NVMeGetLog_TempStatistics log(device);
    ASSERT_EQ(log.sendCommand(), status::completedSuccessfully());
    // 0x1B + 1 = 28 dwords = 112 bytes, read from log 0xC5.
    EXPECT_EQ(received(kGetLogPage).back().entry.cdw10, 0x001B00C5u);
    const auto object = log.toXmlObject();
    ASSERT_EQ(object->properties.size(), 8u);
    EXPECT_EQ(nameValue(*object->properties[0]), "Current Temperature=40");
    // Eight 0xFF bytes read as an unsigned value print as 2^64 - 1.
    EXPECT_EQ(nameValue(*object->properties[3]), "Highest Temperature=18446744073709551615");
    // The same all-ones pattern is read as signed for the offset, so it shows as -1.
    EXPECT_EQ(nameValue(*object->properties[7]), "Estimated offset in Celsius=-1");

    // Each gate is set on a copy so that the shared device stays unchanged. Clearing the requests
    // first means an empty received() proves the refusal happened before anything was sent, and
    // lastStatus records it.
    for (auto* gate : {&properties::SMI, &properties::OCPSupported}) {
        auto copy = std::make_shared<qvk::core::Device>(*device);
        copy->setBool((*gate)(), true);
        machine->clearRequests();
        NVMeGetLog_TempStatistics refused(copy);
        EXPECT_EQ(refused.sendCommand(), status::featureNotSupportedByDrive());
        EXPECT_EQ(refused.lastStatus, status::featureNotSupportedByDrive());
        EXPECT_TRUE(received().empty());
    }
    device->setBool(properties::Vorax(), false);
    // The Vorax check comes after the gates above and fails on its own.
    EXPECT_EQ(NVMeGetLog_TempStatistics(device).sendCommand(), status::driveIsNotVoraxSsd());

    // Fewer than 112 bytes: the named object without children, nothing thrown.
    NVMeGetLog_TempStatistics shortLog(answering(std::vector<BYTE>(100, 1)));
    ASSERT_EQ(shortLog.sendCommand(), status::completedSuccessfully());
    const auto empty = shortLog.toXmlObject();
    EXPECT_EQ(empty->getAttribute("name"), "Temp Statistics");
    EXPECT_TRUE(empty->properties.empty());
}

// Builds a test log. Bytes 0 and 1 hold the major version little-endian. Byte 2 holds only the low
// byte of the minor version. Each 4-byte counter from offset 4 holds its index truncated to a
// byte, for example offset 8 holds 2.
std::vector<BYTE> latencyLog(std::uint16_t major, std::uint16_t minor, std::size_t size)
{
    std::vector<BYTE> log(size, 0);
    log[0] = static_cast<BYTE>(major);
    log[1] = static_cast<BYTE>(major >> 8);
    log[2] = static_cast<BYTE>(minor);
    for (std::size_t at = 4; at + 4 <= size; at += 4) {
        log[at] = static_cast<BYTE>(at / 4); // counter n holds n's low byte
    }
    return log;
}

TEST_F(LogPagesTest, LatencyLogsRenderByVersion)
{
    onVendor([](auto& vendor) {
        // The read log uses version 4.8 and the write log version 4.0, so the two render in
        // different layouts.
        vendor.readLatency = latencyLog(4, 8, 4876);
        vendor.writeLatency = latencyLog(4, 0, 4876);
    });
    NVMeGetLog_LatencyTracking reads(device, true);
    // The field is set both on the member and in the parameters, and the cdw10 check below
    // reflects it.
    reads.logSpecificField = 3;
    reads.parameters.setUint8(properties::LogSpecificField(), 3);
    ASSERT_EQ(reads.sendCommand(), status::completedSuccessfully());
    const auto sent = received(kGetLogPage).back();
    // The low byte 0xC1 is the log, byte 1 carries the log specific field 3, and 0x04C2 + 1 = 1219
    // dwords = 4876 bytes.
    EXPECT_EQ(sent.entry.cdw10, 0x04C203C1u);
    auto root = reads.toXmlObject();
    EXPECT_EQ(root->getAttribute("name"), "Latency Statistics For Read Commands");
    ASSERT_EQ(root->properties.size(), 3u);
    EXPECT_EQ(nameValue(*root->properties[2]), "Latency Bucket Details=(NAND Work Read Latency)");
    const XmlObject& buckets = child(*root, 0);
    // 1216 buckets plus one closing "Average latency statistics" entry.
    ASSERT_EQ(buckets.properties.size(), 1217u);
    // Bucket 1 is the counter at offset 4, which latencyLog sets to 1.
    EXPECT_EQ(nameValue(*buckets.properties[0]), "Bucket 1, 0.0000 - 1.0000 us=1");
    EXPECT_EQ(buckets.properties[1216]->getAttribute("name"), "Average latency statistics");
    EXPECT_EQ(reads.getBinary().size(), 4876u);

    NVMeGetLog_LatencyTracking writes(device, false);
    ASSERT_EQ(writes.sendCommand(), status::completedSuccessfully());
    root = writes.toXmlObject();
    EXPECT_EQ(root->getAttribute("name"), "Latency Statistics For Write Commands");
    // Version 4.0 gives two header properties, six group-bucket values and three more properties,
    // with its buckets split into three group objects.
    EXPECT_EQ(root->properties.size(), 2u + 6u + 3u);
    ASSERT_EQ(root->objects.size(), 3u);
    EXPECT_EQ(child(*root, 1).getAttribute("key"), "Group 2");
    EXPECT_EQ(child(*root, 0).properties.size(), 32u);
    // The value 94 is the counter at offset 376.
    EXPECT_EQ(nameValue(*child(*root, 2).properties[30]), "Bucket 31=94");
    // 392 bytes end with the counter at offset 388, whose index is 97.
    EXPECT_EQ(nameValue(*root->properties.back()), "Group 6 Bucket=97");
    EXPECT_EQ(writes.getBinary().size(), 392u);
}

// Each row gives the log, the expected property count, whether a status object is appended, and
// the binary size. Known versions of full length keep their bytes. One byte short adds a status
// object. Unknown versions such as 4.9, 5.0 or 1000.1 render three properties with no binary.
TEST(LatencyLogDecoding, ShortAndUnknownLogsAndTheirBinaries)
{
    const struct {
        std::vector<BYTE> log;
        std::size_t properties;
        bool status;
        std::size_t binary;
    } cases[] = {
        {latencyLog(4, 7, 4876), 3, false, 4876},
        {latencyLog(4, 1, 4875), 2, true, 0},
        {latencyLog(4, 0, 392), 11, false, 392},
        {latencyLog(4, 9, 4876), 3, false, 0},
        {latencyLog(5, 0, 4876), 3, false, 0},
        {latencyLog(1000, 1, 4876), 3, false, 0},
        {latencyLog(1000, 0, 76), 2 + 1 + 8 + 1, false, 76},
        {latencyLog(1000, 0, 75), 2, true, 0},
    };
    for (const auto& test : cases) {
        NVMeGetLog_LatencyTracking log(answering(test.log), true);
        ASSERT_EQ(log.sendCommand(), status::completedSuccessfully());
        const auto root = log.toXmlObject();
        EXPECT_EQ(root->properties.size(), test.properties) << test.log.size();
        // A status object counts only if it is the last nested object.
        const bool hasStatus = !root->objects.empty() && root->objects.back()->getAttribute("category") == "status";
        EXPECT_EQ(hasStatus, test.status) << test.log.size();
        EXPECT_EQ(log.getBinary().size(), test.binary) << test.log.size();
    }

    // Never sent: getBinary logs "Log data is empty." exactly once, and the XML has an empty name
    // and a single nested object.
    NVMeGetLog_LatencyTracking fresh(answering({}), false);
    const marlux::testing::LogCapture capture;
    EXPECT_EQ(fresh.getBinary().size(), 0u);
    EXPECT_EQ(capture.withMessage("Log data is empty.").size(), 1u);
    const auto root = fresh.toXmlObject();
    EXPECT_TRUE(root->getAttribute("name").empty());
    ASSERT_EQ(root->objects.size(), 1u);
}

// The rows sit where bucket width or unit changes: microseconds up to bucket 317, milliseconds
// from 318 and seconds from 955.
TEST(LatencyLogDecoding, BucketNamesFollowTheirRanges)
{
    const struct {
        std::uint32_t k;
        const char* name;
    } cases[] = {
        {1, "Bucket 1, 0.0000 - 1.0000 us"},         {127, "Bucket 127, 126.0000 - 127.0000 us"},
        {128, "Bucket 128, 127.0000 - 129.0000 us"}, {192, "Bucket 192, 255.0000 - 258.0000 us"},
        {193, "Bucket 193, 258.0000 - 262.0000 us"}, {317, "Bucket 317, 996.0000 - 1004.0000 us"},
        {318, "Bucket 318, 1.0040 - 1.0120 ms"},     {954, "Bucket 954, 995.3280 - 1003.5200 ms"},
        {955, "Bucket 955, 1.0035 - 1.0117 s"},      {1216, "Bucket 1216, 16.7117 - 16.9083 s"},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(NVMeGetLog_LatencyTracking::bucketName(test.k), test.name);
    }
}

TEST_F(LogPagesTest, LatencyLogsAreRefusedOnOcpAndSmiDrives)
{
    for (auto* gate : {&properties::OCPSupported, &properties::SMI}) {
        auto copy = std::make_shared<qvk::core::Device>(*device);
        copy->setBool((*gate)(), true);
        NVMeGetLog_LatencyTracking log(copy, true);
        EXPECT_EQ(log.sendCommand(), status::featureNotSupportedByDrive());
    }
    // Checked after both gates: neither refused log sent any request.
    EXPECT_TRUE(received().empty());
}

} // namespace
