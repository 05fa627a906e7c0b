// "nvme::msft_8_1" end to end: the miniport firmware requests of the simulated inbox NVMe
// driver and of the maker's miniport.
#include "qvk/command_paths/win/nvme/command_path_nvme_msft_8_1/CommandPath_NVME_MSFT_8_1.h"

#include "platform/win32/Errors.h"
#include "platform/win32/Scsi.h"
#include "qvk/commands/commands_nvme/Commands_NVME.h"
#include "qvk/commands/commands_scsi/Commands_SCSI.h"
#include "qvk/core/StatusCodes.h"
#include "tests/qvk/command_paths/NvmeStack.h"
#include "tests/support/LogCapture.h"
#include "wire/nvme/Admin.h"
#include "wire/nvme/Queue.h"

namespace {

using marlux::testing::field;
using marlux::testing::NvmeStack;
using qvk::command_paths::nvme::msft_8_1::CommandPath;
namespace nvme = qvk::commands::nvme;

// The fixture's properties stay empty, so no device path or sector size reaches the path.
class Msft81PathTest : public NvmeStack {
protected:
    std::unique_ptr<CommandPath> path = std::make_unique<CommandPath>(open(marlux::testing::inboxPort));
    qvk::core::PropertyMap properties;

    qvk::core::CommandTransaction send(qvk::core::Command& command, qvk::core::Payload payload = {})
    {
        return path->sendCommand(command, payload, properties);
    }
};

TEST_F(Msft81PathTest, ADownloadPieceIsOneFirmwareRequest)
{
    nvme::FirmwareImageDownload piece;
    // 1023 gives (1023 + 1) * 4 = 4096 bytes, and cdw11 0x400 dwords gives the 0x1000-byte offset
    // checked at 60.
    piece.submissionQueueEntry.cdw10 = 1023;
    piece.submissionQueueEntry.cdw11 = 0x400;
    piece.transferBytes = 4096;
    std::vector<BYTE> bytes(4096);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<BYTE>(i);
    }
    ASSERT_EQ(send(piece, marlux::testing::payloadOf(bytes)).getStatus(), qvk::core::status::completedSuccessfully());
    const auto request = lastInput(IOCTL_SCSI_MINIPORT);
    // 76 bytes of headers and then the 4096 data bytes, which start at offset 76.
    ASSERT_EQ(request.size(), 4172u);
    EXPECT_EQ(field(request, 0, 4), 28u);
    EXPECT_EQ(std::string(request.begin() + 4, request.begin() + 12), "FIRMWARE");
    EXPECT_EQ(field(request, 12, 4), 60u);
    EXPECT_EQ(field(request, 16, 4), 0x1B0780u);
    // 4144 is what follows the 28 bytes given at offset 0: 28 + 4144 = 4172.
    EXPECT_EQ(field(request, 24, 4), 4144u);
    EXPECT_EQ(field(request, 28, 4), 1u);  // request block version
    EXPECT_EQ(field(request, 32, 4), 24u); // and size
    EXPECT_EQ(field(request, 36, 4), 2u);  // download
    EXPECT_EQ(field(request, 40, 4), 1u);  // the controller
    EXPECT_EQ(field(request, 44, 4), 52u);
    // The 24-byte block plus the 4096 data bytes.
    EXPECT_EQ(field(request, 48, 4), 4120u);
    EXPECT_EQ(field(request, 52, 4), 1u);
    EXPECT_EQ(field(request, 56, 4), 24u);
    EXPECT_EQ(field(request, 60, 8), 0x1000u);
    EXPECT_EQ(field(request, 68, 8), 4096u);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), request.begin() + 76));
}

TEST_F(Msft81PathTest, EveryCommitIsAnActivationOfItsSlot)
{
    // Actions 3 and 0 both give the same 64-byte activation of slot 3, with the slot in byte 60.
    for (const std::uint8_t action : {3, 0}) {
        auto commit = marlux::testing::firmwareCommit(3, action);
        send(commit);
        const auto request = lastInput(IOCTL_SCSI_MINIPORT);
        ASSERT_EQ(request.size(), 64u) << unsigned{action};
        EXPECT_EQ(field(request, 36, 4), 3u);
        EXPECT_EQ(field(request, 48, 4), 12u);
        EXPECT_EQ(field(request, 52, 4), 1u);
        EXPECT_EQ(field(request, 56, 4), 12u);
        EXPECT_EQ(request[60], 3);
    }
}

TEST_F(Msft81PathTest, AnImageDownloadedAndActivatedRunsAtOnce)
{
    const auto image = marlux::testing::firmwareImage(platform::sim::FirmwareProtocol::Nvme,
                                                      marlux::testing::inboxFamily, "E2010600", 20000);
    for (const auto& status : marlux::testing::downloadImage(*path, image, 8192, properties)) {
        ASSERT_EQ(status, qvk::core::status::completedSuccessfully());
    }
    auto activate = marlux::testing::firmwareCommit(2, 1);
    ASSERT_EQ(send(activate).getStatus(), qvk::core::status::completedSuccessfully());
    // The drive runs the new revision right after the commit, with no further step.
    EXPECT_EQ(drive("nvme0")->firmwareRevision(), "E2010600");
}

