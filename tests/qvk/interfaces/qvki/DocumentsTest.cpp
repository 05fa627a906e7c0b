// The request and response documents byte for byte: the builders, the selector kinds,
// the response of Job::toXml and of the engine, and the text reading back unchanged.
#include <gtest/gtest.h>

#include <string>

#include "qvk/core/DeviceManager.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/interfaces/qvki/interface/JobRequest.h"
#include "qvk/interfaces/qvki/interface/QVKInterface.h"
#include "tests/qvk/interfaces/qvki/JobTestSupport.h"
#include "tests/support/XmlText.h"

namespace {

using namespace marlux::testing;
using qvk::interfaces::qvki::addPropertyValue;
using qvk::interfaces::qvki::addRequestedProperty;
using qvk::interfaces::qvki::createJobRequest;
using qvk::interfaces::qvki::JobState;
using qvk::interfaces::qvki::QVKInterface;
namespace properties = qvk::core::properties;

// createJobRequest writes this Scan property, set to true, first in every request.
const std::string scan =
    R"(<Property category="attribute" displayName="Scan" name="Scan" size="0" type="boolean" value="true"/>)";

// A Devices list with a single Device object that holds one selector property, named by its kind.
std::string selectorList(const std::string& kind, const std::string& value)
{
    return R"(<List name="Devices"><Object name="Device"><Property category="attribute" name=")" + kind +
           R"(" type="string" value=")" + value + R"("/></Object></List>)";
}

TEST(JobRequestDocument, SelectorKindsFollowTheSelectorText)
{
    const struct {
        const char* selector;
        const char* kind;
        const char* value;
    } cases[] = {
        {"7", "Index", "7"},
        {"BOOTDRIVE", "BootDrive", "BOOTDRIVE"},
        {"bootDrive", "BootDrive", "bootDrive"},
        {"PhysicalDrive2", "Path", "\\\\.\\PhysicalDrive2"},
        {"\\\\.\\PHYSICALDRIVE3", "Path", "\\\\.\\PHYSICALDRIVE3"},
        {"adapter-lsi-0", "Path", "adapter-lsi-0"},
        {"12A", "SerialNumber", "12A"},
        {"-1", "SerialNumber", "-1"},
    };
    for (const auto& c : cases) {
        const auto request = createJobRequest("VoraxSSD", "GetProperties", c.selector);
        EXPECT_EQ(requestText(*request), R"(<Object name="VoraxSSD" type="GetProperties">)" + scan +
                                             selectorList(c.kind, c.value) + "</Object>")
            << c.selector;
        // Parsing the text and writing it again must give the same bytes.
        EXPECT_TRUE(readsBackUnchanged(requestText(*request))) << c.selector;
    }
}

TEST(JobRequestDocument, AnEmptySelectorAddsNoDevicesList)
{
    // An empty selector leaves out the Devices list entirely, so only Scan follows the root.
    const auto request = createJobRequest("FirmwareUpdate", "Method", "");
    EXPECT_EQ(requestText(*request), R"(<Object name="FirmwareUpdate" type="Method">)" + scan + "</Object>");
}

// Property values follow Scan in the order they are added, ahead of the Devices list. Requested
// properties go after that list, each with an empty value, into one Properties object.
TEST(JobRequestDocument, ValuesGoToTheRootAndRequestedPropertiesIntoOneObject)
{
    const auto request = createJobRequest("FirmwareUpdate", "Method", "2");
    addPropertyValue(*request, properties::FirmwareSlot(), "3");
    addPropertyValue(*request, properties::SkipMembers(), "true");
    addRequestedProperty(*request, properties::SerialNumber());
    addRequestedProperty(*request, properties::FirmwareUpdateAvailable());
    const std::string expected =
        R"(<Object name="FirmwareUpdate" type="Method">)" + scan +
        R"(<Property category="attribute" displayName="Firmware Slot" name="FirmwareSlot" size="0" type="uint8" value="3"/>)"
        R"(<Property category="attribute" displayName="Skip member Components" name="SkipMembers" size="0" type="boolean" value="true"/>)" +
        selectorList("Index", "2") +
        R"(<Object name="Properties">)"
        R"(<Property category="attribute" displayName="Serial Number" name="SerialNumber" size="0" type="string" value=""/>)"
        R"(<Property category="attribute" displayName="Firmware Update Available" name="FirmwareUpdateAvailable" size="0" type="string" value=""/>)"
        "</Object></Object>";
    EXPECT_EQ(requestText(*request), expected);
    EXPECT_TRUE(readsBackUnchanged(expected));
}

