// Device lookup by a user-given identifier: every identifier key, its value bytes as the
// user gave them, against the devices of a scan; a device found is one of them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "qvk/core/Device.h"
#include "qvk/core/DeviceManager.h"
#include "qvk/core/Properties.h"
#include "qvk/core/Property.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

namespace properties = qvk::core::properties;
using qvk::core::Device;

// The devices of one scan: a disk with a volume and a device instance, a plain disk and
// a drive behind a CSMI port.
qvk::core::DeviceManager& scan()
{
    static qvk::core::DeviceManager manager = [] {
        qvk::core::DeviceManager devices;
        const std::uint8_t address[] = {0x50, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD};
        for (std::uint32_t index = 0; index < 3; ++index) {
            auto device = std::make_shared<Device>();
            device->setUint32(properties::Index(), index);
            device->setString(properties::DevicePath(), "\\\\.\\PhysicalDrive" + std::to_string(index));
            device->setString(properties::SerialNumber(), "SERIAL" + std::to_string(index));
            if (index == 0) {
                device->setString(properties::PNPString(), "SCSI\\DISK&VEN_ACME\\4&1B2C3D&0&000000");
                qvk::core::PropertyMap partition;
                partition.setString(properties::Path(), "C:\\");
                device->partitions.push_back(partition);
            }
            if (index == 2) {
                device->setBool(properties::CSMI(), true);
                device->setInt32(properties::SCSIPortNumber(), 3);
                device->properties.add(qvk::core::Property(properties::SASAddress(), address, sizeof(address)));
            }
            devices.devices.push_back(device);
        }
        return devices;
    }();
    return manager;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    marlux::fuzz::buildEveryLogRecord();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const qvk::core::DeviceManager& manager = scan();
    for (const char* key :
         {"Index", "SerialNumber", "CSMIIdentifiers", "DriveId", "DriveLetter", "Path", "Generic", "Unknown"}) {
        // The value as the bytes arrived: no terminating zero is promised.
        const qvk::core::Property identifier(qvk::core::Property(key, key, "string"), data,
                                             static_cast<std::uint32_t>(std::min<std::size_t>(size, UINT32_MAX)));
        const std::shared_ptr<Device> found = manager.GetDevice(identifier);
        FUZZ_CHECK(found == nullptr ||
                   std::find(manager.devices.begin(), manager.devices.end(), found) != manager.devices.end());
    }
    return 0;
}
