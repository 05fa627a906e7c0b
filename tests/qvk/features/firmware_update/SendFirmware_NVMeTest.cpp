// The NVMe image sender and the controller reset end to end: Firmware Image Download and
// Commit through each NVMe driver of the simulated machine, the reset the commit needs,
// the re-enumeration, and what the drive runs afterwards.
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/sim/devices/NvmeDrive.h"
#include "platform/win32/Scsi.h"
#include "platform/win32/Storage.h"
#include "qvk/command_paths/win/generic_ioctl/command_path_generic_ioctl/CommandPath_Generic_IOCTL.h"
#include "qvk/command_paths/win/nvme/command_path_nvme_msft/CommandPath_NVME_MSFT.h"
#include "qvk/command_paths/win/nvme/command_path_nvme_pqv/CommandPath_NVME_PQV.h"
#include "qvk/command_paths/win/nvme/command_path_nvme_vsxe_raid/CommandPath_NVME_VSXe_RAID.h"
#include "qvk/commands/commands_generic_ioctl/Commands_Generic_IOCTL.h"
#include "qvk/commands/commands_nvme/Commands_NVME.h"
#include "platform/sim/services/SystemFiles.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/System.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/features/firmware_update/SendFirmware_NVMe.h"
#include "qvk/features/nvme_reset/NVMeReset.h"
#include "qvk/protocol_results/protocol_result_nvme/ProtocolResult_NVME.h"
#include "tests/qvk/command_paths/NvmeStack.h"
#include "tests/qvk/features/firmware_update/SenderStack.h"
#include "tests/support/LogCapture.h"

namespace {

using marlux::testing::Reports;
using qvk::core::Status;
using qvk::features::firmware_update::SendFirmware_NVMe;
namespace properties = qvk::core::properties;
namespace status = qvk::core::status;
namespace generic = qvk::command_paths::generic_ioctl;

// imageOf asks the image helper for this many fewer bytes, so the built image, descriptor
// included, comes out at exactly the requested size; the padding test relies on this when it
// expects a 20000-byte payload.
constexpr std::size_t descriptorBytes = 160;
// The message expected when the commit succeeds but no reset follows it: with NoReset set, with
// commit actions 1 and 2, and when the kernel version check skips the inbox reset.
constexpr char restartNote[] = "Completed successfully. Restart system to apply firmware change.";

// Each value makes use() pick its own port, command path class, simulated drive id, family and
// starting firmware revision.
enum class Driver { Inbox, Pqv, Enterprise };

// One Firmware Image Download as the sender built it.
struct Piece {
    // The command's cdw10, the zero-based dword count; for example, a 131072-byte piece is 32768
    // dwords, so 32767.
    std::uint32_t numd;
    // The command's cdw11, the offset in dwords; for example, the second 131072-byte piece starts
    // at 131072 / 4 = 32768.
    std::uint32_t ofst;
    std::uint64_t bytes;
    // The defaulted comparison lets EXPECT_EQ compare whole vectors of pieces, and PrintTo makes a
    // mismatch print readable triples.
    bool operator==(const Piece&) const = default;
    friend void PrintTo(const Piece& piece, std::ostream* out)
    {
        *out << "{" << piece.numd << ", " << piece.ofst << ", " << piece.bytes << "}";
    }
};

// Every case calls use() first, which rebuilds the device and resets the simulated drive, so cases
// in a loop do not see each other's staged firmware or reports.
class NvmeSenderTest : public marlux::testing::NvmeStack {
protected:
    // Rebuilt by each use(), so a sender built before a later use() still points at the old device
    // object.
    std::shared_ptr<qvk::core::Device> device;
    std::string driveId;
    std::string family;
    // The revision the drive runs before any download; failed sends must leave it running.
    std::string oldRevision;
    // Collects the progress values and statuses that a sender reports once send() attaches it.
    Reports reports;

