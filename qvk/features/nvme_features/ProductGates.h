#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include "qvk/core/Device.h"
#include "qvk/core/Properties.h"
#include "qvk/core/Strings.h"

namespace qvk::features::nvme_features {

// Whether the device's "Product" contains, in any letter case, one of the names.
template <typename Names>
bool productContainsAny(const core::Device& device, const Names& names)
{
    const std::string product = device.getString(core::properties::Product());
    return std::any_of(names.begin(), names.end(), [&](std::string_view name) {
        return core::strings::contains(product, std::string(name), true);
    });
}

// Whether the device's "Product" is, in any letter case, one of the names.
template <typename Names>
bool productIsAny(const core::Device& device, const Names& names)
{
    const std::string product = device.getString(core::properties::Product());
    return std::any_of(names.begin(), names.end(),
                       [&](std::string_view name) { return core::strings::equals(product, std::string(name), true); });
}

} // namespace qvk::features::nvme_features
