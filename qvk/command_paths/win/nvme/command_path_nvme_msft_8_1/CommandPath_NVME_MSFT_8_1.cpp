/*
 * Sends NVMe firmware image download and firmware activation through the SCSI miniport firmware
 * IOCTL, and refuses every other command. Each request is one buffer laid out as an SRB_IO_CONTROL
 * header, then a FIRMWARE_REQUEST_BLOCK, then the function's own structure. sendCommand fills in
 * the function data. sendDeviceIoControl then writes the header and block in front of it, sends
 * the buffer as both input and output on the path's connection, and turns the OS error or the
 * miniport's return code into the transaction's status. test uses the same route with
 * FIRMWARE_FUNCTION_GET_INFO to check that the miniport answers.
 */
#include "qvk/command_paths/win/nvme/command_path_nvme_msft_8_1/CommandPath_NVME_MSFT_8_1.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "platform/win32/Errors.h"
#include "platform/win32/Scsi.h"
#include "qvk/command_paths/common/CommandPathSupport.h"
#include "qvk/command_paths/win/nvme/common/NvmePathSupport.h"
#include "qvk/commands/commands_nvme/Commands_NVME.h"
#include "qvk/connections/win/connection_path/Connection_Path.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/Strings.h"
#include "qvk/core/TransportConstants.h"
#include "wire/nvme/Admin.h"

