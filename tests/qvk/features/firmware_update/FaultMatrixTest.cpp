// Never neither: for every road of the update (each protocol and driver, multi-stage, the
// custom ATA flows, commit action, no reset, the store module, a refused image), on a drive
// that checks its images and on a careless one, every call of the update failed, its
// answer lost, or the power lost at it leaves the old firmware or a new one, as a fresh
// identification of the drive shows now and after a power cycle, and the update reports a
// failure whenever the firmware asked for does not run and no reboot brings it. A careless
// sender fails the same check. Virtual time throughout.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/sim/Machine.h"
#include "tests/support/LogCapture.h"
#include "platform/sim/devices/FirmwareImage.h"
#include "qvk/command_paths/win/ata/command_path_ata_msft/CommandPath_ATA_MSFT.h"
#include "platform/sim/devices/NvmeDrive.h"
#include "platform/sim/drivers/InboxDiskDriver.h"
#include "platform/win32/Scsi.h"
#include "platform/win32/Storage.h"
#include "qvk/command_paths/win/fmi/command_path_fmi_msft/CommandPath_FMI_MSFT.h"
#include "qvk/command_paths/win/generic_ioctl/command_path_generic_ioctl/CommandPath_Generic_IOCTL.h"
#include "qvk/command_paths/win/nvme/command_path_nvme_msft/CommandPath_NVME_MSFT.h"
#include "qvk/command_paths/win/nvme/command_path_nvme_msft_8_1/CommandPath_NVME_MSFT_8_1.h"
#include "qvk/command_paths/win/nvme/command_path_nvme_pqv/CommandPath_NVME_PQV.h"
#include "qvk/command_paths/win/nvme/command_path_nvme_vsx/CommandPath_NVME_VSX.h"
#include "qvk/command_paths/win/scsi/command_path_scsi_msft/CommandPath_SCSI_MSFT.h"
#include "qvk/connections/win/connection_path/Connection_Path.h"
#include "qvk/core/Command.h"
#include "qvk/core/Device.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/features/firmware_update/FirmwareUpdate.h"
#include "qvk/features/firmware_update/SendFirmware_NVMe.h"
#include "qvk/commands/commands_nvme/Commands_NVME.h"
#include "qvk/features/ppid/PPID.h"
#include "qvk/features/product_identifiers/ProductLists.h"
#include "qvk/protocol_identifiers/ata/ProtocolIdentifier_ATA.h"
#include "qvk/protocol_identifiers/fmi/ProtocolIdentifier_FMI.h"
#include "qvk/protocol_identifiers/nvme/ProtocolIdentifier_NVME.h"
#include "qvk/protocol_identifiers/scsi/ProtocolIdentifier_SCSI.h"
#include "qvk/protocol_identifiers/win/ProtocolIdentifier_System.h"
#include "tests/qvk/features/firmware_update/FirmwareMatrixRoads.h"
#include "tests/support/MachineFixture.h"
#include "tests/support/TemporaryFolder.h"
#include "wire/nvme/Admin.h"
#include "wire/nvme/Queue.h"

namespace {

using marlux::testing::Road;
using platform::sim::Fault;
using platform::sim::Machine;
using platform::sim::Request;
using qvk::core::Status;
using qvk::features::firmware_update::FirmwareUpdate;
namespace properties = qvk::core::properties;

// A device on a path of the machine, identified by the identifier given.
template <class Path, class Identifier>
std::shared_ptr<qvk::core::Device> identified(const char* devicePath, const char* commandSet)
{
    auto connection = std::make_shared<qvk::connections::path::Connection>(devicePath);
    if (connection->open() != qvk::core::status::completedSuccessfully()) {
        return nullptr;
    }
    auto path = std::make_shared<Path>(connection);
    auto device = std::make_shared<qvk::core::Device>();
    device->setCommandSet(commandSet, path->getName());
    device->addCommandPath(path);
    device->addProtocolIdentifier(Identifier());
    device->identify().ignore(); // the revision read is what is judged
    device->setBool(properties::Vorax(), true);
    return device;
}

// An NVMe drive on the port of its driver: the driver's NVMe path, the generic path for
// the controller reset, identified.
// A member of the RAID driver's set is addressed by its target.
template <class Path>
std::shared_ptr<qvk::core::Device> nvmeDrive(const char* port, bool inbox, std::optional<std::uint32_t> raidTarget = {})
{
    auto connection = std::make_shared<qvk::connections::path::Connection>(port);
    if (connection->open() != qvk::core::status::completedSuccessfully()) {
        return nullptr;
    }
    auto path = std::make_shared<Path>(connection);
    auto device = std::make_shared<qvk::core::Device>();
    if (raidTarget) {
        device->setUint32(properties::TargetID(), *raidTarget);
        device->setBool(properties::IsCommandPathNVMeVSX(), true);
    }
    device->setCommandSet(qvk::constants::COMMAND_SET_NVME, path->getName());
    device->addCommandPath(path);
    namespace generic = qvk::command_paths::generic_ioctl;
    generic::CommandPath::registerConnection(*device, generic::HandleType::ScsiHandle, connection);
    device->addProtocolIdentifier(qvk::protocol_identifiers::nvme::ProtocolIdentifier());
    device->identify().ignore(); // the revision read is what is judged
    device->setBool(properties::Vorax(), true);
    device->setBool(properties::IsCommandPathNVMeMSFT(), inbox);
    return device;
}

// The inbox driver's drive identified through its NVMe path, then updated through the
// firmware miniport requests, which carry nothing but the two firmware commands; as on a
// system with only those, the drive's disk tells its revision afterwards.
std::shared_ptr<qvk::core::Device> firmwareMiniportDrive()
{
    auto device = nvmeDrive<qvk::command_paths::nvme::msft::CommandPath>("\\\\.\\Scsi2:", true);
    if (!device) {
        return nullptr;
    }
    device->setString(properties::DevicePath(), "\\\\.\\PhysicalDrive2");
    device->addProtocolIdentifier(qvk::protocol_identifiers::system::ProtocolIdentifier());
    auto connection = std::make_shared<qvk::connections::path::Connection>("\\\\.\\Scsi2:");
    if (connection->open() != qvk::core::status::completedSuccessfully()) {
        return nullptr;
    }
    auto path = std::make_shared<qvk::command_paths::nvme::msft_8_1::CommandPath>(connection);
    device->addCommandPath(path);
    device->setCommandSet(qvk::constants::COMMAND_SET_NVME, path->getName());
    return device;
}

std::function<void(Machine&)> resetOf(const char* id)
{
    return [id](Machine& machine) {
        const auto model = std::dynamic_pointer_cast<platform::sim::NvmeDrive>(machine.device(id));
        machine.act([&](platform::sim::DeviceEffects& effects) { model->reset(effects); });
    };
}

std::vector<BYTE> image(platform::sim::FirmwareProtocol protocol, const char* family, const char* revision,
                        std::size_t bodyBytes, std::vector<std::string> sources = {})
{
    platform::sim::FirmwareImageTarget target;
    target.protocol = protocol;
    target.family = family;
    target.newRevision = revision;
    target.sourceRevisions = std::move(sources);
    std::vector<BYTE> body(bodyBytes);
    for (std::size_t i = 0; i < bodyBytes; ++i) {
        body[i] = static_cast<BYTE>(i * 13 + 1);
    }
    return platform::sim::buildFirmwareImage(target, body);
}

// The maker's driver's drive keeps its first slot read-only.
qvk::core::PropertyMap slotTwo()
{
    qvk::core::PropertyMap parameters;
    parameters.setUint8(properties::FirmwareSlot(), 2);
    return parameters;
}

std::string productsMachine()
{
    return marlux::testing::machineFixtureText("products.json");
}

// An ATA drive of the products machine with the product its custom update flow needs.
std::function<std::shared_ptr<qvk::core::Device>()> customFlowDrive(const char* devicePath, std::string_view product)
{
    return [devicePath, product] {
        auto device =
            identified<qvk::command_paths::ata::msft::CommandPath, qvk::protocol_identifiers::ata::ProtocolIdentifier>(
                devicePath, qvk::constants::COMMAND_SET_ATA);
        if (device) {
            device->setString(properties::Product(), std::string(product));
        }
        return device;
    };
}

// The SAS drive of the inbox machine.
std::shared_ptr<qvk::core::Device> sasDrive()
{
    return identified<qvk::command_paths::scsi::msft::CommandPath, qvk::protocol_identifiers::scsi::ProtocolIdentifier>(
        "\\\\.\\PhysicalDrive1", qvk::constants::COMMAND_SET_SCSI);
}

constexpr char makersFamily[] = "VORAX YUPW2WZ800G8Y";
constexpr char raidFamily[] = "VORAX TTUH1PV400G4M";

std::vector<BYTE> makersImage(const char* revision, std::size_t bodyBytes = 9'000)
{
    return image(platform::sim::FirmwareProtocol::Nvme, makersFamily, revision, bodyBytes);
}

// The maker's driver's drives of nvme.json: one whose first slot is read-only, one whose
// first slot takes the image it runs.
std::shared_ptr<qvk::core::Device> makersDrive()
{
    return nvmeDrive<qvk::command_paths::nvme::pqv::CommandPath>("\\\\.\\Scsi3:", false);
}

std::shared_ptr<qvk::core::Device> debugDriversDrive()
{
    return nvmeDrive<qvk::command_paths::nvme::pqv::CommandPath>("\\\\.\\Scsi4:", false);
}

qvk::core::PropertyMap slotTwoAction(std::uint8_t action)
{
    qvk::core::PropertyMap parameters = slotTwo();
    parameters.setUint8(properties::CommitAction(), action);
    return parameters;
}

qvk::core::PropertyMap noReset()
{
    qvk::core::PropertyMap parameters;
    parameters.setBool(properties::NoReset(), true);
    return parameters;
}

constexpr std::size_t makersDriverRoad = 4;

// Commands a controller fails after its reset: more than the wait for it after the reset on
// the maker's driver asks (one Identify a second for the path's 200 s), fewer than the
// update's own identification after it rides out.
constexpr unsigned silentPastTheResetWait = 203;

// The image with its last byte changed: whole, but not what its checksum says.
std::vector<BYTE> corrupted(std::vector<BYTE> image)
{
    image.back() = static_cast<BYTE>(~image.back());
    return image;
}

// A road of the list given its image corrupted, under a name of its own.
Road withBrokenImage(Road road, const char* name)
{
    road.name = name;
    road.images = {corrupted(road.images.front())};
    road.revisions = {};
    road.kind = marlux::testing::Images::Broken;
    return road;
}

// The machine file with a SAS drive that refuses images without saying so.
std::string quietlyRefusing(const std::string& json, const char* model)
{
    return marlux::testing::withModelMember(json, model, "\"refusesQuietly\": true");
}

// The machine file with a drive that fails commands for a while after each reset.
std::string silentAfterReset(const std::string& json, const char* model, unsigned commands)
{
    return marlux::testing::withModelMember(json, model, "\"silentAfterReset\": " + std::to_string(commands));
}

// The product versions of kernel32 of the systems the inbox driver's roads run on: the one
// of the README's default machine, and Windows 8.1's. Below 10.0.10240.16405 the tool sends
// its own controller reset after the inbox driver's activation (and its firmware
// miniport's); from there on the driver's own activation needs none.
constexpr char currentKernel[] = "10.0.19041.3570";
constexpr char windows81Kernel[] = "6.3.9600.16384";

// The machine file with the system's kernel32 of a product version; one that already has a
// system part throws, so a road never runs on a version it did not mean.
std::string onKernel(const std::string& json, const std::string& productVersion)
{
    if (json.empty() || json.front() != '{' || json.find("\"system\":") != std::string::npos) {
        throw std::invalid_argument("the machine file cannot take a system part");
    }
    return R"({"system": {"directory": "C:\\Windows\\system32", "files": [{"path": )"
           R"("C:\\Windows\\system32\\kernel32.dll", "fileVersion": ")" +
           productVersion + R"(", "productVersion": ")" + productVersion + R"("}]},)" + json.substr(1);
}

