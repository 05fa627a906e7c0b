// "nvme::vsxe_raid": pqv requests rewritten for the enterprise RAID edition of the maker's
// miniport, against its simulation with disks 7 and 8.
#include "qvk/command_paths/win/nvme/command_path_nvme_vsxe_raid/CommandPath_NVME_VSXe_RAID.h"

#include "platform/win32/Scsi.h"
#include "qvk/command_paths/win/generic_ioctl/command_path_generic_ioctl/CommandPath_Generic_IOCTL.h"
#include "qvk/command_paths/win/nvme/command_path_nvme_pqv/CommandPath_NVME_PQV.h"
#include "qvk/commands/commands_generic_ioctl/Commands_Generic_IOCTL.h"
#include "qvk/commands/commands_nvme/Commands_NVME.h"
#include "qvk/core/Device.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "tests/qvk/command_paths/NvmeStack.h"

namespace {

using marlux::testing::field;
using marlux::testing::NvmeStack;
using qvk::command_paths::nvme::vsxe_raid::CommandPath;
namespace nvme = qvk::commands::nvme;

// Checks that the VSXe RAID command path rewrites pqv miniport requests for one disk of a
// simulated enterprise NVMe driver. The port and path are built once per test. Every request is
// addressed by the VSXe disk id that disk() puts in a property map. serialThrough() sends Identify
// through any path, so the RAID path and a pqv path on the same port can be compared. Later tests
// cover test() on present and absent disks, and a firmware download, commit and driver-private
// reset that are sent through a generic IOCTL path sharing the same connection.
class VsxePathTest : public NvmeStack {
protected:
    // The port is shared with every other path built in a test, so their requests all reach the
    // same simulated driver and lastInput() sees each one.
    std::shared_ptr<qvk::connections::path::Connection> port = open(marlux::testing::enterprisePort);
    // This is declared after port on purpose: members initialise in declaration order, so port is
    // already open when the path takes it.
    CommandPath path{port};

    // The returned map holds only the disk id, so every other property the path might read is
    // absent.
    qvk::core::PropertyMap disk(std::uint32_t id)
    {
        qvk::core::PropertyMap properties;
        properties.setUint32(qvk::core::properties::VSXeDiskId(), id);
        return properties;
    }

