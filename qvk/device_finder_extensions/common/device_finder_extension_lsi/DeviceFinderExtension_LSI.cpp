/*
 * Finds the disks behind LSI adapters by sending commands through each copy of the adapter
 * library. scan opens and initializes one connection per library path, reads the controller list
 * and hands each controller to scanController. That builds one device per physical disk, ties the
 * disks to logical drives and operating-system disks, then stamps the driver version and name on
 * them. A controller's disks are gathered in their own list and moved into the caller's list only
 * at the end. Replies are byte buffers read at fixed offsets, and every reported count is held to
 * the records its reply has room for.
 */
#include "qvk/device_finder_extensions/common/device_finder_extension_lsi/DeviceFinderExtension_LSI.h"

#include <algorithm>
#include <cstring>

#include "qvk/connections/common/connection_lsi/Connection_LSI.h"
#include "qvk/core/Device.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/Strings.h"
#include "wire/lsi/AdapterLibrary.h"

namespace qvk::device_finder_extensions::common::lsi {

namespace props = core::properties;
namespace strings = core::strings;
using namespace wire::lsi;

namespace {

// The records each reply has room for.
constexpr std::uint32_t maxControllers = 64;
constexpr std::uint32_t maxPhysicalDrives = 256;
constexpr std::uint32_t maxLogicalDrives = 256;
// Signed because the distribution count is read as a signed 32-bit value and compared with
// std::min against this limit.
constexpr std::int32_t maxDistributionEntries = 300;
constexpr std::uint32_t maxMembers = 256;

// Sends one command into the buffer, zero-filled first; the library's result.
std::int32_t send(const std::shared_ptr<core::Connection>& connection, std::uint8_t type, std::uint8_t command,
                  std::uint32_t controllerId, core::Payload& buffer, std::uint8_t targetId = 0)
{
    // Zero-filling means a field the library leaves untouched reads as 0 and a text field ends at
    // a NUL. Reused buffers, such as the members buffer, start clean for each command.
    std::fill(buffer.data(), buffer.data() + buffer.size(), std::uint8_t{0});
    CommandBlock block;
    block.commandType = type;
    block.command = command;
    block.controllerId = controllerId;
    block.targetId = targetId;
    // dataSize and dataAddress describe the caller's buffer, which receives the reply, so the
    // buffer must stay alive and keep its size until callEntry returns.
    block.dataSize = buffer.size();
    block.dataAddress = reinterpret_cast<std::uintptr_t>(buffer.data());
    return connections::common::lsi::callEntry(connection, block);
}

template <typename T>
T read(const core::Payload& buffer, std::size_t at)
{
    // memcpy rather than a cast, because offsets in a reply need not be aligned for T. The caller
    // must keep at + sizeof(T) within the buffer.
    T value{};
    std::memcpy(&value, buffer.data() + at, sizeof(value));
    return value;
}

// A text field at its full width; cleaning it drops the NULs that fill it.
std::string field(const core::Payload& buffer, std::size_t at, const TextField& text)
{
    // The offsets add: at selects the record and text.at the field within it. The string keeps all
    // text.size bytes, NULs included, so the caller cleans it.
    return std::string(reinterpret_cast<const char*>(buffer.data() + at + text.at), text.size);
}

// The field as a log line shows it: up to its first NUL.
std::string shown(const core::Payload& buffer, const TextField& text)
{
    // Reads from text.at alone, so it suits fields of a reply's first record, which is how the
    // driver-information log lines use it.
    return strings::fromCharArray(buffer.data() + text.at, static_cast<std::uint32_t>(text.size));
}

// A reported count held to the records the reply has room for; a larger one is logged.
std::uint32_t bounded(std::uint32_t count, std::uint32_t room, const char* what)
{
    // Example: a reported 300 physical drives against room for 256 logs one error and returns 256,
    // while a count of 40 passes through unchanged.
    if (count > room) {
        QVK_LOG_ERROR << "The library reported " << count << " " << what << "; only " << room << " fit its reply";
        return room;
    }
    return count;
}

} // namespace

// A new Property description on each call, typed as a string; scanLogicalDevices uses it to set
// the OS disk name on matched disks.
core::Property lsiOsDiskName()
{
    return core::Property("LSIOSDiskName", "LSI OS Disk Name", core::property_types::string());
}

DeviceFinderExtension::DeviceFinderExtension(std::string name) : CopyStep(std::move(name)) {}

void DeviceFinderExtension::scan(core::DeviceScanList& devices)
{
    for (const std::string& path : libraryPaths) {
        // A connection that fails to open or initialize is only logged, and the next library path
        // is still tried.
        auto connection = createConnection(path);
        const core::Status opened = connection->open();
        if (opened != core::status::completedSuccessfully()) {
            QVK_LOG_ERROR << "Failed to open the connection: " << opened.toString();
            continue;
        }
        const core::Status initialized = initialize(connection);
        if (initialized != core::status::completedSuccessfully()) {
            QVK_LOG_ERROR << "Failed to initialize: " << initialized.toString();
            continue;
        }
        core::Payload list(controllerListSize);
        // The controller list is requested with controller id 0. Its reply holds a 16-bit count at
        // offset 0, followed by 32-bit controller ids starting at controllerIdsAt.
        const std::int32_t result = send(connection, SL_INIT_CMD_TYPE, SL_GET_CTRL_LIST, 0, list);
        if (result != 0) {
            QVK_LOG_ERROR << "SL_GET_CTRL_LIST command failed: " << result;
            continue;
        }
        // Example: a count of 2 reads the ids at controllerIdsAt and controllerIdsAt + 4.
        const std::uint32_t count = bounded(read<std::uint16_t>(list, 0), maxControllers, "controllers");
        for (std::uint32_t i = 0; i < count; ++i) {
            scanController(connection, read<std::uint32_t>(list, controllerIdsAt + i * 4), devices);
        }
    }
}

void DeviceFinderExtension::scanController(const std::shared_ptr<core::Connection>& connection,
                                           std::uint32_t controllerId, core::DeviceScanList& devices)
{
    core::DeviceScanList lsiDevices;
    // Physical disks come first, because scanLogicalDevices looks up their LSIDeviceId in
    // lsiDevices to attach logical numbers and OS disk names.
    scanPhysicalDevices(connection, controllerId, lsiDevices);
    scanLogicalDevices(connection, controllerId, devices, lsiDevices);
    // Driver details are fetched only when the controller has disks. If that request fails, the
    // disks are still added, just without a driver version and description.
    if (!lsiDevices.empty()) {
        core::Payload info(driverInfoSize);
        if (send(connection, SL_CTRL_CMD_TYPE, SL_GET_DRIVER_INFO, controllerId, info) != 0) {
            QVK_LOG_WARNING << "Failed to get driver version for LSI controller " << controllerId;
        } else {
            QVK_LOG_INFO << "For LSI Controller " << controllerId << ":";
            QVK_LOG_INFO << "LSI Driver Signature:    " << shown(info, driverSignatureField);
            QVK_LOG_INFO << "LSI Driver OS Name:      " << shown(info, driverOsNameField);
            QVK_LOG_INFO << "LSI Driver OS Version:   " << shown(info, driverOsVersionField);
            QVK_LOG_INFO << "LSI Driver Name:         " << shown(info, driverNameField);
            QVK_LOG_INFO << "LSI Driver Version:      " << shown(info, driverVersionField);
            QVK_LOG_INFO << "LSI Driver Release Date: " << shown(info, driverReleaseDateField);
            // Taken from the full-width field rather than from the log text; cleaning drops the
            // NULs that fill the field.
            const std::string version = strings::cleanString(field(info, 0, driverVersionField));
            const std::string name = strings::cleanString(field(info, 0, driverNameField));
            for (auto& device : lsiDevices) {
                device->setString(props::DriverVersion(), version);
                device->setString(props::DriverDescription(), name);
            }
        }
    }
    // The disks are moved last, after mapToOSDisk has run inside scanLogicalDevices, so the
    // caller's list receives each disk once.
    for (auto& device : lsiDevices) {
        devices.push_back(std::move(device));
    }
}

core::Payload DeviceFinderExtension::getPhysicalList(const std::shared_ptr<core::Connection>& connection,
                                                     std::uint32_t controllerId)
{
    core::Payload list(physicalListSize);
    const std::int32_t result = send(connection, SL_CTRL_CMD_TYPE, SL_GET_PD_LIST, controllerId, list);
    if (result != 0) {
        QVK_LOG_ERROR << "Failed to get physical drive list: " << result;
        // This empty payload is the failure signal that scanPhysicalDevices catches with its size
        // check.
        return core::Payload();
    }
    QVK_LOG_DEBUG << "Retrieved list of physical drives";
    return list;
}

void DeviceFinderExtension::scanPhysicalDevices(const std::shared_ptr<core::Connection>& connection,
                                                std::uint32_t controllerId, core::DeviceScanList& lsiDevices)
{
    QVK_LOG_DEBUG << "Looking for physical devices";
    const core::Payload list = getPhysicalList(connection, controllerId);
    // The empty payload from a failed command also lands here, since its size of 0 is below 32.
    if (list.size() < 32) {
        QVK_LOG_ERROR << "Not enough data return for physical list. It must have failed";
        return;
    }
    const std::uint32_t count =
        bounded(read<std::uint32_t>(list, physicalCountAt), maxPhysicalDrives, "physical drives");
    for (std::uint32_t i = 0; i < count; ++i) {
        // Example: entry 3 starts at physicalEntriesAt + 3 * physicalEntrySize, and its first
        // 16-bit field is read as the device id.
        const std::size_t at = physicalEntriesAt + std::size_t{i} * physicalEntrySize;
        const auto type = read<std::uint8_t>(list, at + physicalTypeAt);
        // Only disks become devices. Other types are logged and left out, so their ids never match
        // a logical drive's members later.
        if (type != deviceTypeDisk) {
            QVK_LOG_WARNING << "Found a device that is not a hard disk: " << static_cast<int>(type);
            continue;
        }
        auto device = std::make_unique<core::Device>();
        device->setUint32(props::LSIControllerId(), controllerId);
        device->setUint16(props::LSIDeviceId(), read<std::uint16_t>(list, at));
        // Example: device id 5 gives the path LSI5.
        device->setString(props::DevicePath(),
                          "LSI" + std::to_string(device->properties.getUint16(props::LSIDeviceId())));
        createCommandPaths(connection, *device);
        // What the identifier could not read stays absent; the disk is listed either way.
        device->identify().ignore();
        lsiDevices.push_back(std::move(device));
    }
}

bool DeviceFinderExtension::getLogicalList(const std::shared_ptr<core::Connection>& connection,
                                           std::uint32_t controllerId, core::Payload& buffer)
{
    const std::int32_t result = send(connection, SL_CTRL_CMD_TYPE, SL_GET_LD_LIST, controllerId, buffer);
    if (result != 0) {
        QVK_LOG_ERROR << "Failed to get logical drive list: " << result;
        return false;
    }
    QVK_LOG_DEBUG << "Retrieved list of logical drives";
    return true;
}

bool DeviceFinderExtension::getDriveDistribution(const std::shared_ptr<core::Connection>& connection,
                                                 std::uint32_t controllerId, core::Payload& buffer)
{
    const std::int32_t result = send(connection, SL_CTRL_CMD_TYPE, SL_GET_DRIVE_DISTRIBUTION, controllerId, buffer);
    if (result != 0) {
        QVK_LOG_ERROR << "Failed to get drive distribution: " << result;
        return false;
    }
    QVK_LOG_DEBUG << "Successfully retrieved drive distribution";
    return true;
}

bool DeviceFinderExtension::getLogicalToPhysicalMapping(const std::shared_ptr<core::Connection>& connection,
                                                        std::uint32_t controllerId, std::uint8_t targetId,
                                                        core::Payload& buffer)
{
    const std::int32_t result = send(connection, SL_LD_CMD_TYPE, SL_GET_LD_MEMBERS, controllerId, buffer, targetId);
    // Held as an int so the log prints a number; a uint8_t would stream as a character.
    const int target = targetId;
    if (result != 0) {
        QVK_LOG_ERROR << "Failed to get list of physical drives in logical drive " << target;
        QVK_LOG_ERROR << "Error received: " << result;
        return false;
    }
    QVK_LOG_DEBUG << "Retrieved list of physical drives in logical drive " << target;
    // This first 32-bit field is the member count that scanLogicalDevices reads.
    QVK_LOG_DEBUG << "The answer is " << read<std::uint32_t>(buffer, 0);
    return true;
}

void DeviceFinderExtension::scanLogicalDevices(const std::shared_ptr<core::Connection>& connection,
                                               std::uint32_t controllerId, core::DeviceScanList& devices,
                                               core::DeviceScanList& lsiDevices)
{
    // Both the logical list and the distribution must be read before any mapping. If either fails,
    // the method returns before mapToOSDisk, and this controller's disks still reach the caller,
    // but unmapped.
    core::Payload logical(logicalListSize);
    if (!getLogicalList(connection, controllerId, logical)) {
        QVK_LOG_ERROR << "Failed to get logical list";
        return;
    }
    core::Payload distribution(distributionSize);
    if (!getDriveDistribution(connection, controllerId, distribution)) {
        QVK_LOG_ERROR << "Failed to get drive distribution";
        return;
    }
    const std::uint32_t logicalCount = bounded(read<std::uint32_t>(logical, 0), maxLogicalDrives, "logical drives");
    // Read as signed, and any excess is logged and then cut to maxDistributionEntries. A negative
    // count makes every logical index out of range below, so no disk gets a logical number.
    const std::int32_t distributed = read<std::int32_t>(distribution, 0);
    if (distributed > maxDistributionEntries) {
        QVK_LOG_ERROR << "The library reported " << distributed << " distribution entries; only "
                      << maxDistributionEntries << " fit its reply";
    }
    const std::int32_t distributionCount = std::min(distributed, maxDistributionEntries);
    // One members buffer serves all logical drives, and send zero-fills it before each request.
    core::Payload members(logicalMembersSize);
    for (std::uint32_t i = 0; i < logicalCount; ++i) {
        // The target id is the first byte of each logical entry.
        const auto targetId = read<std::uint8_t>(logical, logicalEntriesAt + std::size_t{i} * logicalEntrySize);
        if (!getLogicalToPhysicalMapping(connection, controllerId, targetId, members)) {
            QVK_LOG_ERROR << "Failed to get logical to physical mapping";
            continue;
        }
        // Logical drive i is paired with distribution entry i by position. Example: with 3 logical
        // drives and 2 distribution entries, the third drive is logged and skipped.
        if (static_cast<std::int64_t>(i) >= distributionCount) {
            QVK_LOG_ERROR << "Logical index is greater than the total mapped devices count";
            continue;
        }
        const std::size_t entry = distributionEntriesAt + std::size_t{i} * distributionEntrySize;
        // Each distribution entry begins with the OS disk number, stored as a signed 32-bit value.
        const auto diskNumber = read<std::int32_t>(distribution, entry);
        const std::string diskName = strings::cleanString(field(distribution, entry, distributionNameField));
        const std::uint32_t memberCount = bounded(read<std::uint32_t>(members, 0), maxMembers, "members");
        for (std::uint32_t m = 0; m < memberCount; ++m) {
            // Member ids are 16-bit values packed from memberIdsAt. They are compared with the
            // LSIDeviceId that scanPhysicalDevices set on each disk.
            const auto deviceId = read<std::uint16_t>(members, memberIdsAt + std::size_t{m} * 2);
            const auto found = std::find_if(lsiDevices.begin(), lsiDevices.end(), [&](const auto& device) {
                return device->properties.contains(props::LSIDeviceId()) &&
                       device->properties.getUint16(props::LSIDeviceId()) == deviceId;
            });
            // A member that matches no listed disk is ignored; this includes a non-disk device
            // that was skipped earlier.
            if (found == lsiDevices.end()) {
                continue;
            }
            QVK_LOG_DEBUG << "Matching " << deviceId << " to OS number " << diskNumber << " with OS disk name "
                          << diskName;
            (*found)->setInt32(props::LSILogicalNumber(), diskNumber);
            (*found)->setString(lsiOsDiskName(), diskName);
        }
    }
    // Runs with the caller's devices and this controller's disks, after their logical numbers and
    // OS disk names are set.
    mapToOSDisk(devices, lsiDevices);
}

} // namespace qvk::device_finder_extensions::common::lsi
