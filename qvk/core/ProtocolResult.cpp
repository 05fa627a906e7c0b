/*
 * Out-of-line members of the result base: getName returns a copy, and copyFrom goes through the
 * protected defaulted copy assignment.
 */
#include "qvk/core/ProtocolResult.h"

#include <utility>

namespace qvk::core {

ProtocolResult::ProtocolResult(std::string name) : name(std::move(name)) {}

ProtocolResult::~ProtocolResult() = default;

std::string ProtocolResult::getName() const
{
    return name;
}

void ProtocolResult::copyFrom(const ProtocolResult& other)
{
    *this = other;
}

} // namespace qvk::core
