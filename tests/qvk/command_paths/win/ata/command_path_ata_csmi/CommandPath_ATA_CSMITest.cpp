// "ata::csmi" end to end: path, DeviceIoControl, the simulated CSMI miniport and the RAID
// member behind it. The requests are read back as the miniport received them.
#include "qvk/command_paths/win/ata/command_path_ata_csmi/CommandPath_ATA_CSMI.h"

#include "platform/win32/Csmi.h"
#include "platform/win32/Errors.h"
#include "qvk/commands/commands_nvme/Commands_NVME.h"
#include "qvk/core/TransportConstants.h"
#include "tests/qvk/command_paths/AdapterStack.h"
#include "tests/support/LogCapture.h"

namespace {

using marlux::testing::AdapterStack;
using marlux::testing::ataResult;
using qvk::command_paths::ata::csmi::CommandPath;
namespace ata = qvk::commands::ata;

// Each test gets a fresh fixture: a path over the port from openPort(), and the RAID member's
// properties from csmiMember(), which tests may edit and then restore.
class CsmiPathTest : public AdapterStack {
protected:
    std::shared_ptr<CommandPath> path = std::make_shared<CommandPath>(openPort());
    qvk::core::PropertyMap properties = csmiMember();

    // Sends with an empty payload unless one is given, so reads and non-data commands need no
    // buffer.
    qvk::core::CommandTransaction send(qvk::core::Command& command, qvk::core::Payload payload = {})
    {
        return path->sendCommand(command, payload, properties);
    }
    // The last request the miniport received, whole.
    std::vector<BYTE> lastRequest() const
    {
        // Flags a failure when nothing was sent, yet still returns an empty buffer so callers
        // never index an empty list.
        const auto requests = machine->requests();
        EXPECT_FALSE(requests.empty());
        return requests.empty() ? std::vector<BYTE>() : requests.back().input;
    }
    CSMI_SAS_STP_PASSTHRU_BUFFER lastHead() const
    {
        // Copies only the fixed part in front of bDataBuffer, or less when the request is shorter;
        // whatever is not copied stays zero.
        CSMI_SAS_STP_PASSTHRU_BUFFER head{};
        const auto request = lastRequest();
        std::memcpy(&head, request.data(),
                    std::min<std::size_t>(offsetof(CSMI_SAS_STP_PASSTHRU_BUFFER, bDataBuffer), request.size()));
        return head;
    }
};

TEST_F(CsmiPathTest, IdentifyDeviceGoesOutAsAnStpPioReadToTheMembersPort)
{
    ata::IdentifyDevice identify;
    const auto transaction = send(identify);
    ASSERT_EQ(transaction.getStatus(), qvk::core::status::completedSuccessfully());
    // 680 bytes are the 168-byte head before bDataBuffer plus 512 bytes of data; the non-data
    // request later in this file is the head alone.
    EXPECT_EQ(lastRequest().size(), 680u);
    const auto head = lastHead();
    EXPECT_EQ(head.IoctlHeader.HeaderLength, 28u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(head.IoctlHeader.Signature), 8), std::string("CSMISAS\0", 8));
    EXPECT_EQ(head.IoctlHeader.ControlCode, 25u);
    EXPECT_EQ(head.IoctlHeader.Timeout, 5u);
    // Length counts what follows the 28-byte header: 680 − 28 = 652.
    EXPECT_EQ(head.IoctlHeader.Length, 652u);
    EXPECT_EQ(head.Parameters.bPhyIdentifier, 0xFF);
    EXPECT_EQ(head.Parameters.bPortIdentifier, 2);
    EXPECT_EQ(std::memcmp(head.Parameters.bDestinationSASAddress, marlux::testing::raidMemberAddress, 8), 0);
    // 0x11 combines the CSMI STP read and PIO flags, the transfer IDENTIFY needs.
    EXPECT_EQ(head.Parameters.uFlags, 0x11u);
    EXPECT_EQ(head.Parameters.uDataLength, 512u);
    // A host-to-device register FIS: type 27h, 80h marking it as carrying a command, ECh in the
    // command byte, 40h in the device byte and a count of one at byte 12, with every other byte
    // zero.
    const BYTE fis[20] = {0x27, 0x80, 0xEC, 0x00, 0, 0, 0, 0x40, 0, 0, 0, 0, 0x01};
    EXPECT_EQ(std::memcmp(head.Parameters.bCommandFIS, fis, sizeof(fis)), 0);

