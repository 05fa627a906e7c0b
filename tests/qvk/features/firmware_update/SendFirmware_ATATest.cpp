// The ATA image sender end to end: DOWNLOAD MICROCODE chunks through the inbox ATA path
// to the simulated drive, which stages them and runs the image it verified.
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/sim/devices/AtaDrive.h"
#include "platform/win32/Scsi.h"
#include "qvk/command_paths/win/ata/command_path_ata_msft/CommandPath_ATA_MSFT.h"
#include "qvk/commands/commands_ata/Commands_ATA.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/features/firmware_update/SendFirmware_ATA.h"
#include "qvk/features/product_identifiers/ProductLists.h"
#include "tests/qvk/features/firmware_update/SenderStack.h"
#include "tests/support/LogCapture.h"

namespace {

using marlux::testing::Reports;
using qvk::core::Payload;
using qvk::core::Status;
using qvk::features::firmware_update::SendFirmware_ATA;
namespace properties = qvk::core::properties;
namespace status = qvk::core::status;

// The product family built into every image and matched by the simulated drive; an image made for
// "ANOTHER DRIVE" instead is refused.
constexpr char family[] = "VORAX HAYJXFCG480G1 SATA 480GB";
constexpr char oldRevision[] = "G1010140";
constexpr char newRevision[] = "G1010150";
// imageOf asks firmwareImage for this many bytes fewer than it wants, so the finished image is
// exactly the size asked for. For example, imageOf(1000) requests 840 bytes of body.
constexpr std::size_t descriptorBytes = 160;

// One DOWNLOAD MICROCODE as the sender built it.
struct Chunk {
    // The features register of the command, which is the DOWNLOAD MICROCODE mode: 3 for ordinary
    // chunks, 0x0E for the deferred flows, 0x0F for activation.
    std::uint8_t mode;
    // Block count, read as sectorCount in the low byte and lbaLow in the high byte, so a 256-block
    // chunk shows sectorCount 0 and lbaLow 1.
    std::uint16_t count;
    // Block offset, read as lbaMid in the low byte and lbaHigh in the high byte.
    std::uint16_t offset;
    // Memberwise equality lets whole vectors of chunks be compared with EXPECT_EQ.
    bool operator==(const Chunk&) const = default;
    // Gives gtest a readable form for failures. int{} keeps the uint8_t mode from printing as a
    // character.
    friend void PrintTo(const Chunk& chunk, std::ostream* out)
    {
        *out << "{" << int{chunk.mode} << ", " << chunk.count << ", " << chunk.offset << "}";
    }
};

// Runs each sender against a simulated SATA drive reached through the inbox ATA command path, and
// records what the sender reports.
class AtaSenderTest : public marlux::testing::InboxStack {
protected:
    // One path is shared by every device in a test, so its time-out and requests survive
    // startOver.
    std::shared_ptr<qvk::command_paths::ata::msft::CommandPath> path =
        std::make_shared<qvk::command_paths::ata::msft::CommandPath>(open(marlux::testing::sataPath));
    std::shared_ptr<qvk::core::Device> device = marlux::testing::deviceOn(path, qvk::constants::COMMAND_SET_ATA);
    // Collects the progress values and statuses that the attached senders report.
    Reports reports;

    void SetUp() override
    {
        // Without this, the sender refuses with the IDE-mode status before sending any command
        // (see the refusals test).
        device->setBool(properties::DownloadMicrocodePossible(), true);
        device->setBool(properties::SMARTEnabled(), true);
        // The custom-flow checks read this revision, and the drive's running revision is compared
        // against newRevision.
        device->setString(properties::Firmware(), oldRevision);
    }

    // An image for the drive of exactly bytes bytes.
    static std::vector<BYTE> imageOf(std::size_t bytes, const std::string& revision = newRevision)
    {
        // Builds an ATA-protocol image for family at revision, whose body is the requested size
        // minus the descriptor.
        return marlux::testing::firmwareImage(platform::sim::FirmwareProtocol::Ata, family, revision,
                                              bytes - descriptorBytes);
    }

