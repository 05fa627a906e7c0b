// The engine in synchronous mode: publishing under the job's identity, the device
// selection and refusal tables, and the rescan with its multi-component linking.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qvk/core/DeviceManager.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/interfaces/qvki/interface/JobRequest.h"
#include "qvk/interfaces/qvki/interface/QVKInterface.h"
#include "tests/qvk/interfaces/qvki/JobTestSupport.h"

namespace {

using namespace marlux::testing;
using qvk::interfaces::qvki::QVKInterface;
namespace properties = qvk::core::properties;

using Selector = std::vector<std::pair<std::string, std::string>>;

// A request whose Devices list holds one selector object per entry.
std::string requestWith(const std::string& job, const std::vector<Selector>& selectors, bool scan = true)
{
    // The request is written by hand, so its Scan property has no displayName or size. An empty
    // selector gives a Device object with no properties, and an empty list gives an empty Devices
    // list.
    std::string text = R"(<Object name=")" + job + R"(" type="GetProperties">)";
    text += R"(<Property category="attribute" name="Scan" type="boolean" value=")" +
            std::string(scan ? "true" : "false") + R"("/>)";
    text += R"(<List name="Devices">)";
    for (const Selector& selector : selectors) {
        text += R"(<Object name="Device">)";
        for (const auto& [kind, value] : selector) {
            text += R"(<Property category="attribute" name=")" + kind + R"(" type="string" value=")" + value + R"("/>)";
        }
        text += "</Object>";
    }
    return text + "</List></Object>";
}

// Two job names share one script, so the selections and calls of both are recorded in the same
// place.
class Engine : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine.registerJob(ScriptedJob("Scripted", script));
        engine.registerJob(ScriptedJob("VoraxSSD", script));
        engine.getDeviceManager().addDeviceFinder(ScriptedFinder(drives));
    }

    // The drive at the given place in scan order (paths sort the same way).
    qvk::core::Device& add(const std::string& serial)
    {
        // The path number is the list's size before the push, so the first drive is
        // PHYSICALDRIVE0. The returned reference is only valid until the next add grows the
        // vector, so callers use it at once.
        drives->push_back(drive(serial, "\\\\.\\PHYSICALDRIVE" + std::to_string(drives->size())));
        return drives->back();
    }

    std::vector<std::string> lastSelection() const
    {
        // "(not run)" when the job recorded no call, otherwise the serials of its last run.
        return script->calls->serials.empty() ? std::vector<std::string>{"(not run)"} : script->calls->serials.back();
    }

    std::shared_ptr<std::vector<qvk::core::Device>> drives = std::make_shared<std::vector<qvk::core::Device>>();
    std::shared_ptr<ScriptedJob::Script> script = std::make_shared<ScriptedJob::Script>();
    QVKInterface engine{true};
};

