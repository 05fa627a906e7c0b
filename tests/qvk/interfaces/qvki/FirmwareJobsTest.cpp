// The firmware update and activation jobs through the engine on drives the features
// refuse to touch: which drives a request reaches, in which order, with which status
// object, and the refusals of the jobs themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qvk/core/DeviceManager.h"
#include "qvk/core/Properties.h"
#include "qvk/core/XmlConverter.h"
#include "qvk/interfaces/qvki/interface/JobRequest.h"
#include "qvk/interfaces/qvki/interface/QVKInterface.h"
#include "qvk/interfaces/qvki/jobs/FirmwareActivateJob.h"
#include "qvk/interfaces/qvki/jobs/FirmwareUpdateJob.h"
#include "tests/qvk/features/firmware_update/FirmwareTestSupport.h"
#include "tests/qvk/interfaces/qvki/JobTestSupport.h"
#include "tests/support/LogCapture.h"

namespace {

using namespace marlux::testing;
using qvk::interfaces::qvki::addPropertyValue;
using qvk::interfaces::qvki::createJobRequest;
using qvk::interfaces::qvki::FirmwareActivateJob;
using qvk::interfaces::qvki::FirmwareUpdateJob;
using qvk::interfaces::qvki::QVKInterface;
namespace properties = qvk::core::properties;

// What a response says: the job's status and, per status object of the output, its
// name, key and code.
struct Answer {
    // Filled by statusOf from the response's first object as the Category value, a slash, then the
    // Code value; when the response cannot be read, it holds "unreadable: " followed by the raw
    // text, so a failed assertion prints what came back.
    std::string jobStatus;           // "category/code"
    // One entry per child object of the output object, in response order; the code is only the
    // part after the slash, so a child status of "0/11" gives "name|key|11".
    std::vector<std::string> drives; // "name|key|code"
    // Taken only from properties placed directly on the output object, never from its child status
    // objects.
    std::vector<std::string> values; // "name=value" of the output's own properties
};

// Parses a response and expects a root object with exactly two children: the job status first and
// the output second. Any other shape returns at once with only jobStatus set, so the drive and
// value lists stay empty.
Answer read(const std::string& responseText)
{
    Answer answer;
    auto parsed = qvk::core::xml::convert::toXml(responseText);
    auto* response = dynamic_cast<XmlObject*>(parsed.get());
    // dynamic_cast yields null when the parsed root is not an XmlObject; either that or a child
    // count other than two sends the raw text into jobStatus.
    if (response == nullptr || response->objects.size() != 2) {
        answer.jobStatus = "unreadable: " + responseText;
        return answer;
    }
    // Scans an object's properties for Category and Code and joins their values with a slash; a
    // missing property leaves its side empty. The reference dynamic_cast throws std::bad_cast on a
    // child that is not an XmlObject.
    const auto statusOf = [](qvk::core::xml::XmlElement& object) {
        std::string category;
        std::string code;
        for (const auto& property : dynamic_cast<XmlObject&>(object).properties) {
            if (property->getAttribute("name") == "Category") {
                category = property->getAttribute("value");
            } else if (property->getAttribute("name") == "Code") {
                code = property->getAttribute("value");
            }
        }
        return category + "/" + code;
    };
    answer.jobStatus = statusOf(*response->objects[0]);
    auto& output = dynamic_cast<XmlObject&>(*response->objects[1]);
    for (const auto& object : output.objects) {
        // Builds "name|key|code" from the child's attributes, keeping only the text after the
        // first slash of its status.
        answer.drives.push_back(object->getAttribute("name") + "|" + object->getAttribute("key") + "|" +
                                statusOf(*object).substr(statusOf(*object).find('/') + 1));
    }
    // These are the property values that GetProperties answers report, such as the availability
    // line.
    for (const auto& property : output.properties) {
        answer.values.push_back(property->getAttribute("name") + "=" + property->getAttribute("value"));
    }
    return answer;
}

// Every test gets an engine with both firmware jobs registered and a scripted finder over the
// shared drive list. The finder holds the same shared_ptr, so drives that a test adds after SetUp
// are still found by its later requests.
class FirmwareJobs : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine.registerJob(FirmwareUpdateJob());
        engine.registerJob(FirmwareActivateJob());
        engine.getDeviceManager().addDeviceFinder(ScriptedFinder(drives));
    }

    // Appends a drive whose path is numbered by the list size before the append, so the first
    // drive gets PHYSICALDRIVE0 and the second PHYSICALDRIVE1. It returns the stored element so
    // the caller can set its flags.
    qvk::core::Device& add(const std::string& serial)
    {
        drives->push_back(drive(serial, "\\\\.\\PHYSICALDRIVE" + std::to_string(drives->size())));
        return drives->back();
    }

    // A request for the job with selectors and "name=value" string properties.
    static std::string request(const std::string& job, const std::string& type,
                               const std::vector<std::string>& selectors,
                               const std::vector<std::pair<qvk::core::Property, std::string>>& values = {})
    {
        // The request's own serial argument stays unused here; drives are chosen through the
        // Devices list inserted below.
        auto document = createJobRequest(job, type, "");
        for (const auto& [definition, value] : values) {
            addPropertyValue(*document, definition, value);
        }
        std::string text = requestText(*document);
        // With no selectors, the request text goes out unchanged and names no drive at all.
        if (selectors.empty()) {
            return text;
        }
        std::string list = R"(<List name="Devices">)";
        for (const std::string& serial : selectors) {
            list +=
                R"(<Object name="Device"><Property category="attribute" name="SerialNumber" type="string" value=")" +
                serial + R"("/></Object>)";
        }
        // Splices the list in just before the closing tag, which assumes the request text ends
        // with "</Object>". For example "<Object ...>...</Object>" becomes "<Object ...>...<List
        // name="Devices">...</List></Object>".
        text.insert(text.size() - std::string("</Object>").size(), list + "</List>");
        return text;
    }

    // Shared with the ScriptedFinder installed in SetUp, so both see the same drives.
    std::shared_ptr<std::vector<qvk::core::Device>> drives = std::make_shared<std::vector<qvk::core::Device>>();
    QVKInterface engine{true};
};

