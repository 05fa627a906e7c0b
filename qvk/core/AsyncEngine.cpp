#include "qvk/core/AsyncEngine.h"

#include <atomic>
#include <deque>
#include <exception>
#include <utility>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/locks.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include "qvk/core/Logging.h"
#include "qvk/core/StatusCodes.h"

namespace qvk::core {

namespace {

// The engine whose thread this is, and whether it is a sender; lets `stop` and the
// destructor recognise a call from one of the engine's own threads.
thread_local const void* currentEngine = nullptr;
thread_local bool currentIsSender = false;
// Set while a refused command's callback runs, so a callback that queues again on the
// stopped engine does not recurse without end.
thread_local bool deliveringRefusal = false;

std::unique_ptr<QueueableCommand> cloneQueueable(const QueueableCommand& command)
{
    std::unique_ptr<Command> copy = command.clone();
    auto* queueable = dynamic_cast<QueueableCommand*>(copy.get());
    if (queueable == nullptr) {
        QVK_LOG_ERROR << "Command " << command.getName() << " did not clone to a queueable command";
        return nullptr;
    }
    static_cast<void>(copy.release()); // the same object, owned from here through queueable
    return std::unique_ptr<QueueableCommand>(queueable);
}

// Hands a finished command to its completion callback; a command without one is skipped.
void deliver(AsyncEngineCommand& engineCommand)
{
    QueueableCommand* copy = engineCommand.command.get();
    if (copy == nullptr || copy->completion.callback == nullptr) {
        return;
    }
    copy->completion.data = engineCommand.data;
    copy->completion.statusCode = engineCommand.status.code();
    copy->completion.duration = engineCommand.duration;
    try {
        copy->completion.callback(&copy->completion);
    } catch (const Status& status) {
        QVK_LOG_ERROR << "Completion callback failed: " << status.toString();
    } catch (const std::exception& error) {
        QVK_LOG_ERROR << "Completion callback failed: " << error.what();
    } catch (...) {
        QVK_LOG_ERROR << "Completion callback failed with an unknown exception";
    }
}

} // namespace

AsyncEngineCommand::AsyncEngineCommand(void* context, const QueueableCommand& command, Payload payload,
                                       PropertyMap* deviceProperties)
    : deviceProperties(deviceProperties), context(context), command(cloneQueueable(command)), data(std::move(payload))
{}

AsyncEngineCommand::~AsyncEngineCommand() = default;

struct AsyncEngine::State {
    std::atomic<bool> sendersRunning{false};
    std::atomic<bool> callbacksRunning{false};
    std::atomic<bool> stopped{false};

    // Guards the start of the threads, the thread lists and `cleanedUp`.
    boost::mutex lifecycleMutex;
    // Serialises `stop` calls; engine threads never take it.
    boost::mutex stopMutex;
    std::vector<boost::thread> senderThreads;
    std::vector<boost::thread> callbackThreads;
    bool cleanedUp = false;

    boost::mutex sendMutex;
    boost::condition_variable sendNotEmpty;
    boost::condition_variable sendNotFull;
    std::deque<std::unique_ptr<AsyncEngineCommand>> sendQueue;
    // The engine is being destroyed without `stop`: its `submit` may no longer run.
    bool abandoned = false;

