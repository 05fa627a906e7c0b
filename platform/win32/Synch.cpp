/*
 * Implements unnamed, process-local Win32 events and the waits on them, and passes Sleep to the
 * clock host given by withClock. Each event is a shared Event kept in one HandleTable:
 * Create*Event adds it, SetEvent and ResetEvent change its state under its mutex, and
 * WaitForSingleObject blocks on its condition variable until the state is set. A wait that ends on
 * an auto-reset event clears the state. A process-wide counter records the threads inside that
 * wait, which tests read through eventWaits.
 */
#include "platform/win32/Synch.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/win32/Errors.h"
#include "platform/win32/Events.h"
#include "platform/win32/HandleTable.h"
#include "platform/win32/HostCalls.h"
#include "platform/win32/Testing.h"

namespace platform::win32 {

namespace {

// The state is read and written only under mutex; signalled is notified when the state becomes
// true; manualReset is fixed at creation.
struct Event {
    std::mutex mutex;
    std::condition_variable signalled;
    bool manualReset = false;
    bool state = false;
};

// Handles ending in binary 10: never a multiple of four, never a standard handle (3 mod 4).
constexpr ULONG_PTR eventTag = 0x2;
// Passed to the table as its first handle: 0x40000002, whose low two bits equal eventTag, so
// isEventHandle accepts it.
constexpr ULONG_PTR firstEvent = 0x40000000 | eventTag;

// A function-local static, so the table is built on first use, whatever order the statics of other
// files are initialised in.
HandleTable<Event>& events()
{
    static HandleTable<Event> table(firstEvent);
    return table;
}

// The threads now inside the blocking part of WaitForSingleObject.
std::atomic<std::size_t> waits{0};

BOOL setState(HANDLE handle, bool state)
{
    const auto event = events().find(handle);
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    {
        std::lock_guard lock(event->mutex);
        event->state = state;
    }
    // Only a set can end a wait. Every waiter is woken; for an auto-reset event, the first to
    // retake the lock clears the state, and the rest see false and go on waiting.
    if (state) {
        event->signalled.notify_all();
    }
    return TRUE;
}

// Any nonzero BOOL counts as true, since both are compared with FALSE.
HANDLE createEvent(bool named, BOOL manualReset, BOOL initialState)
{
    if (named) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto event = std::make_shared<Event>();
    event->manualReset = manualReset != FALSE;
    event->state = initialState != FALSE;
    return events().add(std::move(event));
}

} // namespace

std::size_t eventWaits()
{
    return waits.load();
}

// Tests only the low two bits, so a closed or never-issued handle with those bits also passes.
bool isEventHandle(HANDLE handle)
{
    return (reinterpret_cast<ULONG_PTR>(handle) & 0x3) == eventTag;
}

// Fails with ERROR_INVALID_HANDLE on an unknown or already closed handle.
BOOL closeEvent(HANDLE handle)
{
    if (!events().remove(handle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

} // namespace platform::win32

using platform::win32::events;

void Sleep(DWORD milliseconds)
{
    platform::win32::withClock([milliseconds](platform::win32::ClockHost& clock) { clock.sleep(milliseconds); });
}

// The security attributes are ignored, and the name is only tested for null.
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name)
{
    return platform::win32::createEvent(name != nullptr, manualReset, initialState);
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name)
{
    return platform::win32::createEvent(name != nullptr, manualReset, initialState);
}

BOOL SetEvent(HANDLE event)
{
    return platform::win32::setState(event, true);
}

BOOL ResetEvent(HANDLE event)
{
    return platform::win32::setState(event, false);
}

// The predicate makes an event that is already set return at once and guards against spurious
// wakes. The count is raised while the lock is held, so a SetEvent after a test sees it blocks
// until the waiter is inside wait, and the signal is not lost. With a timeout of 0, the predicate
// is checked once. The auto-reset clear is done under the same lock, so only one waiter takes each
// set.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    const auto event = events().find(handle);
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    std::unique_lock lock(event->mutex);
    const auto isSet = [&event] { return event->state; };
    ++platform::win32::waits;
    bool set = true;
    if (milliseconds == INFINITE) {
        event->signalled.wait(lock, isSet);
    } else {
        set = event->signalled.wait_for(lock, std::chrono::milliseconds(milliseconds), isSet);
    }
    --platform::win32::waits;
    if (!set) {
        return WAIT_TIMEOUT;
    }
    if (!event->manualReset) {
        event->state = false;
    }
    return WAIT_OBJECT_0;
}
