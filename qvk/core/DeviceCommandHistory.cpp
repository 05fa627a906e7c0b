/*
 * Keeps a bounded, oldest-first queue of transaction copies for one device; every member takes the
 * mutex, so adds, limit changes and reads from several threads see whole states.
 */
#include "qvk/core/DeviceCommandHistory.h"

#include <utility>

namespace qvk::core {

DeviceCommandHistory::DeviceCommandHistory() : maxEntries(1) {}

// The limit is initialized before the assignment replaces it with the source's.
DeviceCommandHistory::DeviceCommandHistory(const DeviceCommandHistory& other) : maxEntries(1)
{
    *this = other;
}

DeviceCommandHistory& DeviceCommandHistory::operator=(const DeviceCommandHistory& other)
{
    if (this == &other) {
        return *this;
    }
    // Copy under the source's lock, then swap in under ours: never both locks at once.
    std::int32_t otherMax = 0;
    std::deque<CommandTransaction> otherEntries;
    {
        const std::lock_guard<std::mutex> guard(other.lock);
        otherMax = other.maxEntries;
        // Copying the deque copies each transaction, cloning what each owns.
        otherEntries = other.entries;
    }
    const std::lock_guard<std::mutex> guard(lock);
    maxEntries = otherMax;
    entries = std::move(otherEntries);
    return *this;
}

DeviceCommandHistory::~DeviceCommandHistory() = default;

void DeviceCommandHistory::add(const CommandTransaction& transaction)
{
    const std::lock_guard<std::mutex> guard(lock);
    if (maxEntries <= 0) {
        return;
    }
    // With a limit of 3 and 3 entries, one is popped before the push, leaving 3.
    CommandTransaction copy(transaction);
    while (entries.size() >= static_cast<std::size_t>(maxEntries)) {
        entries.pop_front();
    }
    entries.push_back(std::move(copy));
}

void DeviceCommandHistory::setMaxEntries(std::int32_t limit)
{
    const std::lock_guard<std::mutex> guard(lock);
    maxEntries = limit < 0 ? 0 : limit;
    // With 5 entries and a limit of 2, the three oldest go.
    while (entries.size() > static_cast<std::size_t>(maxEntries)) {
        entries.pop_front();
    }
}

std::int32_t DeviceCommandHistory::getMaxEntries() const
{
    const std::lock_guard<std::mutex> guard(lock);
    return maxEntries;
}

std::deque<CommandTransaction> DeviceCommandHistory::getEntries() const
{
    const std::lock_guard<std::mutex> guard(lock);
    // Returns a copy taken under the lock; later adds do not change it.
    return entries;
}

} // namespace qvk::core
