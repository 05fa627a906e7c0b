// The firmware jobs end to end as a library user runs them: request text in, response
// text out, down to the simulated drives, whose firmware the jobs change.
#include <gtest/gtest.h>

#include <string>

#include "platform/sim/devices/AtaDrive.h"
#include "platform/sim/devices/NvmeDrive.h"
#include "qvk/core/DeviceManager.h"
#include "qvk/core/Properties.h"
#include "qvk/features/product_identifiers/product_identifiers_voraxssd/ProductIdentifier_VoraxSSD.h"
#include "qvk/interfaces/qvki/interface/JobRequest.h"
#include "qvk/interfaces/qvki/jobs/FirmwareActivateJob.h"
#include "qvk/interfaces/qvki/jobs/FirmwareUpdateJob.h"
#include "tests/qvk/command_paths/InboxStack.h"
#include "tests/qvk/features/firmware_update/FirmwareTestSupport.h"
#include "tests/qvk/interfaces/qvki/JobTestSupport.h"
#include "tests/qvk/interfaces/qvki/MachineTestSupport.h"
#include "tests/support/ImageFile.h"
#include "tests/support/MachineFixture.h"
#include "tests/support/ModuleOffer.h"
#include "tests/support/TemporaryFolder.h"

namespace {

using namespace marlux::testing;
using qvk::interfaces::qvki::addPropertyValue;
using qvk::interfaces::qvki::createJobRequest;
using qvk::interfaces::qvki::FirmwareActivateJob;
using qvk::interfaces::qvki::FirmwareUpdateJob;
using qvk::interfaces::qvki::QVKInterface;
namespace properties = qvk::core::properties;

// The serial that the request selects on the simulated SATA drive.
constexpr char sataSerial[] = "QJ2240A01234480GN";
// Passed into the generated image together with the new revision.
constexpr char sataFamily[] = "VORAX HAYJXFCG480G1 SATA 480GB";

// Reads the simulated SATA drive's firmware revision through machine.act; dynamic_pointer_cast
// gives null if "sata0" is not an AtaDrive.
std::string ataRevision(platform::sim::Machine& machine)
{
    std::string revision;
    machine.act([&](platform::sim::DeviceEffects&) {
        revision = std::dynamic_pointer_cast<platform::sim::AtaDrive>(machine.device("sata0"))->identity.firmware;
    });
    return revision;
}

TEST(FirmwareOnMachine, AnUpdateRequestChangesTheSataDrivesFirmware)
{
    auto machine = machineFrom("default.json");
    // Held in scope through every request and rescan of the test.
    platform::sim::MachineInstall install{machine};
    QVKInterface engine(true);
    engine.registerJob(FirmwareUpdateJob());
    useDiskDrives(engine);

    TemporaryFolder folder("marlux-qvki");
    // The image carries the drive's family and the new revision "G1010150", which the checks below
    // expect to see on the drive and in the rescan.
    const std::string file =
        writeImageFile(folder, firmwareImage(platform::sim::FirmwareProtocol::Ata, sataFamily, "G1010150", 3000));

    // Here the drive is chosen through the request's serial argument rather than through a Devices
    // list.
    auto request = createJobRequest("FirmwareUpdate", "Method", sataSerial);
    addPropertyValue(*request, properties::FirmwareFile(), file);
    Job* job = nullptr;
    // Passing &job hands back the job that ran, so its identifier can be built into the expected
    // text.
    const std::string response = runText(engine, requestText(*request), &job);
    // An exact comparison: the output's single status object is keyed by the serial and has an
    // empty name.
    EXPECT_EQ(response,
              R"(<Object category="Job" identifier=")" + identifierOf(job) +
                  R"(" name="FirmwareUpdate"><Property name="State" value="7"/>)"
                  R"(<Property name="Progress" value="100"/>)"
                  R"(<Object category="status"><Property name="Category" value="0"/>)"
                  R"(<Property name="Code" value="0"/>)"
                  R"(<Property name="Message" value="Completed successfully."/></Object>)"
                  R"(<Object category="Output">)"
                  R"(<Object category="status" key=")" +
                  std::string(sataSerial) +
                  R"(" name=""><Property name="Category" value="0"/><Property name="Code" value="0"/>)"
                  R"(<Property name="Message" value="Firmware updated successfully. Please reboot the system."/>)"
                  "</Object></Object></Object>");
    // The simulated drive itself now reports the image's revision.
    EXPECT_EQ(ataRevision(*machine), "G1010150");

    // The next rescan reads the new revision from the drive.
    engine.scan();
    // getDeviceBySerialNumber gives null when no device matches; the ASSERT stops the test before
    // found is dereferenced.
    const auto found = engine.getDeviceManager().getDeviceBySerialNumber(sataSerial);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->getString(properties::Firmware()), "G1010150");
}

