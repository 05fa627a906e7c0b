// Waiting for the simulated machine to hold the calls a test holds.
#pragma once

#include <chrono>
#include <cstddef>
#include <thread>

#include "platform/sim/Machine.h"

namespace marlux::testing {

// Waits (a bounded while) until the machine reports count calls held (by a delay, a hang or
// a wait for an overlapped request) and returns the count it reports then. A test lets its
// held calls go only after this: what a call reports of itself before (a job's state) can
// come before it reaches the request the test holds, and a release then holds nothing.
inline std::size_t waitForHeldCalls(const platform::sim::Machine& machine, std::size_t count)
{
    for (int tries = 0; tries < 10000 && machine.waitingCalls() != count; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return machine.waitingCalls();
}

} // namespace marlux::testing
