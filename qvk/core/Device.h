#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qvk/core/CommandTransaction.h"
#include "qvk/core/DeviceCommandHistory.h"
#include "qvk/core/Property.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/Status.h"

namespace qvk::core {

class Command;
class CommandPath;
class Payload;
class ProductIdentifier;
class ProtocolIdentifier;

// One storage device: its properties, the command paths that reach it, which path
// carries which command set, the identifiers that fill its properties, its RAID
// members and partitions, and a short history of the commands sent to it.
//
// Copies share the command paths and identifier objects; member devices are deep
// copies.
class Device {
public:
    // Command paths with their time-outs in whole seconds, in ascending path name.
    using Timeouts = std::vector<std::pair<std::shared_ptr<CommandPath>, std::int32_t>>;

    // Empty, with a history of one entry.
    Device();
    Device(const Device& other);
    Device& operator=(const Device& other);
    virtual ~Device();

    // Exact, case-sensitive: "nvme" is not "NVME".
    virtual bool supportsCommandSet(const std::string& commandSet) const;
    // Sends the command through the path mapped to its command set, with this
    // device's properties. Without such a path nothing is sent and the transaction
    // carries code 35 "Device does not support this command set.". Either way the
    // transaction goes into the history.
    virtual CommandTransaction sendCommand(Command& command, Payload& payload);
    virtual CommandTransaction sendCommandWithoutData(Command& command);

    // Empty when the device has no path of that name.
    std::shared_ptr<CommandPath> getCommandPath(const std::string& pathName) const;
    // Stores the path under its name (replacing one of the same name); an empty
    // pointer is ignored.
    void addCommandPath(std::shared_ptr<CommandPath> path);
    void setCommandSet(const std::string& commandSet, const std::string& pathName);
    // Appends a clone.
    void addProtocolIdentifier(const ProtocolIdentifier& identifier);
    // Appends a deep copy.
    void addMemberDevice(const Device& member);

    // The stored property, or a copy of the definition when there is none.
    Property getProperty(const Property& definition) const;
    void removeProperty(const std::string& key);
    void removeProperty(const Property& definition);

    // Readers and writers on the device's own property map.
    std::string getString(const Property& definition) const;
    bool getBool(const Property& definition) const;
    // 255 when the property is absent or empty.
    std::uint8_t getUint8(const Property& definition) const;
    std::uint32_t getUint32(const Property& definition) const;
    std::uint64_t getUint64(const Property& definition) const;
    // -1 when the property is absent or empty.
    std::int32_t getInt32(const Property& definition) const;
    void setBool(const Property& definition, bool value);
    void setString(const Property& definition, const std::string& value);
    void setUint8(const Property& definition, std::uint8_t value);
    void setUint16(const Property& definition, std::uint16_t value);
    void setUint32(const Property& definition, std::uint32_t value);
    void setInt32(const Property& definition, std::int32_t value);
    void setUint64(const Property& definition, std::uint64_t value);

    // Each path's time-out rounded up to whole seconds (held to the int32 range).
    Timeouts getTimeouts() const;
    // The first path's time-out in seconds; -1 without paths.
    std::int32_t getTimeout() const;
    // Gives every path seconds x 1,000,000,000 ns.
    void setTimeout(std::int32_t seconds);

    // Each path's own time-out in nanoseconds, unrounded, so that it can be put back
    // exactly.
    using SavedTimeouts = std::vector<std::pair<std::shared_ptr<CommandPath>, std::int64_t>>;
    SavedTimeouts saveTimeouts() const;
    static void restoreTimeouts(const SavedTimeouts& saved);

    // Gives every path of the device a time-out for the life of the scope and then
    // each path its own time-out back, whatever happened in between.
    class TimeoutScope {
    public:
        TimeoutScope(Device& device, std::int32_t seconds);
        ~TimeoutScope();
        TimeoutScope(const TimeoutScope&) = delete;
        TimeoutScope& operator=(const TimeoutScope&) = delete;

    private:
        SavedTimeouts saved;
    };

    // Code 2 "Device has one or more partitions." when a partition is listed or a
    // path's connection reports partitions; otherwise code 3 "Device has no
    // partitions." when a path's connection checked and found none; otherwise code 9
    // "Unable to check if partition exists on the selected device.". An operation
    // that needs an unpartitioned drive requires code 3.
    Status isPartitioned() const;
    // Identifies the members, then runs the protocol and product identifiers and sets
    // "SectorSize" (512 unless an identifier changes it), "DeviceStatus" and
    // "PhysicalSize". Always returns success: identifier statuses are informational.
    Status identify();

    PropertyMap properties;
    // Path name -> path, byte-wise ascending.
    std::map<std::string, std::shared_ptr<CommandPath>> commandPaths;
    // Command set -> path name, byte-wise ascending.
    std::map<std::string, std::string> commandSets;
    std::vector<std::shared_ptr<ProtocolIdentifier>> protocolIdentifiers;
    // Set by the device manager at every scan.
    std::vector<std::shared_ptr<ProductIdentifier>> productIdentifiers;
    std::vector<std::shared_ptr<Device>> memberDevices;
    // One map per partition; its "Path" is the volume path.
    std::vector<PropertyMap> partitions;
    DeviceCommandHistory history;
    // Whether the controller can start new firmware without a reset (NVMe FRMW bit 4), and
    // how long such an activation may take (MTFA, which bounds it alone; none when the
    // controller cannot activate so or gives no time), as its last identification read them.
    // Kept out of the properties, which every listing of the device shows.
    bool activatesFirmwareWithoutReset = false;
    std::optional<std::chrono::milliseconds> firmwareActivationTime;
};

} // namespace qvk::core
