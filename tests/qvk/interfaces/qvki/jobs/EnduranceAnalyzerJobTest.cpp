// The endurance analyzer job through the engine on the simulated workstation: the
// expected life of each drive, which drives report it unasked, the refusals as values,
// and restarting the workload counters of one drive.
#include <string>
#include <vector>

#include "qvk/core/Device.h"
#include "qvk/core/Properties.h"
#include "qvk/interfaces/qvki/jobs/EnduranceAnalyzerJob.h"
#include "tests/qvk/interfaces/qvki/jobs/JobEngine.h"
#include "tests/support/XmlText.h"

namespace {

using marlux::testing::attribute;
using marlux::testing::RequestText;
using marlux::testing::selecting;
using marlux::testing::workstationSataSerial;
namespace props = qvk::core::properties;

constexpr char kNotTheMakers[] = "Drive is not an Vorax SSD.";
constexpr char kWearReset[] = "Media Workload Indicators have reset values. Run 60+ minute workload prior to running "
                              "the endurance analyzer.";

// The workstation's SATA drive: E2h raw 120 (1/1024 %) in E4h raw 4020 minutes.
const std::string kSataYears =
    R"(<Property category="attribute" description="years" displayName="Endurance Analyzer" name="EnduranceAnalyzer" )"
    R"(size="5" type="string" value="6.52"/>)";

std::string failed(const std::string& message)
{
    return R"(<Property category="attribute" displayName="Endurance Analyzer" name="EnduranceAnalyzer" size=")" +
           std::to_string(message.size() + 1) + R"(" type="string" value=")" + message + R"("/>)";
}

std::string succeeded(const std::string& output)
{
    return marlux::testing::responseText("EnduranceAnalyzer", marlux::testing::successText(), output);
}

class EnduranceAnalyzerJobTest : public marlux::testing::JobEngine {
protected:
    EnduranceAnalyzerJobTest()
    {
        // The workstation's SATA drive, the one with the workload attributes, stands for a
        // maker's drive that is still served.
        serveEveryBrand();
        deviceWithSerial(workstationSataSerial)->setBool(props::Vorax(), true);
    }

    std::string get(const std::vector<std::pair<std::string, std::string>>& selectors, const std::string& named = "")
    {
        return propertiesOf("EnduranceAnalyzer", selectors, named);
    }

    std::string reset(const std::vector<std::pair<std::string, std::string>>& selectors)
    {
        return respond(selecting(RequestText{"EnduranceAnalyzer", "Method", false}.text(), selectors));
    }
};

TEST_F(EnduranceAnalyzerJobTest, UnaskedEachDriveThatCanMeasureItsLifeReportsIt)
{
    EXPECT_EQ(get({{"Index", "5"}}), succeeded(kSataYears));
    // A drive that cannot measure reports nothing, wherever it stands in the selection:
    // the first drive's answer decides nothing for the next.
    EXPECT_EQ(get({{"Index", "6"}}), succeeded(""));
    EXPECT_EQ(get({{"Index", "5"}, {"Index", "6"}}), succeeded(kSataYears));
    EXPECT_EQ(get({{"Index", "6"}, {"Index", "5"}}), succeeded(kSataYears));
}

TEST_F(EnduranceAnalyzerJobTest, AskedByNameEveryDriveAnswersWithItsLifeOrWhyNot)
{
    EXPECT_EQ(get({{"Index", "6"}, {"Index", "5"}}, attribute("enduranceanalyzer", "string")),
              succeeded(failed(kNotTheMakers) + kSataYears));
    EXPECT_EQ(get({{"Index", "5"}}, attribute("Other", "string")), succeeded(""));
}

TEST_F(EnduranceAnalyzerJobTest, AResetAnswersForTheOneDriveAndTheNextEstimateWaitsForAWorkload)
{
    // Two drives: neither is reset.
    EXPECT_EQ(reset({{"Index", "5"}, {"Index", "7"}}),
              marlux::testing::responseText("EnduranceAnalyzer",
                                            marlux::testing::statusText(10, 5, "No device selected."), ""));
    EXPECT_EQ(get({{"Index", "5"}}), succeeded(kSataYears));

    EXPECT_EQ(reset({{"Index", "5"}}),
              succeeded(R"(<Object category="status" key=")" + std::string(workstationSataSerial) +
                        R"(" name="EnduranceAnalyzer"><Property name="Category" value="0"/><Property name="Code" )"
                        R"(value="0"/><Property name="Message" value="Completed successfully."/></Object>)"));
    EXPECT_EQ(get({{"Index", "5"}}), succeeded(failed(kWearReset)));

    // A refused reset still answers with the drive's status, so the job succeeds.
    const std::string refused = reset({{"Index", "6"}});
    EXPECT_NE(refused.find(R"(key="OM0S16A00471" name="EnduranceAnalyzer"><Property name="Category" value="10"/>)"),
              std::string::npos)
        << refused;
    EXPECT_NE(refused.find(marlux::testing::successText()), std::string::npos);

    EXPECT_EQ(respond(RequestText{"EnduranceAnalyzer", "SetProperty", false, "Index", "5", "",
                                  attribute("EnduranceAnalyzer", "string", "1")}
                          .text()),
              marlux::testing::responseText("EnduranceAnalyzer",
                                            marlux::testing::statusText(10, 34, "Feature is not supported."), ""));
}

TEST_F(EnduranceAnalyzerJobTest, TheListingShowsTheLifeOfADrive)
{
    const std::string listed = respond(
        RequestText{"VoraxSSD", "GetProperties", false, "Index", "5", "", attribute("EnduranceAnalyzer", "string")}
            .text());
    EXPECT_NE(listed.find(kSataYears), std::string::npos) << listed;
}

TEST(EnduranceAnalyzerJobTemplate, NamesTheEstimate)
{
    EXPECT_EQ(
        marlux::testing::xmlText(*qvk::interfaces::qvki::EnduranceAnalyzerJob().requestTemplate()),
        R"(<Object name="EnduranceAnalyzer" type="SetProperty"><Property category="attribute" )"
        R"(displayName="Endurance Analyzer" name="EnduranceAnalyzer" size="0" type="string" value=""/></Object>)");
}

} // namespace
