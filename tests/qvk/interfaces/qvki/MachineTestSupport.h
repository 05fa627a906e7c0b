#pragma once

// The engine as the tool builds it, on a simulated machine: the disk-drive finder with
// identification, or a finder of the maker's NVMe driver's ports for the NVMe drives.

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sim/Machine.h"
#include "qvk/command_paths/win/nvme/command_path_nvme_pqv/CommandPath_NVME_PQV.h"
#include "qvk/connections/win/connection_path/Connection_Path.h"
#include "qvk/core/Device.h"
#include "qvk/core/DeviceFinder.h"
#include "qvk/core/DeviceManager.h"
#include "qvk/core/Properties.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/device_finders/win/device_finder_disk_drives/DeviceFinder_DiskDrives.h"
#include "qvk/interfaces/qvki/interface/QVKInterface.h"
#include "qvk/protocol_identifiers/nvme/ProtocolIdentifier_NVME.h"
#include "tests/support/MachineFixture.h"
#include "tests/support/TemporaryFolder.h"

namespace marlux::testing {

inline std::shared_ptr<platform::sim::Machine> machineFrom(const std::string& file)
{
    auto machine = machineFixture(file);
    machine->clock().setVirtual(true);
    return machine;
}

// The drives behind the given ports of the maker's NVMe driver, one per port.
class PqvPortFinder : public qvk::core::DeviceFinder {
public:
    explicit PqvPortFinder(std::vector<std::string> ports) : DeviceFinder("PqvPorts"), ports(std::move(ports)) {}
    void scan(qvk::core::DeviceScanList& devices) override
    {
        for (const std::string& port : ports) {
            auto connection = std::make_shared<qvk::connections::path::Connection>(port);
            if (connection->open() != qvk::core::Status()) {
                continue;
            }
            auto path = std::make_shared<qvk::command_paths::nvme::pqv::CommandPath>(connection);
            auto device = std::make_unique<qvk::core::Device>();
            device->setCommandSet(qvk::constants::COMMAND_SET_NVME, path->getName());
            device->addCommandPath(path);
            device->setString(qvk::core::properties::DevicePath(), port);
            device->addProtocolIdentifier(qvk::protocol_identifiers::nvme::ProtocolIdentifier());
            devices.push_back(std::move(device));
        }
    }
    std::unique_ptr<DeviceFinder> clone() const override { return std::make_unique<PqvPortFinder>(ports); }

private:
    std::vector<std::string> ports;
};

// The disk-drive finder with the logical devices (partitions, the boot drive).
inline void useDiskDrives(qvk::interfaces::qvki::QVKInterface& engine)
{
    qvk::device_finders::disk_drives::DeviceFinder finder;
    finder.scanLogicalDevicesOption = 1;
    engine.getDeviceManager().addDeviceFinder(finder);
    engine.getDeviceManager().identifyDevices = true;
}

} // namespace marlux::testing
