// The per-drive codes of "load" merged into one exit code, in the plain and the customer
// build.
#include "marlux/KelmVoraxSSDFeature.h"
#include "platform/sim/Machine.h"
#include "tests/support/LogCapture.h"

namespace {

using Codes = std::vector<std::int32_t>;

struct SummaryCase {
    Codes codes;
    std::int32_t plain;
    std::int32_t customer;
};

// Each row runs through the plain feature and the customer feature in turn. In this table the
// customer build returns only 0 or 1. The plain build passes some codes through unchanged (53, 55,
// 71, -5) and reports 70 for 66, 67 and 68 whether they come alone or paired with 1. For example,
// {0, 66} gives 0 in the plain build and 1 in the customer build.
TEST(ReturnCodeSummary, BothBuildsMergeTheDriveCodes)
{
    // The install object lives for the whole test, so every summary below is computed while the
    // empty machine is installed.
    const platform::sim::MachineInstall install{platform::sim::Machine::fromJson("{}")};
    marlux::voraxssd::VoraxSSDFeature plain;
    marlux::voraxssd::KelmVoraxSSDFeature customer;
    const std::vector<SummaryCase>
        cases =
            {
                {{}, 0, 0},       {{0}, 0, 0},       {{0, 53}, 53, 1},  {{53, 55}, 55, 1}, {{0, 64}, 0, 0},
                {{64}, 0, 0},     {{1, 64}, 0, 0},   {{64, 70}, 70, 1}, {{66, 67}, 70, 1}, {{0, 66}, 0, 1},
                {{0, 67}, 0, 1},  {{70}, 70, 1},     {{68}, 70, 1},     {{1, 1}, 1, 1},    {{1, 0}, 0, 0},
                {{1, 66}, 70, 1}, {{2, 0}, 2, 1},    // a job status error is a failure
                {{6}, 6, 1},                         // "Action" without "Slot"
                {{53}, 53, 1},                       // a failed update never reads as success
                {{71}, 71, 1},    {{0, 0, 0}, 0, 0}, // every drive cancelled
                {{-5, 0}, -5, 1},
            };
    // The drive codes are joined with a trailing space each, so a failing row's trace names its
    // input; the empty row traces an empty string.
    for (const SummaryCase& c : cases) {
        std::string codes;
        for (const auto code : c.codes) {
            codes += std::to_string(code) + " ";
        }
        SCOPED_TRACE(codes);
        EXPECT_EQ(plain.SummarizeReturnCode(c.codes), c.plain);
        EXPECT_EQ(customer.SummarizeReturnCode(c.codes), c.customer);
    }
}

// A negative code next to 0 and 64 is returned as the summary. Each code should appear in exactly
// one log line, in the order given.
TEST(ReturnCodeSummary, ThePlainBuildLogsEachCodeOnceInOrder)
{
    const platform::sim::MachineInstall install{platform::sim::Machine::fromJson("{}")};
    marlux::voraxssd::VoraxSSDFeature plain;
    const marlux::testing::LogCapture log;
    EXPECT_EQ(plain.SummarizeReturnCode({0, -53, 64}), -53);
    std::vector<std::string> lines;
    for (const auto& record : log.records()) {
        // Each line is cut from the marker onward, so whatever prefix the logger adds does not
        // affect the comparison.
        if (record.text.find("Update return code: ") != std::string::npos) {
            lines.push_back(record.text.substr(record.text.find("Update return code: ")));
        }
    }
    EXPECT_EQ(lines,
              (std::vector<std::string>{"Update return code: 0", "Update return code: -53", "Update return code: 64"}));
}

} // namespace
