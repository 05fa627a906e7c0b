// "ata::msft" end to end: device, path, DeviceIoControl, the inbox ATA pass-through of
// the simulated machine and the SATA drive behind it. The packets are read back as the
// driver received them.
#include "qvk/command_paths/win/ata/command_path_ata_msft/CommandPath_ATA_MSFT.h"

#include <set>
#include <string>

#include "platform/sim/devices/AtaDrive.h"
#include "platform/win32/Errors.h"
#include "platform/win32/Scsi.h"
#include "qvk/commands/commands_ata/Commands_ATA.h"
#include "qvk/commands/commands_smart/Commands_SMART.h"
#include "qvk/core/Device.h"
#include "qvk/core/Properties.h"
#include "qvk/core/XmlElement.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/protocol_results/protocol_result_ata/ProtocolResult_ATA.h"
#include "tests/qvk/command_paths/InboxStack.h"
#include "tests/support/LogCapture.h"

namespace {

using marlux::testing::InboxStack;
using platform::sim::AtaDrive;
using qvk::command_paths::ata::msft::CommandPath;
namespace ata = qvk::commands::ata;

// Reads `words` identify words from firstWord as text, swapping the two bytes of each word because
// the first character sits in the high byte. For example, word 27 with 'O' at byte 54 and 'V' at
// byte 55 yields "VO". The payload is not bounds-checked, so it must hold firstWord + words words.
std::string identifyText(const qvk::core::Payload& data, std::size_t firstWord, std::size_t words)
{
    std::string text;
    for (std::size_t word = firstWord; word < firstWord + words; ++word) {
        text += static_cast<char>(data.data()[2 * word + 1]);
        text += static_cast<char>(data.data()[2 * word]);
    }
    return text;
}

// Null when the transaction has no result or has a result of another kind, so callers check before
// reading registers.
const qvk::protocol_results::ata::ProtocolResult* ataResult(const qvk::core::CommandTransaction& transaction)
{
    return dynamic_cast<const qvk::protocol_results::ata::ProtocolResult*>(transaction.getProtocolResult());
}

// A record of the set "ATA" that is not an ATA command.
class Impostor : public qvk::core::Command {
public:
    // Carries COMMAND_SET_ATA yet is not an ata::Command, so the path must check the class and not
    // only the set name.
    Impostor() : qvk::core::Command(qvk::constants::COMMAND_SET_ATA, "Impostor") {}
    std::unique_ptr<qvk::core::Command> clone() const override { return std::make_unique<Impostor>(); }
    std::string toString() const override { return "Impostor"; }
    std::unique_ptr<qvk::core::xml::XmlObject> toXmlObject() const override { return nullptr; }
};

// Each test opens the SATA endpoint afresh and starts with no properties. Transfers therefore
// count 512-byte blocks until a test sets SectorSize, as the 8-block write giving 4096 bytes
// shows.
class AtaMsftPathTest : public InboxStack {
protected:
    std::shared_ptr<CommandPath> path = std::make_shared<CommandPath>(open(marlux::testing::sataPath));
    qvk::core::PropertyMap properties;
    qvk::core::Payload none;

