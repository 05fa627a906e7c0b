// The endurance analyzer on the simulated drives: its gates, the lifespan from the drives'
// timed-workload attributes, and the reset that restarts them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/sim/devices/AtaDrive.h"
#include "platform/sim/devices/NvmeDrive.h"
#include "qvk/core/BrandNames.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/features/endurance_analyzer/EnduranceAnalyzer.h"
#include "tests/qvk/features/FeatureStacks.h"
#include "tests/support/HookRecorder.h"
#include "tests/support/LogCapture.h"

namespace {

using qvk::core::Status;
using qvk::features::endurance_analyzer::EnduranceAnalyzer;
using Attribute = platform::sim::AtaDrive::SmartAttribute;
namespace properties = qvk::core::properties;
namespace status = qvk::core::status;
namespace constants = qvk::constants;

// The flags word given to every simulated SMART attribute below; these tests pass it through
// unchanged and only the raw values vary.
constexpr WORD advisory = 0x0032;

// Statuses in category 10 that have no named helper here; the gate and lifespan tables compare
// results against them by value.
const Status invalidGeneration{10, 63, ""};
const Status noWear{10, 74, ""};
const Status wearReset{10, 75, ""};

class AtaEndurance : public marlux::testing::AtaFeatureStack {
protected:
    // Each test starts with SMART enabled and the workload 100/514, the lifespan the gate table
    // expects on success (1.00074 years).
    void SetUp() override
    {
        device->history.setMaxEntries(64);
        device->setBool(properties::SMARTEnabled(), true);
        workload(100, 514);
    }

