/*
 * Implements the abstract bases of the device stack with fixed, observable behaviour. Each double
 * that does work appends a line to an EventLog. Because clone() uses the default copy constructor,
 * clones keep the same shared log, so a test reads one sequence however many copies the code under
 * test makes. Behaviour a test needs to vary comes in through std::function callbacks run on the
 * device or scan list being handled, or through public fields such as a path's reply and answer.
 */
#pragma once

// Small stand-ins for the abstract bases of the device stack, so that the real
// Device, DeviceManager and CommandTransaction can be driven without a transport.

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "qvk/core/Command.h"
#include "qvk/core/CommandPath.h"
#include "qvk/core/CommandTransaction.h"
#include "qvk/core/Connection.h"
#include "qvk/core/Device.h"
#include "qvk/core/DeviceFinder.h"
#include "qvk/core/DeviceFinderExtension.h"
#include "qvk/core/Payload.h"
#include "qvk/core/ProductIdentifier.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/ProtocolIdentifier.h"
#include "qvk/core/ProtocolResult.h"
#include "qvk/core/QueueableCommand.h"
#include "qvk/core/XmlElement.h"

namespace qvk::core::testing {

// What the doubles did, in order; shared by a prototype and all its clones.
using EventLog = std::shared_ptr<std::vector<std::string>>;

// Each call gives a fresh, unshared log. The constructor defaults below use it, so a double built
// without a log writes where no test reads.
inline EventLog makeLog()
{
    return std::make_shared<std::vector<std::string>>();
}

// tag survives clone() through the default copy, which lets tests tell which command object a
// transaction or history entry holds.
class FakeCommand : public QueueableCommand {
public:
    FakeCommand(std::string commandSet, std::string name, int tag = 0)
        : QueueableCommand(std::move(commandSet), std::move(name)), tag(tag)
    {}
    FakeCommand(const FakeCommand&) = default;

    std::unique_ptr<Command> clone() const override { return std::make_unique<FakeCommand>(*this); }
    // FakePath logs this after the path name, giving "<path>:<set>/<name>".
    std::string toString() const override { return getCommandSet() + "/" + getName(); }
    std::unique_ptr<xml::XmlObject> toXmlObject() const override { return std::make_unique<xml::XmlObject>(); }

    int tag;
};

class FakeResult : public ProtocolResult {
public:
    explicit FakeResult(std::string value) : ProtocolResult("FAKE"), value(std::move(value)) {}
    FakeResult(const FakeResult&) = default;

    std::unique_ptr<ProtocolResult> clone() const override { return std::make_unique<FakeResult>(*this); }
    std::string toString() const override { return value; }
    std::unique_ptr<xml::XmlObject> toXmlObject() const override { return std::make_unique<xml::XmlObject>(); }

    std::string value;
};

class FakeConnection : public Connection {
public:
    // The default partition answer is Status(3, "Device has no partitions."). open and isOpen
    // always report success; only close and isPartitioned log.
    explicit FakeConnection(Status partitionAnswer = Status(3, "Device has no partitions."), EventLog log = makeLog())
        : partitionAnswer(std::move(partitionAnswer)), log(std::move(log))
    {}
    FakeConnection(const FakeConnection&) = default;

    Status open() override { return Status(); }
    Status close() override
    {
        log->push_back("close");
        return Status();
    }
    bool isOpen() const override { return true; }
    Status isPartitioned() override
    {
        log->push_back("isPartitioned");
        return partitionAnswer;
    }
    std::unique_ptr<Connection> clone() const override { return std::make_unique<FakeConnection>(*this); }

    Status partitionAnswer;
    EventLog log;
};

// Carries the command sets it is told to; records every send in its log as
// "<path>:<set>/<name>".
class FakePath : public CommandPath {
public:
    FakePath(std::string name, std::set<std::string> sets, EventLog log = makeLog(),
             std::shared_ptr<Connection> connection = nullptr)
        : CommandPath(std::move(connection), std::move(name)), sets(std::move(sets)), log(std::move(log))
    {}
    FakePath(const FakePath&) = default;

    std::unique_ptr<CommandPath> clone() const override { return std::make_unique<FakePath>(*this); }

