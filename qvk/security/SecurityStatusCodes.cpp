/*
 * Builds the TCG layer's generic failure status: code 1 in category 14.
 */
#include "qvk/security/SecurityStatusCodes.h"

namespace qvk::core::status {

namespace {

constexpr int32_t TCG_CATEGORY = 14;

} // namespace

Status genericTcgSecurityFailure()
{
    return Status(TCG_CATEGORY, 1, "Generic TCG/Security failure.");
}

} // namespace qvk::core::status
