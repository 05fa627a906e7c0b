#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qvk/core/DeviceFinderExtension.h"
#include "qvk/core/Payload.h"
#include "qvk/core/Property.h"
#include "qvk/core/Prototype.h"
#include "qvk/core/Status.h"

namespace qvk::core {
class Connection;
class Device;
} // namespace qvk::core

namespace qvk::device_finder_extensions::common::lsi {

// The disks behind LSI adapters, reached through the adapter library: one device per
// physical disk of each controller, with the command path that talks to it, tied to the
// operating-system disk that presents its logical drive. The platform supplies the
// connection, the command paths and the disk mapping. Its own copy step takes the
// library paths, then the name and the priority.
class DeviceFinderExtension : public core::CopyStep<DeviceFinderExtension, core::DeviceFinderExtension> {
public:
    explicit DeviceFinderExtension(std::string name);

    void scan(core::DeviceScanList& devices) override;

    virtual core::Status initialize(const std::shared_ptr<core::Connection>& connection) = 0;
    virtual void createCommandPaths(const std::shared_ptr<core::Connection>& connection, core::Device& device) = 0;
    virtual void mapToOSDisk(core::DeviceScanList& devices, core::DeviceScanList& lsiDevices) = 0;
    // A connection on one copy of the library, not opened.
    virtual std::shared_ptr<core::Connection> createConnection(const std::string& libraryPath) = 0;

    // The full paths of the copies of the adapter library, scanned in order.
    std::vector<std::string> libraryPaths;

    // The parts of the scan, public for their tests.
    void scanController(const std::shared_ptr<core::Connection>& connection, std::uint32_t controllerId,
                        core::DeviceScanList& devices);
    void scanPhysicalDevices(const std::shared_ptr<core::Connection>& connection, std::uint32_t controllerId,
                             core::DeviceScanList& lsiDevices);
    // The whole reply, or an empty payload when the command failed.
    core::Payload getPhysicalList(const std::shared_ptr<core::Connection>& connection, std::uint32_t controllerId);
    void scanLogicalDevices(const std::shared_ptr<core::Connection>& connection, std::uint32_t controllerId,
                            core::DeviceScanList& devices, core::DeviceScanList& lsiDevices);
    bool getLogicalList(const std::shared_ptr<core::Connection>& connection, std::uint32_t controllerId,
                        core::Payload& buffer);
    bool getDriveDistribution(const std::shared_ptr<core::Connection>& connection, std::uint32_t controllerId,
                              core::Payload& buffer);
    bool getLogicalToPhysicalMapping(const std::shared_ptr<core::Connection>& connection, std::uint32_t controllerId,
                                     std::uint8_t targetId, core::Payload& buffer);
};

// "LSIOSDiskName": the operating system's name of the disk a member's logical drive is.
core::Property lsiOsDiskName();

} // namespace qvk::device_finder_extensions::common::lsi
