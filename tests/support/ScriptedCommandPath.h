#pragma once

// A command path for feature tests until the simulated drive models answer the
// commands under test: it hands every command to the test's responder and returns its
// answer, so a test can show how a feature reads good, failed and short answers. What
// the feature sent is in the device's command history.

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "qvk/core/Command.h"
#include "qvk/core/CommandPath.h"
#include "qvk/core/CommandTransaction.h"
#include "qvk/core/Device.h"
#include "qvk/core/Payload.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/ProtocolResult.h"
#include "tests/support/SentRecord.h"

namespace marlux::testing {

class ScriptedCommandPath : public qvk::core::CommandPath {
public:
    struct Answer {
        qvk::core::Status status;
        qvk::core::Payload output;
        std::shared_ptr<const qvk::core::ProtocolResult> result;
    };
    using Responder = std::function<Answer(const qvk::core::Command&, const qvk::core::Payload&)>;

    ScriptedCommandPath(std::string name, Responder responder)
        : CommandPath(nullptr, std::move(name)), responder(std::move(responder))
    {}
    ScriptedCommandPath(const ScriptedCommandPath&) = default;

    std::unique_ptr<qvk::core::CommandPath> clone() const override
    {
        return std::make_unique<ScriptedCommandPath>(*this);
    }
    bool test(qvk::core::PropertyMap&) override { return true; }

    qvk::core::CommandTransaction sendCommand(qvk::core::Command& command, qvk::core::Payload& payload,
                                              qvk::core::PropertyMap&) override
    {
        qvk::core::CommandTransaction transaction;
        transaction.setCommand(command);
        transaction.inputPayload = payload;
        const Answer answer = responder(command, payload);
        transaction.outputPayload = answer.output;
        if (answer.result) {
            transaction.setProtocolResult(*answer.result);
        }
        transaction.setStatus(answer.status);
        return transaction;
    }

    Responder responder;
};

// Serves the given command sets of the device through one scripted path.
inline void serveThroughScript(qvk::core::Device& device, std::initializer_list<const char*> commandSets,
                               ScriptedCommandPath::Responder responder)
{
    auto path = std::make_shared<ScriptedCommandPath>("scripted", std::move(responder));
    device.addCommandPath(path);
    for (const char* commandSet : commandSets) {
        device.setCommandSet(commandSet, path->getName());
    }
}

} // namespace marlux::testing
