// NVMe SMART: the records of the SMART / Health Information log, the gates, and the
// reset refused. The reads and the reset on a drive are in SmartOnSimulatedDrivesTest.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qvk/core/Device.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/features/smart/NVMeSMART.h"
#include "tests/qvk/features/smart/SmartTestSupport.h"
#include "tests/support/LogCapture.h"

namespace {

using marlux::testing::LogCapture;
using marlux::testing::smart::HookRecorder;
using marlux::testing::smart::idsOf;
using marlux::testing::smart::makeDevice;
using marlux::testing::smart::sentCommands;
using qvk::core::Payload;
using qvk::core::PropertyMap;
using qvk::core::Status;
using qvk::features::smart::NVMeSMART;
using qvk::features::smart::SmartAttributes;
namespace properties = qvk::core::properties;
namespace status = qvk::core::status;

// The fields of a SMART / Health Information log that the records read.
struct HealthLog {
    // The defaults are distinct so that each record's raw value shows which field it came from.
    std::uint8_t criticalWarning = 0;
    // 300 K decodes as 27 degrees C, that is 300 - 273.
    std::uint16_t compositeTemperature = 300; // kelvins
    std::uint8_t availableSpare = 100;
    std::uint8_t availableSpareThreshold = 10;
    std::uint8_t percentageUsed = 3;
    std::uint8_t enduranceGroupWarning = 0;
    // Low and high 8 bytes of the 16-byte counters, from Data Units Read on.
    std::uint64_t counters[10][2] = {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0}, {10, 0}};
    std::uint32_t warningTemperatureTime = 11;
    std::uint32_t criticalTemperatureTime = 12;
    // Eight sensor temperatures, left in kelvins; the records show them unconverted, 301 to 308.
    std::uint16_t sensors[8] = {301, 302, 303, 304, 305, 306, 307, 308};
    std::uint32_t thermalTransitions[2] = {13, 14};
    std::uint32_t thermalTimes[2] = {15, 16};
    // The length of the built log. Fields lying past it are cut off by put.
    std::uint32_t size = 512;

    Payload bytes() const
    {
        Payload log(size);
        // Writes width bytes little-endian and skips any byte past the end of the log, so a log
        // shorter than its fields still builds.
        const auto put = [&log](std::uint32_t offset, std::uint64_t value, std::uint32_t width) {
            for (std::uint32_t i = 0; i < width && offset + i < log.size(); ++i) {
                log.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * i));
            }
        };
        put(0, criticalWarning, 1);
        put(1, compositeTemperature, 2);
        put(3, availableSpare, 1);
        put(4, availableSpareThreshold, 1);
        put(5, percentageUsed, 1);
        put(6, enduranceGroupWarning, 1);
        for (std::uint32_t i = 0; i < 10; ++i) {
            // Counter i has its low half at 32 + 16 * i and its high half 8 bytes later: Data
            // Units Read at 32, Power On Hours (i = 6) at 128.
            put(32 + 16 * i, counters[i][0], 8);
            put(40 + 16 * i, counters[i][1], 8);
        }
        put(192, warningTemperatureTime, 4);
        put(196, criticalTemperatureTime, 4);
        for (std::uint32_t i = 0; i < 8; ++i) {
            // The sensors occupy bytes 200 to 215, two bytes each.
            put(200 + 2 * i, sensors[i], 2);
        }
        put(216, thermalTransitions[0], 4);
        put(220, thermalTransitions[1], 4);
        put(224, thermalTimes[0], 4);
        put(228, thermalTimes[1], 4);
        // From byte 232 to the end the log is filled with non-zero bytes, so a decoder reading
        // there would change a record.
        for (std::uint32_t offset = 232; offset < log.size(); ++offset) {
            log.at(offset) = 0xA5; // reserved: never read
        }
        return log;
    }
};

// The maker flag plus the three version flags, each set independently. The cases below show that
// one later flag does not imply an earlier one.
PropertyMap versions(bool nvme12, bool nvme13, bool nvme14)
{
    PropertyMap map;
    map.setBool(properties::Vorax(), true);
    map.setBool(properties::NVMe1Point2OrGreater(), nvme12);
    map.setBool(properties::NVMe1Point3OrGreater(), nvme13);
    map.setBool(properties::NVMe1Point4OrGreater(), nvme14);
    return map;
}

// One expected record: identifier, description, raw value, byte size of Raw, and action.
struct Expected {
    const char* id;
    const char* description;
    std::uint64_t raw;
    std::uint32_t rawSize;
    const char* action;
};

