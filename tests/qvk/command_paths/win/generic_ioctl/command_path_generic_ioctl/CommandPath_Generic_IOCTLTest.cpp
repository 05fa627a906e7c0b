// "ioctl::generic" end to end: raw requests on the handle a command asks for, the bus reset
// of the simulated port, and a driver that answers a code of its own.
#include "qvk/command_paths/win/generic_ioctl/command_path_generic_ioctl/CommandPath_Generic_IOCTL.h"

#include "platform/sim/devices/AtaDrive.h"
#include "platform/sim/drivers/Driver.h"
#include "platform/win32/Errors.h"
#include "platform/win32/Scsi.h"
#include "platform/win32/Storage.h"
#include "qvk/commands/commands_ata/Commands_ATA.h"
#include "qvk/commands/commands_generic_ioctl/Commands_Generic_IOCTL.h"
#include "qvk/core/Device.h"
#include "qvk/core/TransportConstants.h"
#include "tests/qvk/command_paths/InboxStack.h"
#include "tests/support/LogCapture.h"
#include "wire/Endian.h"
#include "wire/ata/Command.h"

namespace {

using marlux::testing::InboxStack;
using qvk::command_paths::generic_ioctl::CommandPath;
using qvk::command_paths::generic_ioctl::HandleType;
namespace generic = qvk::commands::generic_ioctl;

// Endpoint for EchoDriver, added in SetUp before any test opens it.
constexpr char echoPath[] = "\\\\.\\Echo0";

// Answers ECHO with its input reversed.
class EchoDriver : public platform::sim::Driver {
public:
    static constexpr DWORD ECHO = 0x0022E010; // FILE_DEVICE_UNKNOWN, read and write access

    std::string type() const override { return "echo"; }
    void save(platform::sim::JsonWriter&) const override {}
    DWORD control(platform::sim::IoRequest& request) override
    {
        // Any other control code fails with ERROR_INVALID_FUNCTION, and nothing is written.
        if (request.code != ECHO) {
            return ERROR_INVALID_FUNCTION;
        }
        // The output is the input reversed, {1,2,3,4,5} coming back as {5,4,3,2,1}, and
        // bytesReturned reports its full length.
        std::vector<BYTE> reversed(request.input.rbegin(), request.input.rend());
        request.writeOutput(0, reversed.data(), reversed.size());
        request.bytesReturned = static_cast<DWORD>(reversed.size());
        return ERROR_SUCCESS;
    }
};

class GenericIoctlPathTest : public InboxStack {
protected:
    qvk::core::Device device;
    qvk::core::Payload none;

    // Runs before every test, so Echo0 exists on the machine before any path opens it.
    void SetUp() override { machine->addEndpoint(echoPath, std::make_shared<EchoDriver>()); }

