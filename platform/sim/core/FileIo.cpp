// Reads and writes of block storage: synchronous on a handle opened without
// FILE_FLAG_OVERLAPPED, otherwise completed by the completer thread once the media's
// latency (or a fault's delay) has passed, as a disk completes overlapped requests. The
// completer also ends the controls a fault keeps pending for a time.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <utility>

#include "platform/sim/Machine.h"
#include "platform/sim/devices/Device.h"
#include "platform/sim/drivers/Driver.h"
#include "platform/win32/FileIo.h"
#include "platform/win32/Synch.h"

namespace platform::sim {

namespace {

bool mayRead(DWORD access)
{
    return (access & (GENERIC_READ | GENERIC_ALL | 0x0001)) != 0;
}
bool mayWrite(DWORD access)
{
    return (access & (GENERIC_WRITE | GENERIC_ALL | 0x0002)) != 0;
}

} // namespace

// Does nothing for a call without an OVERLAPPED. Otherwise it clears the caller's event. On an
// overlapped handle it also clears the handle's signalled state, so a wait on the handle blocks
// until endRequest.
void Machine::startRequest(OpenHandle& handle, const OVERLAPPED* overlapped)
{
    if (overlapped == nullptr) {
        return;
    }
    if (overlapped->hEvent != nullptr) {
        ResetEvent(overlapped->hEvent);
    }
    if ((handle.flags & FILE_FLAG_OVERLAPPED) != 0) {
        handle.signalled = false;
    }
}

// The outcome is published by storing InternalHigh first and then Internal with release order, so
// a reader that loads Internal with acquire also sees the byte count. Then the event is set, the
// handle is signalled, and waiters on waitEnded_ are woken. The callers in this file hold mutex_
// when they call it.
void Machine::endRequest(HANDLE handle, OVERLAPPED* overlapped, DWORD error, DWORD bytes)
{
    if (overlapped != nullptr) {
        overlapped->InternalHigh = bytes;
        std::atomic_ref<ULONG_PTR>(overlapped->Internal).store(error, std::memory_order_release);
        if (overlapped->hEvent != nullptr) {
            SetEvent(overlapped->hEvent);
        }
    }
    if (const auto open = handles_.find(reinterpret_cast<ULONG_PTR>(handle)); open != handles_.end()) {
        open->second.signalled = true;
    }
    waitEnded_.notify_all();
}

BOOL Machine::readFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped)
{
    return transfer(false, file, static_cast<BYTE*>(buffer), bytesToRead, bytesRead, overlapped);
}

BOOL Machine::writeFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten, LPOVERLAPPED overlapped)
{
    // The buffer is only read: the cast serves the one transfer routine.
    return transfer(true, file, static_cast<BYTE*>(const_cast<void*>(buffer)), bytesToWrite, bytesWritten, overlapped);
}