    qvk::core::CommandTransaction send(ata::Command& command, qvk::core::Payload payload = {})
    {
        return path->sendCommand(command, payload, properties);
    }
    ATA_PASS_THROUGH_DIRECT lastBlock() const
    {
        return lastPacket<ATA_PASS_THROUGH_DIRECT>(IOCTL_ATA_PASS_THROUGH_DIRECT);
    }
    // The opcodes the drive was sent, in order.
    std::vector<BYTE> opcodesSent() const
    {
        std::vector<BYTE> opcodes;
        for (const auto& request : controls(IOCTL_ATA_PASS_THROUGH_DIRECT)) {
            // Byte 6 of CurrentTaskFile is the command register, so this lists every opcode,
            // including any recovery command the path sent ahead.
            opcodes.push_back(request.input[offsetof(ATA_PASS_THROUGH_DIRECT, CurrentTaskFile) + 6]);
        }
        return opcodes;
    }
};

TEST_F(AtaMsftPathTest, NonDataCommandsAndReadsGoOutAsPioReadsOfWholeBlocks)
{
    ata::CheckPowerMode checkPowerMode;
    const auto power = send(checkPowerMode);
    EXPECT_EQ(power.getStatus(), qvk::core::status::completedSuccessfully());
    ATA_PASS_THROUGH_DIRECT block = lastBlock();
    // Length is the packet's size, 48 bytes. AtaFlags 0x23 is DRDY required, data-in and
    // no-multiple: CHECK POWER MODE goes out as a one-block PIO read with the default 5-second
    // time-out.
    EXPECT_EQ(block.Length, 48);
    EXPECT_EQ(block.AtaFlags, 0x23);
    EXPECT_EQ(block.DataTransferLength, 512u);
    EXPECT_EQ(block.TimeOutValue, 5u);
    EXPECT_EQ(block.CurrentTaskFile[6], 0xE5);
    // The transaction records the command as it was sent, as a read rather than non-data.
    const auto& recorded = dynamic_cast<const ata::Command&>(*power.getCommand());
    EXPECT_TRUE(recorded.dataIn);
    EXPECT_FALSE(recorded.dataNone);
    EXPECT_EQ(recorded.transferBlocks, 1u);
    EXPECT_EQ(ataResult(power)->currentTaskFile.sectorCount, 0xFF); // active
    EXPECT_EQ(power.outputPayload.size(), 512u);

    ata::IdentifyDevice identify;
    const auto identified = send(identify);
    EXPECT_EQ(identified.getStatus(), qvk::core::status::completedSuccessfully());
    EXPECT_EQ(lastBlock().AtaFlags, 0x23);
    EXPECT_EQ(lastBlock().DataTransferLength, 512u);
    EXPECT_EQ(identifyText(identified.outputPayload, 27, 20), "VORAX HAYJXFCG480G1 SATA 480GB          ");
    EXPECT_FALSE(identified.startTime.is_not_a_date_time());
    EXPECT_FALSE(identified.endTime.is_not_a_date_time());

    // Identify data is 512 bytes on every drive; other reads count logical blocks.
    properties.setUint32(qvk::core::properties::SectorSize(), 4096);
    EXPECT_EQ(send(identify).outputPayload.size(), 512u);
    EXPECT_EQ(lastBlock().DataTransferLength, 512u);
    ata::ReadDMA read;
    read.transferBlocks = 1;
    ata::setAddress28(read, 0);
    read.currentTaskFile.sectorCount = 1;
    // A DMA read of one block moves a whole 4096-byte sector.
    EXPECT_EQ(send(read).outputPayload.size(), 4096u);
    EXPECT_EQ(lastBlock().DataTransferLength, 4096u);
}

TEST_F(AtaMsftPathTest, TheFlagsFollowTheRecord)
{
    // A hand-built 48-bit DMA write of 8 blocks at 512 bytes moves 4096 bytes. Flags 0x3D add
    // data-out, 48-bit and DMA to DRDY required and no-multiple.
    ata::Command bulk("Bulk");
    bulk.dataOut = bulk.dma = bulk.extended = true;
    bulk.transferBlocks = 8;
    bulk.currentTaskFile.command = 0x61;
    send(bulk);
    EXPECT_EQ(lastBlock().AtaFlags, 0x3D);
    EXPECT_EQ(lastBlock().DataTransferLength, 4096u);

    ata::TrustedSendDMA trusted;
    trusted.transferBlocks = 1;
    ata::setCount16(trusted, 1);
    send(trusted);
    // TRUSTED SEND DMA is a 28-bit command, so 0x35 lacks the 48-bit flag.
    EXPECT_EQ(lastBlock().AtaFlags, 0x35);

    ata::StandbyImmediate standby;
    standby.ignoreDriverLimitations = true; // goes out as the non-data command it is
    // Sent as non-data, 0x21 keeps only DRDY required and no-multiple, with no transfer, and the
    // drive model confirms it entered standby.
    EXPECT_EQ(send(standby).getStatus(), qvk::core::status::completedSuccessfully());
    EXPECT_EQ(lastBlock().AtaFlags, 0x21);
    EXPECT_EQ(lastBlock().DataTransferLength, 0u);
    EXPECT_TRUE(model<AtaDrive>("sata0")->inStandby());
}

TEST_F(AtaMsftPathTest, TimeOutsGoOutAsWholeSecondsRoundedUp)
{
    // Time-outs round up to whole seconds: 1.5 s gives 2, one nanosecond over a second gives 2,
    // and 60 s plus one nanosecond gives 61; zero stays zero.
    const struct {
        std::int64_t nanoseconds;
        ULONG seconds;
    } cases[] = {{5'000'000'000, 5}, {1'500'000'000, 2}, {1'000'000'001, 2}, {60'000'000'001, 61}, {0, 0}};
    for (const auto& test : cases) {
        path->setTimeoutNs(test.nanoseconds);
        ata::CheckPowerMode checkPowerMode;
        send(checkPowerMode);
        EXPECT_EQ(lastBlock().TimeOutValue, test.seconds) << test.nanoseconds;
    }
}

TEST_F(AtaMsftPathTest, TheInputFillsTheTransferAndNoMore)
{
    marlux::testing::LogCapture log;
    // Writes `input` to log 80h, then reads the 512-byte page back to show exactly what the drive
    // received.
    const auto writeThenRead = [this](const std::vector<BYTE>& input) {
        ata::WriteLogExtended write;
        write.currentTaskFile.lbaLow = 0x80;
        EXPECT_EQ(send(write, marlux::testing::payloadOf(input)).getStatus(),
                  qvk::core::status::completedSuccessfully());
        ata::ReadLogExtended read;
        read.currentTaskFile.lbaLow = 0x80;
        const auto readBack = send(read);
        return std::vector<BYTE>(readBack.outputPayload.data(), readBack.outputPayload.data() + 512);
    };
    const std::vector<BYTE> long600(600, 0xA5);
    // 600 bytes fill the 512-byte transfer; the other 88 are dropped, and that is logged once.
    EXPECT_EQ(writeThenRead(long600), std::vector<BYTE>(512, 0xA5));
    EXPECT_EQ(log.withMessage("Not all input payload data was used. Input size = 600 and Transfer size = 512").size(),
              1u);

    // 100 bytes are followed by zeros up to the 512-byte page.
    std::vector<BYTE> expected(512, 0);
    std::fill_n(expected.begin(), 100, 0x3C);
    EXPECT_EQ(writeThenRead(std::vector<BYTE>(100, 0x3C)), expected);
}

TEST_F(AtaMsftPathTest, AnAbortIsClearedByCheckPowerModeBeforeTheNextPioCommand)
{
    // The drive refuses a read of a log it does not have; a PIO read that succeeds ends
    // without a register FIS, so the port would still report that abort.
    const auto refusedRead = [] {
        ata::ReadLogExtended read;
        read.currentTaskFile.lbaLow = 0x55;
        return read;
    };
    const auto noRecovery = [] {
        ata::IdentifyDevice identify;
        identify.clearPriorStickyAbort = false;
        return identify;
    };
    const auto readDma = [] {
        ata::ReadDMA read;
        read.currentTaskFile.sectorCount = 1;
        read.transferBlocks = 1;
        return read;
    };
    // Each step lists the opcodes the drive must receive, the status code, and whether the path
    // then holds an abort as pending. The order matters because each step meets the flag the one
    // before it left: the refused read sets it, IDENTIFY with recovery sends E5h first and clears
    // it, and IDENTIFY without recovery reports the stale abort. A DMA read is sent alone, passes
    // and clears the flag.
    const struct {
        const char* what;
        ata::Command command;
        std::vector<BYTE> sent;
        std::int32_t code;
        bool sticky;
    } steps[] = {
        {"a refused read", refusedRead(), {0x2F}, 10, true},
        {"IDENTIFY, recovered first", ata::IdentifyDevice(), {0xE5, 0xEC}, 0, false},
        {"a refused read again", refusedRead(), {0x2F}, 10, true},
        {"IDENTIFY without recovery sees the stale abort", noRecovery(), {0xEC}, 10, true},
        {"a DMA read is never preceded", readDma(), {0xC8}, 0, false},
        {"IDENTIFY after a command that passed", ata::IdentifyDevice(), {0xEC}, 0, false},
    };
    for (const auto& step : steps) {
        machine->clearRequests();
        // The table is const and send takes a mutable command, so each step sends a copy.
        ata::Command command = step.command;
        const auto transaction = send(command);
        EXPECT_EQ(transaction.getStatus().code(), step.code) << step.what;
        EXPECT_EQ(opcodesSent(), step.sent) << step.what;
        EXPECT_EQ(path->stickyAbortPending(), step.sticky) << step.what;
    }
}

TEST_F(AtaMsftPathTest, AReportedErrorKeepsTheDataAndTheRegisters)
{
    // Log 55h is one the drive lacks, so it aborts: code 10, status 51h and error 04h, with the
    // 512-byte buffer still returned.
    ata::ReadLogExtended read;
    read.currentTaskFile.lbaLow = 0x55;
    const auto transaction = send(read);
    EXPECT_EQ(transaction.getStatus(), qvk::core::Status(10, "ATA command reported a problem."));
    ASSERT_NE(ataResult(transaction), nullptr);
    EXPECT_EQ(ataResult(transaction)->currentTaskFile.command, 0x51);
    EXPECT_EQ(ataResult(transaction)->currentTaskFile.feature, 0x04);
    EXPECT_EQ(transaction.outputPayload.size(), 512u);
}

TEST_F(AtaMsftPathTest, InjectedBusyOrFaultStatusesAreJudgedByErrAndBsyOnly)
{
    const auto drive = model<AtaDrive>("sata0");
    const struct {
        BYTE bits;
        std::int32_t code;
    } cases[] = {{0x80, 10}, {0x20, 0}, {0x08, 0}, {0x01, 10}};
    for (const auto& test : cases) {
        // The injected bits apply to one command only.
        drive->injectStatus(test.bits, 1);
        ata::CheckPowerMode checkPowerMode;
        checkPowerMode.clearPriorStickyAbort = false; // the injected status is this command's
        const auto transaction = send(checkPowerMode);
        EXPECT_EQ(transaction.getStatus().code(), test.code) << int(test.bits);
        EXPECT_EQ(ataResult(transaction)->currentTaskFile.command, 0x50 | test.bits);
    }
}

TEST_F(AtaMsftPathTest, CommandsOfOtherSetsOrClassesAreRefusedUnsent)
{
    marlux::testing::LogCapture log;
    qvk::commands::smart::IdentifyDevice smartIdentify;
    Impostor impostor;
    // A SMART command and an ATA-set impostor are both refused with code 21, with no recorded
    // command and without reaching the driver.
    for (qvk::core::Command* command : std::initializer_list<qvk::core::Command*>{&smartIdentify, &impostor}) {
        const auto transaction = path->sendCommand(*command, none, properties);
        EXPECT_EQ(transaction.getStatus(),
                  qvk::core::Status(21, "Unsupported command. Only ATA commands are supported by this CommandPath."));
        EXPECT_EQ(transaction.getCommand(), nullptr);
    }
    EXPECT_TRUE(controls(IOCTL_ATA_PASS_THROUGH_DIRECT).empty());
    // Only the impostor's refusal is checked in the log, by its name.
    EXPECT_EQ(log.withMessage("A non-ATA command was sent: Impostor").size(), 1u);
}

TEST_F(AtaMsftPathTest, AFailedRequestGivesTheSystemErrorAndNoResult)
{
    marlux::testing::LogCapture log;
    ata::ReadLogExtended refused;
    refused.currentTaskFile.lbaLow = 0x55;
    send(refused);
    // The refused read leaves an abort pending, so the failure below can show that the flag
    // survives.
    ASSERT_TRUE(path->stickyAbortPending());

    // The next pass-through fails at the system with ERROR_IO_DEVICE, 1117: category 1, no data,
    // no registers and no end time. A DMA read that reaches the drive clears the pending abort;
    // this one never did, so the flag stays set.
    machine->failNext(IOCTL_ATA_PASS_THROUGH_DIRECT, 1, ERROR_IO_DEVICE);
    ata::ReadDMA read;
    read.currentTaskFile.sectorCount = 1;
    read.transferBlocks = 1;
    const auto transaction = send(read);
    EXPECT_EQ(transaction.getStatus().category(), 1);
    EXPECT_EQ(transaction.getStatus().code(), ERROR_IO_DEVICE);
    EXPECT_EQ(transaction.outputPayload.size(), 0u);
    EXPECT_EQ(transaction.getProtocolResult(), nullptr);
    EXPECT_FALSE(transaction.startTime.is_not_a_date_time());
    EXPECT_TRUE(transaction.endTime.is_not_a_date_time());
    EXPECT_TRUE(path->stickyAbortPending());
    EXPECT_EQ(log.withMessage("IOCTL failed: 1117 = " + transaction.getStatus().message()).size(), 1u);
}

TEST_F(AtaMsftPathTest, RepliesThatCannotBeReadAreNotTheDrivesAnswer)
{
    // The reply is cut to 20 bytes, shorter than the 48-byte packet, so the path reports
    // notEnoughOutputData and gives no result.
    machine->shortenNext(IOCTL_ATA_PASS_THROUGH_DIRECT, 1, 20);
    ata::IdentifyDevice identify;
    const auto cut = send(identify);
    EXPECT_EQ(cut.getStatus(), qvk::core::status::notEnoughOutputData());
    EXPECT_EQ(cut.getProtocolResult(), nullptr);

    // A transfer that the packet's 32-bit length cannot carry is not sent at all.
    properties.setUint32(qvk::core::properties::SectorSize(), 4096);
    ata::Command bulk("Bulk");
    bulk.dataIn = true;
    // 2^20 blocks of 4096 bytes make 2^32 bytes, one more than DataTransferLength can hold, so the
    // path refuses with invalidTransferSize before any request.
    bulk.transferBlocks = 0x00100000;
    machine->clearRequests();
    EXPECT_EQ(send(bulk).getStatus(), qvk::core::status::invalidTransferSize());
    EXPECT_TRUE(controls(IOCTL_ATA_PASS_THROUGH_DIRECT).empty());
}

TEST_F(AtaMsftPathTest, APendingRequestIsReadOnlyOnceItCompleted)
{
    // The request first returns ERROR_IO_PENDING. The registers and the revision in words 23 to 26
    // are read only after it completes.
    machine->pendNext(IOCTL_ATA_PASS_THROUGH_DIRECT, 1);
    ata::IdentifyDevice identify;
    const auto transaction = send(identify);
    EXPECT_EQ(transaction.getStatus(), qvk::core::status::completedSuccessfully());
    EXPECT_EQ(ataResult(transaction)->currentTaskFile.command, 0x50);
    EXPECT_EQ(identifyText(transaction.outputPayload, 23, 4), "G1010140");
    EXPECT_EQ(controls(IOCTL_ATA_PASS_THROUGH_DIRECT).back().error, static_cast<DWORD>(ERROR_IO_PENDING));
}

TEST_F(AtaMsftPathTest, TheTestPassesOnValidIdentifyDataOnly)
{
    const auto drive = model<AtaDrive>("sata0");
    // Valid and Unsigned checksums pass; Bad and Zero fail. Each verdict, and each checksum
    // failure, is logged from the test site of CommandPath_ATA.cpp alone.
    const struct {
        AtaDrive::IdentifyChecksum checksum;
        bool passes;
    } cases[] = {{AtaDrive::IdentifyChecksum::Valid, true},
                 {AtaDrive::IdentifyChecksum::Bad, false},
                 {AtaDrive::IdentifyChecksum::Unsigned, true},
                 {AtaDrive::IdentifyChecksum::Zero, false}};
    for (const auto& test : cases) {
        drive->identifyChecksum = test.checksum;
        const marlux::testing::LogCapture log;
        EXPECT_EQ(path->test(properties), test.passes) << int(test.checksum);
        // The identify's verdict is the test's own line, on every ATA path.
        const std::set<std::string> atTest{"CommandPath_ATA.cpp test"};
        EXPECT_EQ(log.sitesOf(test.passes ? "Test result: True" : "Test result: False"), atTest) << int(test.checksum);
        if (!test.passes) {
            EXPECT_EQ(log.sitesOf("Failed to validate the identify checksum."), atTest) << int(test.checksum);
        }
    }
    drive->identifyChecksum = AtaDrive::IdentifyChecksum::Valid;
    drive->injectStatus(0x80, 3); // busy: CHECK POWER MODE, the one that clears its abort, and IDENTIFY
    {
        const marlux::testing::LogCapture log;
        // All three busy commands fail, so the test fails on IDENTIFY; the injections are then
        // spent, and the next test passes.
        EXPECT_FALSE(path->test(properties));
        EXPECT_EQ(log.sitesOf("Identify command failed."), std::set<std::string>{"CommandPath_ATA.cpp test"});
    }
    EXPECT_TRUE(path->test(properties));
}

TEST_F(AtaMsftPathTest, ACloneCarriesTheFlagAndThenGoesItsOwnWay)
{
    ata::ReadLogExtended refused;
    refused.currentTaskFile.lbaLow = 0x55;
    send(refused);
    // The clone keeps the pending abort, but its flag is its own: clearing it with CHECK POWER
    // MODE on the copy leaves the original's flag set.
    const auto clone = path->clone();
    auto& copy = dynamic_cast<CommandPath&>(*clone);
    EXPECT_EQ(copy.getName(), "ata::msft");
    EXPECT_TRUE(copy.stickyAbortPending());
    ata::CheckPowerMode checkPowerMode;
    copy.sendCommand(checkPowerMode, none, properties);
    EXPECT_FALSE(copy.stickyAbortPending());
    EXPECT_TRUE(path->stickyAbortPending());
}

// DOWNLOAD MICROCODE with offsets through a device, in segments of 8 blocks.
class AtaFirmwareTest : public AtaMsftPathTest {
protected:
    qvk::core::Device device;