    // The drive back on its old revision, a new device on the same path, no reports.
    void startOver()
    {
        // Puts the simulated drive back on the old revision, so every table case starts from the
        // same firmware.
        machine->act([&](platform::sim::DeviceEffects&) {
            model<platform::sim::AtaDrive>("sata0")->identity.firmware = oldRevision;
        });
        // A fresh device gives an empty command history, which sentNames and sentNamed read.
        device = marlux::testing::deviceOn(path, qvk::constants::COMMAND_SET_ATA);
        // Reapplies the properties SetUp sets, because they lived on the replaced device.
        SetUp();
        reports = {};
    }

    Status send(const std::vector<BYTE>& image, const qvk::core::PropertyMap& parameters = {}, int stage = 0,
                int stages = 1)
    {
        // A new sender for each call, so no state carries over from an earlier send.
        SendFirmware_ATA sender(device, parameters);
        reports.attach(sender);
        sender.firmwareBinary = marlux::testing::payloadOf(image);
        // Clears the machine's request record, so blockTimeouts and the fault counts see only this
        // send.
        machine->clearRequests();
        return sender.sendFirmware(stage, stages);
    }

    std::vector<Chunk> chunks() const
    {
        std::vector<Chunk> found;
        for (const auto& transaction : marlux::testing::sentNamed(*device, "DownloadMicrocode")) {
            const auto& registers =
                dynamic_cast<const qvk::commands::ata::Command&>(*transaction.getCommand()).currentTaskFile;
            // Example: the first chunk of a 300-sector image has sectorCount 0 and lbaLow 1,
            // giving count 256; the next chunk has lbaMid 0 and lbaHigh 1, giving offset 256.
            found.push_back({registers.feature,
                             static_cast<std::uint16_t>(registers.sectorCount | registers.lbaLow << 8),
                             static_cast<std::uint16_t>(registers.lbaMid | registers.lbaHigh << 8)});
        }
        return found;
    }

    std::string running()
    {
        std::string revision;
        // The drive model is read inside act, like every other access to the simulated machine.
        machine->act([&](platform::sim::DeviceEffects&) {
            revision = model<platform::sim::AtaDrive>("sata0")->identity.firmware;
        });
        return revision;
    }