// Runs in three steps. Inside the Call, the request is checked and served against the media at
// once, with read data kept in a private vector. Still inside the Call, it is either handed to the
// completer (overlapped handle with latency) or left for this thread. Outside the Call, this
// thread waits out the latency, copies the read data, ends the request and logs it.
BOOL Machine::transfer(bool write, HANDLE file, BYTE* buffer, DWORD bytes, LPDWORD transferred, LPOVERLAPPED overlapped)
{
    Request request{write ? Request::Kind::Write : Request::Kind::Read, file, {}, bytes, {}, FALSE, 0, 0};
    if (transferred != nullptr) {
        *transferred = 0;
    }
    std::optional<Fault> fault;
    DWORD error = ERROR_SUCCESS;
    DWORD latency = 0;
    DWORD count = 0;
    std::vector<BYTE> data;
    bool started = false; // the request reached the device: an overlapped one now has an outcome
    bool pending = false;
    unsigned long long releases = 0;
    {
        Call call(*this);
        // A later change of releases_ ends an INFINITE delay. This snapshot lets waitOut and the
        // completer tell that a change came after the request began.
        releases = releases_;
        const auto handle = handles_.find(reinterpret_cast<ULONG_PTR>(file));
        if (handle != handles_.end()) {
            request.path = handle->second.path;
        }
        const bool overlappedHandle = handle != handles_.end() && (handle->second.flags & FILE_FLAG_OVERLAPPED) != 0;
        Endpoint* endpoint = nullptr;
        Media* media = nullptr;
        if (!call.ok()) {
            error = ERROR_GEN_FAILURE;
        } else if (handle == handles_.end()) {
            error = ERROR_INVALID_HANDLE;
        } else if ((overlappedHandle || transferred == nullptr) && overlapped == nullptr) {
            error = ERROR_INVALID_PARAMETER;
        } else if (buffer == nullptr && bytes != 0) {
            error = ERROR_NOACCESS;
        } else if (write ? !mayWrite(handle->second.access) : !mayRead(handle->second.access)) {
            error = ERROR_ACCESS_DENIED;
        } else {
            started = true;
            // The offset comes from the OVERLAPPED as a 64-bit value, or else from the handle's
            // position. For example, OffsetHigh 1 with Offset 0x200 gives 0x100000200.
            request.offset = overlapped != nullptr ? (std::uint64_t{overlapped->OffsetHigh} << 32 | overlapped->Offset)
                                                   : handle->second.position;
            if (write) {
                request.input.assign(buffer, buffer + bytes);
            }
            startRequest(handle->second, overlapped);
            // endpoint is assigned only when the path is present, and media only when the fault
            // let the call through.
            if (!isPresent(request.path) || (endpoint = findEndpoint(request.path)) == nullptr) {
                error = ERROR_DEVICE_NOT_CONNECTED;
            } else if ((fault = faults_.take(request.kind, request.path, std::nullopt)) && fault->error != 0 &&
                       !fault->shortBytes && fault->delay == 0) {
                error = fault->error;
            } else if ((media = endpoint->driver->blockStorage()) == nullptr) {
                error = ERROR_INVALID_FUNCTION;
            } else {
                count = bytes;
                if (fault && fault->shortBytes) {
                    // The short length is rounded down to whole sectors. For example, shortBytes
                    // 1000 with 512-byte sectors gives 512, and anything under one sector gives 0.
                    count = std::min(count, *fault->shortBytes / media->sectorSize * media->sectorSize);
                }
                if (write) {
                    error = media->write(request.offset, std::span<const BYTE>(buffer, count));
                } else {
                    data.resize(count);
                    error = media->read(request.offset, data);
                }
                latency = media->latency;
            }
            // The file position moves only after a successful call without an OVERLAPPED.
            if (error != ERROR_SUCCESS) {
                count = 0;
            } else if (overlapped == nullptr) {
                handle->second.position = request.offset + count;
            }
            // The media has already acted on the request, a write included, but the caller gets
            // the fault's error and no bytes.
            if (fault && fault->error != 0 && !fault->shortBytes && fault->delay != 0) {
                error = fault->error; // it comes after the delay
                count = 0;
            }
            latency = combinedDelay(fault, latency);
            // Only an overlapped handle with a nonzero delay goes pending. A synchronous handle
            // waits in this thread even when it is given an OVERLAPPED.
            if (overlappedHandle && latency != 0) {
                pending = true;
                std::atomic_ref<ULONG_PTR>(overlapped->Internal).store(STATUS_PENDING, std::memory_order_release);
                Transfer next;
                next.handle = file;
                next.path = request.path;
                next.overlapped = overlapped;
                next.readBuffer = write ? nullptr : buffer;
                next.data = std::exchange(data, {});
                next.bytes = count;
                next.error = error;
                next.delay = latency;
                // The due value is unused for INFINITE, because the completer checks delay before
                // due.
                next.due = latency == INFINITE ? 0 : clock_.after(latency);
                next.releases = releases_;
                startLater(std::move(next));
            }
        }
    }
    // The pending request is logged with ERROR_IO_PENDING. Its outcome reaches the OVERLAPPED
    // later, through the completer's endRequest.
    if (pending) {
        request.error = ERROR_IO_PENDING;
        std::lock_guard lock(mutex_);
        log_.add(std::move(request));
        SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }
    if (started && latency != 0) {
        // The wait runs outside the Call. It can replace the outcome, for example when the path is
        // dropped, and then no bytes are reported.
        error = waitOut(latency, request.path, error, releases);
        if (error != ERROR_SUCCESS) {
            count = 0;
        }
    }
    // The caller's buffer is written only after any wait, so it is not touched before the request
    // completes.
    if (!write && count > 0) {
        std::memcpy(buffer, data.data(), count);
    }
    // Requests that failed their checks never started, and their OVERLAPPED and handle state are
    // left as they were.
    if (started) {
        std::lock_guard lock(mutex_);
        endRequest(file, overlapped, error, count);
    }
    if (transferred != nullptr) {
        *transferred = count;
    }
    request.bytesReturned = count;
    return logged(std::move(request), error);
}

