// The disk an NVMe driver makes of a namespace, reached as the system reaches any disk:
// its SCSI path (through the driver's translation), its partition check and its blocks.
#include "platform/sim/devices/tcg/SecurityProtocol.h"
#include "platform/win32/Scsi.h"
#include "qvk/command_paths/win/block/command_path_block/CommandPath_Block.h"
#include "qvk/command_paths/win/scsi/command_path_scsi_msft/CommandPath_SCSI_MSFT.h"
#include "qvk/commands/commands_block/Commands_Block.h"
#include "qvk/commands/commands_scsi/Commands_SCSI.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "tests/qvk/command_paths/NvmeStack.h"
#include "wire/nvme/Admin.h"

namespace {

using marlux::testing::NvmeStack;
namespace scsi = qvk::commands::scsi;

// A payload with no buffer gives an empty vector rather than reading through a null pointer.
std::vector<BYTE> bytesOf(const qvk::core::Payload& payload)
{
    return payload.data() == nullptr ? std::vector<BYTE>{}
                                     : std::vector<BYTE>(payload.data(), payload.data() + payload.size());
}

class NvmeDiskTest : public NvmeStack {
protected:
    qvk::core::PropertyMap properties;

    qvk::core::CommandTransaction scsiTo(const char* disk, scsi::Command& command)
    {
        // A fresh SCSI path over the named disk for each call.
        qvk::command_paths::scsi::msft::CommandPath path(open(disk));
        qvk::core::Payload none;
        return path.sendCommand(command, none, properties);
    }