    // Routes the device's ATA commands through this path, which download and runningRevision both
    // send through.
    void SetUp() override
    {
        device.addCommandPath(path);
        device.setCommandSet(qvk::constants::COMMAND_SET_ATA, path->getName());
    }

    // The status of the last segment, and the Count it returned.
    std::pair<qvk::core::Status, BYTE> download(const std::vector<BYTE>& image, BYTE subcommand)
    {
        // Segments of 8 blocks of 512 bytes: a 9000-byte image is 18 blocks, sent as 8, 8 and 2,
        // and the last segment carries 9000 − 8192 = 808 bytes.
        constexpr std::uint32_t segmentBlocks = 8;
        std::pair<qvk::core::Status, BYTE> last{qvk::core::status::completedSuccessfully(), 0};
        const std::size_t blocks = (image.size() + 511) / 512;
        for (std::size_t block = 0; block < blocks; block += segmentBlocks) {
            const auto count = static_cast<std::uint16_t>(std::min<std::size_t>(segmentBlocks, blocks - block));
            ata::DownloadMicrocode segment;
            segment.currentTaskFile.feature = subcommand;
            ata::setCount16(segment, count);
            segment.transferBlocks = count;
            // The segment's offset, in blocks, is split over LBA mid and LBA high.
            segment.currentTaskFile.lbaMid = static_cast<BYTE>(block);
            segment.currentTaskFile.lbaHigh = static_cast<BYTE>(block >> 8);
            const std::size_t from = block * 512;
            // The last chunk holds only what remains of the image; the path fills the rest of the
            // transfer.
            qvk::core::Payload chunk(image.data() + from, static_cast<std::uint32_t>(
                                                              std::min<std::size_t>(count * 512, image.size() - from)));
            const auto transaction = device.sendCommand(segment, chunk);
            const auto* registers = ataResult(transaction);
            // The Count register returned for the segment shows how the drive took it; 0 is used
            // when no registers came back.
            last = {transaction.getStatus(), registers == nullptr ? BYTE{0} : registers->currentTaskFile.sectorCount};
            // Stops at the first failed segment, so the returned status is that segment's.
            if (transaction.getStatus() != qvk::core::status::completedSuccessfully()) {
                break;
            }
        }
        return last;
    }