    // A command whose set this path does not carry is refused with Status(21, "refused") before
    // any logging or time stamps. Otherwise the send logs, replies with the bytes of reply, stamps
    // a 250 µs duration and returns answer, a default-constructed Status unless a test sets it.
    CommandTransaction sendCommand(Command& command, Payload& payload, PropertyMap&) override
    {
        CommandTransaction transaction;
        transaction.setCommand(command);
        transaction.inputPayload = payload;
        if (sets.count(command.getCommandSet()) == 0) {
            transaction.setStatus(Status(21, "refused"));
            return transaction;
        }
        log->push_back(getName() + ":" + command.toString());
        transaction.startTime = boost::posix_time::microsec_clock::local_time();
        transaction.outputPayload = Payload(reply.data(), static_cast<std::uint32_t>(reply.size()));
        transaction.endTime = transaction.startTime + boost::posix_time::microseconds(250);
        transaction.duration = transaction.endTime - transaction.startTime;
        transaction.setProtocolResult(FakeResult("reply from " + getName()));
        transaction.setStatus(answer);
        return transaction;
    }
    // Every FakePath passes test().
    bool test(PropertyMap&) override { return true; }

    std::set<std::string> sets;
    EventLog log;
    std::string reply = "data";
    Status answer;
};

// Appends one device per description; a description is run on the new device.
class FakeFinder : public DeviceFinder {
public:
    using Describe = std::function<void(Device&)>;

    FakeFinder(std::string name, EventLog log, std::vector<Describe> found = {})
        : DeviceFinder(std::move(name)), log(std::move(log)), found(std::move(found))
    {}
    FakeFinder(const FakeFinder&) = default;

    // Each scan runs every description on a new Device, so repeated scans give new objects with
    // the same properties.
    void scan(DeviceScanList& devices) override
    {
        log->push_back("finder " + getName());
        for (const auto& describe : found) {
            auto device = std::make_unique<Device>();
            describe(*device);
            devices.push_back(std::move(device));
        }
    }
    std::unique_ptr<DeviceFinder> clone() const override { return std::make_unique<FakeFinder>(*this); }

    EventLog log;
    std::vector<Describe> found;
};

class FakeExtension : public DeviceFinderExtension {
public:
    using Work = std::function<void(DeviceScanList&)>;

    // The base is constructed from the name alone, so priority, a base member, is set in the body;
    // as a uint8_t it ranges 0 to 255.
    FakeExtension(std::string name, std::uint8_t newPriority, EventLog log, Work work = nullptr)
        : DeviceFinderExtension(std::move(name)), log(std::move(log)), work(std::move(work))
    {
        priority = newPriority;
    }
    FakeExtension(const FakeExtension&) = default;

    void scan(DeviceScanList& devices) override
    {
        // The log line comes before work runs, so the call order shows even when work is empty.
        log->push_back("extension " + getName());
        if (work) {
            work(devices);
        }
    }
    std::unique_ptr<DeviceFinderExtension> clone() const override { return std::make_unique<FakeExtension>(*this); }

    EventLog log;
    Work work;
};

// Runs its action on the device it identifies and logs "<name>".
class FakeProtocolIdentifier : public ProtocolIdentifier {
public:
    using Action = std::function<void(Device&)>;

    FakeProtocolIdentifier(std::string name, EventLog log, Action action = nullptr)
        : name(std::move(name)), log(std::move(log)), action(std::move(action))
    {}
    FakeProtocolIdentifier(const FakeProtocolIdentifier&) = default;

    Status identify(Device& device) override
    {
        log->push_back(name);
        if (action) {
            action(device);
        }
        // Tests expect Device::identify to succeed despite this result, so it does not stop
        // identification.
        return Status(1, "Not run.");
    }
    std::unique_ptr<ProtocolIdentifier> clone() const override
    {
        return std::make_unique<FakeProtocolIdentifier>(*this);
    }

    std::string name;
    EventLog log;
    Action action;
};

class FakeProductIdentifier : public ProductIdentifier {
public:
    using Action = std::function<void(Device&)>;

    FakeProductIdentifier(std::string name, std::uint8_t newPriority, EventLog log, Action action = nullptr)
        : name(std::move(name)), log(std::move(log)), action(std::move(action))
    {
        // Set in the body as for FakeExtension; the manager sorts on it before scanning.
        priority = newPriority;
    }
    FakeProductIdentifier(const FakeProductIdentifier&) = default;

    Status identify(Device& device) override
    {
        // Logs to the same kind of log as protocol identifiers, so one log shows product and
        // protocol runs interleaved.
        log->push_back(name);
        if (action) {
            action(device);
        }
        return Status(1, "Not run.");
    }
    std::unique_ptr<ProductIdentifier> clone() const override { return std::make_unique<FakeProductIdentifier>(*this); }

    std::string name;
    EventLog log;
    Action action;
};

} // namespace qvk::core::testing
