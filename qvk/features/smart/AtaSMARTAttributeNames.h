#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace qvk::features::smart {

// The drive conditions under which a SMART attribute takes another name. They read the
// drive's "VoraxGen3SATA", "VoraxNVMe", "OEM" and "Product" properties; the customer and
// family names come from the product lists.
enum class NameCondition : std::uint8_t {
    gen3Kelm,                           // Gen3 SATA drive of the customer "Kelm"
    gen3Alternate,                      // Gen3 SATA drive of alternateNameCustomer
    nvme,                               // one of the maker's NVMe drives
    nvmeCustomer,                       // NVMe drive of nvmeNameCustomer
    nvmeWithoutNvmeCustomer,            // NVMe drive of any other customer
    familyEqual,                        // Product is inFlightCounterFamily, any letter case
    familyContained,                    // Product contains inFlightCounterFamily
    familyContainedWithNandReadCustomer // as familyContained, customer nandReadCustomer
};

struct NameRefinement {
    NameCondition condition;
    std::string_view name; // empty: no refinement in this place
};

// One identifier of the name table: its usual name and up to two names that replace
// it, tried in order; the first whose condition holds wins.
struct AttributeNameRow {
    std::uint8_t id;
    std::string_view name;
    std::array<NameRefinement, 2> refinements;
};

inline constexpr std::string_view kUnknownAttributeName = "Unknown";

// The rows in ascending identifier order; identifiers without a row are "Unknown".
std::span<const AttributeNameRow> ataAttributeNameTable();

} // namespace qvk::features::smart
