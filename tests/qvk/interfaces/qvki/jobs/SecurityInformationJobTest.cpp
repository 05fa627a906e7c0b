// The security-information job through the engine on the simulated workstation whose
// maker's NVMe drive and SATA drive carry a TPer: which keys each drive reports unasked,
// the TCG state read from the drive, and the refusals as values.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sim/ProgramMachine.h"
#include "qvk/core/Device.h"
#include "qvk/core/Properties.h"
#include "qvk/interfaces/qvki/jobs/SecurityInformationJob.h"
#include "tests/qvk/interfaces/qvki/jobs/JobEngine.h"
#include "tests/support/MachineFixture.h"
#include "tests/support/XmlText.h"

namespace {

using marlux::testing::attribute;
using marlux::testing::propertyNamesIn;
using marlux::testing::RequestText;
namespace props = qvk::core::properties;

// Anchors in the default machine JSON: each drive's security profile is inserted just after its
// id.
constexpr char kNvmeId[] = R"("id": "nvme1",)";
constexpr char kSataId[] = R"("id": "sata0",)";

std::string profile(const std::string& name)
{
    // The profiles are JSON fixtures under TCG_PROFILE_DIR; "supported" and "activated" read back
    // as the states Supported and Activated.
    return marlux::testing::fixtureText(std::string(TCG_PROFILE_DIR) + "/" + name + ".json");
}

// The workstation, its maker's NVMe drive (index 8) with a TPer of the nvmeProfile and
// its SATA drive (index 5) with one of the sataProfile.
std::string securedWorkstation(const std::string& nvmeProfile, const std::string& sataProfile)
{
    std::string text(platform::sim::defaultMachineJson());
    // Each anchor gets a "security" member holding the profile, followed by a comma so the drive's
    // next member still parses. A missing anchor fails the test and leaves that drive without a
    // TPer.
    for (const auto& [id, name] : {std::pair{kNvmeId, nvmeProfile}, std::pair{kSataId, sataProfile}}) {
        const std::size_t at = text.find(id);
        EXPECT_NE(at, std::string::npos) << id;
        if (at != std::string::npos) {
            text.insert(at + std::string(id).size(), R"( "security": )" + profile(name) + ",");
        }
    }
    return text;
}

std::string property(const std::string& displayName, const std::string& name, const std::string& type,
                     const std::string& value, std::size_t size)
{
    return R"(<Property category="attribute" displayName=")" + displayName + R"(" name=")" + name + R"(" size=")" +
           std::to_string(size) + R"(" type=")" + type + R"(" value=")" + value + R"("/>)";
}

std::string state(const std::string& text)
{
    // The size is the text length plus one; for example, "Supported" has 9 characters and gives
    // 10.
    return property("TCG Security State", "TCGSecurityState", "string", text, text.size() + 1);
}

std::string failed(const std::string& displayName, const std::string& name, const std::string& message)
{
    return property(displayName, name, "string", message, message.size() + 1);
}

std::string succeeded(const std::string& output)
{
    // The whole job response, with its fixed State and Progress values and the success status. The
    // output object is typed GetProperties, and both objects are closed at the end.
    return R"(<Object category="Job" identifier="ID" name="SecurityInformation"><Property name="State" value="7"/>)"
           R"(<Property name="Progress" value="0"/>)" +
           marlux::testing::successText() +
           R"(<Object category="Output" name="SecurityInformation" type="GetProperties">)" + output +
           "</Object></Object>";
}

class SecurityInformationJobTest : public marlux::testing::JobEngine {
protected:
    // The NVMe drive's TPer gets the "supported" profile and the SATA drive's gets "activated".
    SecurityInformationJobTest() : JobEngine(securedWorkstation("supported", "activated"))
    {
        serveEveryBrand();
        // The SATA drive, of a brand no longer served, stands for a maker's SATA drive.
        deviceWithSerial(marlux::testing::workstationSataSerial)->setBool(props::Vorax(), true);
    }

    std::string get(const std::vector<std::pair<std::string, std::string>>& selectors, const std::string& named = "")
    {
        return propertiesOf("SecurityInformation", selectors, named);
    }
};

TEST_F(SecurityInformationJobTest, TheStateIsReadFromTheDrivesTper)
{
    // The lowercase request on the SATA drive matches too; each drive's state follows the profile
    // its TPer was given.
    EXPECT_EQ(get({{"Index", "8"}}, attribute("TCGSecurityState", "string")), succeeded(state("Supported")));
    EXPECT_EQ(get({{"Index", "5"}}, attribute("tcgsecuritystate", "string")), succeeded(state("Activated")));
}

TEST_F(SecurityInformationJobTest, UnaskedEachDriveIsAskedForWhatItHas)
{
    // The SATA drive lists all six keys in the template's order, each ATA flag a 1-byte boolean.
    const std::string sata = property("eDrive Supported", "EDriveSupported", "boolean", "False", 1) +
                             state("Activated") +
                             property("Security Enabled", "SecurityEnabled", "boolean", "False", 1) +
                             property("Security Frozen", "SecurityFrozen", "boolean", "False", 1) +
                             property("Security Locked", "SecurityLocked", "boolean", "False", 1) +
                             property("Security Supported", "SecuritySupported", "boolean", "False", 1);
    // The NVMe drive lists only its state unasked; it has no ATA flags, and its eDrive flag
    // appears only when asked for.
    const std::string nvme = state("Supported");
    EXPECT_EQ(get({{"Index", "5"}}), succeeded(sata));
    EXPECT_EQ(get({{"Index", "8"}}), succeeded(nvme));
    // The SATA drive's ATA flags are not asked of the NVMe drive after it.
    EXPECT_EQ(get({{"Index", "5"}, {"Index", "8"}}), succeeded(sata + nvme));
    EXPECT_EQ(get({{"Index", "8"}, {"Index", "5"}}), succeeded(nvme + sata));
    // A drive the feature refuses reports nothing unasked.
    EXPECT_EQ(get({{"Index", "6"}}), succeeded(""));
    EXPECT_EQ(get({{"Index", "6"}, {"Index", "8"}}), succeeded(nvme));
}

