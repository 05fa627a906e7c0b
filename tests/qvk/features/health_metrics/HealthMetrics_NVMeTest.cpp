// NVMe health metrics end to end: the facade on the maker's NVMe drive behind the maker's
// driver reads logs 02h, C5h and CAh from the simulated drive's state.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "HealthTestSupport.h"
#include "platform/sim/devices/NvmeDrive.h"
#include "platform/win32/Errors.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/features/health_metrics/HealthMetrics.h"
#include "qvk/features/health_metrics/HealthMetrics_NVMe.h"
#include "tests/qvk/features/FeatureStacks.h"
#include "tests/support/LogCapture.h"
#include "wire/Endian.h"
#include "wire/nvme/Admin.h"

namespace {

using marlux::testing::health::request;
using marlux::testing::health::text;
using qvk::core::PropertyMap;
using qvk::features::health_metrics::HealthMetrics;
using qvk::features::health_metrics::HealthMetrics_NVMe;
namespace properties = qvk::core::properties;
namespace status = qvk::core::status;

// Get Log Page opcode; logsRead keeps only admin commands with this opcode when counting which
// logs reached the simulated drive.
constexpr BYTE getLogPage = wire::nvme::admin_opcode::getLogPage;

// Each test starts from the drive state SetUp writes, edits it through change, reads metrics
// through the fixture's device, and can count the log reads that reached the drive.
class NvmeHealth : public marlux::testing::NvmeFeatureStack {
protected:
    void SetUp() override
    {
        device->history.setMaxEntries(64);
        // DeviceStatus starts as "Healthy" and the status metric keeps that text unless an error
        // string, a critical warning bit, low spare, a high temperature or an exhausted life
        // estimate replaces it, as the status test's cases show.
        device->setString(properties::DeviceStatus(), "Healthy");
        change([](platform::sim::NvmeDrive& drive) {
            // The temperature is in Kelvin: 300 is expected as Temperature "27" (300 − 273), and 0
            // as "-273".
            drive.health.temperature = 300;
            drive.health.availableSpare = 87;
            drive.health.percentageUsed = 3;
            // Log 02h counters are shown in hex: 1234 becomes PowerCycles "0x04D2" and 5 becomes
            // UnsafeShutdowns "0x05", while the vendor counts below come out in decimal.
            drive.health.powerCycles = 1234;
            drive.health.unsafeShutdowns = 5;
            drive.health.mediaErrors = 0xAB;
            // The upper half at index 8 makes the media error count 2^64 + 0xAB, expected as
            // "0x100000000000000AB".
            drive.health.counterUpperHalves[8] = 1; // media errors above 2^64
            // The raw values feed the CAh metrics. AB 7 and AC 8 become the program and erase fail
            // counts, and B8 9 and C7 10 become the end-to-end and CRC counts. EA 0x2A01 splits
            // into ThermalThrottleStatus 1 from its low byte and ThermalThrottleCount 42 (0x2A).
            // AD packs three 16-bit fields: 0x1234 = 4660 average, 0x0056 = 86 max and 0x0078 =
            // 120 min. Entry 5, E2, is the wear value the status cases overwrite.
            drive.vendorAttributes = std::vector<platform::sim::NvmeDrive::VendorAttribute>{
                {0xAB, 100, 7},  {0xAC, 100, 8},   {0xAD, 98, 0x000012340056'0078},
                {0xB8, 100, 9},  {0xC7, 100, 10},  {0xE2, 100, 100},
                {0xE3, 100, 63}, {0xE4, 100, 514}, {0xEA, 100, 0x2A01}};
            // C5h data is 112 zero bytes with four 8-byte little-endian fields set: offset 24
            // highest lifetime (70), 32 lowest (20), 80 PCB max (85) and 96 PCB min. The last
            // holds the two's complement of 10 and is expected as its unsigned decimal
            // 18446744073709551606.
            drive.vendor.temperatureStatistics.assign(112, 0);
            wire::storeLittleEndian(drive.vendor.temperatureStatistics.data() + 24, 8, 70);
            wire::storeLittleEndian(drive.vendor.temperatureStatistics.data() + 32, 8, 20);
            wire::storeLittleEndian(drive.vendor.temperatureStatistics.data() + 80, 8, 85);
            wire::storeLittleEndian(drive.vendor.temperatureStatistics.data() + 96, 8, 0xFFFFFFFFFFFFFFF6);
        });
    }

    // Every edit goes to the simulated drive named "nvme1", whose state the metrics are read from.
    void change(const std::function<void(platform::sim::NvmeDrive&)>& edit) { onDrive("nvme1", edit); }

    // How many times each log was asked for.
    std::map<std::uint32_t, int> logsRead() const
    {
        std::map<std::uint32_t, int> counts;
        // The log identifier sits in the low byte of CDW10, so the map is keyed 0x02, 0xC5 and
        // 0xCA.
        for (const auto& command : received(getLogPage)) {
            ++counts[command.entry.cdw10 & 0xFF];
        }
        return counts;
    }
};

TEST_F(NvmeHealth, AnEmptyRequestGetsEveryMetricFromTheDrivesLogs)
{
    HealthMetrics health(device);
    PropertyMap metrics;
    const marlux::testing::LogCapture log;
    // An empty map asks for every metric, and the call fills in all of them.
    ASSERT_EQ(health.getHealthProperties(metrics), status::completedSuccessfully());
    // The facade's check, the implementation's check and its extraction, each as itself
    // (beside the SMART feature's own lines).
    EXPECT_EQ(log.sitesOf("Status: " + status::completedSuccessfully().toString()),
              (std::set<std::string>{"HealthMetrics.cpp canRun", "HealthMetrics_NVMe.cpp canRun",
                                     "HealthMetrics_NVMe.cpp getHealthProperties", "SMART.cpp canRun",
                                     "SMART.cpp setSmartObject"}));
    // Every metric the NVMe implementation offers with its expected text; the size check below
    // makes any extra or missing key fail too.
    const std::map<std::string, std::string> expected = {
        {"Temperature", "27"},
        {"AvailableSpare", "87"},
        {"PercentageUsed", "3"},
        {"PowerCycles", "0x04D2"},
        {"PowerOnHours", "0x00"},
        {"UnsafeShutdowns", "0x05"},
        {"MediaErrors", "0x100000000000000AB"},
        {"ErrorInfoLogEntries", "0x00"},
        {"HighestLifetimeTemperature", "70"},
        {"LowestLifetimeTemperature", "20"},
        {"SpecifiedPCBMaxOperatingTemp", "85"},
        {"SpecifiedPCBMinOperatingTemp", "18446744073709551606"},
        {"ProgramFailCount", "7"},
        {"EraseFailCount", "8"},
        {"AverageNandEraseCycles", "4660"},
        {"MinNandEraseCycles", "120"},
        {"MaxNandEraseCycles", "86"},
        {"EndToEndErrorDetectionCount", "9"},
        {"CrcErrorCount", "10"},
        {"ThermalThrottleStatus", "1"},
        {"ThermalThrottleCount", "42"},
        {"DeviceStatus", "Healthy"},
        {"EnduranceAnalyzer", "1.00"},
        {"AvailableSpareBelowThreshold", "False"},
        {"TemperatureThresholdExceeded", "False"},
        {"ReliabilityDegraded", "False"},
        {"ReadOnlyMode", "False"},
        {"MemoryBackupDeviceFailed", "False"},
    };
    EXPECT_EQ(metrics.size(), expected.size());
    for (const auto& [key, value] : expected) {
        EXPECT_EQ(text(metrics, key), value) << key;
    }
    // Besides text, each entry carries a type, a description and a size: the temperature is a
    // signed 32-bit value described as Celsius, and the warning flags are booleans.
    const auto temperature = metrics.find("Temperature")->second;
    EXPECT_EQ(temperature.getType(), "sint32");
    EXPECT_EQ(temperature.getDescription(), "Celsius");
    EXPECT_EQ(metrics.find("ThermalThrottleStatus")->second.getSize(), 8u);
    const auto backup = metrics.find("MemoryBackupDeviceFailed")->second;
    EXPECT_EQ(backup.getDisplayName(), "MemoryBackupDeviceFailed");
    EXPECT_EQ(backup.getType(), "boolean");
    // Each source once for the walk; the endurance analyzer reads CAh itself, for its
    // entry and again for the device status.
    EXPECT_EQ(logsRead(), (std::map<std::uint32_t, int>{{0x02, 1}, {0xC5, 1}, {0xCA, 3}}));
}

TEST_F(NvmeHealth, TheDeviceStatusIsTheErrorTextElseTheFirstWarningElseTheLifeLeft)
{
    struct Case {
        std::string errorString;
        BYTE warningBits;
        BYTE availableSpare;
        WORD temperature;
        std::uint64_t wear; // raw E2
        std::string status;
    };
    // The cases fix the priority. A non-empty error string beats everything. 0x18 (bits 3 and 4)
    // gives Read Only Mode, so bit 3 wins over bit 4. Bit 5 (0x20) leaves the status Healthy.
    // Spare 5 and 400 K trip the spare and temperature checks. A raw E2 of 1000000 exhausts the
    // life estimate.
    const std::vector<Case> cases = {
        {"", 0x00, 87, 300, 100, "Healthy"},
        {"", 0x18, 87, 300, 100, "Read Only Mode"},
        {"", 0x10, 87, 300, 100, "MemoryBackupDeviceFailed"},
        {"", 0x04, 87, 300, 100, "Reliability Degraded"},
        {"", 0x00, 5, 300, 100, "Available Spare Below Threshold"},
        {"", 0x00, 87, 400, 100, "Temperature Threshold Exceeded"},
        {"", 0x20, 87, 300, 100, "Healthy"},
        {"", 0x00, 87, 300, 1000000, "Expected life exhausted"},
        {"", 0x00, 87, 300, 0, "Healthy"}, // no estimate: the status stays
        {"Drive is locked.", 0x18, 87, 300, 1000000, "Drive is locked."},
    };
    for (const Case& c : cases) {
        // The error string is set every round, empty in all but the last case, so no earlier
        // case's text stays on the device.
        device->setString(properties::ErrorString(), c.errorString);
        change([&c](platform::sim::NvmeDrive& drive) {
            drive.health.criticalWarning = c.warningBits;
            drive.health.availableSpare = c.availableSpare;
            drive.health.temperature = c.temperature;
            (*drive.vendorAttributes)[5].raw = c.wear;
        });
        HealthMetrics health(device);
        // Naming only DeviceStatus limits the answer to that one entry, which the size check
        // confirms.
        PropertyMap metrics = request({properties::DeviceStatus()});
        EXPECT_EQ(health.getHealthProperties(metrics), status::completedSuccessfully());
        EXPECT_EQ(metrics.size(), 1u);
        EXPECT_EQ(text(metrics, "DeviceStatus"), c.status) << c.status;
    }
}

TEST_F(NvmeHealth, ASourceWithoutDataLeavesItsMetricsNotFoundAndTheStatusSuccess)
{
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::vector<const char*> notFound;
        std::vector<const char*> found;
    };
    // Each case removes one source. OCPSupported true skips C5h, and VoraxNVMe false skips CAh and
    // with it the endurance analyzer. A failed first miniport call loses log 02h with its warning
    // flags, yet DeviceStatus is still found.
    const std::vector<Case> cases = {
        {"OCP drive: no C5h",
         [this] { device->setBool(properties::OCPSupported(), true); },
         {"HighestLifetimeTemperature", "LowestLifetimeTemperature", "SpecifiedPCBMaxOperatingTemp",
          "SpecifiedPCBMinOperatingTemp"},
         {"Temperature", "ProgramFailCount", "ReadOnlyMode"}},
        {"not the maker's NVMe drive: no CAh",
         [this] { device->setBool(properties::VoraxNVMe(), false); },
         {"ProgramFailCount", "MinNandEraseCycles", "ThermalThrottleCount", "EnduranceAnalyzer"},
         {"Temperature", "HighestLifetimeTemperature", "DeviceStatus"}},
        {"log 02h fails",
         [this] { machine->failNext(IOCTL_SCSI_MINIPORT, 1, ERROR_IO_DEVICE); },
         {"Temperature", "AvailableSpare", "PercentageUsed", "PowerCycles", "ReadOnlyMode"},
         {"HighestLifetimeTemperature", "CrcErrorCount", "DeviceStatus"}},
    };
    for (const Case& c : cases) {
        // Both flags are reset before each arrange, because the previous case's arrange changed
        // one of them on the shared device.
        device->setBool(properties::OCPSupported(), false);
        device->setBool(properties::VoraxNVMe(), true);
        c.arrange();
        HealthMetrics health(device);
        PropertyMap metrics;
        EXPECT_EQ(health.getHealthProperties(metrics), status::completedSuccessfully()) << c.what;
        for (const char* key : c.notFound) {
            // A metric without data stays in the map as a string entry reading "Property not
            // found", and the overall call still reports success.
            EXPECT_EQ(text(metrics, key), "Property not found") << c.what << ": " << key;
            EXPECT_EQ(metrics.find(key)->second.getType(), "string") << key;
        }
        for (const char* key : c.found) {
            EXPECT_NE(text(metrics, key), "Property not found") << c.what << ": " << key;
        }
    }
}

TEST_F(NvmeHealth, ATemperatureBelowZeroKelvinsTextIsNegative)
{
    // At 0 K the conversion goes below zero, so the temperature text is signed.
    change([](platform::sim::NvmeDrive& drive) { drive.health.temperature = 0; });
    HealthMetrics health(device);
    PropertyMap metrics = request({properties::Temperature_2()});
    ASSERT_EQ(health.getHealthProperties(metrics), status::completedSuccessfully());
    EXPECT_EQ(text(metrics, "Temperature"), "-273");
}

TEST_F(NvmeHealth, TheImplementationAloneRefusesADriveWithoutNvmeButStillListsItsMetrics)
{
    // A bare Device has no NVMe command set, so the implementation's own check fails before any
    // command is sent.
    auto other = std::make_shared<qvk::core::Device>();
    HealthMetrics_NVMe health(other);
    PropertyMap metrics;
    EXPECT_EQ(health.getHealthProperties(metrics), status::commandSetNotSupported());
    // Even when refused, an empty request is filled with all 28 descriptors; each has no value and
    // renders as "-1".
    EXPECT_EQ(metrics.size(), 28u);
    EXPECT_EQ(text(metrics, "Temperature"), "-1") << "a descriptor without a value";
    PropertyMap named = request({properties::Temperature_2()});
    // Under the same refusal, a named request keeps just its one entry.
    EXPECT_EQ(health.getHealthProperties(named), status::commandSetNotSupported());
    EXPECT_EQ(named.size(), 1u);
}

} // namespace