    boost::mutex completionMutex;
    boost::condition_variable completionNotFull;
    boost::condition_variable completionNotEmpty;
    std::deque<std::unique_ptr<AsyncEngineCommand>> completionQueue;
    // The engine is being stopped from one of its callback threads, which serves no
    // completion until `stop` returns: senders may no longer wait for room, or a full
    // completion queue would keep them (and `stop`) waiting for ever. The queue then
    // grows by at most the commands still in the send queue, since nothing is added.
    bool completionUnbounded = false;
};

AsyncEngine::AsyncEngine(std::uint32_t senderThreads, std::uint32_t callbackThreads)
    : senderThreadCount(senderThreads == 0 ? 1 : senderThreads),
      callbackThreadCount(callbackThreads == 0 ? 1 : callbackThreads), state(std::make_shared<State>())
{}

AsyncEngine::~AsyncEngine() // NOLINT(bugprone-exception-escape): see the declaration
{
    bool running = false;
    {
        boost::lock_guard<boost::mutex> lock(state->lifecycleMutex);
        running = !state->senderThreads.empty() || !state->callbackThreads.empty();
    }
    if (running) {
        QVK_LOG_ERROR << "Asynchronous engine destroyed while running; stopping it now";
        {
            boost::lock_guard<boost::mutex> lock(state->sendMutex);
            state->abandoned = true;
        }
        try {
            endThreads(false);
        } catch (const std::exception& error) {
            QVK_LOG_ERROR << "Stopping the engine threads failed: " << error.what();
        }
    }
}

Status AsyncEngine::add(std::unique_ptr<AsyncEngineCommand> command)
{
    if (!command) {
        QVK_LOG_ERROR << "No command given to queue";
        return status::invalidArguments();
    }
    State& s = *state;
    bool refused = false;
    {
        boost::lock_guard<boost::mutex> lock(s.lifecycleMutex);
        if (s.stopped) {
            refused = true;
        } else if (!s.sendersRunning) {
            QVK_LOG_DEBUG << "Sender and callback threads not created. Doing so now.";
            startThreads();
        }
    }
    if (!refused) {
        boost::unique_lock<boost::mutex> lock(s.sendMutex);
        while (s.sendQueue.size() >= SEND_QUEUE_LIMIT && s.sendersRunning) {
            s.sendNotFull.wait(lock);
        }
        // A command queued after the senders were told to end could stay unserved.
        if (s.sendersRunning) {
            s.sendQueue.push_back(std::move(command));
            lock.unlock();
            s.sendNotEmpty.notify_one();
            return Status();
        }
    }

    QVK_LOG_ERROR << "Asynchronous engine is stopped; command not queued";
    command->status = status::notRun();
    if (!deliveringRefusal) {
        deliveringRefusal = true;
        deliver(*command);
        deliveringRefusal = false;
    }
    return command->status;
}

// Called with lifecycleMutex held.
void AsyncEngine::startThreads()
{
    State& s = *state;
    s.sendersRunning.exchange(true);
    s.callbacksRunning.exchange(true);
    try {
        initialize();
        for (std::uint32_t slot = 0; slot < senderThreadCount; ++slot) {
            s.senderThreads.emplace_back([this, slot] { ioSender(slot); });
        }
        for (std::uint32_t slot = 0; slot < callbackThreadCount; ++slot) {
            s.callbackThreads.emplace_back([keepAlive = state, slot] { ioCallback(keepAlive, slot); });
        }
    } catch (...) {
        // Threads already made keep running, but only a pool with a sender and a
        // callback thread can serve commands; otherwise the engine takes no more.
        if (s.senderThreads.empty() || s.callbackThreads.empty()) {
            s.stopped.exchange(true);
            {
                boost::lock_guard<boost::mutex> lock(s.sendMutex);
                s.sendersRunning.exchange(false);
            }
            s.sendNotEmpty.notify_all();
        }
        throw;
    }
}

bool AsyncEngine::stop()
{
    if (currentEngine == state.get() && currentIsSender) {
        QVK_LOG_ERROR << "An engine cannot be stopped from its own sender thread";
        return false;
    }
    boost::lock_guard<boost::mutex> stopLock(state->stopMutex);
    endThreads(true);
    return true;
}

void AsyncEngine::endThreads(bool runCleanup)
{
    State& s = *state;
    std::vector<boost::thread> senders;
    std::vector<boost::thread> callbacks;
    {
        boost::lock_guard<boost::mutex> lock(s.lifecycleMutex);
        s.stopped.exchange(true);
        senders.swap(s.senderThreads);
        callbacks.swap(s.callbackThreads);
    }
    // A thread of this engine cannot join itself: it is left to finish its loop alone.
    const auto finish = [](std::vector<boost::thread>& threads) {
        for (boost::thread& thread : threads) {
            if (thread.get_id() == boost::this_thread::get_id()) {
                thread.detach();
            } else if (thread.joinable()) {
                thread.join();
            }
        }
        threads.clear();
    };

    if (currentEngine == state.get() && !currentIsSender) {
        {
            boost::lock_guard<boost::mutex> lock(s.completionMutex);
            s.completionUnbounded = true;
        }
        s.completionNotFull.notify_all();
    }
    {
        boost::lock_guard<boost::mutex> lock(s.sendMutex);
        s.sendersRunning.exchange(false);
    }
    s.sendNotEmpty.notify_all();
    s.sendNotFull.notify_all();
    finish(senders);

    // Changed under the mutex so that no callback thread misses the wake-up.
    {
        boost::lock_guard<boost::mutex> lock(s.completionMutex);
        s.callbacksRunning.exchange(false);
    }
    s.completionNotEmpty.notify_all();
    s.completionNotFull.notify_all();
    finish(callbacks);

    if (runCleanup) {
        bool first = false;
        {
            boost::lock_guard<boost::mutex> lock(s.lifecycleMutex);
            first = !s.cleanedUp;
            s.cleanedUp = true;
        }
        if (first) {
            cleanup();
        }
    }
}

void AsyncEngine::ioSender(std::uint32_t slot)
{
    // The state outlives the engine when the engine is destroyed from this thread.
    const std::shared_ptr<State> keepAlive = state;
    State& s = *keepAlive;
    currentEngine = keepAlive.get();
    currentIsSender = true;
    QVK_LOG_DEBUG << "I am an IO sender thread and I have started";
    for (;;) {
        std::unique_ptr<AsyncEngineCommand> command;
        bool abandoned = false;
        {
            boost::unique_lock<boost::mutex> lock(s.sendMutex);
            while (s.sendQueue.empty() && s.sendersRunning) {
                s.sendNotEmpty.timed_wait(lock, boost::posix_time::milliseconds(500));
            }
            if (s.sendQueue.empty()) {
                break;
            }
            command = std::move(s.sendQueue.front());
            s.sendQueue.pop_front();
            abandoned = s.abandoned;
        }
        s.sendNotFull.notify_one();

        if (abandoned) {
            command->status = status::notRun();
        } else {
            try {
                submit(slot, *command);
            } catch (const Status& failure) {
                QVK_LOG_ERROR << "Submitting the command failed: " << failure.toString();
                command->status = failure;
            } catch (const std::exception& error) {
                QVK_LOG_ERROR << "Submitting the command failed: " << error.what();
                command->status = status::notRun();
            } catch (...) {
                QVK_LOG_ERROR << "Submitting the command failed with an unknown exception";
                command->status = status::notRun();
            }
        }

        {
            boost::unique_lock<boost::mutex> lock(s.completionMutex);
            while (s.completionQueue.size() >= COMPLETION_QUEUE_LIMIT && s.callbacksRunning && !s.completionUnbounded) {
                s.completionNotFull.wait(lock);
            }
            s.completionQueue.push_back(std::move(command));
        }
        s.completionNotEmpty.notify_one();
    }
    s.sendNotEmpty.notify_all();
    QVK_LOG_DEBUG << "Leaving sender thread: slot " << slot;
    currentEngine = nullptr;
}

void AsyncEngine::ioCallback(std::uint32_t slot)
{
    ioCallback(state, slot);
}

void AsyncEngine::ioCallback(const std::shared_ptr<State>& keepAlive, std::uint32_t slot)
{
    State& s = *keepAlive;
    currentEngine = keepAlive.get();
    currentIsSender = false;
    QVK_LOG_DEBUG << "I am an IO callback thread and I have started";
    for (;;) {
        std::unique_ptr<AsyncEngineCommand> command;
        {
            boost::unique_lock<boost::mutex> lock(s.completionMutex);
            while (s.completionQueue.empty() && s.callbacksRunning) {
                s.completionNotEmpty.wait(lock);
            }
            if (s.completionQueue.empty()) {
                break;
            }
            command = std::move(s.completionQueue.front());
            s.completionQueue.pop_front();
        }
        s.completionNotFull.notify_one();
        deliver(*command);
    }
    s.completionNotEmpty.notify_all();
    QVK_LOG_DEBUG << "Leaving callback thread: slot " << slot;
    currentEngine = nullptr;
}

} // namespace qvk::core
