// The engine's asynchronous mode: concurrent requests from several callers, interim
// responses while a job runs, a blocked job started later by the dispatcher, and an
// engine destroyed while jobs still run. Also built into the ThreadSanitizer run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sim/devices/AtaDrive.h"
#include "platform/win32/Scsi.h"
#include "platform/win32/Synch.h"
#include "qvk/core/Properties.h"
#include "qvk/interfaces/qvki/interface/JobRequest.h"
#include "qvk/interfaces/qvki/jobs/FirmwareUpdateJob.h"
#include "tests/qvk/command_paths/InboxStack.h"
#include "tests/qvk/interfaces/qvki/JobTestSupport.h"
#include "tests/qvk/interfaces/qvki/MachineTestSupport.h"
#include "tests/support/HeldCalls.h"
#include "tests/support/ImageFile.h"
#include "tests/support/TemporaryFolder.h"

namespace {

using namespace marlux::testing;
using qvk::interfaces::qvki::addPropertyValue;
using qvk::interfaces::qvki::createJobRequest;
using qvk::interfaces::qvki::FirmwareUpdateJob;
using qvk::interfaces::qvki::QVKInterface;
namespace properties = qvk::core::properties;

// Reads the job's current response. The returned status is dropped, but the response is still
// dereferenced, so getResult must fill it even when it refuses.
std::string fetch(QVKInterface& engine, const Job* job)
{
    std::unique_ptr<qvk::core::xml::XmlElement> response;
    engine.getResult(job, response).ignore(); // the text shows a refusal too
    return xmlText(*response);
}

bool has(const std::string& text, const std::string& part)
{
    // Plain substring test. The callers match whole attribute fragments, such as a quoted
    // identifier, so a shorter value cannot match part of a longer one.
    return text.find(part) != std::string::npos;
}

// Polls the job's response (a bounded while) until it holds every part.
std::string awaitResponse(QVKInterface& engine, const Job* job, const std::vector<std::string>& parts)
{
    std::string text;
    // Bounded at 4000 tries with a 2 ms sleep each, about 8 seconds plus fetch time, so a job that
    // never answers fails the test instead of hanging it.
    for (int tries = 0; tries < 4000; ++tries) {
        text = fetch(engine, job);
        // Every part must be in the same snapshot. A response that holds only some parts is
        // fetched again.
        if (std::all_of(parts.begin(), parts.end(), [&](const std::string& part) { return has(text, part); })) {
            return text;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // On timeout the last text is still returned, with a marker in front. Tests check for "timed
    // out", and the failure message shows how far the job got.
    return "(timed out) " + text;
}

// State 7 is the value a job writes after setState(JobState::Finished), as the response document
// tests show.
const std::string finished = R"(<Property name="State" value="7"/>)";

// A request that works on the devices of the last scan: jobs share device objects only
// when no rescan builds new ones between them.
std::unique_ptr<XmlObject> withoutRescan(std::unique_ptr<XmlObject> request)
{
    // createJobRequest puts the Scan property first in every request, so this turns Scan from true
    // to false.
    request->properties.front()->attribute("value") = "false";
    return request;
}

// A gate a job waits at until the test opens it.
class Gate {
public:
    // The flag is set under the lock before notify_all. A pass that checks the predicate cannot
    // miss an open, even one that comes before the wait starts.
    void open()
    {
        std::lock_guard<std::mutex> guard(lock);
        opened = true;
        wake.notify_all();
    }
    // The predicate covers spurious wakeups and a gate that is already open. After 10 seconds pass
    // returns anyway, so a test that never opens the gate cannot block the job forever.
    void pass()
    {
        std::unique_lock<std::mutex> guard(lock);
        wake.wait_for(guard, std::chrono::seconds(10), [this] { return opened; });
    }

private:
    std::mutex lock;
    std::condition_variable wake;
    bool opened = false;
};

// Every test starts with four drives, S0 to S3, at PHYSICALDRIVE0 to PHYSICALDRIVE3. The engine
// finds them through the scripted finder when it scans.
class AsyncMode : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int i = 0; i < 4; ++i) {
            drives->push_back(drive("S" + std::to_string(i), "\\\\.\\PHYSICALDRIVE" + std::to_string(i)));
        }
        engine->getDeviceManager().addDeviceFinder(ScriptedFinder(drives));
    }

