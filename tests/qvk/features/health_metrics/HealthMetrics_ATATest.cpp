// ATA health metrics end to end: the facade on the maker's SATA drive behind the inbox ATA
// pass-through reads SMART and the failure log from the simulated drive's state.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "HealthTestSupport.h"
#include "platform/sim/devices/AtaDrive.h"
#include "platform/win32/Errors.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/features/health_metrics/HealthMetrics.h"
#include "qvk/features/health_metrics/HealthMetrics_ATA.h"
#include "tests/qvk/features/FeatureStacks.h"
#include "tests/support/LogCapture.h"

namespace {

using marlux::testing::health::request;
using marlux::testing::health::sentNames;
using marlux::testing::health::text;
using qvk::core::PropertyMap;
using qvk::features::health_metrics::HealthMetrics;
using qvk::features::health_metrics::HealthMetrics_ATA;
using Attribute = platform::sim::AtaDrive::SmartAttribute;
namespace properties = qvk::core::properties;
namespace status = qvk::core::status;

// Flag words for the second field of each simulated SMART attribute; preFailure marks only 0x05
// and 0xB8 here, the two attributes whose threshold the device-status test drives to failure.
constexpr WORD preFailure = 0x0033;
constexpr WORD advisory = 0x0032;

// Fixture: an ATA feature stack whose simulated drive starts with one SMART attribute table and
// one failure log, which each test edits through change() before building the facade.
class AtaHealth : public marlux::testing::AtaFeatureStack {
protected:
    void SetUp() override
    {
        // The command history is kept so sentNames can list the commands the facade sent.
        device->history.setMaxEntries(64);
        device->setBool(properties::SMARTEnabled(), true);
        device->setString(properties::DeviceStatus(), "Healthy");
        change([](platform::sim::AtaDrive& drive) {
            // Each row is id, flags, two normalized values, raw, threshold. Raw values are packed
            // so the first test's expected map can be traced: 0xAD's 0x0007000A0005 gives average
            // 7, max 10 and min 5; 0xC2's low 16 bits 0x001E give 30; 0xEA's 0x1203 gives throttle
            // status 3 and count 0x12 = 18.
            drive.smartAttributes = {
                {0x05, preFailure, 100, 100, 0, 10},
                {0x09, advisory, 100, 100, 0x1A2B, 0},
                {0xAB, advisory, 100, 100, 3, 0},
                {0xAC, advisory, 100, 100, 4, 0},
                {0xAD, advisory, 100, 100, 0x0007000A0005, 0},
                {0xB8, preFailure, 100, 100, 6, 90},
                {0xC0, advisory, 100, 100, 0, 0},
                {0xC2, advisory, 100, 100, 0x29001E, 0},
                {0xC7, advisory, 100, 100, 11, 0},
                {0xE2, advisory, 100, 100, 2048, 0},
                {0xE4, advisory, 100, 100, 600, 0},
                {0xE9, advisory, 97, 97, 0, 0},
                {0xEA, advisory, 100, 100, 0x1203, 0},
            };
            // A 512-byte log of 0xEE whose first two bytes differ, so the FailureLog text proves
            // both its start and its length: "0102" then 18 "EE" pairs, 20 bytes in all.
            std::vector<BYTE> failureLog(512, 0xEE);
            failureLog[0] = 0x01;
            failureLog[1] = 0x02;
            drive.logs[0xB8] = failureLog;
        });
    }

