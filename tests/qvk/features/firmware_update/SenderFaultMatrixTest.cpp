// Every command of every sender's road failed, its answer lost, and the power lost at it,
// on a drive that checks its images and on a careless one: the drive ends on its old
// firmware or the new one, never neither, also after a power cycle, and the sender reports
// a failure whenever the new firmware does not run.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/sim/devices/AtaDrive.h"
#include "platform/sim/devices/NvdimmModule.h"
#include "platform/sim/devices/NvmeDrive.h"
#include "platform/sim/devices/ScsiTarget.h"
#include "qvk/command_paths/win/ata/command_path_ata_msft/CommandPath_ATA_MSFT.h"
#include "qvk/command_paths/win/fmi/command_path_fmi_msft/CommandPath_FMI_MSFT.h"
#include "qvk/command_paths/win/generic_ioctl/command_path_generic_ioctl/CommandPath_Generic_IOCTL.h"
#include "qvk/command_paths/win/nvme/command_path_nvme_pqv/CommandPath_NVME_PQV.h"
#include "qvk/command_paths/win/scsi/command_path_scsi_msft/CommandPath_SCSI_MSFT.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/features/firmware_update/SendFirmware_ATA.h"
#include "qvk/features/firmware_update/SendFirmware_FMI.h"
#include "qvk/features/firmware_update/SendFirmware_NVMe.h"
#include "qvk/features/firmware_update/SendFirmware_SCSI.h"
#include "tests/qvk/command_paths/NvmeStack.h"
#include "tests/qvk/features/firmware_update/FirmwareMatrixRoads.h"
#include "tests/qvk/features/firmware_update/SenderStack.h"

