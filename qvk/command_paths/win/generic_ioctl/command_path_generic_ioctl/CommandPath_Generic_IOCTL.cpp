/*
 * Passes raw DeviceIoControl requests from generic IOCTL commands to the driver, on one of two
 * connections a device may register: its SCSI-side handle or its physical disk handle.
 * registerConnection builds up a single path per device in connectionsByHandle. sendCommand picks
 * the entry by the command's isPhysicalHandleCommand flag, checks the command's sizes and makes
 * the call with the command's own buffers. It then writes the byte count back into the command.
 * The transaction returned is whatever the command's getResult makes of it.
 */
#include "qvk/command_paths/win/generic_ioctl/command_path_generic_ioctl/CommandPath_Generic_IOCTL.h"

#include "platform/win32/Errors.h"
#include "qvk/command_paths/common/CommandPathSupport.h"
#include "qvk/commands/commands_generic_ioctl/Commands_Generic_IOCTL.h"
#include "qvk/connections/win/connection_path/Connection_Path.h"
#include "qvk/core/Device.h"
#include "qvk/core/Logging.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/Strings.h"
#include "qvk/core/TransportConstants.h"

namespace qvk::command_paths::generic_ioctl {

namespace {

// Gives the path string for logging only; it is an empty string when the connection is not a path
// connection.
std::string pathOf(const std::shared_ptr<core::Connection>& connection)
{
    const auto* path = dynamic_cast<const connections::path::Connection*>(connection.get());
    return path == nullptr ? std::string() : path->getPath();
}

} // namespace

void CommandPath::registerConnection(core::Device& device, HandleType handleType,
                                     std::shared_ptr<core::Connection> connection)
{
    // A second registration finds the path the first one added and fills another slot in it.
    // Registering the same handle type again replaces that slot's connection.
    auto path = std::dynamic_pointer_cast<CommandPath>(device.getCommandPath(constants::COMMAND_PATH_IOCTL_GENERIC));
    if (!path) {
        path = std::make_shared<CommandPath>(connection);
    }
    path->connectionsByHandle[handleType] = std::move(connection);
    device.addCommandPath(path);
    device.setCommandSet(constants::COMMAND_SET_GENERIC_IOCTL, constants::COMMAND_PATH_IOCTL_GENERIC);
}

CommandPath::CommandPath(std::shared_ptr<core::Connection> connection)
    : Prototype(std::move(connection), constants::COMMAND_PATH_IOCTL_GENERIC)
{}

// Returns nullptr when nothing was registered for the handle type.
std::shared_ptr<core::Connection> CommandPath::connectionFor(HandleType handleType) const
{
    const auto found = connectionsByHandle.find(handleType);
    return found == connectionsByHandle.end() ? nullptr : found->second;
}

core::CommandTransaction CommandPath::sendCommand(core::Command& command, core::Payload& payload, core::PropertyMap&)
{
    core::CommandTransaction transaction;
    auto* ioctl = acceptOrRefuse<commands::generic_ioctl::Command>(
        QVK_LOG_SITE(), command, constants::COMMAND_SET_GENERIC_IOCTL, transaction,
        status::onlyGenericIoctlCommandsSupported, "A command that was not a Generic IOCTL command was sent.");
    if (ioctl == nullptr) {
        return transaction;
    }
    transaction.setCommand(*ioctl);
    transaction.inputPayload = payload;
    // Seeded from the command's own field. Whatever the call leaves in it is written back to the
    // command afterwards, on failure too.
    DWORD bytesReturned = ioctl->bytesReturned;
    // The command carries the path's timeout, converted to seconds.
    ioctl->setTimeout(timeoutSeconds(timeoutNs));
    QVK_LOG_DEBUG << "Preparing to send command: " << ioctl->toString();

    std::shared_ptr<core::Connection> target;
    if (ioctl->isPhysicalHandleCommand) {
        QVK_LOG_DEBUG << "This command is a physical handle command";
        target = connectionFor(HandleType::PhysicalHandle);
        if (!target) {
            QVK_LOG_ERROR << "Could not find a physical handle to send this to";
        }
    } else {
        QVK_LOG_DEBUG << "This command is a scsi handle command";
        target = connectionFor(HandleType::ScsiHandle);
        if (!target) {
            QVK_LOG_WARNING << "Could not find a scsi handle to send this to";
        }
    }
    // A missing handle of either kind ends here with noMatchingConnection, before any sizes are
    // checked.
    if (!target) {
        transaction.setStatus(core::status::noMatchingConnection());
        return transaction;
    }
    // The driver is told these sizes: they must not exceed the buffers behind them.
    const core::Status sizes = ioctl->validateTransferSizes();
    if (sizes != core::status::completedSuccessfully()) {
        transaction.setStatus(sizes);
        return transaction;
    }
    QVK_LOG_DEBUG << "Sending to: " << pathOf(target);

    const auto start = transactionTime();
    SetLastError(0);
    QVK_LOG_INFO << "Calling DeviceIoControl (" << commands::generic_ioctl::controlCodeToString(ioctl->controlCode)
                 << ")";
    core::Status outcome;
    // Buffers of size zero go to the driver as null pointers. The sizes come from the command's
    // size fields, which validateTransferSizes has just checked against the buffers.
    if (connections::path::synchronousDeviceIoControl(
            handleOf(target), ioctl->controlCode, ioctl->inputBufferSize == 0 ? nullptr : ioctl->inputBuffer.data(),
            ioctl->inputBufferSize, ioctl->outputBufferSize == 0 ? nullptr : ioctl->outputBuffer.data(),
            ioctl->outputBufferSize, &bytesReturned)) {
        recordTimes(transaction, start, transactionTime());
        QVK_LOG_DEBUG << "DeviceIoControl returned a non-zero value. (No OS Error)";
    } else {
        outcome = status::systemError(GetLastError());
        recordTimes(transaction, start, transactionTime());
        QVK_LOG_ERROR << "DeviceIoControl returned 0 (OS Error): " << outcome.code() << " = " << outcome.message();
    }
    ioctl->bytesReturned = bytesReturned;
    QVK_LOG_DEBUG << "Result of sending command: " << ioctl->toString();
    transaction.setCommand(*ioctl);
    // The output is the command's whole output buffer, not trimmed to bytesReturned.
    transaction.outputPayload = ioctl->outputBuffer;
    transaction.setStatus(outcome);
    return ioctl->getResult(transaction);
}

// No request is sent, so the result does not depend on the device.
bool CommandPath::test(core::PropertyMap&)
{
    QVK_SCOPE_TRACE();
    QVK_LOG_DEBUG << "Test result: " << core::strings::boolToString(true);
    return true;
}

} // namespace qvk::command_paths::generic_ioctl
