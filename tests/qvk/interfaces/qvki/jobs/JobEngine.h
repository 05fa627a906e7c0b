#pragma once

// The job engine as a library user holds it, on the built-in workstation: synchronous,
// with the disk-drive finder, a product identifier that applies the product catalogue,
// and every job of this folder registered. A request goes in as XML text and the
// response comes back as text, its "identifier" (an address) written as "ID".
//
// Until the NVMe finder extension exists, a stand-in gives the drive on the maker's NVMe
// driver (\\.\PHYSICALDRIVE5) what that extension gives it: the driver's port as its
// NVMe command path, its namespace and the maker's NVMe flag.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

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
#include "qvk/interfaces/qvki/interface/QVKInterface.h"
#include "qvk/interfaces/qvki/jobs/HealthMetricsJob.h"
#include "qvk/interfaces/qvki/jobs/NVMeFeaturesJob.h"
#include "qvk/interfaces/qvki/jobs/PowerGovernorJob.h"
#include "qvk/interfaces/qvki/jobs/VoraxSSDJob.h"
#include "wire/nvme/Queue.h"

namespace marlux::testing {

inline constexpr char workstationNvmeDisk[] = "\\\\.\\PHYSICALDRIVE5";
inline constexpr char workstationNvmePort[] = "\\\\.\\Scsi3:";
inline constexpr char workstationNvmeSerial[] = "PHYU0800B1142W8";
inline constexpr char workstationSataSerial[] = "QJ2240A01234480GN";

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

class JobEngine : public ::testing::Test {
protected:
    std::shared_ptr<platform::sim::Machine> machine = workstation();
    platform::sim::MachineInstall install{machine};
    qvk::interfaces::qvki::QVKInterface engine{true};

    JobEngine()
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

    static std::shared_ptr<platform::sim::Machine> workstation()
    {
        auto made = platform::sim::Machine::fromJson(platform::sim::defaultMachineJson(), "default.json");
        made->clock().setVirtual(true);
        return made;
    }

    // The response to the request text, identifier blanked.
    std::string respond(const std::string& requestText)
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

    // The devices of the last scan, for a test that changes what a drive reports and then
    // sends requests without a rescan.
    std::vector<std::shared_ptr<qvk::core::Device>>& scanned()
    {
        engine.scan();
        return engine.getDeviceManager().devices;
    }

    // The NVMe commands the maker's driver received, in order, with the data sent.
    struct SentNvme {
        wire::nvme::SubmissionEntry entry;
        std::vector<BYTE> data;
    };
    std::vector<SentNvme> nvmeCommands() const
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
            std::memcpy(&sent.entry, request.input.data() + offsetof(NVME_PASS_THROUGH_IOCTL, NVMeCmd),
                        sizeof(sent.entry));
            sent.data.assign(request.input.begin() + header, request.input.end());
            found.push_back(std::move(sent));
        }
        return found;
    }
    // Those of one opcode.
    std::vector<SentNvme> nvmeCommands(BYTE opcode) const
    {
        std::vector<SentNvme> found = nvmeCommands();
        std::erase_if(found, [opcode](const SentNvme& sent) { return sent.entry.dword0.opcode != opcode; });
        return found;
    }

    // The workstation's SATA drive is of a brand no longer served, which refuses every job
    // but the listing when it is selected alone; a test of another job lets it stand for
    // any ATA drive.
    void serveEveryBrand()
    {
        for (const auto& device : scanned()) {
            device->setBool(qvk::core::properties::Orvanta(), false);
        }
    }

    // The response of a "GetProperties" request to job, without a rescan, for the drives
    // of the selectors and the properties named (already written).
    std::string propertiesOf(const std::string& job, const std::vector<std::pair<std::string, std::string>>& selectors,
                             const std::string& named = "");

    std::shared_ptr<qvk::core::Device> deviceWithSerial(const std::string& serial)
    {
        return engine.getDeviceManager().getDeviceBySerialNumber(serial);
    }
};

