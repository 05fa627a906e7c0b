// The job base: dispatch on the request's type, the SetProperty pre-checks, the state
// and times of a run, and the hooks through which a feature reports to its job.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/features/Feature.h"
#include "qvk/interfaces/qvki/interface/JobRequest.h"
#include "tests/qvk/interfaces/qvki/JobTestSupport.h"

namespace {

using namespace marlux::testing;
using qvk::interfaces::qvki::addPropertyValue;
using qvk::interfaces::qvki::addRequestedProperty;
using qvk::interfaces::qvki::createJobRequest;
using qvk::interfaces::qvki::JobState;
namespace properties = qvk::core::properties;

// A default-constructed Status is the success value the tests compare against.
const Status success;
// The status expected when the script has no operation or set hook for the request.
const Status notSupported(10, 34, "Feature is not supported.");

// Makes count devices with serials S0, S1 and so on; a count of zero gives an empty list.
std::vector<std::shared_ptr<qvk::core::Device>> drives(int count)
{
    std::vector<std::shared_ptr<qvk::core::Device>> list;
    for (int i = 0; i < count; ++i) {
        list.push_back(std::make_shared<qvk::core::Device>(drive("S" + std::to_string(i))));
    }
    return list;
}

// Runs a job of the script on a request of the type given, with devices attached.
struct Outcome {
    Status status;
    std::string output;
    JobState state;
};

// Runs one ScriptedJob into a fresh output object and checks, on every run, that the returned
// status, the out-parameter and getResult agree and that the start time is set and not after the
// end time. A null request is allowed.
Outcome runJob(const std::shared_ptr<ScriptedJob::Script>& script, std::unique_ptr<XmlObject> request,
               int deviceCount = 1, const std::string& name = "Scripted")
{
    ScriptedJob job(name, script);
    job.setRequest(std::move(request));
    job.setDevices(drives(deviceCount));
    auto output = qvk::core::xml::makeObject();
    Status status;
    const Status returned = job.run(status, *output);
    EXPECT_EQ(returned, job.getResult());
    EXPECT_EQ(returned, status);
    EXPECT_FALSE(job.getStartTime().is_not_a_date_time());
    EXPECT_LE(job.getStartTime(), job.getEndTime());
    return {returned, xmlText(*output), job.getState()};
}

// Names the output object, so a case can tell whether the operation wrote anything, and then
// returns the verdict.
ScriptedJob::Operation writes(const Status& verdict)
{
    return [verdict](ScriptedJob&, Status& status, XmlObject& output) {
        output.attribute("name") = "written";
        status = verdict;
        return status;
    };
}

// Returns the verdict and leaves the output untouched.
ScriptedJob::Operation answers(const Status& verdict)
{
    return [verdict](ScriptedJob&, Status& status, XmlObject&) {
        status = verdict;
        return status;
    };
}

// The cases show that a Method whose output is named reports success even with a failed verdict,
// that GetProperties reports success whatever its operation returns, and that an unknown type, or
// "method" in lowercase, gets 11/5 with no operation run.
TEST(JobRun, TheRequestTypeChoosesTheOperationAndTheOutputDecidesAMethodsStatus)
{
    const Status failed = qvk::core::status::firmwareUpdateFailed();
    const struct {
        const char* type;
        ScriptedJob::Operation method;
        ScriptedJob::Operation properties;
        Status expected;
        const char* operation; // "" when none ran
        const char* output;
    } cases[] = {
        {"Method", answers(failed), nullptr, failed, "Method", "<Object></Object>"},
        {"Method", writes(failed), nullptr, success, "Method", R"(<Object name="written"></Object>)"},
        {"Method", nullptr, nullptr, notSupported, "Method", "<Object></Object>"},
        {"GetProperties", nullptr, answers(failed), success, "GetProperties", "<Object></Object>"},
        {"GetProperties", nullptr, nullptr, success, "GetProperties", "<Object></Object>"},
        {"Parser", writes(success), nullptr, Status(11, 5, ""), "", "<Object></Object>"},
        {"method", writes(success), nullptr, Status(11, 5, ""), "", "<Object></Object>"},
    };
    for (const auto& c : cases) {
        // A fresh script for each case, so the recorded operations do not carry over between
        // cases.
        auto script = std::make_shared<ScriptedJob::Script>();
        script->method = c.method;
        script->properties = c.properties;
        const Outcome run = runJob(script, createJobRequest("Scripted", c.type, ""));
        EXPECT_EQ(run.status, c.expected) << c.type;
        EXPECT_EQ(run.output, c.output) << c.type;
        EXPECT_EQ(run.state, JobState::Finished) << c.type;
        // An empty operation string means that no operation is expected to have run.
        const std::vector<std::string> ran =
            *c.operation ? std::vector<std::string>{c.operation} : std::vector<std::string>{};
        EXPECT_EQ(script->calls->operations, ran) << c.type;
    }
}

TEST(JobRun, AMissingRequestOrAnotherJobsNameIsRefused)
{
    auto script = std::make_shared<ScriptedJob::Script>();
    script->method = writes(success);
    // A null request is refused with 11/2, yet the job still ends in Finished.
    const Outcome none = runJob(script, nullptr);
    EXPECT_EQ(none.status, Status(11, 2, ""));
    EXPECT_EQ(none.status.message(), "No input XML");
    EXPECT_EQ(none.state, JobState::Finished);

    // The job name differs only in case and is refused with 11/3.
    const Outcome otherCase = runJob(script, createJobRequest("scripted", "Method", ""));
    EXPECT_EQ(otherCase.status, Status(11, 3, ""));
    EXPECT_EQ(otherCase.status.message(), "Invalid job name");
    EXPECT_TRUE(script->calls->operations.empty());
}

// Each failing case gets exactly one thing wrong: the device count (0 or 2), the number of
// requested properties (0 or 2), or a missing value.
TEST(JobRun, SetPropertyChecksDevicesAndTheOneRequestedValueBeforeTheJobIsAsked)
{
    std::string seen;
    auto script = std::make_shared<ScriptedJob::Script>();
    script->set = [&seen](ScriptedJob&, Status& status, const qvk::core::Property& property) {
        seen = property.getKey() + "=" + property.toString();
        status = Status();
        return status;
    };
    // A null value leaves the property unset, so it is added without any value.
    const auto request = [](const std::vector<std::pair<qvk::core::Property, const char*>>& values) {
        auto document = createJobRequest("Scripted", "SetProperty", "");
        for (const auto& [definition, value] : values) {
            qvk::core::Property property = definition;
            if (value != nullptr) {
                EXPECT_EQ(property.setValueFromString(value), success);
            }
            addRequestedProperty(*document, property);
        }
        return document;
    };
    const struct {
        std::unique_ptr<XmlObject> document;
        int devices;
        Status expected;
        const char* message;
    } cases[] = {
        {request({{properties::FirmwareSlot(), "2"}}), 0, Status(10, 5, ""), "No device selected."},
        {request({{properties::FirmwareSlot(), "2"}}), 2, Status(10, 6, ""), "Multiple devices selected."},
        {request({}), 1, Status(10, 38, ""), "No properties specified for this feature."},
        {request({{properties::FirmwareSlot(), "2"}, {properties::CommitAction(), "1"}}), 1, Status(10, 37, ""),
         "Too many properties specified for this feature."},
        // Only a byte type reads an empty value back as no bytes at all.
        {request({{qvk::core::Property("Blob", "Blob", "bytepointer"), nullptr}}), 1, Status(10, 39, ""),
         "No value associated with specified property."},
    };
    for (const auto& c : cases) {
        // runJob takes ownership of the request, so every case hands over a clone of its const
        // document.
        const Outcome run = runJob(script, qvk::interfaces::qvki::cloneObject(*c.document), c.devices);
        EXPECT_EQ(run.status, c.expected) << c.message;
        EXPECT_EQ(run.status.message(), c.message);
    }
    // No operation is recorded for any refused case.
    EXPECT_TRUE(script->calls->operations.empty());

    // A request that passes every check reaches the set hook with the key and the parsed value.
    const Outcome accepted = runJob(script, request({{properties::FirmwareSlot(), "2"}}));
    EXPECT_EQ(accepted.status, success);
    EXPECT_EQ(seen, "FirmwareSlot=2");
    // A script without a set hook answers a valid SetProperty with notSupported.
    EXPECT_EQ(runJob(std::make_shared<ScriptedJob::Script>(), request({{properties::FirmwareSlot(), "2"}})).status,
              notSupported);
}

// A feature as the job layer wires every feature to a job.
class ReportingFeature : public qvk::features::Feature {
public:
    // Exposes recordStatus, so the test can report a status the way a feature does.
    Status finish(const Status& status) { return recordStatus(status); }
};

TEST(JobHooks, AFeatureReportsProgressAndStatusIntoItsJob)
{
    std::vector<std::string> published;
    // Casts the context back to the vector given to setCallback and appends each published
    // response as text.
    const auto publish = [](void* context, Job&, std::unique_ptr<XmlObject> response) {
        static_cast<std::vector<std::string>*>(context)->push_back(xmlText(*response));
    };
    // Runs once without progress reporting and once with it; the progress and the result reach the
    // job either way.
    for (const bool reports : {false, true}) {
        published.clear();
        auto script = std::make_shared<ScriptedJob::Script>();
        script->reportsProgress = reports;
        ScriptedJob job("Scripted", script);
        job.setCallback(publish, &published);
        ReportingFeature feature;
        // Wires the feature's progress and status hooks into this job.
        job.callbacks().attachTo(feature);
        feature.setProgress(30);
        feature.finish(qvk::core::status::firmwareIsCurrent()).ignore(); // read back from the job
        EXPECT_EQ(job.getProgress(), 30);
        EXPECT_EQ(job.getResult(), qvk::core::status::firmwareIsCurrent());
        // A job that was never cancelled reports no cancellation, and a null context answers
        // false.
        EXPECT_FALSE(Job::cancelCallback(&job));
        EXPECT_FALSE(Job::cancelCallback(nullptr));
        if (!reports) {
            EXPECT_TRUE(published.empty());
            continue;
        }
        // Exactly one response is published, carrying progress 30.
        ASSERT_EQ(published.size(), 1u);
        EXPECT_NE(published[0].find(R"(<Property name="Progress" value="30"/>)"), std::string::npos) << published[0];
        EXPECT_NE(published[0].find(R"(<Property name="State" value="2"/>)"), std::string::npos);
    }
    // Hooks called without a job change nothing and do not crash.
    Job::progressCallback(nullptr, 5);
    Job::resultCallback(nullptr, success);
}

TEST(JobCopy, ACloneTakesTheResultARequestCopyAndTheDevices)
{
    ScriptedJob prototype("Scripted");
    prototype.setRequest(createJobRequest("Scripted", "Method", "3"));
    prototype.setDevices(drives(2));
    prototype.setResult(notSupported);
    const std::unique_ptr<Job> copy = prototype.clone();
    // The clone takes the prototype's result.
    EXPECT_EQ(copy->getResult(), notSupported);
    ASSERT_NE(copy->getRequest(), nullptr);
    // The request is copied: a different object with the same text.
    EXPECT_NE(copy->getRequest(), prototype.getRequest());
    EXPECT_EQ(xmlText(*copy->getRequest()), xmlText(*prototype.getRequest()));
    // The device list compares equal, so the clone refers to the same devices.
    EXPECT_EQ(copy->getDevices(), prototype.getDevices());
    // The run state starts over at Created instead of being copied.
    EXPECT_EQ(copy->getState(), JobState::Created);
    EXPECT_TRUE(copy->requiresDevices());

    // Copying from itself keeps its devices and request.
    copy->copyFrom(*copy);
    // Copying a job onto itself must not clear its device list.
    EXPECT_EQ(copy->getDevices().size(), 2u);
}

} // namespace
