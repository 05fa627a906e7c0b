// "scsi::lsi" end to end: path, adapter connection, the simulated LSI adapter library and
// the SAS drive (and the SATA drive, through the adapter's translation) behind it.
#include "qvk/command_paths/common/scsi/command_path_scsi_lsi/CommandPath_SCSI_LSI.h"

#include "qvk/commands/commands_scsi/Commands_SCSI.h"
#include "qvk/protocol_results/protocol_result_scsi/ProtocolResult_SCSI.h"
#include "tests/qvk/command_paths/AdapterStack.h"
#include "tests/support/LogCapture.h"

namespace {

using marlux::testing::AdapterStack;
using qvk::command_paths::scsi::lsi::CommandPath;
using wire::lsi::ScsiPassThrough;
namespace scsi = qvk::commands::scsi;

// Same layout as the other two fixtures, with the SAS drive's properties; withCdb builds the raw
// commands for the length tests.
class ScsiLsiPathTest : public AdapterStack {
protected:
    std::shared_ptr<qvk::connections::common::lsi::Connection> adapter = openAdapter();
    std::shared_ptr<CommandPath> path = std::make_shared<CommandPath>(adapter);
    qvk::core::PropertyMap properties = lsiDevice(marlux::testing::lsiSasId);

    qvk::core::CommandTransaction send(qvk::core::Command& command, qvk::core::Payload payload = {})
    {
        return path->sendCommand(command, payload, properties);
    }

    // A command of a CDB of length bytes with the opcode.
    static scsi::Command withCdb(BYTE opcode, std::uint32_t length)
    {
        scsi::Command command("Raw");
        // The payload's size becomes the block's cdbLength; only byte 0 is set here.
        command.cdb = qvk::core::Payload(length);
        command.cdb.at(0) = opcode;
        // dataNone means the raw commands move no data and need no payload.
        command.dataNone = true;
        return command;
    }
};

TEST_F(ScsiLsiPathTest, InquiryGoesOutAsScsiPassThrough)
{
    scsi::Inquiry inquiry;
    // The allocation length in CDB byte 4 and transferBytes agree at 96, which the block carries
    // as dataLength.
    inquiry.cdb.at(4) = 96;
    inquiry.transferBytes = 96;
    const auto transaction = send(inquiry);
    ASSERT_EQ(transaction.getStatus(), qvk::core::status::completedSuccessfully());
    const auto& call = lastReceived();
    EXPECT_EQ(call.block.commandType, 6);
    EXPECT_EQ(call.block.command, 0);
    EXPECT_EQ(call.block.deviceId, 6);
    // In both SCSI calls here, dataSize runs 64 bytes over dataLength: 96 + 64 = 160 for INQUIRY,
    // 512 + 64 = 576 for the path's test.
    EXPECT_EQ(call.block.dataSize, 160u);
    const auto block = lastBlock<ScsiPassThrough>();
    EXPECT_EQ(block.deviceId, 6);
    EXPECT_EQ(block.flags, 1);
    EXPECT_EQ(block.direction, 2);
    EXPECT_EQ(block.timeoutSeconds, 5);
    EXPECT_EQ(block.cdbLength, 6);
    EXPECT_EQ(block.cdb[0], 0x12);
    EXPECT_EQ(block.dataLength, 96u);
    ASSERT_GE(transaction.outputPayload.size(), 36u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(transaction.outputPayload.data()) + 8, 7), "ORMELIN");
    const auto* result =
        dynamic_cast<const qvk::protocol_results::scsi::ProtocolResult*>(transaction.getProtocolResult());
    ASSERT_NE(result, nullptr);
    // A 32-byte sense buffer comes back even when the command succeeds.
    EXPECT_EQ(result->sense.size(), 32u);
}

TEST_F(ScsiLsiPathTest, RequestSenseTestsTheSasAndTheSataDrive)
{
    // test sends its own command to the drive, and lastReceived then reads that call.
    EXPECT_TRUE(path->test(properties));
    const auto& call = lastReceived();
    EXPECT_EQ(call.block.dataSize, 576u); // one sector of 512 without "SectorSize"
    EXPECT_EQ(lastBlock<ScsiPassThrough>().dataLength, 512u);
    EXPECT_EQ(lastBlock<ScsiPassThrough>().cdb[4], 0xFF);
    auto sata = lsiDevice(marlux::testing::lsiSataId);
    // The SATA drive passes through the adapter's translation; the NVMe drive fails.
    EXPECT_TRUE(path->test(sata));
    auto nvme = lsiDevice(marlux::testing::lsiNvmeId);
    EXPECT_FALSE(path->test(nvme));
}

