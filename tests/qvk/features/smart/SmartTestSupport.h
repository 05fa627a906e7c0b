#pragma once

// Drives, crafted SMART data and observers shared by the SMART tests.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qvk/core/Command.h"
#include "qvk/core/Device.h"
#include "qvk/core/Properties.h"
#include "qvk/core/Status.h"
#include "qvk/features/Feature.h"
#include "qvk/features/smart/SmartAttribute.h"
#include "tests/support/HookRecorder.h"

namespace marlux::testing::smart {

namespace properties = qvk::core::properties;

// A device that keeps every transaction, with the given command sets mapped to a path
// that does not exist: commands are refused with code 35 but stay in the history.
inline std::shared_ptr<qvk::core::Device> makeDevice(std::initializer_list<const char*> commandSets = {})
{
    auto device = std::make_shared<qvk::core::Device>();
    device->history.setMaxEntries(64);
    for (const char* commandSet : commandSets) {
        device->setCommandSet(commandSet, "absent");
    }
    return device;
}

// The commands the device was asked to send, as "<command set>/<name>".
inline std::vector<std::string> sentCommands(const qvk::core::Device& device)
{
    std::vector<std::string> sent;
    for (const auto& transaction : device.history.getEntries()) {
        if (const qvk::core::Command* command = transaction.getCommand()) {
            sent.push_back(command->getCommandSet() + "/" + command->getName());
        }
    }
    return sent;
}

using marlux::testing::HookRecorder;

// The "ID" of every record, in order.
inline std::vector<std::string> idsOf(const qvk::features::smart::SmartAttributes& records)
{
    std::vector<std::string> ids;
    for (const auto& record : records) {
        ids.push_back(record->values.getString(properties::ID()));
    }
    return ids;
}

inline std::string upperCase(std::string text)
{
    for (char& ch : text) {
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    return text;
}

// The keys of a record's values, sorted.
inline std::vector<std::string> keysOf(const qvk::features::smart::SmartAttribute& record)
{
    std::vector<std::string> keys;
    for (const auto& entry : record.values) {
        keys.push_back(entry.second.getKey());
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

} // namespace marlux::testing::smart
