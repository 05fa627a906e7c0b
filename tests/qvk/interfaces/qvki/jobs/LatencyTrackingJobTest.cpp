// The latency tracking job through the engine on the simulated workstation: the state of
// each drive, switching it on one drive, the statistics objects of the Method and the
// requests it refuses before anything reaches a drive.
#include <cstddef>
#include <string>
#include <vector>

#include "platform/sim/ProgramMachine.h"
#include "qvk/interfaces/qvki/jobs/LatencyTrackingJob.h"
#include "tests/qvk/interfaces/qvki/jobs/JobEngine.h"
#include "tests/support/XmlText.h"
#include "wire/nvme/Admin.h"

namespace {

using marlux::testing::attribute;
using marlux::testing::RequestText;
using marlux::testing::selecting;
using marlux::testing::workstationNvmeSerial;

constexpr BYTE kGetLogPage = wire::nvme::admin_opcode::getLogPage;
constexpr BYTE kSetFeatures = wire::nvme::admin_opcode::setFeatures;
constexpr BYTE kGetFeatures = wire::nvme::admin_opcode::getFeatures;
constexpr char kNotThisCommandSet[] = "Device does not support this command set.";

std::string enabled(const std::string& value)
{
    return R"(<Property category="attribute" displayName="Latency Tracking Enabled" name="LatencyTrackingEnabled" )"
           R"(size="1" type="boolean" value=")" +
           value + R"("/>)";
}

std::string failed(const std::string& message)
{
    return R"(<Property category="attribute" displayName="Latency Tracking Enabled" name="LatencyTrackingEnabled" )"
           R"(size=")" +
           std::to_string(message.size() + 1) + R"(" type="string" value=")" + message + R"("/>)";
}

std::string succeeded(const std::string& output)
{
    return marlux::testing::responseText("LatencyTracking", marlux::testing::successText(), output);
}

std::string refused(int category, int code, const std::string& message)
{
    return marlux::testing::responseText("LatencyTracking", marlux::testing::statusText(category, code, message), "");
}

// The workstation with its maker's NVMe drive of a product that tracks latency: the model
// it has is of one that does not.
std::string trackingWorkstation()
{
    std::string text(platform::sim::defaultMachineJson());
    const std::string model = R"("model": "VORAX YUPW2WZ800G8Y")";
    const std::size_t at = text.find(model);
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos) {
        text.replace(at, model.size(), R"("model": "VORAX XKWML14U512GC")");
    }
    return text;
}

class LatencyTrackingJobTest : public marlux::testing::JobEngine {
protected:
    LatencyTrackingJobTest() : JobEngine(trackingWorkstation()) { serveEveryBrand(); }

    std::string get(const std::vector<std::pair<std::string, std::string>>& selectors, const std::string& named = "")
    {
        return propertiesOf("LatencyTracking", selectors, named);
    }

    std::string set(const std::string& index, const std::string& given)
    {
        return respond(RequestText{"LatencyTracking", "SetProperty", false, "Index", index, "", given}.text());
    }

    std::string statistics(const std::vector<std::pair<std::string, std::string>>& selectors,
                           const std::string& arguments, const std::string& requested = "")
    {
        return respond(
            selecting(RequestText{"LatencyTracking", "Method", false, "", "", arguments, requested}.text(), selectors));
    }
};

TEST_F(LatencyTrackingJobTest, EachDriveReportsItsStateOrWhyItCannot)
{
    EXPECT_EQ(get({{"Index", "8"}}), succeeded(enabled("False")));
    EXPECT_EQ(nvmeCommands(kGetFeatures).back().entry.cdw10 & 0xFF, 0xE2u);
    // In the order of the selection; a drive of neither kind names the command set.
    EXPECT_EQ(get({{"Index", "6"}, {"Index", "8"}}), succeeded(failed(kNotThisCommandSet) + enabled("False")));
    EXPECT_EQ(get({{"Index", "8"}, {"Index", "6"}}), succeeded(enabled("False") + failed(kNotThisCommandSet)));
    // Named in any case it is read; naming only other keys reads nothing.
    EXPECT_EQ(get({{"Index", "8"}}, attribute("latencytrackingenabled", "boolean")), succeeded(enabled("False")));
    const std::size_t reads = nvmeCommands(kGetFeatures).size();
    EXPECT_EQ(get({{"Index", "8"}}, attribute("Other", "boolean")), succeeded(""));
    EXPECT_EQ(nvmeCommands(kGetFeatures).size(), reads);
}