    ASSERT_EQ(transaction.outputPayload.size(), 512u);
    // Identify strings hold two characters per word, with the first in the high byte. Byte 54 is
    // the low byte of word 27, so it holds the model's second character.
    EXPECT_EQ(transaction.outputPayload.data()[54], 'O'); // "VORAX ..." swapped in words from word 27
    const auto* result = ataResult(transaction);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->currentTaskFile.command, 0x50); // DRDY, DSC
    // IDENTIFY is not a 48-bit command, so the previous task file comes back empty.
    EXPECT_EQ(result->previousTaskFile, wire::ata::TaskFile{});
}

TEST_F(CsmiPathTest, NonDataCommandsTimeOutsAndExtendedRegisters)
{
    ata::CheckPowerMode power;
    auto transaction = send(power);
    // Without ignoreDriverLimitations, the non-data CHECK POWER MODE goes out as a one-block PIO
    // read of 512 bytes, and the recorded command says so.
    EXPECT_EQ(transaction.getStatus(), qvk::core::status::completedSuccessfully());
    EXPECT_EQ(lastHead().Parameters.uFlags, 0x11u);
    EXPECT_EQ(lastHead().Parameters.uDataLength, 512u);
    const auto* recorded = dynamic_cast<const ata::Command*>(transaction.getCommand());
    ASSERT_NE(recorded, nullptr);
    EXPECT_TRUE(recorded->dataIn);
    EXPECT_EQ(recorded->transferBlocks, 1u);

    // With the flag set, the command goes out as non-data: only the 168-byte head, flags 0x14 and
    // no data length. The 2.5-second time-out rounds up to 3 seconds and stays set on the path for
    // the sends that follow.
    power.ignoreDriverLimitations = true;
    path->setTimeoutNs(2'500'000'000);
    EXPECT_EQ(send(power).getStatus(), qvk::core::status::completedSuccessfully());
    EXPECT_EQ(lastRequest().size(), 168u);
    EXPECT_EQ(lastHead().Parameters.uFlags, 0x14u);
    EXPECT_EQ(lastHead().Parameters.uDataLength, 0u);
    EXPECT_EQ(lastHead().IoctlHeader.Timeout, 3u);

    // READ LOG EXT of page 0102h of log 80h: the high-order bytes travel and come back.
    ata::ReadLogExtended log;
    log.currentTaskFile.lbaLow = 0x80;
    log.currentTaskFile.lbaMid = 0x02;
    log.previousTaskFile.lbaMid = 0x01;
    log.previousTaskFile.feature = 0x00;
    send(log).getStatus().ignore(); // only what went out matters here
    const auto head = lastHead();
    // The FIS carries the command at byte 2 and LBA mid at byte 5. Byte 9 holds the high-order LBA
    // mid from the previous task file, and byte 12 a count of one page.
    EXPECT_EQ(head.Parameters.bCommandFIS[2], 0x2F);
    EXPECT_EQ(head.Parameters.bCommandFIS[5], 0x02);
    EXPECT_EQ(head.Parameters.bCommandFIS[9], 0x01);
    EXPECT_EQ(head.Parameters.bCommandFIS[12], 0x01);
}

TEST_F(CsmiPathTest, AnAbortIsAFailureAndTheRegistersAreKept)
{
    // An opcode the drive does not know, sent as non-data with the driver limits set aside, so the
    // drive aborts it.
    qvk::commands::ata::Command unknown("Unknown");
    unknown.currentTaskFile.command = 0xFE;
    unknown.dataNone = true;
    unknown.ignoreDriverLimitations = true;
    const auto transaction = send(unknown);
    // Code 10 is the failure given to a drive-reported error. The registers still come back, with
    // ERR in the status (51h) and ABRT in the error register (04h).
    EXPECT_EQ(transaction.getStatus().code(), 10);
    const auto* result = ataResult(transaction);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->currentTaskFile.command, 0x51);
    EXPECT_EQ(result->currentTaskFile.feature, 0x04);
}

