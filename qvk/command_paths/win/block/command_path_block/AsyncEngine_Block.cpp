/*
 * Runs block transfers queued by the block path on sender threads. initialize creates one
 * auto-reset event per sender slot. submit puts the slot's event into the transfer's overlapped
 * structure, finds the path that queued the transfer through its context, and calls that path's
 * sendAsyncCommand, storing the duration and status on the command. cleanup closes the events. A
 * clone has the same thread counts and no events until it is initialized.
 */
#include "qvk/command_paths/win/block/command_path_block/AsyncEngine_Block.h"

#include "platform/win32/FileIo.h"
#include "platform/win32/Synch.h"
#include "qvk/command_paths/common/SubmissionTimer.h"
#include "qvk/command_paths/win/block/command_path_block/CommandPath_Block.h"
#include "qvk/core/Logging.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/StatusCodes.h"

namespace qvk::command_paths::block {

AsyncEngineCommand::~AsyncEngineCommand() = default;

AsyncEngine::AsyncEngine(std::uint32_t senderThreads, std::uint32_t callbackThreads)
    : core::AsyncEngine(senderThreads, callbackThreads)
{}

// The senders use the events: they end before the events go.
AsyncEngine::~AsyncEngine()
{
    stop();
}

std::unique_ptr<core::AsyncEngine> AsyncEngine::clone() const
{
    return std::make_unique<AsyncEngine>(getSenderThreadCount(), getCallbackThreadCount());
}

void AsyncEngine::initialize()
{
    QVK_LOG_DEBUG << "Creating events for use by async engine";
    events.clear();
    for (std::uint32_t slot = 0; slot < getSenderThreadCount(); ++slot) {
        // When CreateEventW fails, a null entry stays in the slot; cleanup skips it, and submit
        // hands it on as the event.
        events.push_back(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    }
}

void AsyncEngine::cleanup()
{
    for (HANDLE event : events) {
        if (event != nullptr) {
            CloseHandle(event);
        }
    }
    events.clear();
}

void AsyncEngine::submit(std::uint32_t slot, core::AsyncEngineCommand& command)
{
    auto& transfer = dynamic_cast<AsyncEngineCommand&>(command);
    // A slot with no entry in events gives the transfer a null event.
    transfer.overlapped.hEvent = slot < events.size() ? events[slot] : nullptr;
    auto* path = static_cast<CommandPath*>(transfer.context);
    core::PropertyMap none;
    // A command queued without device properties gets an empty map that lives only for this call.
    core::PropertyMap& properties = transfer.deviceProperties != nullptr ? *transfer.deviceProperties : none;
    const SubmissionTimer timer;
    const core::Status status =
        path->sendAsyncCommand(*transfer.command, transfer.data, properties, transfer.overlapped,
                               transfer.command->completion.bytesTransferred);
    transfer.duration = timer.elapsedMicroseconds();
    transfer.status = status;
}

} // namespace qvk::command_paths::block