namespace {

using marlux::testing::FaultKind;
using qvk::core::Status;
using qvk::features::firmware_update::SendFirmware;
namespace properties = qvk::core::properties;

// One sender's road on one drive of a machine.
struct Road {
    // Shown in the scoped trace of every failure.
    const char* name;
    // The device path or port that the injected faults are aimed at.
    std::string port;
    std::string oldRevision;
    std::string newRevision;
    // Called once per run, so every run starts with a fresh device and an empty history.
    std::function<std::shared_ptr<qvk::core::Device>()> device;
    // Builds the sender for a given device; called once per run after the device.
    std::function<std::unique_ptr<SendFirmware>(std::shared_ptr<qvk::core::Device>)> sender;
    // The image sent on every run of the road.
    std::vector<BYTE> image;
    // The drive back on the old revision with nothing staged, careless or not.
    std::function<void(platform::sim::DeviceEffects&, bool careless)> restore;
    // Reads the revision the drive runs now.
    std::function<std::string()> running;
};

// Runs the road once clean (to count its controls), then for every control k fails it,
// loses its answer, and cuts the power at it.
void runMatrix(platform::sim::Machine& machine, const Road& road, bool careless)
{
    // Every run first restores the drive, then builds a new device and sender. Faults are cleared
    // before the optional one is injected, so a fault left over from the previous run cannot fire
    // in this one.
    const auto run = [&](const std::optional<platform::sim::Fault>& fault) {
        machine.act([&](platform::sim::DeviceEffects& effects) { road.restore(effects, careless); });
        auto device = road.device();
        auto sender = road.sender(device);
        sender->firmwareBinary = marlux::testing::payloadOf(road.image);
        machine.clearRequests();
        machine.clearFaults();
        if (fault) {
            machine.injectFault(*fault);
        }
        return sender->sendFirmware(0, 1);
    };
    // The clean run must succeed and bring up the new revision, or the faulted runs would prove
    // nothing.
    ASSERT_EQ(run(std::nullopt), qvk::core::status::completedSuccessfully());
    ASSERT_EQ(road.running(), road.newRevision);
    // Only control requests of the clean run are counted; each index below this count becomes one
    // fault position.
    std::size_t controls = 0;
    for (const auto& request : machine.requests()) {
        controls += request.kind == platform::sim::Request::Kind::Control ? 1 : 0;
    }
    // The road must need more than one control, so faults also land past the first command.
    ASSERT_GT(controls, 1u);
    for (unsigned k = 0; k < controls; ++k) {
        // Each control is tried with every fault kind in faultKinds: failed, answer lost and power
        // lost.
        for (const FaultKind kind : marlux::testing::faultKinds) {
            SCOPED_TRACE(std::string(marlux::testing::faultName(kind)) + " control " + std::to_string(k));
            const platform::sim::Fault fault =
                marlux::testing::faultAt(platform::sim::Request::Kind::Control, k, kind, road.port);
            const Status result = run(fault);
            // After a power-loss fault the machine is power-cycled before the revision is read, so
            // the drive is judged as it comes back up.
            if (fault.powerLoss) {
                machine.powerCycle();
            }
            const std::string revision = road.running();
            // The drive must end on either the old or the new revision, never on anything else.
            EXPECT_TRUE(revision == road.oldRevision || revision == road.newRevision) << revision;
            // Reporting success while the old firmware still runs is a failure of the sender.
            // Reporting failure while the new firmware runs is allowed.
            if (revision != road.newRevision) {
                EXPECT_NE(result, qvk::core::status::completedSuccessfully());
            }
            // A further power cycle checks that whatever was left staged still ends on one of the
            // two revisions.
            machine.powerCycle();
            const std::string afterPowerCycle = road.running();
            EXPECT_TRUE(afterPowerCycle == road.oldRevision || afterPowerCycle == road.newRevision)
                << "after a power cycle " << afterPowerCycle;
        }
    }
    // Faults are cleared so the fixture's machine carries none past the matrix.
    machine.clearFaults();
}

// The matrix on a careful drive and on a careless one.
void runMatrix(platform::sim::Machine& machine, const Road& road)
{
    // Each road runs first on a drive that checks its images and then on one that does not.
    for (const bool careless : {false, true}) {
        SCOPED_TRACE(std::string(road.name) + (careless ? " on a careless drive" : ""));
        runMatrix(machine, road, careless);
    }
}

class InboxFaultMatrix : public marlux::testing::InboxStack {};

TEST_F(InboxFaultMatrix, AtaDownloadMicrocode)
{
    const auto drive = model<platform::sim::AtaDrive>("sata0");
    runMatrix(*machine,
              {"ATA", marlux::testing::sataPath, "G1010140", "G1010150",
               [&] {
                   auto device = marlux::testing::deviceOn(
                       std::make_shared<qvk::command_paths::ata::msft::CommandPath>(open(marlux::testing::sataPath)),
                       qvk::constants::COMMAND_SET_ATA);
                   // Both properties are set on every device built, since each run builds its
                   // device anew.
                   device->setBool(properties::DownloadMicrocodePossible(), true);
                   device->setBool(properties::SMARTEnabled(), true);
                   return device;
               },
               [](auto device) {
                   return std::make_unique<qvk::features::firmware_update::SendFirmware_ATA>(device,
                                                                                             qvk::core::PropertyMap{});
               },
               marlux::testing::firmwareImage(platform::sim::FirmwareProtocol::Ata, "VORAX HAYJXFCG480G1 SATA 480GB",
                                              "G1010150", 300 * 512),
               [drive](platform::sim::DeviceEffects& effects, bool careless) {
                   // The drive is reset, put back on the old revision and unbricked, so each run
                   // starts from the same drive whatever the last run did to it.
                   drive->reset(effects);
                   drive->identity.firmware = "G1010140";
                   // A careless drive accepts images without checking them.
                   drive->checksImages = !careless;
                   drive->bricked = false;
               },
               [&] {
                   std::string revision;
                   machine->act([&](platform::sim::DeviceEffects&) { revision = drive->identity.firmware; });
                   return revision;
               }});
}

TEST_F(InboxFaultMatrix, ScsiWriteBuffer)
{
    const auto drive = model<platform::sim::ScsiTarget>("sas0");
    runMatrix(*machine,
              {"SCSI", marlux::testing::sasPath, "B210", "B220",
               [&] {
                   return marlux::testing::deviceOn(
                       std::make_shared<qvk::command_paths::scsi::msft::CommandPath>(open(marlux::testing::sasPath)),
                       qvk::constants::COMMAND_SET_SCSI);
               },
               [](auto device) {
                   return std::make_unique<qvk::features::firmware_update::SendFirmware_SCSI>(device,
                                                                                              qvk::core::PropertyMap{});
               },
               marlux::testing::firmwareImage(platform::sim::FirmwareProtocol::Scsi, "OS1600 SAS SSD", "B220", 10000),
               [drive](platform::sim::DeviceEffects& effects, bool careless) {
                   // Same restore as for ATA, on the SAS target's revision field.
                   drive->reset(effects);
                   drive->revision = "B210";
                   drive->checksImages = !careless;
                   drive->bricked = false;
               },
               [&] {
                   std::string revision;
                   machine->act([&](platform::sim::DeviceEffects&) { revision = drive->revision; });
                   return revision;
               }});
}

TEST_F(InboxFaultMatrix, NvdimmMailbox)
{
    const auto module = model<platform::sim::NvdimmModule>("nvdimm0");
    runMatrix(
        *machine,
        {"FMI", marlux::testing::nvdimmPath, "01.02.00", "01.03.00",
         [&] {
             return marlux::testing::deviceOn(
                 std::make_shared<qvk::command_paths::fmi::msft::CommandPath>(open(marlux::testing::nvdimmPath)),
                 qvk::constants::COMMAND_SET_FMI);
         },
         [](auto device) {
             return std::make_unique<qvk::features::firmware_update::SendFirmware_FMI>(device,
                                                                                       qvk::core::PropertyMap{});
         },
         marlux::testing::firmwareImage(platform::sim::FirmwareProtocol::Fmi, "KAVELIN PMM 512GB", "01.03.00", 1200),
         [module](platform::sim::DeviceEffects& effects, bool careless) {
             // Power-cycling rather than resetting also drops anything a faulted run staged.
             module->powerCycle(effects); // nothing staged left to run
             module->identity.firmware = "01.02.00";
             module->checksImages = !careless;
             module->bricked = false;
         },
         [&] {
             std::string revision;
             machine->act([&](platform::sim::DeviceEffects&) { revision = module->identity.firmware; });
             return revision;
         }});
}

class NvmeFaultMatrix : public marlux::testing::NvmeStack {};

TEST_F(NvmeFaultMatrix, ImageDownloadCommitAndReset)
{
    const auto model = drive("nvme1");
    runMatrix(*machine,
              {"NVMe", marlux::testing::pqvPort, "Q1320120", "N0000001",
               [&] {
                   auto device = marlux::testing::deviceOn(
                       std::make_shared<qvk::command_paths::nvme::pqv::CommandPath>(open(marlux::testing::pqvPort)),
                       qvk::constants::COMMAND_SET_NVME);
                   // A second connection is registered on the same port as a SCSI handle,
                   // alongside the PQV path.
                   qvk::command_paths::generic_ioctl::CommandPath::registerConnection(
                       *device, qvk::command_paths::generic_ioctl::HandleType::ScsiHandle,
                       open(marlux::testing::pqvPort));
                   // Sets the update granularity property to 4096 for the 9000-byte image.
                   device->setUint64(properties::FirmwareUpdateGranularityRequirements(), 4096);
                   // A short wait for the controller: a failed poll costs little virtual time.
                   device->setTimeout(3);
                   return device;
               },
               [](auto device) {
                   qvk::core::PropertyMap parameters;
                   // The image is sent for slot 2.
                   parameters.setUint8(properties::FirmwareSlot(), 2);
                   return std::make_unique<qvk::features::firmware_update::SendFirmware_NVMe>(device, parameters);
               },
               marlux::testing::firmwareImage(platform::sim::FirmwareProtocol::Nvme, marlux::testing::pqvFamily,
                                              "N0000001", 9000),
               [model](platform::sim::DeviceEffects& effects, bool careless) {
                   model->reset(effects);
                   // Only the first slot holds firmware, the old revision, and pending and
                   // brokenSlots are cleared, so a faulted run leaves nothing staged or broken for
                   // the next one.
                   model->firmware.slots = {"Q1320120", "", ""};
                   model->firmware.active = 1;
                   model->firmware.pending = 0;
                   model->firmware.brokenSlots = 0;
                   model->checksImages = !careless;
               },
               [&] {
                   std::string revision;
                   // The revision is read through the drive itself rather than from its slot
                   // table.
                   onDrive("nvme1", [&](platform::sim::NvmeDrive& nvme) { revision = nvme.firmwareRevision(); });
                   return revision;
               }});
}

} // namespace