TEST_F(CsmiPathTest, RefusalsOfThePathTheDriverAndTheMiniport)
{
    marlux::testing::LogCapture log;
    qvk::commands::nvme::Identify nvme;
    // A command of another set is refused with code 21 before anything is sent, and it is logged
    // once.
    EXPECT_EQ(send(nvme).getStatus().code(), 21);
    EXPECT_EQ(log.withMessage("A non-ATA command was sent.").size(), 1u);

    ata::IdentifyDevice identify;
    // With no SAS address, the path refuses before sending and records no command.
    properties.remove(qvk::core::properties::SASAddress());
    auto transaction = send(identify);
    EXPECT_EQ(transaction.getStatus(), qvk::command_paths::ata::csmi::status::invalidSasAddress());
    EXPECT_EQ(log.withMessage("SAS address is too small. Expected 8. Got 0.").size(), 1u);
    EXPECT_EQ(transaction.getCommand(), nullptr);
    const BYTE sixteen[16] = {};
    // A 16-byte address is refused too, with code 23 and the same log text stating its size.
    properties.add(qvk::core::Property(qvk::core::properties::SASAddress(), sixteen, sizeof(sixteen)));
    EXPECT_EQ(send(identify).getStatus().code(), 23);
    EXPECT_EQ(log.withMessage("SAS address is too small. Expected 8. Got 16.").size(), 1u);

    // A SAS address the port does not know: the miniport's return code, category 2.
    properties = csmiMember();
    BYTE other[8] = {0x50, 0, 0, 0, 0, 0, 0, 1};
    properties.add(qvk::core::Property(qvk::core::properties::SASAddress(), other, sizeof(other)));
    transaction = send(identify);
    // Category 2 carries the miniport's own return code, CSMI_SAS_NO_DEVICE_ADDRESS, which the log
    // shows as 2014; no data and no registers come back.
    EXPECT_EQ(transaction.getStatus().category(), 2);
    EXPECT_EQ(transaction.getStatus().code(), static_cast<int32_t>(CSMI_SAS_NO_DEVICE_ADDRESS));
    EXPECT_EQ(transaction.getStatus().message(), "CSMI failure reported.");
    EXPECT_EQ(transaction.outputPayload.size(), 0u);
    EXPECT_EQ(transaction.getProtocolResult(), nullptr);
    EXPECT_EQ(log.withMessage("CSMI failure reported: 2014").size(), 1u);

    properties = csmiMember();
    // The next miniport request fails at the system. That gives category 1 with the Windows error,
    // no registers, and a start time but no end time.
    machine->failNext(IOCTL_SCSI_MINIPORT, 1, ERROR_IO_DEVICE);
    transaction = send(identify);
    EXPECT_EQ(transaction.getStatus().category(), 1);
    EXPECT_EQ(transaction.getStatus().code(), ERROR_IO_DEVICE);
    EXPECT_EQ(transaction.getProtocolResult(), nullptr);
    EXPECT_FALSE(transaction.startTime.is_not_a_date_time());
    EXPECT_TRUE(transaction.endTime.is_not_a_date_time());
}

TEST_F(CsmiPathTest, DownloadMicrocodeUpdatesTheMemberAndAnAbortedChunkFails)
{
    // Firmware goes through a Device whose ATA command set is this path, so the helpers reach the
    // member the way any caller would.
    qvk::core::Device device;
    device.properties = csmiMember();
    device.addCommandPath(path);
    device.setCommandSet(qvk::constants::COMMAND_SET_ATA, path->getName());
    EXPECT_EQ(marlux::testing::firmwareRevision(device), "G1010140");

    // A 9000-byte image with its last byte flipped fails with code 10 and leaves the running
    // revision. The intact image sent afterwards still installs, so the refused download left
    // nothing in the way.
    auto corrupt = marlux::testing::ataImage("G1010150", 9000);
    corrupt.back() ^= 0xFF;
    EXPECT_EQ(marlux::testing::downloadMicrocode(device, corrupt).code(), 10);
    EXPECT_EQ(marlux::testing::firmwareRevision(device), "G1010140");

    EXPECT_EQ(marlux::testing::downloadMicrocode(device, marlux::testing::ataImage("G1010150", 9000)),
              qvk::core::status::completedSuccessfully());
    EXPECT_EQ(marlux::testing::firmwareRevision(device), "G1010150");
}

} // namespace