// The machine file with an NVMe drive that goes back to the slot it ran before when the
// image an activation loads is broken.
std::string revertingBrokenImages(const std::string& json, const char* model)
{
    return marlux::testing::withModelMember(json, model, "\"revertsBrokenImage\": true");
}

// The machine file with the NVDIMM keeping what it is given for its next power cycle.
std::string activatingAtPowerCycle(const std::string& json, const char* model)
{
    return marlux::testing::withModelMember(json, model, "\"activatesAtPowerCycle\": true");
}

// The road of the list named so; a name that names none fails the test that asked.
template <class Roads>
auto& roadIn(Roads& list, const std::string& name)
{
    const auto found = std::find_if(list.begin(), list.end(), [&name](const Road& road) { return road.name == name; });
    if (found == list.end()) {
        throw std::invalid_argument("no road is named " + name);
    }
    return *found;
}

const std::vector<Road>& roads()
{
    using namespace qvk::command_paths;
    using marlux::testing::ImageSource;
    namespace lists = qvk::features::product_identifiers::product_lists;
    static const std::vector<Road> all = [] {
        std::vector<Road> list = {
            {"ATA",
             marlux::testing::machineFixtureText("inbox.json"),
             "sata0",
             [] {
                 return identified<ata::msft::CommandPath, qvk::protocol_identifiers::ata::ProtocolIdentifier>(
                     "\\\\.\\PhysicalDrive0", qvk::constants::COMMAND_SET_ATA);
             },
             {image(platform::sim::FirmwareProtocol::Ata, "VORAX HAYJXFCG480G1 SATA 480GB", "G1010150", 300'000)},
             "G1010140",
             {"G1010150"}},
            {"SCSI",
             marlux::testing::machineFixtureText("inbox.json"),
             "sas0",
             sasDrive,
             {image(platform::sim::FirmwareProtocol::Scsi, "OS1600 SAS SSD", "B220", 9'000)},
             "B210",
             {"B220"}},
            {"FMI",
             marlux::testing::machineFixtureText("inbox.json"),
             "nvdimm0",
             [] {
                 return identified<fmi::msft::CommandPath, qvk::protocol_identifiers::fmi::ProtocolIdentifier>(
                     "\\\\.\\PHYSICALNVDIMM1", qvk::constants::COMMAND_SET_FMI);
             },
             {image(platform::sim::FirmwareProtocol::Fmi, "KAVELIN PMM 512GB", "01.03.00", 1'300)},
             "01.02.00",
             {"01.03.00"}},
            // On the default machine's system: the driver activates, the tool sends no reset.
            {"NVMeInboxDriver",
             onKernel(marlux::testing::machineFixtureText("nvme.json"), currentKernel),
             "nvme0",
             [] { return nvmeDrive<nvme::msft::CommandPath>("\\\\.\\Scsi2:", true); },
             {image(platform::sim::FirmwareProtocol::Nvme, "VORAX CSHH9XE512G5T", "E2010490", 300'000)},
             "E2010480",
             {"E2010490"}},
            {"NVMeMakersDriver",
             marlux::testing::machineFixtureText("nvme.json"),
             "nvme1",
             makersDrive,
             {makersImage("Q1320130")},
             "Q1320120",
             {"Q1320130"},
             slotTwo()},
            {"NVMeRaidDriver",
             marlux::testing::machineFixtureText("nvme.json"),
             "raid1",
             [] { return nvmeDrive<nvme::vsx::CommandPath>("\\\\.\\Scsi6:", false, 1); },
             {image(platform::sim::FirmwareProtocol::Nvme, raidFamily, "V3050220", 9'000)},
             "V3050210",
             {"V3050220"}},
            // The firmware miniport's requests serve where the inbox driver has no protocol
            // query, as on Windows 8.1: there the tool's own reset follows the activation.
            {"NVMeFirmwareMiniport",
             onKernel(marlux::testing::machineFixtureText("nvme.json"), windows81Kernel),
             "nvme0",
             [] { return firmwareMiniportDrive(); },
             {image(platform::sim::FirmwareProtocol::Nvme, "VORAX CSHH9XE512G5T", "E2010490", 300'000)},
             "E2010480",
             {"E2010490"}},
            // Each stage's reset before the next; the second commit goes to the slot the first
            // left running.
            {"MultiStage",
             marlux::testing::machineFixtureText("nvme.json"),
             "nvme1",
             makersDrive,
             {image(platform::sim::FirmwareProtocol::Nvme, makersFamily, "Q1320130", 9'000, {"Q1320120"}),
              image(platform::sim::FirmwareProtocol::Nvme, makersFamily, "Q1320140", 9'000, {"Q1320130"})},
             "Q1320120",
             {"Q1320130", "Q1320140"},
             slotTwo()},
            // DOWNLOAD MICROCODE 0Eh: the drive keeps the image for its next power cycle.
            {"AtaDownloadOnly",
             productsMachine(),
             "karvelthorne",
             customFlowDrive("\\\\.\\PhysicalDrive0", lists::ataDownloadOnlyFlowProducts.front()),
             {image(platform::sim::FirmwareProtocol::Ata, "VORAX YVBSLHPB256G1", "KV01A2C0", 200'000)},
             "KV01A2B0",
             {"KV01A2C0"}},
            // 0Eh, then the sender's own 0Fh.
            {"AtaDownloadAndActivate",
             productsMachine(),
             "corvinthe",
             customFlowDrive("\\\\.\\PhysicalDrive1", lists::ataDownloadAndActivateFlowProduct.front()),
             {image(platform::sim::FirmwareProtocol::Ata, "VORAX CZUPWJGC080G4R", "CV20010", 200'000)},
             "CV20000",
             {"CV20010"}},
            // A commit action given: no reset, the image runs from the next one.
            {"CommitAction",
             marlux::testing::machineFixtureText("nvme.json"),
             "nvme1",
             makersDrive,
             {makersImage("Q1320130")},
             "Q1320120",
             {"Q1320130"},
             slotTwoAction(1)},
            // No reset asked: the image goes to the slot the drive runs from, and runs from the
            // next reset.
            {"NoReset",
             marlux::testing::machineFixtureText("nvme.json"),
             "nvme2",
             debugDriversDrive,
             {makersImage("Q1320130")},
             "Q1320120",
             {"Q1320130"},
             noReset()},
            {"StoreModule",
             marlux::testing::machineFixtureText("inbox.json"),
             "sas0",
             sasDrive,
             {image(platform::sim::FirmwareProtocol::Scsi, "OS1600 SAS SSD", "B220", 9'000)},
             "B210",
             {"B220"},
             {},
             ImageSource::Module},
            // An image for another drive: refused, the old firmware stays.
            {"RefusedImage",
             marlux::testing::machineFixtureText("nvme.json"),
             "nvme1",
             makersDrive,
             {image(platform::sim::FirmwareProtocol::Nvme, "VORAX TTUH1PV400G4M", "Q1320130", 9'000)},
             "Q1320120",
             {},
             slotTwo()},
            // The first stage runs, the second is meant for another drive: the update fails on
            // the first stage's firmware.
            {"MultiStageLastRefused",
             marlux::testing::machineFixtureText("nvme.json"),
             "nvme1",
             makersDrive,
             {image(platform::sim::FirmwareProtocol::Nvme, makersFamily, "Q1320130", 9'000, {"Q1320120"}),
              image(platform::sim::FirmwareProtocol::Nvme, "VORAX TTUH1PV400G4M", "Q1320140", 9'000)},
             "Q1320120",
             {"Q1320130", ""},
             slotTwo()},
            // A SAS drive that judges the image once the last WRITE BUFFER completed GOOD: it
            // refuses one for another drive, and only the revision it keeps tells.
            {"ScsiQuietRefusal",
             quietlyRefusing(marlux::testing::machineFixtureText("inbox.json"), "sas0"),
             "sas0",
             sasDrive,
             {image(platform::sim::FirmwareProtocol::Scsi, "ANOTHER SAS SSD", "B220", 9'000)},
             "B210",
             {}},
            // The controller fails the first commands after its reset: the wait for it to
            // answer again rides them out.
            {"SilentAfterReset",
             silentAfterReset(marlux::testing::machineFixtureText("nvme.json"), "nvme1", 3),
             "nvme1",
             makersDrive,
             {makersImage("Q1320130")},
             "Q1320120",
             {"Q1320130"},
             slotTwo()},
        };
        const auto named = [&list](const char* name) -> Road& { return roadIn(list, name); };
        for (const char* name : {"AtaDownloadOnly", "CommitAction", "NoReset"}) {
            named(name).waitsForRestart = true;
        }
        for (const char* name :
             {"NVMeMakersDriver", "MultiStage", "RefusedImage", "MultiStageLastRefused", "SilentAfterReset"}) {
            named(name).resetActivates = true;
        }
        // The inbox driver below the kernel version whose activation needs no reset of the
        // tool's: the tool's reset follows the driver's activation.
        Road olderKernel = named("NVMeInboxDriver");
        olderKernel.name = "NVMeInboxDriverOlderKernel";
        olderKernel.machineJson = onKernel(marlux::testing::machineFixtureText("nvme.json"), windows81Kernel);
        list.push_back(olderKernel);
        // 0Eh, never followed by 0Fh on a member of a RAID set: the drive keeps the image for
        // its next power cycle.
        Road raidMember = named("AtaDownloadAndActivate");
        raidMember.name = "AtaDownloadAndActivateOnARaidMember";
        raidMember.drive = [drive = raidMember.drive] {
            auto device = drive();
            if (device) {
                device->setBool(properties::RAIDMember(), true);
            }
            return device;
        };
        raidMember.waitsForRestart = true;
        list.push_back(raidMember);
        // The NVDIMM answers its activation and runs the image from its next power cycle.
        Road atPowerCycle = named("FMI");
        atPowerCycle.name = "FmiAtPowerCycle";
        atPowerCycle.machineJson = activatingAtPowerCycle(atPowerCycle.machineJson, "nvdimm0");
        atPowerCycle.waitsForRestart = true;
        list.push_back(atPowerCycle);
        // Two stages on it: the first has not run when the second would go, so the update
        // stops there; the power cycle runs the first.
        Road stagesAtPowerCycle = atPowerCycle;
        stagesAtPowerCycle.name = "MultiStageAtPowerCycle";
        stagesAtPowerCycle.images.push_back(
            image(platform::sim::FirmwareProtocol::Fmi, "KAVELIN PMM 512GB", "01.04.00", 1'300));
        stagesAtPowerCycle.revisions = {"01.03.00", ""};
        list.push_back(stagesAtPowerCycle);
        // Every road that puts the image to work, given it corrupted, and every road whose image
        // waits for a restart, where a careless drive's broken image shows only then.
        for (const auto& [road, name] :
             {std::pair{"ATA", "AtaBrokenImage"},
              {"SCSI", "ScsiBrokenImage"},
              {"FMI", "FmiBrokenImage"},
              {"NVMeInboxDriver", "NVMeInboxDriverBrokenImage"},
              {"NVMeInboxDriverOlderKernel", "NVMeInboxDriverOlderKernelBrokenImage"},
              {"NVMeMakersDriver", "NVMeMakersDriverBrokenImage"},
              {"NVMeRaidDriver", "NVMeRaidDriverBrokenImage"},
              {"AtaDownloadAndActivate", "AtaDownloadAndActivateBrokenImage"},
              {"NoReset", "NoResetBrokenImage"},
              {"CommitAction", "CommitActionBrokenImage"},
              {"AtaDownloadOnly", "AtaDownloadOnlyBrokenImage"},
              {"AtaDownloadAndActivateOnARaidMember", "AtaDownloadAndActivateOnARaidMemberBrokenImage"},
              {"FmiAtPowerCycle", "FmiAtPowerCycleBrokenImage"}}) {
            list.push_back(withBrokenImage(named(road), name));
        }
        // A drive that goes back to its previous slot when the image it activated is broken,
        // on each NVMe driver: only the revision the store module names for the update tells
        // that the drive did not take it. The drive runs from a slot the image does not go to.
        const std::string inboxSlots = R"("slots": ["E2010480", ""], "active": 1)";
        const std::string inboxFromSlotTwo = R"("slots": ["E2010470", "E2010480"], "active": 2)";
        for (const auto& [road, name, destination, slots, fromSlotTwo] :
             {std::tuple{"NVMeInboxDriver", "NVMeInboxDriverReverted", "E2010490", inboxSlots, inboxFromSlotTwo},
              {"NVMeMakersDriver", "NVMeMakersDriverReverted", "Q1320130", std::string(), std::string()},
              {"NVMeRaidDriver", "NVMeRaidDriverReverted", "V3050220",
               std::string(R"("slots": ["V3050210", ""], "active": 1)"),
               std::string(R"("slots": ["V3050200", "V3050210"], "active": 2)")},
              {"NVMeInboxDriverOlderKernel", "NVMeInboxDriverOlderKernelReverted", "E2010490", inboxSlots,
               inboxFromSlotTwo},
              {"NVMeFirmwareMiniport", "NVMeFirmwareMiniportReverted", "E2010490", inboxSlots, inboxFromSlotTwo}}) {
            Road reverted = withBrokenImage(named(road), name);
            if (!slots.empty()) {
                reverted.machineJson =
                    marlux::testing::withModelText(reverted.machineJson, reverted.model, slots, fromSlotTwo);
            }
            reverted.machineJson = revertingBrokenImages(reverted.machineJson, reverted.model);
            reverted.source = ImageSource::Module;
            reverted.destination = destination;
            list.push_back(reverted);
        }
        // The RAID driver activates the image with its commit whether a reset follows or not:
        // without one ("NoReset"), too, the revision the store named tells a drive back on its
        // old firmware.
        Road raidWithoutReset = named("NVMeRaidDriverReverted");
        raidWithoutReset.name = "NVMeRaidDriverRevertedWithoutReset";
        raidWithoutReset.parameters = noReset();
        list.push_back(raidWithoutReset);
        // And with a commit action, which no reset of the tool's follows: the image goes to the
        // slot named, one the drive does not run, and runs at once.
        Road raidWithAction = named("NVMeRaidDriverReverted");
        raidWithAction.name = "NVMeRaidDriverRevertedWithAnAction";
        raidWithAction.machineJson = revertingBrokenImages(named("NVMeRaidDriver").machineJson, raidWithAction.model);
        raidWithAction.parameters = slotTwoAction(1);
        list.push_back(raidWithAction);
        // The controller goes back to its previous slot and answers only after the wait for
        // it: a reset that went out is told from one that was not done.
        Road silentThenReverted = withBrokenImage(named("NVMeMakersDriver"), "SilentPastTheWaitThenReverted");
        silentThenReverted.machineJson = silentAfterReset(
            revertingBrokenImages(silentThenReverted.machineJson, "nvme1"), "nvme1", silentPastTheResetWait);
        list.push_back(silentThenReverted);
        return list;
    }();
    return all;
}

const Road& roadNamed(const std::string& name)
{
    return roadIn(roads(), name);
}

using MatrixCase = std::pair<std::size_t, marlux::testing::DriveKind>;

// Every road on a careful drive, and on a careless one unless its image is one a drive
// must refuse (a careless drive runs it), or is broken (it may run it and be left with no
// firmware).
std::vector<MatrixCase> matrixCases()
{
    std::vector<MatrixCase> cases;
    for (std::size_t road = 0; road < roads().size(); ++road) {
        cases.emplace_back(road, marlux::testing::DriveKind::Careful);
        if (roads()[road].kind == marlux::testing::Images::Broken || !roads()[road].refused()) {
            cases.emplace_back(road, marlux::testing::DriveKind::Careless);
        }
    }
    return cases;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) {
        text += "\n  " + line;
    }
    return text;
}

class FaultMatrix : public ::testing::TestWithParam<MatrixCase> {};

TEST_P(FaultMatrix, EveryCallFailedCutOrPowerLostLeavesTheOldOrTheNewFirmwareAndNeverReportsAFalseSuccess)
{
    const auto [index, drive] = GetParam();
    const Road& road = roads()[index];
    const std::vector<std::string> violations = marlux::testing::matrixViolations(road, drive);
    EXPECT_TRUE(violations.empty()) << violations.size() << " cases went wrong:" << joined(violations);
    if (road.name == std::string("NVMeFirmwareMiniport") && drive == marlux::testing::DriveKind::Careful) {
        // The image goes through the miniport's firmware requests, not the storage IOCTLs.
        const auto clean = marlux::testing::runRoad(road, drive, std::nullopt);
        EXPECT_EQ(clean.controlCodes.count(IOCTL_SCSI_MINIPORT), 1u);
        EXPECT_EQ(clean.controlCodes.count(IOCTL_STORAGE_FIRMWARE_DOWNLOAD), 0u);
    }
}

// A careless NVMe sender: it sends every chunk whatever the one before gave, then commits
// and resets the controller.
class CarelessNvmeSender : public qvk::features::firmware_update::SendFirmware_NVMe {
public:
    using SendFirmware_NVMe::SendFirmware_NVMe;

    Status sendFirmware(int, int) override
    {
        constexpr std::uint32_t chunk = 4096;
        qvk::commands::nvme::FirmwareImageDownload command;
        for (std::uint32_t offset = 0; offset < firmwareBinary.size(); offset += chunk) {
            command.submissionQueueEntry.cdw10 = chunk / 4 - 1;
            command.submissionQueueEntry.cdw11 = offset / 4;
            command.transferBytes = chunk;
            qvk::core::Payload data = copyChunk(offset, chunk);
            device->sendCommand(command, data).getStatus().ignore(); // careless: on whatever the chunk gave
        }
        const Status committed = activateFirmware();
        return committed == qvk::core::status::completedSuccessfully() ? nvmeReset() : committed;
    }
};

Status carelessNvmeUpdate(std::shared_ptr<qvk::core::Device> device, const qvk::core::PropertyMap& parameters)
{
    CarelessNvmeSender sender(device, parameters);
    sender.firmwareBinary = parameters.getPayloadList(properties::FirmwareBinaryPayloads()).front();
    return sender.sendFirmware(0, 1);
}

// The check can fail: the careless sender commits after a failed chunk, and a careless
// drive then runs the broken image, which the matrix reports; on the same drive our
// sender passes (the matrix's own case above).
TEST(FaultMatrixCheck, ReportsASenderThatCommitsAfterAFailedChunk)
{
    Road careless = roads()[makersDriverRoad];
    careless.name = "careless sender";
    careless.update = carelessNvmeUpdate;
    const std::vector<std::string> violations =
        marlux::testing::matrixViolations(careless, marlux::testing::DriveKind::Careless);
    const auto brokenAfterFailedChunk =
        std::count_if(violations.begin(), violations.end(), [](const std::string& text) {
            return text.rfind("failed control call", 0) == 0 && text.find("runs \"\"") != std::string::npos;
        });
    EXPECT_GT(brokenAfterFailedChunk, 0) << joined(violations);
    EXPECT_TRUE(marlux::testing::matrixViolations(careless, marlux::testing::DriveKind::Careful).empty());
}

// A road changes its machine file by text: a change that finds nothing to change (no such
// device, or a text its description does not hold, though a later device's does) fails the
// test instead of leaving a road that no longer tests what it names.
TEST(FaultMatrixCheck, AMachineChangeThatFindsNothingToChangeFailsTheTest)
{
    const std::string json = marlux::testing::machineFixtureText("nvme.json");
    const std::string slots = R"("slots": ["Q1320120", "", ""], "active": 1)";
    const std::string changed = marlux::testing::withModelText(json, "nvme1", slots, R"("slots": ["Q1320110"])");
    EXPECT_NE(changed.find(R"("slots": ["Q1320110"])"), std::string::npos);
    EXPECT_EQ(changed.find(slots), std::string::npos);
    EXPECT_THROW(marlux::testing::withModelText(json, "nvme9", slots, "x"), std::invalid_argument);
    EXPECT_THROW(marlux::testing::withModelText(json, "nvme1", R"("active": 7)", "x"), std::invalid_argument);
    EXPECT_THROW(marlux::testing::withModelText(json, "nvme0", slots, "x"), std::invalid_argument); // nvme1's
    EXPECT_THROW(marlux::testing::withModelMember(json, "nvme9", "\"checksImages\": false"), std::invalid_argument);
}

// A test that names a road no road has fails, rather than read past the list.
TEST(FaultMatrixCheck, ARoadNameThatNamesNoRoadFailsTheTest)
{
    EXPECT_EQ(roadNamed("NVMeMakersDriver").model, std::string("nvme1"));
    EXPECT_THROW(roadNamed("NVMeMakersDrivers"), std::invalid_argument);
    EXPECT_THROW(roadNamed(""), std::invalid_argument);
}

// The success of a run whose reset was not done, on a careless drive back on its old
// revision, passes only where that reset is the activation: there the broken image waits in
// its slot for the reboot the run asks for. Where the driver ran the image with its commit,
// it is a false success.
TEST(FaultMatrixCheck, ASuccessWithoutTheResetPassesOnlyWhereTheResetIsTheActivation)
{
    const struct {
        const char* road;
        bool passes;
    } cases[] = {
        {"NVMeMakersDriverReverted", true},      {"SilentPastTheWaitThenReverted", true},
        {"NVMeRaidDriverReverted", false},       {"NVMeInboxDriverOlderKernelReverted", false},
        {"NVMeFirmwareMiniportReverted", false}, {"NVMeRaidDriverBrokenImage", false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.road);
        const Road& road = roadNamed(test.road);
        marlux::testing::RoadOutcome outcome;
        outcome.result = Status(0, "Firmware update successful. Please reboot to apply update.");
        outcome.revision = road.oldRevision;
        outcome.revisionAfterPowerCycle = road.oldRevision;
        EXPECT_EQ(marlux::testing::violationOf(road, marlux::testing::DriveKind::Careless, outcome).empty(),
                  test.passes);
    }
}

// The PPID step on the maker's NVMe driver: the code goes out with the vendor command
// after the firmware and shows in the identify data from the next identification on.
// Later updates replace the code the drive holds, also with the same code again.
TEST(NvmePpidAfterUpdate, EachUpdateWritesTheCallersCodeAndItShowsAtTheNextIdentify)
{
    const Road& road = roads()[4];
    auto machine = Machine::fromJson(road.machineJson, "nvme.json");
    platform::sim::MachineInstall install(machine);
    const auto device = road.drive();
    ASSERT_TRUE(device);
    const auto model = std::dynamic_pointer_cast<platform::sim::NvmeDrive>(machine->device("nvme1"));
    const struct {
        const char* revision;
        const char* code;
    } updates[] = {{"Q1320130", "XYZ"}, {"Q1320140", "ABC"}, {"Q1320150", "ABC"}};
    for (const auto& update : updates) {
        qvk::core::PropertyMap parameters =
            marlux::testing::withImage(road.parameters, image(platform::sim::FirmwareProtocol::Nvme,
                                                              "VORAX YUPW2WZ800G8Y", update.revision, 9'000));
        parameters.setString(properties::PPID(), update.code);
        EXPECT_EQ(FirmwareUpdate(device, parameters).updateFirmware(), qvk::core::status::completedSuccessfully())
            << update.revision;
        EXPECT_EQ(device->getString(properties::Firmware()), update.revision);

        std::string stored;
        machine->act([&](platform::sim::DeviceEffects&) {
            stored.assign(model->vendor.identifyArea.begin() + 20, model->vendor.identifyArea.begin() + 24);
        });
        const std::string expected = std::string(update.code) + '\0';
        EXPECT_EQ(stored, expected) << update.revision;
        device->identify().ignore();
        std::string shown;
        ASSERT_EQ(qvk::features::ppid::PPID(device).getPPID(shown), qvk::core::status::completedSuccessfully());
        EXPECT_EQ(shown, expected) << update.revision;
    }
}

// The hard-reboot product's drive of the products machine, whose controller reset fails
// after the download: when it reports a listed revision afterwards, the run asks for a
// hard reboot soon, otherwise for an ordinary reboot.
TEST(NvmeUpdateWithoutReset, AListedRevisionOfTheHardRebootProductAsksForAHardReboot)
{
    namespace lists = qvk::features::product_identifiers::product_lists;
    const struct {
        std::string revision;
        const char* message;
    } cases[] = {
        {std::string(lists::hardRebootRevisions.back()), "No reset performed after firmware update. Please perform "
                                                         "hard reboot as soon as possible to avoid risk of degrading "
                                                         "the drive!"},
        {"QV1C0300", "Firmware update successful. Please reboot to apply update."},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.revision);
        auto machine = Machine::fromJson(marlux::testing::machineFixtureText("products.json"), "products.json");
        platform::sim::MachineInstall install(machine);
        const auto device = nvmeDrive<qvk::command_paths::nvme::msft::CommandPath>("\\\\.\\Scsi5:", true);
        ASSERT_TRUE(device);
        device->setString(properties::Product(), std::string(lists::hardRebootProducts.front()));
        machine->failNext(IOCTL_STORAGE_RESET_BUS, 1, ERROR_IO_DEVICE);
        const auto parameters = marlux::testing::withImage(
            {}, image(platform::sim::FirmwareProtocol::Nvme, "VORAX QDXMWTRV4417T", test.revision.c_str(), 9'000));
        const marlux::testing::LogCapture log;
        const Status result = FirmwareUpdate(device, parameters).updateFirmware();
        EXPECT_EQ(result, qvk::core::status::completedSuccessfully());
        EXPECT_EQ(result.message(), test.message);
        EXPECT_EQ(log.sitesOf("No reset performed on drive."),
                  std::set<std::string>{"FirmwareUpdate.cpp updateFirmwareBinaries"});
        EXPECT_EQ(device->getString(properties::Firmware()), test.revision);
    }
}

// Two stages on the maker's driver, the bus reset failing after one of them: after the
// first, the second image never goes out and no reboot brings up the revision asked for,
// so the run is a failure that says so; after the last, a reboot does, and the run asks
// for it.
TEST(NvmeUpdateWithoutReset, AResetThatFailsBeforeTheLastStageFailsTheRun)
{
    const struct {
        const char* name;
        unsigned resetsBefore;
        Status expected;
        const char* message;
        std::string runningAfterReboot;
    } cases[] = {
        {"after the first of two", 0, qvk::core::status::firmwareUpdateFailed(),
         "Firmware update incomplete: 1 of 2 firmware stages were sent, then the drive could not be reset for the "
         "next. Please reboot the system and run the firmware update again.",
         "Q1320130"},
        {"after the last", 1, qvk::core::status::completedSuccessfully(),
         "Firmware update successful. Please reboot to apply update.", "Q1320140"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const Road& road = roads()[4];
        auto machine = Machine::fromJson(road.machineJson, "nvme.json");
        platform::sim::MachineInstall install(machine);
        const auto device = road.drive();
        ASSERT_TRUE(device);
        Fault reset{Request::Kind::Control, {}, IOCTL_STORAGE_RESET_BUS, 1, ERROR_IO_DEVICE};
        reset.after = test.resetsBefore;
        machine->injectFault(reset);
        qvk::core::PropertyMap parameters = marlux::testing::withImages(
            road.parameters, {image(platform::sim::FirmwareProtocol::Nvme, "VORAX YUPW2WZ800G8Y", "Q1320130", 9'000),
                              image(platform::sim::FirmwareProtocol::Nvme, "VORAX YUPW2WZ800G8Y", "Q1320140", 9'000)});
        const Status result = FirmwareUpdate(device, parameters).updateFirmware();
        EXPECT_EQ(result, test.expected);
        EXPECT_EQ(result.message(), test.message);
        machine->clearFaults();
        resetOf("nvme1")(*machine);
        EXPECT_EQ(marlux::testing::freshRevision(road), test.runningAfterReboot);
    }
}

// The maker's driver resets the controller after the commit and the tool waits for it to
// answer Identify: a controller that fails commands for a while is waited for; one that
// stays silent past the wait is no reset left undone but a failed update, which says that
// the drive did not answer. Its new firmware runs once the machine was powered off and on.
TEST(NvmeUpdateAfterReset, AControllerSilentPastTheWaitFailsTheUpdateWithItsOwnMessage)
{
    const struct {
        unsigned silentCommands;
        Status expected;
        const char* message;
    } cases[] = {
        {5, qvk::core::status::completedSuccessfully(), "Firmware updated successfully. Please reboot the system."},
        {1'000, qvk::core::status::firmwareUpdateFailed(),
         "Firmware update failed: the drive did not answer after the new firmware was activated. Please power the "
         "system off and on, then check the drive."},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.silentCommands);
        const Road& road = roads()[makersDriverRoad];
        auto machine = Machine::fromJson(silentAfterReset(road.machineJson, "nvme1", test.silentCommands), "nvme.json");
        machine->clock().setVirtual(true);
        platform::sim::MachineInstall install(machine);
        const auto device = road.drive();
        ASSERT_TRUE(device);
        const Status result =
            FirmwareUpdate(device, marlux::testing::withImages(road.parameters, road.images)).updateFirmware();
        EXPECT_EQ(result, test.expected);
        EXPECT_EQ(result.message(), test.message);
        machine->powerCycle();
        EXPECT_EQ(marlux::testing::freshRevision(road), "Q1320130");
    }
}

// The controller stays silent past the maker's driver's wait after its reset, then answers
// a new revision of another length than the old one: where the store module named that
// revision, the drive took the image; with nothing named, only a revision of the same shape
// tells, and the update fails.
TEST(NvmeUpdateAfterReset, ANamedRevisionAnsweredAfterTheWaitIsTheUpdateDone)
{
    const struct {
        const char* name;
        marlux::testing::ImageSource source;
        const char* destination;
        Status expected;
        const char* message;
    } cases[] = {
        {"named by the store", marlux::testing::ImageSource::Module, "Q132013",
         qvk::core::status::completedSuccessfully(), "Firmware updated successfully. Please reboot the system."},
        {"named in lower case", marlux::testing::ImageSource::Module, "q132013",
         qvk::core::status::completedSuccessfully(), "Firmware updated successfully. Please reboot the system."},
        {"named with white space around it", marlux::testing::ImageSource::Module, "\tQ132013  ",
         qvk::core::status::completedSuccessfully(), "Firmware updated successfully. Please reboot the system."},
        {"in an image file", marlux::testing::ImageSource::Memory, nullptr, qvk::core::status::firmwareUpdateFailed(),
         "Firmware update failed."},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        Road road = roads()[makersDriverRoad];
        road.machineJson = silentAfterReset(road.machineJson, road.model, silentPastTheResetWait);
        road.images = {makersImage("Q132013")};
        road.revisions = {"Q132013"};
        road.source = test.source;
        road.destination = test.destination;
        const marlux::testing::RoadOutcome outcome =
            marlux::testing::runRoad(road, marlux::testing::DriveKind::Careful, std::nullopt);
        EXPECT_EQ(outcome.result, test.expected);
        EXPECT_EQ(outcome.result.message(), test.message);
        EXPECT_EQ(outcome.revision, "Q132013");
    }
}

// A store module that names the revision a drive runs asks for a re-flash. A careful drive
// that refuses the image keeps running that revision, which is then no sign that the
// re-flash was done: only a drive that did not run the named revision before shows it took
// the image. The update fails on every protocol, and the drive keeps its firmware.
TEST(NamedRevision, AReflashTheDriveRefusesFailsTheUpdate)
{
    for (const char* name : {"ATA", "SCSI", "FMI", "NVMeInboxDriver", "NVMeMakersDriver", "NVMeRaidDriver"}) {
        SCOPED_TRACE(name);
        Road road = withBrokenImage(roadNamed(name), name);
        road.source = marlux::testing::ImageSource::Module;
        road.destination = road.oldRevision.c_str();
        const marlux::testing::RoadOutcome outcome =
            marlux::testing::runRoad(road, marlux::testing::DriveKind::Careful, std::nullopt);
        EXPECT_EQ(outcome.result, qvk::core::status::firmwareUpdateFailed()) << outcome.result.message();
        EXPECT_EQ(outcome.revision, road.oldRevision);
        EXPECT_EQ(outcome.revisionAfterPowerCycle, road.oldRevision);
    }
}

// What use makes of the road's drive (use(machine, device)) on a fresh machine of the text
// given, in virtual time; fallback, and a failure of the test, when the drive is not found.
template <class Result, class Use>
Result onFreshMachine(const Road& road, const std::string& machineJson, Result fallback, Use use)
{
    auto machine = Machine::fromJson(machineJson, road.name);
    machine->clock().setVirtual(true);
    const marlux::testing::RoadMachineInstall install(machine);
    const auto device = road.drive();
    if (!device) {
        ADD_FAILURE() << road.name << ": the drive was not found";
        return fallback;
    }
    return use(*machine, device);
}

// The controls the machine has served since its requests were last cleared.
unsigned controlsServed(const Machine& machine)
{
    const auto requests = machine.requests();
    return static_cast<unsigned>(std::count_if(requests.begin(), requests.end(), [](const Request& request) {
        return request.kind == Request::Kind::Control;
    }));
}

enum class Report { First, Last };

// The number of controls an update of the road without a fault (whose result is expected)
// has sent at its first or last progress report of a percentage (the sender's own reports
// come before the update's): the first control that report does not precede. A report that
// never came fails the test.
unsigned controlsAtReport(const Road& road, std::uint8_t percent, Report which,
                          const Status& expected = qvk::core::status::completedSuccessfully())
{
    return onFreshMachine(road, road.machineJson, 0u, [&](Machine& machine, const auto& device) {
        machine.clearRequests();
        struct Progress {
            Machine* machine;
            std::vector<std::pair<std::uint8_t, unsigned>> reports; // percent, controls sent
        } progress{&machine, {}};
        FirmwareUpdate update(device, marlux::testing::withImages(road.parameters, road.images));
        update.hookContext = &progress;
        update.progressHook = [](void* context, std::uint8_t reported) {
            auto* at = static_cast<Progress*>(context);
            at->reports.emplace_back(reported, controlsServed(*at->machine));
        };
        EXPECT_EQ(update.updateFirmware(), expected) << road.name;
        const auto matches = [percent](const auto& report) { return report.first == percent; };
        auto reports = progress.reports;
        if (which == Report::Last) {
            std::reverse(reports.begin(), reports.end());
        }
        const auto found = std::find_if(reports.begin(), reports.end(), matches);
        if (found == reports.end()) {
            ADD_FAILURE() << road.name << " reported no " << unsigned{percent} << " %";
            return 0u;
        }
        return found->second;
    });
}

// The controls a clean update sends before its identification of the drive after the last
// stage: the update's own report of 90 % (the images sent) is its last.
unsigned controlsBeforeReidentification(const Road& road)
{
    return controlsAtReport(road, 90, Report::Last);
}

// The controls one identification of the road's drive sends.
unsigned controlsPerIdentification(const Road& road)
{
    return onFreshMachine(road, road.machineJson, 0u, [](Machine& machine, const auto& device) {
        machine.clearRequests();
        device->identify().ignore(); // counted, not judged
        return controlsServed(machine);
    });
}

// The road's update on a fresh machine of the text given, a fault at one of its calls and
// what setUp does to the machine first: its result, the revision read after it, and how
// long it took on the machine's clock.
struct TimedUpdate {
    Status result;
    std::string revision;
    ULONGLONG milliseconds = 0;
};

TimedUpdate timedUpdate(const Road& road, const std::string& machineJson, const std::optional<Fault>& fault,
                        const std::function<void(Machine&)>& setUp = {})
{
    const TimedUpdate notFound{Status(1, 2, "The drive was not found."), "", 0};
    return onFreshMachine(road, machineJson, notFound, [&](Machine& machine, const auto& device) {
        if (setUp) {
            setUp(machine);
        }
        if (fault) {
            machine.injectFault(*fault);
        }
        const ULONGLONG start = machine.clock().counter();
        TimedUpdate timed;
        timed.result =
            FirmwareUpdate(device, marlux::testing::withImages(road.parameters, road.images)).updateFirmware();
        timed.milliseconds = (machine.clock().counter() - start) * 1000 / platform::sim::Clock::frequency();
        timed.revision = device->getString(properties::Firmware());
        return timed;
    });
}

// The road's first identification after the images were sent fails as a whole: every
// control it sends.
Fault firstReidentificationFailed(const Road& road)
{
    Fault busy{Request::Kind::Control, {}, std::nullopt, controlsPerIdentification(road), ERROR_BUSY};
    busy.after = controlsBeforeReidentification(road);
    return busy;
}

// A drive still starting the firmware it was just given fails the whole identification
// after the update, or the commands after its reset: the update asks again a moment later
// and reports the new firmware, on every road that puts the image to work. Where the
// maker's driver waits for the controller after its reset, the drive stays silent past
// that wait. Without the update's own wait, each case fails.
TEST(ReidentificationAfterActivation, ADriveBusyForAMomentIsWaitedFor)
{
    for (const char* name : {"ATA", "SCSI", "FMI", "NVMeInboxDriver", "NVMeInboxDriverOlderKernel", "NVMeMakersDriver",
                             "NVMeRaidDriver", "NVMeFirmwareMiniport", "AtaDownloadAndActivate"}) {
        const Road& road = roadNamed(name);
        struct Case {
            std::string name;
            std::string machineJson;
            std::optional<Fault> fault;
        };
        const Fault busy = firstReidentificationFailed(road);
        ASSERT_GT(busy.after, 0u) << name;
        ASSERT_GT(busy.count, 0u) << name;
        std::vector<Case> cases{{"its first identification failed", road.machineJson, busy}};
        // Not on the firmware miniport's road: there the identification after the update
        // never meets the command the controller fails, so the row would test nothing.
        if (name == std::string("NVMeInboxDriver") || name == std::string("NVMeInboxDriverOlderKernel")) {
            // No wait after the driver's reset, nor after the tool's.
            cases.push_back({"silent for one command after its reset",
                             silentAfterReset(road.machineJson, road.model, 1), std::nullopt});
        } else if (name == std::string("NVMeMakersDriver") || name == std::string("NVMeRaidDriver")) {
            cases.push_back({"silent past the driver's wait after its reset",
                             silentAfterReset(road.machineJson, road.model, silentPastTheResetWait), std::nullopt});
        }
        for (const Case& test : cases) {
            SCOPED_TRACE(std::string(name) + ", " + test.name);
            const TimedUpdate update = timedUpdate(road, test.machineJson, test.fault);
            EXPECT_EQ(update.result, qvk::core::status::completedSuccessfully()) << update.result.toString();
            EXPECT_EQ(update.revision, road.newRevision());
        }
    }
}

// The machine file with the drive able to start new firmware without a reset (FRMW bit 4),
// which the inbox and RAID drivers then ask of it.
std::string activatingWithoutReset(const std::string& json, const char* model)
{
    return marlux::testing::withModelText(json, model, R"("granularity": 1})",
                                          R"("granularity": 1, "activateWithoutReset": true})");
}

// The machine file with the drive giving an activation time (MTFA, 100 ms units; 0: none) in
// place of the one it gives (nvme1 and raid1 of nvme.json give 30 s), or as its first.
std::string withActivationTime(const std::string& json, const char* model, unsigned mtfa)
{
    const std::string wanted = R"("identify": {"mtfa": )" + std::to_string(mtfa) + "}";
    try {
        return marlux::testing::withModelText(json, model, R"("identify": {"mtfa": 300})", wanted);
    } catch (const std::invalid_argument&) {
        return marlux::testing::withModelMember(json, model, wanted);
    }
}

// The maker's driver's drive committing with action 3, which it can do: the image runs at
// once, with no reset.
Road makersActivationWithoutReset()
{
    Road road = roadNamed("NVMeMakersDriver");
    road.name = "NVMeMakersDriverAction3";
    road.machineJson = activatingWithoutReset(road.machineJson, road.model);
    road.parameters = slotTwoAction(wire::nvme::firmware_commit::activateNow);
    road.resetActivates = false;
    return road;
}

// The RAID driver's road with other parameters.
Road raidDriverWith(qvk::core::PropertyMap parameters)
{
    Road road = roadNamed("NVMeRaidDriver");
    road.parameters = std::move(parameters);
    return road;
}

// A road's drive as a scan finds a dual-port product: the controller reset refuses it before
// any request goes out.
Road asDualPort(Road road)
{
    road.drive = [drive = road.drive] {
        auto device = drive();
        if (device) {
            device->setBool(properties::IsDualPort(), true);
        }
        return device;
    };
    return road;
}

// Two stages through the RAID driver, each activated by its commit.
Road raidDriverTwoStages()
{
    Road road = roadNamed("NVMeRaidDriver");
    road.images = {image(platform::sim::FirmwareProtocol::Nvme, raidFamily, "V3050220", 9'000, {"V3050210"}),
                   image(platform::sim::FirmwareProtocol::Nvme, raidFamily, "V3050230", 9'000, {"V3050220"})};
    road.revisions = {"V3050220", "V3050230"};
    return road;
}

// The same, its first image broken, on the drive that goes back to the slot it ran before.
Road raidDriverTwoStagesFirstBroken()
{
    Road road = raidDriverTwoStages();
    road.machineJson = roadNamed("NVMeRaidDriverReverted").machineJson;
    road.images.front() = corrupted(road.images.front());
    road.revisions = {"", "V3050230"};
    road.kind = marlux::testing::Images::Broken;
    return road;
}

// A drive that never answers after its activation is waited for as long as it says that
// activation may take, never less than 31 s: Identify Controller MTFA (100 ms units), which
// bounds only an activation without a reset: the one the inbox and RAID drivers ask of a
// controller that can activate so (FRMW bit 4), and a commit with action 3 on the maker's
// driver. An activation by a reset (the drivers' own, or the tool's after a commit with
// action 1) gets the tool's 200 s, whatever MTFA says. The tool's own reset after an
// activation without a reset (after the RAID driver's, and the inbox driver's and its
// firmware miniport's below the kernel version whose driver needs none) makes it one by a
// reset: 200 s, or MTFA where that is longer; only one that went out, and only after the
// commit of its own stage. Behind the maker's driver, a reset of the tool's whose answer was
// lost is followed by no Identify poll of the reset's own: the 200 s alone. Then the update
// fails, saying the drive did not answer.
TEST(ReidentificationAfterActivation, TheWaitLastsAsLongAsTheDriveSaysItMayTake)
{
    const struct {
        const char* name;
        Road road;
        unsigned mtfa;     // the drive's MTFA; 0: none
        bool withoutReset; // the controller can activate without a reset
        ULONGLONG milliseconds;
        // The sender's report before the commit whose answer, or the answer of the control
        // after it (lostAfterCommit 1: the tool's reset), is lost, the drive silent from it
        // on; 0: the drive silent from the identification after the images.
        std::uint8_t lostCommitReport = 0;
        unsigned lostAfterCommit = 0;
    } cases[] = {
        {"inbox driver, no time given", roadNamed("NVMeInboxDriver"), 0, false, 200'000},
        {"inbox driver, a time, but no activation without a reset", roadNamed("NVMeInboxDriver"), 3000, false, 200'000},
        {"inbox driver, without a reset, no time given", roadNamed("NVMeInboxDriver"), 0, true, 200'000},
        {"inbox driver, 5 min without a reset", roadNamed("NVMeInboxDriver"), 3000, true, 300'000},
        {"inbox driver, 5 s without a reset", roadNamed("NVMeInboxDriver"), 50, true, 31'000},
        {"inbox driver below the threshold, 5 s without a reset, then the tool's reset",
         roadNamed("NVMeInboxDriverOlderKernel"), 50, true, 200'000},
        {"inbox driver below the threshold, 5 min without a reset, then the tool's reset",
         roadNamed("NVMeInboxDriverOlderKernel"), 3000, true, 300'000},
        {"firmware miniport, 5 s without a reset, then the tool's reset", roadNamed("NVMeFirmwareMiniport"), 50, true,
         200'000},
        {"RAID driver, 5 min without a reset, then the tool's reset", roadNamed("NVMeRaidDriver"), 3000, true, 300'000},
        {"RAID driver, 5 s without a reset, then the tool's reset", roadNamed("NVMeRaidDriver"), 50, true, 200'000},
        {"RAID driver, a time, but its own reset", roadNamed("NVMeRaidDriver"), 3000, false, 200'000},
        {"RAID driver, 5 s without a reset, no reset asked", raidDriverWith(noReset()), 50, true, 31'000},
        {"RAID driver, 5 s without a reset, a commit action", raidDriverWith(slotTwoAction(1)), 50, true, 31'000},
        {"RAID driver, 5 s without a reset, the tool's reset refused for a dual-port drive",
         asDualPort(roadNamed("NVMeRaidDriver")), 50, true, 31'000},
        // The first stage's commit and the tool's reset after it went through; the second
        // commit's answer is lost, no reset follows it, and the driver pauses 5 s.
        {"RAID driver, two stages, 5 s without a reset, the second commit's answer lost", raidDriverTwoStages(), 50,
         true, 36'000, 95},
        // The reset went out: the controller may have acted on it.
        {"RAID driver, 5 s without a reset, the tool's reset served and its answer lost", roadNamed("NVMeRaidDriver"),
         50, true, 200'000, 90, 1},
        {"maker's driver, action 1 and the tool's reset, 30 s", roadNamed("NVMeMakersDriver"), 300, true, 200'000},
        {"maker's driver, action 1 and the tool's reset, 5 min", roadNamed("NVMeMakersDriver"), 3000, true, 200'000},
        {"maker's driver, action 1, the tool's reset served and its answer lost", roadNamed("NVMeMakersDriver"), 300,
         true, 200'000, 90, 1},
        {"maker's driver, action 3, 5 min", makersActivationWithoutReset(), 3000, true, 300'000},
        {"maker's driver, action 3, 5 s", makersActivationWithoutReset(), 50, true, 31'000},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        Road road = test.road;
        road.machineJson = withActivationTime(road.machineJson, road.model, test.mtfa);
        if (test.withoutReset && road.machineJson.find("activateWithoutReset") == std::string::npos) {
            road.machineJson = activatingWithoutReset(road.machineJson, road.model);
        }
        // Silent from the identification after the images on, or from the lost answer on:
        // every control fails.
        Fault silent{Request::Kind::Control, {}, std::nullopt, std::numeric_limits<unsigned>::max(), ERROR_BUSY};
        if (test.lostCommitReport == 0) {
            silent.after = controlsBeforeReidentification(road);
        } else {
            silent.after = controlsAtReport(road, test.lostCommitReport, Report::First) + test.lostAfterCommit;
            silent.afterServing = true;
            silent.error = ERROR_IO_DEVICE; // served, its answer lost on the way back
        }
        ASSERT_GT(silent.after, 0u);
        const TimedUpdate update = timedUpdate(road, road.machineJson, silent);
        EXPECT_EQ(update.result, qvk::core::status::firmwareUpdateFailed());
        EXPECT_EQ(update.result.message(), "Firmware update failed: the drive did not answer after the new firmware "
                                           "was activated. Please power the system off and on, then check the drive.");
        EXPECT_GE(update.milliseconds, test.milliseconds);
        EXPECT_LT(update.milliseconds, test.milliseconds + 1000);
    }
}

// An ATA road given its image cut short: the drive answers the last segment saying it
// expects more, and keeps its firmware.
Road cutAtaImage()
{
    Road road = roadNamed("ATA");
    road.name = "AtaCutImage";
    road.images.front().resize(road.images.front().size() - 2'000);
    road.revisions = {};
    return road;
}

// The NVMe drive's refusal of the Firmware Commit with a completion status.
std::function<void(Machine&)> commitRefused(const char* model, BYTE type, BYTE code)
{
    return [model, type, code](Machine& machine) {
        const auto drive = std::dynamic_pointer_cast<platform::sim::NvmeDrive>(machine.device(model));
        ASSERT_TRUE(drive);
        machine.act([&](platform::sim::DeviceEffects&) {
            drive->injectStatus(
                {wire::nvme::admin_opcode::firmwareCommit, platform::sim::NvmeQueue::Admin, type, code});
        });
    };
}

// A stage that failed before the step that puts its image to work started no new firmware:
// a drive that does not answer the identification after it fails the update at once, with
// the plain failure, as on the roads that activate nothing. On every protocol and driver its
// first image chunk or command failed; or the drive expected more of the image after its
// last segment (ATA); or the drive refused the Firmware Commit with a status, where that
// commit would have been the activation (the inbox and RAID drivers, the firmware miniport,
// action 3) or led to the reset that is (the maker's driver); or the commit's answer was
// lost where a reset was to follow it, which then never went out; or, on the maker's driver,
// the drive took the commit and the reset that was to start the image was refused before it
// went out (the drive that answers then runs its old firmware, the new one waiting in its
// slot for the restart the update asks for).
TEST(ReidentificationAfterActivation, AStageThatFailedBeforeItsActivationIsNotWaitedFor)
{
    namespace nvme_status = wire::nvme::status_type;
    constexpr BYTE invalidField = 0x02;  // a generic status
    constexpr BYTE internalError = 0x06; // a generic status
    const Road cut = cutAtaImage();
    const Road action3 = makersActivationWithoutReset();
    struct Case {
        const char* name;
        const Road& road;
        std::function<unsigned()> before; // the controls the update sends before the failed one
        // How the drive itself answers the failed step (set up on the machine; the image's
        // own fault needs nothing); none: the control fails instead.
        std::function<void(Machine&)> drivesAnswer = {};
        bool answerLost = false; // the failed control was served, its answer lost
        unsigned failures = 1;   // the controls that fail on a drive that answers afterwards
        DWORD error = ERROR_IO_DEVICE;
        // The update's result where the drive answers afterwards.
        Status answered = qvk::core::status::firmwareUpdateFailed();
    };
    const auto firstImageControl = [](const Road& road, std::uint8_t percent) {
        return [&road, percent] { return controlsAtReport(road, percent, Report::First); };
    };
    const auto commit = [](const Road& road) { return [&road] { return controlsAtReport(road, 90, Report::First); }; };
    const Case cases[] = {
        // The sender tries again with one-sector segments, whose first fails too.
        {"ATA, its first segment failed", roadNamed("ATA"), firstImageControl(roadNamed("ATA"), 10), {}, false, 2},
        {"SCSI, its first chunk failed", roadNamed("SCSI"), firstImageControl(roadNamed("SCSI"), 5)},
        {"NVDIMM, its first command failed", roadNamed("FMI"), firstImageControl(roadNamed("FMI"), 5)},
        {"inbox driver, its first chunk failed", roadNamed("NVMeInboxDriver"),
         firstImageControl(roadNamed("NVMeInboxDriver"), 5)},
        {"maker's driver, its first chunk failed", roadNamed("NVMeMakersDriver"),
         firstImageControl(roadNamed("NVMeMakersDriver"), 5)},
        {"RAID driver, its first chunk failed", roadNamed("NVMeRaidDriver"),
         firstImageControl(roadNamed("NVMeRaidDriver"), 5)},
        {"ATA, the drive expects more after the last segment", cut,
         [&cut] { return controlsAtReport(cut, 90, Report::Last, qvk::core::status::firmwareUpdateFailed()) - 1; },
         [](Machine&) {}},
        // The inbox driver tells a refusal from an answer lost only where the drive finds a
        // field of the commit invalid; it reports any other refusal as an I/O error.
        {"inbox driver, the commit refused", roadNamed("NVMeInboxDriver"), commit(roadNamed("NVMeInboxDriver")),
         commitRefused("nvme0", nvme_status::generic, invalidField)},
        {"RAID driver, the commit refused", roadNamed("NVMeRaidDriver"), commit(roadNamed("NVMeRaidDriver")),
         commitRefused("raid1", nvme_status::commandSpecific, wire::nvme::firmware_status::invalidImage)},
        {"maker's driver, the commit refused", roadNamed("NVMeMakersDriver"), commit(roadNamed("NVMeMakersDriver")),
         commitRefused("nvme1", nvme_status::commandSpecific, wire::nvme::firmware_status::invalidImage)},
        {"maker's driver, the commit with action 3 refused", action3, commit(action3),
         commitRefused("nvme1", nvme_status::commandSpecific, wire::nvme::firmware_status::invalidImage)},
        {"maker's driver, the commit's answer lost before its reset",
         roadNamed("NVMeMakersDriver"),
         commit(roadNamed("NVMeMakersDriver")),
         {},
         true},
        // The miniport answers any refusal but the few it names with its own controller
        // error, which the tool reads as an I/O error: an answer still, not one lost.
        {"firmware miniport, the commit refused with a controller error", roadNamed("NVMeFirmwareMiniport"),
         commit(roadNamed("NVMeFirmwareMiniport")), commitRefused("nvme0", nvme_status::generic, internalError)},
        {"maker's driver, the commit taken, its reset refused before it went out",
         roadNamed("NVMeMakersDriver"),
         [&commit] { return commit(roadNamed("NVMeMakersDriver"))() + 1; },
         {},
         false,
         1,
         ERROR_INVALID_FUNCTION,
         qvk::core::status::completedSuccessfully()},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const Road& road = test.road;
        // The failed control (unless the drive answers it itself), then every control after it.
        const unsigned failed = test.before();
        Fault step{Request::Kind::Control, {}, std::nullopt, 1, test.error};
        step.after = test.drivesAnswer ? failed + 1 : failed;
        step.afterServing = test.answerLost;
        const auto fault = [&](bool silent) -> std::optional<Fault> {
            if (test.drivesAnswer && !silent) {
                return std::nullopt;
            }
            Fault failure = step;
            failure.count = silent ? std::numeric_limits<unsigned>::max() : test.failures;
            return failure;
        };
        const TimedUpdate answered = timedUpdate(road, road.machineJson, fault(false), test.drivesAnswer);
        ASSERT_EQ(answered.result, test.answered) << answered.result.message();
        ASSERT_EQ(answered.revision, road.oldRevision);
        const TimedUpdate update = timedUpdate(road, road.machineJson, fault(true), test.drivesAnswer);
        EXPECT_EQ(update.result, qvk::core::status::firmwareUpdateFailed());
        EXPECT_EQ(update.result.message(), "Firmware update failed.");
        EXPECT_EQ(update.revision, "");
        EXPECT_LT(update.milliseconds, answered.milliseconds + 1000);
    }
}

// A request that activates the image, whose answer was lost (served, then failed with an
// I/O error or a time-out, no completion), may be starting it: the Firmware Commit where it
// is the activation (the inbox and RAID drivers activate with it, and so does action 3), and
// the controller reset after a commit with action 1. The update waits for the drive, silent
// for two identifications, and judges what it answers: the new firmware runs, or, on a
// drive that went back to its old firmware, the update fails on that revision.
TEST(ReidentificationAfterActivation, AnActivationWhoseAnswerWasLostIsWaitedFor)
{
    const Road action3 = makersActivationWithoutReset();
    // Given an image file, a drive back on its old revision after a commit that went through
    // counts as updated (README.md, what the system does not do); one whose commit's answer
    // was lost does not.
    Road reverted = roadNamed("NVMeInboxDriverReverted");
    reverted.machineJson = marlux::testing::machineFor(reverted, marlux::testing::DriveKind::Careless);
    const struct {
        const char* name;
        const Road& road;
        unsigned afterCommit; // the lost one: the commit (0) or the control after it
        DWORD error;
        bool backOnItsOldFirmware = false;
    } cases[] = {
        {"inbox driver, the commit", roadNamed("NVMeInboxDriver"), 0, ERROR_IO_DEVICE},
        {"inbox driver, the commit timed out", roadNamed("NVMeInboxDriver"), 0, ERROR_SEM_TIMEOUT},
        {"inbox driver, the commit, then the drive's old firmware", reverted, 0, ERROR_IO_DEVICE, true},
        {"RAID driver, the commit", roadNamed("NVMeRaidDriver"), 0, ERROR_IO_DEVICE},
        {"maker's driver, the commit with action 3", action3, 0, ERROR_IO_DEVICE},
        {"maker's driver, the reset after the commit", roadNamed("NVMeMakersDriver"), 1, ERROR_IO_DEVICE},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const Status judged = test.backOnItsOldFirmware ? qvk::core::status::firmwareUpdateFailed()
                                                        : qvk::core::status::completedSuccessfully();
        const unsigned identification = controlsPerIdentification(test.road);
        ASSERT_GT(identification, 0u);
        Fault lost{Request::Kind::Control, {}, std::nullopt, 1 + 2 * identification, test.error};
        lost.after = controlsAtReport(test.road, 90, Report::First) + test.afterCommit;
        lost.afterServing = true;
        const TimedUpdate update = timedUpdate(test.road, test.road.machineJson, lost);
        EXPECT_EQ(update.result, judged) << update.result.toString();
        EXPECT_EQ(update.revision, test.backOnItsOldFirmware ? test.road.oldRevision : test.road.newRevision());
    }
}

// Where the driver ran the image with its commit (the RAID driver; the inbox driver and its
// firmware miniport below the kernel version whose driver needs none of the tool's), the
// tool's reset after it is not what starts the image: one refused before it went out (by the
// driver, or by the tool for a dual-port drive) or one that failed after it went out leaves
// no image waiting for a reboot, and the revision tells. A drive on its new firmware gets
// the reboot the run asks for without its reset; a careless drive back on its old firmware
// fails the update, now and after the power cycle. Two stages stop after the first, judged.
TEST(ActivationByTheDriver, AToolsResetNotDoneLeavesTheRevisionToJudge)
{
    using marlux::testing::DriveKind;
    constexpr char rebootWithoutReset[] = "Firmware update successful. Please reboot to apply update.";
    // The control after the commit: the reset.
    const auto resetFault = [](DWORD error, bool served) {
        Fault fault{Request::Kind::Control, {}, std::nullopt, 1, error};
        fault.afterServing = served;
        return fault;
    };
    const struct {
        const char* name;
        std::optional<Fault> fault;
        bool dualPort = false;
    } ways[] = {
        {"the reset refused before it went out", resetFault(ERROR_INVALID_FUNCTION, false)},
        {"the reset failed after it went out", resetFault(ERROR_IO_DEVICE, true)},
        {"a dual-port drive", std::nullopt, true},
    };
    const Status failed = qvk::core::status::firmwareUpdateFailed();
    const auto stillRuns = [](const std::string& revision) {
        return "Firmware update failed: the drive still runs " + revision +
               " after the new firmware was activated; it refused or reverted the image.";
    };
    const struct {
        const char* name;
        Road road;
        DriveKind drive;
        Status expected;
        std::string message;
        std::string revision;           // now and after the power cycle
        std::uint8_t commitReport = 90; // the sender's report before the commit whose reset fails
    } cases[] = {
        {"RAID driver", roadNamed("NVMeRaidDriver"), DriveKind::Careful, Status(), rebootWithoutReset, "V3050220"},
        {"inbox driver below the threshold", roadNamed("NVMeInboxDriverOlderKernel"), DriveKind::Careful, Status(),
         rebootWithoutReset, "E2010490"},
        {"firmware miniport", roadNamed("NVMeFirmwareMiniport"), DriveKind::Careful, Status(), rebootWithoutReset,
         "E2010490"},
        {"RAID driver, back on its old firmware", roadNamed("NVMeRaidDriverReverted"), DriveKind::Careless, failed,
         stillRuns("V3050210"), "V3050210"},
        {"inbox driver below the threshold, back on its old firmware", roadNamed("NVMeInboxDriverOlderKernelReverted"),
         DriveKind::Careless, failed, stillRuns("E2010480"), "E2010480"},
        {"firmware miniport, back on its old firmware", roadNamed("NVMeFirmwareMiniportReverted"), DriveKind::Careless,
         failed, stillRuns("E2010480"), "E2010480"},
        {"RAID driver, two stages", raidDriverTwoStages(), DriveKind::Careful, failed,
         "Firmware update incomplete: 1 of 2 firmware stages were sent, then the drive could not be reset for the "
         "next. Please reboot the system and run the firmware update again.",
         "V3050220", 45},
        {"RAID driver, two stages, back on its old firmware after the first", raidDriverTwoStagesFirstBroken(),
         DriveKind::Careless, failed,
         "Firmware update incomplete: 1 of 2 firmware stages were sent, then the drive still ran its previous "
         "firmware, so the next stage was not sent. Please reboot the system and run the firmware update again.",
         "V3050210", 45},
    };
    for (const auto& test : cases) {
        for (const auto& way : ways) {
            SCOPED_TRACE(std::string(test.name) + ", " + way.name);
            Road road = way.dualPort ? asDualPort(test.road) : test.road;
            std::optional<Fault> fault = way.fault;
            if (fault) {
                // Counted where a careful drive takes the image, or refuses it at the commit.
                const Status clean = road.refused() ? qvk::core::status::firmwareUpdateFailed()
                                                    : qvk::core::status::completedSuccessfully();
                fault->after = controlsAtReport(road, test.commitReport, Report::First, clean) + 1;
            }
            const marlux::testing::RoadOutcome outcome = marlux::testing::runRoad(road, test.drive, fault);
            EXPECT_EQ(outcome.result, test.expected) << outcome.result.toString();
            EXPECT_EQ(outcome.result.message(), test.message);
            EXPECT_EQ(outcome.revision, test.revision);
            EXPECT_EQ(outcome.revisionAfterPowerCycle, test.revision);
        }
    }
}

// Where the tool's reset after the commit is the activation (the maker's driver), one that
// was refused or failed leaves the image waiting in its slot: the drive still runs its old
// revision, which tells nothing of the image until the reboot the run asks for, even where
// the store module named the new one. One stage, a careful drive given a good image: the
// reset refused before it went out, failed before the driver saw it, or refused by the tool
// for a dual-port drive, whose commit answers that the activation needs an NVM subsystem
// reset (10h; the road of every dual-port drive updated from a store, which names the
// revision). Each asks for the reboot, which runs the new firmware.
TEST(ActivationByTheReset, ARefusedOrFailedResetLeavesTheLastStageUnjudged)
{
    Road road = roadNamed("NVMeMakersDriver");
    road.source = marlux::testing::ImageSource::Module;
    road.destination = "Q1320130";
    Road dualPort = asDualPort(road);
    dualPort.machineJson =
        marlux::testing::withModelMember(road.machineJson, road.model, R"("dualPort": true, "controllerId": 1)");
    const struct {
        const char* name;
        const Road& road;
        std::optional<DWORD> resetError; // the reset control fails, not served; none: no fault
    } cases[] = {
        {"the reset refused before it went out", road, ERROR_INVALID_FUNCTION},
        {"the reset failed before the driver saw it", road, ERROR_IO_DEVICE},
        {"a dual-port drive whose commit answers 10h", dualPort, std::nullopt},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        std::optional<Fault> fault;
        if (test.resetError) {
            fault = Fault{Request::Kind::Control, {}, std::nullopt, 1, *test.resetError};
            fault->after = controlsAtReport(test.road, 90, Report::First) + 1; // the control after the commit
        }
        const marlux::testing::RoadOutcome outcome =
            marlux::testing::runRoad(test.road, marlux::testing::DriveKind::Careful, fault);
        EXPECT_EQ(outcome.result, qvk::core::status::completedSuccessfully()) << outcome.result.toString();
        EXPECT_EQ(outcome.result.message(), "Firmware update successful. Please reboot to apply update.");
        EXPECT_EQ(outcome.revision, "Q1320120");
        EXPECT_EQ(outcome.revisionAfterPowerCycle, "Q1320130");
    }
}

// A road whose flow puts no image to work activated nothing: an identification that fails
// after it fails the update at once, with no wait for a drive that is not starting.
TEST(ReidentificationAfterActivation, WithoutAnActivationNothingIsWaitedFor)
{
    for (const char* name : {"NoReset", "CommitAction", "AtaDownloadOnly", "AtaDownloadAndActivateOnARaidMember"}) {
        SCOPED_TRACE(name);
        const Road& road = roadNamed(name);
        const TimedUpdate clean = timedUpdate(road, road.machineJson, std::nullopt);
        ASSERT_EQ(clean.result, qvk::core::status::completedSuccessfully());
        const TimedUpdate update = timedUpdate(road, road.machineJson, firstReidentificationFailed(road));
        EXPECT_EQ(update.result, qvk::core::status::firmwareUpdateFailed());
        EXPECT_EQ(update.result.message(), "Firmware update failed.");
        EXPECT_LT(update.milliseconds, clean.milliseconds + 1000);
    }
}

// The roads whose image waits for a restart, given a good image by a store module that
// names the revision it brings: the drive still runs its old revision until the restart,
// which is no refusal. The update asks for the reboot, and the power cycle runs the image.
TEST(RestartRoads, AGoodImageTheStoreNamesSucceedsAndRunsAfterThePowerCycle)
{
    for (const char* name :
         {"NoReset", "CommitAction", "AtaDownloadOnly", "AtaDownloadAndActivateOnARaidMember", "FmiAtPowerCycle"}) {
        SCOPED_TRACE(name);
        Road road = roadNamed(name);
        ASSERT_TRUE(road.waitsForRestart);
        road.source = marlux::testing::ImageSource::Module;
        const std::string destination = road.newRevision();
        road.destination = destination.c_str();
        const marlux::testing::RoadOutcome outcome =
            marlux::testing::runRoad(road, marlux::testing::DriveKind::Careful, std::nullopt);
        EXPECT_EQ(outcome.result, qvk::core::status::completedSuccessfully()) << outcome.result.toString();
        EXPECT_EQ(outcome.result.message(), "Firmware updated successfully. Please reboot the system.");
        EXPECT_EQ(outcome.revision, road.oldRevision);
        EXPECT_EQ(outcome.revisionAfterPowerCycle, destination);
    }
}

// A memory module still on its old revision after the activation is judged by what its
// firmware log reported in the identification after it, never by a staged revision from
// before the run. A staged revision read spares the check. Where the log read fails (with an
// image staged before the run or none), the update fails, saying that the log could not be
// read, not that the module refused the image. A log read that names nothing staged, on a
// module that ran its upload at once, still says it refused or reverted the image. The
// error the log records says what the status says.
TEST(StagedRevision, AModuleIsJudgedByTheLogReadAfterItsActivation)
{
    Road atPowerCycle = roadNamed("FmiAtPowerCycle");
    atPowerCycle.source = marlux::testing::ImageSource::Module;
    atPowerCycle.destination = "01.03.00";
    Road stagedBefore = atPowerCycle;
    stagedBefore.machineJson = marlux::testing::withModelMember(atPowerCycle.machineJson, atPowerCycle.model,
                                                                R"("stagedFirmware": {"revision": "01.02.50"})");
    // A module that runs its upload at once, given an image of the revision it runs.
    Road ranItsOwn = roadNamed("FMI");
    ranItsOwn.source = marlux::testing::ImageSource::Module;
    ranItsOwn.destination = "01.03.00";
    ranItsOwn.images = {image(platform::sim::FirmwareProtocol::Fmi, "KAVELIN PMM 512GB", "01.02.00", 1'300)};
    // The identification after the activation reads the log last.
    const auto logReadFailed = [](const Road& road) {
        Fault fault{Request::Kind::Control, {}, std::nullopt, 1, ERROR_IO_DEVICE};
        fault.after = controlsBeforeReidentification(road) + controlsPerIdentification(road) - 1;
        return fault;
    };
    const std::string unread = "Firmware update failed: the drive still runs 01.02.00 and did not report the new "
                               "firmware as staged; its firmware log could not be read.";
    const std::string unreadLine = "The drive still runs 01.02.00 and did not report its new firmware 01.03.00 as "
                                   "staged; its firmware log could not be read.";
    const struct {
        const char* name;
        const Road& road;
        bool logReadFails;
        Status expected;
        std::string message;
        std::string errorLine; // the error logged last; none for a success
        const char* revisionAfterPowerCycle;
    } cases[] = {
        {"the log read", stagedBefore, false, qvk::core::status::completedSuccessfully(),
         "Firmware updated successfully. Please reboot the system.", "", "01.03.00"},
        {"the log read failed", stagedBefore, true, qvk::core::status::firmwareUpdateFailed(), unread, unreadLine,
         "01.03.00"},
        {"nothing staged before, the log read failed", atPowerCycle, true, qvk::core::status::firmwareUpdateFailed(),
         unread, unreadLine, "01.03.00"},
        {"the log read, nothing staged, the old revision run", ranItsOwn, false,
         qvk::core::status::firmwareUpdateFailed(),
         "Firmware update failed: the drive still runs 01.02.00 after the new firmware was activated; it refused or "
         "reverted the image.",
         "The drive still runs 01.02.00 after its new firmware 01.03.00 was activated.", "01.02.00"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const marlux::testing::LogCapture log;
        const marlux::testing::RoadOutcome outcome =
            marlux::testing::runRoad(test.road, marlux::testing::DriveKind::Careful,
                                     test.logReadFails ? std::optional<Fault>(logReadFailed(test.road)) : std::nullopt);
        EXPECT_EQ(outcome.result, test.expected) << outcome.result.toString();
        EXPECT_EQ(outcome.result.message(), test.message);
        if (!test.errorLine.empty()) {
            EXPECT_EQ(log.withMessage(test.errorLine).size(), 1u);
        }
        EXPECT_EQ(outcome.revision, "01.02.00");
        EXPECT_EQ(outcome.revisionAfterPowerCycle, test.revisionAfterPowerCycle);
    }
}

// WRITE BUFFER mode 07h activates the image with its last chunk: when the drive reports
// its old revision afterwards it did not take the image, whatever the chunks' status said.
TEST(ScsiUpdate, ADownloadThatActivatesFailsWhenTheDriveKeepsItsRevision)
{
    auto machine = Machine::fromJson(marlux::testing::machineFixtureText("inbox.json"), "inbox.json");
    auto port = std::make_shared<platform::sim::InboxDiskDriver>(machine->device("sas0"),
                                                                 platform::sim::InboxDiskDriver::Port::Scsi);
    machine->addEndpoint("\\\\.\\PhysicalDrive9", port);
    platform::sim::MachineInstall install(machine);
    const auto device =
        identified<qvk::command_paths::scsi::msft::CommandPath, qvk::protocol_identifiers::scsi::ProtocolIdentifier>(
            "\\\\.\\PhysicalDrive9", qvk::constants::COMMAND_SET_SCSI);
    ASSERT_TRUE(device);
    // One chunk, answered GOOD by the port in place of the drive.
    port->injectScsiAnswer({0x00}, 1);
    const auto parameters =
        marlux::testing::withImage({}, image(platform::sim::FirmwareProtocol::Scsi, "OS1600 SAS SSD", "B220", 2'000));
    EXPECT_EQ(FirmwareUpdate(device, parameters).updateFirmware(), qvk::core::status::firmwareUpdateFailed());
    EXPECT_EQ(device->getString(properties::Firmware()), "B210");
}

INSTANTIATE_TEST_SUITE_P(Roads, FaultMatrix, ::testing::ValuesIn(matrixCases()),
                         [](const ::testing::TestParamInfo<MatrixCase>& info) {
                             return std::string(roads()[info.param.first].name) +
                                    (info.param.second == marlux::testing::DriveKind::Careless ? "OnACarelessDrive"
                                                                                               : "");
                         });

} // namespace
