#include "qvk/core/QueueableCommand.h"

#include <utility>

namespace qvk::core {

QueueableCommand::QueueableCommand(std::string commandSet, std::string name)
    : Command(std::move(commandSet), std::move(name)) {}

QueueableCommand::~QueueableCommand() = default;

void QueueableCommand::copyFrom(const QueueableCommand& other) {
    if (this == &other) {
        return;
    }
    completion = other.completion;
    // The level below by name: a derived class that routes copyFrom(const Command&)
    // back to its own copyFrom must not be entered again from here.
    Command::copyFrom(other);
}

} // namespace qvk::core