    // The time-out (seconds) of each pass-through block the port received.
    std::vector<ULONG> blockTimeouts() const
    {
        std::vector<ULONG> timeouts;
        for (const auto& request : controls(IOCTL_ATA_PASS_THROUGH_DIRECT)) {
            ATA_PASS_THROUGH_DIRECT block{};
            // The block is zeroed first and only as many bytes as the request holds are copied, so
            // a short input never reads past its end.
            std::memcpy(&block, request.input.data(), std::min(sizeof(block), request.input.size()));
            timeouts.push_back(block.TimeOutValue);
        }
        return timeouts;
    }
};

TEST_F(AtaSenderTest, ChunksFollowTheControllerAndTheDriveRunsTheNewImage)
{
    // Each case gives the expected chunks, progress values, and command order for one image size
    // and controller setup.
    const struct {
        const char* name;
        std::size_t imageBytes;
        std::uint32_t sectorSize; // the drive's logical sector size; 0: none known
        bool ideMode;
        bool lsiRaidMember;
        std::vector<Chunk> chunks;
        std::vector<int> progress;
        std::vector<std::string> commands;
    } cases[] = {
        {"two sectors",
         1000,
         0,
         false,
         false,
         {{3, 2, 0}},
         {8, 10, 75, 85, 87},
         {"SMARTDisableOperations", "DownloadMicrocode", "StandbyImmediate", "SMARTEnableOperations"}},
        {"300 sectors",
         300 * 512 - 200,
         0,
         false,
         false,
         {{3, 256, 0}, {3, 44, 256}},
         {8, 10, 65, 75, 85, 87},
         {"SMARTDisableOperations", "DownloadMicrocode", "DownloadMicrocode", "StandbyImmediate",
          "SMARTEnableOperations"}},
        // Microcode is counted in 512-byte blocks on a 4Kn drive too.
        {"4096-byte sectors",
         300 * 512 - 200,
         4096,
         false,
         false,
         {{3, 256, 0}, {3, 44, 256}},
         {8, 10, 65, 75, 85, 87},
         {"SMARTDisableOperations", "DownloadMicrocode", "DownloadMicrocode", "StandbyImmediate",
          "SMARTEnableOperations"}},
        {"IDE mode",
         3 * 512,
         0,
         true,
         false,
         {{3, 1, 0}, {3, 1, 1}, {3, 1, 2}},
         {8, 10, 31, 53, 75, 85, 87},
         {"SMARTDisableOperations", "DownloadMicrocode", "DownloadMicrocode", "DownloadMicrocode", "StandbyImmediate",
          "SMARTEnableOperations"}},
        // Behind the adapter library in a RAID set: no save context, no closing standby.
        {"LSI RAID member",
         300 * 512,
         0,
         false,
         true,
         {{3, 255, 0}, {3, 45, 255}},
         {8, 10, 65, 75, 85},
         {"DownloadMicrocode", "DownloadMicrocode"}},
    };
    // Each case runs on a fresh device with the drive back on oldRevision, so no properties or
    // history leak between cases.
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        startOver();
        device->setBool(properties::ControllerIDEMode(), test.ideMode);
        // A sectorSize of 0 leaves the property unset, so the sender has no logical sector size to
        // go on.
        if (test.sectorSize != 0) {
            device->setUint32(properties::SectorSize(), test.sectorSize);
        }
        // Both properties are set together, matching the row's comment: behind the adapter library
        // and in a RAID set.
        if (test.lsiRaidMember) {
            device->setString(properties::DriverManufacturer(), "LSI API");
            device->setBool(properties::RAIDMember(), true);
        }
        // For example, 300 * 512 - 200 bytes round up to 300 sectors, which go as a chunk of 256
        // then a chunk of 44.
        const auto image = imageOf(test.imageBytes);
        EXPECT_EQ(send(image), status::completedSuccessfully());
        EXPECT_EQ(chunks(), test.chunks);
        EXPECT_EQ(reports.progress, test.progress);
        EXPECT_EQ(marlux::testing::sentNames(*device), test.commands);
        EXPECT_EQ(reports.statuses, std::vector<Status>{status::completedSuccessfully()});
        EXPECT_EQ(running(), newRevision);
    }
}

TEST_F(AtaSenderTest, TheLastSectorCarriesTheImageThenZerosAndOfTheSecondStage)
{
    const auto image = imageOf(1000);
    // Stage index 1 of 2 changes only the reported progress; the same single chunk is sent.
    EXPECT_EQ(send(image, {}, 1, 2), status::completedSuccessfully());
    const auto sent = marlux::testing::sentNamed(*device, "DownloadMicrocode");
    ASSERT_EQ(sent.size(), 1u);
    std::vector<BYTE> expected = image;
    // 1000 bytes fill two 512-byte sectors. The expected payload is the image followed by 24 zero
    // bytes.
    expected.resize(1024, 0);
    EXPECT_EQ(marlux::testing::bytesOf(sent[0].inputPayload), expected);
    // Stage 1 of 2: (100 + x) / 2.
    EXPECT_EQ(reports.progress, (std::vector<int>{54, 55, 87, 92, 93}));
}

