#pragma once

// Requests and answers of the health metrics for its tests.

#include <initializer_list>
#include <string>
#include <vector>

#include "qvk/core/Command.h"
#include "qvk/core/Device.h"
#include "qvk/core/Property.h"
#include "qvk/core/PropertyMap.h"

namespace marlux::testing::health {

// A request naming each metric by its descriptor.
inline qvk::core::PropertyMap request(std::initializer_list<qvk::core::Property> metrics)
{
    qvk::core::PropertyMap map;
    for (const auto& metric : metrics) {
        map.add(metric);
    }
    return map;
}

// The text form of the entry stored under exactly key; "<absent>" without one.
inline std::string text(const qvk::core::PropertyMap& map, const std::string& key)
{
    for (const auto& [stored, property] : map) {
        if (stored == key) {
            return property.toString();
        }
    }
    return "<absent>";
}

// The names of the commands the device sent, in order.
inline std::vector<std::string> sentNames(const qvk::core::Device& device)
{
    std::vector<std::string> names;
    for (const auto& transaction : device.history.getEntries()) {
        if (const qvk::core::Command* command = transaction.getCommand()) {
            names.push_back(command->getName());
        }
    }
    return names;
}

} // namespace marlux::testing::health