    // Fetches the drive model first, then applies the edit inside machine->act, the same way every
    // test reaches the simulated state.
    void change(const std::function<void(platform::sim::AtaDrive&)>& edit)
    {
        const auto model = drive();
        machine->act([&](platform::sim::DeviceEffects&) { edit(*model); });
    }
};

TEST_F(AtaHealth, AnEmptyRequestGetsEveryMetricFromTheDrivesSmartDataAndFailureLog)
{
    // The ATA implementation is used directly, not through the facade, so the log sites below name
    // its own canRun and getHealthProperties.
    HealthMetrics_ATA health(device);
    PropertyMap metrics;
    const marlux::testing::LogCapture log;
    ASSERT_EQ(health.getHealthProperties(metrics), status::completedSuccessfully());
    // The check and the extraction log their status as the operations they are (beside the
    // SMART feature's own lines).
    EXPECT_EQ(log.sitesOf("Status: " + status::completedSuccessfully().toString()),
              (std::set<std::string>{"HealthMetrics_ATA.cpp canRun", "HealthMetrics_ATA.cpp getHealthProperties",
                                     "SMART.cpp canRun", "SMART.cpp setSmartObject"}));
    // PercentageUsed 3 is 100 minus 0xE9's normalized 97; EnduranceAnalyzer 0.06 comes from 0xE2
    // at 2048 with 0xE4 at 600; PowerOnHours and UnsafeShutdowns are shown in hex; DeviceStatus
    // reads Healthy because no pre-failure attribute is at its threshold and no error string is
    // set.
    const std::map<std::string, std::string> expected = {
        {"AverageNandEraseCycles", "7"},
        {"CrcErrorCount", "11"},
        {"DeviceStatus", "Healthy"},
        {"EndToEndErrorDetectionCount", "6"},
        {"EnduranceAnalyzer", "0.06"},
        {"EraseFailCount", "4"},
        {"FailureLog", "0102EEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEE"},
        {"MaxNandEraseCycles", "10"},
        {"MinNandEraseCycles", "5"},
        {"PercentageUsed", "3"},
        {"PowerOnHours", "0x1A2B"},
        {"ProgramFailCount", "3"},
        {"Temperature", "30"},
        {"ThermalThrottleCount", "18"},
        {"ThermalThrottleStatus", "3"},
        {"UnsafeShutdowns", "0x0"},
    };
    // An empty request is filled with exactly these sixteen metrics, no more.
    EXPECT_EQ(metrics.size(), expected.size());
    for (const auto& [key, value] : expected) {
        EXPECT_EQ(text(metrics, key), value) << key;
    }
    // PercentageUsed is stored as one byte and ThermalThrottleStatus as eight; Temperature carries
    // a Celsius description.
    EXPECT_EQ(metrics.find("PercentageUsed")->second.getSize(), 1u);
    EXPECT_EQ(metrics.find("ThermalThrottleStatus")->second.getSize(), 8u);
    EXPECT_EQ(metrics.find("Temperature")->second.getDescription(), "Celsius");
}

TEST_F(AtaHealth, RawValuesAreConvertedAsTheirMetricsShowThem)
{
    // Each case leaves a single attribute on the drive and asks the facade for one metric.
    struct Case {
        BYTE id;
        BYTE normalized;
        std::uint64_t raw;
        qvk::core::Property metric;
        std::string shown;
    };
    // ThermalThrottleCount takes the three bytes above the low one: 0xFFFFFFFF12 gives 0xFFFFFF =
    // 16777215, the top byte dropped. PercentageUsed is 100 minus the normalized value and reads 0
    // for any value above 100. UnsafeShutdowns shows all 48 bits in hex.
    const std::vector<Case> cases = {
        {0x09, 100, 0, properties::PowerOnHours_2(), "0x0"},
        {0xC2, 100, 0x29001E, properties::Temperature_2(), "30"},
        {0xC2, 100, 0x1E00FFFB, properties::Temperature_2(), "-5"}, // sign-extended from 16 bits
        {0xE9, 100, 0, properties::PercentageUsed(), "0"},
        {0xE9, 1, 0, properties::PercentageUsed(), "99"},
        {0xE9, 101, 0, properties::PercentageUsed(), "0"}, // no wear, never a wrapped percentage
        {0xE9, 255, 0, properties::PercentageUsed(), "0"},
        {0xEA, 100, 0xFFFFFFFF12, properties::ThermalThrottleCount(), "16777215"},
        {0xC0, 100, 0xFFFFFFFFFFFF, properties::UnsafeShutdowns_2(), "0xFFFFFFFFFFFF"},
    };
    for (const Case& c : cases) {
        change([&c](platform::sim::AtaDrive& drive) {
            drive.smartAttributes = {{c.id, advisory, c.normalized, c.normalized, c.raw, 0}};
        });
        HealthMetrics health(device);
        PropertyMap metrics = request({c.metric});
        ASSERT_EQ(health.getHealthProperties(metrics), status::completedSuccessfully());
        EXPECT_EQ(text(metrics, c.metric.getKey()), c.shown) << int(c.id) << " " << c.raw;
    }
}

// Wear of 0 or 65535 yields no endurance value and reads "Property not found", while 65536 wear
// over 30 minutes still yields a value, rounded down to 0.00.
TEST_F(AtaHealth, TheEnduranceEntryShowsTheYearsWithTwoDecimalsOrPropertyNotFound)
{
    struct Case {
        std::uint64_t wear;
        std::uint64_t minutes;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {100, 514, "1.00"},
        {2048, 600, "0.06"},
        {65536, 30, "0.00"},
        {0, 514, "Property not found"},
        {65535, 514, "Property not found"},
    };
    for (const Case& c : cases) {
        change([&c](platform::sim::AtaDrive& drive) {
            drive.smartAttributes = {{0xE2, advisory, 100, 100, c.wear, 0}, {0xE4, advisory, 100, 100, c.minutes, 0}};
        });
        HealthMetrics health(device);
        PropertyMap metrics = request({properties::EnduranceAnalyzer()});
        ASSERT_EQ(health.getHealthProperties(metrics), status::completedSuccessfully());
        EXPECT_EQ(text(metrics, "EnduranceAnalyzer"), c.shown) << c.wear << "/" << c.minutes;
    }
}

TEST_F(AtaHealth, TheDeviceStatusIsTheErrorTextElseTheLastFailedAttributeElseTheLifeLeft)
{
    // Precedence under test: a non-empty error string, then the last failing pre-failure
    // attribute, then the wear-based life left.
    struct Case {
        std::string errorString;
        std::vector<BYTE> failing; // pre-failure attributes at their threshold
        std::uint64_t wear;        // raw E2
        std::string status;
    };
    // Of two failing attributes the later one in the table, B8, is named; wear 10000000 reads as
    // life exhausted, while 0xFFFF counts as no reading and stays Healthy.
    const std::vector<Case> cases = {
        {"", {}, 2048, "Healthy"},
        {"", {0x05}, 2048, "SMART Attribute 05 failed."},
        {"", {0x05, 0xB8}, 2048, "SMART Attribute B8 failed."},
        {"", {}, 10000000, "Expected life exhausted"},
        {"", {}, 0xFFFF, "Healthy"},
        {"Drive is locked.", {0x05}, 10000000, "Drive is locked."},
    };
    for (const Case& c : cases) {
        device->setString(properties::ErrorString(), c.errorString);
        change([&c](platform::sim::AtaDrive& drive) {
            for (auto& attribute : drive.smartAttributes) {
                const bool failing = std::find(c.failing.begin(), c.failing.end(), attribute.id) != c.failing.end();
                if (attribute.id == 0x05 || attribute.id == 0xB8) {
                    // Current set exactly to the threshold counts as failing; the others get 100,
                    // above both thresholds.
                    attribute.current = failing ? attribute.threshold : 100;
                }
                if (attribute.id == 0xE2) {
                    attribute.raw = c.wear;
                }
            }
        });
        // Shrinking the history to zero and back empties it, so sentNames sees only this
        // iteration's commands.
        device->history.setMaxEntries(0);
        device->history.setMaxEntries(64);
        HealthMetrics health(device);
        PropertyMap metrics = request({properties::DeviceStatus()});
        EXPECT_EQ(health.getHealthProperties(metrics), status::completedSuccessfully());
        EXPECT_EQ(text(metrics, "DeviceStatus"), c.status) << c.status;
        const auto sent = sentNames(*device);
        // The device status is derived from SMART data alone.
        EXPECT_EQ(std::count(sent.begin(), sent.end(), "ReadLogExt"), 0) << "the failure log is not read";
    }
}

TEST_F(AtaHealth, KeysMatchInAnyCaseAndUnknownKeysReadPropertyNotFound)
{
    PropertyMap metrics;
    // The keys differ in case from the known ones, and one key matches no metric.
    metrics.add(qvk::core::Property("temperature", "temp", "uint8"));
    metrics.add(qvk::core::Property("deviceSTATUS", "Status", "string"));
    metrics.add(qvk::core::Property("Bogus", "Bogus Metric", "uint32"));
    HealthMetrics health(device);
    ASSERT_EQ(health.getHealthProperties(metrics), status::completedSuccessfully());
    EXPECT_EQ(metrics.size(), 3u);
    // An extractor writes its entry under its descriptor's key; the device status only its value.
    EXPECT_EQ(text(metrics, "Temperature"), "30");
    // The entry is replaced whole, so the caller's uint8 type gives way to the extractor's sint32.
    EXPECT_EQ(metrics.find("Temperature")->second.getType(), "sint32");
    EXPECT_EQ(text(metrics, "deviceSTATUS"), "Healthy");
    EXPECT_EQ(metrics.find("deviceSTATUS")->second.getDisplayName(), "Status");
    // The unknown key keeps the caller's display name, but its type becomes string so it can hold
    // the not-found text.
    const auto bogus = metrics.find("Bogus")->second;
    EXPECT_EQ(bogus.toString(), "Property not found");
    EXPECT_EQ(bogus.getDisplayName(), "Bogus Metric");
    EXPECT_EQ(bogus.getType(), "string");
}

TEST_F(AtaHealth, UnreadableSourcesLeaveTheirMetricsNotFound)
{
    // SMART READ DATA fails; then the failure log read fails too.
    change([](platform::sim::AtaDrive& drive) { drive.logs.erase(0xB8); });
    // With the log erased and SMART data unreadable, both dependent metrics read not found, yet
    // the call still succeeds and DeviceStatus stays Healthy.
    machine->failNext(IOCTL_ATA_PASS_THROUGH_DIRECT, 2, ERROR_IO_DEVICE); // READ DMA, SMART READ DATA
    HealthMetrics health(device);
    PropertyMap metrics = request({properties::Temperature_2(), properties::FailureLog(), properties::DeviceStatus()});
    EXPECT_EQ(health.getHealthProperties(metrics), status::completedSuccessfully());
    EXPECT_EQ(text(metrics, "Temperature"), "Property not found");
    EXPECT_EQ(text(metrics, "FailureLog"), "Property not found");
    EXPECT_EQ(text(metrics, "DeviceStatus"), "Healthy");
}

TEST_F(AtaHealth, TheFacadeRefusesDrivesItDoesNotServeAndAnswersUnknown)
{
    struct Case {
        bool maker;
        bool raid;
        std::vector<const char*> commandSets;
        qvk::core::Status refusal;
        const char* implementation;
    };
    // A non-maker drive still gets the ATA implementation but is refused; a RAID volume gets the
    // NVMe one and the RAID refusal; a SCSI-only device gets none; with both ATA and NVME, ATA is
    // chosen.
    const std::vector<Case> cases = {
        {false, false, {"ATA"}, status::driveIsNotVoraxSsd(), "ATA"},
        {true, true, {"NVME"}, status::cannotRunOnRaidVolume(), "NVMe"},
        {true, false, {"SCSI"}, status::commandSetNotSupported(), ""},
        {true, false, {"ATA", "NVME"}, status::completedSuccessfully(), "ATA"},
    };
    for (const Case& c : cases) {
        // A bare device whose command sets are set to "absent": only the facade's choice and its
        // canRun verdict are under test.
        auto other = std::make_shared<qvk::core::Device>();
        other->setBool(properties::Vorax(), c.maker);
        other->setBool(properties::RAID(), c.raid);
        for (const char* set : c.commandSets) {
            other->setCommandSet(set, "absent");
        }
        HealthMetrics health(other);
        const auto* chosen = health.healthObject();
        // Classifies the choice: the ATA class, any other non-null object counted as NVMe, or no
        // object.
        EXPECT_EQ(std::string(dynamic_cast<const HealthMetrics_ATA*>(chosen) ? "ATA"
                              : chosen                                       ? "NVMe"
                                                                             : ""),
                  c.implementation);
        EXPECT_EQ(health.canRun(), c.refusal);
        // Only refused devices go on to check what a request returns.
        if (c.refusal == status::completedSuccessfully()) {
            continue;
        }
        // A refused request still answers every requested key with "Unknown", typed string and
        // with an empty description, and lastStatus keeps the refusal; an empty request stays
        // empty.
        PropertyMap metrics = request({properties::DeviceStatus(), properties::Temperature_2()});
        EXPECT_EQ(health.getHealthProperties(metrics), c.refusal);
        EXPECT_EQ(health.lastStatus, c.refusal);
        EXPECT_EQ(text(metrics, "DeviceStatus"), "Unknown");
        EXPECT_EQ(text(metrics, "Temperature"), "Unknown");
        EXPECT_EQ(metrics.find("Temperature")->second.getType(), "string");
        EXPECT_EQ(metrics.find("Temperature")->second.getDescription(), "");
        PropertyMap empty;
        EXPECT_EQ(health.getHealthProperties(empty), c.refusal);
        EXPECT_TRUE(empty.empty());
    }
}

} // namespace
