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

// The machine file with a member (its text, such as "\"checksImages\": false") added to
// the description of a device's model; unchanged when the file has no such model.
inline std::string withModelMember(std::string json, const char* model, const std::string& member)
{
    const std::string id = std::string("\"id\": \"") + model + "\",";
    const auto at = json.find(id);
    if (at != std::string::npos) {
        json.insert(at + id.size(), " " + member + ",");
    }
    return json;
}

// The machine file with the first text from after the description of a device's model
// replaced by to; unchanged when there is none.
inline std::string withModelText(std::string json, const char* model, const std::string& from, const std::string& to)
{
    const auto id = json.find(std::string("\"id\": \"") + model + "\",");
    const auto at = id == std::string::npos ? std::string::npos : json.find(from, id);
    if (at != std::string::npos) {
        json.replace(at, from.size(), to);
    }
    return json;
}

} // namespace marlux::testing
