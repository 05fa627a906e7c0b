#include "qvk/command_paths/win/nvme/command_path_nvme_pqv/AsyncEngine_NVME_PQV.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/locks.hpp>
#include <boost/thread/mutex.hpp>

#include "platform/win32/DeviceIo.h"
#include "qvk/command_paths/common/CommandPathSupport.h"
#include "qvk/command_paths/common/SubmissionTimer.h"
#include "qvk/command_paths/win/nvme/common/NvmePathSupport.h"
#include "qvk/commands/commands_nvme/Commands_NVME.h"
#include "qvk/core/CommandPath.h"
#include "qvk/core/Logging.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/protocol_results/protocol_result_nvme/ProtocolResult_NVME.h"

namespace qvk::command_paths::nvme::pqv {

namespace {

// How long a close waits between two cancellations: a request a sender was about to send
// when the close began reaches the driver after the first one.
constexpr long cancelRetryMs = 10;

} // namespace

// The requests the senders have in the driver, and whether the engine is closing.
struct AsyncEngine::Flight {
    boost::mutex mutex;
    boost::condition_variable landed;
    unsigned inFlight = 0;
    bool closing = false;
};

AsyncEngine::AsyncEngine(std::uint32_t senderThreads, std::uint32_t callbackThreads)
    : core::AsyncEngine(senderThreads, callbackThreads), flight(std::make_shared<Flight>())
{}

// The senders use this engine's submit: they end before it goes.
AsyncEngine::~AsyncEngine()
{
    stop();
}

std::unique_ptr<core::AsyncEngine> AsyncEngine::clone() const
{
    return std::make_unique<AsyncEngine>(getSenderThreadCount(), getCallbackThreadCount());
}

void AsyncEngine::initialize() {}

void AsyncEngine::cleanup() {}

void AsyncEngine::submit(std::uint32_t, core::AsyncEngineCommand& command)
{
    {
        boost::lock_guard<boost::mutex> lock(flight->mutex);
        if (flight->closing) {
            command.status = core::status::notRun();
            return;
        }
        ++flight->inFlight;
    }
    auto* path = static_cast<core::CommandPath*>(command.context);
    core::PropertyMap none;
    core::PropertyMap& properties = command.deviceProperties != nullptr ? *command.deviceProperties : none;
    const SubmissionTimer timer;
    core::CommandTransaction transaction = path->sendCommand(*command.command, command.data, properties);
    command.duration = timer.elapsedMicroseconds();
    {
        boost::lock_guard<boost::mutex> lock(flight->mutex);
        --flight->inFlight;
    }
    flight->landed.notify_all();
    if (const auto* result =
            dynamic_cast<const protocol_results::nvme::ProtocolResult*>(transaction.getProtocolResult())) {
        command.data = result->payload;
    }
    command.status = transaction.getStatus();
}

void AsyncEngine::cancelOutstanding(HANDLE handle)
{
    boost::unique_lock<boost::mutex> lock(flight->mutex);
    flight->closing = true;
    while (flight->inFlight > 0) {
        lock.unlock();
        // Nothing in the driver yet is no failure: the sender may be on its way there.
        CancelIoEx(handle, nullptr);
        lock.lock();
        flight->landed.timed_wait(lock, boost::posix_time::milliseconds(cancelRetryMs));
    }
}

core::CommandTransaction queueEventRequest(const core::LogSite& site, void* context,
                                           const commands::nvme::Command& command, core::PropertyMap& deviceProperties,
                                           const std::function<core::AsyncEngine&()>& engine)
{
    core::CommandTransaction transaction;
    const auto start = transactionTime();
    transaction.setCommand(command);
    QVK_LOG_AT(site, debug) << "Asynchronous command received";
    QVK_LOG_AT(site, debug) << "Creating async engine command";
    commands::nvme::Command synchronous(command.getName());
    synchronous.copyFrom(command);
    synchronous.asynchronous = false;
    auto queued = std::make_unique<core::AsyncEngineCommand>(context, synchronous, core::Payload(), &deviceProperties);
    const core::Status added = engine().add(std::move(queued));
    recordTimes(transaction, start, transactionTime());
    // An engine that no longer takes commands has told the command's callback already.
    transaction.setStatus(added == core::status::completedSuccessfully() ? asyncEventRequestQueued() : added);
    if (added == core::status::completedSuccessfully()) {
        QVK_LOG_AT(site, debug) << "AER command was queued";
    }
    return transaction;
}

} // namespace qvk::command_paths::nvme::pqv