TEST_F(AtaSenderTest, AnOperatingSystemRefusalOfTheFirstChunkRestartsInSingleSectors)
{
    // The SMART switch goes first; the first chunk is the second pass-through.
    machine->injectFault({platform::sim::Request::Kind::Control, marlux::testing::sataPath,
                          IOCTL_ATA_PASS_THROUGH_DIRECT, 1, ERROR_INVALID_PARAMETER, std::nullopt, 0, false, 1});
    // 258 sectors: too many for one 256-block chunk, so a refused first try shows the whole
    // restart.
    const auto image = imageOf(258 * 512);
    EXPECT_EQ(send(image), status::completedSuccessfully());
    const auto sent = chunks();
    // The refused 256-block attempt is still recorded, followed by 258 single-sector chunks at
    // offsets 0 to 257.
    ASSERT_EQ(sent.size(), 1u + 258u);
    EXPECT_EQ(sent[0], (Chunk{3, 256, 0}));
    for (std::uint16_t sector = 0; sector < 258; ++sector) {
        EXPECT_EQ(sent[1 + sector], (Chunk{3, 1, sector}));
    }
    EXPECT_EQ(running(), newRevision);
}

TEST_F(AtaSenderTest, ADriveRefusalOfTheFirstChunkEndsTheDownload)
{
    machine->act(
        [&](platform::sim::DeviceEffects&) { model<platform::sim::AtaDrive>("sata0")->maximumDownloadBlocks = 128; });
    const Status result = send(imageOf(300 * 512));
    EXPECT_NE(result, status::completedSuccessfully());
    EXPECT_NE(result.category(), 1);
    // Only the refused chunk was sent; the sender does not fall back to smaller chunks after the
    // drive's refusal.
    EXPECT_EQ(chunks(), (std::vector<Chunk>{{3, 256, 0}}));
    // SMART stays as the save-context step left it: no closing enable after a failure.
    EXPECT_EQ(marlux::testing::sentNames(*device),
              (std::vector<std::string>{"SMARTDisableOperations", "DownloadMicrocode"}));
    // The hook saw exactly one status, the same one that was returned.
    EXPECT_EQ(reports.statuses, std::vector<Status>{result});
    EXPECT_EQ(running(), oldRevision);
}

TEST_F(AtaSenderTest, ABadImageIsRefusedByTheDriveAndTheOldFirmwareStays)
{
    auto corrupt = imageOf(3000);
    // Flips one byte inside the image, so the drive's verification fails while size and family
    // stay right.
    corrupt[2000] ^= 0x5A;
    std::vector<BYTE> otherDrive =
        marlux::testing::firmwareImage(platform::sim::FirmwareProtocol::Ata, "ANOTHER DRIVE", newRevision, 3000);
    std::vector<BYTE> truncated = imageOf(3000);
    truncated.resize(1500);
    for (const std::vector<BYTE>* image : {&corrupt, &otherDrive, &truncated}) {
        const Status result = send(*image);
        EXPECT_NE(result, status::completedSuccessfully());
        EXPECT_EQ(running(), oldRevision);
        // Only the truncated image has a fixed expected status; the other two only have to fail
        // and leave the old revision running.
        if (image == &truncated) {
            // Every chunk was taken; the drive's answer to the last one says it waits for more.
            EXPECT_EQ(result, status::firmwareUpdateFailed());
        }
    }
}

