/*
 * On Windows the system is the host and nothing is installed; elsewhere a host already installed
 * is kept, otherwise the simulated machine is loaded.
 */
#include "marlux/ProgramHost.h"

#if !defined(_WIN32)
#include "platform/sim/ProgramMachine.h"
#include "platform/win32/Host.h"
#endif

namespace marlux {

bool installProgramHost([[maybe_unused]] std::string& error)
{
#if defined(_WIN32)
    return true;
#else
    if (platform::win32::currentHost()) {
        return true;
    }
    return platform::sim::installProgramMachine(error) != nullptr;
#endif
}

} // namespace marlux
