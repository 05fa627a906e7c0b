#pragma once

// A property map as rows that compare: one text per entry with its key, display name,
// description, type and value bytes, in key order.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "qvk/core/PropertyMap.h"

namespace marlux::testing {

inline std::vector<std::string> propertyRows(const qvk::core::PropertyMap& map)
{
    static const char digits[] = "0123456789ABCDEF";
    std::vector<std::string> rows;
    for (const auto& [key, property] : map) {
        std::string row = key + "|" + property.getKey() + "|" + property.getDisplayName() + "|" +
                          property.getDescription() + "|" + property.getType() + "|";
        const std::uint8_t* data = property.getData();
        for (std::uint32_t i = 0; data != nullptr && i < property.getSize(); ++i) {
            row += digits[data[i] >> 4];
            row += digits[data[i] & 0x0F];
        }
        rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

} // namespace marlux::testing
