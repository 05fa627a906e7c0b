// A transport added the way later ones are (qvk/README.md, "Adding a transport"): a name,
// a class, and the finder of its stack attaching it where its test passes; then a device
// sends through it down to the simulated driver.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "platform/win32/Errors.h"
#include "platform/win32/Scsi.h"
#include "qvk/command_paths/common/CommandPathSupport.h"
#include "qvk/commands/commands_ata/Commands_ATA.h"
#include "qvk/commands/commands_scsi/Commands_SCSI.h"
#include "qvk/connections/win/connection_path/Connection_Path.h"
#include "qvk/core/CommandPath.h"
#include "qvk/core/Device.h"
#include "qvk/core/DeviceFinder.h"
#include "qvk/core/DeviceManager.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/Prototype.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/TransportConstants.h"
#include "tests/qvk/command_paths/InboxStack.h"
#include "wire/scsi/Sense.h"

namespace {

using namespace qvk;

// Step 1: the name the path registers under.
constexpr char kPathName[] = "scsi::recipe";

// Step 2: the class. SCSI commands that read data, or move none, through the disk's SCSI
// pass-through.
class CommandPath : public core::Cloned<CommandPath, core::CommandPath> {
public:
    explicit CommandPath(std::shared_ptr<core::Connection> connection) : Cloned(std::move(connection), kPathName) {}

    core::CommandTransaction sendCommand(core::Command& command, core::Payload& payload, core::PropertyMap&) override
    {
        core::CommandTransaction transaction;
        auto* scsi = command_paths::acceptOrRefuse<commands::scsi::Command>(
            QVK_LOG_SITE(), command, constants::COMMAND_SET_SCSI, transaction,
            command_paths::status::onlyScsiCommandsSupported, "A non-SCSI command was sent.");
        if (scsi == nullptr) {
            return transaction;
        }
        SCSI_PASS_THROUGH_DIRECT block{};
        if (scsi->dataOut || scsi->cdb.size() > sizeof(block.Cdb)) {
            transaction.setStatus(command_paths::status::onlyScsiCommandsSupported());
            return transaction;
        }
        transaction.setCommand(*scsi);
        transaction.inputPayload = payload;
        core::Payload data;
        if (const core::Status made = command_paths::makeTransferBuffer(scsi->transferBytes, "SCSI", data);
            !core::status::succeeded(made)) {
            transaction.setStatus(made);
            return transaction;
        }
        block.Length = sizeof(block);
        block.CdbLength = static_cast<UCHAR>(scsi->cdb.size());
        std::memcpy(block.Cdb, scsi->cdb.data(), scsi->cdb.size());
        block.DataIn = data.size() != 0 ? SCSI_IOCTL_DATA_IN : SCSI_IOCTL_DATA_UNSPECIFIED;
        block.DataTransferLength = data.size();
        block.DataBuffer = data.size() != 0 ? data.data() : nullptr;
        block.TimeOutValue = command_paths::timeoutSeconds(timeoutNs);

        const auto start = command_paths::transactionTime();
        DWORD returned = 0;
        if (!connections::path::synchronousDeviceIoControl(command_paths::handleOf(connection),
                                                           IOCTL_SCSI_PASS_THROUGH_DIRECT, &block, sizeof(block),
                                                           &block, sizeof(block), &returned)) {
            transaction.setStatus(command_paths::status::systemError(GetLastError()));
            return transaction;
        }
        command_paths::recordTimes(transaction, start, command_paths::transactionTime());
        // What the driver answered, never more than it returned.
        if (returned < sizeof(block)) {
            transaction.setStatus(core::status::notEnoughOutputData());
        } else if (block.ScsiStatus != wire::scsi::status::good) {
            transaction.setStatus(command_paths::status::scsiCommandReportedProblem());
        } else {
            transaction.outputPayload = core::Payload(data.data(), std::min(block.DataTransferLength, data.size()));
        }
        return transaction;
    }

