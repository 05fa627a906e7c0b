/*
 * Measures elapsed time with the performance counter: the constructor samples the counter and its
 * frequency, and each elapsedMicroseconds call samples the counter again and scales the difference
 * by that frequency.
 */
#include "qvk/command_paths/common/SubmissionTimer.h"

#include <cstdint>

#include "platform/win32/Profile.h"

namespace qvk::command_paths {

SubmissionTimer::SubmissionTimer() : start{}, frequency{}
{
    QueryPerformanceCounter(&start);
    QueryPerformanceFrequency(&frequency);
}

double SubmissionTimer::elapsedMicroseconds() const
{
    LARGE_INTEGER end{};
    QueryPerformanceCounter(&end);
    if (frequency.QuadPart <= 0) {
        return 0.0;
    }
    // The counter difference as an unsigned count.
    const auto elapsed = static_cast<std::uint64_t>(end.QuadPart - start.QuadPart);
    // Example: 30000 ticks at a frequency of 10 MHz gives 3000 microseconds.
    return static_cast<double>(elapsed) / static_cast<double>(frequency.QuadPart) * 1'000'000.0;
}

} // namespace qvk::command_paths
