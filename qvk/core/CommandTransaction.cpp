/*
 * Records one command's round trip through a command path. The command, the path and the protocol
 * result are owned clones, while the status, payloads and times are plain values. Copying clones
 * each owned object, and moving swaps the contents and leaves the source as a default transaction.
 * answerLost reports a started command that got neither a protocol result nor a driver answer and
 * that failed with one of three Windows system error codes.
 */
#include "qvk/core/CommandTransaction.h"

#include "platform/win32/Errors.h"
#include "qvk/core/Command.h"
#include "qvk/core/CommandPath.h"
#include "qvk/core/ProtocolResult.h"

namespace qvk::core {

namespace {

template <typename T>
std::unique_ptr<T> cloneOf(const std::unique_ptr<T>& source)
{
    // A null source stays null, so a transaction without a result or path copies as one without.
    return source ? source->clone() : nullptr;
}

} // namespace

// Both time stamps start as not_a_date_time, which answerLost treats as a command never started,
// and the duration starts at zero.
CommandTransaction::CommandTransaction()
    : duration(0, 0, 0, 0), startTime(boost::posix_time::not_a_date_time), endTime(boost::posix_time::not_a_date_time),
      quietToXml(false), driverAnswered(false)
{}

// Delegating to the default constructor first gives every member a value before the copy
// assignment overwrites it.
CommandTransaction::CommandTransaction(const CommandTransaction& other) : CommandTransaction()
{
    *this = other;
}

CommandTransaction& CommandTransaction::operator=(const CommandTransaction& other)
{
    if (this == &other) {
        return *this;
    }
    // Clone first so that a failing clone leaves this transaction as it was.
    auto newCommand = cloneOf(other.command);
    auto newResult = cloneOf(other.protocolResult);
    auto newPath = cloneOf(other.commandPath);
    status = other.status;
    inputPayload = other.inputPayload;
    outputPayload = other.outputPayload;
    duration = other.duration;
    startTime = other.startTime;
    endTime = other.endTime;
    quietToXml = other.quietToXml;
    driverAnswered = other.driverAnswered;
    command = std::move(newCommand);
    protocolResult = std::move(newResult);
    commandPath = std::move(newPath);
    return *this;
}

// A moved-from transaction is a default one (its payloads stay usable).
CommandTransaction::CommandTransaction(CommandTransaction&& other) noexcept : CommandTransaction()
{
    swap(other);
}

CommandTransaction& CommandTransaction::operator=(CommandTransaction&& other) noexcept
{
    if (this != &other) {
        // Swapping with other moves our old contents into other. Swapping those on into emptied,
        // which is destroyed at the end of the block, frees them and leaves other a default
        // transaction.
        CommandTransaction emptied;
        swap(other);
        other.swap(emptied);
    }
    return *this;
}

void CommandTransaction::swap(CommandTransaction& other) noexcept
{
    using std::swap;
    swap(command, other.command);
    swap(status, other.status);
    swap(inputPayload, other.inputPayload);
    swap(outputPayload, other.outputPayload);
    swap(protocolResult, other.protocolResult);
    swap(duration, other.duration);
    swap(startTime, other.startTime);
    swap(endTime, other.endTime);
    swap(commandPath, other.commandPath);
    swap(quietToXml, other.quietToXml);
    swap(driverAnswered, other.driverAnswered);
}
CommandTransaction::~CommandTransaction() = default;

void CommandTransaction::setCommand(const Command& newCommand)
{
    // Stores a fresh clone, so the transaction owns its command apart from newCommand.
    command = newCommand.clone();
}

void CommandTransaction::setProtocolResult(const ProtocolResult& result)
{
    protocolResult = result.clone();
}

void CommandTransaction::setCommandPath(const CommandPath& path)
{
    commandPath = path.clone();
}

void CommandTransaction::setStatus(const Status& newStatus)
{
    status = newStatus;
}

const Command* CommandTransaction::getCommand() const
{
    return command.get();
}

const ProtocolResult* CommandTransaction::getProtocolResult() const
{
    return protocolResult.get();
}

const CommandPath* CommandTransaction::getCommandPath() const
{
    return commandPath.get();
}

const Status& CommandTransaction::getStatus() const
{
    return status;
}

bool CommandTransaction::answerLost() const
{
    // Example: a started command with no protocol result and no driver answer, whose system-error
    // status has the code ERROR_SEM_TIMEOUT, yields true. The same code with driverAnswered set,
    // or a status in another category, yields false.
    if (startTime.is_special() || protocolResult || driverAnswered ||
        status.category() != categoryNumber(StatusCategory::systemError)) {
        return false;
    }
    const int32_t error = status.code();
    return error == ERROR_IO_DEVICE || error == ERROR_SEM_TIMEOUT || error == ERROR_TIMEOUT;
}

} // namespace qvk::core
