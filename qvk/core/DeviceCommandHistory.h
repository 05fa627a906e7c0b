#pragma once

#include <cstdint>
#include <deque>
#include <mutex>

#include "qvk/core/CommandTransaction.h"

namespace qvk::core {

// Copies of the most recent transactions of one device, oldest first. After any
// `add` or `setMaxEntries` it holds at most maxEntries entries; 0 turns it off.
class DeviceCommandHistory {
public:
    DeviceCommandHistory();
    DeviceCommandHistory(const DeviceCommandHistory& other);
    DeviceCommandHistory& operator=(const DeviceCommandHistory& other);
    ~DeviceCommandHistory();

    // Appends a copy (with its own clones), dropping the oldest entry when full.
    void add(const CommandTransaction& transaction);
    // A negative limit counts as 0.
    void setMaxEntries(std::int32_t limit);

    std::int32_t getMaxEntries() const;
    std::deque<CommandTransaction> getEntries() const;

private:
    mutable std::mutex lock;
    std::int32_t maxEntries;
    std::deque<CommandTransaction> entries;
};

} // namespace qvk::core