TEST(NVMeSmartHealthLog, ThirtySevenRecordsInTableOrder)
{
    HealthLog log;
    log.criticalWarning = 0xE5;       // bits 0 and 2, and bits 5 to 7 that mean nothing
    log.enduranceGroupWarning = 0xF2; // bit 1 and bits 4 to 7 mean nothing
    log.counters[0][1] = 0xFFFF;      // upper half of Data Units Read: not shown
    // A field's identifier is 0xFF plus its byte offset: Temperature at 1 gives 100, Data Units
    // Read at 32 gives 11F, Sensor 1 at 200 gives 1C7. Warning bits are 300 plus their bit;
    // endurance bits 0, 2 and 3 are 308 to 30A. FF counts the set bits 0 to 4 of 0xE5, which is 2.
    const Expected expected[] = {
        {"100", "Temperature", 27, 8, "Pass"},
        {"102", "Available Spare Normalized percentage of the remaining spare capacity available", 100, 8, "Pass"},
        {"104", "Percentage Used", 3, 8, "Pass"},
        {"105", "Endurance Group Critical Warning Summary", 0, 1, "Pass"},
        {"308", "The available spare capacity of one or more Endurance Groups has fallen below the threshold.", 0, 1,
         "Pass"},
        {"309", "The reliability of one or more Endurance Groups has been degraded", 0, 1, "Pass"},
        {"30A", "The namespaces in one or more Endurance Groups have been placed in read only mode", 0, 1, "Pass"},
        {"11F", "Data Units Read", 1, 8, "Pass"},
        {"12F", "Data Units Written", 2, 8, "Pass"},
        {"13F", "Host Read Commands", 3, 8, "Pass"},
        {"14F", "Host Write Commands", 4, 8, "Pass"},
        {"15F", "Controller Busy Time", 5, 8, "Pass"},
        {"16F", "Power Cycles", 6, 8, "Pass"},
        {"17F", "Power On Hours", 7, 8, "Pass"},
        {"18F", "Unsafe Shutdowns", 8, 8, "Pass"},
        {"19F", "Media Errors", 9, 8, "Pass"},
        {"1AF", "Number of Error Info Log Entries", 10, 8, "Pass"},
        {"1BF", "Warning Composite Temperature Time", 11, 8, "Pass"},
        {"1C3", "Critical Composite Temperature Time", 12, 8, "Pass"},
        {"1C7", "Temperature Sensor 1", 301, 8, "Pass"},
        {"1C9", "Temperature Sensor 2", 302, 8, "Pass"},
        {"1CB", "Temperature Sensor 3", 303, 8, "Pass"},
        {"1CD", "Temperature Sensor 4", 304, 8, "Pass"},
        {"1CF", "Temperature Sensor 5", 305, 8, "Pass"},
        {"1D1", "Temperature Sensor 6", 306, 8, "Pass"},
        {"1D3", "Temperature Sensor 7", 307, 8, "Pass"},
        {"1D5", "Temperature Sensor 8", 308, 8, "Pass"},
        {"1D7", "Thermal Management Temperature 1 Transition Count", 13, 8, "Pass"},
        {"1DB", "Thermal Management Temperature 2 Transition Count", 14, 8, "Pass"},
        {"1DF", "Total Time For Thermal Management Temperature 1", 15, 8, "Pass"},
        {"1E3", "Total Time For Thermal Management Temperature 2", 16, 8, "Pass"},
        {"FF", "Critical Warnings", 2, 1, "Fail"},
        {"300", "Available Spare Space has fallen below the threshold", 1, 1, "Fail"},
        {"301", "Temperature has exceeded a critical threshold", 0, 1, "Pass"},
        {"302", "Device reliability has degraded", 1, 1, "Fail"},
        {"303", "Media is in a read-only mode", 0, 1, "Pass"},
        {"304", "Volatile memory backup device has failed", 0, 1, "Pass"},
    };
    // With all three version flags set, every record is present: 37 of them.
    const SmartAttributes records = NVMeSMART::decodeHealthLog(log.bytes(), versions(true, true, true));
    ASSERT_EQ(records.size(), std::size(expected));
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto& record = *records[i];
        const Expected& row = expected[i];
        EXPECT_EQ(record.name, row.id);
        EXPECT_EQ(record.values.getString(properties::ID()), row.id);
        EXPECT_EQ(record.values.getString(properties::Description()), row.description) << row.id;
        EXPECT_EQ(record.values.getUint64(properties::Raw()), row.raw) << row.id;
        EXPECT_EQ(record.values.getSize(properties::Raw()), row.rawSize) << row.id;
        EXPECT_EQ(record.values.getString(properties::Action()), row.action) << row.id;
    }
    // The further values.
    EXPECT_EQ(records[0]->values.getString("Units"), "degree C");
    // The temperature record has five values, one more than the others: the Units text.
    EXPECT_EQ(records[0]->values.size(), 5u);
    // The available-spare record also carries the threshold from byte 4, stored as 8 bytes.
    EXPECT_EQ(records[1]->values.getUint64(properties::Threshold()), 10u);
    EXPECT_EQ(records[1]->values.getSize(properties::Threshold()), 8u);
    // A data unit counts 512000 bytes, so 1 unit gives 512000 and 2 give 1024000. The upper half
    // set above does not alter the raw value of 1.
    EXPECT_EQ(records[7]->values.getUint64(properties::RawBytes()), 512000u);
    EXPECT_EQ(records[8]->values.getUint64(properties::RawBytes()), 2u * 512000u);
    // Other counters and the warning records carry only ID, Description, Raw and Action.
    EXPECT_EQ(records[9]->values.size(), 4u) << "only data units carry bytes";
    EXPECT_EQ(records[31]->values.size(), 4u);
}

