#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/win32/Types.h"
#include "qvk/core/AsyncEngine.h"
#include "qvk/core/CommandTransaction.h"
#include "qvk/core/Logging.h"

namespace qvk::core {
class PropertyMap;
}

namespace qvk::commands::nvme {
class Command;
}

namespace qvk::command_paths::nvme::pqv {

// The engine of the driver NVMe paths: each sender sends one queued Asynchronous Event
// Request through the path that queued it (the engine command's context, a
// core::CommandPath), synchronously, and times it with the performance counter. The
// request stays open in the driver until the controller reports an event.
class AsyncEngine : public core::AsyncEngine {
public:
    AsyncEngine(std::uint32_t senderThreads, std::uint32_t callbackThreads);
    ~AsyncEngine() override;

    std::unique_ptr<core::AsyncEngine> clone() const override;
    void initialize() override;
    void cleanup() override;
    void submit(std::uint32_t slot, core::AsyncEngineCommand& command) override;

    // Ends what the engine has outstanding on a handle before it stops: nothing queued is
    // sent any more (those complete "Not run."), and the requests in the driver are
    // cancelled until none is left. Without it, stopping would wait for events that may
    // never come.
    void cancelOutstanding(HANDLE handle);

private:
    struct Flight;
    std::shared_ptr<Flight> flight;
};

// Queues an Asynchronous Event Request: the engine gets a clone with the Asynchronous flag
// cleared, so a sender sends it on the synchronous route. engine gives the path's engine,
// made on first use. The transaction holds the command, the times around the queueing and
// code 42, "AER command has been queued successfully.", or the engine's refusal. The lines
// are the path's sendCommand's, at site.
core::CommandTransaction queueEventRequest(const core::LogSite& site, void* context,
                                           const commands::nvme::Command& command, core::PropertyMap& deviceProperties,
                                           const std::function<core::AsyncEngine&()>& engine);

} // namespace qvk::command_paths::nvme::pqv
