#pragma once

#include <cstdint>
#include <string>

#include "qvk/core/Command.h"
#include "qvk/core/Payload.h"

namespace qvk::core {

// A command that may be queued on an asynchronous engine. The engine completes its
// own clone of the command: it writes the completion record of that clone and calls
// the record's callback on one of its callback threads. The submitter's object is
// never written; the context carried over by the clone is how a callback recognises
// the request it completes.
class QueueableCommand : public Command {
public:
    struct Completion {
        using Callback = void (*)(Completion* completion);

        // Set by whoever queues the command; the core never interprets it.
        void* context = nullptr;
        // None: nobody is notified.
        Callback callback = nullptr;
        // The code of the status with which the queued execution ended.
        std::int32_t statusCode = 0;
        // The buffer of the queued execution; shared with the engine's buffer.
        Payload data;
        // Bytes moved by the request, for engines whose I/O reports a count (block I/O).
        std::uint32_t bytesTransferred = 0;
        // Duration of the I/O in microseconds.
        double duration = 0.0;
    };

    QueueableCommand(std::string commandSet, std::string name);
    ~QueueableCommand() override;

    using Command::copyFrom;
    // Copies the completion record (the data buffer is shared, not duplicated), then
    // the command part.
    virtual void copyFrom(const QueueableCommand& other);

    Completion completion;

protected:
    QueueableCommand(const QueueableCommand& other) = default;
    QueueableCommand& operator=(const QueueableCommand& other) = default;
};

} // namespace qvk::core