TEST_F(ScsiLsiPathTest, CdbLengthsAndSenseJudgement)
{
    marlux::testing::LogCapture log;
    auto seventeen = withCdb(0x9E, 17);
    auto transaction = send(seventeen);
    // 17 bytes is one more than the 16 the block holds, so the command is refused with code 29
    // before sending and no command is recorded.
    EXPECT_EQ(transaction.getStatus().code(), 29);
    EXPECT_EQ(log.withMessage("CDB is too large (17). Only room for 16").size(), 1u);
    EXPECT_EQ(transaction.getCommand(), nullptr);

    // An opcode the drive does not know: CHECK CONDITION, ILLEGAL REQUEST.
    auto sixteen = withCdb(0xEE, 16);
    transaction = send(sixteen);
    EXPECT_EQ(lastBlock<ScsiPassThrough>().cdbLength, 16);
    EXPECT_EQ(transaction.getStatus().code(), 11);
    // 112 is 0x70, fixed-format sense; the descriptor test below sees 0x72. Sense key 5 gives code
    // 11, with the result still attached.
    EXPECT_EQ(log.withMessage("Sense error. Response Code = 112. Sense Key = 5.").size(), 1u);
    EXPECT_NE(transaction.getProtocolResult(), nullptr);

    scsi::Inquiry inquiry;
    // 6 and 0 match the INQUIRY call; code 7 comes back in category 6, and unlike the NVMe path
    // the result stays attached while the output is empty.
    library->failNext({6, 0, 7});
    transaction = send(inquiry);
    EXPECT_EQ(transaction.getStatus().code(), 7);
    EXPECT_EQ(transaction.getStatus().category(), 6);
    EXPECT_EQ(transaction.getStatus().message(), "LSI failured reported.");
    EXPECT_NE(transaction.getProtocolResult(), nullptr);
    EXPECT_EQ(transaction.outputPayload.size(), 0u);

    library->clearReceived();
    qvk::commands::ata::IdentifyDevice ata;
    // An ATA command is refused with code 20 and never reaches the library.
    EXPECT_EQ(send(ata).getStatus().code(), 20);
    EXPECT_TRUE(library->received().empty());
}

TEST(ScsiLsiDescriptorSenseTest, DescriptorFormatIllegalRequestIsAnError)
{
    std::string json = marlux::testing::machineFixtureText("adapters.json");
    const std::string product = R"("product": "OS1600 SAS SSD",)";
    // The descriptor setting goes in right after the SAS SSD's product entry; if that text were
    // absent, find would return npos and replace would throw std::out_of_range.
    json.replace(json.find(product), product.size(), product + R"( "senseFormat": "descriptor",)");
    const auto machine = platform::sim::Machine::fromJson(json);
    platform::sim::MachineInstall install(machine);
    // The DLL and adapter connections are built by hand over this machine's library, not through
    // the fixture.
    auto dll = std::make_shared<qvk::connections::dll::Connection>(
        machine->libraryPath(platform::sim::LsiAdapterLibrary::typeName));
    auto adapter = std::make_shared<qvk::connections::common::lsi::Connection>(dll);
    ASSERT_EQ(adapter->open(), qvk::core::status::completedSuccessfully());
    CommandPath path(adapter);
    qvk::core::PropertyMap properties;
    // Only the device id is set, with no sector size.
    properties.setUint16(qvk::core::properties::LSIDeviceId(), marlux::testing::lsiSasId);

    scsi::Command unknown("Raw");
    unknown.cdb = qvk::core::Payload(6);
    unknown.cdb.at(0) = 0xEE;
    unknown.dataNone = true;
    qvk::core::Payload none;
    const auto transaction = path.sendCommand(unknown, none, properties);
    EXPECT_EQ(transaction.getStatus().code(), 11);
    const auto* result =
        dynamic_cast<const qvk::protocol_results::scsi::ProtocolResult*>(transaction.getProtocolResult());
    ASSERT_NE(result, nullptr);
    // Masking with 0x7F drops the response code's top bit; 0x72 is descriptor-format current
    // sense, and it still gives code 11, as fixed format does.
    EXPECT_EQ(result->sense.data()[0] & 0x7F, 0x72);
}

} // namespace