TEST_F(FirmwareJobs, AnUpdateReachesEachDriveOnceWithItsMembersByTheRules)
{
    // A RAID volume with a family name and two member drives, which the cases expect to follow the
    // volume into the output.
    qvk::core::Device& volume = add("VOL");
    volume.setBool(properties::RAID(), true);
    volume.setString(properties::ProductFamily(), "Vorax RAID");
    volume.addMemberDevice(drive("M1", "\\\\.\\member1"));
    volume.addMemberDevice(drive("M2", "\\\\.\\member2"));
    // Two multi-component drives; the cases show that selecting either one brings in the other.
    add("MC-1").setBool(properties::MultiComponentDevice(), true);
    add("MC-2").setBool(properties::MultiComponentDevice(), true);
    add("PLAIN");

    // The path does not need to exist, because these cases check which drives are reached and the
    // job status, not the result of flashing.
    const std::pair<qvk::core::Property, std::string> file{properties::FirmwareFile(), "/nonexistent/image.bin"};
    const std::pair<qvk::core::Property, std::string> skip{properties::SkipMembers(), "true"};
    // Each case lists its selectors in request order, the expected job status and the expected
    // keys in output order.
    const struct {
        const char* what;
        std::vector<std::string> selectors;
        std::vector<std::pair<qvk::core::Property, std::string>> values;
        std::string jobStatus;
        std::vector<std::string> keys;
    } cases[] = {
        {"one drive selected twice", {"PLAIN", "plain"}, {}, "0/0", {"PLAIN"}},
        {"a volume brings its members", {"VOL"}, {}, "0/0", {"VOL", "M1", "M2"}},
        {"members skipped", {"VOL"}, {skip}, "0/0", {"VOL"}},
        {"an image file keeps a component alone", {"MC-1"}, {file}, "0/0", {"MC-1"}},
        {"a component brings the linked one", {"MC-1"}, {}, "0/0", {"MC-1", "MC-2"}},
        {"a component and its linked copy are one drive", {"MC-1", "MC-2"}, {}, "0/0", {"MC-1", "MC-2"}},
        {"an image file stops at a volume first", {"VOL", "PLAIN"}, {file}, "10/11", {}},
        {"an image file stops at a later volume", {"PLAIN", "VOL"}, {file}, "0/0", {"PLAIN"}},
    };
    // All cases run on the same engine and the same drive list, one request each.
    for (const auto& c : cases) {
        const Answer answer = read(runText(engine, request("FirmwareUpdate", "Method", c.selectors, c.values)));
        EXPECT_EQ(answer.jobStatus, c.jobStatus) << c.what;
        std::vector<std::string> keys;
        for (const std::string& entry : answer.drives) {
            // Picks out the middle field: for "family|VOL|11", first is the index of the first
            // bar, and the substring runs up to the next bar, giving "VOL".
            const std::size_t first = entry.find('|');
            keys.push_back(entry.substr(first + 1, entry.find('|', first + 1) - first - 1));
        }
        EXPECT_EQ(keys, c.keys) << c.what;
    }
    // Each status object is named after the drive's family and carries the feature's verdict.
    const Answer volumeOnly = read(runText(engine, request("FirmwareUpdate", "Method", {"VOL"}, {skip})));
    // With members skipped, the volume alone appears, named after its ProductFamily and with code
    // 11.
    EXPECT_EQ(volumeOnly.drives, (std::vector<std::string>{"Vorax RAID|VOL|11"}));
}

