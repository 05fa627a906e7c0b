#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/win32/DeviceIo.h"
#include "qvk/core/AsyncEngine.h"

namespace qvk::command_paths::block {

// A block transfer queued on the block engine, with the overlapped structure of its I/O.
class AsyncEngineCommand : public core::AsyncEngineCommand {
public:
    using core::AsyncEngineCommand::AsyncEngineCommand;
    ~AsyncEngineCommand() override;

    OVERLAPPED overlapped{};
};

// The block path's engine: each sender runs one overlapped transfer at a time with the
// event of its own slot, so up to one transfer per sender is in flight.
class AsyncEngine : public core::AsyncEngine {
public:
    AsyncEngine(std::uint32_t senderThreads, std::uint32_t callbackThreads);
    ~AsyncEngine() override;

    std::unique_ptr<core::AsyncEngine> clone() const override;
    // One auto-reset event per sender, in slot order.
    void initialize() override;
    // Closes the events; nothing without them.
    void cleanup() override;
    // Runs the transfer on the path that queued it (the command's context), timed with the
    // performance counter; the byte count goes into the command copy's completion record.
    void submit(std::uint32_t slot, core::AsyncEngineCommand& command) override;

private:
    std::vector<HANDLE> events;
};

} // namespace qvk::command_paths::block