    // A harmless command the device must answer.
    bool test(core::PropertyMap& deviceProperties) override
    {
        commands::scsi::Inquiry inquiry;
        inquiry.cdb.at(4) = 36;
        inquiry.transferBytes = 36;
        core::Payload none;
        return core::status::succeeded(sendCommand(inquiry, none, deviceProperties).getStatus());
    }
};

// Step 3: the finder of the stack tries the path on each device it lists and maps the
// command set to it where the test passes.
class Finder : public core::Cloned<Finder, core::DeviceFinder> {
public:
    Finder() : Cloned("RecipeDisks") {}
    void scan(core::DeviceScanList& devices) override
    {
        for (const char* devicePath :
             {marlux::testing::sataPath, marlux::testing::sasPath, marlux::testing::nvdimmPath}) {
            auto connection = std::make_shared<connections::path::Connection>(devicePath);
            if (!core::status::succeeded(connection->open())) {
                continue;
            }
            auto device = std::make_unique<core::Device>();
            device->setString(core::properties::DevicePath(), devicePath);
            auto path = std::make_shared<CommandPath>(connection);
            if (path->test(device->properties)) {
                device->addCommandPath(path);
                device->setCommandSet(constants::COMMAND_SET_SCSI, path->getName());
            }
            devices.push_back(std::move(device));
        }
    }
};

class TransportRecipe : public marlux::testing::InboxStack {
protected:
    std::shared_ptr<core::Device> scanned(const std::string& devicePath)
    {
        for (const auto& device : manager.devices) {
            if (device->getString(core::properties::DevicePath()) == devicePath) {
                return device;
            }
        }
        ADD_FAILURE() << devicePath << " was not found";
        return std::make_shared<core::Device>();
    }

    core::DeviceManager manager = [] {
        core::DeviceManager made;
        made.addDeviceFinder(Finder());
        made.scan();
        return made;
    }();
};

commands::scsi::Inquiry inquiry(BYTE length)
{
    commands::scsi::Inquiry command;
    command.cdb.at(4) = length;
    command.transferBytes = length;
    return command;
}

TEST_F(TransportRecipe, TheFinderAttachesThePathWhereItsTestPassesAndDevicesSendThroughIt)
{
    ASSERT_EQ(manager.devices.size(), 3u);
    EXPECT_FALSE(scanned(marlux::testing::nvdimmPath)->supportsCommandSet(constants::COMMAND_SET_SCSI));
    const auto sas = scanned(marlux::testing::sasPath);
    ASSERT_TRUE(sas->supportsCommandSet(constants::COMMAND_SET_SCSI));
    // The SATA drive answers through the driver's translation layer.
    EXPECT_TRUE(scanned(marlux::testing::sataPath)->supportsCommandSet(constants::COMMAND_SET_SCSI));

    auto command = inquiry(36);
    const std::size_t before = controls(IOCTL_SCSI_PASS_THROUGH_DIRECT).size();
    const core::CommandTransaction transaction = sas->sendCommandWithoutData(command);
    ASSERT_EQ(transaction.getStatus(), core::status::completedSuccessfully());
    ASSERT_EQ(transaction.outputPayload.size(), 36u);
    EXPECT_EQ(transaction.outputPayload.data()[0] & 0x1F, 0x00) << "a direct-access block device";
    ASSERT_EQ(controls(IOCTL_SCSI_PASS_THROUGH_DIRECT).size(), before + 1);
    const auto received = lastPacket<SCSI_PASS_THROUGH_DIRECT>(IOCTL_SCSI_PASS_THROUGH_DIRECT);
    EXPECT_EQ(received.Cdb[0], 0x12);
    EXPECT_EQ(received.DataTransferLength, 36u);
    EXPECT_EQ(received.TimeOutValue, 5u);
    EXPECT_EQ(sas->history.getEntries().size(), 1u);
}

TEST_F(TransportRecipe, ThePathRefusesWithoutIoAndReportsTheDriversFailures)
{
    const auto sas = scanned(marlux::testing::sasPath);
    const std::shared_ptr<core::CommandPath> path = sas->getCommandPath(kPathName);
    ASSERT_NE(path, nullptr);
    core::Payload none;
    const std::size_t before = controls(IOCTL_SCSI_PASS_THROUGH_DIRECT).size();
    commands::ata::IdentifyDevice identify;
    EXPECT_EQ(path->sendCommand(identify, none, sas->properties).getStatus(),
              command_paths::status::onlyScsiCommandsSupported());
    EXPECT_EQ(controls(IOCTL_SCSI_PASS_THROUGH_DIRECT).size(), before);

    auto command = inquiry(36);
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
