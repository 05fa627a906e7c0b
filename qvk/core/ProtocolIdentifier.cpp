#include "qvk/core/ProtocolIdentifier.h"

namespace qvk::core {

ProtocolIdentifier::~ProtocolIdentifier() = default;

void ProtocolIdentifier::copyFrom(const ProtocolIdentifier&) {}

} // namespace qvk::core