TEST(FirmwareOnMachine, AnActivationRequestCommitsTheSlotOnTheNvmeDrive)
{
    auto machine = machineFrom("nvme.json");
    platform::sim::MachineInstall install{machine};
    QVKInterface engine(true);
    engine.registerJob(FirmwareActivateJob());
    // The drive is found through a port finder, and identifyDevices is switched on before the
    // request looks it up by serial.
    engine.getDeviceManager().addDeviceFinder(PqvPortFinder({"\\\\.\\Scsi3:"}));
    engine.getDeviceManager().identifyDevices = true;

    auto request = createJobRequest("FirmwareActivate", "Method", "PHYU0800B1142W8");
    addPropertyValue(*request, properties::FirmwareSlot(), "1");
    addPropertyValue(*request, properties::CommitAction(), "2");
    const std::string response = runText(engine, requestText(*request));
    // Searches the response rather than comparing it whole; the full response is printed on
    // failure.
    EXPECT_NE(
        response.find(
            R"(<Object category="status" key="PHYU0800B1142W8" name="FirmwareActivate">)"
            R"(<Property name="Category" value="0"/><Property name="Code" value="0"/>)"
            R"(<Property name="Message" value="Completed successfully. Restart system to apply firmware change."/>)"),
        std::string::npos)
        << response;
    // Reads the pending slot from the simulated NVMe drive's firmware state.
    BYTE pending = 0;
    machine->act([&](platform::sim::DeviceEffects&) {
        pending = std::dynamic_pointer_cast<platform::sim::NvmeDrive>(machine->device("nvme1"))->firmware.pending;
    });
    // The pending slot equals the slot that was requested.
    EXPECT_EQ(pending, 1);

    // A slot the drive does not have is refused by the feature and commits nothing.
    auto wrong = createJobRequest("FirmwareActivate", "Method", "PHYU0800B1142W8");
    // Slot 9 is expected to come back with Code 175.
    addPropertyValue(*wrong, properties::FirmwareSlot(), "9");
    addPropertyValue(*wrong, properties::CommitAction(), "2");
    EXPECT_NE(runText(engine, requestText(*wrong)).find(R"(<Property name="Code" value="175"/>)"), std::string::npos);
}

// The product whose update is reported as staged for the next power cycle, behind the
// maker's driver, given a slot and a commit action that does not run the image sent at the
// power cycle (0 only puts it in the slot; 2 runs the slot's old image from the next
// reset): the success names no revision, not the one the store module named, which the
// drive never reported, and the power cycle runs what the action left.
TEST(FirmwareOnMachine, TheStagingProductNamesNoRevisionACommitActionLeavesUnrun)
{
    // Neither case expects Q1320130, the revision of the image and of the offer, after the power
    // cycle.
    constexpr char serial[] = "PHYU0800B1142W8";
    const struct {
        const char* action;
        const char* runsAfterPowerCycle;
    } cases[] = {{"0", "Q1320120"}, {"2", "Q1320110"}};
    TemporaryFolder folder("marlux-qvki");
    const std::string file = writeImageFile(
        folder, firmwareImage(platform::sim::FirmwareProtocol::Nvme, "VORAX BRANNOQUEL M2", "Q1320130", 9000));
    // Ties the written image file to revision Q1320130.
    const ModuleOffer offer(file, "Q1320130");
    ModuleFolder modules;
    modules.add("image", "store.so");
    // The maker's drive as the staging product, with an image of its own in slot 2.
    const std::string json = withModelText(
        withModelText(machineFixtureText("nvme.json"), "nvme1", "\"VORAX YUPW2WZ800G8Y\"", "\"VORAX BRANNOQUEL M2\""),
        "nvme1", R"("slots": ["Q1320120", "", ""])", R"("slots": ["Q1320120", "Q1320110", ""])");
    // Each case builds a fresh machine and engine from the same edited JSON, so both commit
    // actions start from the same slots.
    for (const auto& test : cases) {
        // Labels every failure inside the loop with the commit action of that case.
        SCOPED_TRACE(std::string("commit action ") + test.action);
        const auto machine = platform::sim::Machine::fromJson(json, "nvme.json");
        machine->clock().setVirtual(true);
        platform::sim::MachineInstall install{machine};
        QVKInterface engine(true);
        engine.registerJob(FirmwareUpdateJob());
        engine.getDeviceManager().addDeviceFinder(PqvPortFinder({"\\\\.\\Scsi3:"}));
        engine.getDeviceManager().identifyDevices = true;
        // Adds the product identifier to the device manager on top of the finder and
        // identification setup used in the activation test.
        engine.getDeviceManager().productIdentifiers.push_back(
            std::make_shared<qvk::features::product_identifiers::vorax_ssd::ProductIdentifier>());

        auto request = createJobRequest("FirmwareUpdate", "Method", serial);
        // Slot 2 is the slot that holds Q1320110 before the update.
        addPropertyValue(*request, properties::FirmwareSlot(), "2");
        addPropertyValue(*request, properties::CommitAction(), test.action);
        addPropertyValue(*request, properties::AdditionalModuleDirs(), modules.path());
        const std::string response = runText(engine, requestText(*request));
        // The matched text ends right after the message, which names no revision.
        EXPECT_NE(response.find(R"(<Property name="Code" value="0"/>)"
                                R"(<Property name="Message" value="Firmware updated successfully. Please power cycle )"
                                R"(the system to apply the staged firmware."/>)"),
                  std::string::npos)
            << response;

        // The power cycle comes first, then a rescan, so the revision is read from the drive as it
        // stands after the cycle.
        machine->powerCycle();
        engine.scan();
        const auto found = engine.getDeviceManager().getDeviceBySerialNumber(serial);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->getString(properties::Firmware()), test.runsAfterPowerCycle);
    }
}

} // namespace