// The completer thread is started on the first pending transfer. The notify wakes it, so it counts
// the new transfer's due time in its next wait.
void Machine::startLater(Transfer transfer)
{
    transfers_.push_back(std::move(transfer));
    if (!completer_.joinable()) {
        completer_ = std::thread([this] { runCompleter(); });
    }
    waitEnded_.notify_all();
}

void Machine::complete(Transfer& transfer, DWORD error)
{
    // Bytes count only on success or ERROR_MORE_DATA. Aborted or disconnected transfers report 0
    // and leave the read buffer untouched.
    const DWORD count = error == ERROR_SUCCESS || error == ERROR_MORE_DATA ? transfer.bytes : 0;
    if (transfer.readBuffer != nullptr && count > 0) {
        std::memcpy(transfer.readBuffer, transfer.data.data(), count);
    }
    endRequest(transfer.handle, transfer.overlapped, error, count);
}

// Ends the matching transfers with ERROR_OPERATION_ABORTED. With no OVERLAPPED it matches every
// transfer on the handle and also marks the handle's held calls as cancelled, which their own
// threads see. With an OVERLAPPED it matches only that transfer. It reports whether anything
// matched.
bool Machine::cancelOn(HANDLE handle, LPOVERLAPPED overlapped)
{
    bool found = false;
    for (auto it = transfers_.begin(); it != transfers_.end();) {
        if (it->handle == handle && (overlapped == nullptr || it->overlapped == overlapped)) {
            complete(*it, ERROR_OPERATION_ABORTED);
            it = transfers_.erase(it);
            found = true;
        } else {
            ++it;
        }
    }
    if (overlapped == nullptr) {
        for (HeldCall* held : heldCalls_) {
            if (held->handle == handle && !held->cancelled) {
                held->cancelled = true;
                found = true;
            }
        }
    }
    if (found) {
        waitEnded_.notify_all();
    }
    return found;
}

BOOL Machine::cancelIo(HANDLE file, LPOVERLAPPED overlapped)
{
    std::lock_guard lock(mutex_);
    // An unknown handle gives ERROR_INVALID_HANDLE. A known handle with nothing to cancel gives
    // ERROR_NOT_FOUND.
    if (handles_.find(reinterpret_cast<ULONG_PTR>(file)) == handles_.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!cancelOn(file, overlapped)) {
        SetLastError(ERROR_NOT_FOUND);
        return FALSE;
    }
    return TRUE;
}

std::size_t Machine::pendingTransfers() const
{
    std::lock_guard lock(mutex_);
    return transfers_.size();
}

// Each pass runs under mutex_ and ends three kinds of transfer: those whose path is gone, INFINITE
// ones after releases_ changed, and those that are due. Then it sleeps until the earliest due time
// or the next notify. Waits release the lock, so calls can add transfers in between.
void Machine::runCompleter()
{
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        std::optional<ULONGLONG> nextDue;
        bool ended = false;
        for (auto it = transfers_.begin(); it != transfers_.end();) {
            std::optional<DWORD> outcome;
            if (!isPresent(it->path)) {
                outcome = ERROR_DEVICE_NOT_CONNECTED;
            } else if (it->delay == INFINITE) {
                if (releases_ != it->releases) {
                    outcome = it->error;
                }
            } else if (clock_.isVirtual() || clock_.counter() >= it->due) {
                clock_.advanceTo(it->due);
                outcome = it->error;
            } else {
                nextDue = std::min(nextDue.value_or(it->due), it->due);
            }
            if (outcome) {
                complete(*it, *outcome);
                it = transfers_.erase(it);
                ended = true;
            } else {
                ++it;
            }
        }
        if (ended) {
            waitEnded_.notify_all(); // GetOverlappedResult waits for these
        }
        if (nextDue) {
            const ULONGLONG now = clock_.counter();
            const ULONGLONG left = *nextDue > now ? *nextDue - now : 0;
            // Counter ticks are turned into nanoseconds. For example, a frequency of 10,000,000
            // gives 100 ns a tick, so 5000 ticks left sleep 500 µs.
            waitEnded_.wait_for(lock, std::chrono::nanoseconds(left * (1'000'000'000 / Clock::frequency())));
        } else {
            waitEnded_.wait(lock);
        }
    }
}

// stopping_ is set under the lock, so the completer sees it on its next wake. The notify and the
// join happen after the lock is released, because the completer needs mutex_ to leave its wait.
void Machine::stopCompleter()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Nobody waits for these any more; their buffers may be gone.
        transfers_.clear();
    }
    waitEnded_.notify_all();
    if (completer_.joinable()) {
        completer_.join();
    }
}

} // namespace platform::sim
