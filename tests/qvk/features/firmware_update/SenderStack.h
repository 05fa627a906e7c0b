#pragma once

// The senders' devices on the simulated machines, each with the real command path that
// serves it, and what the senders sent: every transaction stays in the device's history
// (command, its data) while the machine's request log shows what the drivers received.

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "qvk/core/CommandPath.h"
#include "qvk/core/CommandTransaction.h"
#include "qvk/core/Device.h"
#include "qvk/core/Properties.h"
#include "qvk/core/Status.h"
#include "qvk/features/Feature.h"
#include "tests/qvk/command_paths/InboxStack.h"

namespace qvk::core {
inline void PrintTo(const Status& status, std::ostream* out)
{
    *out << "(" << status.category() << ", " << status.code() << ", \"" << status.message() << "\")";
}
} // namespace qvk::core

namespace marlux::testing {

// What a sender reported through its hooks.
struct Reports {
    std::vector<int> progress;
    std::vector<qvk::core::Status> statuses;

    void attach(qvk::features::Feature& feature)
    {
        feature.hookContext = this;
        feature.progressHook = [](void* context, std::uint8_t percent) {
            static_cast<Reports*>(context)->progress.push_back(percent);
        };
        feature.statusHook = [](void* context, const qvk::core::Status& status) {
            static_cast<Reports*>(context)->statuses.push_back(status);
        };
    }
};

// A device served by path for commandSet, keeping every transaction.
inline std::shared_ptr<qvk::core::Device> deviceOn(std::shared_ptr<qvk::core::CommandPath> path,
                                                   const std::string& commandSet)
{
    auto device = std::make_shared<qvk::core::Device>();
    device->history.setMaxEntries(1 << 20);
    device->setCommandSet(commandSet, path->getName());
    device->addCommandPath(std::move(path));
    device->setBool(qvk::core::properties::Vorax(), true);
    return device;
}

// The transactions of the commands of one name, in order.
inline std::vector<qvk::core::CommandTransaction> sentNamed(const qvk::core::Device& device, const std::string& name)
{
    std::vector<qvk::core::CommandTransaction> found;
    for (const auto& transaction : device.history.getEntries()) {
        if (transaction.getCommand() != nullptr && transaction.getCommand()->getName() == name) {
            found.push_back(transaction);
        }
    }
    return found;
}

inline std::vector<std::string> sentNames(const qvk::core::Device& device)
{
    std::vector<std::string> names;
    for (const auto& transaction : device.history.getEntries()) {
        names.push_back(transaction.getCommand() == nullptr ? "" : transaction.getCommand()->getName());
    }
    return names;
}

inline std::vector<BYTE> bytesOf(const qvk::core::Payload& payload)
{
    return std::vector<BYTE>(payload.data(), payload.data() + payload.size());
}

} // namespace marlux::testing
