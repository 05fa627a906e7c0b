/*
 * Matches injected faults against calls, hands them out in the order they were injected, and logs
 * requests. FaultTable::take walks the faults in order and compares kind, path (through
 * endpointKey, with '/' read as '\') and code. It lets the first `after` matches pass and drops a
 * fault once its count reaches zero. combinedDelay adds a fault's delay to a call's duration
 * without overflowing. RequestLog shows each request to its observer and keeps it only while
 * enabled.
 */
#include "platform/sim/core/Faults.h"

#include <algorithm>

#include "platform/sim/core/Json.h"
#include "platform/win32/Synch.h"

namespace platform::sim {

namespace {

// Paths of every kind compare without regard to case, prefix form or separator.
bool matchesPath(const std::string& pattern, std::string_view path)
{
    // An empty pattern matches every path.
    if (pattern.empty()) {
        return true;
    }
    auto key = [](std::string_view text) {
        std::string result = endpointKey(text);
        std::replace(result.begin(), result.end(), '/', '\\');
        return result;
    };
    return key(pattern) == key(path);
}

} // namespace

std::string endpointKey(std::string_view path)
{
    std::string key = toLowerAscii(path);
    if (key.rfind("\\\\?\\", 0) == 0) {
        key[2] = '.';
    }
    return key;
}

DWORD combinedDelay(const std::optional<Fault>& fault, DWORD duration)
{
    const DWORD delay = fault ? fault->delay : 0;
    if (delay == INFINITE || duration == INFINITE) {
        return INFINITE;
    }
    // The sum is taken in 64 bits and capped at INFINITE - 1, so two finite delays never add up to
    // INFINITE. For example, 0xFFFFFFF0 + 0x20 gives 0xFFFFFFFE.
    return static_cast<DWORD>(std::min<ULONGLONG>(ULONGLONG{delay} + duration, INFINITE - 1));
}

void FaultTable::add(Fault fault)
{
    // A fault with a count of 0 could never apply, so it is dropped.
    if (fault.count > 0) {
        faults_.push_back(std::move(fault));
    }
}

std::optional<Fault> FaultTable::take(Request::Kind on, std::string_view path, std::optional<DWORD> code)
{
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        // A fault without a code matches any call. A call given no code matches only faults
        // without one.
        if (it->on == on && matchesPath(it->path, path) && (!it->code || it->code == code)) {
            // A skipped match moves on, so a later fault in the table can still apply to this
            // call.
            if (it->after > 0) {
                --it->after;
                continue;
            }
            // The copy keeps the count as it was before the decrement. The erase invalidates it,
            // which is why the function returns at once.
            Fault fault = *it;
            if (--it->count == 0) {
                faults_.erase(it);
            }
            if (observer_) {
                observer_(fault);
            }
            return fault;
        }
    }
    return std::nullopt;
}

void RequestLog::add(Request request)
{
    if (observer_) {
        observer_(request);
    }
    if (enabled_) {
        requests_.push_back(std::move(request));
    }
}

} // namespace platform::sim
