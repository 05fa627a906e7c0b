// The power governor job through the engine on the simulated workstation: which limits
// each drive is asked for, the order of the reads, setting the mode on a drive and its
// RAID members, and the refusals.
#include <string>
#include <vector>

#include "qvk/core/Device.h"
#include "qvk/core/Properties.h"
#include "tests/qvk/interfaces/qvki/jobs/JobEngine.h"
#include "wire/nvme/Admin.h"

namespace {

using marlux::testing::attribute;
using marlux::testing::RequestText;
using marlux::testing::selecting;
namespace props = qvk::core::properties;

// The Set Features commands that nvmeCommands returns accumulate over the whole test.
constexpr BYTE kSetFeatures = wire::nvme::admin_opcode::setFeatures;
constexpr char kUnsupported[] = "The selected drive does not support this feature.";

std::string property(const std::string& displayName, const std::string& name, const std::string& type,
                     const std::string& value, std::size_t size)
{
    // The size attribute is passed in, not computed: 4 for a uint32, and the message length plus
    // one for a refusal.
    return R"(<Property category="attribute" displayName=")" + displayName + R"(" name=")" + name + R"(" size=")" +
           std::to_string(size) + R"(" type=")" + type + R"(" value=")" + value + R"("/>)";
}

std::string failure(const std::string& displayName, const std::string& name, const std::string& message)
{
    // A refusal is a string property holding the message. For example, "Feature is not supported."
    // has 25 characters, so its size is 26.
    return property(displayName, name, "string", message, message.size() + 1);
}

std::string response(int category, int code, const std::string& message, const std::string& output)
{
    return marlux::testing::responseText("PowerGovernor", marlux::testing::statusText(category, code, message), output);
}

std::string succeeded(const std::string& output)
{
    return marlux::testing::responseText("PowerGovernor", marlux::testing::successText(), output);
}

class PowerGovernorJobTest : public marlux::testing::JobEngine {
protected:
    PowerGovernorJobTest() { serveEveryBrand(); }

    // When named is not empty, only the listed keys are read.
    std::string get(const std::vector<std::pair<std::string, std::string>>& selectors, const std::string& named = "")
    {
        return propertiesOf("PowerGovernor", selectors, named);
    }
};

TEST_F(PowerGovernorJobTest, EachDriveIsAskedForWhatItHasWhateverItsPlaceInTheSelection)
{
    const std::string ata = failure("Power Governor Mode", "PowerGovernorMode", kUnsupported) +
                            failure("Power Governor Burst Power", "PowerGovernorBurstPower", kUnsupported) +
                            failure("Power Governor Average Power", "PowerGovernorAveragePower", kUnsupported);
    // The NVMe drive lists only the mode, as a 4-byte uint32; its burst and average power limits
    // are not listed unasked.
    const std::string nvme = property("Power Governor Mode", "PowerGovernorMode", "uint32", "0", 4);
    EXPECT_EQ(get({{"Index", "5"}}), succeeded(ata));
    EXPECT_EQ(get({{"Index", "8"}}), succeeded(nvme));
    // The NVMe drive is never asked for the ATA drive's power limits.
    EXPECT_EQ(get({{"Index", "5"}, {"Index", "8"}}), succeeded(ata + nvme));
    EXPECT_EQ(get({{"Index", "8"}, {"Index", "5"}}), succeeded(nvme + ata));

    // Named keys are read mode first; the NVMe drive has no power limits.
    EXPECT_EQ(get({{"Index", "8"}}, attribute("PowerGovernorAveragePower", "uint16") +
                                        attribute("powergovernormode", "uint32") + attribute("Other", "uint32")),
              succeeded(nvme + failure("Power Governor Average Power", "PowerGovernorAveragePower",
                                       "Feature is not supported.")));
    // A drive with neither implementation.
    EXPECT_EQ(get({{"Index", "6"}}), succeeded(failure("Power Governor Mode", "PowerGovernorMode",
                                                       "Device does not support this command set.")));
}

TEST_F(PowerGovernorJobTest, SettingTheModeReachesTheDriveAndThenEachMember)
{
    const auto set = [&](const std::string& index, const std::string& given) {
        return respond(RequestText{"PowerGovernor", "SetProperty", false, "Index", index, "", given}.text());
    };
    // Mode 1 goes out as one Set Features of feature C6h with dword 11 equal to the mode, and the
    // read-back then returns 1.
    EXPECT_EQ(set("8", attribute("PowerGovernorMode", "uint32", "1")), succeeded(""));
    ASSERT_EQ(nvmeCommands(kSetFeatures).size(), 1u);
    EXPECT_EQ(nvmeCommands(kSetFeatures)[0].entry.cdw10 & 0xFF, 0xC6u);
    EXPECT_EQ(nvmeCommands(kSetFeatures)[0].entry.cdw11, 1u);
    EXPECT_EQ(get({{"Index", "8"}}), succeeded(property("Power Governor Mode", "PowerGovernorMode", "uint32", "1", 4)));

    // The mode must come typed as the property is.
    EXPECT_EQ(set("8", attribute("PowerGovernorMode", "uint8", "1")),
              response(10, 36, "Invalid property specified.", ""));
    EXPECT_EQ(nvmeCommands(kSetFeatures).size(), 1u);

    // Two members after the drive: three commands.
    const std::shared_ptr<qvk::core::Device> nvme = deviceWithSerial(marlux::testing::workstationNvmeSerial);
    // The drive is added as its own member twice, so one set reaches the drive and then each
    // member: 1 + 3 = 4 commands recorded in all.
    nvme->addMemberDevice(*nvme);
    nvme->addMemberDevice(*nvme);
    EXPECT_EQ(set("8", attribute("PowerGovernorMode", "uint32", "2")), succeeded(""));
    EXPECT_EQ(nvmeCommands(kSetFeatures).size(), 4u);

    // A drive that refuses leaves its members untouched.
    const std::shared_ptr<qvk::core::Device> sas = deviceWithSerial("OM0S16A00471");
    // The refusal comes before the members are reached, so the NVMe member gets nothing and the
    // count stays at 4.
    sas->addMemberDevice(*nvme);
    EXPECT_EQ(set("3", attribute("PowerGovernorMode", "uint32", "1")),
              response(0, 35, "Device does not support this command set.", ""));
    EXPECT_EQ(nvmeCommands(kSetFeatures).size(), 4u);

    // Method requests are refused with 10/34; only properties are handled.
    EXPECT_EQ(respond(RequestText{"PowerGovernor", "Method", false, "Index", "8"}.text()),
              response(10, 34, "Feature is not supported.", ""));
}

} // namespace