TEST_F(FirmwareJobs, AnUpdateWithoutDevicesIsRefused)
{
    EXPECT_EQ(read(runText(engine, request("FirmwareUpdate", "Method", {}))).jobStatus, "0/0")
        << "no drive at all: the job is not run";
    add("ONE");
    // A Method whose output stays empty keeps its own status: none here selects nothing.
    const Answer answer = read(runText(engine, request("FirmwareUpdate", "Method", {"NONE"})));
    // With one drive present, the selector NONE matches nothing and the job status becomes 11/10.
    EXPECT_EQ(answer.jobStatus, "11/10");
}

TEST_F(FirmwareJobs, AnActivationNeedsASlotAndExactlyOneDriveAndCoversItsMembers)
{
    // D1 carries two members, which the single-drive activation below is expected to cover; D2
    // exists only to make a two-drive selection.
    qvk::core::Device& first = add("D1");
    first.addMemberDevice(drive("D1M1", "\\\\.\\m1"));
    first.addMemberDevice(drive("D1M2", "\\\\.\\m2"));
    add("D2");
    const std::pair<qvk::core::Property, std::string> slot{properties::FirmwareSlot(), "1"};

    // Without a FirmwareSlot property, the job answers 0/36 and writes no drive entry.
    const Answer noSlot = read(runText(engine, request("FirmwareActivate", "Method", {"D1"})));
    EXPECT_EQ(noSlot.jobStatus, "0/36");
    EXPECT_TRUE(noSlot.drives.empty());

    // With two drives selected, the job refuses with 10/5 before any drive gets a status object.
    const Answer two = read(runText(engine, request("FirmwareActivate", "Method", {"D1", "D2"}, {slot})));
    EXPECT_EQ(two.jobStatus, "10/5");
    EXPECT_TRUE(two.drives.empty());

    // Not the maker's drives: each refused on its own, none stops the list.
    const Answer one = read(runText(engine, request("FirmwareActivate", "Method", {"D1"}, {slot})));
    // The job status stays 0/0 while every drive entry carries code 1.
    EXPECT_EQ(one.jobStatus, "0/0");
    // The entries come in the order D1, then its members in the order they were added, and each
    // one is named after the job rather than a family.
    EXPECT_EQ(one.drives, (std::vector<std::string>{"FirmwareActivate|D1|1", "FirmwareActivate|D1M1|1",
                                                    "FirmwareActivate|D1M2|1"}));

    // The activation reports no properties.
    const Answer listing = read(runText(engine, request("FirmwareActivate", "GetProperties", {"D1"}, {slot})));
    EXPECT_EQ(listing.jobStatus, "0/0");
    EXPECT_TRUE(listing.values.empty());
}

TEST_F(FirmwareJobs, AvailabilityIsReportedForTheMakersDrivesAlone)
{
    // The folder holds a module file, and its path reaches the job through AdditionalModuleDirs.
    ModuleFolder modules;
    modules.add("general5", "general5.so");
    const std::pair<qvk::core::Property, std::string> folders{properties::AdditionalModuleDirs(), modules.path()};
    // OURS is flagged as the maker's drive, OTHER is not, OURRAID carries both the maker's flag
    // and the maker's RAID flag, and CURRENT has the maker's flag only.
    add("OURS").setBool(properties::Vorax(), true);
    add("OTHER");
    qvk::core::Device& raid = add("OURRAID");
    raid.setBool(properties::Vorax(), true);
    raid.setBool(properties::VoraxRAID(), true);
    qvk::core::Device& current = add("CURRENT");
    current.setBool(properties::Vorax(), true);

    const Answer withModule =
        read(runText(engine, request("FirmwareUpdate", "GetProperties", {"OURS", "OTHER", "OURRAID"}, {folders})));
    EXPECT_EQ(withModule.jobStatus, "0/0");
    // Three drives are selected but only one value comes back, so neither the unflagged drive nor
    // the maker's RAID drive adds an entry.
    EXPECT_EQ(withModule.values, (std::vector<std::string>{"FirmwareUpdateAvailable=9310"}));

    // Without a module folder in the request, the value is a message rather than an availability
    // answer.
    const Answer withoutModule = read(runText(engine, request("FirmwareUpdate", "GetProperties", {"CURRENT"})));
    EXPECT_EQ(withoutModule.values, (std::vector<std::string>{"FirmwareUpdateAvailable=No firmware module found."}));
}

