// The update run end to end on the simulated SATA drive: the real ATA sender through the
// inbox ATA path, re-identification by the ATA identifier, the stage loop's progress and
// verdicts, the messages, and the machine kept awake only while firmware is written.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/sim/devices/AtaDrive.h"
#include "platform/win32/Scsi.h"
#include "platform/win32/Testing.h"
#include "qvk/command_paths/win/ata/command_path_ata_msft/CommandPath_ATA_MSFT.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/Command.h"
#include "qvk/core/SystemBusyGuard.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/features/firmware_update/FirmwareUpdate.h"
#include "qvk/features/ppid/PPID.h"
#include "qvk/features/product_identifiers/ProductLists.h"
#include "qvk/protocol_identifiers/ata/ProtocolIdentifier_ATA.h"
#include "tests/qvk/features/firmware_update/FirmwareTestSupport.h"
#include "tests/qvk/features/firmware_update/SenderStack.h"
#include "tests/support/ImageFile.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ModuleOffer.h"

namespace {

using marlux::testing::LogCapture;
using marlux::testing::ModuleOffer;
using marlux::testing::writeImageFile;
using qvk::core::PropertyMap;
using qvk::core::Status;
using qvk::features::firmware_update::FirmwareUpdate;
namespace properties = qvk::core::properties;
namespace status = qvk::core::status;
namespace lists = qvk::features::product_identifiers::product_lists;

constexpr char family[] = "VORAX HAYJXFCG480G1 SATA 480GB";
constexpr char oldRevision[] = "G1010140";

const Status updated(0, "Firmware updated successfully. Please reboot the system.");

// What the run reported: every progress value, every status, and whether the console
// handler of the busy guard was in place at each progress report.
struct RunReports {
    std::vector<int> progress;
    std::vector<Status> statuses;
    std::vector<bool> guarded;

    void attach(qvk::features::Feature& feature)
    {
        feature.hookContext = this;
        feature.progressHook = [](void* context, std::uint8_t percent) {
            auto& reports = *static_cast<RunReports*>(context);
            reports.progress.push_back(percent);
            const auto handlers = platform::win32::consoleCtrlHandlers();
            reports.guarded.push_back(std::find(handlers.begin(), handlers.end(),
                                                &qvk::core::SystemBusyGuard::consoleCtrlHandler) != handlers.end());
        };
        feature.statusHook = [](void* context, const Status& s) {
            static_cast<RunReports*>(context)->statuses.push_back(s);
        };
    }
};

class UpdateRunOnSata : public marlux::testing::InboxStack {
protected:
    std::shared_ptr<qvk::command_paths::ata::msft::CommandPath> path =
        std::make_shared<qvk::command_paths::ata::msft::CommandPath>(open(marlux::testing::sataPath));
    std::shared_ptr<qvk::core::Device> device = marlux::testing::deviceOn(path, qvk::constants::COMMAND_SET_ATA);
    RunReports reports;

    void SetUp() override
    {
        device->addProtocolIdentifier(qvk::protocol_identifiers::ata::ProtocolIdentifier());
        device->identify().ignore(); // checked below
        ASSERT_EQ(device->getString(properties::Firmware()), oldRevision);
        device->setBool(properties::Vorax(), true);
    }

    static std::vector<BYTE> image(const std::string& revision, std::vector<std::string> from = {})
    {
        return marlux::testing::firmwareImage(platform::sim::FirmwareProtocol::Ata, family, revision, 840,
                                              std::move(from));
    }

    // Images handed over in memory, one per stage.
    static PropertyMap inMemory(const std::vector<std::vector<BYTE>>& images)
    {
        std::vector<BYTE> value;
        for (const auto& one : images) {
            for (int shift = 0; shift < 32; shift += 8) {
                value.push_back(static_cast<BYTE>(one.size() >> shift));
            }
            value.insert(value.end(), one.begin(), one.end());
        }
        PropertyMap parameters;
        parameters.add(qvk::core::Property(properties::FirmwareBinaryPayloads(), value.data(),
                                           static_cast<std::uint32_t>(value.size())));
        return parameters;
    }