namespace qvk::command_paths::nvme::msft_8_1 {

namespace {

// Sixty seconds in nanoseconds; sendDeviceIoControl turns it into whole seconds for the SRB
// header's Timeout.
constexpr std::int64_t pathTimeoutNs = 60'000'000'000LL;
// Exactly the eight bytes of the SRB Signature field, with no terminating NUL, so sizeof gives 8.
constexpr char signature[8] = {'F', 'I', 'R', 'M', 'W', 'A', 'R', 'E'};
// Buffer offsets: the request block follows the SRB header, and the function data follows the
// block.
constexpr std::uint32_t blockAt = sizeof(SRB_IO_CONTROL);
constexpr std::uint32_t functionDataAt = blockAt + sizeof(FIRMWARE_REQUEST_BLOCK);
// Image bytes start where the download structure's ImageBuffer begins, just after its fixed
// fields.
constexpr std::uint32_t imageAt = functionDataAt + offsetof(STORAGE_FIRMWARE_DOWNLOAD, ImageBuffer);
constexpr std::uint32_t activateSize = functionDataAt + sizeof(STORAGE_FIRMWARE_ACTIVATE);
// The GET_INFO buffer covers the info fields up to the slot array, which is also the least reply
// test accepts.
constexpr std::uint32_t getInfoSize = functionDataAt + offsetof(STORAGE_FIRMWARE_INFO, Slot);

// Debug text naming the firmware function about to be sent; any other code gets a warning text.
const char* functionLog(std::uint32_t function)
{
    switch (function) {
    case FIRMWARE_FUNCTION_GET_INFO:
        return "About to call IOCTL_SCSI_MINIPORT (FIRMWARE_FUNCTION_GET_INFO)";
    case FIRMWARE_FUNCTION_DOWNLOAD:
        return "About to call IOCTL_SCSI_MINIPORT (FIRMWARE_FUNCTION_DOWNLOAD)";
    case FIRMWARE_FUNCTION_ACTIVATE:
        return "About to call IOCTL_SCSI_MINIPORT (FIRMWARE_FUNCTION_ACTIVATE)";
    default:
        return "About to call an unknown function code!! DeviceIoControl will likely fail with error.";
    }
}

// The operating system's error for a miniport's firmware status, as the transaction
// reports a failed request. The miniport's own controller error, and any status not
// listed, read as an I/O error: the transaction says the miniport answered, so that such a
// refusal is not taken for an answer lost on the way back.
DWORD errorOfFirmwareStatus(ULONG returnCode)
{
    switch (returnCode) {
    case FIRMWARE_STATUS_ILLEGAL_REQUEST:
    case FIRMWARE_STATUS_INVALID_PARAMETER:
    case FIRMWARE_STATUS_INPUT_BUFFER_TOO_BIG:
    case FIRMWARE_STATUS_INVALID_SLOT:
        return ERROR_INVALID_PARAMETER;
    case FIRMWARE_STATUS_OUTPUT_BUFFER_TOO_SMALL:
        return ERROR_INSUFFICIENT_BUFFER;
    case FIRMWARE_STATUS_INVALID_IMAGE:
        return ERROR_INVALID_DATA;
    default:
        return ERROR_IO_DEVICE;
    }
}

// Copies the raw bytes of value into request at offset; offset plus sizeof(T) must lie within the
// request.
template <typename T>
void put(core::Payload& request, std::size_t offset, const T& value)
{
    std::memcpy(request.data() + offset, &value, sizeof(T));
}

} // namespace

// The timeout is set after the base is built, so it replaces whatever the base set.
CommandPath::CommandPath(std::shared_ptr<core::Connection> connection)
    : Prototype(std::move(connection), constants::COMMAND_PATH_NVME_MSFT_8_1)
{
    timeoutNs = pathTimeoutNs;
}

std::uint32_t CommandPath::getDataLength(const commands::nvme::Command& command,
                                         core::PropertyMap& deviceProperties) const
{
    return dataLength(command, sectorSize(deviceProperties), ".");
}

core::CommandTransaction CommandPath::sendCommand(core::Command& command, core::Payload& payload,
                                                  core::PropertyMap& deviceProperties)
{
    core::CommandTransaction transaction;
    // A null result means the command was refused; the transaction is returned as it stands.
    auto* nvmeCommand = acceptNvmeCommand(command, payload, transaction, getName());
    if (nvmeCommand == nullptr) {
        return transaction;
    }
    const auto& entry = nvmeCommand->submissionQueueEntry;
    // The command is chosen by name; only these two names lead to an IOCTL.
    if (nvmeCommand->getName() == "FirmwareImageDownload") {
        QVK_LOG_DEBUG << "Attempting to send command via FIRMWARE_FUNCTION_DOWNLOAD";
        const std::uint32_t length = getDataLength(*nvmeCommand, deviceProperties);
        core::Payload request;
        // If makeRequest does not succeed, its status goes into the transaction and nothing is
        // sent.
        if (const core::Status made = makeRequest(imageAt, length, request);
            made != core::status::completedSuccessfully()) {
            transaction.setStatus(made);
            return transaction;
        }
        STORAGE_FIRMWARE_DOWNLOAD download{};
        download.Version = STORAGE_FIRMWARE_DOWNLOAD_STRUCTURE_VERSION;
        // Size counts only the fixed fields, not the image that follows them.
        download.Size = offsetof(STORAGE_FIRMWARE_DOWNLOAD, ImageBuffer);
        // The byte offset of this chunk within the whole image comes from dword 11 of the
        // submission entry.
        download.Offset = wire::nvme::firmware_image_download::offsetBytes(entry.cdw11);
        download.BufferSize = length;
        // Only the fields before ImageBuffer are copied, so the image placed at imageAt is not
        // overwritten.
        std::memcpy(request.data() + functionDataAt, &download, offsetof(STORAGE_FIRMWARE_DOWNLOAD, ImageBuffer));
        placePayload(payload, request, imageAt, length);
        QVK_LOG_DEBUG << "STORAGE_FIRMWARE_DOWNLOAD Offset = " << download.Offset;
        QVK_LOG_DEBUG << "STORAGE_FIRMWARE_DOWNLOAD Image Buffer Size = " << length;
        // The byte count is not needed here; the outcome is carried in the transaction.
        sendDeviceIoControl(FIRMWARE_FUNCTION_DOWNLOAD, transaction, request);
    } else if (nvmeCommand->getName() == "FirmwareActivate") {
        QVK_LOG_DEBUG << "Attempting to send command via FIRMWARE_FUNCTION_ACTIVATE";
        core::Payload request(activateSize);
        STORAGE_FIRMWARE_ACTIVATE activate{};
        activate.Version = STORAGE_FIRMWARE_ACTIVATE_STRUCTURE_VERSION;
        activate.Size = sizeof(STORAGE_FIRMWARE_ACTIVATE);
        // The slot comes from dword 10 and is narrowed to the one-byte field.
        activate.SlotToActivate = static_cast<UCHAR>(wire::nvme::firmware_commit::slot.get(entry.cdw10));
        put(request, functionDataAt, activate);
        QVK_LOG_DEBUG << "Slot to attempt to activate/commit: " << unsigned{activate.SlotToActivate};
        sendDeviceIoControl(FIRMWARE_FUNCTION_ACTIVATE, transaction, request);
    } else {
        transaction.setStatus(core::status::notSupportedByMsftNvmeDriver());
        QVK_LOG_ERROR << "The sent command is not supported by the MSFT NVMe driver";
    }
    return transaction;
}

DWORD CommandPath::sendDeviceIoControl(std::uint32_t function, core::CommandTransaction& transaction,
                                       core::Payload& request)
{
    QVK_LOG_DEBUG << functionLog(function);
    // The request must be at least functionDataAt bytes, or the unsigned lengths below wrap.
    const std::uint32_t size = request.size();
    SRB_IO_CONTROL header{};
    header.HeaderLength = sizeof(SRB_IO_CONTROL);
    std::memcpy(header.Signature, signature, sizeof(signature));
    header.Timeout = timeoutSeconds(timeoutNs);
    header.ControlCode = IOCTL_SCSI_MINIPORT_FIRMWARE;
    // The header's Length counts everything after the header itself: the block plus the function
    // data.
    header.Length = size - sizeof(SRB_IO_CONTROL);
    FIRMWARE_REQUEST_BLOCK block{};
    block.Version = FIRMWARE_REQUEST_BLOCK_STRUCTURE_VERSION;
    block.Size = sizeof(FIRMWARE_REQUEST_BLOCK);
    block.Function = function;
    block.Flags = FIRMWARE_REQUEST_FLAG_CONTROLLER;
    block.DataBufferOffset = functionDataAt;
    block.DataBufferLength = size - functionDataAt;
    // The header and block are written last, over bytes in front of functionDataAt, so function
    // data filled in by the caller stays intact.
    put(request, 0, header);
    put(request, blockAt, block);

    const auto start = transactionTime();
    // The last error is cleared before the call and read straight after it, so the code reported
    // belongs to this IOCTL and not to recordTimes.
    SetLastError(0);
    DWORD returned = 0;
    const BOOL sent = connections::path::synchronousDeviceIoControl(
        handleOf(connection), IOCTL_SCSI_MINIPORT, request.data(), size, request.data(), size, &returned);
    const DWORD error = GetLastError();
    recordTimes(transaction, start, transactionTime());
    if (!sent) {
        // On an OS failure the output is emptied and 0 is returned as the byte count.
        transaction.outputPayload = core::Payload();
        const core::Status failure = status::systemError(error);
        transaction.setStatus(failure);
        QVK_LOG_ERROR << "IOCTL failed via OS error: " << failure.code() << " = " << failure.message();
        return 0;
    }
    QVK_LOG_DEBUG << "IOCTL did not return an OS error. The IOCTL returned " << returned << " bytes of data.";
    // At least a whole SRB header is needed to read ReturnCode, and a count above the buffer size
    // cannot be trusted.
    if (returned < sizeof(SRB_IO_CONTROL) || returned > size) {
        QVK_LOG_ERROR << "The miniport returned " << returned << " bytes, too few to hold its return code";
        transaction.setStatus(core::status::notEnoughOutputData());
        return returned;
    }
    ULONG returnCode = 0;
    // ReturnCode is read with memcpy from its offset in the header, because the buffer may not be
    // aligned for a ULONG.
    std::memcpy(&returnCode, request.data() + offsetof(SRB_IO_CONTROL, ReturnCode), sizeof(returnCode));
    // On success the status is left as it was; only a miniport refusal sets it here, and it marks
    // that the driver answered.
    if (returnCode != FIRMWARE_STATUS_SUCCESS) {
        const core::Status failure = status::systemError(errorOfFirmwareStatus(returnCode));
        transaction.setStatus(failure);
        transaction.driverAnswered = true;
        QVK_LOG_ERROR << "The miniport failed the firmware request with status 0x"
                      << core::strings::toHex(returnCode, 2) << ": " << failure.code() << " = " << failure.message();
    }
    return returned;
}

bool CommandPath::test(core::PropertyMap& deviceProperties)
{
    QVK_SCOPE_TRACE();
    QVK_LOG_INFO << "Model: " << deviceProperties.getString(core::properties::ModelNumber());
    QVK_LOG_INFO << "Serial: " << deviceProperties.getString(core::properties::SerialNumber());
    QVK_LOG_INFO << "Firmware: " << deviceProperties.getString(core::properties::Firmware());
    core::CommandTransaction transaction;
    // Requests the firmware info with the buffer sized only up to the slot array.
    core::Payload request(getInfoSize);
    const DWORD returned = sendDeviceIoControl(FIRMWARE_FUNCTION_GET_INFO, transaction, request);
    bool passed = false;
    if (transaction.getStatus() == core::status::completedSuccessfully()) {
        // The count includes the SRB header and request block, so this checks that the info fields
        // themselves came back.
        if (returned >= getInfoSize) {
            QVK_LOG_INFO << "IOCTL_SCSI_MINIPORT (FIRMWARE_FUNCTION_GET_INFO) command returned succesful. Bytes "
                            "Returned : "
                         << returned;
            passed = true;
        } else {
            QVK_LOG_INFO << "IOCTL_SCSI_MINIPORT (FIRMWARE_FUNCTION_GET_INFO) command returned succesful. However "
                            "not enough bytes to parse return data. Bytes Returned: "
                         << returned;
        }
    }
    QVK_LOG_DEBUG << "Test result: " << core::strings::boolToString(passed);
    return passed;
}

} // namespace qvk::command_paths::nvme::msft_8_1
