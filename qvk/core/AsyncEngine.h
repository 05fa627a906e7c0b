#pragma once

#include <cstdint>
#include <cstddef>
#include <memory>

#include "qvk/core/Payload.h"
#include "qvk/core/QueueableCommand.h"
#include "qvk/core/Status.h"

namespace qvk::core {

class PropertyMap;

// One command queued on an asynchronous engine. A transport may derive from it to
// carry per-command state of its own (the block path's overlapped-I/O record).
class AsyncEngineCommand {
public:
    // Keeps a clone of command (the submitter's object is never touched) and shares
    // payload; status success, duration 0.
    AsyncEngineCommand(void* context, const QueueableCommand& command, Payload payload, PropertyMap* deviceProperties);
    virtual ~AsyncEngineCommand();

    AsyncEngineCommand(const AsyncEngineCommand&) = delete;
    AsyncEngineCommand& operator=(const AsyncEngineCommand&) = delete;

    // The device's properties (not owned), passed to the transport with the command.
    PropertyMap* deviceProperties;
    // Chosen by the submitter, read only by the derived engine's `submit`.
    void* context;
    // The engine's own copy of the submitted command; its completion record is what
    // the callback receives.
    std::unique_ptr<QueueableCommand> command;
    // The command's buffer; `submit` may replace it with the output data.
    Payload data;
    // Time the I/O took, in microseconds.
    double duration = 0.0;
    // Outcome of the I/O, stored by `submit`.
    Status status;
};

// A bounded send queue served by sender threads, each doing one command's I/O
// synchronously, and a bounded completion queue served by callback threads, which
// hand each finished command to its completion callback. A transport derives its own
// engine and supplies the I/O step with its set-up and tear-down.
//
// Threads start on the first `add`. The owner calls `stop` before it destroys the
// engine: `stop` drains both queues, so every command queued before it is submitted
// and delivered. A derived engine whose `submit` uses state of its own should also
// call `stop` in its own destructor.
class AsyncEngine {
public:
    static constexpr std::size_t SEND_QUEUE_LIMIT = 64;
    static constexpr std::size_t COMPLETION_QUEUE_LIMIT = 128;

    // A count of 0 means 1. No thread starts here.
    AsyncEngine(std::uint32_t senderThreads, std::uint32_t callbackThreads);
    // Stops a running engine that its owner did not stop (without `cleanup`, since the
    // derived engine is already gone) and destroys any command still queued. A lock or a
    // join that fails here ends the process: the threads would outlive the engine.
    virtual ~AsyncEngine(); // NOLINT(bugprone-exception-escape)

    AsyncEngine(const AsyncEngine&) = delete;
    AsyncEngine& operator=(const AsyncEngine&) = delete;

    // A new engine of the same class and thread counts, idle, with empty queues.
    virtual std::unique_ptr<AsyncEngine> clone() const = 0;
    // Called once, on the thread of the first `add`, before any engine thread starts.
    virtual void initialize() = 0;
    // Called once, by `stop`, after every engine thread has ended.
    virtual void cleanup() = 0;
    // Runs on sender thread number slot (0 .. senderThreadCount - 1): performs the
    // command's I/O to completion and stores duration, status and output data.
    virtual void submit(std::uint32_t slot, AsyncEngineCommand& command) = 0;

    // Takes the command over and queues it, starting the threads on first use; blocks
    // while SEND_QUEUE_LIMIT commands wait. On a stopped engine the command is refused:
    // an error is logged and its completion callback, if any, receives the status
    // "Not run." on the calling thread; the result is then that status.
    Status add(std::unique_ptr<AsyncEngineCommand> command);
    // Ends the engine's work: senders drain the send queue, then callbacks drain the
    // completion queue; every engine thread is joined and `cleanup` runs (once per
    // engine). Refused (false, logged) on a sender thread of this engine; on one of
    // its callback threads that thread is left to finish by itself (it delivers what
    // is left once its callback returns, and senders no longer wait for room in the
    // completion queue meanwhile).
    bool stop();

    std::uint32_t getSenderThreadCount() const noexcept { return senderThreadCount; }
    std::uint32_t getCallbackThreadCount() const noexcept { return callbackThreadCount; }

protected:
    // Bodies of the engine threads.
    void ioSender(std::uint32_t slot);
    void ioCallback(std::uint32_t slot);

private:
    struct State;

    void startThreads();
    void endThreads(bool runCleanup);
    // The callback loop, which the callback threads run; it only touches the state,
    // since a callback may destroy the engine itself.
    static void ioCallback(const std::shared_ptr<State>& state, std::uint32_t slot);

    std::uint32_t senderThreadCount;
    std::uint32_t callbackThreadCount;
    // Shared with the threads, so a callback thread that destroys its own engine can
    // still finish its loop safely.
    std::shared_ptr<State> state;
};

} // namespace qvk::core