TEST(JobResponseDocument, TheJobWritesStateProgressAndItsStatus)
{
    // A new job answers with state 2, progress 0 and a success status, under an identifier taken
    // from its address.
    ScriptedJob job("Scripted");
    EXPECT_EQ(xmlText(*job.toXml()), R"(<Object category="Job" identifier=")" + identifierOf(&job) +
                                         R"(" name="Scripted"><Property name="State" value="2"/>)"
                                         R"(<Property name="Progress" value="0"/>)"
                                         R"(<Object category="status"><Property name="Category" value="0"/>)"
                                         R"(<Property name="Code" value="0"/>)"
                                         R"(<Property name="Message" value="Completed successfully."/>)"
                                         "</Object></Object>");
    // After these calls the response holds state 7, progress 40, and category 10, code 5 with the
    // no-device message.
    job.setResult(qvk::core::status::noDeviceSelected());
    job.setState(JobState::Finished);
    job.reportProgressOf(40);
    EXPECT_EQ(xmlText(*job.toXml()), R"(<Object category="Job" identifier=")" + identifierOf(&job) +
                                         R"(" name="Scripted"><Property name="State" value="7"/>)"
                                         R"(<Property name="Progress" value="40"/>)"
                                         R"(<Object category="status"><Property name="Category" value="10"/>)"
                                         R"(<Property name="Code" value="5"/>)"
                                         R"(<Property name="Message" value="No device selected."/>)"
                                         "</Object></Object>");
}

TEST(JobResponseDocument, TheEngineAppendsTheOutputAndAnswersBareStatusesOtherwise)
{
    // The device is pushed straight into the manager with no finder, so S9 matches no device.
    QVKInterface engine(true);
    engine.registerJob(ScriptedJob("Scripted"));
    engine.getDeviceManager().devices.push_back(std::make_shared<qvk::core::Device>(drive("S1")));

    // Refused: no device matches, the Output object is there without children.
    Job* job = nullptr;
    const std::string refused = runText(engine, requestText(*createJobRequest("Scripted", "Method", "S9")), &job);
    // A refused job answers with state 8, the invalid drive status, and an Output object that is
    // present but empty.
    EXPECT_EQ(refused, R"(<Object category="Job" identifier=")" + identifierOf(job) +
                           R"(" name="Scripted"><Property name="State" value="8"/>)"
                           R"(<Property name="Progress" value="0"/>)"
                           R"(<Object category="status"><Property name="Category" value="11"/>)"
                           R"(<Property name="Code" value="10"/>)"
                           R"(<Property name="Message" value="Invalid drive identifier"/></Object>)"
                           R"(<Object category="Output"></Object></Object>)");
    EXPECT_TRUE(readsBackUnchanged(refused));

    // An unknown job name gets only a status object, with no Job wrapper around it.
    EXPECT_EQ(runText(engine, R"(<Object name="Unknown" type="Method"/>)"),
              R"(<Object category="status"><Property name="Category" value="11"/>)"
              R"(<Property name="Code" value="4"/><Property name="Message" value="Job not found"/></Object>)");

    std::unique_ptr<qvk::core::xml::XmlElement> response;
    // The engine's own address is not a job, so getResult refuses with category 11, code 1, and
    // writes that status as the response.
    const Status status = engine.getResult(reinterpret_cast<Job*>(&engine), response);
    EXPECT_EQ(status, Status(11, 1, ""));
    EXPECT_EQ(xmlText(*response), R"(<Object category="status"><Property name="Category" value="11"/>)"
                                  R"(<Property name="Code" value="1"/>)"
                                  R"(<Property name="Message" value="Invalid job identifier"/></Object>)");
}

} // namespace
