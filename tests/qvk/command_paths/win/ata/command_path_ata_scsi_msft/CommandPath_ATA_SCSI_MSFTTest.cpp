// "ata::scsi_msft" end to end: ATA commands as SAT ATA PASS-THROUGH through the inbox
// SCSI pass-through, to SATA drives behind translation layers, and the registers read
// back from the ATA Return descriptor.
#include "qvk/command_paths/win/ata/command_path_ata_scsi_msft/CommandPath_ATA_SCSI_MSFT.h"

#include "platform/sim/devices/AtaDrive.h"
#include "platform/sim/drivers/InboxDiskDriver.h"
#include "platform/win32/Errors.h"
#include "platform/win32/Scsi.h"
#include "qvk/commands/commands_ata/Commands_ATA.h"
#include "qvk/commands/commands_scsi/Commands_SCSI.h"
#include "qvk/commands/commands_smart/Commands_SMART.h"
#include "qvk/core/Properties.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/protocol_results/protocol_result_ata/ProtocolResult_ATA.h"
#include "tests/qvk/command_paths/InboxStack.h"
#include "tests/support/LogCapture.h"

namespace {

using marlux::testing::InboxStack;
using platform::sim::AtaDrive;
using platform::sim::InboxDiskDriver;
using platform::sim::InjectedScsiAnswer;
using platform::sim::SatOptions;
using qvk::command_paths::ata::scsi_msft::CommandPath;
using TaskFile = wire::ata::TaskFile;
namespace ata = qvk::commands::ata;

// Yields the ATA protocol result of a transaction, or null when it holds none or a result of
// another kind, since dynamic_cast on a pointer gives null on a mismatch; tests that need the
// result assert it is non-null first.
const qvk::protocol_results::ata::ProtocolResult* ataResult(const qvk::core::CommandTransaction& transaction)
{
    return dynamic_cast<const qvk::protocol_results::ata::ProtocolResult*>(transaction.getProtocolResult());
}

class AtaScsiMsftPathTest : public InboxStack {
protected:
    // Each test starts on the SATA drive behind the SAS adapter; tests that need another endpoint
    // replace this pointer with a path on a newly opened device.
    std::shared_ptr<CommandPath> path = std::make_shared<CommandPath>(open(marlux::testing::sataBehindSasPath));
    qvk::core::PropertyMap properties;
    qvk::core::Payload none;