TEST_F(AtaSenderTest, RefusalsComeBeforeAnyCommandAndStillReachTheHook)
{
    // The status expected when download microcode is not possible, which is the IDE-mode refusal.
    const Status ideMode = Status(41, "");
    const struct {
        const char* name;
        bool ata;
        bool downloadPossible;
        const char* parameter;
        std::vector<BYTE> image;
        Status expected;
    } cases[] = {
        {"no ATA", false, true, nullptr, imageOf(1000), status::commandSetNotSupported()},
        {"IDE mode", true, false, nullptr, imageOf(1000), ideMode},
        {"commit action", true, true, "CommitAction", imageOf(1000), status::invalidArguments()},
        {"slot", true, true, "firmwareslot", imageOf(1000), status::invalidArguments()},
        {"empty image", true, true, nullptr, {}, status::failedToLoadFirmware()},
        // One sector past what a 16-bit sector offset reaches.
        {"unaddressable", true, true, nullptr, std::vector<BYTE>(0x10000 * 512 + 1, 0x11),
         status::failedToLoadFirmware()},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // A device on the same path whose command set is "SCSI" in the first case, so only that
        // case lacks ATA.
        auto drive = marlux::testing::deviceOn(path, test.ata ? "ATA" : "SCSI");
        drive->setBool(properties::DownloadMicrocodePossible(), test.downloadPossible);
        qvk::core::PropertyMap parameters;
        if (test.parameter != nullptr) {
            // Either forbidden parameter is enough: a commit action or a firmware slot is refused
            // as an invalid argument.
            parameters.setUint8(qvk::core::Property(test.parameter, test.parameter, "uint8"), 1);
        }
        SendFirmware_ATA sender(drive, parameters);
        Reports seen;
        seen.attach(sender);
        sender.firmwareBinary = marlux::testing::payloadOf(test.image);
        machine->clearRequests();
        const Status result = sender.sendFirmware(0, 1);
        EXPECT_EQ(result, test.expected);
        EXPECT_EQ(seen.statuses, std::vector<Status>{test.expected});
        EXPECT_EQ(sender.lastStatus, test.expected);
        // Nothing reached the simulated machine, and the device's history stayed empty, so each
        // refusal happens before any command.
        EXPECT_TRUE(machine->requests().empty());
        EXPECT_TRUE(drive->history.getEntries().empty());
    }
    // The sender is built while download is still possible. canRun is called after the property
    // turns false, so canRun reads the device when it is called.
    SendFirmware_ATA ide(device, {});
    device->setBool(properties::DownloadMicrocodePossible(), false);
    EXPECT_EQ(ide.canRun().message(), "Your system is in IDE Mode making it incompatible with Windows-based firmware "
                                      "updates. Please use the Vorax SSD Boot Flash Utility in DOS to complete the "
                                      "firmware update.");
}

