#pragma once

#include "qvk/core/Status.h"

// Fixed NVMe completion outcomes that features test for by name.
namespace qvk::core::status {

Status invalidFieldInCommand();              // category 23, code 2
Status compareFailure();                     // category 24, code 85h
Status accessDenied();                       // category 24, code 86h
Status deallocatedOrUnwrittenLogicalBlock(); // category 24, code 87h
Status internalPathError();                  // category 25, code 0
Status asymmetricAccessPersistentLoss();     // category 25, code 1
Status asymmetricAccessInaccessible();       // category 25, code 2
Status asymmetricAccessTransition();         // category 25, code 3
Status controllerPathingError();             // category 25, code 60h
Status hostPathingError();                   // category 25, code 70h
Status commandAbortedByHost();               // category 25, code 71h

} // namespace qvk::core::status
