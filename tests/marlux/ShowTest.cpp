// "show" on fixture machines, in every output form, and the conversion of job responses
// into result trees.
#include <cstring>

#include "marlux/VoraxSSDFeature.h"
#include "platform/sim/Machine.h"
#include "platform/win32/Scsi.h"
#include "qvk/core/Status.h"
#include "qvk/core/XmlElement.h"
#include "qvk/interfaces/cli/cliframework/ObjectResult.h"
#include "tests/marlux/ToolRun.h"
#include "tests/support/MachineFixture.h"

namespace {

using marlux::testing::has;
using marlux::testing::machineFixtureText;
using marlux::testing::readsAsJson;
using marlux::testing::readsAsXml;
using marlux::testing::runTool;
using marlux::voraxssd::VoraxSSDFeature;
using platform::sim::Machine;
using platform::sim::MachineInstall;
using platform::sim::Request;
using qvk::core::xml::XmlObject;

// Fixture files are read from the marlux folder under the MARLUX_TEST_DATA directory.
std::string fixtureFile(const std::string& name)
{
    return marlux::testing::fixtureText(std::string(MARLUX_TEST_DATA) + "/marlux/" + name);
}

// Runs against the two-drive fixture and checks the default listing, selection of one drive, and
// the refusal of an unknown index.
TEST(Show, ListsEveryDriveByIndexFamilyAndSerialNumber)
{
    const MachineInstall install{Machine::fromJson(fixtureFile("two-drives.json"))};
    const auto run = runTool({"show"});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    EXPECT_TRUE(has(run.out, "QJ2240A01234480GN")) << run.out;
    EXPECT_TRUE(has(run.out, "PHCS0512A0990T5")) << run.out;
    EXPECT_TRUE(has(run.out, "0 ")) << run.out;
    // A device path is shown with its backslashes doubled.
    EXPECT_TRUE(has(run.out, "\\\\\\\\.\\\\PHYSICALDRIVE2")) << run.out;
    // An internal boolean attribute and placeholder values are left out of the listing, as in the
    // result-tree test below.
    EXPECT_FALSE(has(run.out, "MultiComponentDevice"));
    EXPECT_FALSE(has(run.out, "Property not found"));

    // One drive, by its serial number in another case or by its index.
    const auto bySerial = runTool({"show", "-voraxssd", "qj2240a01234480gn"});
    EXPECT_EQ(bySerial.exitCode, 0);
    EXPECT_TRUE(has(bySerial.out, "QJ2240A01234480GN"));
    EXPECT_FALSE(has(bySerial.out, "PHCS0512A0990T5"));
    // Given with no value, "-voraxssd" lists every drive, just like plain "show".
    const auto everyDrive = runTool({"show", "-voraxssd"});
    EXPECT_EQ(everyDrive.exitCode, 0);
    EXPECT_TRUE(has(everyDrive.out, "PHCS0512A0990T5"));

    // A drive that is not there: the job's refusal, shown as an error of the tool.
    const auto missing = runTool({"show", "-voraxssd", "9"});
    EXPECT_EQ(missing.exitCode, 2);
    // The whole output is exactly the refusal text followed by one line end.
    EXPECT_EQ(missing.out, "Error: Invalid drive identifier\n");
}

// The data lengths of the ATA commands the run sent, in order.
std::vector<ULONG> ataDataLengths(const Machine& machine)
{
    std::vector<ULONG> lengths;
    for (const Request& request : machine.requests()) {
        ATA_PASS_THROUGH_DIRECT block{};
        // Only ATA pass-through control requests whose input holds a whole block are read, so the
        // copy below never reads past the input.
        if (request.kind == Request::Kind::Control && request.code == IOCTL_ATA_PASS_THROUGH_DIRECT &&
            request.input.size() >= sizeof(block)) {
            // The block is copied into a zeroed local variable instead of being cast in place, so
            // the alignment of the input buffer does not matter.
            std::memcpy(&block, request.input.data(), sizeof(block));
            lengths.push_back(block.DataTransferLength);
        }
    }
    return lengths;
}

// A driver that reports 1 MiB sectors for the SATA drive's disk: every transport sizes its
// buffers from the sector size, so the forged answer is passed over and the listing sends
// and shows what it does on the true geometry.
TEST(Show, AForgedSectorSizeSizesNoTransfer)
{
    const std::string honest = fixtureFile("two-drives.json");
    std::string forged = honest;
    const std::string sata = R"("device": "sata0",)";
    // The disk entry is inserted right after the SATA device's key. The assertion stops the test
    // if the fixture no longer contains that key.
    const auto at = forged.find(sata);
    ASSERT_NE(at, std::string::npos);
    forged.insert(at + sata.size(), R"( "disk": {"bytesPerSector": 1048576},)");
    std::vector<std::string> listings;
    std::vector<std::vector<ULONG>> lengths;
    // Each machine stays installed only for its own pass. It is kept in a named variable so its
    // requests can still be read after the tool has run.
    for (const std::string& text : {honest, forged}) {
        const auto machine = Machine::fromJson(text);
        const MachineInstall install{machine};
        listings.push_back(runTool({"show"}).out);
        lengths.push_back(ataDataLengths(*machine));
    }
    EXPECT_TRUE(has(listings[0], "QJ2240A01234480GN")) << listings[0];
    EXPECT_EQ(listings[1], listings[0]);
    // This check keeps the equality below from passing on two empty lists.
    EXPECT_FALSE(lengths[0].empty());
    EXPECT_EQ(lengths[1], lengths[0]);
}

TEST(Show, EveryOutputFormIsReadByARealParser)
{
    const MachineInstall install{Machine::fromJson(fixtureFile("two-drives.json"))};
    const auto json = runTool({"show", "-output", "json"});
    ASSERT_EQ(json.exitCode, 0);
    EXPECT_TRUE(readsAsJson(json.out));
    EXPECT_TRUE(has(json.out, "QJ2240A01234480GN"));

    const auto xml = runTool({"show", "-output", "nvmxml"});
    ASSERT_EQ(xml.exitCode, 0);
    EXPECT_TRUE(readsAsXml(xml.out));
    EXPECT_TRUE(has(xml.out, "PHCS0512A0990T5"));

    // An error is also written in the requested form, so the JSON output must parse and still
    // carry the error text.
    const auto error = runTool({"show", "-voraxssd", "9", "-output", "json"});
    EXPECT_EQ(error.exitCode, 2);
    EXPECT_TRUE(readsAsJson(error.out));
    EXPECT_TRUE(has(error.out, "Error: Invalid drive identifier")) << error.out;
}

// Only the exit code is checked; an empty machine is not an error.
TEST(Show, AMachineWithoutDrivesListsNothing)
{
    const MachineInstall install{Machine::fromJson("{}")};
    const auto run = runTool({"show"});
    EXPECT_EQ(run.exitCode, 0);
}

// The description attribute is set only when one is given, so an empty description leaves no
// attribute at all.
std::unique_ptr<qvk::core::xml::XmlProperty> property(const std::string& name, const std::string& value,
                                                      const std::string& description = "")
{
    auto element = std::make_unique<qvk::core::xml::XmlProperty>();
    element->attribute("name") = name;
    element->attribute("value") = value;
    if (!description.empty()) {
        element->attribute("description") = description;
    }
    return element;
}

// A status object carries "Category", "Code" and "Message" properties; the Code text is what the
// parser reads as the error code.
std::unique_ptr<XmlObject> statusObject(const std::string& category, const std::string& code,
                                        const std::string& message)
{
    auto status = std::make_unique<XmlObject>();
    status->attribute("category") = "status";
    status->properties.push_back(property("Category", category));
    status->properties.push_back(property("Code", code));
    status->properties.push_back(property("Message", message));
    return status;
}

// A status with no message falls back to showing its category and code. "0x0A" is read as a
// nonzero code. A success either gives no result or a result with code 0.
TEST(Show, ResponseStatusesBecomeToolErrors)
{
    struct Case {
        std::string category;
        std::string code;
        std::string message;
        int errorCode;
        std::string text;
    };
    for (const Case& c :
         {Case{"10", "5", "No device selected.", 2, "Error: No device selected."},
          Case{"10", "5", "", 2, "Error: Category = 10 Code = 5"}, Case{"0", "0", "Completed successfully.", 0, ""},
          Case{"11", "0x0A", "Invalid drive identifier", 2, "Error: Invalid drive identifier"},
          // Beyond 32 bits a code keeps its sign: it never reads as success.
          Case{"10", "4294967296", "Far", 2, "Error: Far"}}) {
        SCOPED_TRACE(c.code + " " + c.message);
        XmlObject response;
        response.objects.push_back(statusObject(c.category, c.code, c.message));
        qvk::core::Status status;
        const auto result = VoraxSSDFeature::checkResponseStatus(response, status);
        EXPECT_EQ(result ? result->getErrorCode() : 0, c.errorCode);
        EXPECT_EQ(result ? result->output() : "", c.text);
        // The Status out-parameter is nonzero exactly when the case expects an error.
        EXPECT_NE(status.code() == 0, c.errorCode != 0);
    }
    XmlObject twice;
    twice.objects.push_back(statusObject("10", "5", "x"));
    twice.objects.push_back(statusObject("10", "6", "y"));
    qvk::core::Status untouched(1, "Not run.");
    // A response with two status objects gives no result and leaves the passed Status at its
    // earlier value.
    EXPECT_EQ(VoraxSSDFeature::checkResponseStatus(twice, untouched), nullptr);
    EXPECT_EQ(untouched.code(), 1);
}

// The error code 53 is taken from the status object's Code. An attribute's description is shown
// after its value as a unit ("35 Celsius"), and backslashes in a value are doubled.
TEST(Show, ResponseObjectsBecomeResultTrees)
{
    XmlObject output;
    output.attribute("category") = "Output";
    auto drive = std::make_unique<XmlObject>();
    drive->attribute("category") = "attributeList";
    drive->attribute("key") = "0 Vorax SSD ABC";
    // The unit is passed as the description, and each attribute gets a category and a type.
    const auto add = [&drive](const char* name, const char* type, const char* value, const char* unit) {
        auto element = property(name, value, unit);
        element->attribute("category") = "attribute";
        element->attribute("type") = type;
        drive->properties.push_back(std::move(element));
    };
    add("DevicePath", "string", "\\\\.\\PhysicalDrive2", "");
    add("Temperature", "uint32", "35", "Celsius");
    add("MultiComponentDevice", "boolean", "true", "");
    add("Bootloader", "string", "Property not found", "");
    output.objects.push_back(std::move(drive));
    auto status = statusObject("10", "53", "Firmware update failed.");
    status->attribute("name") = "Family";
    status->attribute("key") = "SER\\1";
    status->properties.push_back(property("Back\\slash", "v\\alue", "unit"));
    output.objects.push_back(std::move(status));

    const auto result = VoraxSSDFeature::toObjectResult(output);
    EXPECT_EQ(result->getErrorCode(), 53);
    const std::string text = result->outputText();
    EXPECT_TRUE(has(text, "\\\\\\\\.\\\\PhysicalDrive2")) << text;
    EXPECT_TRUE(has(text, "35 Celsius")) << text;
    EXPECT_FALSE(has(text, "MultiComponentDevice")) << text;
    EXPECT_FALSE(has(text, "Bootloader")) << text;
    // The status object's name and key are shown with a single backslash, unlike attribute values.
    EXPECT_TRUE(has(text, "Family SER\\1")) << text;
    EXPECT_TRUE(has(text, "Firmware update failed.")) << text;
    EXPECT_FALSE(has(text, "Back\\\\slash - unit")) << "a status object shows its message and code only";
}

} // namespace
