/*
 * Holds a security transport's device and shared context, and copies only the three transport
 * flags from another interface.
 */
#include "qvk/security/SecurityInterface.h"

#include <utility>

#include "qvk/security/TCGContext.h"

namespace qvk::security {

SecurityInterface::SecurityInterface(core::Device* device, std::shared_ptr<TCGContext> context)
    : device(device), context(std::move(context))
{}

SecurityInterface::~SecurityInterface() = default;

void SecurityInterface::CopySettings(const SecurityInterface& other)
{
    padTo4 = other.padTo4;
    ataSendDma = other.ataSendDma;
    ataReceiveDma = other.ataReceiveDma;
}

} // namespace qvk::security