// The engine's firmware jobs share one set of store modules: a module is loaded for the
// first drive of the first request and only asked about the drives after it.
TEST_F(FirmwareJobs, TheJobsOfARunLoadEachStoreModuleOnce)
{
    ModuleFolder modules;
    // The returned path of the module file is what the log line is matched against below.
    const std::string path = modules.add("general5", "general5.so");
    const std::pair<qvk::core::Property, std::string> folders{properties::AdditionalModuleDirs(), modules.path()};
    for (const char* serial : {"A", "B"}) {
        add(serial).setBool(properties::Vorax(), true);
    }
    // Both recorders are created before the loop, so they see the calls of both runs.
    ModuleCallLog calls;
    LogCapture log;
    // Two identical requests on the same engine, each one selecting both drives.
    for (int run = 0; run < 2; ++run) {
        const Answer answer = read(runText(engine, request("FirmwareUpdate", "GetProperties", {"A", "B"}, {folders})));
        EXPECT_EQ(answer.values,
                  (std::vector<std::string>{"FirmwareUpdateAvailable=9310", "FirmwareUpdateAvailable=9310"}));
    }
    // One connection line across both runs means the engine kept the loaded module from the first
    // run onward.
    EXPECT_EQ(log.withMessage("Opened connection to " + path).size(), 1u);
    const std::vector<std::string> lines = calls.lines();
    // Four mapping calls are expected: two drives times two runs.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "general5 mapping 1024"), 4);
}

// The mapping tells whether an update is available: asking for it fetches no image, which
// only an update sends.
TEST_F(FirmwareJobs, WhetherAnUpdateIsAvailableIsToldWithoutFetchingAnImage)
{
    ModuleFolder modules;
    modules.add("general5", "general5.so");
    const std::pair<qvk::core::Property, std::string> folders{properties::AdditionalModuleDirs(), modules.path()};
    add("A").setBool(properties::Vorax(), true);
    ModuleCallLog calls;
    const Answer answer = read(runText(engine, request("FirmwareUpdate", "GetProperties", {"A"}, {folders})));
    EXPECT_EQ(answer.values, (std::vector<std::string>{"FirmwareUpdateAvailable=9310"}));
    const std::vector<std::string> lines = calls.lines();
    // One selected drive gives exactly one mapping call.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "general5 mapping 1024"), 1);
    // No recorded call may contain " binary "; on failure the message prints how many calls were
    // logged.
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find(" binary ") != std::string::npos;
    })) << lines.size();
}

TEST(FirmwareJobTemplates, TheTemplatesNameTheJobsAndTheirProperties)
{
    // Compares the whole serialized template, so the property order, the display names and the
    // empty defaults are all fixed by this text.
    EXPECT_EQ(
        xmlText(*FirmwareUpdateJob().requestTemplate()),
        R"(<Object name="FirmwareUpdate" type="Method">)"
        R"(<Property category="attribute" displayName="Additional Module Directories" name="AdditionalModuleDirs" size="0" type="vectorOfStrings" value=""/>)"
        R"(<Property category="attribute" displayName="Firmware File" name="FirmwareFile" size="0" type="string" value=""/>)"
        R"(<Property category="attribute" displayName="Target Module Audience" name="TargetModuleAudience" size="0" type="string" value=""/>)"
        "</Object>");
    // The activation template's two properties are uint8 values that default to 0.
    EXPECT_EQ(
        xmlText(*FirmwareActivateJob().requestTemplate()),
        R"(<Object name="FirmwareActivate" type="Method">)"
        R"(<Property category="attribute" displayName="Commit Action" name="CommitAction" size="0" type="uint8" value="0"/>)"
        R"(<Property category="attribute" displayName="Firmware Slot" name="FirmwareSlot" size="0" type="uint8" value="0"/>)"
        "</Object>");
}

} // namespace
