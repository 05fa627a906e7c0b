#pragma once

// A command path for the identify feature's tests until the simulated drives answer
// Identify through the real transports: it keeps a copy of every command it carries
// and answers each with the data and status the test gives for that command. The
// real ATA and NVMe paths to the simulated drives take its place.

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "qvk/commands/commands_ata/Commands_ATA.h"
#include "qvk/commands/commands_nvme/Commands_NVME.h"
#include "qvk/core/CommandPath.h"
#include "qvk/core/CommandTransaction.h"
#include "qvk/core/Device.h"
#include "qvk/core/Payload.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/TransportConstants.h"

namespace marlux::testing {

class IdentifyTestPath : public qvk::core::CommandPath {
public:
    struct Answer {
        qvk::core::Status status;
        qvk::core::Payload data;
    };
    using Responder = std::function<Answer(const qvk::core::Command&)>;

    IdentifyTestPath(std::string name, std::set<std::string> commandSets)
        : CommandPath(nullptr, std::move(name)), commandSets(std::move(commandSets))
    {}
    IdentifyTestPath(const IdentifyTestPath&) = default;

    std::unique_ptr<qvk::core::CommandPath> clone() const override { return std::make_unique<IdentifyTestPath>(*this); }
    bool test(qvk::core::PropertyMap&) override { return true; }

    qvk::core::CommandTransaction sendCommand(qvk::core::Command& command, qvk::core::Payload& payload,
                                              qvk::core::PropertyMap&) override
    {
        qvk::core::CommandTransaction transaction;
        transaction.setCommand(command);
        transaction.inputPayload = payload;
        if (commandSets.count(command.getCommandSet()) == 0) {
            transaction.setStatus(qvk::core::Status(87, "The path does not carry this command set."));
            return transaction;
        }
        carried->push_back(std::shared_ptr<qvk::core::Command>(command.clone()));
        const Answer answer = respond ? respond(command) : Answer{};
        transaction.outputPayload = answer.data;
        transaction.setStatus(answer.status);
        return transaction;
    }

    std::set<std::string> commandSets;
    // Shared with clones, so the device's copies report into the test's list.
    std::shared_ptr<std::vector<std::shared_ptr<qvk::core::Command>>> carried =
        std::make_shared<std::vector<std::shared_ptr<qvk::core::Command>>>();
    Responder respond;
};

struct IdentifyDrive {
    std::shared_ptr<qvk::core::Device> device;
    std::shared_ptr<IdentifyTestPath> path;

    // Names of the commands carried, in order.
    std::vector<std::string> commandNames() const
    {
        std::vector<std::string> names;
        for (const auto& command : *path->carried) {
            names.push_back(command->getName());
        }
        return names;
    }
    template <typename Record>
    const Record& carried(std::size_t index) const
    {
        return dynamic_cast<const Record&>(*path->carried->at(index));
    }
};

// A drive whose command sets all go through one IdentifyTestPath.
inline IdentifyDrive makeIdentifyDrive(const std::set<std::string>& commandSets)
{
    IdentifyDrive drive;
    drive.device = std::make_shared<qvk::core::Device>();
    drive.path = std::make_shared<IdentifyTestPath>("identify::test", commandSets);
    drive.device->addCommandPath(drive.path);
    for (const std::string& set : commandSets) {
        drive.device->setCommandSet(set, drive.path->getName());
    }
    return drive;
}

} // namespace marlux::testing
