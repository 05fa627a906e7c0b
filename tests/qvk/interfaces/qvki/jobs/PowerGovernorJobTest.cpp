// The power governor job through the engine on the simulated workstation: which limits
// each drive is asked for, the order of the reads, setting the mode on a drive and its
// RAID members, and the refusals.
#include <string>
#include <vector>

#include "qvk/core/Device.h"
#include "qvk/core/Properties.h"
#include "tests/qvk/interfaces/qvki/jobs/JobEngine.h"

namespace {

using marlux::testing::attribute;
using marlux::testing::RequestText;
using marlux::testing::selecting;
namespace props = qvk::core::properties;

constexpr BYTE kSetFeatures = 0x09;
constexpr char kUnsupported[] = "The selected drive does not support this feature.";

std::string property(const std::string& displayName, const std::string& name, const std::string& type,
                     const std::string& value, std::size_t size)
{
    return R"(<Property category="attribute" displayName=")" + displayName + R"(" name=")" + name + R"(" size=")" +
           std::to_string(size) + R"(" type=")" + type + R"(" value=")" + value + R"("/>)";
}

std::string failure(const std::string& displayName, const std::string& name, const std::string& message)
{
    return property(displayName, name, "string", message, message.size() + 1);
}

std::string response(const std::string& code, const std::string& message, const std::string& output)
{
    return R"(<Object category="Job" identifier="ID" name="PowerGovernor"><Property name="State" value="7"/>)"
           R"(<Property name="Progress" value="0"/><Object category="status"><Property name="Category" value=")" +
           std::string(code == "0" ? "0" : "10") + R"("/><Property name="Code" value=")" + code +
           R"("/><Property name="Message" value=")" + message + R"("/></Object><Object category="Output">)" + output +
           "</Object></Object>";
}

std::string succeeded(const std::string& output)
{
    return response("0", "Completed successfully.", output);
}

class PowerGovernorJobTest : public marlux::testing::JobEngine {
protected:
    PowerGovernorJobTest()
    {
        // The workstation's SATA drive is of a brand no longer served, which would refuse
        // every job selecting it alone; here it stands for any ATA drive.
        for (const auto& device : scanned()) {
            device->setBool(props::Orvanta(), false);
        }
    }

    std::string get(const std::vector<std::pair<std::string, std::string>>& selectors, const std::string& named = "")
    {
        return respond(
            selecting(RequestText{"PowerGovernor", "GetProperties", false, "", "", "", named}.text(), selectors));
    }
};

TEST_F(PowerGovernorJobTest, EachDriveIsAskedForWhatItHasWhateverItsPlaceInTheSelection)
{
    const std::string ata = failure("Power Governor Mode", "PowerGovernorMode", kUnsupported) +
                            failure("Power Governor Burst Power", "PowerGovernorBurstPower", kUnsupported) +
                            failure("Power Governor Average Power", "PowerGovernorAveragePower", kUnsupported);
    const std::string nvme = property("Power Governor Mode", "PowerGovernorMode", "uint32", "0", 4);
    EXPECT_EQ(get({{"Index", "2"}}), succeeded(ata));
    EXPECT_EQ(get({{"Index", "5"}}), succeeded(nvme));
    // The NVMe drive is never asked for the ATA drive's power limits.
    EXPECT_EQ(get({{"Index", "2"}, {"Index", "5"}}), succeeded(ata + nvme));
    EXPECT_EQ(get({{"Index", "5"}, {"Index", "2"}}), succeeded(nvme + ata));

    // Named keys are read mode first; the NVMe drive has no power limits.
    EXPECT_EQ(get({{"Index", "5"}}, attribute("PowerGovernorAveragePower", "uint16") +
                                        attribute("powergovernormode", "uint32") + attribute("Other", "uint32")),
              succeeded(nvme + failure("Power Governor Average Power", "PowerGovernorAveragePower",
                                       "Feature is not supported.")));
    // A drive with neither implementation.
    EXPECT_EQ(get({{"Index", "3"}}), succeeded(failure("Power Governor Mode", "PowerGovernorMode",
                                                       "Device does not support this command set.")));
}

TEST_F(PowerGovernorJobTest, SettingTheModeReachesTheDriveAndThenEachMember)
{
    const auto set = [&](const std::string& index, const std::string& given) {
        return respond(RequestText{"PowerGovernor", "SetProperty", false, "Index", index, "", given}.text());
    };
    EXPECT_EQ(set("5", attribute("PowerGovernorMode", "uint32", "1")), succeeded(""));
    ASSERT_EQ(nvmeCommands(kSetFeatures).size(), 1u);
    EXPECT_EQ(nvmeCommands(kSetFeatures)[0].entry.cdw10 & 0xFF, 0xC6u);
    EXPECT_EQ(nvmeCommands(kSetFeatures)[0].entry.cdw11, 1u);
    EXPECT_EQ(get({{"Index", "5"}}), succeeded(property("Power Governor Mode", "PowerGovernorMode", "uint32", "1", 4)));

    // The mode must come typed as the property is.
    EXPECT_EQ(set("5", attribute("PowerGovernorMode", "uint8", "1")),
              response("36", "Invalid property specified.", ""));
    EXPECT_EQ(nvmeCommands(kSetFeatures).size(), 1u);

    // Two members after the drive: three commands.
    const std::shared_ptr<qvk::core::Device> nvme = deviceWithSerial(marlux::testing::workstationNvmeSerial);
    nvme->addMemberDevice(*nvme);
    nvme->addMemberDevice(*nvme);
    EXPECT_EQ(set("5", attribute("PowerGovernorMode", "uint32", "2")), succeeded(""));
    EXPECT_EQ(nvmeCommands(kSetFeatures).size(), 4u);

    // A drive that refuses leaves its members untouched.
    const std::shared_ptr<qvk::core::Device> sas = deviceWithSerial("OM0S16A00471");
    sas->addMemberDevice(*nvme);
    EXPECT_EQ(set("3", attribute("PowerGovernorMode", "uint32", "1")),
              R"(<Object category="Job" identifier="ID" name="PowerGovernor"><Property name="State" value="7"/>)"
              R"(<Property name="Progress" value="0"/><Object category="status"><Property name="Category" value="0"/>)"
              R"(<Property name="Code" value="35"/><Property name="Message" value="Device does not support this )"
              R"(command set."/></Object><Object category="Output"></Object></Object>)");
    EXPECT_EQ(nvmeCommands(kSetFeatures).size(), 4u);

    EXPECT_EQ(respond(RequestText{"PowerGovernor", "Method", false, "Index", "5"}.text()),
              response("34", "Feature is not supported.", ""));
}

} // namespace
