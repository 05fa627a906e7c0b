/*
 * Stores the command set and name given at construction, returns copies of them, and copies both
 * through the class's defaulted copy assignment.
 */
#include "qvk/core/Command.h"

#include <utility>

namespace qvk::core {

Command::Command(std::string commandSet, std::string name) : commandSet(std::move(commandSet)), name(std::move(name)) {}

Command::~Command() = default;

std::string Command::getCommandSet() const
{
    return commandSet;
}

std::string Command::getName() const
{
    return name;
}

void Command::copyFrom(const Command& other)
{
    *this = other;
}

} // namespace qvk::core
