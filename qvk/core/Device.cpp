/*
 * Keeps one storage device's state and routes each command through a two-step lookup, command set
 * to path name to path, recording every outcome in a history that holds one transaction unless
 * changed. Paths are held by shared pointer, so copies of a device, saved time-outs and time-out
 * scopes all act on the same path objects. Time-outs are read rounded to whole seconds but saved
 * and restored in raw nanoseconds. identify fills the shared property map in a fixed order:
 * members, protocol identifiers, product identifiers, then the derived status and size.
 */
#include "qvk/core/Device.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "qvk/core/Command.h"
#include "qvk/core/CommandPath.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Payload.h"
#include "qvk/core/ProductIdentifier.h"
#include "qvk/core/Properties.h"
#include "qvk/core/ProtocolIdentifier.h"
#include "qvk/core/StatusCodes.h"

namespace qvk::core {

namespace {

// Seconds are widened to int64 before multiplying by this: 2,147,483,647 s gives about 2.1e18 ns,
// inside the int64 range of about 9.2e18.
constexpr std::int64_t nanosecondsPerSecond = 1'000'000'000LL;

// Built here rather than taken from the catalogue.
Property commandResultQuietXml()
{
    // Read in sendCommand into each transaction's quietToXml.
    return Property("CommandResultQuietXml", "Command Result Quiet Xml", property_types::boolean());
}

Property physicalSize()
{
    // Written by identify as (MaximumLBA + 1) x SectorSize; removed when that product does not fit
    // in int64.
    return Property("PhysicalSize", "Physical Size", property_types::sint64());
}

// Held to the int32 range so that an extreme time-out never turns into another value.
std::int32_t toWholeSeconds(std::int64_t nanoseconds)
{
    // A rounded value above 2,147,483,647 seconds becomes 2,147,483,647 rather than a truncated
    // number.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(timeoutSecondsRoundedUp(nanoseconds),
                                                              std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

} // namespace

Device::Device()
{
    // Only the latest transaction is kept unless a caller raises the limit.
    history.setMaxEntries(1);
}

// Starts from an empty device and then copies every field through operator=.
Device::Device(const Device& other) : Device()
{
    *this = other;
}

Device& Device::operator=(const Device& other)
{
    if (this == &other) {
        return *this;
    }
    // These containers hold shared pointers, so the copy shares paths and identifier objects with
    // the source: a time-out set through one device changes the other.
    properties = other.properties;
    commandPaths = other.commandPaths;
    commandSets = other.commandSets;
    protocolIdentifiers = other.protocolIdentifiers;
    productIdentifiers = other.productIdentifiers;
    partitions = other.partitions;
    // Copies the source's limit and entries, each entry with its own clones.
    history = other.history;
    activatesFirmwareWithoutReset = other.activatesFirmwareWithoutReset;
    firmwareActivationTime = other.firmwareActivationTime;
    // Members are deep copies: a copy never identifies the source's members.
    std::vector<std::shared_ptr<Device>> members;
    members.reserve(other.memberDevices.size());
    for (const auto& member : other.memberDevices) {
        // Empty member pointers are dropped; each member is copied through this same operator, so
        // nested members are deep copies too.
        if (member) {
            members.push_back(std::make_shared<Device>(*member));
        }
    }
    memberDevices = std::move(members);
    return *this;
}

Device::~Device() = default;

bool Device::supportsCommandSet(const std::string& commandSet) const
{
    return commandSets.find(commandSet) != commandSets.end();
}

CommandTransaction Device::sendCommand(Command& command, Payload& payload)
{
    QVK_SCOPE_TRACE();
    CommandTransaction result;
    std::shared_ptr<CommandPath> path;
    // A missing command set or a mapped name with no stored path both leave path empty and take
    // the unsupported branch.
    const auto set = commandSets.find(command.getCommandSet());
    if (set != commandSets.end()) {
        const auto found = commandPaths.find(set->second);
        if (found != commandPaths.end()) {
            path = found->second;
        }
    }
    if (path) {
        // The path fills command, payloads, times, protocol result and status from the device's
        // properties.
        result = path->sendCommand(command, payload, properties);
        // Stores a clone, so later changes to the path do not alter this record.
        result.setCommandPath(*path);
        // Set after the path returns, so this property decides the flag whatever the path wrote.
        result.quietToXml = properties.getBool(commandResultQuietXml());
    } else {
        // Nothing was sent: startTime and endTime stay not-a-date-time and duration stays 0.
        result.setCommand(command);
        result.inputPayload = payload;
        result.setStatus(status::commandSetNotSupported());
    }
    // The history keeps its own copy; the returned transaction is independent of it.
    history.add(result);
    return result;
}

CommandTransaction Device::sendCommandWithoutData(Command& command)
{
    Payload empty;
    return sendCommand(command, empty);
}

std::shared_ptr<CommandPath> Device::getCommandPath(const std::string& pathName) const
{
    const auto found = commandPaths.find(pathName);
    return found == commandPaths.end() ? nullptr : found->second;
}

void Device::addCommandPath(std::shared_ptr<CommandPath> path)
{
    if (!path) {
        return;
    }
    // The name is read into a local before the pointer is moved into the map.
    const std::string pathName = path->getName();
    // A replaced path leaves this device; every command set mapped to this name now reaches the
    // new path.
    commandPaths[pathName] = std::move(path);
}

void Device::setCommandSet(const std::string& commandSet, const std::string& pathName)
{
    // The name is not checked: a set mapped to an unknown path makes sendCommand report
    // commandSetNotSupported.
    commandSets[commandSet] = pathName;
}

void Device::addProtocolIdentifier(const ProtocolIdentifier& identifier)
{
    // Held by shared pointer, so device copies share the clone.
    protocolIdentifiers.push_back(std::shared_ptr<ProtocolIdentifier>(identifier.clone()));
}

void Device::addMemberDevice(const Device& member)
{
    memberDevices.push_back(std::make_shared<Device>(member));
}

Property Device::getProperty(const Property& definition) const
{
    return properties.getPropertyOrDefault(definition);
}

void Device::removeProperty(const std::string& key)
{
    properties.remove(key);
}

void Device::removeProperty(const Property& definition)
{
    // Only the key matters; the definition's type is not compared.
    properties.remove(definition.getKey());
}

std::string Device::getString(const Property& definition) const
{
    return properties.getString(definition);
}

bool Device::getBool(const Property& definition) const
{
    return properties.getBool(definition);
}

std::uint8_t Device::getUint8(const Property& definition) const
{
    const auto found = properties.find(definition.getKey());
    // The first stored byte is returned as is, whatever type the property has; a stored 255 reads
    // the same as absent.
    if (found == properties.end() || found->second.getSize() == 0) {
        return 255;
    }
    return found->second.getData()[0];
}

std::uint32_t Device::getUint32(const Property& definition) const
{
    return properties.getUint32(definition);
}

std::uint64_t Device::getUint64(const Property& definition) const
{
    return properties.getUint64(definition);
}

std::int32_t Device::getInt32(const Property& definition) const
{
    return properties.getInt32(definition);
}

void Device::setBool(const Property& definition, bool value)
{
    properties.setBool(definition, value);
}

void Device::setString(const Property& definition, const std::string& value)
{
    properties.setString(definition, value);
}

void Device::setUint8(const Property& definition, std::uint8_t value)
{
    properties.setUint8(definition, value);
}

void Device::setUint16(const Property& definition, std::uint16_t value)
{
    properties.setUint16(definition, value);
}

void Device::setUint32(const Property& definition, std::uint32_t value)
{
    properties.setUint32(definition, value);
}

void Device::setInt32(const Property& definition, std::int32_t value)
{
    properties.setInt32(definition, value);
}

void Device::setUint64(const Property& definition, std::uint64_t value)
{
    properties.setUint64(definition, value);
}

Device::Timeouts Device::getTimeouts() const
{
    Timeouts timeouts;
    // Map order makes the list ascend by path name; empty pointers get no entry.
    for (const auto& [pathName, path] : commandPaths) {
        if (path) {
            timeouts.emplace_back(path, toWholeSeconds(path->getTimeoutNs()));
        }
    }
    return timeouts;
}

std::int32_t Device::getTimeout() const
{
    const Timeouts timeouts = getTimeouts();
    // With paths "a" at 30 s and "b" at 60 s this answers 30.
    return timeouts.empty() ? -1 : timeouts.front().second;
}

void Device::setTimeout(std::int32_t seconds)
{
    for (const auto& [pathName, path] : commandPaths) {
        if (path) {
            // A negative number of seconds passes on as a negative nanosecond count.
            path->setTimeoutNs(static_cast<std::int64_t>(seconds) * nanosecondsPerSecond);
        }
    }
}

Device::SavedTimeouts Device::saveTimeouts() const
{
    SavedTimeouts saved;
    for (const auto& [pathName, path] : commandPaths) {
        if (path) {
            // The raw value lets 1.5 s come back as 1.5 s instead of the rounded 2.
            saved.emplace_back(path, path->getTimeoutNs());
        }
    }
    return saved;
}

void Device::restoreTimeouts(const SavedTimeouts& saved)
{
    // Entries are never empty (saveTimeouts skips empty paths), and shared ownership keeps a path
    // valid even after the device replaced it. A path added after saving is not in the list and
    // keeps the scoped time-out.
    for (const auto& [path, nanoseconds] : saved) {
        path->setTimeoutNs(nanoseconds);
    }
}

// The member initializer runs first, so the old time-outs are captured before setTimeout
// overwrites them.
Device::TimeoutScope::TimeoutScope(Device& device, std::int32_t seconds) : saved(device.saveTimeouts())
{
    device.setTimeout(seconds);
}

Device::TimeoutScope::~TimeoutScope()
{
    // Runs during stack unwinding as well, so an exception inside the scope still puts the
    // time-outs back.
    restoreTimeouts(saved);
}

Status Device::isPartitioned() const
{
    // A listed partition decides at once; no path is asked.
    if (!partitions.empty()) {
        return status::hasPartitions();
    }
    // An empty partition list only means none were listed (the finder may not look).
    bool checkedUnpartitioned = false;
    for (const auto& [pathName, path] : commandPaths) {
        if (!path) {
            continue;
        }
        const Status answer = path->isPartitioned();
        // The first path reporting partitions ends the loop; later paths are not asked.
        if (answer == status::hasPartitions()) {
            return status::hasPartitions();
        }
        checkedUnpartitioned = checkedUnpartitioned || answer == status::hasNoPartitions();
    }
    // Paths answering 2 none and 9 give code 3; only 9 answers, or no paths, give code 9.
    return checkedUnpartitioned ? status::hasNoPartitions() : status::unableToCheckPartitions();
}

Status Device::identify()
{
    QVK_SCOPE_TRACE();
    for (const auto& member : memberDevices) {
        // The check against this stops a device listed as its own member from recursing into
        // itself; members get this device's product identifiers first.
        if (member && member.get() != this) {
            member->productIdentifiers = productIdentifiers;
            // A member that cannot be identified still belongs to its volume.
            member->identify().ignore();
        }
    }
    // Default-constructed and never changed, so the identifiers' answers never reach the caller.
    const Status result;

    // A re-identify starts fresh: only what this run's identifiers judge counts.
    properties.remove(properties::DeviceStatus().getKey());
    // Set before any identifier runs, so an identifier that reads the real size replaces the 512.
    properties.setUint32(properties::SectorSize(), 512);

    // Identifiers may change the lists they are walked from (a product identifier
    // can hand out identifiers); walk copies.
    // An identifier that fails leaves its properties unset (or sets "ErrorString");
    // that, not its status, is what the device reports.
    const auto protocolRun = protocolIdentifiers;
    for (const auto& identifier : protocolRun) {
        if (identifier) {
            identifier->identify(*this).ignore();
        }
    }
    // Product identifiers run second, so they can read what the protocol identifiers set.
    const auto productRun = productIdentifiers;
    for (const auto& identifier : productRun) {
        if (identifier) {
            identifier->identify(*this).ignore();
        }
    }

    const std::string errorText = properties.getString(properties::ErrorString());
    // An error text wins over a status; a status an identifier set is kept when there is no error,
    // and an unset one becomes "Healthy".
    if (!errorText.empty()) {
        properties.setString(properties::DeviceStatus(), errorText);
    } else if (properties.getString(properties::DeviceStatus()).empty()) {
        properties.setString(properties::DeviceStatus(), "Healthy");
    }

    if (properties.contains(properties::MaximumLBA().getKey())) {
        const std::uint64_t maximumLba = properties.getUint64(properties::MaximumLBA());
        const std::uint64_t sectorSize = properties.getUint64(properties::SectorSize());
        // A size that does not fit is device garbage: better no size than a wrong one.
        const std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        // The first test keeps maximumLba + 1 from overflowing, the second the product. MaximumLBA
        // 999 with SectorSize 512 gives 512,000; MaximumLBA 2^62 with 512 does not fit and removes
        // the size. Sector size 0 gives size 0.
        if (maximumLba < limit && (sectorSize == 0 || maximumLba + 1 <= limit / sectorSize)) {
            properties.setUint64(physicalSize(), (maximumLba + 1) * sectorSize);
        } else {
            properties.remove(physicalSize().getKey());
            QVK_LOG_WARNING << "Physical size out of range: MaximumLBA " << maximumLba << ", SectorSize " << sectorSize;
        }
    }
    return result;
}

} // namespace qvk::core