    Status run(const PropertyMap& parameters)
    {
        FirmwareUpdate update(device, parameters);
        reports.attach(update);
        machine->clearRequests();
        return update.updateFirmware();
    }

    // The PPID the drive holds now, as the PPID feature reads it.
    std::string drivePpid()
    {
        std::string text;
        EXPECT_EQ(qvk::features::ppid::PPID(device).getPPID(text), status::completedSuccessfully());
        return text;
    }

    std::string running()
    {
        std::string revision;
        machine->act([&](platform::sim::DeviceEffects&) {
            revision = model<platform::sim::AtaDrive>("sata0")->identity.firmware;
        });
        return revision;
    }
};

TEST_F(UpdateRunOnSata, OneStageSendsReidentifiesAndReportsTheWholeRun)
{
    LogCapture log;
    const Status result = run(inMemory({image("G1010150")}));
    EXPECT_EQ(result, updated);
    EXPECT_EQ(result.message(), updated.message());
    EXPECT_EQ(running(), "G1010150");
    EXPECT_EQ(device->getString(properties::Firmware()), "G1010150");
    // The run's own points around the sender's (8 to 87).
    EXPECT_EQ(reports.progress, (std::vector<int>{5, 8, 10, 75, 85, 87, 90, 93, 100, 100}));
    // canRun, the sender's own verdict, the run's.
    ASSERT_EQ(reports.statuses.size(), 3u);
    EXPECT_EQ(reports.statuses.back().message(), updated.message());
    // Awake while the images go out, released afterwards.
    EXPECT_TRUE(std::all_of(reports.guarded.begin(), reports.guarded.end(), [](bool held) { return held; }));
    const auto handlers = platform::win32::consoleCtrlHandlers();
    EXPECT_EQ(std::count(handlers.begin(), handlers.end(), &qvk::core::SystemBusyGuard::consoleCtrlHandler), 0);
    for (const char* line :
         {"Retrieving firmware data.", "Finished sending data.", "Re-identifying the drive.", "Passed."}) {
        EXPECT_EQ(log.withMessage(line).size(), 1u) << line;
    }
}

TEST_F(UpdateRunOnSata, StagesRunInOrderWithTheirShareOfTheProgress)
{
    const Status result = run(inMemory({image("G1010150", {oldRevision}), image("G1010160", {"G1010150"})}));
    EXPECT_EQ(result, updated);
    EXPECT_EQ(running(), "G1010160");
    // Per stage: 5, the sender's 8-87, 90, 93, 100, in halves of the run.
    EXPECT_EQ(reports.progress,
              (std::vector<int>{2, 4, 5, 37, 42, 43, 45, 46, 50, 52, 54, 55, 87, 92, 93, 95, 96, 100, 100}));
}

TEST_F(UpdateRunOnSata, AllowingPowerTransitionsSkipsTheGuardWhateverItsValue)
{
    PropertyMap parameters = inMemory({image("G1010150")});
    parameters.setBool(properties::AllowPowerTransitions(), false);
    EXPECT_EQ(run(parameters), updated);
    EXPECT_TRUE(std::none_of(reports.guarded.begin(), reports.guarded.end(), [](bool held) { return held; }));
}

TEST_F(UpdateRunOnSata, AFailedSendPassesWhenTheDriveRunsANewRevision)
{
    // The drive takes the image; the SMART enable after it fails.
    platform::sim::Fault smartEnable;
    smartEnable.path = marlux::testing::sataPath;
    smartEnable.code = IOCTL_ATA_PASS_THROUGH_DIRECT;
    smartEnable.error = ERROR_IO_DEVICE;
    smartEnable.after = 3;
    machine->injectFault(smartEnable);
    EXPECT_EQ(run(inMemory({image("G1010150")})), updated);
    EXPECT_EQ(running(), "G1010150");
    ASSERT_EQ(reports.statuses.size(), 3u);
    EXPECT_EQ(reports.statuses[1], Status(qvk::core::StatusCategory::systemError, ERROR_IO_DEVICE, ""));
}

TEST_F(UpdateRunOnSata, AStageThatFailsStopsTheRunAsAFailure)
{
    const struct {
        const char* name;
        bool securityEnabled;
        Status expected;
    } cases[] = {
        {"an ordinary drive", false, status::firmwareUpdateFailed()},
        {"a drive with ATA security on", true, Status(qvk::core::StatusCategory::feature, 15, "")},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // The drive reports its security state in IDENTIFY DEVICE word 128: supported, and
        // enabled (bit 1) or not.
        machine->act([&](platform::sim::DeviceEffects&) {
            model<platform::sim::AtaDrive>("sata0")->identifyOverrides[128] = test.securityEnabled ? 0x0003 : 0x0001;
        });
        reports = {};
        LogCapture log;
        const Status result = run(inMemory({image("G1010150", {"G0000000"}), image("G1010160")}));
        EXPECT_EQ(result, test.expected);
        EXPECT_EQ(running(), oldRevision);
        // Only the first stage went out.
        EXPECT_EQ(reports.progress.back(), 100);
        EXPECT_EQ(std::count(reports.progress.begin(), reports.progress.end(), 2), 1);
        EXPECT_EQ(std::count(reports.progress.begin(), reports.progress.end(), 52), 0);
        EXPECT_EQ(log.withMessage("Failed to update the firmware.").size(), 1u);
        // The sender's own status comes before it is replaced.
        EXPECT_EQ(log.withMessage("Sender status: " + reports.statuses[1].toString()).size(), 1u);
    }
}

TEST_F(UpdateRunOnSata, AnEmptyImageListIsRefusedBeforeTheRun)
{
    LogCapture log;
    const Status result = run(inMemory({}));
    // No image and no module: the run never starts.
    EXPECT_EQ(result, status::noFirmwareModuleFound());
    EXPECT_TRUE(reports.progress.empty());
}

// A product that runs its new firmware from its next power cycle names the revision staged
// only where the drive reported one (white space is none): a revision the store module
// named for the image is not shown. The store's own message goes before it.
TEST_F(UpdateRunOnSata, MessagesOfASuccessNameWhatTheOperatorMustDo)
{
    marlux::testing::TemporaryFolder folder("marlux-image");
    const std::string file = writeImageFile(folder, image("G1010150"));
    const std::string staging(lists::stagedFirmwareProducts[0]);
    const std::string stagedWithout = "Firmware updated successfully. Please power cycle the system to apply the "
                                      "staged firmware.";
    const auto stagedAs = [](const std::string& revision) {
        return "Firmware updated successfully. Staged firmware revision " + revision +
               ". Please power cycle the system to apply the staged firmware.";
    };
    const std::string custom = "Updated, as the store says.";
    const struct {
        const char* name;
        const char* module; // null: the image file, with no store module
        const char* destination;
        std::string product;
        std::string staged; // the staged revision the drive reported
        std::string message;
    } cases[] = {
        {"the store's own message", "custom", "G1010150", "", "", custom},
        {"the revision the drive reported", "image", "", staging, "G1010150", stagedAs("G1010150")},
        {"the drive's report, the store naming another", "image", "G1010160", staging, "G1010150",
         stagedAs("G1010150")},
        {"the revision the store named", "image", " G1010150 ", staging, "", stagedWithout},
        {"a blank report, the store's revision", "image", "G1010150", staging, " \t", stagedWithout},
        {"a store that names none", "image", "", staging, "", stagedWithout},
        {"an image file", nullptr, nullptr, staging, "", stagedWithout},
        {"an image file, a blank report", nullptr, nullptr, staging, "  ", stagedWithout},
        {"the store's message over the drive's report", "custom", "", staging, "G1010150", custom},
        {"the store's message over its revision", "custom", "G1010150", staging, "", custom},
        {"the store's message with no revision", "custom", "", staging, "", custom},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        machine->act([&](platform::sim::DeviceEffects&) {
            model<platform::sim::AtaDrive>("sata0")->identity.firmware = oldRevision;
        });
        device->identify().ignore(); // back on the old revision
        device->setString(properties::Product(), test.product);
        device->setString(properties::StagedFirmware(), test.staged);
        const ModuleOffer offer(file, test.destination);
        marlux::testing::ModuleFolder modules;
        PropertyMap parameters;
        if (test.module != nullptr) {
            modules.add(test.module, "a.so");
            parameters = marlux::testing::searchFolders({modules.path()});
        } else {
            parameters.setString(properties::FirmwareFile(), file);
        }
        const Status result = run(parameters);
        EXPECT_EQ(result, status::completedSuccessfully());
        EXPECT_EQ(result.message(), test.message);
        EXPECT_EQ(running(), "G1010150");
    }
}

// A drive that took its image and still reports the revision it ran: where the store module
// named another revision for the update, it refused or reverted the image; a re-flash of the
// revision it runs (case and blanks aside), and a product that runs its new firmware only
// from its next power cycle, pass.
TEST_F(UpdateRunOnSata, AnUnchangedRevisionFailsWhereTheStoreNamedAnotherOne)
{
    marlux::testing::TemporaryFolder folder("marlux-image");
    const std::string file = writeImageFile(folder, image(oldRevision));
    const std::string staging(lists::stagedFirmwareProducts[0]);
    const struct {
        const char* destination;
        std::string product;
        Status expected;
        std::string message;
    } cases[] = {
        {"G1010150", "", status::firmwareUpdateFailed(),
         "Firmware update failed: the drive still runs G1010140 after the new firmware was activated; it refused or "
         "reverted the image."},
        {"G1010140", "", updated, updated.message()},
        {" g1010140 ", "", updated, updated.message()},
        {"G1010150", staging, updated,
         "Firmware updated successfully. Staged firmware revision G1010150. Please power cycle the system to apply "
         "the staged firmware."},
    };
    marlux::testing::ModuleFolder modules;
    modules.add("image", "a.so");
    for (const auto& test : cases) {
        SCOPED_TRACE(std::string(test.destination) + " " + test.product);
        const ModuleOffer offer(file, test.destination);
        device->setString(properties::Product(), test.product);
        device->setString(properties::StagedFirmware(), "G1010150");
        const Status result = run(marlux::testing::searchFolders({modules.path()}));
        EXPECT_EQ(result, test.expected);
        EXPECT_EQ(result.message(), test.message);
        EXPECT_EQ(running(), oldRevision);
    }
}

// The failures a stage can end in besides the sender's: an image that did not run before
// the next stage would go, a revision the drive kept where the store named another, and no
// revision after the whole wait. On a drive whose ATA security is on, each gives the
// security answer, as every failed stage does.
TEST_F(UpdateRunOnSata, EveryFailedStageGivesTheSecurityAnswerWhenSecurityIsOn)
{
    marlux::testing::TemporaryFolder folder("marlux-image");
    const std::string file = writeImageFile(folder, image(oldRevision));
    marlux::testing::ModuleFolder modules;
    modules.add("image", "a.so");
    const struct {
        const char* name;
        PropertyMap parameters;
        const char* destination; // the store module's; null: the images are in memory
        bool careless;
        const char* message;
    } cases[] = {
        {"the first of two stages did not run", inMemory({image(oldRevision), image("G1010160")}), nullptr, false,
         "Firmware update incomplete: 1 of 2 firmware stages were sent, then the drive still ran its previous "
         "firmware, so the next stage was not sent. Please reboot the system and run the firmware update again."},
        {"the drive kept its revision", marlux::testing::searchFolders({modules.path()}), "G1010150", false,
         "Firmware update failed: the drive still runs G1010140 after the new firmware was activated; it refused or "
         "reverted the image."},
        {"no revision after the wait", inMemory({image("\t\t\t\t")}), nullptr, true,
         "Firmware update failed: the drive did not answer after the new firmware was activated. Please power the "
         "system off and on, then check the drive."},
    };
    for (const auto& test : cases) {
        for (const bool securityEnabled : {false, true}) {
            SCOPED_TRACE(std::string(test.name) + (securityEnabled ? ", security on" : ""));
            machine->act([&](platform::sim::DeviceEffects&) {
                auto drive = model<platform::sim::AtaDrive>("sata0");
                drive->identity.firmware = oldRevision;
                drive->checksImages = !test.careless;
                drive->identifyOverrides[128] = securityEnabled ? 0x0003 : 0x0001;
            });
            device->identify().ignore(); // back on the old revision, with the security state
            const ModuleOffer offer(file, test.destination);
            const Status result = run(test.parameters);
            if (securityEnabled) {
                EXPECT_EQ(result, Status(qvk::core::StatusCategory::feature, 15, ""));
                EXPECT_EQ(result.message(), "The firmware cannot be updated on the selected drive because ATA security "
                                            "is enabled. Consider turning off ATA security before updating the "
                                            "firmware with the tool.");
            } else {
                EXPECT_EQ(result, status::firmwareUpdateFailed());
                EXPECT_EQ(result.message(), test.message);
            }
        }
    }
}

TEST_F(UpdateRunOnSata, TheStoresPpidReplacesTheEndOfTheDrivesString)
{
    // The store names no image but a PPID for one of the Kelm products; the caller's
    // PPID gives way to the store's.
    device->setUint32(properties::SectorSize(), 512);
    device->setString(properties::Product(), std::string(lists::kelmPpidOnlyProducts[1]));
    device->setString(properties::OEM(), "KELM");
    marlux::testing::ModuleFolder modules;
    modules.add("ppidonly", "a.so");
    PropertyMap parameters = marlux::testing::searchFolders({modules.path()});
    parameters.setString(properties::PPID(), "ZZ");
    LogCapture log;
    const Status result = run(parameters);
    EXPECT_EQ(log.withMessage("Kelm PPID binary check bypass.").size(), 1u);
    EXPECT_EQ(result, status::completedSuccessfully());
    EXPECT_EQ(reports.progress, std::vector<int>{100});
    EXPECT_EQ(log.withMessage("PPID from device = " + std::string(24, ' ')).size(), 1u);
    EXPECT_EQ(log.withMessage("PPID from mapping = 4D2").size(), 1u);
    // The PPID step is the run's own: its lines name it.
    for (const std::string& line :
         {"PPID from device = " + std::string(24, ' '), std::string("PPID from mapping = 4D2")}) {
        EXPECT_EQ(log.sitesOf(line), std::set<std::string>{"FirmwareUpdate.cpp updateFirmwareBinaries"}) << line;
    }
    EXPECT_EQ(drivePpid(), std::string(21, ' ') + "4D2");

    // Another product gets no bypass and no PPID.
    device->setString(properties::Product(), "Other");
    reports = {};
    EXPECT_EQ(run(marlux::testing::searchFolders({modules.path()})), status::failedReadingFile());
    EXPECT_EQ(reports.progress, std::vector<int>{100});
    EXPECT_EQ(drivePpid(), std::string(21, ' ') + "4D2");
}

TEST_F(UpdateRunOnSata, TheCallersPpidIsWrittenAfterTheFirmware)
{
    PropertyMap parameters = inMemory({image("G1010150", {oldRevision})});
    parameters.setString(properties::PPID(), "CN0XY");
    EXPECT_EQ(run(parameters), updated);
    EXPECT_EQ(running(), "G1010150");
    EXPECT_EQ(drivePpid(), std::string(19, ' ') + "CN0XY");

    // A PPID longer than the drive's string writes nothing and keeps the success.
    parameters = inMemory({image("G1010160", {"G1010150"})});
    parameters.setString(properties::PPID(), std::string(25, 'Q'));
    EXPECT_EQ(run(parameters), updated);
    EXPECT_EQ(drivePpid(), std::string(19, ' ') + "CN0XY");
}

TEST_F(UpdateRunOnSata, AFailedPpidReadEndsIn170)
{
    // Without a stage nothing re-identifies the drive, so the sector size it reported
    // stands: too small for a log page, the PPID read fails.
    device->setUint32(properties::SectorSize(), 256);
    device->setString(properties::Product(), std::string(lists::kelmPpidOnlyProducts[0]));
    device->setString(properties::OEM(), "Kelm");
    marlux::testing::ModuleFolder modules;
    modules.add("ppidonly", "a.so");
    EXPECT_EQ(run(marlux::testing::searchFolders({modules.path()})), status::failedToSetPpid());
    device->setUint32(properties::SectorSize(), 512);
    EXPECT_EQ(drivePpid(), std::string(24, ' '));
}

} // namespace
