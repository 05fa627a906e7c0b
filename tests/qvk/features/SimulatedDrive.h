#pragma once

// A device of the library for feature tests that reaches a drive of the installed
// simulated machine through the real transports: each path serves the command sets
// given with it. What was sent stays in the device's history.

#include <initializer_list>
#include <memory>

#include "qvk/core/CommandPath.h"
#include "qvk/core/Device.h"
#include "tests/support/SentRecord.h"

namespace marlux::testing {

inline std::shared_ptr<qvk::core::Device> deviceThrough(
    std::initializer_list<std::pair<std::shared_ptr<qvk::core::CommandPath>, std::initializer_list<const char*>>> paths)
{
    auto device = std::make_shared<qvk::core::Device>();
    device->history.setMaxEntries(64);
    for (const auto& [path, commandSets] : paths) {
        device->addCommandPath(path);
        for (const char* commandSet : commandSets) {
            device->setCommandSet(commandSet, path->getName());
        }
    }
    return device;
}

} // namespace marlux::testing