    std::string runningRevision()
    {
        // Words 23 to 26 of identify data hold the running firmware revision.
        ata::IdentifyDevice identify;
        return identifyText(device.sendCommandWithoutData(identify).outputPayload, 23, 4);
    }
};

TEST_F(AtaFirmwareTest, ADownloadRunsTheNewRevisionSeenAfterReIdentify)
{
    const auto image = marlux::testing::firmwareImage(platform::sim::FirmwareProtocol::Ata,
                                                      "VORAX HAYJXFCG480G1 SATA 480GB", "G1010150", 9000);
    const auto [status, count] = download(image, 0x03);
    EXPECT_EQ(status, qvk::core::status::completedSuccessfully());
    EXPECT_EQ(count, 0x03); // activated
    EXPECT_EQ(runningRevision(), "G1010150");
}

TEST_F(AtaFirmwareTest, ADeferredDownloadRunsAtActivation)
{
    const auto image = marlux::testing::firmwareImage(platform::sim::FirmwareProtocol::Ata,
                                                      "VORAX HAYJXFCG480G1 SATA 480GB", "G1010160", 3000);
    // Subcommand 0Fh, sent with no data, activates staged microcode; with nothing staged, the
    // drive aborts it with code 10.
    ata::DownloadMicrocode activate;
    activate.currentTaskFile.feature = 0x0F;
    activate.dataOut = false;
    activate.dataNone = true;
    EXPECT_EQ(device.sendCommandWithoutData(activate).getStatus().code(), 10); // nothing staged

    // 3000 bytes are 6 blocks, sent as one segment that is saved without running.
    const auto [status, count] = download(image, 0x0E);
    EXPECT_EQ(status, qvk::core::status::completedSuccessfully());
    EXPECT_EQ(count, 0x02); // saved, waiting for activation
    EXPECT_EQ(runningRevision(), "G1010140");
    EXPECT_EQ(device.sendCommandWithoutData(activate).getStatus(), qvk::core::status::completedSuccessfully());
    EXPECT_EQ(runningRevision(), "G1010160");
}

TEST_F(AtaFirmwareTest, ABadImageIsRefusedAndTheOldFirmwareKept)
{
    auto corrupt = marlux::testing::firmwareImage(platform::sim::FirmwareProtocol::Ata,
                                                  "VORAX HAYJXFCG480G1 SATA 480GB", "G1010150", 9000);
    corrupt.back() ^= 0xFF;
    const auto wrongDrive =
        marlux::testing::firmwareImage(platform::sim::FirmwareProtocol::Ata, "ANOTHER DRIVE", "G1010150", 2000);
    const auto wrongProtocol = marlux::testing::firmwareImage(platform::sim::FirmwareProtocol::Scsi,
                                                              "VORAX HAYJXFCG480G1 SATA 480GB", "G1010150", 2000);
    // A corrupted image, an image for another drive family and an image for the SCSI protocol are
    // each refused with code 10, and after each one the revision stays G1010140.
    for (const std::vector<BYTE>* image :
         std::initializer_list<const std::vector<BYTE>*>{&corrupt, &wrongDrive, &wrongProtocol}) {
        EXPECT_EQ(download(*image, 0x03).first.code(), 10);
        EXPECT_EQ(runningRevision(), "G1010140");
    }
    // 4096 bytes of filler with no image structure are refused the same way.
    const std::vector<BYTE> notAnImage(4096, 0x11);
    EXPECT_EQ(download(notAnImage, 0x03).first.code(), 10);
    EXPECT_EQ(runningRevision(), "G1010140");
}

} // namespace