TEST_F(SecurityInformationJobTest, AskedByNameEveryKeyIsAnsweredOrCarriesTheRefusal)
{
    const std::string all = attribute("SecuritySupported", "boolean") + attribute("SecurityLocked", "boolean") +
                            attribute("SecurityFrozen", "boolean") + attribute("SecurityEnabled", "boolean") +
                            attribute("TCGSecurityState", "string") + attribute("EDriveSupported", "boolean") +
                            attribute("Other", "string");
    // On the NVMe drive the ATA flags are missing; the eDrive flag comes from its TPer,
    // which does not list the IEEE 1667 protocol. The table's order, whatever the request's.
    const std::string invalid = "Invalid property specified.";
    // The missing ATA flags each carry "Invalid property specified." rather than vanishing, while
    // the unknown Other vanishes.
    EXPECT_EQ(get({{"Index", "8"}}, all),
              succeeded(property("eDrive Supported", "EDriveSupported", "boolean", "False", 1) + state("Supported") +
                        failed("Security Enabled", "SecurityEnabled", invalid) +
                        failed("Security Frozen", "SecurityFrozen", invalid) +
                        failed("Security Locked", "SecurityLocked", invalid) +
                        failed("Security Supported", "SecuritySupported", invalid)));

    // Not the maker's drive; a RAID volume.
    EXPECT_EQ(get({{"Index", "6"}}, attribute("SecurityLocked", "boolean")),
              succeeded(failed("Security Locked", "SecurityLocked", "Drive is not an Vorax SSD.")));
    // Every scanned device becomes a RAID volume that is not Orvanta, so index 8 now meets the
    // RAID refusal.
    for (const auto& device : scanned()) {
        device->setBool(props::Orvanta(), false);
        device->setBool(props::RAID(), true);
    }
    const std::string raid = get({{"Index", "8"}}, attribute("SecurityLocked", "boolean"));
    // Only the requested key comes back, and it carries the RAID refusal as its string value.
    EXPECT_EQ(propertyNamesIn(raid), std::vector<std::string>{"SecurityLocked"});
    EXPECT_NE(raid.find(R"(type="string" value="This feature cannot run on a RAID volume.)"), std::string::npos)
        << raid;
    // Unasked, or asked only for an unknown key, the RAID volume yields an empty output with a
    // successful job.
    EXPECT_EQ(get({{"Index", "8"}}), succeeded(""));
    EXPECT_EQ(get({{"Index", "8"}}, attribute("Other", "string")), succeeded(""));
}

TEST_F(SecurityInformationJobTest, OnlyPropertiesAreAnswered)
{
    // Both request types get the same 10/34 refusal; the type is named when a case fails.
    for (const char* type : {"Method", "SetProperty"}) {
        EXPECT_EQ(respond(RequestText{"SecurityInformation", type, false, "Index", "8", "",
                                      attribute("TCGSecurityState", "string", "x")}
                              .text()),
                  marlux::testing::responseText("SecurityInformation",
                                                marlux::testing::statusText(10, 34, "Feature is not supported."), ""))
            << type;
    }
}

TEST_F(SecurityInformationJobTest, TheListingShowsTheStateOfEachDrive)
{
    const auto listed = [&](const std::string& serial) {
        // The VoraxSSD job also answers TCGSecurityState, so the state appears in its listing.
        return respond(RequestText{"VoraxSSD", "GetProperties", false, "SerialNumber", serial, "",
                                   attribute("TCGSecurityState", "string")}
                           .text());
    };
    EXPECT_NE(listed(marlux::testing::workstationNvmeSerial).find(state("Supported")), std::string::npos);
    EXPECT_NE(listed(marlux::testing::workstationSataSerial).find(state("Activated")), std::string::npos);
    // A maker's drive without a TPer.
    EXPECT_NE(listed("PHCS0512A0731T5").find(state("Unsupported")), std::string::npos);
}

TEST(SecurityInformationJobTemplate, ListsTheSixKeysInTheirOrder)
{
    const std::string text =
        marlux::testing::xmlText(*qvk::interfaces::qvki::SecurityInformationJob().requestTemplate());
    // rfind at position 0 checks that the text starts with the object and its first property.
    EXPECT_EQ(text.rfind(R"(<Object name="SecurityInformation" type="GetProperties"><Property)", 0), 0u) << text;
    // The six keys come in the same order as the unasked SATA listing above.
    EXPECT_EQ(propertyNamesIn(text),
              (std::vector<std::string>{"EDriveSupported", "TCGSecurityState", "SecurityEnabled", "SecurityFrozen",
                                        "SecurityLocked", "SecuritySupported"}));
}

} // namespace
