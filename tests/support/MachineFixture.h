#pragma once

// The fixture files the tests load: the machine files of platform/sim/machines and the
// other machine and profile files beside the tests.

#include <cstddef>
#include <memory>
#include <stdexcept>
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

// Where the description of a device's model starts in a machine file, after its "id"
// member. A model the file does not have throws, so a test never runs on a machine it
// did not mean to change.
inline std::size_t modelDescription(const std::string& json, const char* model)
{
    const std::string id = std::string("\"id\": \"") + model + "\",";
    const auto at = json.find(id);
    if (at == std::string::npos) {
        throw std::invalid_argument(std::string("the machine file has no device \"") + model + "\"");
    }
    return at + id.size();
}

// The machine file with a member (its text, such as "\"checksImages\": false") added to
// the description of a device's model.
inline std::string withModelMember(std::string json, const char* model, const std::string& member)
{
    json.insert(modelDescription(json, model), " " + member + ",");
    return json;
}

// The machine file with the first text from in the description of a device's model (up
// to the next device's) replaced by to. A text the description does not hold throws.
inline std::string withModelText(std::string json, const char* model, const std::string& from, const std::string& to)
{
    const auto start = modelDescription(json, model);
    const auto at = json.find(from, start);
    if (from.empty() || at == std::string::npos || at > json.find("\"id\": \"", start)) {
        throw std::invalid_argument("the description of \"" + std::string(model) + "\" holds no \"" + from + "\"");
    }
    json.replace(at, from.size(), to);
    return json;
}

} // namespace marlux::testing
