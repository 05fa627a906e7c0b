// Discovery on whatever the drivers answer: a SCSI port, a volume and the storage-class-
// memory bus whose every request is answered with the input, cut to the caller's buffer.
// The CSMI and NVMe extensions, the NVDIMM finder and the volume topology query read
// their counts, records and masks from it: none reads past what came back or asks for
// more than it bounds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/sim/Machine.h"
#include "platform/sim/drivers/Driver.h"
#include "qvk/command_paths/win/block/command_path_block/CommandPath_Block.h"
#include "qvk/connections/win/connection_path/Connection_Path.h"
#include "qvk/core/Device.h"
#include "qvk/core/Properties.h"
#include "qvk/device_finder_extensions/win/device_finder_extension_csmi/DeviceFinderExtension_CSMI.h"
#include "qvk/device_finder_extensions/win/device_finder_extension_nvme/DeviceFinderExtension_NVME.h"
#include "qvk/device_finders/win/device_finder_nvdimm/DeviceFinder_NVDIMM.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

namespace properties = qvk::core::properties;

constexpr char portPath[] = "\\\\.\\Scsi3:";
constexpr char volumePath[] = "\\\\.\\PhysicalDrive3";

// Answers every control code with the input, cut to the caller's buffer.
class EchoDriver : public platform::sim::Driver {
public:
    explicit EchoDriver(std::vector<BYTE> reply) : reply_(std::move(reply)) {}
    std::string type() const override { return "echo"; }
    void save(platform::sim::JsonWriter&) const override {}
    DWORD control(platform::sim::IoRequest& request) override
    {
        const std::size_t count = std::min(reply_.size(), request.output.size());
        if (count > 0) {
            request.writeOutput(0, reply_.data(), count);
        }
        request.bytesReturned = static_cast<DWORD>(count);
        return ERROR_SUCCESS;
    }

private:
    std::vector<BYTE> reply_;
};

constexpr const char* machineJson = R"({"clock": "virtual", "deviceTree": [
  {"instanceId": "PCI\\VEN_7A51&DEV_2822\\3&1&0&B9", "values": {"Service": "vexmor"}, "scsiPort": 3}]})";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool logging = (marlux::fuzz::buildEveryLogRecord(), true);
    (void)logging;
    const std::vector<BYTE> reply(data, data + size);
    auto machine = platform::sim::Machine::fromJson(machineJson);
    platform::sim::MachineInstall install(machine);
    for (const char* path : {portPath, volumePath, "\\\\.\\SCMROOT"}) {
        machine->addEndpoint(path, std::make_shared<EchoDriver>(reply));
    }

    // A volume on the port, as the disk-drive finder lists it, with its block path.
    qvk::core::DeviceScanList devices;
    auto volume = std::make_unique<qvk::core::Device>();
    volume->setString(properties::DevicePath(), volumePath);
    volume->setInt32(properties::SCSIPortNumber(), 3);
    auto connection = std::make_shared<qvk::connections::path::Connection>(volumePath);
    FUZZ_CHECK(connection->open() == qvk::core::Status());
    volume->addCommandPath(std::make_shared<qvk::command_paths::block::CommandPath>(connection));
    devices.push_back(std::move(volume));

    qvk::device_finder_extensions::csmi::DeviceFinderExtension csmi;
    csmi.scan(devices);
    for (const auto& entry : csmi.helper.retrieveDeviceTopologyMemberModels(*devices.front())) {
        FUZZ_CHECK(entry.model.find('\0') == std::string::npos);
    }
    qvk::device_finder_extensions::nvme::DeviceFinderExtension nvme;
    nvme.scan(devices);
    qvk::device_finders::nvdimm::DeviceFinder().scan(devices);
    for (const auto& device : devices) {
        FUZZ_CHECK(device->getString(properties::DevicePath()).find('\0') == std::string::npos);
    }
    return 0;
}
