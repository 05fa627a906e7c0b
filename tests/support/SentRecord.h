#pragma once

#include "qvk/core/Device.h"

namespace marlux::testing {

// A copy of the command record of the device's transaction at index (oldest first; a
// negative index counts from the newest, -1 being the newest).
template <typename Record>
Record sentRecord(const qvk::core::Device& device, long index)
{
    const auto entries = device.history.getEntries();
    const long at = index < 0 ? static_cast<long>(entries.size()) + index : index;
    return dynamic_cast<const Record&>(*entries.at(static_cast<std::size_t>(at)).getCommand());
}

} // namespace marlux::testing
