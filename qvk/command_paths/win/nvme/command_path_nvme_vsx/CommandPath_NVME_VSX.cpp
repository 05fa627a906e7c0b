/*
 * Sends NVMe commands to a drive behind the RAID driver as IOCTL_SCSI_MINIPORT requests, each
 * built in one buffer. makeRequest lays the zero-filled buffer and its VSX_REQUEST_HEADER, one of
 * two senders fills in the rest, and sendDeviceIoControl hands that same buffer to the driver as
 * both input and output. The driver's ReturnCode, the completion entry and any read data are then
 * read back from the places where the request was written. sendCommand picks the firmware sender
 * for image download and activate, and the pass-through sender for every other command.
 * Asynchronous Event Requests go to the path's engine instead.
 */
#include "qvk/command_paths/win/nvme/command_path_nvme_vsx/CommandPath_NVME_VSX.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "platform/win32/Errors.h"
#include "platform/win32/Scsi.h"
#include "platform/win32/VoraxDrivers.h"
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
#include "qvk/protocol_results/protocol_result_nvme/ProtocolResult_NVME.h"
#include "wire/Endian.h"
#include "wire/nvme/Admin.h"

namespace qvk::command_paths::nvme::vsx {

namespace {

// 60 seconds in nanoseconds; makeRequest turns timeoutNs into whole seconds for the header's
// Timeout field.
constexpr std::int64_t pathTimeoutNs = 60'000'000'000LL;
// Sender and callback thread counts of the engine created for the first Asynchronous Event
// Request.
constexpr std::uint32_t eventSenderThreads = 16;
constexpr std::uint32_t eventCallbackThreads = 16;
// Where the pass-through data area starts; the request is the fixed part up to Data plus the data
// length, so the data is the request's tail.
constexpr std::uint32_t passThroughDataAt = offsetof(VSX_NVME_PASS_THROUGH, Data);
// Where the driver leaves the completion entry inside a returned pass-through request.
constexpr std::uint32_t completionAt = offsetof(VSX_NVME_PASS_THROUGH, Completion);
// Firmware payloads (download header or activate structure) start right after the
// VSX_FIRMWARE_REQUEST.
constexpr std::uint32_t firmwareDataAt = sizeof(VSX_FIRMWARE_REQUEST);
// Image bytes follow the download structure's fixed fields, so the image lands where ImageBuffer
// would start.
constexpr std::uint32_t downloadImageAt = firmwareDataAt + offsetof(STORAGE_FIRMWARE_DOWNLOAD_V2, ImageBuffer);
// Fixed part of an activate request: the firmware request plus one STORAGE_FIRMWARE_ACTIVATE.
constexpr std::uint32_t activateEnd = firmwareDataAt + sizeof(STORAGE_FIRMWARE_ACTIVATE);

// Writes a struct's bytes at any offset with memcpy, so no alignment is needed; offset plus
// sizeof(T) must lie within the request.
template <typename T>
void put(core::Payload& request, std::size_t offset, const T& value)
{
    std::memcpy(request.data() + offset, &value, sizeof(T));
}

// Reads the driver's return code from the SRB_IO_CONTROL at the start of a request that has come
// back from the driver.
ULONG returnCodeOf(const core::Payload& request)
{
    ULONG code = 0;
    std::memcpy(&code, request.data() + offsetof(SRB_IO_CONTROL, ReturnCode), sizeof(code));
    return code;
}

// Used only to name the control code in the debug log.
const char* controlCodeName(ULONG code)
{
    switch (code) {
    case VSX_IOCTL_RAID_FIRMWARE:
        return "IOCTL_RAID_FIRMWARE";
    case VSX_IOCTL_NVME_PASS_THROUGH:
        return "VSX_IOCTL_NVME_PASS_THROUGH";
    default:
        return "Unknown Control Code";
    }
}

using core::status::succeeded;

} // namespace

// Builds a new engine of this class with the same sender and callback thread counts.
std::unique_ptr<core::AsyncEngine> AsyncEngine::clone() const
{
    return std::make_unique<AsyncEngine>(getSenderThreadCount(), getCallbackThreadCount());
}

CommandPath::CommandPath(std::shared_ptr<core::Connection> connection)
    : Prototype(std::move(connection), constants::COMMAND_PATH_NVME_VSX)
{
    timeoutNs = pathTimeoutNs;
}

CommandPath::~CommandPath()
{
    // The cast yields null when no Asynchronous Event Request ever created an engine, so a path
    // that queued none makes no cancel call.
    if (auto* events = dynamic_cast<pqv::AsyncEngine*>(getEngine())) {
        events->cancelOutstanding(handleOf(connection));
    }
}

std::uint32_t CommandPath::getDataLength(const commands::nvme::Command& command,
                                         core::PropertyMap& deviceProperties) const
{
    // Uses the device's sector size for block counts; "." ends the truncation warning.
    return dataLength(command, sectorSize(deviceProperties), ".");
}

core::CommandTransaction CommandPath::sendCommand(core::Command& command, core::Payload& payload,
                                                  core::PropertyMap& deviceProperties)
{
    QVK_LOG_DEBUG << "Sending command: " << command.toString();
    auto* nvmeCommand = dynamic_cast<commands::nvme::Command*>(&command);
    // The refused transaction holds only the status, with no command or payload stored.
    if (command.getCommandSet() != constants::COMMAND_SET_NVME || nvmeCommand == nullptr) {
        core::CommandTransaction refused;
        refused.setStatus(core::status::onlyNvmeCommandsSupported());
        QVK_LOG_ERROR << "A non-NVMe command was sent.";
        return refused;
    }
    if (isAsyncEventRequest(*nvmeCommand)) {
        const core::LogSite site = QVK_LOG_SITE();
        // The engine is created lazily on the first Asynchronous Event Request and reused by later
        // ones; other commands never create it.
        return pqv::queueEventRequest(
            site, this, *nvmeCommand, deviceProperties, [this, &site]() -> core::AsyncEngine& {
                if (getEngine() == nullptr) {
                    QVK_LOG_AT(site, debug) << "Creating async engine for AER";
                    setEngine(std::make_unique<AsyncEngine>(eventSenderThreads, eventCallbackThreads));
                }
                return *getEngine();
            });
    }
    core::CommandTransaction transaction;
    transaction.setCommand(*nvmeCommand);
    transaction.inputPayload = payload;
    core::Status status;
    const std::string name = nvmeCommand->getName();
    // Only these two names take the firmware request; every other NVMe command, admin or I/O, goes
    // as a pass-through.
    if (name == "FirmwareImageDownload" || name == "FirmwareActivate") {
        sendVsxNVMeFirmwarePassthrough(*nvmeCommand, payload, deviceProperties, transaction, status);
    } else {
        sendVsxNVMePassthrough(*nvmeCommand, payload, deviceProperties, transaction, status);
    }
    transaction.setStatus(status);
    return transaction;
}

bool CommandPath::makeRequest(std::uint32_t fixedPart, std::uint32_t length, const char (&signature)[8],
                              std::uint32_t controlCode, core::PropertyMap& deviceProperties, core::Payload& request,
                              core::Status& status, bool logAddress)
{
    // Fails with code 36 when fixedPart plus length would not fit 32 bits, leaving status set and
    // nothing sent.
    if (const core::Status made = nvme::makeRequest(fixedPart, length, request); !succeeded(made)) {
        status = made;
        return false;
    }
    VSX_REQUEST_HEADER header{};
    header.SrbIoCtrl.HeaderLength = sizeof(SRB_IO_CONTROL);
    std::memcpy(header.SrbIoCtrl.Signature, signature, sizeof(header.SrbIoCtrl.Signature));
    header.SrbIoCtrl.Timeout = timeoutSeconds(timeoutNs);
    header.SrbIoCtrl.ControlCode = controlCode;
    header.SrbIoCtrl.ReturnCode = 0;
    // Length counts everything after the SRB_IO_CONTROL; for example, a pass-through with 4096
    // data bytes has Length = passThroughDataAt + 4096 - sizeof(SRB_IO_CONTROL).
    header.SrbIoCtrl.Length = request.size() - sizeof(SRB_IO_CONTROL);
    header.Format = VSX_REQUEST_FORMAT;
    header.PathId = deviceProperties.getUint8(core::properties::PathID());
    header.TargetId = deviceProperties.getUint8(core::properties::TargetID());
    header.Lun = deviceProperties.getUint8(core::properties::Lun());
    // Written at offset 0 over the zeroed buffer, so fields the header does not set stay zero.
    put(request, 0, header);
    if (logAddress) {
        QVK_LOG_DEBUG << "PathID: " << unsigned{header.PathId};
        QVK_LOG_DEBUG << "TargetID: " << unsigned{header.TargetId};
        QVK_LOG_DEBUG << "Lun: " << unsigned{header.Lun};
    }
    return true;
}

void CommandPath::sendVsxNVMePassthrough(const commands::nvme::Command& command, core::Payload& payload,
                                         core::PropertyMap& deviceProperties, core::CommandTransaction& transaction,
                                         core::Status& status)
{
    const std::uint32_t length = getDataLength(command, deviceProperties);
    core::Payload request;
    if (!makeRequest(passThroughDataAt, length, VSX_NVME_SIGNATURE, VSX_IOCTL_NVME_PASS_THROUGH, deviceProperties,
                     request, status, true)) {
        return;
    }
    std::memcpy(request.data() + offsetof(VSX_NVME_PASS_THROUGH, Command), command.submissionQueueEntry.bytes(),
                sizeof(wire::nvme::SubmissionEntry));
    // QueueSelector 0 sends the entry to the admin queue and 1 to an I/O queue.
    request.data()[offsetof(VSX_NVME_PASS_THROUGH, QueueSelector)] = command.admin ? 0 : 1;
    put(request, offsetof(VSX_NVME_PASS_THROUGH, DataOffset), passThroughDataAt);
    put(request, offsetof(VSX_NVME_PASS_THROUGH, DataLength), length);
    // Only dataOut commands fill the data area; for reads it stays zero and the driver fills it.
    if (command.dataOut) {
        placePayload(payload, request, passThroughDataAt, length);
    }
    sendDeviceIoControl(request, transaction, status);
    if (!succeeded(status)) {
        transaction.outputPayload = core::Payload();
        return;
    }
    // Read from the same buffer the driver wrote back, since input and output share it.
    const ULONG returnCode = returnCodeOf(request);
    if (returnCode != VSX_STATUS_SUCCESS) {
        // The cast keeps the bits, so a return code above 7FFFFFFFh becomes a negative status
        // code.
        status =
            status::driverReportedError(core::StatusCategory::raidDriverReturnCode, static_cast<int32_t>(returnCode));
        transaction.outputPayload = core::Payload();
        QVK_LOG_ERROR << "Driver failure reported: " << returnCode;
        return;
    }
    // Read data is copied out of the request's tail; commands without dataIn or dataBi get no
    // output payload here.
    if (command.dataIn || command.dataBi) {
        transaction.outputPayload = core::Payload(request.data() + passThroughDataAt, length);
    }
    protocol_results::nvme::ProtocolResult result;
    result.payload = core::Payload(request.data() + completionAt, sizeof(wire::nvme::CompletionEntry));
    transaction.setProtocolResult(result);
    QVK_LOG_DEBUG << result.toString();
    // Bytes 14-15 of the completion entry are its little-endian status word; completionFailed
    // ignores bit 0, the phase tag.
    const auto statusWord = static_cast<std::uint16_t>(wire::loadLittleEndian(request.data() + completionAt + 14, 2));
    if (completionFailed(statusWord)) {
        status = core::status::nvmeCommandReportedProblem();
        QVK_LOG_ERROR << "Status reported an issue";
    } else {
        QVK_LOG_DEBUG << "No error detected when sending command";
    }
}

void CommandPath::sendVsxNVMeFirmwarePassthrough(const commands::nvme::Command& command, core::Payload& payload,
                                                 core::PropertyMap& deviceProperties,
                                                 core::CommandTransaction& transaction, core::Status& status)
{
    const std::uint32_t length = getDataLength(command, deviceProperties);
    // Decides both the request layout and which firmware function the driver is asked for.
    const bool download = command.getName() == "FirmwareImageDownload";
    core::Payload request;
    // Signature, control code and fixed part differ from the pass-through, and the drive's address
    // is not logged for firmware requests.
    if (!makeRequest(download ? downloadImageAt : activateEnd, length, VSX_FIRMWARE_SIGNATURE, VSX_IOCTL_RAID_FIRMWARE,
                     deviceProperties, request, status, false)) {
        return;
    }
    FIRMWARE_REQUEST_BLOCK block{};
    block.Version = FIRMWARE_REQUEST_BLOCK_STRUCTURE_VERSION;
    block.Size = sizeof(FIRMWARE_REQUEST_BLOCK);
    block.Flags = FIRMWARE_REQUEST_FLAG_CONTROLLER;
    block.DataBufferOffset = firmwareDataAt;
    if (download) {
        block.Function = FIRMWARE_FUNCTION_DOWNLOAD;
        // Counts the download structure's fixed fields plus the image; for example, a 4096-byte
        // chunk gives 4096 plus the offset of ImageBuffer.
        block.DataBufferLength = length + offsetof(STORAGE_FIRMWARE_DOWNLOAD_V2, ImageBuffer);
        STORAGE_FIRMWARE_DOWNLOAD_V2 image{};
        image.Version = STORAGE_FIRMWARE_DOWNLOAD_STRUCTURE_VERSION_V2;
        image.Size = offsetof(STORAGE_FIRMWARE_DOWNLOAD_V2, ImageBuffer);
        // The chunk's byte offset within the whole image, taken from CDW11 of the command's
        // submission entry.
        image.Offset = wire::nvme::firmware_image_download::offsetBytes(command.submissionQueueEntry.cdw11);
        image.BufferSize = length;
        image.Slot = 0xFF;
        image.ImageSize = 0;
        // Only the fixed fields are copied, so the structure's own ImageBuffer bytes never cover
        // the image placed next.
        std::memcpy(request.data() + firmwareDataAt, &image, offsetof(STORAGE_FIRMWARE_DOWNLOAD_V2, ImageBuffer));
        placePayload(payload, request, downloadImageAt, length);
    } else {
        block.Function = FIRMWARE_FUNCTION_ACTIVATE;
        block.DataBufferLength = sizeof(STORAGE_FIRMWARE_ACTIVATE);
        STORAGE_FIRMWARE_ACTIVATE activate{};
        activate.Version = STORAGE_FIRMWARE_ACTIVATE_STRUCTURE_VERSION;
        activate.Size = sizeof(STORAGE_FIRMWARE_ACTIVATE);
        // The slot to activate is taken from the slot field of CDW10 of the Firmware Commit entry.
        activate.SlotToActivate =
            static_cast<UCHAR>(wire::nvme::firmware_commit::slot.get(command.submissionQueueEntry.cdw10));
        put(request, firmwareDataAt, activate);
    }
    put(request, offsetof(VSX_FIRMWARE_REQUEST, Request), block);
    sendDeviceIoControl(request, transaction, status);
    if (!succeeded(status)) {
        transaction.outputPayload = core::Payload();
        return;
    }
    // Firmware requests return no completion entry or data; only the driver's return code decides
    // the status.
    const ULONG returnCode = returnCodeOf(request);
    if (returnCode != FIRMWARE_STATUS_SUCCESS) {
        status =
            status::driverReportedError(core::StatusCategory::raidDriverReturnCode, static_cast<int32_t>(returnCode));
        QVK_LOG_ERROR << "Driver failure reported: " << returnCode;
    } else {
        QVK_LOG_DEBUG << "No error detected when sending command";
    }
}

void CommandPath::sendDeviceIoControl(core::Payload& request, core::CommandTransaction& transaction,
                                      core::Status& status)
{
    // Clears the last error so that a failed or short call reports only this call's error.
    SetLastError(0);
    const auto start = transactionTime();
    ULONG controlCode = 0;
    // The control code is read back from the header only to name it in the log.
    std::memcpy(&controlCode, request.data() + offsetof(SRB_IO_CONTROL, ControlCode), sizeof(controlCode));
    QVK_LOG_DEBUG << "About to call DeviceIoControl IOCTL_SCSI_MINIPORT (" << controlCodeName(controlCode) << ")";
    DWORD returned = 0;
    // The request goes in and comes back in the same buffer and size, which is why callers read
    // results from it.
    const BOOL sent =
        connections::path::synchronousDeviceIoControl(handleOf(connection), IOCTL_SCSI_MINIPORT, request.data(),
                                                      request.size(), request.data(), request.size(), &returned);
    const DWORD error = GetLastError();
    // Times are recorded whether or not the call succeeds.
    recordTimes(transaction, start, transactionTime());
    // When the call succeeds and returns the whole request, status keeps the value the caller
    // passed in.
    if (!sent) {
        status = status::systemError(error);
        QVK_LOG_ERROR << "IOCTL failed: " << status.code() << " = " << status.message();
    } else if (returned != request.size()) {
        // The request did not come back whole: never a success, whatever the last error says.
        status = status::systemError(error == ERROR_SUCCESS ? static_cast<DWORD>(ERROR_GEN_FAILURE) : error);
        QVK_LOG_ERROR << "IOCTL failed: Number of bytes sent is incorrect. Expected number of bytes sent = "
                      << request.size() << ". Returned number of bytes sent =" << returned;
    }
}

// Sends an Identify with CNS 1 through sendCommand, so it passes only if the driver's return code
// and the completion status both succeed.
bool CommandPath::test(core::PropertyMap& deviceProperties)
{
    QVK_SCOPE_TRACE();
    commands::nvme::Identify identify;
    identify.setCNS(0x01);
    core::Payload none;
    const core::CommandTransaction transaction = sendCommand(identify, none, deviceProperties);
    const bool passed = succeeded(transaction.getStatus());
    QVK_LOG_DEBUG << "Test result: " << core::strings::boolToString(passed);
    return passed;
}

} // namespace qvk::command_paths::nvme::vsx
