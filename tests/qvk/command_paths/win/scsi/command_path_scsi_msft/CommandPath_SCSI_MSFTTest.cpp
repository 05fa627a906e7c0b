// "scsi::msft" end to end: the inbox SCSI pass-through of the simulated machine, the SAS
// drive and the translation layer in front of the SATA drives.
#include "qvk/command_paths/win/scsi/command_path_scsi_msft/CommandPath_SCSI_MSFT.h"

#include <algorithm>

#include "platform/sim/devices/ScsiTarget.h"
#include "platform/sim/drivers/InboxDiskDriver.h"
#include "platform/win32/Errors.h"
#include "platform/win32/Scsi.h"
#include "qvk/commands/commands_ata/Commands_ATA.h"
#include "qvk/commands/commands_scsi/Commands_SCSI.h"
#include "qvk/core/Device.h"
#include "qvk/core/Properties.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/protocol_results/protocol_result_scsi/ProtocolResult_SCSI.h"
#include "tests/qvk/command_paths/InboxStack.h"
#include "tests/support/LogCapture.h"

namespace {

using marlux::testing::InboxStack;
using platform::sim::InboxDiskDriver;
using platform::sim::InjectedScsiAnswer;
using qvk::command_paths::scsi::msft::CommandPath;
namespace scsi = qvk::commands::scsi;

// Runs the inbox scsi::msft pass-through path end to end against a simulated machine with a SAS
// drive, SATA drives and an SAT layer in front of them. A second driver endpoint on the SAS device
// lets tests inject status and sense answers. Requests are read back from the recorded
// SCSI_PASS_THROUGH_DIRECT packets and checked for CDB, direction, length, time-out and sense
// placement. The tests also cover how sense decides success, what is refused before sending,
// driver failures and short answers. WRITE BUFFER firmware sequences run through a Device with the
// path as its SCSI command set.
constexpr char injectedPath[] = "\\\\.\\PhysicalDrive9";

// The packet as the driver received it: the block, 16 unused bytes, the sense area.
struct Packet {
    SCSI_PASS_THROUGH_DIRECT block;
    // The block is 56 bytes and these 16 bytes follow it, so the sense area starts at offset 56 +
    // 16 = 72, which is the SenseInfoOffset expected below.
    BYTE unused[16];
    BYTE sense[32];
};

// The allocation length goes big-endian into CDB bytes 3 and 4 and also sets transferBytes. For
// example, 96 gives bytes 0 and 96, as the CDB expected below shows.
scsi::Inquiry standardInquiry(std::uint16_t length)
{
    scsi::Inquiry inquiry;
    inquiry.cdb.at(3) = static_cast<BYTE>(length >> 8);
    inquiry.cdb.at(4) = static_cast<BYTE>(length);
    inquiry.transferBytes = length;
    return inquiry;
}

// The caller must make sure the payload holds offset + size bytes.
std::string inquiryText(const qvk::core::CommandTransaction& transaction, std::size_t offset, std::size_t size)
{
    return std::string(reinterpret_cast<const char*>(transaction.outputPayload.data()) + offset, size);
}

class ScsiMsftPathTest : public InboxStack {
protected:
    // This second endpoint reaches the same simulated sas0 device through the SCSI port, and
    // injected answers replace that device's next replies. Paths opened on injectedPath meet it.
    std::shared_ptr<InboxDiskDriver> injecting = [this] {
        auto driver = std::make_shared<InboxDiskDriver>(machine->device("sas0"), InboxDiskDriver::Port::Scsi);
        machine->addEndpoint(injectedPath, driver);
        return driver;
    }();
    // By default the path talks to the SAS drive; individual tests reassign it.
    std::shared_ptr<CommandPath> path = std::make_shared<CommandPath>(open(marlux::testing::sasPath));
    qvk::core::PropertyMap properties;
    qvk::core::Payload none;

