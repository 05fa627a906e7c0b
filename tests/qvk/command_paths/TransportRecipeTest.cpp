// A transport added the way later ones are (qvk/README.md, "Adding a transport"): a name,
// a class, and its row in the disk finder's inbox candidates, which attaches it where its
// test passes; then a device sends through it down to the simulated driver.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "platform/win32/Errors.h"
#include "platform/sim/services/DeviceTree.h"
#include "platform/win32/Scsi.h"
#include "platform/win32/Storage.h"
#include "qvk/command_paths/common/CommandPathSupport.h"
#include "qvk/commands/commands_ata/Commands_ATA.h"
#include "qvk/commands/commands_scsi/Commands_SCSI.h"
#include "qvk/connections/win/connection_path/Connection_Path.h"
#include "qvk/core/CommandPath.h"
#include "qvk/core/Device.h"
#include "qvk/core/DeviceManager.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/Prototype.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/Strings.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/device_finders/win/device_finder_disk_drives/DeviceFinder_DiskDrives.h"
#include "qvk/protocol_identifiers/scsi/ProtocolIdentifier_SCSI.h"
#include "tests/qvk/command_paths/InboxStack.h"
#include "wire/scsi/Sense.h"

namespace {

using namespace qvk;
namespace disk_drives = device_finders::disk_drives;
namespace strings = core::strings;

// Step 1: the name the path registers under.
constexpr char kPathName[] = "scsi::recipe";

// Step 2: the class. SCSI commands that read data, or move none, through the disk's SCSI
// pass-through.
class CommandPath : public core::Cloned<CommandPath, core::CommandPath> {
public:
    // `kPathName` handed to the base is the name the device later lists in `commandSets` and looks
    // up through `getCommandPath`.
    explicit CommandPath(std::shared_ptr<core::Connection> connection) : Cloned(std::move(connection), kPathName) {}

