// The health metrics job through the engine on the simulated workstation: the default keys
// in their order, the per-drive objects of a selection, what the feature cannot answer,
// and the request template.
#include <regex>
#include <string>
#include <vector>

#include "qvk/core/Device.h"
#include "qvk/core/Properties.h"
#include "qvk/core/XmlElement.h"
#include "qvk/interfaces/qvki/jobs/HealthMetricsJob.h"
#include "tests/qvk/interfaces/qvki/jobs/JobEngine.h"

namespace {

using marlux::testing::attribute;
using marlux::testing::RequestText;
using marlux::testing::selecting;
namespace props = qvk::core::properties;

// The output keys in the order a response writes them when a request names no properties. The
// template test below lists 23 of these 28 names; it leaves out the five flags at the end of this
// list.
const std::vector<std::string> kDefaultKeys = {
    "Temperature",
    "PowerOnHours",
    "UnsafeShutdowns",
    "ProgramFailCount",
    "EraseFailCount",
    "AverageNandEraseCycles",
    "MinNandEraseCycles",
    "MaxNandEraseCycles",
    "EndToEndErrorDetectionCount",
    "CrcErrorCount",
    "ThermalThrottleCount",
    "ThermalThrottleStatus",
    "DeviceStatus",
    "EnduranceAnalyzer",
    "PercentageUsed",
    "AvailableSpare",
    "ErrorInfoLogEntries",
    "HighestLifetimeTemperature",
    "LowestLifetimeTemperature",
    "MediaErrors",
    "PowerCycles",
    "SpecifiedPCBMaxOperatingTemp",
    "SpecifiedPCBMinOperatingTemp",
    "AvailableSpareBelowThreshold",
    "TemperatureThresholdExceeded",
    "ReliabilityDegraded",
    "ReadOnlyMode",
    "MemoryBackupDeviceFailed",
};

using marlux::testing::matchesIn;
using marlux::testing::propertyNamesIn;

class HealthMetricsJobTest : public marlux::testing::JobEngine {
protected:
    // Clears the brand flag, so that the SATA drive at Index 5 joins a selection instead of
    // refusing the job.
    HealthMetricsJobTest() { serveEveryBrand(); }

    // Sends no rescan, so the flags set by the constructor stay on the devices.
    std::string get(const std::vector<std::pair<std::string, std::string>>& selectors, const std::string& named = "")
    {
        return propertiesOf("HealthMetrics", selectors, named);
    }
};

TEST_F(HealthMetricsJobTest, OneDriveGetsTheDefaultKeysFlatInTheirOrder)
{
    // Index 8 is the NVMe drive. When it is selected alone, its properties sit directly in the
    // Output object.
    const std::string text = get({{"Index", "8"}});
    EXPECT_EQ(propertyNamesIn(text), kDefaultKeys);
    // The size is the value's length plus one: "Healthy" has 7 characters, so the size is 8.
    EXPECT_NE(text.find(R"(<Property category="attribute" displayName="Device Status" name="DeviceStatus" size="8" )"
                        R"(type="string" value="Healthy"/>)"),
              std::string::npos);
    // The Output object opens straight onto a property, with no per-drive object in between.
    EXPECT_NE(text.find(R"(<Object category="Output"><Property)"), std::string::npos);
}

TEST_F(HealthMetricsJobTest, SeveralDrivesGetAnObjectEachKeyedByFamilyAndSerial)
{
    const std::string text = get({{"Index", "5"}, {"Index", "8"}});
    // The key is the drive's family name, a space and its serial number. The objects follow the
    // order of the selection: Index 5, the SATA drive, comes before Index 8.
    EXPECT_EQ(matchesIn(text, R"re(<Object category="attributeList" key="([^"]*)")re"),
              (std::vector<std::string>{"Vorax SSD BX 3680 Series QJ2240A01234480GN",
                                        "Vorax SSD QX V6110 Series PHYU0800B1142W8"}));
    // When several drives are selected, no property sits directly under Output.
    EXPECT_EQ(text.find(R"(<Object category="Output"><Property)"), std::string::npos);
    // Each drive's object carries the full default list, so the count is 2 × 28 = 56 names.
    EXPECT_EQ(propertyNamesIn(text).size(), 2 * kDefaultKeys.size());
}

TEST_F(HealthMetricsJobTest, WhatTheFeatureCannotAnswerIsMarked)
{
    // A key the NVMe implementation does not know.
    EXPECT_NE(get({{"Index", "8"}}, attribute("FailureLog", "string"))
                  .find(R"(name="FailureLog" size="19" type="string" value="Property not found")"),
              std::string::npos);
    // A drive neither ATA nor NVMe: every asked key is unknown, and the job still succeeds.
    const std::string sas = get({{"Index", "6"}}, attribute("Temperature", "sint32") + attribute("Odd", "string"));
    // Both keys come back as the string "Unknown" (7 characters, size 8), even though Temperature
    // was asked for as sint32.
    EXPECT_EQ(matchesIn(sas, R"re(name="([A-Za-z]+)" size="8" type="string" value="Unknown")re"),
              (std::vector<std::string>{"Temperature", "Odd"}));
    // The unknown keys are marked in the output, and the job itself still completes successfully.
    EXPECT_NE(sas.find(R"(<Property name="Message" value="Completed successfully."/>)"), std::string::npos);

    // Only GetProperties is served. Method and SetProperty both answer with code 34, which the
    // endurance test shows as "Feature is not supported."
    for (const char* type : {"Method", "SetProperty"}) {
        EXPECT_NE(
            respond(RequestText{"HealthMetrics", type, false, "Index", "8", "", attribute("Temperature", "sint32", "1")}
                        .text())
                .find(R"(<Property name="Code" value="34"/>)"),
            std::string::npos)
            << type;
    }
}

TEST(HealthMetricsJobTemplate, ListsTheTemplateKeysInAscendingOrder)
{
    // The job is built directly here, without the engine or a machine.
    const std::unique_ptr<qvk::core::xml::XmlObject> request =
        qvk::interfaces::qvki::HealthMetricsJob().requestTemplate();
    std::string text;
    request->write(text);
    // An `rfind` from position 0 can match only at the start, so this checks that the text begins
    // with the prefix.
    EXPECT_EQ(text.rfind(R"(<Object name="HealthMetrics" type="GetProperties"><Property)", 0), 0u) << text;
    // The template names come in ascending order, not in output order, and the five flag keys of
    // the default list are absent.
    EXPECT_EQ(propertyNamesIn(text), (std::vector<std::string>{"AvailableSpare",
                                                               "AverageNandEraseCycles",
                                                               "CrcErrorCount",
                                                               "DeviceStatus",
                                                               "EndToEndErrorDetectionCount",
                                                               "EnduranceAnalyzer",
                                                               "EraseFailCount",
                                                               "ErrorInfoLogEntries",
                                                               "HighestLifetimeTemperature",
                                                               "LowestLifetimeTemperature",
                                                               "MaxNandEraseCycles",
                                                               "MediaErrors",
                                                               "MinNandEraseCycles",
                                                               "PercentageUsed",
                                                               "PowerCycles",
                                                               "PowerOnHours",
                                                               "ProgramFailCount",
                                                               "SpecifiedPCBMaxOperatingTemp",
                                                               "SpecifiedPCBMinOperatingTemp",
                                                               "Temperature",
                                                               "ThermalThrottleCount",
                                                               "ThermalThrottleStatus",
                                                               "UnsafeShutdowns"}));
}

} // namespace