    // The drive of a driver with its NVMe path and the generic path on its port.
    void use(Driver driver, std::uint8_t granularityUnits = 1)
    {
        std::shared_ptr<qvk::core::CommandPath> path;
        std::string port;
        switch (driver) {
        case Driver::Inbox:
            port = marlux::testing::inboxPort;
            path = std::make_shared<qvk::command_paths::nvme::msft::CommandPath>(open(port));
            driveId = "nvme0";
            family = marlux::testing::inboxFamily;
            oldRevision = "E2010480";
            break;
        case Driver::Pqv:
            port = marlux::testing::pqvPort;
            path = std::make_shared<qvk::command_paths::nvme::pqv::CommandPath>(open(port));
            driveId = "nvme1";
            family = marlux::testing::pqvFamily;
            oldRevision = "Q1320120";
            break;
        case Driver::Enterprise:
            port = marlux::testing::enterprisePort;
            path = std::make_shared<qvk::command_paths::nvme::vsxe_raid::CommandPath>(open(port));
            driveId = "vsxe7";
            family = marlux::testing::raidFamily;
            oldRevision = "V3050210";
            break;
        }
        // The device sees only the NVMe path as its command path; the generic path is attached
        // separately below.
        device = marlux::testing::deviceOn(path, qvk::constants::COMMAND_SET_NVME);
        // The reset is sent as a generic IOCTL command, so it needs this SCSI handle on the same
        // port; without it, NVMeReset::canRun answers commandSetNotSupported, as the reset tests
        // show.
        generic::CommandPath::registerConnection(*device, generic::HandleType::ScsiHandle, open(port));
        device->setBool(properties::IsCommandPathNVMeMSFT(), driver == Driver::Inbox);
        if (driver == Driver::Enterprise) {
            device->setBool(properties::IsCommandPathNVMeVSXe(), true);
            // Disk 7 is the drive under test; vsxe8 sits behind the same driver, and the
            // enterprise test checks that it keeps its firmware.
            device->setUint32(properties::VSXeDiskId(), 7);
        }
        // The property is in bytes: 2 units give 8192, the "FWUG = 8192" of the padding log. For
        // 0xFF, the FFh case expects the driver's own chunks and no padding.
        device->setUint64(properties::FirmwareUpdateGranularityRequirements(), std::uint64_t{granularityUnits} * 4096);
        // A fresh start: nothing staged from an earlier case, granularity as asked.
        const auto model = drive(driveId);
        // The property above is what the sender sees, and the model's granularity is what the
        // simulated drive enforces; both are set from the same units so they agree.
        machine->act([&](platform::sim::DeviceEffects& effects) {
            model->reset(effects);
            model->firmware.granularity = granularityUnits;
        });
        // Clears progress and statuses left by an earlier case in the same loop.
        reports = {};
    }

    std::vector<BYTE> imageOf(std::size_t bytes, const std::string& revision = "N0000001")
    {
        return marlux::testing::firmwareImage(platform::sim::FirmwareProtocol::Nvme, family, revision,
                                              bytes - descriptorBytes);
    }

    // The pqv drive's first slot is read-only: its images go to slot 2.
    qvk::core::PropertyMap parametersFor(Driver driver)
    {
        qvk::core::PropertyMap parameters;
        if (driver == Driver::Pqv) {
            // Without this, Pqv images would target the read-only slot and the commit would fail.
            parameters.setUint8(properties::FirmwareSlot(), 2);
        }
        return parameters;
    }

    Status send(SendFirmware_NVMe& sender, const std::vector<BYTE>& image, int stage = 0, int stages = 1)
    {
        // Attached before the send, so the first progress report (5) is captured.
        reports.attach(sender);
        sender.firmwareBinary = marlux::testing::payloadOf(image);
        // Clearing the request log here makes pieces(), completionOf() and deviceTreeCalls() see
        // only this send.
        machine->clearRequests();
        return sender.sendFirmware(stage, stages);
    }

    std::vector<Piece> pieces() const
    {
        std::vector<Piece> found;
        // Pieces come back in the order they were sent, so the expected vectors also check the
        // order of offsets.
        for (const auto& transaction : marlux::testing::sentNamed(*device, "FirmwareImageDownload")) {
            const auto& command = dynamic_cast<const qvk::commands::nvme::Command&>(*transaction.getCommand());
            found.push_back(
                {command.submissionQueueEntry.cdw10, command.submissionQueueEntry.cdw11, command.transferBytes});
        }
        return found;
    }

    std::string running()
    {
        std::string revision;
        // Reads the revision the simulated drive is currently executing, not what is staged in a
        // slot.
        onDrive(driveId, [&](platform::sim::NvmeDrive& model) { revision = model.firmwareRevision(); });
        return revision;
    }

    // The completion of the last command of a name, decoded by status code type.
    Status completionOf(const std::string& name) const
    {
        // Only the last command of the name counts, so a repeated command reports its final
        // completion.
        const auto sent = marlux::testing::sentNamed(*device, name);
        const auto* result =
            sent.empty()
                ? nullptr
                : dynamic_cast<const qvk::protocol_results::nvme::ProtocolResult*>(sent.back().getProtocolResult());
        // A missing command, or a result that is not an NVMe protocol result, gives the sentinel
        // Status(-1, "no completion"), which no expected status equals.
        return result == nullptr ? Status(-1, "no completion") : result->getStatus();
    }

