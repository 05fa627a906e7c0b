// The machine the program runs on.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace platform::sim {

class Machine;

// The built-in machine description (machines/default.json).
std::string_view defaultMachineJson();

// The file of the program's machine: $MARLUX_MACHINE when set, otherwise
// $XDG_STATE_HOME/marlux/machine.json (default ~/.local/state/marlux/machine.json).
// Empty, with the reason in error, when no home folder is known.
std::string programMachinePath(std::string& error);

// Loads the program's machine and installs it as the platform's host. The state file
// is created from the built-in description on first use (MARLUX_MACHINE files are never
// created). Returns null, with a message naming the file and the problem in error, when
// the machine cannot be loaded; the file is then left as it is.
std::shared_ptr<Machine> installProgramMachine(std::string& error);

} // namespace platform::sim
