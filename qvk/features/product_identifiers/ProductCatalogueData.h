#pragma once

// The storage of the catalogue's rows, filled by the generated ProductCatalogueData.cpp.
// Each group keeps its key texts in one pool; a key is a place in that pool.

#include <cstdint>
#include <span>
#include <string_view>

#include "qvk/features/product_identifiers/ProductCatalogue.h"

namespace qvk::features::product_identifiers::data {

struct KeyRecord {
    std::uint16_t offset; // in the group's text pool
    std::uint8_t length;
    ProductMatchKeyKind kind;
    std::uint8_t operand; // the serial pattern's index, or the expected TCGSupported
};

struct RuleRecord {
    std::uint16_t firstKey; // in the group's keys
    std::uint16_t keyCount;
    std::uint16_t columns; // in the group's columnSets
};

struct GroupRecord {
    std::uint16_t number;
    bool needsTCGSupported;
    std::string_view text;
    std::span<const KeyRecord> keys;
    std::span<const RuleRecord> rules;
    std::span<const ProductColumns> columnSets;
    std::span<const std::string_view> serialPatterns;
};

// The catalogue's groups, ordered by number, group 001 first.
extern const std::span<const GroupRecord> groups;

} // namespace qvk::features::product_identifiers::data
