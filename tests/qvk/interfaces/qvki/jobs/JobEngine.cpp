/*
 * Builds the job engine the tests drive and the text helpers around it. The constructor reads the
 * workstation from JSON, installs it as the simulated machine, creates the drive feature, and
 * takes the feature's engine by reference before registering the extra jobs. After that, `respond`
 * turns request text into response text, `scanned`, `serveEveryBrand` and `deviceWithSerial` read
 * or change the last scan's devices, and `nvmeCommands` decodes the machine's request log.
 * `matchesIn` and `propertyNamesIn` pull values out of response text with regular expressions.
 */
#include "tests/qvk/interfaces/qvki/jobs/JobEngine.h"

#include <cstddef>
#include <cstring>
#include <regex>

#include "marlux/VoraxSSDFeature.h"
#include "platform/sim/Machine.h"
#include "platform/sim/ProgramMachine.h"
#include "platform/win32/Scsi.h"
#include "platform/win32/VoraxDrivers.h"
#include "qvk/core/Device.h"
#include "qvk/core/DeviceManager.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/XmlConverter.h"
#include "qvk/core/XmlElement.h"
#include "qvk/interfaces/qvki/interface/Job.h"
#include "qvk/interfaces/qvki/jobs/EnduranceAnalyzerJob.h"
#include "qvk/interfaces/qvki/jobs/HealthMetricsJob.h"
#include "qvk/interfaces/qvki/jobs/LatencyTrackingJob.h"
#include "qvk/interfaces/qvki/jobs/MaxAddressJob.h"
#include "qvk/interfaces/qvki/jobs/NVMeFeaturesJob.h"
#include "qvk/interfaces/qvki/jobs/PowerGovernorJob.h"
#include "qvk/interfaces/qvki/jobs/SecurityInformationJob.h"

namespace marlux::testing {

namespace {

// The clock is made virtual here, before the install or the tool ever see the machine.
std::shared_ptr<platform::sim::Machine> workstation(std::string_view text)
{
    auto made = platform::sim::Machine::fromJson(text, "default.json");
    made->clock().setVirtual(true);
    return made;
}

} // namespace

JobEngine::JobEngine() : JobEngine(platform::sim::defaultMachineJson()) {}

// Members are built in their declaration order: machine, install, tool, then engine. The engine is
// a reference into `tool->jobs()`, so the tool must already exist when it binds.
JobEngine::JobEngine(std::string_view machineText)
    : machine(workstation(machineText)), install(std::make_unique<platform::sim::MachineInstall>(machine)),
      tool(std::make_unique<voraxssd::VoraxSSDFeature>()), engine(tool->jobs())
{
    // These jobs sit beside the ones the feature already brought into the engine.
    engine.registerJob(qvk::interfaces::qvki::EnduranceAnalyzerJob());
    engine.registerJob(qvk::interfaces::qvki::HealthMetricsJob());
    engine.registerJob(qvk::interfaces::qvki::LatencyTrackingJob());
    engine.registerJob(qvk::interfaces::qvki::MaxAddressJob());
    engine.registerJob(qvk::interfaces::qvki::NVMeFeaturesJob());
    engine.registerJob(qvk::interfaces::qvki::PowerGovernorJob());
    engine.registerJob(qvk::interfaces::qvki::SecurityInformationJob());
}

// Defined here and not in the header, because the header only forward-declares `Machine`,
// `MachineInstall` and `VoraxSSDFeature`, and `unique_ptr` needs the complete types to destroy
// them.
JobEngine::~JobEngine() = default;

std::string JobEngine::respond(const std::string& requestText)
{
    std::unique_ptr<qvk::core::xml::XmlElement> parsed = qvk::core::xml::convert::toXml(requestText);
    auto* request = dynamic_cast<qvk::core::xml::XmlObject*>(parsed.get());
    // This is `EXPECT` and not `ASSERT`, so the test goes on and the caller gets an empty string
    // when the text does not parse to an object.
    EXPECT_NE(request, nullptr) << requestText;
    if (request == nullptr) {
        return {};
    }
    qvk::interfaces::qvki::Job* identity = nullptr;
    engine.runJob(*request, identity);
    std::unique_ptr<qvk::core::xml::XmlElement> response;
    // A job's refusal is written into the response's own status object, so this status is expected
    // to be success even for a refused request.
    EXPECT_EQ(engine.getResult(identity, response), qvk::core::status::completedSuccessfully());
    std::string text;
    response->write(text);
    // The identifier is the job's address in decimal digits. It changes from run to run, so it is
    // replaced to let expected texts stay fixed.
    return std::regex_replace(text, std::regex("identifier=\"[0-9]+\""), "identifier=\"ID\"");
}

std::vector<std::shared_ptr<qvk::core::Device>>& JobEngine::scanned()
{
    // Each call rescans and returns the manager's own vector, so changes made to these devices
    // hold until the next scan.
    engine.scan();
    return engine.getDeviceManager().devices;
}

std::vector<JobEngine::SentNvme> JobEngine::nvmeCommands() const
{
    // Everything before `DataBuffer` is the SRB header and the command itself, and every byte from
    // there on is the command's data.
    constexpr std::size_t header = offsetof(NVME_PASS_THROUGH_IOCTL, DataBuffer);
    std::vector<SentNvme> found;
    for (const platform::sim::Request& request : machine->requests()) {
        // Only miniport control requests that are long enough to hold the header and that carry
        // the 8-byte "NvmeMini" signature count as NVMe commands.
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
    // Filters on the opcode in `dword0`, so the order in which the commands were sent is kept.
    std::erase_if(found, [opcode](const SentNvme& sent) { return sent.entry.dword0.opcode != opcode; });
    return found;
}

void JobEngine::serveEveryBrand()
{
    // `scanned()` rescans first, so the flag is cleared on fresh devices, and the requests that
    // follow must not ask for a rescan.
    for (const auto& device : scanned()) {
        device->setBool(qvk::core::properties::Orvanta(), false);
    }
}

std::string JobEngine::propertiesOf(const std::string& job,
                                    const std::vector<std::pair<std::string, std::string>>& selectors,
                                    const std::string& named)
{
    // The scan flag is false, so the request runs on the devices of the last scan, with their
    // flags as a test set them.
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
    // Takes capture group 1 of every match, so each pattern must have at least one group.
    for (auto it = std::sregex_iterator(text.begin(), text.end(), expression); it != std::sregex_iterator(); ++it) {
        found.push_back((*it)[1]);
    }
    return found;
}

std::vector<std::string> propertyNamesIn(const std::string& text)
{
    // Only properties of category "attribute" match, so the Category, Code and Message properties
    // of a status are left out.
    return matchesIn(text, R"re(<Property category="attribute"[^>]* name="([^"]*)")re");
}

} // namespace marlux::testing