TEST_F(Engine, SelectorsChooseDistinctDevicesInSelectorOrder)
{
    // The scan order is AAA, DUP, dup, BOOT1, BOOT2, BOOT3. BOOT1's one partition is empty, and
    // the second partition of BOOT2 and of BOOT3 has OS set.
    add("AAA");
    add("DUP");
    add("dup");
    add("BOOT1").partitions.resize(1);
    for (const char* boot : {"BOOT2", "BOOT3"}) {
        qvk::core::PropertyMap partition;
        partition.setBool(properties::OS(), true);
        add(boot).partitions = {qvk::core::PropertyMap(), partition};
    }
    const std::vector<std::string> all{"AAA", "DUP", "dup", "BOOT1", "BOOT2", "BOOT3"};
    const std::vector<std::string> refused{"(not run)"};
    const struct {
        const char* what;
        std::vector<Selector> selectors;
        std::vector<std::string> selected;
    } cases[] = {
        {"a serial shared by two", {{{"SerialNumber", "Dup"}}}, {"DUP", "dup"}},
        {"one device named twice", {{{"Index", "0"}}, {{"SerialNumber", "aaa"}}}, {"AAA"}},
        {"selector order", {{{"Index", "2"}}, {{"Index", "0"}}}, {"dup", "AAA"}},
        {"the first boot drive", {{{"BootDrive", "bootdrive"}}}, {"BOOT2"}},
        {"by path", {{{"Path", "\\\\.\\PHYSICALDRIVE5"}}}, {"BOOT3"}},
        {"two properties select nothing", {{{"Index", "0"}, {"SerialNumber", "AAA"}}}, refused},
        {"no property selects nothing", {{}}, refused},
        {"no such index", {{{"Index", "99"}}}, refused},
        {"an index beyond 32 bits does not wrap", {{{"Index", "4294967296"}}}, refused},
        {"an empty Devices list", {}, refused},
    };
    for (const auto& c : cases) {
        // Cleared for each case, so "(not run)" means this case's request ran nothing.
        script->calls->serials.clear();
        Job* job = nullptr;
        const std::string response = runText(engine, requestWith("Scripted", c.selectors), &job);
        EXPECT_EQ(lastSelection(), c.selected) << c.what;
        if (c.selected == refused) {
            EXPECT_NE(response.find(R"(<Property name="State" value="8"/>)"), std::string::npos) << c.what;
            EXPECT_NE(response.find(R"(<Property name="Message" value="Invalid drive identifier"/>)"),
                      std::string::npos)
                << c.what;
        } else {
            EXPECT_NE(response.find(R"(<Property name="State" value="7"/>)"), std::string::npos) << c.what;
        }
    }
    script->calls->serials.clear();
    // A request with no Devices list at all selects every drive, in scan order.
    runText(engine, R"(<Object name="Scripted" type="GetProperties"/>)");
    EXPECT_EQ(lastSelection(), all) << "no Devices list selects every device";
}

TEST_F(Engine, NoDevicesAtAllLeavesTheJobCreatedWithSuccess)
{
    Job* job = nullptr;
    // With no drives known, the job stays in state 2 with a success status and an empty Output,
    // and its method is never called.
    const std::string response = runText(engine, R"(<Object name="Scripted" type="Method"/>)", &job);
    EXPECT_EQ(response, R"(<Object category="Job" identifier=")" + identifierOf(job) +
                            R"(" name="Scripted"><Property name="State" value="2"/>)"
                            R"(<Property name="Progress" value="0"/>)"
                            R"(<Object category="status"><Property name="Category" value="0"/>)"
                            R"(<Property name="Code" value="0"/>)"
                            R"(<Property name="Message" value="Completed successfully."/></Object>)"
                            R"(<Object category="Output"></Object></Object>)");
    EXPECT_TRUE(script->calls->operations.empty());
}

