/*
 * Caches the base ComID once the first SSC descriptor holds its bytes 4-5.
 */
#include "qvk/security/TCGContext.h"

#include "qvk/security/Token.h"

namespace qvk::security {

int32_t TCGContext::ResolveBaseComID()
{
    if (baseComID == -1 && level0.firstSSCDescriptor.size() >= 6) {
        baseComID = wire::loadBe16(level0.firstSSCDescriptor.data() + 4);
    }
    return baseComID;
}

} // namespace qvk::security