    // An endpoint in front of a drive of the machine, through an adapter with these quirks.
    std::shared_ptr<InboxDiskDriver> adapter(const std::string& devicePath, const std::string& id, SatOptions options)
    {
        // Port::Scsi and target 0 put the drive behind a SCSI-port driver, so its commands arrive
        // through the SCSI pass-through IOCTL and the adapter's SatOptions shape how they are
        // translated.
        auto driver = std::make_shared<InboxDiskDriver>(machine->device(id), InboxDiskDriver::Port::Scsi, 0, options);
        machine->addEndpoint(devicePath, driver);
        return driver;
    }
    // Every send shares the one empty payload and the fixture's property map, so a property a test
    // sets applies to every later send in that test.
    qvk::core::CommandTransaction send(ata::Command& command) { return path->sendCommand(command, none, properties); }
    std::vector<BYTE> lastCdb() const
    {
        // Takes the CDB of the last SCSI_PASS_THROUGH_DIRECT packet and copies only CdbLength
        // bytes, so a 12-byte and a 16-byte CDB each compare at their own length.
        const auto block = lastPacket<SCSI_PASS_THROUGH_DIRECT>(IOCTL_SCSI_PASS_THROUGH_DIRECT);
        return std::vector<BYTE>(block.Cdb, block.Cdb + block.CdbLength);
    }
};

TEST_F(AtaScsiMsftPathTest, CommandsReachTheDriveAsPassThroughWithCheckCondition)
{
    ata::IdentifyDevice identify;
    const auto transaction = send(identify);
    EXPECT_EQ(transaction.getStatus(), qvk::core::status::completedSuccessfully());
    // ATA PASS-THROUGH (12), PIO data-in, CK_COND, from the device, blocks in the count.
    EXPECT_EQ(lastCdb(), (std::vector<BYTE>{0xA1, 0x08, 0x2E, 0x00, 0x01, 0x00, 0x00, 0x00, 0x40, 0xEC, 0x00, 0x00}));
    ASSERT_EQ(transaction.outputPayload.size(), 512u);
    // IDENTIFY data hold the model from word 27 with each word's two bytes swapped, so the model's
    // first character sits at byte 2*27+1 = 55.
    EXPECT_EQ(transaction.outputPayload.data()[2 * 27 + 1], 'T'); // the model, "TALVIR ..."
    // The returned command register carries the drive's status, and 0x50 has no error bit set.
    EXPECT_EQ(ataResult(transaction)->currentTaskFile.command, 0x50);
    EXPECT_EQ(dynamic_cast<const ata::Command&>(*transaction.getCommand()).getName(), "IdentifyDevice");
    EXPECT_FALSE(transaction.startTime.is_not_a_date_time());

    // The test succeeds on drives that answer through SAT, behind the SAS adapter or on the ATA
    // port, and fails on the SAS and NVDIMM endpoints.
    EXPECT_TRUE(path->test(properties));
    EXPECT_TRUE(CommandPath(open(marlux::testing::sataPath)).test(properties)); // the ATA port translates too
    EXPECT_FALSE(CommandPath(open(marlux::testing::sasPath)).test(properties));
    EXPECT_FALSE(CommandPath(open(marlux::testing::nvdimmPath)).test(properties));
}

TEST_F(AtaScsiMsftPathTest, TheReturnDescriptorGivesBothTaskFiles)
{
    // A drive whose native maximum address spells its bytes: 66 55 44 33 22 11.
    const auto drive = std::make_shared<AtaDrive>("wide");
    // The media has 0x665544332212 sectors, so the last address is one less, 0x665544332211, which
    // is why the returned low byte is 0x11.
    drive->setMedia(platform::sim::Media{512, 0x665544332212, {}});
    machine->addDevice(drive);
    adapter("\\\\.\\PhysicalDrive8", "wide", {});
    path = std::make_shared<CommandPath>(open("\\\\.\\PhysicalDrive8"));

    ata::ReadNativeMaxAddressExtended readNative;
    const auto extended = send(readNative);
    EXPECT_EQ(extended.getStatus(), qvk::core::status::completedSuccessfully());
    EXPECT_EQ(lastCdb()[0], 0x85); // ATA PASS-THROUGH (16) for a 48-bit command
    // The 48-bit answer splits the address: its low three bytes land in the current task file's
    // LBA registers, its high three in the previous task file's.
    EXPECT_EQ(ataResult(extended)->currentTaskFile, (TaskFile{0x00, 0x00, 0x11, 0x22, 0x33, 0x40, 0x50, 0x00}));
    EXPECT_EQ(ataResult(extended)->previousTaskFile, (TaskFile{0x00, 0x00, 0x44, 0x55, 0x66, 0x00, 0x00, 0x00}));

    ata::ReadNativeMaxAddress readNative28;
    const auto current = send(readNative28);
    // The address is too wide for the 28-bit command, and the answer reads all ones: 0xFF in each
    // LBA byte and 0xF in the device register's low nibble.
    EXPECT_EQ(ataResult(current)->currentTaskFile, (TaskFile{0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x4F, 0x50, 0x00}));
    EXPECT_EQ(ataResult(current)->previousTaskFile, TaskFile{}); // EXTEND clear

    // Byte for byte, as a translation layer may fill the descriptor.
    const auto injecting = adapter("\\\\.\\PhysicalDrive7", "wide", {});
    // The descriptor's registers come in pairs, 0x01/0x02, 0x11/0x22, 0x33/0x44, 0x55/0x66; the
    // expectations below show the first of each pair going to the previous task file and the
    // second to the current one, with device 0x40 and status 0x50 only in the current one.
    injecting->injectScsiAnswer(
        {0x02, 0, 0, 0, 0x72, {0x72, 0x01, 0x00, 0x1D, 0,    0,    0,    14,   0x09, 0x0C, 0x01,
                               0x00, 0x01, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x40, 0x50}},
        1);
    // A path on the injecting endpoint, since the crafted answer is set on that adapter alone; the
    // registers read back are the crafted bytes and not the drive's own answer.
    path = std::make_shared<CommandPath>(open("\\\\.\\PhysicalDrive7"));
    ata::CheckPowerMode checkPowerMode;
    const auto crafted = send(checkPowerMode);
    EXPECT_EQ(ataResult(crafted)->currentTaskFile, (TaskFile{0x00, 0x02, 0x22, 0x44, 0x66, 0x40, 0x50, 0x00}));
    EXPECT_EQ(ataResult(crafted)->previousTaskFile, (TaskFile{0x00, 0x01, 0x11, 0x33, 0x55, 0x00, 0x00, 0x00}));
}

TEST_F(AtaScsiMsftPathTest, AnErrorTheDriveReportsKeepsItsRegisters)
{
    ata::ReadLogExtended read;
    // LBA low selects the log address for READ LOG EXT, and with 0x55 the drive aborts the
    // command.
    read.currentTaskFile.lbaLow = 0x55; // a log the drive does not have
    const auto transaction = send(read);
    // A failure the drive reports still yields a protocol result, so the caller keeps the
    // registers that explain it.
    EXPECT_EQ(transaction.getStatus(), qvk::core::Status(10, "ATA command reported a problem."));
    ASSERT_NE(ataResult(transaction), nullptr);
    // Status 0x51 is 0x50 with the error bit set, and the error register, returned in the feature
    // slot, holds 0x04, the abort bit.
    EXPECT_EQ(ataResult(transaction)->currentTaskFile.command, 0x51);
    EXPECT_EQ(ataResult(transaction)->currentTaskFile.feature, 0x04);
}

TEST_F(AtaScsiMsftPathTest, SenseWithoutTheReturnDescriptorIsNoAnswer)
{
    // Code 16 is for sense too short to hold any descriptor; code 15 is for sense that has room
    // for descriptors but no ATA Return descriptor of the expected type and length.
    const auto notEnough = qvk::core::Status(
        16, "Not enough sense data for ATA return descriptor when attempting to get returned task file.");
    const auto noDescriptor =
        qvk::core::Status(15, "No ATA return descriptor found when attempting to get returned task file.");

    // A layer that ignores CK_COND answers GOOD without sense: the data still come back.
    adapter("\\\\.\\Ignoring", "sata1", {true, false});
    path = std::make_shared<CommandPath>(open("\\\\.\\Ignoring"));
    ata::IdentifyDevice identify;
    const auto ignored = send(identify);
    EXPECT_EQ(ignored.getStatus(), notEnough);
    EXPECT_EQ(ignored.outputPayload.size(), 512u);
    EXPECT_EQ(ignored.getProtocolResult(), nullptr);

    // Fixed-format sense holds the registers, but not as the descriptor this path reads.
    adapter("\\\\.\\Fixed", "sata1", {false, true});
    path = std::make_shared<CommandPath>(open("\\\\.\\Fixed"));
    EXPECT_EQ(send(identify).getStatus(), notEnough);

    const auto injecting = adapter("\\\\.\\Injecting", "sata1", {});
    path = std::make_shared<CommandPath>(open("\\\\.\\Injecting"));
    // Each case answers with CHECK CONDITION (status 0x02) and descriptor-format sense; bytes 8
    // and 9 give the first descriptor's type and length, and only type 0x09 with length 0x0C is
    // taken as the return descriptor.
    const struct {
        const char* what;
        std::vector<BYTE> sense;
        qvk::core::Status expected;
    } cases[] = {
        {"descriptor sense with no descriptor", {0x72, 0x01, 0, 0x1D, 0, 0, 0, 0}, notEnough},
        {"a descriptor of another kind", {0x72, 0x01, 0, 0, 0, 0, 0, 14, 0x0A, 0x0C}, noDescriptor},
        {"a return descriptor of another length", {0x72, 0x01, 0, 0, 0, 0, 0, 14, 0x09, 0x0A}, noDescriptor},
    };
    for (const auto& test : cases) {
        // The answer is injected again before each send, so each case is answered by its own
        // sense.
        injecting->injectScsiAnswer({0x02, 0, 0, 0, 0x72, test.sense}, 1);
        EXPECT_EQ(send(identify).getStatus(), test.expected) << test.what;
    }
}

TEST_F(AtaScsiMsftPathTest, OtherSetsAreRefusedAndInnerFailuresPassedOn)
{
    marlux::testing::LogCapture log;
    qvk::commands::smart::IdentifyDevice smartIdentify;
    qvk::commands::scsi::Inquiry inquiry;
    // SMART IDENTIFY and SCSI INQUIRY belong to other command sets; each is refused with code 21,
    // and the transaction records no command.
    for (qvk::core::Command* command : std::initializer_list<qvk::core::Command*>{&smartIdentify, &inquiry}) {
        const auto refused = path->sendCommand(*command, none, properties);
        EXPECT_EQ(refused.getStatus().code(), 21);
        EXPECT_EQ(refused.getCommand(), nullptr);
    }
    EXPECT_EQ(log.withMessage("A non-ATA command was sent.").size(), 2u);
    // The refusals happen before any pass-through IOCTL is issued.
    EXPECT_TRUE(controls(IOCTL_SCSI_PASS_THROUGH_DIRECT).empty());

    // The next pass-through IOCTL fails with ERROR_IO_DEVICE, which comes back as a category-1
    // status with the Win32 code unchanged; the command is still recorded but no registers are.
    machine->failNext(IOCTL_SCSI_PASS_THROUGH_DIRECT, 1, ERROR_IO_DEVICE);
    ata::IdentifyDevice identify;
    const auto failed = send(identify);
    EXPECT_EQ(failed.getStatus().category(), 1);
    EXPECT_EQ(failed.getStatus().code(), ERROR_IO_DEVICE);
    EXPECT_EQ(failed.getProtocolResult(), nullptr);
    EXPECT_NE(failed.getCommand(), nullptr);

    // A transfer the inner path cannot carry is its refusal, not a missing result.
    properties.setUint32(qvk::core::properties::SectorSize(), 4096);
    ata::Command bulk("Bulk");
    bulk.dataIn = true;
    bulk.extended = true;
    bulk.transferBlocks = 0x00100000;
    EXPECT_EQ(send(bulk).getStatus(), qvk::core::status::invalidTransferSize());
}

TEST_F(AtaScsiMsftPathTest, TheInnerRequestRunsOnTheOuterTimeOut)
{
    const struct {
        std::int64_t nanoseconds;
        ULONG seconds;
    } cases[] = {{5'000'000'000, 5}, {5'000'000'001, 6}};
    for (const auto& test : cases) {
        path->setTimeoutNs(test.nanoseconds);
        ata::CheckPowerMode checkPowerMode;
        send(checkPowerMode);
        EXPECT_EQ(lastPacket<SCSI_PASS_THROUGH_DIRECT>(IOCTL_SCSI_PASS_THROUGH_DIRECT).TimeOutValue, test.seconds);
    }
    // The clone keeps the name and the last timeout set, the 5,000,000,001 ns of the second case.
    const auto clone = path->clone();
    EXPECT_EQ(clone->getName(), "ata::scsi_msft");
    EXPECT_EQ(clone->getTimeoutNs(), 5'000'000'001);
}

} // namespace
