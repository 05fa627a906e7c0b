#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qvk/core/Property.h"
#include "qvk/core/PropertyMap.h"

// The columns of a SMART attribute record.
namespace qvk::core::properties {
Property ID();
Property Description();
Property Action();
// Key "Raw (Bytes)", display name "Raw In Bytes".
Property RawBytes();
Property Normalized();
Property Threshold();
} // namespace qvk::core::properties

namespace qvk::features::smart {

// One SMART attribute: its columns ("ID", "Description", "Raw", "Action", ...) as
// properties, a copy of the drive's properties taken when it was built, and its
// identifier text as name.
//
// Storing "Raw" (through any setter) splits the raw value of the maker's composite
// attributes into further named values of the same record: temperatures, erase
// cycles, power-loss tests, throttling, corrected reads. Which layout a raw value has
// depends on the drive, read from the record's own copy of its properties.
class SmartAttribute {
public:
    SmartAttribute(std::string name, const core::PropertyMap& deviceProperties);

    void setString(const core::Property& column, const std::string& value);
    void setUint64(const core::Property& column, std::uint64_t value);
    void setInt(const core::Property& column, std::int32_t value);
    void setUint8(const core::Property& column, std::uint8_t value);

    core::PropertyMap values;
    core::PropertyMap deviceProperties;
    std::string name;

private:
    void stored(const core::Property& column);
    void expandRawValue();
};

// Records in the order they were built; the caller owns them.
using SmartAttributes = std::vector<std::unique_ptr<SmartAttribute>>;

} // namespace qvk::features::smart