    // The list is handed to ScriptedFinder by shared pointer, so the drives pushed in SetUp are
    // the ones the finder reports.
    std::shared_ptr<std::vector<qvk::core::Device>> drives = std::make_shared<std::vector<qvk::core::Device>>();
    // Built with false, where the synchronous engine tests use true. It is held by unique_ptr so a
    // test can destroy the engine while jobs still run.
    std::unique_ptr<QVKInterface> engine = std::make_unique<QVKInterface>(false);
};

// Four callers each start six jobs, 24 in all. Caller c's request i selects S((c+i)%4): caller 3,
// request 2 selects S1. The script echoes the tag as the name and the device serial as the key, so
// every response shows which request it answers.
TEST_F(AsyncMode, ConcurrentRequestsEachAnswerUnderTheirOwnIdentity)
{
    auto script = std::make_shared<ScriptedJob::Script>();
    script->method = [](ScriptedJob& job, Status& status, XmlObject& output) {
        output.attribute("name") = job.requestProperties().getString("Tag");
        output.attribute("key") = job.getDevices().front()->getString(properties::SerialNumber());
        status = Status();
        return status;
    };
    engine->registerJob(ScriptedJob("Scripted", script));

    constexpr int callers = 4;
    constexpr int perCaller = 6;
    // Each thread writes only its own caller's row, so no lock is needed. The rows are read only
    // after every thread has joined.
    std::vector<std::vector<std::pair<Job*, std::string>>> started(callers);
    std::vector<std::thread> threads;
    for (int caller = 0; caller < callers; ++caller) {
        // caller is captured by value because the loop variable changes. Everything else is
        // captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, caller] {
            for (int i = 0; i < perCaller; ++i) {
                const std::string tag = "c" + std::to_string(caller) + "r" + std::to_string(i);
                auto request = createJobRequest("Scripted", "Method", "S" + std::to_string((caller + i) % 4));
                addPropertyValue(*request, qvk::core::Property("Tag", "Tag", "string"), tag);
                Job* job = nullptr;
                // runJob stores the new job's address in job, and the same pointer is later used
                // to fetch its result.
                engine->runJob(*request, job);
                // Asked at once, the identity already answers for this job.
                const std::string first = fetch(*engine, job);
                EXPECT_TRUE(has(first, R"(identifier=")" + identifierOf(job) + "\"")) << first;
                started[caller].emplace_back(job, tag);
            }
        });
    }
    // Joining first makes every thread's writes to started visible to the checks below.
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int caller = 0; caller < callers; ++caller) {
        for (int i = 0; i < perCaller; ++i) {
            const auto& [job, tag] = started[caller][i];
            const std::string serial = "S" + std::to_string((caller + i) % 4);
            // Waits for the finished state and for the output that carries this job's serial and
            // tag together.
            const std::string text = awaitResponse(
                *engine, job, {finished, R"(<Object category="Output" key=")" + serial + R"(" name=")" + tag + "\""});
            EXPECT_TRUE(has(text, R"(identifier=")" + identifierOf(job) + "\"")) << text;
            EXPECT_FALSE(has(text, "timed out")) << text;
        }
    }
}