// The miniport's failure status reads as the system error it stands for; the miniport's
// own controller error as an I/O error, which the transaction does not take for an answer
// lost on the way back: the miniport answered. A request the system itself failed with an
// I/O error is one whose answer was lost.
TEST_F(Msft81PathTest, AMiniportThatFailsTheRequestFailsTheTransaction)
{
    struct Case {
        const char* what;
        std::uint8_t slot;
        DWORD error;
        bool controllerError = false; // the drive fails the commit with Internal Error
        bool callFailed = false;      // the system fails the request
    };
    // Nothing was downloaded, and the drive has two slots.
    const Case cases[] = {
        {"no image to activate", 2, ERROR_INVALID_DATA},
        {"a slot the drive does not have", 7, ERROR_INVALID_PARAMETER},
        {"the controller's error", 1, ERROR_IO_DEVICE, true},
        {"the request failed by the system", 1, ERROR_IO_DEVICE, false, true},
    };
    for (const Case& c : cases) {
        constexpr BYTE internalError = 0x06;
        if (c.controllerError) {
            onDrive("nvme0", [](platform::sim::NvmeDrive& model) {
                model.injectStatus({wire::nvme::admin_opcode::firmwareCommit, platform::sim::NvmeQueue::Admin,
                                    wire::nvme::status_type::generic, internalError});
            });
        }
        if (c.callFailed) {
            // Only the next miniport request fails, with ERROR_IO_DEVICE, before it reaches the
            // drive.
            machine->failNext(IOCTL_SCSI_MINIPORT, 1, ERROR_IO_DEVICE);
        }
        auto activate = marlux::testing::firmwareCommit(c.slot, 1);
        const auto transaction = send(activate);
        EXPECT_EQ(transaction.getStatus(), qvk::core::Status(1, static_cast<int>(c.error), "")) << c.what;
        // Each case got as far as sending, so startTime is always set.
        EXPECT_FALSE(transaction.startTime.is_not_a_date_time()) << c.what;
        EXPECT_EQ(transaction.answerLost(), c.callFailed) << c.what;
    }
    // None of the failed commits changed the running firmware.
    EXPECT_EQ(drive("nvme0")->firmwareRevision(), "E2010480");
}

TEST_F(Msft81PathTest, CarriesNothingButTheFirmwareCommands)
{
    nvme::Identify identify;
    EXPECT_EQ(send(identify).getStatus(), qvk::core::status::notSupportedByMsftNvmeDriver());
    qvk::commands::scsi::Inquiry inquiry;
    const auto scsi = send(inquiry);
    EXPECT_EQ(scsi.getStatus(), qvk::core::status::onlyNvmeCommandsSupported());
    // The SCSI command is refused without attaching the command, and neither send reaches the
    // miniport.
    EXPECT_EQ(scsi.getCommand(), nullptr);
    EXPECT_TRUE(controls(IOCTL_SCSI_MINIPORT).empty());
}

TEST_F(Msft81PathTest, TestAsksForTheFirmwareInformationHead)
{
    const marlux::testing::LogCapture log;
    EXPECT_TRUE(path->test(properties));
    EXPECT_EQ(lastInput(IOCTL_SCSI_MINIPORT).size(), 68u);
    EXPECT_EQ(field(lastInput(IOCTL_SCSI_MINIPORT), 36, 4), 1u); // GET_INFO
    EXPECT_EQ(log.withMessage("IOCTL_SCSI_MINIPORT (FIRMWARE_FUNCTION_GET_INFO) command returned succesful. Bytes "
                              "Returned : 68")
                  .size(),
              1u);
    // The next reply is cut to 52 bytes, too few to parse, so the test fails and says so in the
    // log.
    machine->shortenNext(IOCTL_SCSI_MINIPORT, 1, 52);
    EXPECT_FALSE(path->test(properties));
    EXPECT_EQ(log.withMessage("IOCTL_SCSI_MINIPORT (FIRMWARE_FUNCTION_GET_INFO) command returned succesful. However "
                              "not enough bytes to parse return data. Bytes Returned: 52")
                  .size(),
              1u);
    // The maker's miniport serves the same requests; the RAID driver does not.
    EXPECT_TRUE(CommandPath(open(marlux::testing::pqvPort)).test(properties));
    EXPECT_FALSE(CommandPath(open(marlux::testing::raidPort)).test(properties));
}

TEST_F(Msft81PathTest, TheTimeoutIsSentInWholeSecondsRoundedUp)
{
    // 2.5 seconds goes out as 3, at the same offset where the default of 60 appears.
    path->setTimeoutNs(2'500'000'000);
    auto commit = marlux::testing::firmwareCommit(1, 2);
    send(commit);
    EXPECT_EQ(field(lastInput(IOCTL_SCSI_MINIPORT), 12, 4), 3u);
}

} // namespace
