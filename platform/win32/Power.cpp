/*
 * Forwards SetThreadExecutionState to the host through serve, handing serve 0 and
 * ERROR_NOT_SUPPORTED alongside the host call.
 */
#include "platform/win32/Power.h"

#include "platform/win32/HostCalls.h"

using platform::win32::Host;
using platform::win32::serve;

EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE flags)
{
    return serve([&](Host& host) { return host.setThreadExecutionState(flags); }, EXECUTION_STATE{0},
                 ERROR_NOT_SUPPORTED);
}
