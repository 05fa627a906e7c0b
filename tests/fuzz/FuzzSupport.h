#pragma once

// What every fuzz target shares: the log statements are built (into a sink that keeps
// nothing), so their arguments are read too, and a check that ends the run when a
// property of the code under test does not hold.

#include <cstdio>
#include <cstdlib>

#include "qvk/core/Logging.h"

namespace marlux::fuzz {

inline void buildEveryLogRecord()
{
    qvk::core::initializeLogging();
    qvk::core::setLoggingEnabled(true);
}

} // namespace marlux::fuzz

#define FUZZ_CHECK(condition)                                                                                          \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);                         \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (false)