    core::CommandTransaction sendCommand(core::Command& command, core::Payload& payload, core::PropertyMap&) override
    {
        core::CommandTransaction transaction;
        // For a command outside the SCSI set this yields null, with the refusal status already set
        // on `transaction`. The test at 827 sees `onlyScsiCommandsSupported` and no control
        // reaching the driver.
        auto* scsi = command_paths::acceptOrRefuse<commands::scsi::Command>(
            QVK_LOG_SITE(), command, constants::COMMAND_SET_SCSI, transaction,
            command_paths::status::onlyScsiCommandsSupported, "A non-SCSI command was sent.");
        if (scsi == nullptr) {
            return transaction;
        }
        SCSI_PASS_THROUGH_DIRECT block{};
        // This path carries no data-out command, and no CDB longer than the `Cdb` array of
        // `SCSI_PASS_THROUGH_DIRECT`. Both are refused with the same status before `setCommand`,
        // so the transaction holds no command.
        if (scsi->dataOut || scsi->cdb.size() > sizeof(block.Cdb)) {
            transaction.setStatus(command_paths::status::onlyScsiCommandsSupported());
            return transaction;
        }
        // The command and the input payload are recorded only once the command is accepted.
        transaction.setCommand(*scsi);
        transaction.inputPayload = payload;
        core::Payload data;
        // Allocates a buffer of `transferBytes`. For the unknown command at 839, which moves no
        // data, the size is 0, so below `DataIn` becomes `SCSI_IOCTL_DATA_UNSPECIFIED` and
        // `DataBuffer` null.
        if (const core::Status made = command_paths::makeTransferBuffer(scsi->transferBytes, "SCSI", data);
            !core::status::succeeded(made)) {
            transaction.setStatus(made);
            return transaction;
        }
        // The driver takes the block's size from `Length` and reads `CdbLength` bytes of `Cdb`.
        block.Length = sizeof(block);
        block.CdbLength = static_cast<UCHAR>(scsi->cdb.size());
        std::memcpy(block.Cdb, scsi->cdb.data(), scsi->cdb.size());
        // For INQUIRY with 36 bytes: `DATA_IN`, `DataTransferLength` 36, and the buffer just
        // allocated.
        block.DataIn = data.size() != 0 ? SCSI_IOCTL_DATA_IN : SCSI_IOCTL_DATA_UNSPECIFIED;
        block.DataTransferLength = data.size();
        block.DataBuffer = data.size() != 0 ? data.data() : nullptr;
        // Converted from the path's `timeoutNs`. The test at 803 sees 5 seconds for a device's
        // default.
        block.TimeOutValue = command_paths::timeoutSeconds(timeoutNs);

        // The start time is taken just before the control. Times are recorded only when the
        // control succeeds.
        const auto start = command_paths::transactionTime();
        DWORD returned = 0;
        // The block serves as both input and output, so the driver writes `ScsiStatus` and
        // `DataTransferLength` back into the same structure.
        if (!connections::path::synchronousDeviceIoControl(command_paths::handleOf(connection),
                                                           IOCTL_SCSI_PASS_THROUGH_DIRECT, &block, sizeof(block),
                                                           &block, sizeof(block), &returned)) {
            // `GetLastError` is read immediately, before another call can overwrite it. An
            // injected `ERROR_IO_DEVICE` becomes `systemError(ERROR_IO_DEVICE)`, as the test at
            // 833 expects.
            transaction.setStatus(command_paths::status::systemError(GetLastError()));
            return transaction;
        }
        command_paths::recordTimes(transaction, start, command_paths::transactionTime());
        // What the driver answered, never more than it returned.
        if (returned < sizeof(block)) {
            // With fewer bytes returned than the block holds, `ScsiStatus` and
            // `DataTransferLength` may not have been written, so neither is read and the output
            // stays empty. The test at 834 shortens the reply by one byte.
            transaction.setStatus(core::status::notEnoughOutputData());
        } else if (block.ScsiStatus != wire::scsi::status::good) {
            // Any status other than GOOD, such as CHECK CONDITION, fails the transaction and
            // leaves the output empty.
            transaction.setStatus(command_paths::status::scsiCommandReportedProblem());
        } else {
            // Never more than the buffer, even if the driver reports a longer transfer: 36
            // allocated and 36 returned gives 36 bytes.
            transaction.outputPayload = core::Payload(data.data(), std::min(block.DataTransferLength, data.size()));
        }
        return transaction;
    }