    qvk::core::CommandTransaction send(qvk::core::Command& command, qvk::core::Payload payload = {})
    {
        return path->sendCommand(command, payload, properties);
    }
    // The last DIRECT pass-through input, read with the Packet layout.
    Packet lastRequest() const { return lastPacket<Packet>(IOCTL_SCSI_PASS_THROUGH_DIRECT); }
};

TEST_F(ScsiMsftPathTest, ARequestCarriesTheCdbItsDirectionAndItsLength)
{
    scsi::Inquiry inquiry = standardInquiry(96);
    const auto transaction = send(inquiry);
    EXPECT_EQ(transaction.getStatus(), qvk::core::status::completedSuccessfully());
    const Packet packet = lastRequest();
    EXPECT_EQ(packet.block.Length, 56);
    EXPECT_EQ(packet.block.CdbLength, 6);
    EXPECT_EQ(packet.block.SenseInfoLength, 32);
    EXPECT_EQ(packet.block.DataIn, SCSI_IOCTL_DATA_IN);
    EXPECT_EQ(packet.block.DataTransferLength, 96u);
    // With no time-out set, 5 seconds go out.
    EXPECT_EQ(packet.block.TimeOutValue, 5u);
    EXPECT_EQ(packet.block.SenseInfoOffset, 72u);
    EXPECT_EQ(std::vector<BYTE>(packet.block.Cdb, packet.block.Cdb + 16),
              (std::vector<BYTE>{0x12, 0, 0, 0, 96, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // 96 bytes were allowed, but the output is trimmed to the 36 the target produced.
    ASSERT_EQ(transaction.outputPayload.size(), 36u); // what the target made of the 96 bytes
    EXPECT_EQ(inquiryText(transaction, 8, 24), "ORMELIN OS1600 SAS SSD  ");
    const auto* result =
        dynamic_cast<const qvk::protocol_results::scsi::ProtocolResult*>(transaction.getProtocolResult());
    ASSERT_NE(result, nullptr);
    // A successful command still carries a protocol result, with its sense area all zero.
    EXPECT_EQ(std::vector<BYTE>(result->sense.data(), result->sense.data() + result->sense.size()),
              std::vector<BYTE>(32, 0));

    scsi::RequestSense requestSense;
    properties.setUint32(qvk::core::properties::SectorSize(), 4096);
    // The transfer length is 8 blocks × the 4096-byte SectorSize property = 32768 bytes.
    requestSense.transferBlocks = 8;
    const auto sense = send(requestSense);
    EXPECT_EQ(lastRequest().block.DataTransferLength, 32768u);
    ASSERT_GE(sense.outputPayload.size(), 8u);
    // The fixed-format sense length is the additional length in byte 7 plus the 8 header bytes.
    EXPECT_EQ(sense.outputPayload.size(), sense.outputPayload.data()[7] + 8u); // the fixed-format sense made

    // Without data: no buffer, and the direction the flags give.
    scsi::NonDataCommand unitReady("TestUnitReady");
    unitReady.cdb = qvk::core::Payload(6);
    send(unitReady);
    EXPECT_EQ(lastRequest().block.DataIn, SCSI_IOCTL_DATA_UNSPECIFIED);
    EXPECT_EQ(lastRequest().block.DataBuffer, nullptr);
    EXPECT_EQ(lastRequest().block.DataTransferLength, 0u);
    // A plain Command with no direction flags goes out as DATA_OUT.
    scsi::Command flagless("Flagless");
    flagless.cdb = qvk::core::Payload(6);
    send(flagless);
    EXPECT_EQ(lastRequest().block.DataIn, SCSI_IOCTL_DATA_OUT);
}

TEST_F(ScsiMsftPathTest, TimeOutsGoOutAsWholeSecondsRoundedUp)
{
    const struct {
        std::int64_t nanoseconds;
        ULONG seconds;
    } cases[] = {{5'000'000'000, 5}, {60'000'000'000, 60}, {1'500'000'000, 2}, {0, 0}};
    for (const auto& test : cases) {
        path->setTimeoutNs(test.nanoseconds);
        scsi::Inquiry inquiry = standardInquiry(36);
        send(inquiry);
        EXPECT_EQ(lastRequest().block.TimeOutValue, test.seconds) << test.nanoseconds;
    }
}

TEST_F(ScsiMsftPathTest, TheSenseDecidesWhetherACheckConditionFailed)
{
    // The path is reopened on the injecting endpoint so that each answer below is the one the path
    // receives.
    path = std::make_shared<CommandPath>(open(injectedPath));
    const struct {
        const char* what;
        InjectedScsiAnswer answer;
        qvk::core::Status expected;
    } cases[] = {
        {"illegal request", {0x02, 0x5, 0x24, 0, 0x70}, qvk::core::Status(11, "SCSI command reported a problem.")},
        {"recovered, descriptor", {0x02, 0x1, 0x00, 0x1D, 0x72}, qvk::core::status::completedSuccessfully()},
        {"aborted without a code", {0x02, 0xB, 0x00, 0, 0x70}, qvk::core::status::completedSuccessfully()},
        {"aborted with a code", {0x02, 0xB, 0x47, 0, 0x70}, qvk::core::Status(11, "")},
        {"no sense, code 06h", {0x02, 0x0, 0x06, 0, 0x70}, qvk::core::Status(11, "")},
        {"no sense, another code", {0x02, 0x0, 0x29, 0, 0x70}, qvk::core::status::completedSuccessfully()},
        {"a deferred error", {0x02, 0x3, 0x11, 0, 0x71}, qvk::core::status::completedSuccessfully()},
        {"a deferred descriptor error", {0x02, 0x4, 0x44, 0, 0x73}, qvk::core::status::completedSuccessfully()},
        {"busy", {0x08}, qvk::core::Status(7, 8, "Driver reported an error.")},
        {"reservation conflict", {0x18}, qvk::core::Status(7, 0x18, "")},
    };
    // Taken together, the cases show the rules. ILLEGAL REQUEST fails. ABORTED COMMAND fails only
    // with a nonzero additional code, and NO SENSE fails only with code 06h. Deferred response
    // codes succeed. BUSY and RESERVATION CONFLICT come back in category 7 with the SCSI status as
    // the code, and every case keeps its protocol result.
    for (const auto& test : cases) {
        // The count of 1 means only the next request gets this answer.
        injecting->injectScsiAnswer(test.answer, 1);
        scsi::Inquiry inquiry = standardInquiry(36);
        const auto transaction = send(inquiry);
        EXPECT_EQ(transaction.getStatus(), test.expected) << test.what;
        EXPECT_NE(transaction.getProtocolResult(), nullptr) << test.what;
    }

    marlux::testing::LogCapture log;
    // The two answers queue, so the two sends below meet them in order.
    injecting->injectScsiAnswer({0x02, 0x5, 0x20, 0, 0x70}, 1);
    injecting->injectScsiAnswer({0x08}, 1);
    scsi::Inquiry inquiry = standardInquiry(36);
    send(inquiry);
    send(inquiry);
    // The response code 0x70 is logged in decimal as 112.
    EXPECT_EQ(log.withMessage("Sense error. Response Code = 112. Sense Key = 5.").size(), 1u);
    EXPECT_EQ(log.withMessage("IOCTL structure status = 8").size(), 1u);
}

TEST_F(ScsiMsftPathTest, TheTestWantsAnInquiryWithoutErrorSense)
{
    // The SAS drive and both SATA paths answer an inquiry cleanly; the nvdimm path does not.
    EXPECT_TRUE(path->test(properties));
    EXPECT_TRUE(CommandPath(open(marlux::testing::sataPath)).test(properties));
    EXPECT_TRUE(CommandPath(open(marlux::testing::sataBehindSasPath)).test(properties));
    EXPECT_FALSE(CommandPath(open(marlux::testing::nvdimmPath)).test(properties));

    CommandPath injected(open(injectedPath));
    EXPECT_TRUE(injected.test(properties));
    // ABORTED COMMAND without a code is no error to sendCommand, but the test wants better.
    injecting->injectScsiAnswer({0x02, 0xB, 0x00, 0, 0x70}, 1);
    EXPECT_FALSE(injected.test(properties));
    injecting->injectScsiAnswer({0x02, 0x1, 0x00, 0x1D, 0x72}, 1);
    EXPECT_TRUE(injected.test(properties));
}

TEST_F(ScsiMsftPathTest, WhatCannotBeSentIsRefusedUnsent)
{
    marlux::testing::LogCapture log;
    qvk::commands::ata::IdentifyDevice identify;
    const auto otherSet = send(identify);
    EXPECT_EQ(otherSet.getStatus(),
              qvk::core::Status(20, "Unsupported command. Only SCSI commands are supported by this CommandPath."));
    // A refused command is never sent, so the transaction records no command.
    EXPECT_EQ(otherSet.getCommand(), nullptr);

    scsi::Command variable("VariableLength");
    variable.cdb = qvk::core::Payload(32);
    variable.cdb.at(0) = 0x7F;
    // A 32-byte CDB exceeds what the path can put in a request.
    EXPECT_EQ(send(variable).getStatus(), qvk::core::Status(29, "The CDB is too large for this CommandPath."));

    scsi::ReadCommand huge("Huge");
    huge.cdb = qvk::core::Payload(16);
    // This is 2^32 bytes, one more than 32 bits can hold, so it is refused instead of sent
    // truncated.
    huge.transferBytes = 0x100000000ULL;
    EXPECT_EQ(send(huge).getStatus(), qvk::core::status::invalidTransferSize());
    // The warning as the transports write it, then the refusal: no low 32 bits are sent.
    const auto records = log.records();
    const auto at = [&records](const std::string& part) {
        return std::find_if(records.begin(), records.end(),
                            [&part](const auto& record) { return record.text.find(part) != std::string::npos; });
    };
    const auto warning = at(": The SCSI command wants to send more than 0xFFFFFFFFF bytes of data. Chopping it down");
    ASSERT_NE(warning, records.end());
    // The iterators compare log positions: the chopping warning must come before the refusal.
    EXPECT_LT(warning, at("The SCSI command wants to transfer 4294967296 bytes, more than a request can carry"));
    properties.setUint32(qvk::core::properties::SectorSize(), 4096);
    // 0x00100000 blocks × 4096 bytes is 2^32 bytes again, so the size derived from blocks is
    // refused too.
    huge.transferBlocks = 0x00100000;
    EXPECT_EQ(send(huge).getStatus(), qvk::core::status::invalidTransferSize());

    // None of the refused commands reached the driver.
    EXPECT_TRUE(controls(IOCTL_SCSI_PASS_THROUGH_DIRECT).empty());
}

TEST_F(ScsiMsftPathTest, AFailedOrCutRequestIsNoAnswer)
{
    machine->failNext(IOCTL_SCSI_PASS_THROUGH_DIRECT, 1, ERROR_SEM_TIMEOUT);
    scsi::Inquiry inquiry = standardInquiry(36);
    const auto failed = send(inquiry);
    // A failed IOCTL yields category 1 with the Windows error as its code, and no output or
    // protocol result, but the command is kept.
    EXPECT_EQ(failed.getStatus().category(), 1);
    EXPECT_EQ(failed.getStatus().code(), ERROR_SEM_TIMEOUT);
    EXPECT_EQ(failed.outputPayload.size(), 0u);
    EXPECT_EQ(failed.getProtocolResult(), nullptr);
    EXPECT_NE(failed.getCommand(), nullptr);

    machine->shortenNext(IOCTL_SCSI_PASS_THROUGH_DIRECT, 1, 2);
    const auto cut = send(inquiry);
    // A cut answer yields notEnoughOutputData with empty output.
    EXPECT_EQ(cut.getStatus(), qvk::core::status::notEnoughOutputData());
    EXPECT_EQ(cut.outputPayload.size(), 0u); // nothing said how much was transferred
}

TEST_F(ScsiMsftPathTest, AShortAnswerComesBackAsLongAsTheTargetMadeIt)
{
    // The standard inquiry data are their additional length plus 5 bytes, whatever room
    // the request left.
    for (const std::uint16_t room : {36, 255, 4096}) {
        scsi::Inquiry inquiry = standardInquiry(room);
        const auto answer = send(inquiry);
        ASSERT_EQ(answer.getStatus(), qvk::core::status::completedSuccessfully());
        ASSERT_GE(answer.outputPayload.size(), 5u);
        // With room for 96 bytes the target made 36, so byte 4 holds 31, and the expected length
        // is min(31 + 5, room).
        const std::size_t made = std::min<std::size_t>(answer.outputPayload.data()[4] + 5u, room);
        EXPECT_EQ(answer.outputPayload.size(), made) << room;
        // The request always asks for the full room, whatever the target then returns.
        EXPECT_EQ(lastRequest().block.DataTransferLength, room);
    }
}

TEST_F(ScsiMsftPathTest, OnlyTheTransferIsSentAndOnlyReadsReturnData)
{
    marlux::testing::LogCapture log;
    scsi::WriteBuffer write; // a mode the drive refuses: only the transfer matters here
    write.transferBytes = 512;
    const std::vector<BYTE> input(1024, 0x5A);
    const auto transaction = send(write, marlux::testing::payloadOf(input));
    // Only transferBytes are sent, even though the payload holds 1024.
    EXPECT_EQ(lastRequest().block.DataTransferLength, 512u);
    EXPECT_EQ(lastRequest().block.DataIn, SCSI_IOCTL_DATA_OUT);
    EXPECT_EQ(transaction.outputPayload.size(), 0u);
    // The input payload is kept whole in the transaction, and the unused 512 bytes are logged.
    EXPECT_EQ(transaction.inputPayload.size(), 1024u);
    EXPECT_EQ(log.withMessage("Not all input payload data was used. Input size = 1024 and Transfer size = 512").size(),
              1u);
}

// WRITE BUFFER with offsets in chunks of up to 4096 bytes through a device.
class ScsiFirmwareTest : public ScsiMsftPathTest {
protected:
    qvk::core::Device device;

    // A fresh Device is built each time, with the new path as the path for its SCSI command set.
    void use(const char* devicePath)
    {
        path = std::make_shared<CommandPath>(open(devicePath));
        device = qvk::core::Device();
        device.addCommandPath(path);
        device.setCommandSet(qvk::constants::COMMAND_SET_SCSI, path->getName());
    }

    // The status of the first chunk that failed, or of the last.
    qvk::core::Status writeBuffer(const std::vector<BYTE>& image, std::uint32_t chunkBytes, std::size_t skip = 0)
    {
        // If skip is at or past the end of the image, no chunk is sent and this default status is
        // returned.
        qvk::core::Status status;
        for (std::size_t offset = skip; offset < image.size(); offset += chunkBytes) {
            // The last chunk is what is left. A 10000-byte image in 4096-byte chunks goes as 4096,
            // 4096 and 1808.
            const auto length = static_cast<std::uint32_t>(std::min<std::size_t>(chunkBytes, image.size() - offset));
            scsi::WriteBuffer chunk;
            chunk.cdb.at(1) = 0x07;
            for (int i = 0; i < 3; ++i) {
                // The offset goes into CDB bytes 3 to 5 and the length into bytes 6 to 8, each as
                // 24 bits big-endian.
                chunk.cdb.at(3 + i) = static_cast<BYTE>(offset >> (16 - 8 * i));
                chunk.cdb.at(6 + i) = static_cast<BYTE>(length >> (16 - 8 * i));
            }
            // The 1808-byte last chunk becomes 4 blocks, so 2048 bytes, as the SAS test expects.
            chunk.transferBlocks = (length + 511) / 512; // whole sectors: more than the parameter list
            qvk::core::Payload data(image.data() + offset, length);
            status = device.sendCommand(chunk, data).getStatus();
            if (status != qvk::core::status::completedSuccessfully()) {
                break;
            }
        }
        return status;
    }

    std::string revision()
    {
        scsi::Inquiry inquiry = standardInquiry(36);
        // The 4 characters at offset 32 of the standard inquiry data are compared as the revision.
        return inquiryText(device.sendCommandWithoutData(inquiry), 32, 4);
    }
};

TEST_F(ScsiFirmwareTest, AWriteBufferSequenceRunsTheNewRevision)
{
    use(marlux::testing::sasPath);
    const auto image = marlux::testing::firmwareImage(platform::sim::FirmwareProtocol::Scsi, "OS1600 SAS SSD", "B220",
                                                      10000, {"B210"});
    EXPECT_EQ(writeBuffer(image, 4096), qvk::core::status::completedSuccessfully());
    EXPECT_EQ(lastRequest().block.DataTransferLength, 2048u); // the last chunk, rounded up to sectors
    EXPECT_EQ(revision(), "B220");

    const auto refused = qvk::core::Status(11, "SCSI command reported a problem.");
    auto corrupt =
        marlux::testing::firmwareImage(platform::sim::FirmwareProtocol::Scsi, "OS1600 SAS SSD", "B230", 10000);
    corrupt.back() ^= 0x01;
    EXPECT_EQ(writeBuffer(corrupt, 4096), refused);
    // The same image is refused once the drive already runs B220.
    EXPECT_EQ(writeBuffer(image, 4096), refused);       // an image for another source revision
    EXPECT_EQ(writeBuffer(image, 4096, 4096), refused); // not starting at offset 0
    EXPECT_EQ(writeBuffer(image, 8192), refused);       // chunks beyond 4096 bytes
    EXPECT_EQ(revision(), "B220");
}

TEST_F(ScsiFirmwareTest, AWriteBufferReachesASataDriveThroughTheTranslationLayer)
{
    use(marlux::testing::sataBehindSasPath);
    auto image =
        marlux::testing::firmwareImage(platform::sim::FirmwareProtocol::Ata, "TALVIR TX500 960GB", "TX51R003", 6000);
    const auto unpadded = image;
    // The 6000-byte image fails, and padding it to 6144, 12 whole 512-byte blocks, lets it
    // through.
    EXPECT_EQ(writeBuffer(unpadded, 4096).code(), 11); // DOWNLOAD MICROCODE moves whole blocks only
    image.resize((image.size() + 511) / 512 * 512);
    EXPECT_EQ(writeBuffer(image, 4096), qvk::core::status::completedSuccessfully());
    EXPECT_EQ(revision(), "R003"); // the last four characters of the revision
}

} // namespace
