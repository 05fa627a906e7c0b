#pragma once

#include <memory>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "qvk/core/Payload.h"
#include "qvk/core/Status.h"

namespace qvk::core {

class Command;
class CommandPath;
class ProtocolResult;

// The record of one command execution: what was sent, through which path, with
// which data, what came back, how it ended and how long it took. A transaction is a
// value: copying it clones the command, the protocol result and the command path it
// owns, while the two payloads share their buffers with the source.
//
// A command path's `sendCommand` fills the command, the input payload, the time
// stamps around the I/O and their difference, the output payload, the protocol
// result and the status; the device then attaches a clone of the path and sets
// quietToXml.
class CommandTransaction {
public:
    CommandTransaction();
    CommandTransaction(const CommandTransaction& other);
    CommandTransaction& operator=(const CommandTransaction& other);
    CommandTransaction(CommandTransaction&& other) noexcept;
    CommandTransaction& operator=(CommandTransaction&& other) noexcept;
    ~CommandTransaction();

    void swap(CommandTransaction& other) noexcept;

    // Each stores a clone of its argument in place of the current one.
    void setCommand(const Command& command);
    void setProtocolResult(const ProtocolResult& result);
    void setCommandPath(const CommandPath& path);
    void setStatus(const Status& status);

    // Null when the transaction holds none.
    const Command* getCommand() const;
    const ProtocolResult* getProtocolResult() const;
    const CommandPath* getCommandPath() const;
    const Status& getStatus() const;
    // Whether the request went out and neither the device's nor the driver's answer came
    // back: the system failed it with a time-out or an I/O error, no protocol result holds
    // the device's status, and the driver gave no status of its own (driverAnswered). The
    // device may have acted on it, and may be busy with it still.
    bool answerLost() const;

    // The data handed to the path with the command (shared with the caller's buffer).
    Payload inputPayload;
    // The data the device returned.
    Payload outputPayload;
    // endTime - startTime, in microseconds; 0 until the path sets it.
    boost::posix_time::time_duration duration;
    // Taken by the path around the I/O (local time, microsecond resolution);
    // not-a-date-time on a transaction that never reached I/O.
    boost::posix_time::ptime startTime;
    boost::posix_time::ptime endTime;
    // The sending device's "CommandResultQuietXml" property.
    bool quietToXml;
    // Set by a path whose driver failed the request with a status of its own, which the path
    // reports as the system error it stands for (a firmware miniport's): the answer came back.
    bool driverAnswered;

private:
    std::unique_ptr<Command> command;
    Status status;
    std::unique_ptr<ProtocolResult> protocolResult;
    std::unique_ptr<CommandPath> commandPath;
};

} // namespace qvk::core