    // A harmless command the device must answer.
    bool test(core::PropertyMap& deviceProperties) override
    {
        // Allocation length 36 in CDB byte 4, matching `transferBytes`. It succeeds only if the
        // control goes through and the status is GOOD; if not, the finder goes on to its next
        // candidate (test at 807).
        commands::scsi::Inquiry inquiry;
        inquiry.cdb.at(4) = 36;
        inquiry.transferBytes = 36;
        core::Payload none;
        return core::status::succeeded(sendCommand(inquiry, none, deviceProperties).getStatus());
    }
};

// Step 3: the path's row among the disk finder's inbox candidates (inboxCandidates): its
// path, the command set it serves, the identifier that reads the drive through it and the
// buses it is tried on. Here it goes first, so that no inbox path answers before it.
disk_drives::DeviceFinder recipeFinder()
{
    disk_drives::DeviceFinder finder;
    // The bus mask holds only SCSI and RAID, so the row is never tried on the SATA drive's ATA
    // port. That drive keeps `COMMAND_PATH_ATA_MSFT` (788).
    finder.candidates.insert(finder.candidates.begin(),
                             {disk_drives::pathOn<CommandPath>, constants::COMMAND_SET_SCSI,
                              disk_drives::identifiedBy<protocol_identifiers::scsi::ProtocolIdentifier>,
                              disk_drives::bus::scsi | disk_drives::bus::raid});
    return finder;
}

// The device of a scan at a path (the finder spells it in capitals).
std::shared_ptr<core::Device> found(const core::DeviceManager& manager, const std::string& devicePath)
{
    for (const auto& device : manager.devices) {
        // The comparison must tolerate the finder's capitals, hence the flag.
        if (strings::equals(device->getString(core::properties::DevicePath()), devicePath, true)) {
            return device;
        }
    }
    // A miss records a non-fatal failure but returns an empty `Device`, so the caller's checks
    // still run and fail rather than dereference null.
    ADD_FAILURE() << devicePath << " was not found";
    return std::make_shared<core::Device>();
}

class TransportRecipe : public marlux::testing::InboxStack {
protected:
    // The operating system lists the SATA drive on its ATA port and the SAS drive as disks.
    void SetUp() override
    {
        // Only two disks are listed; `PhysicalDrive2` and the NVDIMM are absent, which is why the
        // scan at 781 finds two devices.
        platform::sim::DeviceTree tree;
        for (const auto& [instance, endpoint] :
             {std::pair{"SCSI\\Disk&Ven_&Prod_VORAX_HAYJXFCG\\4&1A2B3C4D&0&000000", marlux::testing::sataPath},
              std::pair{"SCSI\\Disk&Ven_ORMELIN&Prod_OS1600\\5&2B3C4D5E&0&000000", marlux::testing::sasPath}}) {
            platform::sim::DeviceNode disk;
            disk.instanceId = instance;
            // Each node exposes the disk interface at its endpoint path, and that endpoint is what
            // the disk finder opens.
            disk.interfaces.push_back({GUID_DEVINTERFACE_DISK, endpoint, {}});
            tree.add(0, std::move(disk));
        }
        // The tree and the finder must both be in place before `scan()`, since the scan reads
        // them.
        machine->setDeviceTree(std::move(tree));
        manager.addDeviceFinder(recipeFinder());
        manager.scan();
    }

    std::shared_ptr<core::Device> scanned(const std::string& devicePath) const { return found(manager, devicePath); }

