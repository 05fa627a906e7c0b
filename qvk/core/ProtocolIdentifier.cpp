/*
 * Out-of-line destructor and empty base copy step of the identifier interface, plus the
 * sector-size check.
 */
#include "qvk/core/ProtocolIdentifier.h"

#include <bit>

namespace qvk::core {

ProtocolIdentifier::~ProtocolIdentifier() = default;

void ProtocolIdentifier::copyFrom(const ProtocolIdentifier&) {}

bool isSupportedSectorSize(std::uint64_t bytes)
{
    // 4096 passes, 520 fails the single-bit test, and 131072 fails the upper bound.
    return bytes >= 512 && bytes <= 65536 && std::has_single_bit(bytes);
}

} // namespace qvk::core