TEST_F(AtaSenderTest, TheDownloadRunsAtFifteenSecondsAndEachPathGetsItsOwnTimeOutBack)
{
    // 7.5 s on the path, which shows up in the pass-through blocks as 8 whole seconds.
    path->setTimeoutNs(7'500'000'000);
    ASSERT_EQ(send(imageOf(1000)), status::completedSuccessfully());
    // SMART off, the chunk, the standby (its own 20 s), SMART on.
    EXPECT_EQ(blockTimeouts(), (std::vector<ULONG>{8, 15, 20, 8}));
    // The path's time-out is set back to its earlier value once the send ends.
    EXPECT_EQ(path->getTimeoutNs(), 7'500'000'000);
}

TEST_F(AtaSenderTest, CustomFlowsDeferTheActivation)
{
    namespace lists = qvk::features::product_identifiers::product_lists;
    const struct {
        const char* name;
        std::string product;
        std::string firmware;
        bool raidMember;
        SendFirmware_ATA::CustomFlow flow;
        std::uint8_t mode;
        bool activated;
    } cases[] = {
        {"ordinary", "Tessimar", "G1010140", false, SendFirmware_ATA::CustomFlow::None, 3, true},
        {"download only", std::string(lists::ataDownloadOnlyFlowProducts[1]),
         std::string(lists::ataDownloadOnlyFlowRevisions[2]), false, SendFirmware_ATA::CustomFlow::DownloadOnly, 0x0E,
         false},
        {"download only needs the revision", std::string(lists::ataDownloadOnlyFlowProducts[1]), "KV01A2Z0", false,
         SendFirmware_ATA::CustomFlow::None, 3, true},
        {"download and activate", std::string(lists::ataDownloadAndActivateFlowProduct[0]) + " DP", "CV20000", false,
         SendFirmware_ATA::CustomFlow::DownloadAndActivate, 0x0E, true},
        {"excluded revision, any case", std::string(lists::ataDownloadAndActivateFlowProduct[0]), "cv11110", false,
         SendFirmware_ATA::CustomFlow::None, 3, true},
        // A RAID member gets the closing standby and SMART enable but no activation.
        {"download and activate, RAID member", std::string(lists::ataDownloadAndActivateFlowProduct[0]), "CV20000",
         true, SendFirmware_ATA::CustomFlow::DownloadAndActivate, 0x0E, false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        startOver();
        device->setString(properties::Product(), test.product);
        device->setString(properties::Firmware(), test.firmware);
        device->setBool(properties::RAIDMember(), test.raidMember);

        const marlux::testing::LogCapture log;
        SendFirmware_ATA sender(device, {});
        EXPECT_EQ(sender.customFlow(), test.flow);
        // The flow's line names the step that chooses it.
        const std::string second(lists::ataDownloadAndActivateFlowProduct.front());
        std::string line;
        if (test.flow == SendFirmware_ATA::CustomFlow::DownloadOnly) {
            line = "Custom FW Update Flow: " + std::string(lists::ataDownloadOnlyFlowProducts.front()) + ".";
        } else if (test.flow == SendFirmware_ATA::CustomFlow::DownloadAndActivate) {
            line = "Custom FW Update Flow: " + second + ".";
        } else if (test.product.rfind(second, 0) == 0) {
            line = "Custom FW Update Flow for " + second + " skipped due to FW";
        }
        if (!line.empty()) {
            // The line must be logged from exactly one site, the custom-steps check.
            EXPECT_EQ(log.sitesOf(line), std::set<std::string>{"SendFirmware_ATA.cpp CheckForCustomSteps"}) << line;
        }
        sender.firmwareBinary = marlux::testing::payloadOf(imageOf(300 * 512));
        EXPECT_EQ(sender.sendFirmware(0, 1), status::completedSuccessfully());
        for (const Chunk& chunk : chunks()) {
            // The 0x0F activation chunk is left out, so only download chunks are held to the
            // case's mode.
            if (chunk.mode != 0x0F) {
                EXPECT_EQ(chunk.mode, test.mode);
            }
        }
        EXPECT_EQ(running(), test.activated ? newRevision : oldRevision);
        const auto names = marlux::testing::sentNames(*device);
        if (test.flow == SendFirmware_ATA::CustomFlow::DownloadAndActivate) {
            EXPECT_EQ(chunks().front().count, 256);
            // Without RAID membership, standby is followed by the activation and then SMART
            // enable; a RAID member has only SMART enable after standby.
            EXPECT_EQ(names[names.size() - (test.raidMember ? 2 : 3)], "StandbyImmediate");
            // The activation chunk has mode 0x0F, a count of 256 blocks, and offset 0, and it
            // appears only when the drive is not a RAID member.
            EXPECT_EQ(chunks().back() == (Chunk{0x0F, 0x0100, 0}), !test.raidMember);
        }
    }
}

TEST_F(AtaSenderTest, ActivationAloneAndTheCommitAction)
{
    SendFirmware_ATA sender(device, {});
    // Any commit action is answered as not implemented.
    EXPECT_EQ(sender.setCommitAction(2), status::featureNotImplemented());
    // Nothing staged: the drive aborts.
    EXPECT_NE(sender.activateFirmware(), status::completedSuccessfully());
    // Even when it fails, activation sends exactly one DOWNLOAD MICROCODE.
    const auto activation = marlux::testing::sentNamed(*device, "DownloadMicrocode");
    ASSERT_EQ(activation.size(), 1u);
    const auto& command = dynamic_cast<const qvk::commands::ata::Command&>(*activation[0].getCommand());
    EXPECT_EQ(command.currentTaskFile, (qvk::commands::ata::TaskFile{0x0F, 0x00, 0x01, 0x00, 0x00, 0x40, 0x92, 0}));
    // 256 blocks, matching the count read back from the task file in the custom-flow test.
    EXPECT_EQ(command.transferBlocks, 256u);
    EXPECT_TRUE(command.dataOut);
    // With nothing staged, the drive keeps its old revision.
    EXPECT_EQ(running(), oldRevision);
}

} // namespace