    // Raw E2 (wear) and E4 (minutes) of the drive.
    void workload(std::uint64_t wear, std::uint64_t minutes)
    {
        // The whole attribute table is replaced, so E4 always stays last; a test that pops the
        // last entry removes E4 and leaves E2.
        const auto model = drive();
        machine->act([&](platform::sim::DeviceEffects&) {
            model->smartAttributes = {{0x09, advisory, 100, 100, 10, 0},
                                      {0xE2, advisory, 100, 100, wear, 0},
                                      {0xE3, advisory, 100, 100, 7, 0},
                                      {0xE4, advisory, 100, 100, minutes, 0}};
        });
    }
};

TEST_F(AtaEndurance, TheGatesRefuseBeforeAnythingIsSent)
{
    struct Case {
        bool maker;
        bool raid;
        std::string errorString;
        std::string product;
        std::string firmware;
        bool smartEnabled;
        Status result;
    };
    const std::string gated = constants::PRODUCT_TESSIMAR_REFRESH;
    // Rows follow the gate order. A RAID volume is refused even on another maker's drive. An error
    // string is checked before the product. SMART being off is reached only once the product
    // passes. The comparison with gated is case-sensitive, so "tessimar" is not refused. For the
    // gated product, TRFW02M0 and TRFW02M3 pass, while 02L9, 01Z9 and every truncated or empty
    // firmware string give invalidGeneration.
    const std::vector<Case> cases = {
        {false, true, "", "", "", true, status::cannotRunOnRaidVolume()},
        {false, false, "", "", "", true, status::driveIsNotVoraxSsd()},
        {true, false, "Locked", "", "", true, status::driveInDisableLogicalState()},
        {true, false, "", constants::PRODUCT_VARNOKEL, "", true, status::featureNotSupportedByDrive()},
        {true, false, "", constants::PRODUCT_VARNOKEL_DP, "", true, status::featureNotSupportedByDrive()},
        {true, false, "", constants::PRODUCT_TESSIMAR, "", true, status::featureNotSupportedByDrive()},
        {true, false, "", constants::PRODUCT_TESSIMAR_DP, "", true, status::featureNotSupportedByDrive()},
        {true, false, "", "tessimar", "", true, status::completedSuccessfully()}, // case counts
        {true, false, "", gated, "TRFW02M0", true, status::completedSuccessfully()},
        {true, false, "", gated, "TRFW02M3", true, status::completedSuccessfully()},
        {true, false, "", gated, "TRFW02L9", true, invalidGeneration},
        {true, false, "", gated, "TRFW01Z9", true, invalidGeneration},
        {true, false, "", gated, "TRFW02M", true, invalidGeneration},
        {true, false, "", gated, "TRFW", true, invalidGeneration},
        {true, false, "", gated, "TRF", true, invalidGeneration},
        {true, false, "", gated, "", true, invalidGeneration},
        {true, false, "", "", "", false, Status(10, 60, "")},
    };
    // Properties stay on the shared device between rows, so each row sets every one it depends on
    // and rewrites the workload.
    for (const Case& c : cases) {
        device->setBool(properties::Vorax(), c.maker);
        device->setBool(properties::RAID(), c.raid);
        device->setString(properties::ErrorString(), c.errorString);
        device->setString(properties::Product(), c.product);
        device->setString(properties::Firmware(), c.firmware);
        device->setBool(properties::SMARTEnabled(), c.smartEnabled);
        workload(100, 514);
        marlux::testing::HookRecorder hook;
        // A refused gate must leave the count of received commands as it was; this count is
        // compared after all three calls.
        const std::size_t sentBefore = received().size();
        EnduranceAnalyzer analyzer(device);
        hook.attach(analyzer);
        EXPECT_EQ(analyzer.canRun(), c.result) << c.product << " " << c.firmware;
        double years = -1.0;
        // getLifespan and reset pass through the same gates as canRun, so all three return the
        // row's status.
        EXPECT_EQ(analyzer.getLifespan(years), c.result);
        EXPECT_EQ(analyzer.reset(), c.result);
        if (c.result == status::completedSuccessfully()) {
            EXPECT_NEAR(years, 1.00074, 0.00001);
        }
        if (c.result != status::completedSuccessfully()) {
            // On refusal the output argument is left untouched at its sentinel -1.
            EXPECT_EQ(years, -1.0);
            EXPECT_EQ(received().size(), sentBefore) << c.product << " " << c.firmware;
            // canRun alone, then canRun and getLifespan, then canRun and reset.
            EXPECT_EQ(hook.statuses.size(), 5u);
        }
        // The refusal message names the gated product and the lowest firmware it accepts.
        if (c.result == invalidGeneration) {
            EXPECT_EQ(analyzer.lastStatus.message(),
                      "Failed to start Endurance Analyzer. Invalid SSD Generation. Vorax " + gated +
                          " SSD must have firmware version 02M0 or newer.");
        }
    }
}

TEST_F(AtaEndurance, TheLifespanIsTheTimeAgainstTheWearOfTheMeasuredWorkload)
{
    struct Case {
        std::uint64_t wear;
        std::uint64_t minutes;
        Status result;
        double years;
    };
    // The expected years match minutes × 102400 ÷ wear ÷ 525948.766. For 100/514: 514 × 102400 ÷
    // 100 = 526336 minutes, which is 1.00074 years. For 2048/600: 30000 minutes, which is 0.057
    // years. A wear of 0 gives noWear. A wear of 65535 gives wearReset. With equal 48-bit maximum
    // raw values, only 102400 ÷ 525948.766 remains.
    const std::vector<Case> cases = {
        {100, 514, status::completedSuccessfully(), 1.00074},
        {2048, 600, status::completedSuccessfully(), 0.057},
        {65536, 30, status::completedSuccessfully(), 0.000089},
        {0, 514, noWear, 0},
        {0, 0, noWear, 0},
        {65535, 514, wearReset, 0},
        {0xFFFFFFFFFFFF, 0xFFFFFFFFFFFF, status::completedSuccessfully(), 102400 / 525948.766},
    };
    for (const Case& c : cases) {
        // Each row rewrites the attributes and builds its own analyzer over them.
        workload(c.wear, c.minutes);
        EnduranceAnalyzer analyzer(device);
        double years = -1.0;
        const Status result = analyzer.getLifespan(years);
        EXPECT_EQ(result, c.result) << c.wear << "/" << c.minutes;
        if (c.result == status::completedSuccessfully()) {
            // The tolerance is 1% of the expected value, since the table's years are rounded.
            EXPECT_NEAR(years, c.years, c.years * 0.01) << c.wear << "/" << c.minutes;
        } else {
            EXPECT_EQ(years, -1.0);
        }
    }
}

TEST_F(AtaEndurance, ADriveWithoutTheWorkloadAttributesIsNotSupported)
{
    const auto model = drive();
    // Popping the last entry removes E4, so the analyzer finds E2 without E4. It must log that
    // once and report the drive as unsupported.
    machine->act([&](platform::sim::DeviceEffects&) { model->smartAttributes.pop_back(); });
    marlux::testing::LogCapture log;
    EnduranceAnalyzer analyzer(device);
    double years = -1.0;
    EXPECT_EQ(analyzer.getLifespan(years), status::featureNotSupportedByDrive());
    EXPECT_EQ(log.withMessage("Could not find SMART attribute E2 or E4.").size(), 1u);
    EXPECT_EQ(years, -1.0);
}

TEST_F(AtaEndurance, AResetRestartsTheCountersSoTheNextEstimateWaitsForAWorkload)
{
    EnduranceAnalyzer analyzer(device);
    EXPECT_EQ(analyzer.reset(), status::completedSuccessfully());
    // A successful reset also leaves the simulated drive in standby.
    EXPECT_TRUE(drive()->inStandby());
    double years = -1.0;
    // After the reset, the wear reads as the reset value, so the next estimate is refused with
    // wearReset until a new workload is measured.
    EXPECT_EQ(analyzer.getLifespan(years), wearReset);
    EXPECT_EQ(years, -1.0);
}

class NvmeEndurance : public marlux::testing::NvmeFeatureStack {};

TEST_F(NvmeEndurance, AnNvmeDriveGoesThroughTheSameStepsWithItsVendorAttributes)
{
    // The same attribute ids in the NVMe vendor list. Wear 2048 and 600 minutes give 0.057 years,
    // as in the ATA table.
    onDrive("nvme1", [](platform::sim::NvmeDrive& drive) {
        drive.vendorAttributes =
            std::vector<platform::sim::NvmeDrive::VendorAttribute>{{0xE2, 100, 2048}, {0xE3, 100, 1}, {0xE4, 100, 600}};
    });
    EnduranceAnalyzer analyzer(device);
    double years = -1.0;
    EXPECT_EQ(analyzer.getLifespan(years), status::completedSuccessfully());
    EXPECT_NEAR(years, 0.057, 0.001);
    const Status reset = analyzer.reset();
    EXPECT_EQ(reset, status::completedSuccessfully()) << reset.toString();
    EXPECT_EQ(analyzer.getLifespan(years), wearReset);
    // Index 0 is E2: the reset writes 0xFFFF (65535) there, which is why the second estimate
    // returns wearReset.
    EXPECT_EQ(nvme()->vendorAttributes->at(0).raw, 0xFFFFu);
}

} // namespace