    // The path registerConnection added to device, or null if none is registered under that name
    // or it is another class.
    std::shared_ptr<CommandPath> path() const
    {
        return std::dynamic_pointer_cast<CommandPath>(
            device.getCommandPath(qvk::constants::COMMAND_PATH_IOCTL_GENERIC));
    }
};

TEST_F(GenericIoctlPathTest, ARequestForAHandleNotRegisteredIsRefusedUnsent)
{
    marlux::testing::LogCapture log;
    // Only a physical handle is registered; Reset goes to the SCSI handle, so it is refused before
    // sending.
    CommandPath::registerConnection(device, HandleType::PhysicalHandle, open(marlux::testing::sataBehindSasPath));
    EXPECT_EQ(device.commandSets.at(qvk::constants::COMMAND_SET_GENERIC_IOCTL), "ioctl::generic");
    ASSERT_TRUE(path());
    generic::Reset reset;
    const auto transaction = device.sendCommandWithoutData(reset);
    EXPECT_EQ(transaction.getStatus(), qvk::core::status::noMatchingConnection());
    EXPECT_NE(transaction.getCommand(), nullptr);
    // The start time stays unset because nothing was sent.
    EXPECT_TRUE(transaction.startTime.is_not_a_date_time());
    EXPECT_EQ(log.withMessage("Could not find a scsi handle to send this to").size(), 1u);
    EXPECT_TRUE(controls(IOCTL_STORAGE_RESET_BUS).empty());

    // A command marked for the physical handle fails the same way on a device that registered only
    // the port.
    generic::Command physical("Physical");
    physical.isPhysicalHandleCommand = true;
    qvk::core::Device portOnly;
    CommandPath::registerConnection(portOnly, HandleType::ScsiHandle, open(marlux::testing::sataBehindSasPort));
    EXPECT_EQ(portOnly.sendCommandWithoutData(physical).getStatus(), qvk::core::status::noMatchingConnection());
    EXPECT_EQ(log.withMessage("Could not find a physical handle to send this to").size(), 1u);
}

TEST_F(GenericIoctlPathTest, TheBusResetReachesTheDrivesOnItsPath)
{
    const auto drive = model<platform::sim::AtaDrive>("sata1");
    CommandPath::registerConnection(device, HandleType::PhysicalHandle, open(marlux::testing::sataBehindSasPath));
    CommandPath::registerConnection(device, HandleType::ScsiHandle, open(marlux::testing::sataBehindSasPort));
    platform::sim::DeviceEffects effects;
    platform::sim::AtaCommand standby;
    standby.registers.command = wire::ata::command::standbyImmediate;
    // Puts the drive in standby by running the command on the model directly, bypassing any path,
    // so the reset's effect can be observed.
    drive->execute(standby, effects);
    ASSERT_TRUE(drive->inStandby());

    generic::Reset reset;
    // Byte 0 of the input selects the bus path; with 0 the port fails with ERROR_INVALID_PARAMETER
    // and the drive stays in standby.
    reset.inputBuffer.at(0) = 0; // not the path the drive is on
    const auto wrongPath = device.sendCommandWithoutData(reset);
    EXPECT_EQ(wrongPath.getStatus(), qvk::core::Status(1, ERROR_INVALID_PARAMETER, ""));
    EXPECT_TRUE(drive->inStandby());

    reset.inputBuffer.at(0) = 1;
    const auto done = device.sendCommandWithoutData(reset);
    EXPECT_EQ(done.getStatus(), qvk::core::status::completedSuccessfully());
    EXPECT_FALSE(drive->inStandby());
    const auto sent = controls(IOCTL_STORAGE_RESET_BUS);
    // Both resets reached the driver, the refused one included; the last went to the port with
    // input {1}.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent.back().path, marlux::testing::sataBehindSasPort);
    EXPECT_EQ(sent.back().input, std::vector<BYTE>{1});
    EXPECT_FALSE(done.startTime.is_not_a_date_time());
    // A bus reset returns no data.
    EXPECT_EQ(done.outputPayload.size(), 0u);
}

TEST_F(GenericIoctlPathTest, AnyCodeADriverAnswersComesBackInTheCommandsBuffers)
{
    // Registers the echo endpoint as the physical handle, where commands with
    // isPhysicalHandleCommand set are sent.
    CommandPath::registerConnection(device, HandleType::PhysicalHandle, open(echoPath));
    generic::Command echo("Echo");
    echo.isPhysicalHandleCommand = true;
    echo.controlCode = EchoDriver::ECHO;
    const std::vector<BYTE> input{1, 2, 3, 4, 5};
    echo.inputBuffer = marlux::testing::payloadOf(input);
    // Declared sizes within their buffers: 5 input bytes and an 8-byte output.
    echo.inputBufferSize = 5;
    echo.outputBuffer = qvk::core::Payload(8);
    echo.outputBufferSize = 8;
    const auto transaction = device.sendCommandWithoutData(echo);
    EXPECT_EQ(transaction.getStatus(), qvk::core::status::completedSuccessfully());
    // The transaction's output points into the command's own buffer, not at a separate copy.
    EXPECT_EQ(transaction.outputPayload.data(), echo.outputBuffer.data()); // the command's own buffer
    EXPECT_EQ(std::vector<BYTE>(echo.outputBuffer.data(), echo.outputBuffer.data() + 5),
              (std::vector<BYTE>{5, 4, 3, 2, 1}));
    EXPECT_EQ(echo.bytesReturned, 5u);
    // bytesReturned is set both on the original command and on the one the transaction holds.
    EXPECT_EQ(dynamic_cast<const generic::Command&>(*transaction.getCommand()).bytesReturned, 5u);

    // Sizes beyond their buffers would let the driver reach past them: nothing is sent.
    machine->clearRequests();
    echo.outputBufferSize = 9;
    EXPECT_EQ(device.sendCommandWithoutData(echo).getStatus(), qvk::core::status::invalidTransferSize());
    echo.outputBufferSize = 8;
    echo.inputBufferSize = 6;
    EXPECT_EQ(device.sendCommandWithoutData(echo).getStatus(), qvk::core::status::invalidTransferSize());
    EXPECT_TRUE(machine->requests().empty());

    echo.inputBufferSize = 5;
    // A failing driver call gives category 1 with the system error, and bytesReturned goes back to
    // 0.
    machine->failNext(EchoDriver::ECHO, 1, ERROR_IO_DEVICE);
    const auto failed = device.sendCommandWithoutData(echo);
    EXPECT_EQ(failed.getStatus(), qvk::core::Status(1, ERROR_IO_DEVICE, ""));
    EXPECT_EQ(echo.bytesReturned, 0u);
}

TEST_F(GenericIoctlPathTest, ThePrivateRequestCarriesThePathsTimeOutInWholeSeconds)
{
    // Only a SCSI handle is registered, so the miniport request goes to the port.
    CommandPath::registerConnection(device, HandleType::ScsiHandle, open(marlux::testing::sataBehindSasPort));
    const struct {
        std::int64_t nanoseconds;
        std::uint32_t seconds;
    } cases[] = {{5'000'000'000, 5}, {60'000'000'001, 61}, {0, 0}};
    for (const auto& test : cases) {
        path()->setTimeoutNs(test.nanoseconds);
        generic::OFANVMeReset reset;
        // The port has no miniport interface for it: the request is refused, its bytes logged.
        EXPECT_EQ(device.sendCommandWithoutData(reset).getStatus().category(), 1);
        // The refused request still reached the driver, so its SRB_IO_CONTROL header can be read
        // back.
        const auto sent = controls(IOCTL_SCSI_MINIPORT).back().input;
        EXPECT_EQ(wire::loadLittleEndian(sent.data() + offsetof(SRB_IO_CONTROL, Timeout), 4), test.seconds);
    }
}

TEST_F(GenericIoctlPathTest, RegisteringAgainReplacesTheConnectionAndClonesShareThem)
{
    // Two opens of the same port give two distinct connections.
    const auto first = open(marlux::testing::sataBehindSasPort);
    const auto second = open(marlux::testing::sataBehindSasPort);
    CommandPath::registerConnection(device, HandleType::ScsiHandle, first);
    const auto registered = path();
    CommandPath::registerConnection(device, HandleType::ScsiHandle, second);
    // Registering again reuses the one path and leaves one entry in commandPaths.
    EXPECT_EQ(path(), registered);
    EXPECT_EQ(device.commandPaths.size(), 1u);
    // getConnection still returns the first connection, while the SCSI handle slot now holds the
    // second.
    EXPECT_EQ(registered->getConnection(), first);
    EXPECT_EQ(registered->connectionFor(HandleType::ScsiHandle), second);

    const auto clone = registered->clone();
    generic::Reset reset;
    reset.inputBuffer.at(0) = 1;
    qvk::core::PropertyMap properties;
    // The clone sends on the second handle, so it uses the connections registered on the original.
    EXPECT_EQ(clone->sendCommand(reset, none, properties).getStatus(), qvk::core::status::completedSuccessfully());
    EXPECT_EQ(controls(IOCTL_STORAGE_RESET_BUS).back().handle, second->getHandle());
}

TEST_F(GenericIoctlPathTest, OtherSetsAreRefusedAndTheTestAlwaysPasses)
{
    marlux::testing::LogCapture log;
    // A path built with no connection at all.
    CommandPath alone(nullptr);
    qvk::core::PropertyMap properties;
    // test() returns true even without a connection.
    EXPECT_TRUE(alone.test(properties));
    qvk::commands::ata::IdentifyDevice identify;
    const auto refused = alone.sendCommand(identify, none, properties);
    // Status 43 with this message, and the transaction keeps no command.
    EXPECT_EQ(
        refused.getStatus(),
        qvk::core::Status(43, "Unsupported Command. Only Generic IOCTL commands are supported by this command path."));
    EXPECT_EQ(refused.getCommand(), nullptr);
    EXPECT_EQ(log.withMessage("A command that was not a Generic IOCTL command was sent.").size(), 1u);
}

} // namespace