    // An INQUIRY with EVPD set in cdb byte 1 for the given page, with allocation length and
    // transfer both 255.
    scsi::Inquiry vpd(BYTE page)
    {
        scsi::Inquiry inquiry;
        inquiry.cdb.at(1) = 0x01;
        inquiry.cdb.at(2) = page;
        inquiry.cdb.at(4) = 255;
        inquiry.transferBytes = 255;
        return inquiry;
    }
};

TEST_F(NvmeDiskTest, TheTranslationAnswersInquiryFromTheController)
{
    scsi::Inquiry standard;
    standard.cdb.at(4) = 36;
    standard.transferBytes = 36;
    const auto data = bytesOf(scsiTo(marlux::testing::inboxDisk, standard).outputPayload);
    ASSERT_EQ(data.size(), 36u);
    // Vendor "NVMe" padded to 8 characters, then 16 characters of the model.
    EXPECT_EQ(std::string(data.begin() + 8, data.begin() + 32), "NVMe    VORAX CSHH9XE512");
    EXPECT_EQ(std::string(data.begin() + 32, data.begin() + 36), "0480"); // the revision's last four

    auto serial = vpd(0x80);
    const auto page80 = bytesOf(scsiTo(marlux::testing::inboxDisk, serial).outputPayload);
    // Unit serial number page: the serial starts at offset 4.
    EXPECT_EQ(std::string(page80.begin() + 4, page80.begin() + 19), "PHCS0512A0731T5");

    // A namespace with an NGUID and an EUI-64: two EUI-64 based designators.
    auto identifiers = vpd(0x83);
    const auto page83 = bytesOf(scsiTo(marlux::testing::inboxDisk, identifiers).outputPayload);
    ASSERT_GE(page83.size(), 4u + 20u + 12u);
    // First designator at 4: type 2 (EUI-64 based) with 16 bytes, from the NGUID; the second
    // starts at 24 = 4 + 4 + 16 and holds 8 bytes, from the EUI-64.
    EXPECT_EQ(page83[4 + 1] & 0xF, 0x2);
    EXPECT_EQ(page83[4 + 3], 16);
    EXPECT_EQ(page83[4 + 4], 0x5C); // the NGUID's first byte
    EXPECT_EQ(page83[24 + 3], 8);
    EXPECT_EQ(page83[24 + 4], 0x7A);

    // Neither: the SCSI name string of vendor, model, namespace and serial number.
    auto named = vpd(0x83);
    // A namespace with neither identifier.
    const auto plain = bytesOf(scsiTo("\\\\.\\PhysicalDrive7", named).outputPayload);
    ASSERT_GE(plain.size(), 4u + 4u + 68u);
    // Designator type 8, a 68-byte SCSI name string: vendor at 0, model at 4, namespace ID at 44
    // and serial number at 48.
    EXPECT_EQ(plain[4 + 1] & 0xF, 0x8);
    EXPECT_EQ(plain[4 + 3], 68);
    const std::string name(plain.begin() + 8, plain.begin() + 8 + 68);
    EXPECT_EQ(name.substr(0, 4), "E1A7");
    EXPECT_EQ(name.substr(4, 20), "KESTRILUM NV1200 1TB");
    EXPECT_EQ(name.substr(44, 4), "0001");
    EXPECT_EQ(name.substr(48, 12), "KS12A0098812");

    scsi::ReadCapacity10 capacity;
    capacity.cdb = qvk::core::Payload(10);
    // READ CAPACITY (10), opcode 0x25, needs a 10-byte CDB.
    capacity.cdb.at(0) = 0x25;
    capacity.transferBytes = 8;
    const auto last = bytesOf(scsiTo(marlux::testing::pqvDisk, capacity).outputPayload);
    ASSERT_EQ(last.size(), 8u);
    // The last LBA, one less than the namespace's 195353046 blocks, then a block length of 4096.
    EXPECT_EQ(wire::loadBigEndian(last.data(), 4), 195353046u - 1u);
    EXPECT_EQ(wire::loadBigEndian(last.data() + 4, 4), 4096u);
}

// A security subsystem that answers the protocol list: protocols 00h and 01h.
class TwoProtocols : public platform::sim::SecurityProtocolDevice {
public:
    platform::sim::SecurityResult securityProtocolOut(BYTE, WORD, const std::vector<BYTE>&) override
    {
        // Every security send is refused.
        return platform::sim::SecurityResult::ProtocolNotSupported;
    }
    platform::sim::SecurityResult securityProtocolIn(BYTE protocol, WORD, DWORD, std::vector<BYTE>& data) override
    {
        // A protocol list of length 2 in bytes 6..7, then protocols 00h and 01h; only protocol 0
        // succeeds.
        data = {0, 0, 0, 0, 0, 0, 0, 2, 0x00, 0x01};
        return protocol == 0 ? platform::sim::SecurityResult::Ok : platform::sim::SecurityResult::InvalidParameter;
    }
};

TEST_F(NvmeDiskTest, SecurityProtocolCommandsReachTheControllersSecuritySendAndReceive)
{
    scsi::SecurityProtocolIn list;
    list.cdb.at(9) = 16; // allocation length
    list.transferBytes = 16;
    // With no security subsystem attached, the translated command fails.
    const auto without = scsiTo(marlux::testing::inboxDisk, list);
    EXPECT_NE(without.getStatus(), qvk::core::status::completedSuccessfully());

    // Attaches TwoProtocols to the controller behind the inbox disk.
    onDrive("nvme0", [](platform::sim::NvmeDrive& model) { model.attachSecurity(std::make_shared<TwoProtocols>()); });
    const auto with = scsiTo(marlux::testing::inboxDisk, list);
    EXPECT_EQ(with.getStatus(), qvk::core::status::completedSuccessfully());
    const auto data = bytesOf(with.outputPayload);
    ASSERT_GE(data.size(), 10u);
    EXPECT_EQ(data[7], 2);
    EXPECT_EQ(data[9], 0x01);
}

TEST_F(NvmeDiskTest, TheDiskHasItsLayoutAndItsBlocks)
{
    const auto disk = open(marlux::testing::inboxDisk);
    // Status 3 with an empty message on a namespace that has no partition table.
    EXPECT_EQ(disk->isPartitioned(), qvk::core::Status(3, "")); // no partition table yet
    qvk::command_paths::block::CommandPath blocks(disk);
    // 512-byte sectors, so two blocks carry the 1024 bytes.
    properties.setUint32(qvk::core::properties::SectorSize(), 512);
    std::vector<BYTE> bytes(1024, 0x6B);
    qvk::commands::block::Write write;
    // The disk path writes LBAs 100 and 101.
    write.lba = 100;
    write.transferBlocks = 2;
    qvk::core::Payload data(bytes.data(), 1024);
    ASSERT_EQ(blocks.sendCommand(write, data, properties).getStatus(), qvk::core::status::completedSuccessfully());
    // The controller sees what the disk wrote.
    platform::sim::NvmeCommand nvmeRead;
    nvmeRead.queue = platform::sim::NvmeQueue::Io;
    nvmeRead.entry.dword0.opcode = wire::nvme::nvm_opcode::read;
    nvmeRead.entry.namespaceId = 1;
    // cdw10 holds the low dword of the starting LBA: 101 reads back the second written block.
    nvmeRead.entry.cdw10 = 101;
    nvmeRead.dataInLength = 512;
    std::vector<BYTE> seen;
    onDrive("nvme0", [&](platform::sim::NvmeDrive& model) {
        platform::sim::DeviceEffects effects;
        seen = model.execute(nvmeRead, effects).data;
    });
    // The controller returns exactly what the disk path wrote.
    EXPECT_EQ(seen, std::vector<BYTE>(512, 0x6B));
}

} // namespace