TEST(NVMeSmartHealthLog, WarningBitsFailTheirRecordsAndCountInTheSummaries)
{
    HealthLog log;
    log.criticalWarning = 0x05;
    log.enduranceGroupWarning = 0x0D;
    // Only the 1.4 flag is set, which is enough to bring in the endurance group records.
    const auto records = NVMeSMART::decodeHealthLog(log.bytes(), versions(false, false, true));
    const auto raw = [&records](const std::string& id) -> std::optional<std::uint64_t> {
        for (const auto& record : records) {
            if (record->name == id) {
                return record->values.getUint64(properties::Raw());
            }
        }
        return std::nullopt;
    };
    EXPECT_EQ(raw("FF"), 2u);
    EXPECT_EQ(raw("300"), 1u);
    EXPECT_EQ(raw("301"), 0u);
    EXPECT_EQ(raw("302"), 1u);
    // 0x0D sets endurance bits 0, 2 and 3, so the summary counts 3 and each of 308, 309 and 30A is
    // 1.
    EXPECT_EQ(raw("105"), 3u);
    EXPECT_EQ(raw("308"), 1u);
    EXPECT_EQ(raw("309"), 1u);
    EXPECT_EQ(raw("30A"), 1u);

    // Only bits with no meaning are set in both bytes, so every record, summaries included,
    // passes.
    log.criticalWarning = 0xE0;
    log.enduranceGroupWarning = 0xF2;
    for (const auto& record : NVMeSMART::decodeHealthLog(log.bytes(), versions(false, false, true))) {
        EXPECT_EQ(record->values.getString(properties::Action()), "Pass") << record->name;
    }
}

TEST(NVMeSmartHealthLog, VersionFlagsGateTheRecordsNewerRevisionsAdded)
{
    // The 27 records present whatever the version flags say.
    const std::vector<std::string> always{"100", "102", "104", "11F", "12F", "13F", "14F", "15F", "16F",
                                          "17F", "18F", "19F", "1AF", "1C7", "1C9", "1CB", "1CD", "1CF",
                                          "1D1", "1D3", "1D5", "FF",  "300", "301", "302", "303", "304"};
    const struct {
        bool nvme12, nvme13, nvme14;
        std::size_t count;
        std::vector<std::string> added;
    } cases[] = {
        {false, false, false, 27, {}},
        {true, false, false, 29, {"1BF", "1C3"}},
        {false, true, false, 31, {"1D7", "1DB", "1DF", "1E3"}},
        {false, false, true, 35, {"105", "308", "309", "30A", "1D7", "1DB", "1DF", "1E3"}},
        {true, true, false, 33, {"1BF", "1C3", "1D7", "1DB", "1DF", "1E3"}},
        {true, false, true, 37, {"105", "308", "309", "30A", "1BF", "1C3", "1D7", "1DB", "1DF", "1E3"}},
    };
    // Read from the cases: 1.2 adds 1BF and 1C3; 1.3 adds the four thermal records; 1.4 adds the
    // four endurance records plus the thermal ones, but not 1BF and 1C3. So 1.4 alone gives 27 + 8
    // = 35.
    for (const auto& test : cases) {
        const auto ids =
            idsOf(NVMeSMART::decodeHealthLog(HealthLog().bytes(), versions(test.nvme12, test.nvme13, test.nvme14)));
        EXPECT_EQ(ids.size(), test.count);
        std::vector<std::string> wanted = always;
        wanted.insert(wanted.end(), test.added.begin(), test.added.end());
        // Both lists are sorted, so only which identifiers appear is compared, not their order.
        std::sort(wanted.begin(), wanted.end());
        std::vector<std::string> got = ids;
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, wanted) << test.nvme12 << test.nvme13 << test.nvme14;
    }
}