TEST_F(LatencyTrackingJobTest, TrackingIsSwitchedOnlyByATrueBoolean)
{
    EXPECT_EQ(set("8", attribute("LatencyTrackingEnabled", "boolean", "true")), succeeded(""));
    ASSERT_EQ(nvmeCommands(kSetFeatures).size(), 1u);
    EXPECT_EQ(nvmeCommands(kSetFeatures)[0].entry.cdw10 & 0xFF, 0xE2u);
    EXPECT_EQ(nvmeCommands(kSetFeatures)[0].entry.cdw11, 1u);
    EXPECT_EQ(get({{"Index", "8"}}), succeeded(enabled("True")));

    EXPECT_EQ(set("8", attribute("LatencyTrackingEnabled", "boolean", "no")), succeeded(""));
    ASSERT_EQ(nvmeCommands(kSetFeatures).size(), 2u);
    EXPECT_EQ(nvmeCommands(kSetFeatures)[1].entry.cdw11, 0u);
    EXPECT_EQ(get({{"Index", "8"}}), succeeded(enabled("False")));

    // The property must come typed as it is defined; nothing is sent otherwise.
    EXPECT_EQ(set("8", attribute("LatencyTrackingEnabled", "string", "true")),
              refused(10, 36, "Invalid property specified."));
    EXPECT_EQ(set("8", attribute("PowerGovernorMode", "uint32", "1")), refused(10, 36, "Invalid property specified."));
    EXPECT_EQ(nvmeCommands(kSetFeatures).size(), 2u);
    EXPECT_EQ(set("6", attribute("LatencyTrackingEnabled", "boolean", "true")), refused(0, 35, kNotThisCommandSet));
}

TEST_F(LatencyTrackingJobTest, TheMethodKeysEachDrivesStatisticsByItsSerialNumber)
{
    const std::string reads =
        statistics({{"Index", "8"}, {"Index", "6"}}, attribute("LatencyStatisticsForReadCommands", "boolean", "true"),
                   attribute("Type", "uint8", "3"));
    EXPECT_NE(reads.find(R"(<Object key="PHYU0800B1142W8" name="Latency Statistics For Read Commands")"),
              std::string::npos)
        << reads;
    // The refusing drive answers with its status; the output is not empty, so the job
    // reports success.
    EXPECT_NE(reads.find(R"(<Object category="status" key="OM0S16A00471"><Property name="Category" value="0"/>)"
                         R"(<Property name="Code" value="35"/>)"),
              std::string::npos)
        << reads;
    EXPECT_NE(reads.find(marlux::testing::successText()), std::string::npos);
    ASSERT_EQ(nvmeCommands(kGetLogPage).size(), 1u);
    EXPECT_EQ(nvmeCommands(kGetLogPage)[0].entry.cdw10 & 0xFF, 0xC1u);
    EXPECT_EQ((nvmeCommands(kGetLogPage)[0].entry.cdw10 >> 8) & 0x7F, 3u);

    // Without "Type" the field is 0; false asks for the write statistics.
    const std::string writes =
        statistics({{"Index", "8"}}, attribute("LatencyStatisticsForReadCommands", "boolean", "false"));
    EXPECT_NE(writes.find(R"(<Object key="PHYU0800B1142W8" name="Latency Statistics For Write Commands")"),
              std::string::npos)
        << writes;
    ASSERT_EQ(nvmeCommands(kGetLogPage).size(), 2u);
    EXPECT_EQ(nvmeCommands(kGetLogPage)[1].entry.cdw10 & 0xFF, 0xC2u);
    EXPECT_EQ((nvmeCommands(kGetLogPage)[1].entry.cdw10 >> 8) & 0x7F, 0u);
}

TEST_F(LatencyTrackingJobTest, AMethodWithoutItsArgumentOrWithAnOversizedTypeTouchesNoDrive)
{
    const std::string invalid = refused(0, 36, "Invalid arguments.");
    const std::string readArgument = attribute("LatencyStatisticsForReadCommands", "boolean", "true");
    // Only a top-level argument counts.
    EXPECT_EQ(statistics({{"Index", "8"}}, "", readArgument), invalid);
    EXPECT_EQ(statistics({{"Index", "8"}}, ""), invalid);
    // A field that does not fit a byte is refused, not cut to another field.
    for (const char* type : {"uint32", "uint16"}) {
        EXPECT_EQ(statistics({{"Index", "8"}}, readArgument, attribute("Type", type, "259")), invalid) << type;
    }
    EXPECT_EQ(statistics({{"Index", "8"}}, readArgument, attribute("Type", "sint32", "-1")), invalid);
    EXPECT_TRUE(nvmeCommands(kGetLogPage).empty());
    // A byte-sized value in a wider type is the byte.
    EXPECT_NE(statistics({{"Index", "8"}}, readArgument, attribute("Type", "uint32", "2"))
                  .find(marlux::testing::successText()),
              std::string::npos);
    ASSERT_EQ(nvmeCommands(kGetLogPage).size(), 1u);
    EXPECT_EQ((nvmeCommands(kGetLogPage)[0].entry.cdw10 >> 8) & 0x7F, 2u);
}

TEST_F(LatencyTrackingJobTest, TheListingShowsTheStateOfADrive)
{
    const std::string listed = respond(RequestText{"VoraxSSD", "GetProperties", false, "Index", "8", "",
                                                   attribute("LatencyTrackingEnabled", "boolean")}
                                           .text());
    EXPECT_NE(listed.find(enabled("False")), std::string::npos) << listed;
}

TEST(LatencyTrackingJobTemplate, NamesTheSwitch)
{
    EXPECT_EQ(marlux::testing::xmlText(*qvk::interfaces::qvki::LatencyTrackingJob().requestTemplate()),
              R"(<Object name="LatencyTracking" type="SetProperty"><Property category="attribute" )"
              R"(displayName="Latency Tracking Enabled" name="LatencyTrackingEnabled" size="0" type="boolean" )"
              R"(value="False"/></Object>)");
}

} // namespace
