#pragma once

#include "qvk/core/Status.h"

// The TCG layer's statuses (category 14).
namespace qvk::core::status {

// Code 1, "Generic TCG/Security failure.".
Status genericTcgSecurityFailure();

} // namespace qvk::core::status
