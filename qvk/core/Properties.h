#pragma once

#include <cstddef>
#include <vector>

#include "qvk/core/Property.h"

// The property catalogue: one factory per definition, named after its key. Each call
// returns a new, independent definition (key, display name, type, description) with
// an empty value. The rows live in PropertyCatalogue.inc; other subsystems add
// factories of their own to this namespace.
namespace qvk::core::properties {

#define QVK_PROPERTY(factory, key, displayName, type, description, group) Property factory();
#include "qvk/core/PropertyCatalogue.inc"
#undef QVK_PROPERTY

// The properties the drive-listing job reports when a request names none: 15
// definitions in a fixed order. Usable before main (built on first use), never
// changed afterwards.
class DefaultDriveProperties {
public:
    using const_iterator = std::vector<Property>::const_iterator;

    const std::vector<Property>& list() const;
    const_iterator begin() const { return list().begin(); }
    const_iterator end() const { return list().end(); }
    std::size_t size() const { return list().size(); }
    const Property& operator[](std::size_t index) const { return list()[index]; }
};

inline constexpr DefaultDriveProperties defaultDriveProperties{};

} // namespace qvk::core::properties
