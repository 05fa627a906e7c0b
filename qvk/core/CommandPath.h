#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "qvk/core/CommandTransaction.h"
#include "qvk/core/Status.h"

namespace qvk::core {

class AsyncEngine;
class Command;
class Connection;
class Payload;
class PropertyMap;

// A transport that carries commands to a device over a connection. Copies made with
// `copyFrom` or `clone` share one connection object and each own their own engine.
class CommandPath {
public:
    // The time-out starts at five seconds; there is no engine.
    CommandPath(std::shared_ptr<Connection> connection, std::string name);
    // Stops an owned engine (its threads are joined and its clean-up runs) before
    // deleting it, then releases the connection.
    virtual ~CommandPath();

    // The connection's partition test; without a connection, nothing was checked:
    // code 9 "Unable to check if partition exists on the selected device.".
    Status isPartitioned() const;
    std::int64_t getTimeoutNs() const;
    std::shared_ptr<Connection> getConnection() const;

    virtual std::string getName() const;
    virtual void setTimeoutNs(std::int64_t nanoseconds);
    // Stores seconds x 1,000,000,000 ns (computed in 64 bits) and returns the seconds.
    virtual std::uint32_t setTimeoutSeconds(std::uint32_t seconds);
    virtual Status close();
    // The connection's `close`; code 53 "There was no connection to close." without one.
    virtual Status closeConnection();
    virtual std::unique_ptr<CommandPath> clone() const = 0;
    // Carries one command. The transaction holds a clone of the command, the given
    // payload as input, the data read as output, the decoded protocol result when
    // there is one, the time stamps around the I/O and their difference, and the
    // status. A command of a set the path does not carry is refused without I/O.
    // deviceProperties are those of the device the command is sent for.
    virtual CommandTransaction sendCommand(Command& command, Payload& payload, PropertyMap& deviceProperties) = 0;
    // Whether the path reaches the device the properties describe.
    virtual bool test(PropertyMap& deviceProperties) = 0;
    // Copies the name and the time-out and shares the other's connection; when the
    // other owns an engine this path's engine is replaced by a clone of it, otherwise
    // this path keeps its own.
    virtual void copyFrom(const CommandPath& other);

protected:
    // As `copyFrom` onto a path without an engine, and as `copyFrom`: derived paths clone
    // and copy through their copy constructors and copy assignments (core/Prototype.h).
    CommandPath(const CommandPath& other);
    CommandPath& operator=(const CommandPath& other);

    AsyncEngine* getEngine() const;
    // Replaces the owned engine; the previous one is stopped and deleted.
    void setEngine(std::unique_ptr<AsyncEngine> newEngine);

    std::shared_ptr<Connection> connection;
    std::string name;
    std::unique_ptr<AsyncEngine> engine;
    std::int64_t timeoutNs;
};

// A time-out in nanoseconds as whole seconds, rounded up; exact for every value.
std::int64_t timeoutSecondsRoundedUp(std::int64_t nanoseconds);

} // namespace qvk::core
