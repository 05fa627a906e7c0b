#pragma once

// The fixture files the tests load: the machine files of platform/sim/machines and the
// other machine and profile files beside the tests.

#include <memory>
#include <string>

#include "platform/sim/Machine.h"

namespace marlux::testing {

// The whole text of a fixture file. A file that cannot be read throws with its path, so a
// test never runs on an empty machine by mistake.
std::string fixtureText(const std::string& path);

// The text of platform/sim/machines/<name>.
std::string machineFixtureText(const std::string& name);

// The machine of that file, its errors named after the file.
inline std::shared_ptr<platform::sim::Machine> machineFixture(const std::string& name)
{
    return platform::sim::Machine::fromJson(machineFixtureText(name), name);
}

} // namespace marlux::testing