TEST_F(AsyncMode, ARunningJobPublishesItsProgressAndAnEndedJobItsResponse)
{
    // The job reports 40, then waits at the gate. This keeps it in its running state long enough
    // for the test to see the interim response.
    Gate gate;
    auto script = std::make_shared<ScriptedJob::Script>();
    script->reportsProgress = true;
    script->method = [&gate](ScriptedJob& job, Status& status, XmlObject& output) {
        job.reportProgressOf(40);
        gate.pass();
        job.reportProgressOf(100);
        output.attribute("name") = "done";
        status = Status();
        return status;
    };
    engine->registerJob(ScriptedJob("Scripted", script));
    Job* job = nullptr;
    engine->runJob(*createJobRequest("Scripted", "Method", "S1"), job);
    // State 4 followed directly by Progress 40 is the response of the job while it waits at the
    // gate.
    const std::string running =
        awaitResponse(*engine, job, {R"(<Property name="State" value="4"/><Property name="Progress" value="40"/>)"});
    // The gate is still closed here, so the job has not yet written its output name.
    EXPECT_FALSE(has(running, "Output")) << "an interim response has no output: " << running;
    // Opening the gate lets the job report 100 and finish.
    gate.open();
    EXPECT_TRUE(has(awaitResponse(*engine, job, {finished}), R"(<Property name="Progress" value="100"/>)"));
}