TEST_F(Engine, DrivesNoLongerSupportedRefuseAllButTheListingJobs)
{
    // OLD carries the Orvanta flag and NEW does not.
    add("OLD").setBool(properties::Orvanta(), true);
    add("NEW");
    const struct {
        const char* job;
        std::vector<Selector> selectors;
        bool runs;
    } cases[] = {
        {"Scripted", {{{"Index", "0"}}}, false},
        {"VoraxSSD", {{{"Index", "0"}}}, true},
        {"Scripted", {{{"Index", "0"}}, {{"Index", "1"}}}, true},
        {"Scripted", {}, false},
    };
    for (const auto& c : cases) {
        script->calls->operations.clear();
        const std::string response = runText(engine, requestWith(c.job, c.selectors));
        EXPECT_EQ(!script->calls->operations.empty(), c.runs) << c.job << " " << c.selectors.size();
        // An empty Devices list is refused with the invalid drive status, as in the selection
        // test, so code 272 is checked only when devices were named.
        if (!c.runs && !c.selectors.empty()) {
            EXPECT_NE(response.find(R"(<Property name="Code" value="272"/>)"), std::string::npos) << response;
            EXPECT_NE(response.find(R"(<Property name="State" value="8"/>)"), std::string::npos);
            EXPECT_NE(response.find(R"(value="This drive is no longer supported. See )"), std::string::npos);
        }
    }
}

TEST_F(Engine, AnUnknownJobAnswersUnderTheNullIdentity)
{
    // job starts non-null, so the check below proves that runText writes nullptr for an unknown
    // job.
    Job* job = reinterpret_cast<Job*>(this);
    runText(engine, R"(<Object name="Nothing" type="Method"/>)", &job);
    EXPECT_EQ(job, nullptr);
    std::unique_ptr<qvk::core::xml::XmlElement> response;
    EXPECT_EQ(engine.getResult(nullptr, response), Status());
    EXPECT_NE(xmlText(*response).find("Job not found"), std::string::npos);
    // Another unknown request replaces it; a known job's answer does not.
    runText(engine, R"(<Object name="scripted" type="Method"/>)");
    EXPECT_EQ(engine.getResult(nullptr, response), Status());
    EXPECT_NE(xmlText(*response).find("Job not found"), std::string::npos);
}

TEST_F(Engine, ACallerThatFetchesAtOnceReadsItsOwnJob)
{
    add("S0");
    script->method = [](ScriptedJob& job, Status& status, XmlObject& output) {
        output.attribute("name") = job.requestProperties().getString("Tag");
        status = Status();
        return status;
    };
    for (const char* tag : {"first", "second", "third"}) {
        const std::string request = std::string(R"(<Object name="Scripted" type="Method">)") +
                                    R"(<Property category="attribute" name="Scan" type="boolean" value="true"/>)" +
                                    R"(<Property category="attribute" name="Tag" type="string" value=")" + tag +
                                    R"("/></Object>)";
        Job* job = nullptr;
        const std::string response = runText(engine, request, &job);
        // In synchronous mode the response is read right after the run. It carries this job's
        // identifier and its own tag as the Output name.
        EXPECT_NE(response.find(R"(identifier=")" + identifierOf(job) + "\""), std::string::npos);
        EXPECT_NE(response.find(R"(<Object category="Output" name=")" + std::string(tag) + R"("></Object>)"),
                  std::string::npos)
            << response;
    }
}

TEST_F(Engine, ARescanDropsHistoriesAndLinksTheComponentsOfMultiComponentDevices)
{
    // The reference from add is used before the next add, while it is still valid. The history
    // limit of 8 set before the scan lets the test see that the scan resets it to 0.
    const auto component = [&](const std::string& serial, const char* form, const char* product, bool flag) {
        qvk::core::Device& device = add(serial);
        device.setString(properties::FormFactor(), form);
        device.setString(properties::Product(), product);
        if (flag) {
            device.setBool(properties::MultiComponentDevice(), true);
        }
        device.history.setMaxEntries(8);
    };
    component("ABC-1", "x8_aic", "", false);
    component("abc-2", "", "", true);
    component("ABCD", "x8_AIC", "", false);
    component("ABC", "x8_AIC", "", false);
    component("XY-1", "", "ulvaresk_x8", false);
    component("XY-2", "", "", false);
    component("PQ-1", "", "Varnokel", false);
    component("PQ-2", "", "", false);

    engine.scan();
    const auto& devices = engine.getDeviceManager().devices;
    ASSERT_EQ(devices.size(), 8u);
    const auto members = [](const qvk::core::Device& device) {
        std::vector<std::string> serials;
        for (const auto& member : device.memberDevices) {
            serials.push_back(member->getString(properties::SerialNumber()));
        }
        return serials;
    };
    // By scan order, ABC-1 and abc-2 are linked to each other, XY-1 gets XY-2, and ABCD, ABC, XY-2
    // and the PQ pair get no members.
    const std::vector<std::vector<std::string>> expected{{"abc-2"}, {"ABC-1"}, {}, {}, {"XY-2"}, {}, {}, {}};
    for (std::size_t i = 0; i < devices.size(); ++i) {
        EXPECT_EQ(members(*devices[i]), expected[i]) << devices[i]->getString(properties::SerialNumber());
        EXPECT_EQ(devices[i]->history.getMaxEntries(), 0);
        for (const auto& member : devices[i]->memberDevices) {
            // (i+1)%2 points at the other drive of the first pair, so for ABC-1 and abc-2 the
            // member must be a copy, not the device in the manager's list.
            EXPECT_NE(member, devices[(i + 1) % 2]) << "a member is a copy, not the device itself";
        }
    }
}

} // namespace
