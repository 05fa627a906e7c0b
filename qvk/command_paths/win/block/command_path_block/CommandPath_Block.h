#pragma once

#include <cstdint>
#include <memory>

#include "platform/win32/DeviceIo.h"
#include "qvk/core/CommandPath.h"
#include "qvk/core/Prototype.h"

namespace qvk::connections::path {
class Connection;
}

namespace qvk::command_paths::block {

// "block::msft": reads and writes of logical blocks ("Block" commands) with ReadFile and
// WriteFile on a disk's handle, overlapped: on the caller's thread, or queued on the path's
// engine (32 senders, each with a transfer in flight) with the completion reported through
// the command's callback.
class CommandPath : public core::Prototype<CommandPath, core::CommandPath> {
public:
    explicit CommandPath(std::shared_ptr<core::Connection> connection);
    // The copy owns a clone of the other's engine.
    CommandPath(const CommandPath& other);
    CommandPath& operator=(const CommandPath& other) = default;

    core::CommandTransaction sendCommand(core::Command& command, core::Payload& payload,
                                         core::PropertyMap& deviceProperties) override;
    // Always true: every disk reads and writes blocks.
    bool test(core::PropertyMap& deviceProperties) override;

    virtual bool writeFile(connections::path::Connection& connection, core::Payload& payload, DWORD byteCount,
                           DWORD& bytesTransferred, OVERLAPPED& overlapped);
    virtual bool readFile(connections::path::Connection& connection, core::Payload& payload, DWORD byteCount,
                          DWORD& bytesTransferred, OVERLAPPED& overlapped);

    // One overlapped transfer into or from payload, waited for; its byte count into
    // bytesTransferred. The engine's senders run it.
    core::Status sendAsyncCommand(core::Command& command, core::Payload& payload, core::PropertyMap& deviceProperties,
                                  OVERLAPPED& overlapped, std::uint32_t& bytesTransferred);
};

} // namespace qvk::command_paths::block
