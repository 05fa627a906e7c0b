/*
 * Gives every product identifier a default priority of 100 and makes copyFrom a whole-object
 * assignment.
 */
#include "qvk/core/ProductIdentifier.h"

namespace qvk::core {

ProductIdentifier::ProductIdentifier() : priority(100) {}

ProductIdentifier::~ProductIdentifier() = default;

std::uint8_t ProductIdentifier::getPriority() const
{
    return priority;
}

void ProductIdentifier::copyFrom(const ProductIdentifier& other)
{
    *this = other;
}

} // namespace qvk::core