    std::size_t deviceTreeCalls() const
    {
        std::size_t count = 0;
        // Counts only requests since the last clearRequests, which send() performs.
        for (const auto& request : machine->requests()) {
            count += request.kind == platform::sim::Request::Kind::DeviceTree ? 1 : 0;
        }
        return count;
    }
};

// Progress traces with truncation. Inbox, no granularity: 1000001 bytes become 7 pieces of 131072
// plus 82497 bytes padded to a dword, 82500 = 20625 dwords, so numd 20624. Each piece adds 85 / 8
// to the starting 5, giving 15.6 → 15, 26.25 → 26, and so on up to 90. The final 90 is the report
// after the commit.
TEST_F(NvmeSenderTest, ChunksFollowTheDriverAndTheGranularityAndTheDriveRunsTheImage)
{
    const struct {
        const char* name;
        Driver driver;
        std::uint8_t granularityUnits;
        std::size_t imageBytes;
        std::vector<Piece> pieces;
        std::vector<int> progress;
    } cases[] = {
        {"inbox, no granularity",
         Driver::Inbox,
         0,
         1000001,
         {{32767, 0, 131072},
          {32767, 32768, 131072},
          {32767, 65536, 131072},
          {32767, 98304, 131072},
          {32767, 131072, 131072},
          {32767, 163840, 131072},
          {32767, 196608, 131072},
          {20624, 229376, 82500}},
         {5, 15, 26, 36, 47, 58, 68, 79, 90, 90}},
        {"maker's driver, 8 KiB",
         Driver::Pqv,
         2,
         20000,
         {{2047, 0, 8192}, {2047, 2048, 8192}, {2047, 4096, 8192}},
         // 5 + 3 x 85.0 / 3 in floating point stays just below 90.
         {5, 33, 61, 89, 90}},
        {"inbox, 8 KiB", Driver::Inbox, 2, 20000, {{6143, 0, 24576}}, {5, 90, 90}},
        {"inbox, 12 KiB", Driver::Inbox, 3, 20000, {{3071, 0, 12288}, {3071, 3072, 12288}}, {5, 47, 90, 90}},
        // FWUG FFh: no restriction, the driver's chunks and no padding.
        {"maker's driver, FFh",
         Driver::Pqv,
         0xFF,
         20000,
         {{1023, 0, 4096}, {1023, 1024, 4096}, {1023, 2048, 4096}, {1023, 3072, 4096}, {903, 4096, 3616}},
         {5, 22, 39, 56, 73, 90, 90}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        use(test.driver, test.granularityUnits);
        SendFirmware_NVMe sender(device, parametersFor(test.driver));
        const auto image = imageOf(test.imageBytes);
        EXPECT_EQ(send(sender, image), status::completedSuccessfully());
        EXPECT_EQ(sender.lastStatus.message(), "Completed successfully.");
        EXPECT_EQ(pieces(), test.pieces);
        EXPECT_EQ(reports.progress, test.progress);
        EXPECT_EQ(reports.statuses, std::vector<Status>{status::completedSuccessfully()});
        // What went out is the image, then zeros to the last piece's end.
        std::vector<BYTE> received;
        for (const auto& transaction : marlux::testing::sentNamed(*device, "FirmwareImageDownload")) {
            const auto bytes = marlux::testing::bytesOf(transaction.inputPayload);
            received.insert(received.end(), bytes.begin(), bytes.end());
        }
        std::vector<BYTE> expected = image;
        // The padding is zeros, so the concatenated payloads must equal the image extended with
        // zeros to the total sent; for example, 1000004 bytes in the first case.
        expected.resize(received.size(), 0);
        EXPECT_EQ(received, expected);
        // Each case ends with the new revision running, which needs the commit, the reset and the
        // re-enumeration all to have succeeded.
        EXPECT_EQ(running(), "N0000001");
        EXPECT_EQ(deviceTreeCalls(), 2u); // the root located and re-enumerated
    }
}

TEST_F(NvmeSenderTest, PaddingStaysWithTheSenderAndIsDoneOnce)
{
    // Two units of 4096 give an 8192-byte granularity, which 20000 does not divide.
    use(Driver::Pqv, 2);
    const marlux::testing::LogCapture log;
    const qvk::core::Payload owners = marlux::testing::payloadOf(imageOf(20000));
    qvk::core::PropertyMap parameters = parametersFor(Driver::Pqv);
    // NoReset keeps the two staged sends free of resets between stages.
    parameters.setBool(properties::NoReset(), true);
    SendFirmware_NVMe sender(device, parameters);
    for (int stage = 0; stage < 2; ++stage) {
        // The caller's payload is assigned again on each stage, so each stage starts from 20000
        // bytes, pads again and logs again; hence the count of 2 below.
        sender.firmwareBinary = owners;
        EXPECT_EQ(sender.sendFirmware(stage, 2).code(), 0);
    }
    // Padding works on the sender's copy; the caller's payload keeps its 20000 bytes.
    EXPECT_EQ(owners.size(), 20000u);
    EXPECT_EQ(sender.firmwareBinary.size(), 24576u);
    // 20000 mod 8192 = 3616, the misaligned tail named in the log line.
    EXPECT_EQ(log.withMessage("Firmware payload does not align the FWUG requirements. Size = 20000, FWUG = 8192, "
                              "Misaligned = 3616")
                  .size(),
              2u);
    // firmwareBinary is already 24576, a multiple of 8192, so this send adds no padding and logs
    // no new line.
    sender.sendFirmware(0, 1).ignore(); // the padded image again: nothing to add
    EXPECT_EQ(log.withMessage("Firmware payload does not align the FWUG requirements. Size = 20000, FWUG = 8192, "
                              "Misaligned = 3616")
                  .size(),
              2u);
    EXPECT_EQ(sender.firmwareBinary.size(), 24576u);
}

TEST_F(NvmeSenderTest, SlotActionAndResetParameters)
{
    const struct {
        const char* name;
        // A negative value leaves the property unset, so the sender's default applies.
        int slot;   // -1: not given
        int action; // -1: not given
        // -1 leaves NoReset unset; 0 and 1 set it to false and true.
        int noReset;
        Status expected;
        const char* message;
        bool committed;
        bool reset;
    } cases[] = {
        {"defaults", -1, -1, -1, status::completedSuccessfully(), "Completed successfully.", true, true},
        {"slot 0: the controller's choice", 0, -1, -1, status::completedSuccessfully(), "Completed successfully.", true,
         true},
        {"slot 8", 8, -1, -1, Status(10, 175, ""), "Invalid firmware slot value.", false, false},
        {"slot 8, action 4", 8, 4, -1, Status(10, 174, ""), "Invalid firmware commit action value.", false, false},
        {"action 0", 2, 0, -1, status::completedSuccessfully(), "Completed successfully.", true, false},
        {"action 1", 2, 1, -1, status::completedSuccessfully(), restartNote, true, false},
        {"action 2", 2, 2, -1, status::completedSuccessfully(), restartNote, true, false},
        {"action 3", 2, 3, -1, status::completedSuccessfully(), "Completed successfully.", true, false},
        {"no reset", -1, -1, 1, status::completedSuccessfully(), restartNote, true, false},
        {"no reset false", -1, -1, 0, status::completedSuccessfully(), "Completed successfully.", true, true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // use() sets disk id 7 again and resets the drive for each case.
        use(Driver::Enterprise); // every slot writable
        // Lets the model activate without a reset, so cases that commit without resetting still
        // complete.
        onDrive(driveId, [](platform::sim::NvmeDrive& model) { model.firmware.activateWithoutReset = true; });
        qvk::core::PropertyMap parameters;
        if (test.slot >= 0) {
            parameters.setUint8(properties::FirmwareSlot(), static_cast<std::uint8_t>(test.slot));
        }
        if (test.action >= 0) {
            parameters.setUint8(properties::CommitAction(), static_cast<std::uint8_t>(test.action));
        }
        if (test.noReset >= 0) {
            parameters.setBool(properties::NoReset(), test.noReset == 1);
        }
        SendFirmware_NVMe sender(device, parameters);
        const Status result = send(sender, imageOf(9000));
        EXPECT_EQ(result, test.expected);
        EXPECT_EQ(result.message(), test.message);
        EXPECT_EQ(marlux::testing::sentNamed(*device, "FirmwareActivate").size(), test.committed ? 1u : 0u);
        EXPECT_EQ(marlux::testing::sentNamed(*device, "OFANVMeReset").size(), test.reset ? 1u : 0u);
        // Only cases that set a slot and committed are checked; the low three bits of the commit's
        // cdw10 carry the slot.
        if (test.slot >= 0 && test.slot <= 7 && test.committed) {
            const auto commit = marlux::testing::sentNamed(*device, "FirmwareActivate").front();
            const auto& command = dynamic_cast<const qvk::commands::nvme::Command&>(*commit.getCommand());
            EXPECT_EQ(command.submissionQueueEntry.cdw10 & 0x7, static_cast<std::uint32_t>(test.slot));
        }
    }
}

TEST_F(NvmeSenderTest, TheEnterpriseResetCarriesTheDiskAndTheFixedMarker)
{
    use(Driver::Enterprise);
    const marlux::testing::LogCapture log;
    SendFirmware_NVMe sender(device, {});
    // ASSERT stops the test here, because the reset block below would not exist after a failed
    // send.
    ASSERT_EQ(send(sender, imageOf(9000)), status::completedSuccessfully());
    // The download, the commit and the reset are steps of the send: their lines are its own.
    for (const char* line :
         {"Sending the firmware.", "Firmware sent successfully.", "Firmware activate sent successfully.",
          "About to send NVMe Reset.", "Rescan system devices."}) {
        // sitesOf names the source file and function that logged each line, so all five must come
        // from sendFirmware itself.
        EXPECT_EQ(log.sitesOf(line), std::set<std::string>{"SendFirmware_NVMe.cpp sendFirmware"}) << line;
    }
    const auto resets = marlux::testing::sentNamed(*device, "OFANVMeReset");
    ASSERT_EQ(resets.size(), 1u);
    const auto& reset = dynamic_cast<const qvk::commands::generic_ioctl::Command&>(*resets[0].getCommand());
    const std::vector<BYTE> block = marlux::testing::bytesOf(reset.inputBuffer);
    // The block is checked as fixed-width fields at fixed byte offsets; only the field at offset
    // 32 is tied to a named constant, the reset marker.
    EXPECT_EQ(marlux::testing::field(block, 0, 4), 28u);
    EXPECT_EQ(std::string(block.begin() + 4, block.begin() + 12), "NvmeMini");
    EXPECT_EQ(marlux::testing::field(block, 16, 4), 0xE0002010u);
    EXPECT_EQ(marlux::testing::field(block, 24, 4), 9u);
    EXPECT_EQ(marlux::testing::field(block, 28, 4), 0u);
    EXPECT_EQ(marlux::testing::field(block, 32, 4), std::uint64_t{qvk::commands::generic_ioctl::OFA_NVME_RESET_MARKER});
    EXPECT_EQ(running(), "N0000001");
    // The other disk behind the same driver kept its firmware.
    std::string other;
    // The reset reaches only disk 7, so vsxe8 behind the same driver still runs its starting
    // revision.
    onDrive("vsxe8", [&](platform::sim::NvmeDrive& model) { other = model.firmwareRevision(); });
    EXPECT_EQ(other, "V3050210");
}

TEST_F(NvmeSenderTest, AResetFailureIsCode176AndNoRescan)
{
    use(Driver::Inbox);
    // Only the low byte of the path id reaches the reset input: 258 = 0x102 gives 2.
    device->setInt32(properties::PathID(), 258);
    const marlux::testing::LogCapture log;
    // Only the next IOCTL_STORAGE_RESET_BUS fails, so the download and commit before it go
    // through.
    machine->failNext(IOCTL_STORAGE_RESET_BUS, 1, ERROR_IO_DEVICE);
    SendFirmware_NVMe sender(device, {});
    EXPECT_EQ(send(sender, imageOf(9000)), status::nvmeResetFailed());
    EXPECT_EQ(lastInput(IOCTL_STORAGE_RESET_BUS), std::vector<BYTE>{2}); // PathId: the low byte of 258
    // Zero device-tree calls: after the failed reset, the send stops before locating the root and
    // rescanning.
    EXPECT_EQ(deviceTreeCalls(), 0u);
    EXPECT_EQ(log.withMessage("Reset not performed due to precondition checks.").size(), 1u);
}

TEST_F(NvmeSenderTest, TheRescanFailureIsCode39)
{
    use(Driver::Pqv);
    // Makes the next device-tree request on the root device fail with CR_FAILURE; the send has
    // already downloaded, committed and reset.
    machine->injectFault({platform::sim::Request::Kind::DeviceTree, "HTREE\\ROOT\\0", std::nullopt, 1, CR_FAILURE,
                          std::nullopt, 0, false, 1});
    SendFirmware_NVMe sender(device, parametersFor(Driver::Pqv));
    const Status result = send(sender, imageOf(9000));
    EXPECT_EQ(result, Status(39, ""));
    EXPECT_EQ(result.message(), "System rescan failed.");
    // The rescan failure comes after the reset, so the drive already runs the new revision even
    // though the send reports code 39.
    EXPECT_EQ(running(), "N0000001");
}

class InboxResetVersionTest : public NvmeSenderTest {
protected:
    // The commit on the inbox driver with a kernel32 of a version, before anything opens.
    void commitWithKernel(const char* version, bool skipped)
    {
        ULONGLONG number = 0;
        // The version string must parse into the packed form the simulated file version uses.
        ASSERT_TRUE(platform::sim::parseVersion(version, number));
        machine->setSystemDirectory("C:\\Windows\\system32");
        machine->addSystemFile({"C:\\Windows\\system32\\kernel32.dll", platform::sim::FileVersion{number, number}});
        // The version cache is cleared before use() so the sender reads this kernel32, and again
        // after the send so the version does not leak into later tests.
        qvk::core::System::clearVersionCache();
        use(Driver::Inbox);
        const marlux::testing::LogCapture log;
        SendFirmware_NVMe sender(device, {});
        const Status result = send(sender, imageOf(9000));
        qvk::core::System::clearVersionCache();
        EXPECT_EQ(result, status::completedSuccessfully());
        EXPECT_EQ(result.message(), skipped ? restartNote : "Completed successfully.");
        // The reset is either sent once or skipped entirely; there is never a partial attempt.
        EXPECT_EQ(controls(IOCTL_STORAGE_RESET_BUS).size(), skipped ? 0u : 1u);
        const char* decision = skipped ? "NVMe Reset skipped due to VSXe check." : "About to send NVMe Reset.";
        // Either decision line is logged from sendFirmware, whichever branch was taken.
        EXPECT_EQ(log.sitesOf(decision), std::set<std::string>{"SendFirmware_NVMe.cpp sendFirmware"});
        // The inbox driver resets the controller itself when the activation needs it.
        EXPECT_EQ(running(), "N0000001");
    }
};

TEST_F(InboxResetVersionTest, AnOlderSystemGetsTheReset)
{
    // One build below the threshold version, so the reset is sent.
    commitWithKernel("10.0.10240.16404", false);
}

TEST_F(InboxResetVersionTest, TheThresholdVersionSkipsIt)
{
    // The threshold version itself already skips the reset.
    commitWithKernel("10.0.10240.16405", true);
}

TEST_F(InboxResetVersionTest, ANewerVersionSkipsIt)
{
    commitWithKernel("10.0.19041.1", true);
}

TEST_F(NvmeSenderTest, AFailedPieceEndsTheDownloadAndEachPathGetsItsTimeOutBack)
{
    use(Driver::Pqv);
    // Set to a value the sender must put back after its failed send.
    device->getCommandPath(qvk::constants::COMMAND_PATH_NVME_PQV)->setTimeoutNs(2'500'000'000);
    // The fault's counts make the second piece fail: pieces() records two downloads and progress
    // shows one completed piece.
    machine->injectFault({platform::sim::Request::Kind::Control, marlux::testing::pqvPort, IOCTL_SCSI_MINIPORT, 1,
                          ERROR_IO_DEVICE, std::nullopt, 0, false, 1});
    SendFirmware_NVMe sender(device, parametersFor(Driver::Pqv));
    const Status result = send(sender, imageOf(9000));
    EXPECT_EQ(result.category(), 1);
    EXPECT_EQ(pieces().size(), 2u);
    EXPECT_TRUE(marlux::testing::sentNamed(*device, "FirmwareActivate").empty());
    // 9000 bytes make 3 pieces; the first brings progress to 5 + 85 / 3 = 33, and the failure
    // sends progress straight to 90.
    EXPECT_EQ(reports.progress, (std::vector<int>{5, 33, 90}));
    EXPECT_EQ(reports.statuses, std::vector<Status>{result});
    // The timeout is restored even though the download ended with an error.
    EXPECT_EQ(device->getCommandPath(qvk::constants::COMMAND_PATH_NVME_PQV)->getTimeoutNs(), 2'500'000'000);
    EXPECT_EQ(running(), oldRevision);
}

TEST_F(NvmeSenderTest, ARefusedImageKeepsTheOldFirmwareAfterTheFiveSecondPause)
{
    use(Driver::Pqv);
    auto corrupt = imageOf(9000);
    // Flipping one bit inside the image is enough for the drive to reject it at commit.
    corrupt[7000] ^= 0x40;
    std::vector<BYTE> otherDrive =
        marlux::testing::firmwareImage(platform::sim::FirmwareProtocol::Nvme, "ANOTHER DRIVE", "N0000001", 9000);
    for (const std::vector<BYTE>* image : {&corrupt, &otherDrive}) {
        SendFirmware_NVMe sender(device, parametersFor(Driver::Pqv));
        const ULONGLONG before = machine->clock().counter();
        const Status result = send(sender, *image);
        EXPECT_NE(result, status::completedSuccessfully());
        EXPECT_EQ(completionOf("FirmwareActivate"), Status(22, 7, ""));
        EXPECT_EQ(completionOf("FirmwareActivate").message(), "Invalid Firmware Image.");
        // At least five simulated seconds pass between the send and its return, even though the
        // commit failed.
        EXPECT_GE(machine->clock().counter() - before, 5 * machine->clock().frequency());
        // A refused commit leads to no bus reset.
        EXPECT_EQ(controls(IOCTL_STORAGE_RESET_BUS).size(), 0u);
        EXPECT_EQ(running(), oldRevision);
    }
}

TEST_F(NvmeSenderTest, ADualPortDriveCommitsWithSubsystemResetButIsNotResetHere)
{
    use(Driver::Pqv);
    // Dual port is set on both the device property and the model, so the sender and the drive
    // agree.
    device->setBool(properties::IsDualPort(), true);
    onDrive(driveId, [](platform::sim::NvmeDrive& model) { model.dualPort = true; });
    SendFirmware_NVMe sender(device, parametersFor(Driver::Pqv));
    // The commit is sent and accepted, but the send still returns nvmeResetFailed because it does
    // not reset a dual-port drive.
    EXPECT_EQ(send(sender, imageOf(9000)), status::nvmeResetFailed());
    EXPECT_EQ(marlux::testing::sentNamed(*device, "FirmwareActivate").size(), 1u);
    EXPECT_EQ(controls(IOCTL_STORAGE_RESET_BUS).size(), 0u);
    // On a single-port drive the same completion is a failure.
    device->setBool(properties::IsDualPort(), false);
    qvk::core::PropertyMap parameters = parametersFor(Driver::Pqv);
    // Commit action 1 with the model still dual-port makes the commit complete with 22/16.
    parameters.setUint8(properties::CommitAction(), 1);
    SendFirmware_NVMe single(device, parameters);
    EXPECT_NE(send(single, imageOf(9000)), status::completedSuccessfully());
    EXPECT_EQ(completionOf("FirmwareActivate"), Status(22, 16, ""));
}

TEST_F(NvmeSenderTest, AFailedCommitIsTheCompletionsOwnStatusOnEveryDriver)
{
    const struct {
        BYTE type;
        BYTE code;
        Status expected;
        const char* message;
    } cases[] = {
        {1, 0x06, Status(22, 6, ""), "Invalid Firmware Slot."},
        {1, 0x13, Status(22, 0x13, ""), "Firmware Activation Prohibited."},
        {0, 0x02, Status(23, 2, ""), "Invalid Field in Command"},
        {2, 0x81, Status(24, 0x81, ""), "Unrecovered Read Error."},
        {3, 0x00, Status(25, 0, ""), "Internal Path Error."},
        // No status of its own: the transport's.
        {0, 0xC5, status::nvmeCommandReportedProblem(), "NVMe command reported a problem."},
    };
    for (const Driver driver : {Driver::Pqv, Driver::Enterprise}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.message) + (driver == Driver::Pqv ? " (maker's driver)" : " (RAID driver)"));
            use(driver);
            onDrive(driveId, [&](platform::sim::NvmeDrive& model) {
                // Injects the status on admin opcode 0x10, the NVMe Firmware Commit, so the
                // downloads succeed and only the commit fails.
                model.injectStatus({0x10, platform::sim::NvmeQueue::Admin, c.type, c.code});
            });
            SendFirmware_NVMe sender(device, parametersFor(driver));
            const Status result = send(sender, imageOf(9000));
            EXPECT_EQ(result, c.expected) << result.toString();
            EXPECT_EQ(result.message(), c.message);
            EXPECT_EQ(running(), oldRevision);
        }
    }
}

TEST_F(NvmeSenderTest, RefusalsBeforeAnyCommand)
{
    use(Driver::Pqv);
    // Same path as the drive, but the device advertises only the SCSI command set, so the sender
    // refuses before sending anything.
    auto scsiOnly = marlux::testing::deviceOn(device->getCommandPath(qvk::constants::COMMAND_PATH_NVME_PQV), "SCSI");
    const struct {
        const char* name;
        std::shared_ptr<qvk::core::Device> drive;
        std::vector<BYTE> image;
        Status expected;
    } cases[] = {
        {"no NVMe", scsiOnly, imageOf(9000), status::commandSetNotSupported()},
        {"empty image", device, {}, status::failedToLoadFirmware()},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        SendFirmware_NVMe sender(test.drive, {});
        Reports seen;
        seen.attach(sender);
        sender.firmwareBinary = marlux::testing::payloadOf(test.image);
        machine->clearRequests();
        // Both refusals report exactly one status, no progress and no machine request.
        EXPECT_EQ(sender.sendFirmware(0, 1), test.expected);
        EXPECT_EQ(seen.statuses, std::vector<Status>{test.expected});
        EXPECT_TRUE(seen.progress.empty());
        EXPECT_TRUE(machine->requests().empty());
    }
    SendFirmware_NVMe sender(device, {});
    // setCommitAction stores the value in the sender's parameters, where the commit later reads
    // it.
    EXPECT_EQ(sender.setCommitAction(3), status::completedSuccessfully());
    EXPECT_EQ(sender.parameters.getUint8(properties::CommitAction()), 3);
}

// --- The controller reset on its own ----------------------------------------------------

class NvmeResetTest : public NvmeSenderTest {};

TEST_F(NvmeResetTest, ChecksInOrderAndTheirStatusLine)
{
    use(Driver::Pqv);
    device->setBool(properties::Vorax(), false);
    device->setBool(properties::IsDualPort(), true);
    const marlux::testing::LogCapture log;
    machine->clearRequests();
    qvk::features::nvme_reset::NVMeReset reset(device);
    // The Vorax check runs first, so a dual-port drive that is not Vorax fails on Vorax.
    EXPECT_EQ(reset.nvmeReset(), status::driveIsNotVoraxSsd());
    device->setBool(properties::Vorax(), true);
    // With Vorax true, the dual-port check now refuses.
    EXPECT_EQ(reset.nvmeReset(), status::featureNotSupportedByDrive());
    device->setBool(properties::IsDualPort(), false);
    EXPECT_EQ(reset.canRun(), status::completedSuccessfully());
    // canRun logs its result once as a multi-line status block.
    EXPECT_EQ(log.withMessage("Status: Category: 0\nCode: 0\nMessage: Completed successfully.").size(), 1u);
    auto noGeneric = marlux::testing::deviceOn(device->getCommandPath(qvk::constants::COMMAND_PATH_NVME_PQV), "NVME");
    // Without the generic SCSI connection, canRun refuses and reset() fails, and neither reaches
    // the machine.
    EXPECT_EQ(qvk::features::nvme_reset::NVMeReset(noGeneric).canRun(), status::commandSetNotSupported());
    EXPECT_EQ(qvk::features::nvme_reset::NVMeReset(noGeneric).reset(), status::nvmeResetFailed());
    EXPECT_TRUE(machine->requests().empty());
}

TEST_F(NvmeResetTest, TheIdentifyPollWaitsOneSecondPerTryWithinThePathsTimeOut)
{
    const struct {
        const char* name;
        std::int64_t timeoutNs;
        unsigned failures;
        std::size_t identifies;
        bool answered;
    } cases[] = {
        {"answers at once", 60'000'000'000, 0, 1, true},
        {"answers at the third", 60'000'000'000, 2, 3, true},
        {"zero seconds: one try", 0, 5, 1, false},
        {"1.5 s: up to three", 1'500'000'000, 5, 3, false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        use(Driver::Pqv);
        device->getCommandPath(qvk::constants::COMMAND_PATH_NVME_PQV)->setTimeoutNs(test.timeoutNs);
        // The first `failures` Identify requests fail; for example, 2 failures mean the third try
        // answers.
        machine->failNext(IOCTL_SCSI_MINIPORT, test.failures, ERROR_IO_DEVICE);
        const ULONGLONG before = machine->clock().counter();
        qvk::features::nvme_reset::NVMeReset reset(device);
        const Status result = reset.reIdentify();
        EXPECT_EQ(result == status::completedSuccessfully(), test.answered);
        if (!test.answered) {
            EXPECT_EQ(result.message(), "Could not identify the drive after reset.");
            EXPECT_EQ(result.category(), 1);
        }
        EXPECT_EQ(marlux::testing::sentNamed(*device, "Identify").size(), test.identifies);
        // One second passes between tries and none after the last, so the elapsed time is
        // identifies − 1 seconds.
        EXPECT_EQ((machine->clock().counter() - before) / machine->clock().frequency(), test.identifies - 1);
        // Clears the failures still queued, such as the two left over from five in the 1.5 s case,
        // before the next case.
        machine->clearFaults();
    }
}

TEST_F(NvmeResetTest, TheInboxDriverNeedsNoIdentifyAfterTheBusReset)
{
    use(Driver::Inbox);
    qvk::features::nvme_reset::NVMeReset reset(device);
    machine->clearRequests();
    EXPECT_EQ(reset.nvmeReset(), status::completedSuccessfully());
    EXPECT_EQ(controls(IOCTL_STORAGE_RESET_BUS).size(), 1u);
    // After the bus reset on the inbox driver there is no Identify poll.
    EXPECT_TRUE(marlux::testing::sentNamed(*device, "Identify").empty());
}

} // namespace