    core::DeviceManager manager;
};

// The allocation length in CDB byte 4 and `transferBytes` are kept equal, so the buffer fits
// whatever the device may return; for example 36 and 36.
commands::scsi::Inquiry inquiry(BYTE length)
{
    commands::scsi::Inquiry command;
    command.cdb.at(4) = length;
    command.transferBytes = length;
    return command;
}

TEST_F(TransportRecipe, TheFinderAttachesThePathWhereItsTestPassesAndDevicesSendThroughIt)
{
    ASSERT_EQ(manager.devices.size(), 2u);
    const auto sas = scanned(marlux::testing::sasPath);
    EXPECT_EQ(sas->commandSets.at(constants::COMMAND_SET_SCSI), kPathName);
    EXPECT_FALSE(sas->supportsCommandSet(constants::COMMAND_SET_ATA));
    EXPECT_EQ(sas->protocolIdentifiers.size(), 2u) << "the system's and the row's";
    // The row is not tried on an ATA bus: the SATA drive keeps the inbox ATA path.
    const auto sata = scanned(marlux::testing::sataPath);
    EXPECT_EQ(sata->commandSets.at(constants::COMMAND_SET_ATA), constants::COMMAND_PATH_ATA_MSFT);
    EXPECT_FALSE(sata->supportsCommandSet(constants::COMMAND_SET_SCSI));
    EXPECT_EQ(sata->getCommandPath(kPathName), nullptr);

    auto command = inquiry(36);
    // Counts taken before the send, so the checks at 799 and 804 see exactly this one command's
    // control and history entry.
    const std::size_t before = controls(IOCTL_SCSI_PASS_THROUGH_DIRECT).size();
    const std::size_t kept = sas->history.getEntries().size();
    const core::CommandTransaction transaction = sas->sendCommandWithoutData(command);
    ASSERT_EQ(transaction.getStatus(), core::status::completedSuccessfully());
    ASSERT_EQ(transaction.outputPayload.size(), 36u);
    // The low five bits of byte 0 give the peripheral device type.
    EXPECT_EQ(transaction.outputPayload.data()[0] & 0x1F, 0x00) << "a direct-access block device";
    ASSERT_EQ(controls(IOCTL_SCSI_PASS_THROUGH_DIRECT).size(), before + 1);
    const auto received = lastPacket<SCSI_PASS_THROUGH_DIRECT>(IOCTL_SCSI_PASS_THROUGH_DIRECT);
    // 12h is the INQUIRY operation code.
    EXPECT_EQ(received.Cdb[0], 0x12);
    EXPECT_EQ(received.DataTransferLength, 36u);
    EXPECT_EQ(received.TimeOutValue, 5u);
    EXPECT_EQ(sas->history.getEntries().size(), kept + 1);
}

TEST_F(TransportRecipe, WhereThePathsTestFailsTheNextCandidateIsAttached)
{
    // Injects `ERROR_IO_DEVICE` on the SAS disk's pass-through control. The fixture's manager had
    // already scanned in `SetUp`, so a second manager scans afresh; the recipe path's test then
    // fails, and the inbox SCSI path is attached instead.
    machine->injectFault({platform::sim::Request::Kind::Control, marlux::testing::sasPath,
                          IOCTL_SCSI_PASS_THROUGH_DIRECT, 1, ERROR_IO_DEVICE});
    core::DeviceManager again;
    again.addDeviceFinder(recipeFinder());
    again.scan();
    const auto sas = found(again, marlux::testing::sasPath);
    EXPECT_EQ(sas->commandSets.at(constants::COMMAND_SET_SCSI), constants::COMMAND_PATH_SCSI_MSFT);
    EXPECT_EQ(sas->getCommandPath(kPathName), nullptr);
}

TEST_F(TransportRecipe, ThePathRefusesWithoutIoAndReportsTheDriversFailures)
{
    const auto sas = scanned(marlux::testing::sasPath);
    // Looked up by the name the path registered under.
    const std::shared_ptr<core::CommandPath> path = sas->getCommandPath(kPathName);
    ASSERT_NE(path, nullptr);
    core::Payload none;
    const std::size_t before = controls(IOCTL_SCSI_PASS_THROUGH_DIRECT).size();
    commands::ata::IdentifyDevice identify;
    EXPECT_EQ(path->sendCommand(identify, none, sas->properties).getStatus(),
              command_paths::status::onlyScsiCommandsSupported());
    EXPECT_EQ(controls(IOCTL_SCSI_PASS_THROUGH_DIRECT).size(), before);

    auto command = inquiry(36);
    // Only the next pass-through control fails; the shortened and unknown-command sends below
    // reach the driver normally.
    machine->failNext(IOCTL_SCSI_PASS_THROUGH_DIRECT, 1, ERROR_IO_DEVICE);
    EXPECT_EQ(sas->sendCommandWithoutData(command).getStatus(), command_paths::status::systemError(ERROR_IO_DEVICE));
    machine->shortenNext(IOCTL_SCSI_PASS_THROUGH_DIRECT, 1, sizeof(SCSI_PASS_THROUGH_DIRECT) - 1);
    const core::CommandTransaction shortened = sas->sendCommandWithoutData(command);
    EXPECT_EQ(shortened.getStatus(), core::status::notEnoughOutputData());
    EXPECT_EQ(shortened.outputPayload.size(), 0u);
    // An unsupported operation code ends in CHECK CONDITION.
    commands::scsi::Command unknown("Unknown");
    unknown.cdb = core::Payload(6);
    unknown.cdb.at(0) = 0xFF;
    unknown.dataNone = true;
    EXPECT_EQ(sas->sendCommandWithoutData(unknown).getStatus(), command_paths::status::scsiCommandReportedProblem());
}

} // namespace
