// The objects behind the handles the platform layer hands out itself (internal to it).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/win32/Types.h"

namespace platform::win32 {

// Objects of one kind by handle. The values run from first in steps of four, so each kind
// keeps the tag of first's two low bits, which the host's handles (multiples of four, low
// bits 00) and the standard handles (3, 7 and 11, low bits 11) never have: CloseHandle
// tells them apart.
template <class Object>
class HandleTable {
public:
    explicit HandleTable(ULONG_PTR first) : next_(first) {}

    HANDLE add(std::shared_ptr<Object> object)
    {
        std::lock_guard lock(mutex_);
        const ULONG_PTR value = next_;
        objects_.emplace(value, std::move(object));
        next_ += 4;
        return reinterpret_cast<HANDLE>(value);
    }
    // Null when the handle names no open object. The caller keeps it alive while it uses
    // it, so that a close meanwhile does not pull it away.
    std::shared_ptr<Object> find(HANDLE handle)
    {
        std::lock_guard lock(mutex_);
        const auto found = objects_.find(reinterpret_cast<ULONG_PTR>(handle));
        return found == objects_.end() ? nullptr : found->second;
    }
    // The object taken out of the table, which ends with the caller's last reference and
    // never under the table's lock; null when the handle names none.
    std::shared_ptr<Object> remove(HANDLE handle)
    {
        std::lock_guard lock(mutex_);
        const auto found = objects_.find(reinterpret_cast<ULONG_PTR>(handle));
        if (found == objects_.end()) {
            return nullptr;
        }
        std::shared_ptr<Object> object = std::move(found->second);
        objects_.erase(found);
        return object;
    }

private:
    std::mutex mutex_;
    std::map<ULONG_PTR, std::shared_ptr<Object>> objects_;
    ULONG_PTR next_;
};

} // namespace platform::win32
