#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qvk::core {

class Device;
class DeviceFinder;
class DeviceFinderExtension;
class ProductIdentifier;
class Property;

// Owns discovery: the registered finders, finder extensions and product identifiers,
// and the devices of the last scan. Every scan builds new device objects.
class DeviceManager {
public:
    DeviceManager();
    virtual ~DeviceManager();

    // Runs the finders in registration order and the extensions in ascending
    // priority on one list; orders the devices (RAID members last, each group by
    // "DevicePath" byte-wise), numbers them by "Index" from 0, identifies them when
    // identifyDevices is set, logs them and drops drives an LSI adapter shows twice.
    virtual void scan();
    // Identifies the device at the index again, as a scan would, and leaves the other
    // devices as they are. Its serial number is then the one it gives now: none when it no
    // longer answers. Empty when no device has the index.
    std::shared_ptr<Device> reidentifyDevice(std::int32_t index);

    // A finder or extension registered under a name already present replaces the
    // old entry; the new clone goes last.
    void addDeviceFinder(const DeviceFinder& finder);
    void addDeviceFinderExtension(const DeviceFinderExtension& extension);
    std::shared_ptr<DeviceFinderExtension> getDeviceFinderExtension(const std::string& name) const;

    void removeDuplicateLSIDevices();
    // Removes the entry that points to device (true when found) and renumbers the
    // remaining devices from 0.
    bool removeDevice(const std::shared_ptr<Device>& device);

    // True when a comes before b in the scan order.
    static bool compareDevices(const std::shared_ptr<Device>& a, const std::shared_ptr<Device>& b);

    // Finds a device by an identifier whose key names the kind: "Index",
    // "SerialNumber", "Path", "DriveId", "DriveLetter", "CSMIIdentifiers" or
    // "Generic". Empty when nothing matches. An index or port that does not fit its
    // type selects nothing.
    std::shared_ptr<Device> GetDevice(const Property& identifier) const;
    std::shared_ptr<Device> getDeviceByIndex(std::int32_t index) const;
    std::shared_ptr<Device> getDeviceBySerialNumber(const std::string& serialNumber) const;
    std::shared_ptr<Device> getDeviceByDevicePath(const std::string& devicePath) const;
    std::shared_ptr<Device> getDeviceByDriveLetter(const std::string& path) const;
    // driveId may be a device-interface path ("\\?\bus#id#instance#{class}") or a
    // device instance identifier; matched against "PNPString".
    std::shared_ptr<Device> getDeviceByDriveId(const std::string& driveId) const;
    std::shared_ptr<Device> getDeviceByCSMIIdentifiers(std::int32_t port, std::uint64_t sasAddress) const;

    std::vector<std::shared_ptr<DeviceFinder>> deviceFinders;
    // `scan` sorts this in place by priority.
    std::vector<std::shared_ptr<DeviceFinderExtension>> deviceFinderExtensions;
    // Appended to by the owner; `scan` sorts it by priority and hands it to every device.
    std::vector<std::shared_ptr<ProductIdentifier>> productIdentifiers;
    // In scan order; a device's "Index" equals its position.
    std::vector<std::shared_ptr<Device>> devices;
    bool identifyDevices;
};

} // namespace qvk::core
