#pragma once

// Collects what an asynchronous engine hands to the completion callback of the commands
// queued on it, for the transports' tests.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "qvk/core/QueueableCommand.h"

namespace marlux::testing {

class Completions {
public:
    struct Record {
        std::int32_t statusCode = 0;
        std::vector<std::uint8_t> data;
        double duration = 0.0;
        std::uint32_t bytesTransferred = 0;
    };

    // The command's copies on the engine report here.
    void attach(qvk::core::QueueableCommand& command)
    {
        command.completion.context = this;
        command.completion.callback = &Completions::deliver;
    }

    // Waits, at most a minute, until count completions came.
    bool waitFor(std::size_t count)
    {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, std::chrono::minutes(1), [&] { return records_.size() >= count; });
    }

    std::vector<Record> records() const
    {
        std::lock_guard lock(mutex_);
        return records_;
    }

private:
    static void deliver(qvk::core::QueueableCommand::Completion* completion)
    {
        auto* self = static_cast<Completions*>(completion->context);
        Record record;
        record.statusCode = completion->statusCode;
        const auto& data = completion->data;
        if (data.data() != nullptr) {
            record.data.assign(data.data(), data.data() + data.size());
        }
        record.duration = completion->duration;
        record.bytesTransferred = completion->bytesTransferred;
        // Told under the lock: a waiter that sees the last record may destroy this object
        // as soon as it has the lock back.
        std::lock_guard lock(self->mutex_);
        self->records_.push_back(std::move(record));
        self->arrived_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Record> records_;
};

} // namespace marlux::testing
