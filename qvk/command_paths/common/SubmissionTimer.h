#pragma once

#include "platform/win32/Types.h"

namespace qvk::command_paths {

// Times one submission of an asynchronous engine with the high-resolution performance
// counter, from its construction on.
class SubmissionTimer {
public:
    SubmissionTimer();
    // Microseconds with fraction; 0 when the counter has no frequency.
    double elapsedMicroseconds() const;

private:
    LARGE_INTEGER start;
    LARGE_INTEGER frequency;
};

} // namespace qvk::command_paths