// A request as text: the job, the type, "Scan" when asked, the top-level properties
// (already written) and the requested properties (already written), and one device
// selector kind and value when given.
struct RequestText {
    RequestText(std::string job, std::string type, bool scan = true, std::string selectorKind = "",
                std::string selector = "", std::string properties = "", std::string requested = "")
        : job(std::move(job)), type(std::move(type)), scan(scan), selectorKind(std::move(selectorKind)),
          selector(std::move(selector)), properties(std::move(properties)), requested(std::move(requested))
    {}

    std::string job;
    std::string type;
    bool scan;
    std::string selectorKind;
    std::string selector;
    std::string properties;
    std::string requested;

    std::string text() const
    {
        std::string out = "<Object name=\"" + job + "\" type=\"" + type + "\">";
        if (scan) {
            out +=
                R"(<Property category="attribute" displayName="Scan" name="Scan" size="0" type="boolean" value="true"/>)";
        }
        out += properties;
        if (!selectorKind.empty()) {
            out += R"(<List name="Devices"><Object name="Device"><Property category="attribute" name=")" +
                   selectorKind + R"(" type="string" value=")" + selector + R"("/></Object></List>)";
        }
        if (!requested.empty()) {
            out += R"(<Object name="Properties">)" + requested + "</Object>";
        }
        return out + "</Object>";
    }
};

// One "attribute" property as a request writes it.
inline std::string attribute(const std::string& name, const std::string& type, const std::string& value = "")
{
    return R"(<Property category="attribute" name=")" + name + R"(" type=")" + type + R"(" value=")" + value + R"("/>)";
}

// A status object as a response writes it.
inline std::string statusText(int category, int code, const std::string& message)
{
    return R"(<Object category="status"><Property name="Category" value=")" + std::to_string(category) +
           R"("/><Property name="Code" value=")" + std::to_string(code) + R"("/><Property name="Message" value=")" +
           message + R"("/></Object>)";
}

inline const std::string& successText()
{
    static const std::string success = statusText(0, 0, "Completed successfully.");
    return success;
}

// The final response of a job that ran, its status and output written already.
inline std::string responseText(const std::string& job, const std::string& status, const std::string& output)
{
    return R"(<Object category="Job" identifier="ID" name=")" + job +
           R"("><Property name="State" value="7"/><Property name="Progress" value="0"/>)" + status +
           R"(<Object category="Output">)" + output + "</Object></Object>";
}

// The first group of every match of pattern in text, in order.
inline std::vector<std::string> matchesIn(const std::string& text, const std::string& pattern)
{
    std::vector<std::string> found;
    const std::regex expression(pattern);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), expression); it != std::sregex_iterator(); ++it) {
        found.push_back((*it)[1]);
    }
    return found;
}

// The names of the "attribute" properties in text, in order.
inline std::vector<std::string> propertyNamesIn(const std::string& text)
{
    return matchesIn(text, R"re(<Property category="attribute"[^>]* name="([^"]*)")re");
}

// The request text with a "Devices" list of one selector per (kind, value) pair.
inline std::string selecting(std::string requestText, const std::vector<std::pair<std::string, std::string>>& selectors)
{
    std::string list = R"(<List name="Devices">)";
    for (const auto& [kind, value] : selectors) {
        list += R"(<Object name="Device">)" + attribute(kind, "string", value) + "</Object>";
    }
    const std::string end = "</Object>";
    return requestText.insert(requestText.size() - end.size(), list + "</List>");
}

inline std::string JobEngine::propertiesOf(const std::string& job,
                                           const std::vector<std::pair<std::string, std::string>>& selectors,
                                           const std::string& named)
{
    return respond(selecting(RequestText{job, "GetProperties", false, "", "", "", named}.text(), selectors));
}

} // namespace marlux::testing
