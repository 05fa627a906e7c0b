// The power governor end to end: the facade on devices of the simulated SATA drive (SCT
// feature control through the ATA pass-through) and NVMe drive (feature C6h through the
// maker's driver); modes set and read back, their texts, and the refusals.
#include <cstdint>
#include <set>
#include <string>

#include "qvk/core/BrandNames.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/features/power_governor/PowerGovernor.h"
#include "tests/qvk/features/FeatureStacks.h"
#include "tests/support/HookRecorder.h"
#include "tests/support/LogCapture.h"

namespace {

using marlux::testing::HookRecorder;
using qvk::core::Status;
using qvk::features::power_governor::PowerGovernor;
namespace properties = qvk::core::properties;
namespace status = qvk::core::status;
namespace constants = qvk::constants;

// NVMe Set Features and Get Features admin opcodes. received(op) keeps only the requests with that
// opcode.
constexpr BYTE opSetFeatures = 0x09;
constexpr BYTE opGetFeatures = 0x0A;

// Fixture for the ATA drive. SetUp marks the device VoraxGen3SATA before each test. The refusal
// test clears that property, and every mode and power call then returns
// featureNotSupportedByDrive.
class AtaPowerGovernor : public marlux::testing::AtaFeatureStack {
protected:
    void SetUp() override { device->setBool(properties::VoraxGen3SATA(), true); }

