#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "qvk/core/DeviceFinder.h"
#include "qvk/core/Prototype.h"

namespace qvk::core {
class CommandPath;
class Connection;
class Device;
class Payload;
} // namespace qvk::core

namespace qvk::device_finders::nvdimm {

// "NVDIMM": the persistent-memory modules on the storage-class-memory bus, each kept when
// its firmware interface answers, with the NVDIMM, system and FMI identifiers.
class DeviceFinder : public core::Prototype<DeviceFinder, core::DeviceFinder> {
public:
    DeviceFinder();

    void scan(core::DeviceScanList& devices) override;

    // A path connection on the bus root, not opened.
    virtual std::shared_ptr<core::Connection> openRoot();
    // A path connection on a module's path, not opened.
    virtual std::shared_ptr<core::Connection> openDevice(const std::string& path);
    // The bus's module list into the buffer; true when the driver's call succeeded.
    virtual bool getPhysicalDevices(core::Payload& buffer, std::uint32_t& bytesReturned,
                                    const std::shared_ptr<core::Connection>& connection);
    virtual std::shared_ptr<core::CommandPath> createCommandPath(const std::shared_ptr<core::Connection>& connection);
    // Keeps the firmware-interface path when its test passes: "FMI" mapped to it and the
    // FMI identifier added.
    bool addFmiCommandPath(const std::shared_ptr<core::Connection>& connection, core::Device& device);
};

} // namespace qvk::device_finders::nvdimm