    std::string serialThrough(qvk::core::CommandPath& through, qvk::core::PropertyMap properties)
    {
        // CNS 1 asks for the controller data, whose serial number starts at byte 4.
        nvme::Identify identify;
        identify.setCNS(1);
        qvk::core::Payload none;
        const auto transaction = through.sendCommand(identify, none, properties);
        // A refused request comes back with fewer than 24 bytes, so the result is "" instead of a
        // read past the payload.
        if (transaction.outputPayload.size() < 24) {
            return {};
        }
        // Only the first 15 serial characters are compared, taken from bytes 4 to 18.
        return std::string(reinterpret_cast<const char*>(transaction.outputPayload.data()) + 4, 15);
    }
};

TEST_F(VsxePathTest, RequestsBecomeNvmeRaidRequestsForTheDiskId)
{
    EXPECT_EQ(serialThrough(path, disk(7)), "PHTT0400C2301P4");
    const auto raid = lastInput(IOCTL_SCSI_MINIPORT);
    // The 8-byte signature at bytes 4 to 11 is where the RAID request differs from the pqv
    // request.
    EXPECT_EQ(std::string(raid.begin() + 4, raid.begin() + 12), "NvmeRAID");
    // The 4-byte field at offset 20 carries the disk id taken from the properties.
    EXPECT_EQ(field(raid, 20, 4), 7u);
    // Every other byte is the pqv path's (which the RAID edition refuses as "NvmeMini").
    qvk::command_paths::nvme::pqv::CommandPath pqv(port);
    // The RAID edition refuses the pqv request, so no serial comes back.
    EXPECT_EQ(serialThrough(pqv, disk(7)), "");
    auto plain = lastInput(IOCTL_SCSI_MINIPORT);
    ASSERT_EQ(plain.size(), raid.size());
    // After the signature, the disk id field and bytes 54 and 55 are copied in, any other
    // difference fails the loop below and reports its byte index.
    std::copy(raid.begin() + 4, raid.begin() + 12, plain.begin() + 4);
    std::copy(raid.begin() + 20, raid.begin() + 24, plain.begin() + 20);
    plain[52 + 2] = raid[52 + 2]; // the command identifiers each path's driver call left
    plain[52 + 3] = raid[52 + 3];
    for (std::size_t i = 0; i < raid.size(); ++i) {
        EXPECT_EQ(plain[i], raid[i]) << "byte " << i;
    }

    // A clone keeps the RAID rewriting: disk 8 answers with its own serial.
    EXPECT_EQ(serialThrough(*path.clone(), disk(8)), "PHTT0400C2302P4");
    const auto cloned = lastInput(IOCTL_SCSI_MINIPORT);
    EXPECT_EQ(std::string(cloned.begin() + 4, cloned.begin() + 12), "NvmeRAID");
}

TEST_F(VsxePathTest, TestProvesTheDriverAnswersForTheDisk)
{
    auto known = disk(8);
    // Disk 8 exists in the simulation, disk 9 does not, and test() tells them apart by the
    // driver's answer.
    EXPECT_TRUE(path.test(known));
    auto unknown = disk(9);
    EXPECT_FALSE(path.test(unknown));
    qvk::core::PropertyMap none; // disk id 0: none there
    nvme::Identify identify;
    qvk::core::Payload empty;
    EXPECT_EQ(path.sendCommand(identify, empty, none).getStatus(),
              qvk::core::Status(3, 16, "IOCTL error. Invalid path target ID."));
}

TEST_F(VsxePathTest, TheDriverPrivateResetOfOneDiskActivatesItsFirmware)
{
    auto properties = disk(7);
    const auto image = marlux::testing::firmwareImage(platform::sim::FirmwareProtocol::Nvme,
                                                      marlux::testing::raidFamily, "V3070000", 9000);
    // The image goes down in 4096-byte pieces, and ASSERT stops at the first piece that does not
    // complete.
    for (const auto& status : marlux::testing::downloadImage(path, image, 4096, properties)) {
        ASSERT_EQ(status, qvk::core::status::completedSuccessfully());
    }
    auto commit = marlux::testing::firmwareCommit(2, 1);
    qvk::core::Payload none;
    ASSERT_EQ(path.sendCommand(commit, none, properties).getStatus(), qvk::core::status::completedSuccessfully());

    // The NVMe reset feature's request, addressed by disk id, through the generic path.
    qvk::core::Device device;
    // Registering the same port as a SCSI handle lets the device send generic IOCTL commands to
    // the driver that holds the downloaded image.
    qvk::command_paths::generic_ioctl::CommandPath::registerConnection(
        device, qvk::command_paths::generic_ioctl::HandleType::ScsiHandle, port);
    qvk::commands::generic_ioctl::OFANVMeReset reset;
    // The reset is addressed by putting the disk id, as 4 little-endian bytes, into the ReturnCode
    // field of the SRB_IO_CONTROL header.
    wire::storeLittleEndian(reset.inputBuffer.data() + offsetof(SRB_IO_CONTROL, ReturnCode), 4, 7);
    EXPECT_EQ(device.sendCommandWithoutData(reset).getStatus(), qvk::core::status::completedSuccessfully());
    // Only the reset disk runs the new revision, while disk 8 keeps its old one.
    EXPECT_EQ(drive("vsxe7")->firmwareRevision(), "V3070000");
    EXPECT_EQ(drive("vsxe8")->firmwareRevision(), "V3050210");

    // A disk the edition does not have: the driver's return code.
    qvk::commands::generic_ioctl::OFANVMeReset stray;
    wire::storeLittleEndian(stray.inputBuffer.data() + offsetof(SRB_IO_CONTROL, ReturnCode), 4, 9);
    EXPECT_EQ(device.sendCommandWithoutData(stray).getStatus(), qvk::core::Status(3, 16, ""));
}

} // namespace
