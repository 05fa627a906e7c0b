/*
 * Reads and writes raw blocks on a device-path connection with overlapped ReadFile and WriteFile.
 * sendCommand turns the block address and sector size into a byte offset and length. It then
 * either queues the transfer on the async engine, whose sender threads call sendAsyncCommand, or
 * runs it at once and waits on an event of its own. Both routes map operating-system failures
 * through failureOf, so an error number of zero is never reported as a success.
 */
#include "qvk/command_paths/win/block/command_path_block/CommandPath_Block.h"

#include <limits>

#include "platform/win32/Errors.h"
#include "platform/win32/FileIo.h"
#include "platform/win32/Synch.h"
#include "qvk/command_paths/common/CommandPathSupport.h"
#include "qvk/command_paths/win/block/command_path_block/AsyncEngine_Block.h"
#include "qvk/commands/commands_block/Commands_Block.h"
#include "qvk/connections/win/connection_path/Connection_Path.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/Strings.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/protocol_results/protocol_result_block/ProtocolResult_Block.h"

namespace qvk::command_paths::block {

namespace {

// Each sender has one transfer in flight at a time, so up to 32 overlapped transfers can be
// outstanding.
constexpr std::uint32_t senderThreads = 32;
constexpr std::uint32_t callbackThreads = 2;

// Where a transfer lies and how long it is.
struct Extent {
    std::uint64_t offset = 0;
    DWORD bytes = 0;
};

// The command's sector size, else "SectorDataSize", else "SectorSize"; false when the
// offset or the byte count would not fit their fields.
bool extentOf(const commands::block::Command& command, const core::PropertyMap& deviceProperties, Extent& extent)
{
    std::uint32_t sectorSize = command.sectorSize;
    if (sectorSize == 0) {
        sectorSize = deviceProperties.getUint32(core::properties::SectorDataSize());
    }
    if (sectorSize == 0) {
        sectorSize = deviceProperties.getUint32(core::properties::SectorSize());
    }
    // Example: sector size 512, block address 2048 and 8 blocks give offset 1048576 and 4096
    // bytes. When no sector size is found, both come out 0 and the extent is still accepted.
    const std::uint64_t bytes = std::uint64_t{sectorSize} * command.transferBlocks;
    if (bytes > std::numeric_limits<DWORD>::max() ||
        (sectorSize != 0 && command.lba > std::numeric_limits<std::uint64_t>::max() / sectorSize)) {
        QVK_LOG_ERROR << "A transfer of " << command.transferBlocks << " blocks of " << sectorSize << " bytes at block "
                      << command.lba << " does not fit a request";
        return false;
    }
    extent.offset = command.lba * sectorSize;
    extent.bytes = static_cast<DWORD>(bytes);
    return true;
}

void place(OVERLAPPED& overlapped, std::uint64_t offset)
{
    // The 64-bit offset is split into two 32-bit halves. For example, 0x100000200 gives Offset
    // 0x200 and OffsetHigh 1.
    overlapped.Offset = static_cast<DWORD>(offset);
    overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
}

// An operating system's error for a failed call; a failure without an error number is a
// general failure, never a success.
core::Status failureOf(DWORD error)
{
    return status::systemError(error == ERROR_SUCCESS ? static_cast<DWORD>(ERROR_GEN_FAILURE) : error);
}

bool isPending(DWORD error)
{
    // Either code means the transfer was queued rather than failed, so the caller waits on it
    // instead of reporting an error.
    return error == ERROR_IO_INCOMPLETE || error == ERROR_IO_PENDING;
}

} // namespace

CommandPath::CommandPath(std::shared_ptr<core::Connection> connection)
    : Prototype(std::move(connection), constants::COMMAND_PATH_BLOCK_MSFT)
{
    QVK_LOG_DEBUG << "Creating async engine";
    setEngine(std::make_unique<AsyncEngine>(senderThreads, callbackThreads));
}

CommandPath::CommandPath(const CommandPath& other) : Prototype(other)
{
    QVK_LOG_DEBUG << "Creating async engine";
}

bool CommandPath::test(core::PropertyMap&)
{
    // Every device is accepted without a probe command.
    return true;
}

bool CommandPath::writeFile(connections::path::Connection& disk, core::Payload& payload, DWORD byteCount,
                            DWORD& bytesTransferred, OVERLAPPED& overlapped)
{
    QVK_LOG_DEBUG << "About to call WriteFile(...) on " << disk.getPath();
    return WriteFile(disk.getHandle(), payload.data(), byteCount, &bytesTransferred, &overlapped) != FALSE;
}

bool CommandPath::readFile(connections::path::Connection& disk, core::Payload& payload, DWORD byteCount,
                           DWORD& bytesTransferred, OVERLAPPED& overlapped)
{
    QVK_LOG_DEBUG << "About to call ReadFile(...) on " << disk.getPath();
    return ReadFile(disk.getHandle(), payload.data(), byteCount, &bytesTransferred, &overlapped) != FALSE;
}

core::CommandTransaction CommandPath::sendCommand(core::Command& command, core::Payload& payload,
                                                  core::PropertyMap& deviceProperties)
{
    core::CommandTransaction transaction;
    QVK_LOG_DEBUG << "Sending command: " << command.toString();
    auto* transfer = acceptOrRefuse<commands::block::Command>(QVK_LOG_SITE(), command, constants::COMMAND_SET_BLOCK,
                                                              transaction, core::status::onlyBlockCommandsSupported,
                                                              "A non-Block command was sent.");
    // The cast may give null; that is checked only once a transfer actually has to be started.
    auto* disk = dynamic_cast<connections::path::Connection*>(connection.get());
    if (transfer == nullptr) {
        return transaction;
    }
    transaction.setCommand(*transfer);
    Extent extent;
    if (!extentOf(*transfer, deviceProperties, extent)) {
        transaction.setStatus(core::status::invalidTransferSize());
        return transaction;
    }

    if (transfer->asynchronous) {
        const auto start = transactionTime();
        QVK_LOG_DEBUG << "Asynchronous command received";
        // For a read, this copy is replaced by a new buffer of the transfer's length. For a write,
        // the caller's bytes are what gets written.
        core::Payload buffer = payload;
        if (transfer->dataIn) {
            if (const core::Status made = makeTransferBuffer(extent.bytes, "Block", buffer);
                made != core::status::completedSuccessfully()) {
                transaction.setStatus(made);
                return transaction;
            }
        } else if (buffer.size() < extent.bytes) {
            // The transfer would read or write past the caller's buffer.
            QVK_LOG_ERROR << "The buffer holds " << buffer.size() << " of the " << extent.bytes
                          << " bytes of the transfer";
            transaction.setStatus(core::status::invalidTransferSize());
            return transaction;
        }
        QVK_LOG_DEBUG << "Creating async engine command";
        // The queued command holds pointers to this path and to the caller's property map, which
        // submit dereferences later on a sender thread, so both must outlive the transfer.
        auto queued = std::make_unique<AsyncEngineCommand>(this, *transfer, buffer, &deviceProperties);
        const core::Status added = getEngine()->add(std::move(queued));
        // An engine that no longer takes commands has told the command's callback already.
        const bool taken = added == core::status::completedSuccessfully();
        // Queued only means the engine accepted the transfer; its result is reported later through
        // the command's callback.
        transaction.setStatus(taken ? core::status::blockCommandQueued() : added);
        recordTimes(transaction, start, transactionTime());
        if (taken) {
            QVK_LOG_DEBUG << "Command was queued";
        }
        return transaction;
    }

    QVK_LOG_DEBUG << "Synchronous command received";
    transaction.inputPayload = payload;
    if (transfer->dataOut && payload.size() < extent.bytes) {
        QVK_LOG_ERROR << "The input payload holds " << payload.size() << " of the " << extent.bytes
                      << " bytes to write";
        transaction.setStatus(core::status::invalidTransferSize());
        return transaction;
    }
    core::Payload output;
    // Only a read needs a fresh output buffer. A write sends the caller's payload, and its output
    // payload stays empty.
    if (!transfer->dataOut) {
        if (const core::Status made = makeTransferBuffer(extent.bytes, "Block", output);
            made != core::status::completedSuccessfully()) {
            transaction.setStatus(made);
            return transaction;
        }
    }
    DWORD transferred = 0;
    OVERLAPPED overlapped{};
    place(overlapped, extent.offset);
    // A private auto-reset event for this call, closed on every return once it exists.
    overlapped.hEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (disk == nullptr || overlapped.hEvent == nullptr) {
        // A missing device-path connection is reported as an invalid handle; a failed event
        // creation uses its own error number.
        transaction.setStatus(failureOf(disk == nullptr ? static_cast<DWORD>(ERROR_INVALID_HANDLE) : GetLastError()));
        if (overlapped.hEvent != nullptr) {
            CloseHandle(overlapped.hEvent);
        }
        return transaction;
    }
    // The last-error value is cleared so that the value read after the call belongs to this call
    // only.
    SetLastError(0);
    bool done = transfer->dataOut ? writeFile(*disk, payload, extent.bytes, transferred, overlapped)
                                  : readFile(*disk, output, extent.bytes, transferred, overlapped);
    const DWORD error = GetLastError();
    core::Status outcome;
    // A queued transfer is waited for in this thread, and the number of bytes it moved is set by
    // GetOverlappedResult.
    if (!done && isPending(error)) {
        QVK_LOG_DEBUG << "IO still pending. Waiting for completion";
        SetLastError(0);
        done = GetOverlappedResult(disk->getHandle(), &overlapped, &transferred, TRUE) != FALSE;
        if (!done) {
            outcome = failureOf(GetLastError());
            QVK_LOG_ERROR << "OS error received: " << outcome.code() << " = " << outcome.message();
        }
        QVK_LOG_DEBUG << "Done waiting";
    } else if (error != ERROR_SUCCESS || !done) {
        done = false;
        outcome = failureOf(error);
        QVK_LOG_ERROR << "OS error received: " << outcome.code() << " = " << outcome.message();
    }
    // On success, outcome stays default-constructed. The result records the byte count the
    // operating system reported.
    if (done) {
        QVK_LOG_DEBUG << "Command was successfully sent";
        protocol_results::block::ProtocolResult result;
        result.bytesTransferred = transferred;
        transaction.outputPayload = output;
        QVK_LOG_DEBUG << result.toString();
        transaction.setProtocolResult(result);
    } else {
        QVK_LOG_DEBUG << "Command failed";
    }
    transaction.setStatus(outcome);
    CloseHandle(overlapped.hEvent);
    return transaction;
}

core::Status CommandPath::sendAsyncCommand(core::Command& command, core::Payload& payload,
                                           core::PropertyMap& deviceProperties, OVERLAPPED& overlapped,
                                           std::uint32_t& bytesTransferred)
{
    // The checks are repeated here because a sender thread calls this directly with the engine's
    // copy of the command.
    auto* transfer = dynamic_cast<commands::block::Command*>(&command);
    auto* disk = dynamic_cast<connections::path::Connection*>(connection.get());
    Extent extent;
    if (transfer == nullptr || !extentOf(*transfer, deviceProperties, extent) || payload.size() < extent.bytes) {
        return core::status::invalidTransferSize();
    }
    if (disk == nullptr) {
        return failureOf(ERROR_INVALID_HANDLE);
    }
    place(overlapped, extent.offset);
    SetLastError(0);
    const BOOL done = transfer->dataOut
                          ? WriteFile(disk->getHandle(), payload.data(), extent.bytes, nullptr, &overlapped)
                          : ReadFile(disk->getHandle(), payload.data(), extent.bytes, nullptr, &overlapped);
    if (done) {
        // A call that completes at once reports the full requested length.
        bytesTransferred = extent.bytes;
        return core::status::completedSuccessfully();
    }
    const DWORD error = GetLastError();
    if (!isPending(error)) {
        return failureOf(error);
    }
    SetLastError(0);
    DWORD transferred = 0;
    // This waits on the event that submit put in the overlapped structure for this sender's slot.
    if (!GetOverlappedResult(disk->getHandle(), &overlapped, &transferred, TRUE)) {
        return failureOf(GetLastError());
    }
    bytesTransferred = transferred;
    return core::status::completedSuccessfully();
}

} // namespace qvk::command_paths::block
