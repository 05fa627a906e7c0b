#pragma once

// What the program runs on: on Windows the system itself; here the simulated machine of
// the program (platform/sim/README.md), unless its embedding process installed one.

#include <string>

namespace marlux {

// False, with the reason in error, when the program's machine cannot be loaded.
bool installProgramHost(std::string& error);

} // namespace marlux
