#pragma once

#include <memory>
#include <string>
#include <vector>

namespace qvk::core {

class Device;

// The list under construction of one scan: every device is owned by the list until
// the device manager shares them out after the last finder extension.
using DeviceScanList = std::vector<std::unique_ptr<Device>>;

// Enumerates one kind of device ("DiskDrives", "NVDIMM"). Registered finders run in
// registration order.
class DeviceFinder {
public:
    explicit DeviceFinder(std::string name);
    virtual ~DeviceFinder();

    std::string getName() const;

    // Appends one new device per device found, with its properties (at least
    // "DevicePath"), command paths, command-set map and protocol identifiers.
    virtual void scan(DeviceScanList& devices) = 0;
    virtual std::unique_ptr<DeviceFinder> clone() const = 0;
    // Copies the name.
    virtual void copyFrom(const DeviceFinder& other);

protected:
    DeviceFinder(const DeviceFinder& other) = default;
    DeviceFinder& operator=(const DeviceFinder& other) = default;

private:
    std::string name;
};

} // namespace qvk::core
