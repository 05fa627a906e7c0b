#include "tests/qvk/interfaces/qvki/jobs/JobEngine.h"

#include <cstddef>
#include <cstring>
#include <regex>

#include "platform/sim/Machine.h"
#include "platform/sim/ProgramMachine.h"
#include "platform/win32/Scsi.h"
#include "platform/win32/VoraxDrivers.h"
#include "qvk/command_paths/win/nvme/command_path_nvme_pqv/CommandPath_NVME_PQV.h"
#include "qvk/connections/win/connection_path/Connection_Path.h"
#include "qvk/core/Device.h"
#include "qvk/core/DeviceFinderExtension.h"
#include "qvk/core/DeviceManager.h"
#include "qvk/core/ProductIdentifier.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/core/XmlConverter.h"
#include "qvk/core/XmlElement.h"
#include "qvk/device_finders/win/device_finder_disk_drives/DeviceFinder_DiskDrives.h"
#include "qvk/features/product_identifiers/ProductCatalogue.h"
#include "qvk/interfaces/qvki/interface/Job.h"
#include "qvk/interfaces/qvki/jobs/HealthMetricsJob.h"
#include "qvk/interfaces/qvki/jobs/NVMeFeaturesJob.h"
#include "qvk/interfaces/qvki/jobs/PowerGovernorJob.h"
#include "qvk/interfaces/qvki/jobs/VoraxSSDJob.h"

namespace marlux::testing {

namespace {

class CatalogueIdentifier : public qvk::core::ProductIdentifier {
public:
    qvk::core::Status identify(qvk::core::Device& device) override
    {
        qvk::features::product_identifiers::matchAllProductGroups(device);
        return qvk::core::status::completedSuccessfully();
    }
    std::unique_ptr<qvk::core::ProductIdentifier> clone() const override
    {
        return std::make_unique<CatalogueIdentifier>(*this);
    }
};

class NvmeStandIn : public qvk::core::DeviceFinderExtension {
public:
    NvmeStandIn() : DeviceFinderExtension("NVME") {}
    void scan(qvk::core::DeviceScanList& devices) override
    {
        for (const auto& device : devices) {
            if (device->getString(qvk::core::properties::DevicePath()) != workstationNvmeDisk) {
                continue;
            }
            auto connection = std::make_shared<qvk::connections::path::Connection>(workstationNvmePort);
            if (connection->open() != qvk::core::status::completedSuccessfully()) {
                continue;
            }
            auto path = std::make_shared<qvk::command_paths::nvme::pqv::CommandPath>(connection);
            device->addCommandPath(path);
            device->setCommandSet(qvk::constants::COMMAND_SET_NVME, path->getName());
            device->setBool(qvk::core::properties::VoraxNVMe(), true);
            device->setUint32(qvk::core::properties::NamespaceId(), 1);
        }
    }
    std::unique_ptr<qvk::core::DeviceFinderExtension> clone() const override
    {
        return std::make_unique<NvmeStandIn>(*this);
    }
};

std::shared_ptr<platform::sim::Machine> workstation()
{
    auto made = platform::sim::Machine::fromJson(platform::sim::defaultMachineJson(), "default.json");
    made->clock().setVirtual(true);
    return made;
}

} // namespace

JobEngine::JobEngine() : machine(workstation()), install(std::make_unique<platform::sim::MachineInstall>(machine))
{
    qvk::core::DeviceManager& manager = engine.getDeviceManager();
    qvk::device_finders::disk_drives::DeviceFinder finder;
    manager.addDeviceFinder(finder);
    manager.addDeviceFinderExtension(NvmeStandIn());
    manager.productIdentifiers.push_back(std::make_shared<CatalogueIdentifier>());
    manager.identifyDevices = true;
    engine.registerJob(qvk::interfaces::qvki::VoraxSSDJob());
    engine.registerJob(qvk::interfaces::qvki::NVMeFeaturesJob());
    engine.registerJob(qvk::interfaces::qvki::PowerGovernorJob());
    engine.registerJob(qvk::interfaces::qvki::HealthMetricsJob());
}

JobEngine::~JobEngine() = default;

std::string JobEngine::respond(const std::string& requestText)
{
    std::unique_ptr<qvk::core::xml::XmlElement> parsed = qvk::core::xml::convert::toXml(requestText);
    auto* request = dynamic_cast<qvk::core::xml::XmlObject*>(parsed.get());
    EXPECT_NE(request, nullptr) << requestText;
    if (request == nullptr) {
        return {};
    }
    qvk::interfaces::qvki::Job* identity = nullptr;
    engine.runJob(*request, identity);
    std::unique_ptr<qvk::core::xml::XmlElement> response;
    EXPECT_EQ(engine.getResult(identity, response), qvk::core::status::completedSuccessfully());
    std::string text;
    response->write(text);
    return std::regex_replace(text, std::regex("identifier=\"[0-9]+\""), "identifier=\"ID\"");
}

std::vector<std::shared_ptr<qvk::core::Device>>& JobEngine::scanned()
{
    engine.scan();
    return engine.getDeviceManager().devices;
}

std::vector<JobEngine::SentNvme> JobEngine::nvmeCommands() const
{
    constexpr std::size_t header = offsetof(NVME_PASS_THROUGH_IOCTL, DataBuffer);
    std::vector<SentNvme> found;
    for (const platform::sim::Request& request : machine->requests()) {
        if (request.kind != platform::sim::Request::Kind::Control || request.code != IOCTL_SCSI_MINIPORT ||
            request.input.size() < header ||
            std::memcmp(request.input.data() + offsetof(SRB_IO_CONTROL, Signature), "NvmeMini", 8) != 0) {
            continue;
        }
        SentNvme sent{};
        std::memcpy(&sent.entry, request.input.data() + offsetof(NVME_PASS_THROUGH_IOCTL, NVMeCmd), sizeof(sent.entry));
        sent.data.assign(request.input.begin() + header, request.input.end());
        found.push_back(std::move(sent));
    }
    return found;
}

std::vector<JobEngine::SentNvme> JobEngine::nvmeCommands(BYTE opcode) const
{
    std::vector<SentNvme> found = nvmeCommands();
    std::erase_if(found, [opcode](const SentNvme& sent) { return sent.entry.dword0.opcode != opcode; });
    return found;
}

void JobEngine::serveEveryBrand()
{
    for (const auto& device : scanned()) {
        device->setBool(qvk::core::properties::Orvanta(), false);
    }
}

std::string JobEngine::propertiesOf(const std::string& job,
                                    const std::vector<std::pair<std::string, std::string>>& selectors,
                                    const std::string& named)
{
    return respond(selecting(RequestText{job, "GetProperties", false, "", "", "", named}.text(), selectors));
}

std::shared_ptr<qvk::core::Device> JobEngine::deviceWithSerial(const std::string& serial)
{
    return engine.getDeviceManager().getDeviceBySerialNumber(serial);
}

std::vector<std::string> matchesIn(const std::string& text, const std::string& pattern)
{
    std::vector<std::string> found;
    const std::regex expression(pattern);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), expression); it != std::sregex_iterator(); ++it) {
        found.push_back((*it)[1]);
    }
    return found;
}

std::vector<std::string> propertyNamesIn(const std::string& text)
{
    return matchesIn(text, R"re(<Property category="attribute"[^>]* name="([^"]*)")re");
}

} // namespace marlux::testing