TEST_F(AsyncMode, AJobThatSharesADeviceWithAnExclusiveOneWaitsAndRunsAfterIt)
{
    Gate gate;
    auto exclusive = std::make_shared<ScriptedJob::Script>();
    exclusive->exclusive = true;
    // Atomic because the job's thread sets it while the test thread polls it.
    std::atomic<bool> entered{false};
    exclusive->method = [&gate, &entered](ScriptedJob&, Status& status, XmlObject& output) {
        entered = true;
        gate.pass();
        output.attribute("name") = "exclusive";
        status = Status();
        return status;
    };
    std::atomic<int> plainRuns{0};
    auto plain = std::make_shared<ScriptedJob::Script>();
    plain->method = [&plainRuns](ScriptedJob&, Status& status, XmlObject& output) {
        ++plainRuns;
        output.attribute("name") = "plain";
        status = Status();
        return status;
    };
    engine->registerJob(ScriptedJob("Exclusive", exclusive));
    engine->registerJob(ScriptedJob("Plain", plain));

    // One scan up front. Every later request skips the rescan, so all three jobs see the same
    // device objects, and blocking by shared device can take effect.
    engine->scan();
    Job* first = nullptr;
    engine->runJob(*withoutRescan(createJobRequest("Exclusive", "Method", "S2")), first);
    // Once the exclusive job runs on S2, a job on S2 is blocked and one on S3 is not.
    for (int tries = 0; tries < 4000 && !entered; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Stops here if the exclusive job never started. Otherwise the later requests would not meet a
    // running job on S2.
    ASSERT_TRUE(entered.load());
    Job* blocked = nullptr;
    engine->runJob(*withoutRescan(createJobRequest("Plain", "Method", "S2")), blocked);
    Job* free = nullptr;
    engine->runJob(*withoutRescan(createJobRequest("Plain", "Method", "S3")), free);
    // The job on S3 shares no device with the exclusive job and finishes while the gate is still
    // closed.
    EXPECT_TRUE(has(awaitResponse(*engine, free, {finished}), R"(name="plain")"));
    // State 5 with this message is the interim response of the job held back on S2.
    const std::string waiting = awaitResponse(*engine, blocked, {R"(<Property name="State" value="5"/>)"});
    EXPECT_TRUE(has(waiting, R"(<Property name="Message" value="Blocked by running job"/>)")) << waiting;
    // One run so far: only the S3 job has run its method.
    EXPECT_EQ(plainRuns.load(), 1);

    // Once the exclusive job ends, the held job on S2 starts and runs its method.
    gate.open();
    EXPECT_TRUE(has(awaitResponse(*engine, first, {finished}), R"(name="exclusive")"));
    const std::string ran = awaitResponse(*engine, blocked, {finished, R"(name="plain")"});
    EXPECT_FALSE(has(ran, "timed out")) << ran;
    // Both plain jobs have now run: the S3 one and, after the gate, the S2 one.
    EXPECT_EQ(plainRuns.load(), 2);
}

TEST_F(AsyncMode, DestroyingTheEngineWaitsForItsRunningJobs)
{
    std::atomic<bool> ended{false};
    auto script = std::make_shared<ScriptedJob::Script>();
    // The 50 ms sleep keeps the job running past the reset below, so ended shows whether the
    // destructor waited for it.
    script->method = [&ended](ScriptedJob&, Status& status, XmlObject&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ended = true;
        status = Status();
        return status;
    };
    engine->registerJob(ScriptedJob("Scripted", script));
    Job* job = nullptr;
    engine->runJob(*createJobRequest("Scripted", "Method", "S0"), job);
    // Destroying the engine right after starting the job. ended can only be true here if
    // destruction waited for the job to return.
    engine.reset();
    EXPECT_TRUE(ended.load());
}

TEST(AsyncModeFirmware, ProgressResponsesFollowTheDownloadOnTheSimulatedDrive)
{
    // The simulated machine stays installed while install is in scope, and the engine's disk
    // drives are found on it by the scan below.
    auto machine = machineFrom("default.json");
    platform::sim::MachineInstall install{machine};
    QVKInterface engine(false);
    engine.registerJob(FirmwareUpdateJob());
    useDiskDrives(engine);
    engine.scan();

    TemporaryFolder folder("marlux-qvki");
    // A firmware image for the ATA protocol with the model text and revision G1010150. After a
    // successful update the drive reports that revision.
    const std::string file =
        writeImageFile(folder, firmwareImage(platform::sim::FirmwareProtocol::Ata, "VORAX HAYJXFCG480G1 SATA 480GB",
                                             "G1010150", 200000));
    // The job selects its drive by serial number.
    auto request = createJobRequest("FirmwareUpdate", "Method", "QJ2240A01234480GN");
    addPropertyValue(*request, properties::FirmwareFile(), file);
    // The drive holds the third pass-through of the update until the test lets it go.
    platform::sim::Fault hold;
    hold.path = "\\\\.\\PHYSICALDRIVE2";
    hold.code = IOCTL_ATA_PASS_THROUGH_DIRECT;
    hold.after = 2;
    hold.delay = INFINITE;
    machine->injectFault(hold);

    // The request is written to text and parsed back, so the job runs from a parsed document.
    // dynamic_cast to a reference throws if the parsed root is not an XmlObject.
    auto parsed = qvk::core::xml::convert::toXml(requestText(*withoutRescan(std::move(request))));
    Job* job = nullptr;
    engine.runJob(dynamic_cast<XmlObject&>(*parsed), job);
    // The job reports that it runs before it reaches the held pass-through. Not an assertion:
    // the engine's end waits for the job, which only the release below lets go.
    EXPECT_EQ(waitForHeldCalls(*machine, 1), 1u);
    // State 4 with the pass-through still held is the running job's interim response.
    const std::string interim = awaitResponse(engine, job, {R"(<Property name="State" value="4"/>)"});
    EXPECT_FALSE(has(interim, "timed out")) << interim;
    // Progress is no longer 0, so the job has already reported progress before the held call.
    EXPECT_FALSE(has(interim, R"(<Property name="Progress" value="0"/>)")) << interim;
    // Clearing the faults releases the held pass-through and lets the update go on.
    machine->clearFaults();
    const std::string done = awaitResponse(engine, job, {finished});
    EXPECT_TRUE(
        has(done, R"(<Property name="Message" value="Firmware updated successfully. Please reboot the system."/>)"))
        << done;
    std::string revision;
    // The drive's firmware identity is read through act.
    machine->act([&](platform::sim::DeviceEffects&) {
        revision = std::dynamic_pointer_cast<platform::sim::AtaDrive>(machine->device("sata0"))->identity.firmware;
    });
    // The drive now reports the revision of the image, so the update reached the device.
    EXPECT_EQ(revision, "G1010150");
}

} // namespace
