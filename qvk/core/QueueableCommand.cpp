/*
 * Out-of-line members of the queueable command: copyFrom uses the defaulted copy assignment, which
 * assigns the Command base and the completion record.
 */
#include "qvk/core/QueueableCommand.h"

#include <utility>

namespace qvk::core {

QueueableCommand::QueueableCommand(std::string commandSet, std::string name)
    : Command(std::move(commandSet), std::move(name))
{}

QueueableCommand::~QueueableCommand() = default;

void QueueableCommand::copyFrom(const QueueableCommand& other)
{
    *this = other;
}

} // namespace qvk::core
