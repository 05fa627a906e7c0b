/*
 * Tests the asynchronous engine through TestEngine, whose submit hook records each command id in a
 * shared Recorder and can block, throw or stop the engine, and through onComplete, which records
 * each delivery and can stop or destroy the engine from a callback thread. Each command's id is
 * the first four bytes of its payload. The Recorder's mutex and condition variable let the test
 * thread wait for submissions and deliveries, and tests change Recorder state under that mutex
 * before notifying. The cases cover lazy thread start, order, send-queue back-pressure, refusal
 * after stop, submit failures, destruction on owner and callback threads, and start/add/stop
 * stress.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "qvk/core/AsyncEngine.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/XmlElement.h"
#include "tests/support/LogCapture.h"

namespace {

using qvk::core::AsyncEngine;
using qvk::core::AsyncEngineCommand;
using qvk::core::Payload;
using qvk::core::QueueableCommand;
using qvk::core::Status;

// The smallest queueable command. Its copy keeps the completion context and callback, which the
// engine's clone of it needs.
class FakeCommand : public QueueableCommand {
public:
    FakeCommand() : QueueableCommand("NVME", "AsyncEventRequest") {}
    std::unique_ptr<qvk::core::Command> clone() const override
    {
        return std::unique_ptr<qvk::core::Command>(new FakeCommand(*this));
    }
    std::string toString() const override { return "AsyncEventRequest"; }
    std::unique_ptr<qvk::core::xml::XmlObject> toXmlObject() const override
    {
        return std::make_unique<qvk::core::xml::XmlObject>();
    }

protected:
    // The copy constructor is protected, so copies are made through `clone`.
    FakeCommand(const FakeCommand& other) = default;
};

// What the engine did, seen from its submit hook and from the completion callbacks.
struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::uint32_t> submitted;
    std::map<std::uint32_t, int> delivered; // id -> status code
    std::map<std::uint32_t, double> durations;
    std::map<std::uint32_t, std::thread::id> deliveredOn;
    std::atomic<int> initializeCalls{0};
    std::atomic<int> cleanupCalls{0};
    std::atomic<int> callbackCalls{0};

    // Submit blocks while gated, one command per released ticket.
    bool gated = false;
    // Each ticket lets one gated submit go on, and each use consumes it.
    int tickets = 0;
    // Counts submits that have recorded their id and are blocked or about to block on the gate.
    int waitingInSubmit = 0;

    // Set by a callback that destroys its own engine.
    std::unique_ptr<AsyncEngine>* engineToDestroy = nullptr;
    bool engineDestroyed = false;
    // The first callback stops this engine once that many commands were submitted.
    AsyncEngine* engineToStop = nullptr;
    // How many submissions the stopping callback waits for before it calls stop.
    std::size_t stopWhenSubmitted = 0;
    // The test sets this after its last add, so the stopping callback cannot run stop while adds
    // are still coming.
    bool allQueued = false;
    bool stoppedFromCallback = false;

    // Waits under the mutex until `done` holds. Whatever `done` reads must change under the same
    // mutex, followed by a notify on `changed`.
    void waitUntil(const std::function<bool()>& done)
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, done);
    }
};

// Reads the id from the first four payload bytes in host order. A shorter payload reads as id 0.
std::uint32_t idOf(const Payload& data)
{
    std::uint32_t id = 0;
    if (data.size() >= sizeof(id)) {
        std::memcpy(&id, data.data(), sizeof(id));
    }
    return id;
}

// Records under the lock, but calls stop and destroys the engine only after releasing it. Both
// wait for engine threads, and a sender blocked in submit needs this mutex to finish.
void onComplete(QueueableCommand::Completion* completion)
{
    auto* recorder = static_cast<Recorder*>(completion->context);
    std::unique_ptr<AsyncEngine> doomed;
    AsyncEngine* toStop = nullptr;
    {
        std::unique_lock<std::mutex> lock(recorder->mutex);
        if (recorder->engineToStop != nullptr) {
            toStop = recorder->engineToStop;
            // Cleared at once, so only the first callback takes the stop role.
            recorder->engineToStop = nullptr;
            // Holding the first callback here fills the completion queue, with one more command
            // submitted whose sender then waits for room. The stop below starts from that state.
            recorder->changed.wait(
                lock, [&] { return recorder->allQueued && recorder->submitted.size() >= recorder->stopWhenSubmitted; });
        }
        ++recorder->callbackCalls;
        const std::uint32_t id = idOf(completion->data);
        recorder->delivered[id] = completion->statusCode;
        recorder->durations[id] = completion->duration;
        recorder->deliveredOn[id] = std::this_thread::get_id();
        if (recorder->engineToDestroy != nullptr) {
            doomed = std::move(*recorder->engineToDestroy);
            recorder->engineToDestroy = nullptr;
        }
        // Notified under the lock: the waiter may destroy the recorder once it wakes.
        recorder->changed.notify_all();
    }
    if (toStop != nullptr) {
        // Stop runs on a callback thread. Its result is recorded for the test to check.
        const bool stopped = toStop->stop();
        std::lock_guard<std::mutex> lock(recorder->mutex);
        recorder->stoppedFromCallback = stopped;
        recorder->changed.notify_all();
    }
    if (doomed) {
        // The engine is destroyed on one of its own callback threads, so its teardown must not
        // join the thread it is running on.
        doomed.reset();
        std::lock_guard<std::mutex> lock(recorder->mutex);
        recorder->engineDestroyed = true;
        recorder->changed.notify_all();
    }
}

class TestEngine : public AsyncEngine {
public:
    TestEngine(std::uint32_t senders, std::uint32_t callbacks, Recorder& recorder)
        : AsyncEngine(senders, callbacks), recorder(recorder)
    {}
    // The clone has the same thread counts and shares the recorder, so both engines report into
    // one log.
    std::unique_ptr<AsyncEngine> clone() const override
    {
        return std::make_unique<TestEngine>(getSenderThreadCount(), getCallbackThreadCount(), recorder);
    }
    void initialize() override { ++recorder.initializeCalls; }
    void cleanup() override { ++recorder.cleanupCalls; }
    // Records the id, then blocks while gated until a ticket is free. After that it throws, stops,
    // or completes the command: even ids with code 0, odd ids with 25, both with a duration of
    // 1500.
    void submit(std::uint32_t, AsyncEngineCommand& command) override
    {
        const std::uint32_t id = idOf(command.data);
        {
            std::unique_lock<std::mutex> lock(recorder.mutex);
            recorder.submitted.push_back(id);
            ++recorder.waitingInSubmit;
            recorder.changed.notify_all();
            recorder.changed.wait(lock, [this] { return !recorder.gated || recorder.tickets > 0; });
            if (recorder.gated) {
                --recorder.tickets;
            }
            --recorder.waitingInSubmit;
        }
        if (id == throwingId) {
            throw qvk::core::status::requestOutOfBounds();
        }
        if (id == stoppingId) {
            // This calls stop from a sender thread. The test expects it to be refused and return
            // false.
            stopFromSender = stop();
        }
        command.duration = 1500.0;
        command.status = Status(0, id % 2 == 0 ? 0 : 25, "done");
    }

    // Stopping here runs the stop before the base destructor, which is the case the destruction
    // test compares.
    ~TestEngine() override
    {
        if (stopInDestructor) {
            stop();
        }
    }

    Recorder& recorder;
    bool stopInDestructor = false;
    // No test uses this id, so by default nothing throws or stops.
    std::uint32_t throwingId = 0xFFFFFFFF;
    std::uint32_t stoppingId = 0xFFFFFFFF;
    bool stopFromSender = true;
};

// Builds an engine command whose payload holds `id`. Leaving out the callback shows which
// deliveries need one.
std::unique_ptr<AsyncEngineCommand> makeCommand(std::uint32_t id, Recorder& recorder, bool withCallback = true)
{
    FakeCommand command;
    command.completion.context = &recorder;
    command.completion.callback = withCallback ? &onComplete : nullptr;
    // The engine command clones `command`, so the local can end with this function.
    return std::make_unique<AsyncEngineCommand>(nullptr, command, Payload(&id, sizeof(id)), nullptr);
}

TEST(AsyncEngineTest, EngineCommandKeepsItsOwnCloneAndSharesThePayload)
{
    Recorder recorder;
    FakeCommand command;
    command.completion.context = &recorder;
    command.completion.callback = &onComplete;
    Payload payload(4);
    int pathMarker = 0;
    AsyncEngineCommand engineCommand(&pathMarker, command, payload, nullptr);

    ASSERT_NE(nullptr, engineCommand.command);
    EXPECT_NE(&command, engineCommand.command.get());
    EXPECT_EQ(&recorder, engineCommand.command->completion.context);
    EXPECT_EQ(&pathMarker, engineCommand.context);
    EXPECT_EQ(Status(), engineCommand.status);
    EXPECT_EQ(0.0, engineCommand.duration);
    payload.at(0) = 0x5A;
    // The payload is shared, not copied: a write through the original shows in the engine
    // command's data.
    EXPECT_EQ(0x5A, engineCommand.data.at(0));
}

TEST(AsyncEngineTest, ThreadsStartOnFirstAddOnlyAndStopDrainsInOrder)
{
    Recorder recorder;
    // Thread counts of zero become one thread of each kind.
    TestEngine engine(0, 0, recorder);
    EXPECT_EQ(1u, engine.getSenderThreadCount());
    EXPECT_EQ(1u, engine.getCallbackThreadCount());
    // Nothing initialises until the first add starts the threads.
    EXPECT_EQ(0, recorder.initializeCalls);

    constexpr std::uint32_t count = 300; // more than both queues hold
    for (std::uint32_t id = 1; id <= count; ++id) {
        // Id 7 has no callback, so it is submitted but never delivered, which leaves 299 callback
        // calls.
        EXPECT_EQ(Status(), engine.add(makeCommand(id, recorder, id != 7)));
    }
    EXPECT_EQ(1, recorder.initializeCalls);
    // Stop returns only after every queued command is submitted and delivered, so the recorder is
    // read afterwards without its lock.
    EXPECT_TRUE(engine.stop());
    EXPECT_EQ(1, recorder.cleanupCalls);

    ASSERT_EQ(count, recorder.submitted.size());
    for (std::uint32_t i = 0; i < count; ++i) {
        EXPECT_EQ(i + 1, recorder.submitted[i]);
    }
    // Every command with a callback reached it once, with its code and duration.
    EXPECT_EQ(static_cast<int>(count - 1), recorder.callbackCalls);
    EXPECT_EQ(0u, recorder.delivered.count(7));
    // 9 is odd, so it is delivered with code 25. 10 is even, so it gets code 0 and the 1500
    // duration.
    EXPECT_EQ(25, recorder.delivered[9]);
    EXPECT_EQ(0, recorder.delivered[10]);
    EXPECT_EQ(1500.0, recorder.durations[10]);
}

TEST(AsyncEngineTest, UnusedEngineNeverInitializesButCleansUpOnce)
{
    Recorder recorder;
    {
        TestEngine engine(16, 16, recorder);
        // An engine that never ran answers true to both stops, calls cleanup once and never calls
        // initialize.
        EXPECT_TRUE(engine.stop());
        EXPECT_TRUE(engine.stop());
    }
    EXPECT_EQ(0, recorder.initializeCalls);
    EXPECT_EQ(1, recorder.cleanupCalls);
}

TEST(AsyncEngineTest, AddBlocksOnlyWhileTheSendQueueIsFull)
{
    Recorder recorder;
    recorder.gated = true;
    TestEngine engine(1, 1, recorder);

    EXPECT_EQ(Status(), engine.add(makeCommand(1, recorder)));
    // Command 1 is now held inside submit by the gate. The adds that follow fill the send queue
    // exactly.
    recorder.waitUntil([&] { return recorder.waitingInSubmit == 1; });
    for (std::uint32_t id = 2; id < 2 + AsyncEngine::SEND_QUEUE_LIMIT; ++id) {
        EXPECT_EQ(Status(), engine.add(makeCommand(id, recorder)));
    }

    std::atomic<bool> released{false};
    std::atomic<bool> returnedBeforeRelease{false};
    // This add must block on the full queue until a ticket lets command 1 finish and frees a slot.
    std::thread adder([&] {
        EXPECT_EQ(Status(), engine.add(makeCommand(1000, recorder)));
        // This records whether add came back before the release flag was set under the mutex.
        returnedBeforeRelease = !released;
    });
    // Give a faulty add the chance to return early; the check does not depend on time.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    {
        std::lock_guard<std::mutex> lock(recorder.mutex);
        released = true;
        recorder.tickets = 1;
    }
    recorder.changed.notify_all();
    adder.join();
    EXPECT_FALSE(returnedBeforeRelease);

    {
        std::lock_guard<std::mutex> lock(recorder.mutex);
        // Ungating lets the rest through, so command 1, the full queue and command 1000 are all
        // delivered.
        recorder.gated = false;
    }
    recorder.changed.notify_all();
    EXPECT_TRUE(engine.stop());
    EXPECT_EQ(AsyncEngine::SEND_QUEUE_LIMIT + 2, recorder.delivered.size());
}

TEST(AsyncEngineTest, AddAfterStopIsRefusedAndTheCallbackStillHears)
{
    marlux::testing::LogCapture log;
    Recorder recorder;
    TestEngine engine(2, 2, recorder);
    EXPECT_EQ(Status(), engine.add(makeCommand(1, recorder)));
    EXPECT_EQ(Status(), engine.add(makeCommand(3, recorder)));
    EXPECT_TRUE(engine.stop());
    // Log lines name the function that emits them: the one the engine's contract names.
    const auto linesFrom = [&log](const std::string& function, const std::string& message) {
        std::size_t count = 0;
        for (const auto& record : log.withMessage(message)) {
            count += record.text.find(") " + function + ": " + message) != std::string::npos ? 1 : 0;
        }
        return count;
    };
    EXPECT_EQ(1u, linesFrom("add", "Sender and callback threads not created. Doing so now."));
    EXPECT_EQ(2u, linesFrom("ioSender", "I am an IO sender thread and I have started"));
    EXPECT_EQ(2u, linesFrom("ioCallback", "I am an IO callback thread and I have started"));
    for (const char* line : {"Leaving sender thread: slot 0", "Leaving sender thread: slot 1"}) {
        EXPECT_EQ(1u, linesFrom("ioSender", line)) << line;
    }
    for (const char* line : {"Leaving callback thread: slot 0", "Leaving callback thread: slot 1"}) {
        EXPECT_EQ(1u, linesFrom("ioCallback", line)) << line;
    }

    // An add after stop is refused with notRun and never submitted. Its callback still runs,
    // synchronously on the adding thread, with that code.
    EXPECT_EQ(qvk::core::status::notRun(), engine.add(makeCommand(2, recorder)));
    EXPECT_EQ(1u, log.withMessage("Asynchronous engine is stopped; command not queued").size());
    EXPECT_EQ(2u, recorder.submitted.size());
    EXPECT_EQ(qvk::core::status::notRun().code(), recorder.delivered[2]);
    EXPECT_EQ(std::this_thread::get_id(), recorder.deliveredOn[2]);
    // A null command is refused as invalid arguments.
    EXPECT_EQ(qvk::core::status::invalidArguments(), engine.add(nullptr));
    EXPECT_EQ(1, recorder.cleanupCalls);
}

TEST(AsyncEngineTest, SubmitFailuresReachTheCallbackAndStopIsRefusedOnASender)
{
    Recorder recorder;
    TestEngine engine(1, 1, recorder);
    // Id 3 throws, so its callback gets requestOutOfBounds. Id 4's stop on the sender is refused,
    // which lets id 5 still be delivered.
    engine.throwingId = 3;
    engine.stoppingId = 4;
    for (std::uint32_t id = 3; id <= 5; ++id) {
        EXPECT_EQ(Status(), engine.add(makeCommand(id, recorder)));
    }
    recorder.waitUntil([&] { return recorder.delivered.size() == 3; });
    EXPECT_EQ(qvk::core::status::requestOutOfBounds().code(), recorder.delivered[3]);
    EXPECT_FALSE(engine.stopFromSender);
    // The owner's stop still succeeds after the refused one.
    EXPECT_TRUE(engine.stop());
}

TEST(AsyncEngineTest, DestroyingAnEngineEndsItsThreadsWithoutSelfJoin)
{
    struct Case {
        const char* name;
        bool stopInDestructor;
        bool fromCallback;
        int cleanupCalls;
    };
    const Case cases[] = {
        // The base destructor joins the threads of an engine its owner forgot to stop.
        {"idle engine, owner thread", false, false, 0},
        // A callback that deletes the path deletes its engine on a callback thread.
        {"stopping engine, callback thread", true, true, 1},
    };
    for (const Case& c : cases) {
        Recorder recorder;
        // One sender and two callback threads, so another callback thread is running when one of
        // them destroys the engine.
        auto engine = std::make_unique<TestEngine>(1, 2, recorder);
        engine->stopInDestructor = c.stopInDestructor;
        std::unique_ptr<AsyncEngine> owner = std::move(engine);
        // In the callback case, gating keeps the commands inside submit until the engine owner is
        // handed over, so some callback is left to destroy it.
        recorder.gated = c.fromCallback;
        for (std::uint32_t id = 1; id <= 10; ++id) {
            EXPECT_EQ(Status(), owner->add(makeCommand(id, recorder))) << c.name;
        }
        if (c.fromCallback) {
            {
                std::lock_guard<std::mutex> lock(recorder.mutex);
                // The next callback to run takes ownership of the engine and destroys it on its
                // own thread.
                recorder.engineToDestroy = &owner;
                recorder.gated = false;
            }
            recorder.changed.notify_all();
            recorder.waitUntil([&] { return recorder.delivered.size() == 10 && recorder.engineDestroyed; });
        } else {
            recorder.waitUntil([&] { return recorder.delivered.size() == 10; });
            owner.reset();
        }
        EXPECT_EQ(10, recorder.callbackCalls) << c.name;
        EXPECT_EQ(0, recorder.delivered[2]) << c.name;
        // The base destructor alone calls no cleanup (0). A stop in the subclass destructor calls
        // it once.
        EXPECT_EQ(c.cleanupCalls, recorder.cleanupCalls) << c.name;
    }
}

// The only callback thread stops the engine while a sender waits for room in a full
// completion queue: the sender may no longer wait, so stop ends and every command is
// still delivered, the rest by the stopping thread once its callback returns.
TEST(AsyncEngineTest, StopFromTheOnlyCallbackThreadEndsWithAFullCompletionQueue)
{
    Recorder recorder;
    TestEngine engine(1, 1, recorder);
    // Twenty more than the completion queue holds, so a sender has to wait for room.
    constexpr std::uint32_t count = AsyncEngine::COMPLETION_QUEUE_LIMIT + 20;
    {
        std::lock_guard<std::mutex> lock(recorder.mutex);
        recorder.engineToStop = &engine;
        // One command in the callback, a full completion queue, one more submitted.
        recorder.stopWhenSubmitted = AsyncEngine::COMPLETION_QUEUE_LIMIT + 2;
    }
    for (std::uint32_t id = 1; id <= count; ++id) {
        EXPECT_EQ(Status(), engine.add(makeCommand(id, recorder)));
    }
    {
        std::lock_guard<std::mutex> lock(recorder.mutex);
        recorder.allQueued = true;
    }
    recorder.changed.notify_all();
    // Everything, including the commands still queued when stop began, reaches its callback. The
    // stop from the callback thread returned true.
    recorder.waitUntil([&] { return recorder.delivered.size() == count && recorder.stoppedFromCallback; });
    EXPECT_EQ(static_cast<int>(count), recorder.callbackCalls);
    EXPECT_EQ(count, recorder.submitted.size());
    EXPECT_EQ(1, recorder.cleanupCalls);
    // After the stop, adds are refused.
    EXPECT_EQ(qvk::core::status::notRun(), engine.add(makeCommand(count + 2, recorder)));
}

// Many short engine lives with concurrent first adds: one pool per engine, every
// command delivered once, nothing left waiting. On every other cycle a stop races
// with the producers: each command is then either served or refused, and its
// callback hears either way. Also the case to run under a thread checker.
TEST(AsyncEngineTest, StressStartAddStopCycles)
{
    constexpr int cycles = 150;
    constexpr std::uint32_t perProducer = 20;
    constexpr int producers = 3;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        const bool racingStop = cycle % 2 == 1;
        Recorder recorder;
        TestEngine engine(2, 2, recorder);
        std::atomic<int> refused{0};
        std::vector<std::thread> threads;
        for (int p = 0; p < producers; ++p) {
            threads.emplace_back([&, p] {
                for (std::uint32_t i = 0; i < perProducer; ++i) {
                    if (engine.add(makeCommand(static_cast<std::uint32_t>(p) * 1000 + i, recorder)) != Status()) {
                        ++refused;
                    }
                }
            });
        }
        if (racingStop) {
            // This stop races the producers. Each add is then either served or refused with its
            // callback.
            threads.emplace_back([&] { engine.stop(); });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        ASSERT_TRUE(engine.stop());
        // Initialize runs at most once. It may not run at all if the racing stop comes before any
        // add.
        ASSERT_GE(1, recorder.initializeCalls);
        ASSERT_EQ(1, recorder.cleanupCalls);
        ASSERT_EQ(producers * perProducer, recorder.delivered.size());
        ASSERT_EQ(producers * static_cast<int>(perProducer), recorder.callbackCalls);
        // Every command was either submitted or refused, and refused ones were still delivered,
        // which the delivery count above already shows.
        ASSERT_EQ(producers * perProducer - recorder.submitted.size(), static_cast<std::size_t>(refused));
        if (!racingStop) {
            ASSERT_EQ(1, recorder.initializeCalls);
        }
    }
}

} // namespace