    // Builds the facade over the fixture's shared device and calls setObject at once, so
    // lastStatus and every later call see the implementation it chose.
    std::unique_ptr<PowerGovernor> governor()
    {
        auto made = std::make_unique<PowerGovernor>(device);
        made->setObject();
        return made;
    }
};

TEST_F(AtaPowerGovernor, ModesAreSetThenReadBackWithTheirTexts)
{
    const auto facade = governor();
    EXPECT_EQ(facade->lastStatus, status::completedSuccessfully());
    // The order 2, 1, 0 makes each write differ from the one before it, so a stale value left in
    // the drive cannot pass the read-back check.
    for (const std::uint32_t mode : {2u, 1u, 0u}) {
        ASSERT_EQ(facade->setMode(mode), status::completedSuccessfully());
        // As soon as setMode returns, the simulated drive holds the mode in its SCT feature table
        // under 0xD001.
        EXPECT_EQ(drive()->sctFeatures.at(0xD001), mode) << "kept across power cycles";
        // Preset to 99, outside 0 to 2, so a getMode that writes nothing fails the next check.
        std::uint32_t read = 99;
        ASSERT_EQ(facade->getMode(read), status::completedSuccessfully());
        EXPECT_EQ(read, mode);
    }
    EXPECT_EQ(facade->parseMode(0), "Unconstrained. Limited by maximum budget");
    EXPECT_EQ(facade->parseMode(1), "Typical");
    EXPECT_EQ(facade->parseMode(2), "Low");
    // Any value past 2, here 7, gives "Unknown".
    EXPECT_EQ(facade->parseMode(7), "Unknown");
}

TEST_F(AtaPowerGovernor, BurstAndAveragePowerAreTheDrivesReadings)
{
    // The readings are put into the drive model through act before the facade exists. The facade
    // reports them unscaled: 7250 goes in and 7250 comes out.
    machine->act([&](platform::sim::DeviceEffects&) {
        drive()->sctFeatures[0xD003] = 7250;
        drive()->sctFeatures[0xD004] = 3100;
    });
    const auto facade = governor();
    std::uint16_t burst = 0;
    std::uint16_t average = 0;
    EXPECT_EQ(facade->getBurstPower(burst), status::completedSuccessfully());
    EXPECT_EQ(facade->getAveragePower(average), status::completedSuccessfully());
    EXPECT_EQ(burst, 7250);
    EXPECT_EQ(average, 3100);
}

TEST_F(AtaPowerGovernor, RefusalsSendNothingAndLeaveTheOutputs)
{
    const auto facade = governor();
    const marlux::testing::LogCapture log;
    // 3 is the first value past the range 0 to 2. 0xFFFFFFFF is logged in decimal as 4294967295.
    // Both are refused before any request reaches the drive.
    EXPECT_EQ(facade->setMode(3), status::invalidPowerMode());
    EXPECT_EQ(facade->setMode(0xFFFFFFFF), status::invalidPowerMode());
    EXPECT_TRUE(received().empty());
    for (const char* line : {"given mode value = 3", "given mode value = 4294967295"}) {
        // Each message must come from exactly one site, the ATA implementation's setMode, written
        // as file then function.
        EXPECT_EQ(log.sitesOf(line), std::set<std::string>{"ATAPowerGovernor.cpp setMode"}) << line;
    }

    // The property is cleared after the facade was built, so support is checked on each call and
    // not only in setObject.
    device->setBool(properties::VoraxGen3SATA(), false);
    std::uint32_t mode = 42;
    std::uint16_t power = 42;
    EXPECT_EQ(facade->getMode(mode), status::featureNotSupportedByDrive());
    EXPECT_EQ(facade->setMode(1), status::featureNotSupportedByDrive());
    EXPECT_EQ(facade->getBurstPower(power), status::featureNotSupportedByDrive());
    EXPECT_EQ(facade->getAveragePower(power), status::featureNotSupportedByDrive());
    // Outputs preset to 42 keep that value when a call is refused.
    EXPECT_EQ(mode, 42u);
    EXPECT_EQ(power, 42);
    EXPECT_TRUE(received().empty());
    // parseMode still answers with support cleared, and received() above stays empty.
    EXPECT_EQ(facade->parseMode(1), "Typical");
}

TEST_F(AtaPowerGovernor, TheHookHearsTheFacadesCanRunAndTheOperation)
{
    const auto facade = governor();
    HookRecorder hook;
    hook.attach(*facade);
    marlux::testing::LogCapture log;
    std::uint32_t mode = 0;
    ASSERT_EQ(facade->getMode(mode), status::completedSuccessfully());
    // One getMode gives the hook two statuses, one for canRun and one for the operation.
    EXPECT_EQ(hook.statuses.size(), 2u);
    EXPECT_EQ(log.withMessage("Status: " + status::completedSuccessfully().toString()).size(), 1u);
}

// Fixture for the NVMe drive. Unlike the ATA fixture it sets no property before each test.
class NvmePowerGovernor : public marlux::testing::NvmeFeatureStack {
protected:
    std::unique_ptr<PowerGovernor> governor()
    {
        auto made = std::make_unique<PowerGovernor>(device);
        made->setObject();
        return made;
    }
};

TEST_F(NvmePowerGovernor, ModesAreSetWithFeatureC6hThenReadBack)
{
    const auto facade = governor();
    ASSERT_EQ(facade->setMode(2), status::completedSuccessfully());
    const auto sets = received(opSetFeatures);
    ASSERT_EQ(sets.size(), 1u);
    // In NVMe the save bit is bit 31 of CDW10, so with it clear CDW10 holds only the feature
    // identifier C6h.
    EXPECT_EQ(sets[0].entry.cdw10, 0xC6u) << "feature C6h, save bit clear";
    // CDW11 carries the mode value as it was given.
    EXPECT_EQ(sets[0].entry.cdw11, 2u);
    EXPECT_EQ(sets[0].entry.namespaceId, 0u);

    std::uint32_t mode = 99;
    ASSERT_EQ(facade->getMode(mode), status::completedSuccessfully());
    EXPECT_EQ(mode, 2u);
    // received keeps the requests from earlier in the test. Filtering by opcode leaves the single
    // Get Features sent by this getMode.
    ASSERT_EQ(received(opGetFeatures).size(), 1u);
    EXPECT_EQ(received(opGetFeatures)[0].entry.cdw10, 0xC6u);

    // A second round with 1 shows that the read follows the drive rather than repeating 2.
    ASSERT_EQ(facade->setMode(1), status::completedSuccessfully());
    ASSERT_EQ(facade->getMode(mode), status::completedSuccessfully());
    EXPECT_EQ(mode, 1u);
}

TEST_F(NvmePowerGovernor, RefusalsSendNothing)
{
    const auto facade = governor();
    const marlux::testing::LogCapture log;
    EXPECT_EQ(facade->setMode(3), status::invalidPowerMode());
    EXPECT_EQ(log.sitesOf("given mode value = 3"), std::set<std::string>{"NVMePowerGovernor.cpp setMode"});
    std::uint16_t power = 42;
    // On NVMe, burst and average power are refused with featureNotSupported, not the ATA drive's
    // featureNotSupportedByDrive, and nothing is sent.
    EXPECT_EQ(facade->getBurstPower(power), status::featureNotSupported());
    EXPECT_EQ(facade->getAveragePower(power), status::featureNotSupported());
    EXPECT_EQ(power, 42);
    EXPECT_TRUE(received().empty());

    // There C6h is the PLP health check: a mode written to it would switch the check off.
    device->setBool(properties::OCPSupported(), true);
    std::uint32_t mode = 42;
    // The OCP refusal comes before any request, so feature C6h is neither written nor read.
    EXPECT_EQ(facade->setMode(1), status::featureNotSupportedByDrive());
    EXPECT_EQ(facade->getMode(mode), status::featureNotSupportedByDrive());
    EXPECT_EQ(mode, 42u);
    EXPECT_TRUE(received().empty());

    device->setBool(properties::OCPSupported(), false);
    // With OCP cleared, a device not marked Vorax is refused with driveIsNotVoraxSsd, again before
    // anything is sent.
    device->setBool(properties::Vorax(), false);
    EXPECT_EQ(facade->getMode(mode), status::driveIsNotVoraxSsd());
    EXPECT_TRUE(received().empty());
}

TEST_F(NvmePowerGovernor, ModeTextsFollowTheProduct)
{
    struct Case {
        const char* product;
        std::uint32_t mode;
        const char* text;
    };
    // Products are compared exactly. Only the two ULVARESK names give wattage texts. A different
    // case or a trailing blank gives the empty text, and a mode past 2 gives "Unknown" in the rows
    // listed.
    const Case cases[] = {
        {constants::PRODUCT_ULVARESK_X8, 0, "40W for 8 Lane Slot power"},
        {constants::PRODUCT_ULVARESK_X8, 1, "35W for 8 Lane Slot power"},
        {constants::PRODUCT_ULVARESK_X8, 2, "25W for 8 Lane Slot power"},
        {constants::PRODUCT_ULVARESK, 0, "25W"},
        {constants::PRODUCT_ULVARESK, 1, "20W"},
        {constants::PRODUCT_ULVARESK, 2, "10W"},
        {constants::PRODUCT_ULVARESK_X8, 3, "Unknown"},
        {constants::PRODUCT_ULVARESK, 7, "Unknown"},
        {"", 7, "Unknown"},
        {constants::PRODUCT_VARNOKEL, 0, ""},
        {"ulvaresk", 1, ""}, // the comparison is exact
        {"Ulvaresk_X8 ", 2, ""},
    };
    const auto facade = governor();
    for (const Case& c : cases) {
        // The same facade serves every row, so parseMode reads the product property at each call.
        device->setString(properties::Product(), c.product);
        EXPECT_EQ(facade->parseMode(c.mode), c.text) << c.product << " mode " << c.mode;
    }
}

TEST(PowerGovernorFacade, ADriveOfNeitherProtocolHasNoGovernor)
{
    // The device is marked Vorax but has no command set, so the facade finds neither an ATA nor an
    // NVMe implementation.
    auto device = std::make_shared<qvk::core::Device>();
    device->setBool(properties::Vorax(), true);
    PowerGovernor facade(device);
    HookRecorder hook;
    // Attached before setObject, so the hook's first status is setObject's own report.
    hook.attach(facade);
    facade.setObject();
    EXPECT_EQ(facade.lastStatus, status::commandSetNotSupported());
    std::uint32_t mode = 5;
    std::uint16_t power = 5;
    EXPECT_EQ(facade.canRun(), status::commandSetNotSupported());
    EXPECT_EQ(facade.getMode(mode), status::commandSetNotSupported());
    EXPECT_EQ(facade.setMode(1), status::commandSetNotSupported());
    // Mode 9 on its own would give invalidPowerMode, but canRun fails first.
    EXPECT_EQ(facade.setMode(9), status::commandSetNotSupported()) << "canRun comes first";
    EXPECT_EQ(facade.getBurstPower(power), status::commandSetNotSupported());
    EXPECT_EQ(facade.getAveragePower(power), status::commandSetNotSupported());
    EXPECT_EQ(mode, 5u);
    EXPECT_EQ(power, 5);
    // With no implementation, parseMode gives the empty text.
    EXPECT_EQ(facade.parseMode(1), "");
    EXPECT_EQ(hook.statuses.front(), status::commandSetNotSupported()) << "setObject reports";
}

} // namespace