TEST(NVMeSmartHealthLog, TemperatureBelowFreezingShowsZeroWithALogLine)
{
    const struct {
        std::uint16_t kelvins;
        std::uint64_t celsius;
        bool logged;
    } cases[] = {{300, 27, false}, {273, 0, false}, {272, 0, true}, {0, 0, true}, {0xFFFF, 65262, false}};
    for (const auto& test : cases) {
        HealthLog log;
        log.compositeTemperature = test.kelvins;
        LogCapture capture;
        const auto records = NVMeSMART::decodeHealthLog(log.bytes(), versions(false, false, false));
        EXPECT_EQ(records[0]->values.getUint64(properties::Raw()), test.celsius) << test.kelvins;
        // The log line is matched word for word, with the kelvins in decimal.
        const std::string line =
            "Composite temperature of " + std::to_string(test.kelvins) + " K lies below 0 degrees C; shown as 0";
        EXPECT_EQ(capture.withMessage(line).size(), test.logged ? 1u : 0u) << test.kelvins;
    }
}

TEST(NVMeSmartHealthLog, AMissingOrShortLogGivesNoRecords)
{
    HealthLog log;
    // One byte short of 512 gives no records, and so does an empty log. A 4096-byte log gives all
    // 37, so longer logs are accepted.
    log.size = 511;
    EXPECT_TRUE(NVMeSMART::decodeHealthLog(log.bytes(), versions(true, true, true)).empty());
    EXPECT_TRUE(NVMeSMART::decodeHealthLog(Payload(), versions(true, true, true)).empty());
    log.size = 4096;
    EXPECT_EQ(NVMeSMART::decodeHealthLog(log.bytes(), versions(true, true, true)).size(), 37u);
}

TEST(NVMeSmart, CanRunNeedsTheMakersNvmeFlagOrTheHealthLog)
{
    const struct {
        const char* what;
        bool voraxNvme, include, vorax, orvanta, nvmeSet;
        Status expected;
    } cases[] = {
        {"maker's NVMe drive", true, false, true, false, true, status::completedSuccessfully()},
        {"neither flag", false, false, true, false, true, status::featureNotSupportedByDrive()},
        {"neither flag, second brand", false, false, true, true, true, status::driveNoLongerSupported()},
        {"health log of another maker's drive", false, true, false, false, true, status::completedSuccessfully()},
        {"health log without NVME", false, true, false, false, false, status::commandSetNotSupported()},
        {"NVMe flag of another maker's drive", true, false, false, false, true, status::driveIsNotVoraxSsd()},
        {"NVMe flag without NVME", true, false, true, false, false, status::commandSetNotSupported()},
    };
    // From the cases: the maker's NVMe flag or an included health log lets the drive pass. Neither
    // flag is refused, and the second brand gets its own status. Either one without the NVME
    // command set fails on the command set. The NVMe flag on another maker's drive is refused as
    // not the maker's SSD.
    for (const auto& test : cases) {
        auto device = test.nvmeSet ? makeDevice({"NVME"}) : makeDevice({"ATA"});
        device->setBool(properties::VoraxNVMe(), test.voraxNvme);
        device->setBool(properties::Vorax(), test.vorax);
        device->setBool(properties::Orvanta(), test.orvanta);
        NVMeSMART smart(device);
        smart.setIncludeNVMeSmartHealthLog(test.include);
        HookRecorder hook;
        hook.attach(smart);
        EXPECT_EQ(smart.canRun(), test.expected) << test.what;
        // A refused drive is refused again by readSmart with the same status, and nothing is sent.
        if (test.expected != status::completedSuccessfully()) {
            EXPECT_EQ(smart.readSmart(), test.expected) << test.what;
            EXPECT_TRUE(sentCommands(*device).empty()) << test.what;
        }
        // The hook hears nothing and lastStatus stays completedSuccessfully, whether or not canRun
        // refused.
        EXPECT_TRUE(hook.statuses.empty()) << test.what;
        EXPECT_EQ(smart.lastStatus, status::completedSuccessfully()) << test.what;
    }
}

TEST(NVMeSmart, AResetOfARefusedDriveSendsNothingAndRecordsTheRefusal)
{
    // The device has none of the flags, so the reset is refused as not supported by the drive.
    auto device = makeDevice({"NVME"});
    NVMeSMART smart(device);
    HookRecorder hook;
    hook.attach(smart);
    LogCapture log;
    EXPECT_EQ(smart.resetTimedWorkloadAttributes(), status::featureNotSupportedByDrive());
    EXPECT_TRUE(sentCommands(*device).empty());
    EXPECT_EQ(smart.lastStatus, status::featureNotSupportedByDrive());
    // The reset records its refusal in lastStatus, the hook and the log, which the canRun refusals
    // above do not.
    EXPECT_EQ(hook.statuses, std::vector<Status>{status::featureNotSupportedByDrive()});
    EXPECT_EQ(log.withMessage(status::featureNotSupportedByDrive().toString()).size(), 1u);
}

} // namespace
