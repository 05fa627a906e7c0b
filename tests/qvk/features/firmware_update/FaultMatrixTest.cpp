// Never neither: for every protocol and every call of the update road, a drive that fails
// that call, or loses power at it, ends on its old firmware or the new one, as a fresh
// identification of the drive shows, and the update reports a failure whenever the new
// firmware is not running. Virtual time throughout.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sim/Machine.h"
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
#include "qvk/features/ppid/PPID.h"
#include "qvk/features/product_identifiers/ProductLists.h"
#include "qvk/protocol_identifiers/ata/ProtocolIdentifier_ATA.h"
#include "qvk/protocol_identifiers/fmi/ProtocolIdentifier_FMI.h"
#include "qvk/protocol_identifiers/nvme/ProtocolIdentifier_NVME.h"
#include "qvk/protocol_identifiers/scsi/ProtocolIdentifier_SCSI.h"
#include "tests/qvk/features/firmware_update/FirmwareMatrixRoads.h"
#include "tests/support/TemporaryFolder.h"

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
// firmware miniport requests, which carry nothing but the two firmware commands.
std::shared_ptr<qvk::core::Device> firmwareMiniportDrive()
{
    auto device = nvmeDrive<qvk::command_paths::nvme::msft::CommandPath>("\\\\.\\Scsi2:", true);
    if (!device) {
        return nullptr;
    }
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

std::string machineText(const char* name)
{
    std::ifstream file(std::string(MARLUX_MACHINES_DIR) + "/" + name);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string inboxMachine()
{
    std::ifstream file(std::string(MARLUX_MACHINES_DIR) + "/inbox.json");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<BYTE> image(platform::sim::FirmwareProtocol protocol, const char* family, const char* revision,
                        std::size_t bodyBytes)
{
    platform::sim::FirmwareImageTarget target;
    target.protocol = protocol;
    target.family = family;
    target.newRevision = revision;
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

const std::vector<Road>& roads()
{
    using namespace qvk::command_paths;
    static const std::vector<Road> all = {
        {"ATA",
         inboxMachine(),
         [] {
             return identified<ata::msft::CommandPath, qvk::protocol_identifiers::ata::ProtocolIdentifier>(
                 "\\\\.\\PhysicalDrive0", qvk::constants::COMMAND_SET_ATA);
         },
         image(platform::sim::FirmwareProtocol::Ata, "VORAX HAYJXFCG480G1 SATA 480GB", "G1010150", 300'000),
         "G1010140",
         "G1010150",
         {},
         nullptr},
        {"SCSI",
         inboxMachine(),
         [] {
             return identified<scsi::msft::CommandPath, qvk::protocol_identifiers::scsi::ProtocolIdentifier>(
                 "\\\\.\\PhysicalDrive1", qvk::constants::COMMAND_SET_SCSI);
         },
         image(platform::sim::FirmwareProtocol::Scsi, "OS1600 SAS SSD", "B220", 9'000),
         "B210",
         "B220",
         {},
         nullptr},
        {"FMI",
         inboxMachine(),
         [] {
             return identified<fmi::msft::CommandPath, qvk::protocol_identifiers::fmi::ProtocolIdentifier>(
                 "\\\\.\\PHYSICALNVDIMM1", qvk::constants::COMMAND_SET_FMI);
         },
         image(platform::sim::FirmwareProtocol::Fmi, "KAVELIN PMM 512GB", "01.03.00", 1'300),
         "01.02.00",
         "01.03.00",
         {},
         nullptr},
        {"NVMeInboxDriver",
         machineText("nvme.json"),
         [] { return nvmeDrive<nvme::msft::CommandPath>("\\\\.\\Scsi2:", true); },
         image(platform::sim::FirmwareProtocol::Nvme, "VORAX CSHH9XE512G5T", "E2010490", 300'000),
         "E2010480",
         "E2010490",
         {},
         resetOf("nvme0")},
        {"NVMeMakersDriver", machineText("nvme.json"),
         [] { return nvmeDrive<nvme::pqv::CommandPath>("\\\\.\\Scsi3:", false); },
         image(platform::sim::FirmwareProtocol::Nvme, "VORAX YUPW2WZ800G8Y", "Q1320130", 9'000), "Q1320120", "Q1320130",
         slotTwo(), resetOf("nvme1")},
        {"NVMeRaidDriver",
         machineText("nvme.json"),
         [] { return nvmeDrive<nvme::vsx::CommandPath>("\\\\.\\Scsi6:", false, 1); },
         image(platform::sim::FirmwareProtocol::Nvme, "VORAX TTUH1PV400G4M", "V3050220", 300'000),
         "V3050210",
         "V3050220",
         {},
         resetOf("raid1")},
        {"NVMeFirmwareMiniport",
         machineText("nvme.json"),
         [] { return firmwareMiniportDrive(); },
         image(platform::sim::FirmwareProtocol::Nvme, "VORAX CSHH9XE512G5T", "E2010490", 300'000),
         "E2010480",
         "E2010490",
         {},
         resetOf("nvme0")},
    };
    return all;
}

class FaultMatrix : public ::testing::TestWithParam<std::size_t> {};

TEST_P(FaultMatrix, EveryCallFailedOrCutLeavesTheOldOrTheNewFirmwareAndNeverReportsAFalseSuccess)
{
    const Road& road = roads()[GetParam()];
    SCOPED_TRACE(road.name);
    // The clean road first: how many calls of each kind it makes.
    const marlux::testing::RoadOutcome clean = marlux::testing::runRoad(road, std::nullopt, false);
    ASSERT_EQ(clean.revision, road.newRevision);
    ASSERT_EQ(clean.result, qvk::core::status::completedSuccessfully()) << clean.result.toString();
    ASSERT_GT(clean.calls.size(), 0u);
    if (road.name == std::string("NVMeFirmwareMiniport")) {
        // The image goes through the miniport's firmware requests, not the storage IOCTLs.
        EXPECT_EQ(clean.controlCodes.count(IOCTL_SCSI_MINIPORT), 1u);
        EXPECT_EQ(clean.controlCodes.count(IOCTL_STORAGE_FIRMWARE_DOWNLOAD), 0u);
    }

    for (const auto& [kind, count] : clean.calls) {
        for (unsigned at = 0; at < count; ++at) {
            for (const bool powerLoss : {false, true}) {
                SCOPED_TRACE(std::string(powerLoss ? "power lost at " : "failed ") + marlux::testing::kindName(kind) +
                             " call " + std::to_string(at));
                Fault fault;
                fault.on = kind;
                fault.after = at;
                fault.error = ERROR_IO_DEVICE;
                // Power lost: nothing after that call reaches the drive, then the machine
                // starts again from its file.
                fault.count = powerLoss ? 1'000'000 : 1;
                const marlux::testing::RoadOutcome outcome = marlux::testing::runRoad(road, fault, powerLoss);
                EXPECT_TRUE(outcome.revision == road.oldRevision || outcome.revision == road.newRevision)
                    << "the drive runs " << outcome.revision;
                // A success while the old firmware runs is right only when it asks for the
                // reboot that brings the new one.
                if (outcome.revision != road.newRevision &&
                    outcome.result == qvk::core::status::completedSuccessfully()) {
                    EXPECT_EQ(outcome.revisionAfterReboot, road.newRevision)
                        << "reported " << outcome.result.message() << " on " << outcome.revision;
                }
            }
        }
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
        auto machine = Machine::fromJson(machineText("products.json"), "products.json");
        platform::sim::MachineInstall install(machine);
        const auto device = nvmeDrive<qvk::command_paths::nvme::msft::CommandPath>("\\\\.\\Scsi5:", true);
        ASSERT_TRUE(device);
        device->setString(properties::Product(), std::string(lists::hardRebootProducts.front()));
        machine->failNext(IOCTL_STORAGE_RESET_BUS, 1, ERROR_IO_DEVICE);
        const auto parameters = marlux::testing::withImage(
            {}, image(platform::sim::FirmwareProtocol::Nvme, "VORAX QDXMWTRV4417T", test.revision.c_str(), 9'000));
        const Status result = FirmwareUpdate(device, parameters).updateFirmware();
        EXPECT_EQ(result, qvk::core::status::completedSuccessfully());
        EXPECT_EQ(result.message(), test.message);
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

// WRITE BUFFER mode 07h activates the image with its last chunk: when the drive reports
// its old revision afterwards it did not take the image, whatever the chunks' status said.
TEST(ScsiUpdate, ADownloadThatActivatesFailsWhenTheDriveKeepsItsRevision)
{
    auto machine = Machine::fromJson(inboxMachine(), "inbox.json");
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

INSTANTIATE_TEST_SUITE_P(Protocols, FaultMatrix, ::testing::Range<std::size_t>(0, 7),
                         [](const ::testing::TestParamInfo<std::size_t>& info) { return roads()[info.param].name; });

} // namespace
