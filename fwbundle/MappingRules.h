// The store's rules: from one drive's attributes, whether the store has firmware for
// it, which package to load and which revision the drive will then run.
#pragma once

#include <span>
#include <string_view>

#include "qvk/core/PropertyMap.h"

namespace fwbundle {

// The reply for the drive's attributes: Source (always empty), Destination (the
// revision after the update, or empty), Package (the package names joined by "~") and
// Status (64 nothing for this drive, 65 update available, 68 refused). Never fails.
qvk::core::PropertyMap applyMappingRules(qvk::core::PropertyMap attributes);

// The keys of the attributes applyMappingRules reads (it finds each without regard to
// case): a request need be read for these alone.
std::span<const std::string_view> mappingRuleKeys();

} // namespace fwbundle
