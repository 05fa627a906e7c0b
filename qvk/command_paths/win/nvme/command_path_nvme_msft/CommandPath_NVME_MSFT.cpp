/*
 * Serves NVMe commands through the operating system's own storage IOCTLs rather than one raw
 * pass-through. sendCommand picks the IOCTL by command name and opcode. Each sender lays its
 * request out as a flat byte buffer at the Windows structure offsets, and the same buffer receives
 * the reply. Every call goes through sendDeviceIoControl. It uses a device-specific connection
 * when one was just opened for a namespace-specific request, and drops that connection right
 * after, so it never outlives one request. Replies that carry NVMe completion data become a
 * CompletionEntry stored as the protocol result.
 */
#include "qvk/command_paths/win/nvme/command_path_nvme_msft/CommandPath_NVME_MSFT.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>

#include "platform/win32/Errors.h"
#include "platform/win32/Storage.h"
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
#include "wire/Layout.h"
#include "wire/nvme/Admin.h"
#include "wire/nvme/Queue.h"

namespace qvk::command_paths::nvme::msft {

namespace {

constexpr std::int64_t pathTimeoutNs = 60'000'000'000LL;
// Where the parts of each request lie.
constexpr std::uint32_t querySpecificAt = offsetof(STORAGE_PROPERTY_QUERY, AdditionalParameters);
// Returned data follows the protocol-specific data, matching the ProtocolDataOffset of
// sizeof(STORAGE_PROTOCOL_SPECIFIC_DATA) that the query writes.
constexpr std::uint32_t queryDataAt = querySpecificAt + sizeof(STORAGE_PROTOCOL_SPECIFIC_DATA);
// The query and the protocol data as declared: the data area starts 4 bytes before its end.
constexpr std::uint32_t querySize = sizeof(STORAGE_PROPERTY_QUERY) + sizeof(STORAGE_PROTOCOL_SPECIFIC_DATA);
// Set-property data follows the larger _EXT descriptor, which is the ProtocolDataOffset the set
// request writes.
constexpr std::uint32_t setDataAt = querySpecificAt + sizeof(STORAGE_PROTOCOL_SPECIFIC_DATA_EXT);
constexpr std::uint32_t commandAt = offsetof(STORAGE_PROTOCOL_COMMAND, Command);
// Command data starts right after the submission entry in the Command field. The header's
// ErrorInfoOffset also points here, with a zero length.
constexpr std::uint32_t commandDataAt = commandAt + sizeof(wire::nvme::SubmissionEntry);
constexpr std::uint32_t downloadImageAt = offsetof(STORAGE_HW_FIRMWARE_DOWNLOAD, ImageBuffer);
// Used when a GetFeatures command works out no data length, so the query still has a data area to
// fill.
constexpr std::uint32_t getFeaturesDataBytes = 4096;
// Set-features data areas are whole multiples of this size.
constexpr std::uint32_t setFeaturesUnit = 4096;
constexpr std::uint32_t firstNamespace = 1;
// Namespace IDs 1 through 0xFFFFFFFE name a single namespace. 0 and 0xFFFFFFFF fall outside that
// range, so their requests stay on the adapter property and the path's connection.
constexpr std::uint32_t lastNamespace = 0xFFFFFFFE;

// Gives names for log lines only; codes other than the six listed log as unknown.
const char* ioctlName(DWORD code)
{
    switch (code) {
    case IOCTL_STORAGE_QUERY_PROPERTY:
        return "IOCTL_STORAGE_QUERY_PROPERTY";
    case IOCTL_STORAGE_SET_TEMPERATURE_THRESHOLD:
        return "IOCTL_STORAGE_SET_TEMPERATURE_THRESHOLD";
    case IOCTL_STORAGE_PROTOCOL_COMMAND:
        return "IOCTL_STORAGE_PROTOCOL_COMMAND";
    case IOCTL_STORAGE_FIRMWARE_DOWNLOAD:
        return "IOCTL_STORAGE_FIRMWARE_DOWNLOAD";
    case IOCTL_STORAGE_FIRMWARE_ACTIVATE:
        return "IOCTL_STORAGE_FIRMWARE_ACTIVATE";
    case IOCTL_STORAGE_SET_PROPERTY:
        return "IOCTL_STORAGE_SET_PROPERTY";
    default:
        return "Unknown Control Code";
    }
}

const char* returnStatusName(DWORD status)
{
    static constexpr const char* names[] = {
        "_STORAGE_PROTOCOL_STATUS_PENDING",      "_STORAGE_PROTOCOL_STATUS_SUCCESS",
        "_STORAGE_PROTOCOL_STATUS_ERROR",        "_STORAGE_PROTOCOL_STATUS_INVALID_REQUEST",
        "_STORAGE_PROTOCOL_STATUS_NO_DEVICE",    "_STORAGE_PROTOCOL_STATUS_BUSY",
        "_STORAGE_PROTOCOL_STATUS_DATA_OVERRUN", "_STORAGE_PROTOCOL_STATUS_INSUFFICIENT_RESOURCES",
        "_STORAGE_PROTOCOL_STATUS_NOT_SUPPORTED"};
    // The status value indexes the table, and a value of nine or more logs as Unknown value.
    return status < std::size(names) ? names[status] : "Unknown value";
}

bool namespaceSpecific(std::uint32_t nsid)
{
    return nsid >= firstNamespace && nsid <= lastNamespace;
}

// Copies the value's bytes in at any offset, with no alignment needed; the caller keeps offset +
// sizeof(T) inside the request.
template <typename T>
void put(core::Payload& request, std::size_t offset, const T& value)
{
    std::memcpy(request.data() + offset, &value, sizeof(T));
}

template <typename T>
T get(const core::Payload& request, std::size_t offset)
{
    // Starts zeroed and copies the bytes out, with the same byte-for-byte contract as put.
    T value{};
    std::memcpy(&value, request.data() + offset, sizeof(T));
    return value;
}

// A request of a fixed part and a data area; false, with the status in the transaction,
// when it cannot be had.
bool prepare(std::uint32_t fixedPart, std::uint32_t length, core::CommandTransaction& transaction,
             core::Payload& request)
{
    const core::Status made = makeRequest(fixedPart, length, request);
    if (made != core::status::completedSuccessfully()) {
        transaction.setStatus(made);
        return false;
    }
    return true;
}

// prepare for a request that carries the transaction's input in its data area at offset,
// on the spare's buffer when it has the size.
bool prepareWithInput(SpareRequest& spare, std::uint32_t fixedPart, std::uint32_t length, std::uint32_t offset,
                      core::CommandTransaction& transaction, core::Payload& request)
{
    const core::Status made = makeRequestWith(spare, fixedPart, length, transaction.inputPayload, offset, request);
    if (made != core::status::completedSuccessfully()) {
        transaction.setStatus(made);
        return false;
    }
    return true;
}

bool succeeded(const core::CommandTransaction& transaction)
{
    return transaction.getStatus() == core::status::completedSuccessfully();
}

// The reply holds at least the request's fixed part; otherwise nothing of it is read.
bool replyHolds(DWORD returned, std::uint32_t fixedPart, const core::Payload& request,
                core::CommandTransaction& transaction)
{
    // The upper bound keeps every later read of returned bytes inside the request. A reply shorter
    // than the fixed part, or longer than the request, sets notEnoughOutputData and stops the
    // caller.
    if (returned >= fixedPart && returned <= request.size()) {
        return true;
    }
    QVK_LOG_ERROR << "The driver returned " << returned << " bytes, fewer than the " << fixedPart
                  << " bytes of the request's head";
    transaction.setStatus(core::status::notEnoughOutputData());
    return false;
}

void storeCompletion(core::CommandTransaction& transaction, std::uint32_t dword0, std::uint16_t statusWord)
{
    protocol_results::nvme::ProtocolResult result;
    // Only dword0 and the status word come from the reply. The payload is sized as a full
    // completion entry so it is read as one.
    result.payload = core::Payload(sizeof(wire::nvme::CompletionEntry));
    wire::nvme::CompletionEntry completion;
    completion.dword0 = dword0;
    completion.status = statusWord;
    std::memcpy(result.payload.data(), wire::bytesOf(completion), sizeof(completion));
    transaction.setProtocolResult(result);
}

} // namespace

CommandPath::CommandPath(std::shared_ptr<core::Connection> connection)
    : Prototype(std::move(connection), constants::COMMAND_PATH_NVME_MSFT)
{
    timeoutNs = pathTimeoutNs;
}

CommandPath::~CommandPath()
{
    // Drops any device-specific connection a request may still hold.
    deviceSpecificConnection.value.reset();
}

std::uint32_t CommandPath::getDataLength(const commands::nvme::Command& command,
                                         core::PropertyMap& deviceProperties) const
{
    // Works the length out from the command and the device's sector size.
    const std::uint32_t length = dataLength(command, sectorSize(deviceProperties), ".");
    QVK_LOG_INFO << "Transfer Bytes: " << length;
    return length;
}

core::CommandTransaction CommandPath::sendCommand(core::Command& command, core::Payload& payload,
                                                  core::PropertyMap& deviceProperties)
{
    core::CommandTransaction transaction;
    auto* nvmeCommand = acceptNvmeCommand(command, payload, transaction, getName());
    if (nvmeCommand == nullptr) {
        return transaction;
    }
    const std::string name = nvmeCommand->getName();
    const std::uint8_t opcode = nvmeCommand->submissionQueueEntry.dword0.opcode;
    // Vendor-specific means the VendorSpecific type, an admin opcode of 0xC0 or above, or an I/O
    // opcode of 0x80 or above. Admin 0xC1 and I/O 0x81 both qualify; admin 0x81 does not.
    const bool vendorSpecific = dynamic_cast<const commands::nvme::VendorSpecific*>(nvmeCommand) != nullptr ||
                                (nvmeCommand->admin && opcode >= 0xC0) || (!nvmeCommand->admin && opcode >= 0x80);
    // Order matters here. The query-property names are matched before the vendor-specific test, so
    // a command named Identify goes there whatever its opcode. Likewise, the temperature-threshold
    // SetFeatures is caught before the general SetFeatures branch.
    if (name == "Identify" || name == "GetLogPage" || name == "GetFeatures") {
        QVK_LOG_DEBUG << "Attempting to send command via IOCTL_STORAGE_QUERY_PROPERTY";
        sendIoctlStorageQueryPropertyCommand(deviceProperties, transaction);
    } else if (vendorSpecific || name == "FormatNVM" || name == "Sanitize" || name == "NamespaceManagement" ||
               name == "NamespaceAttachment") {
        QVK_LOG_DEBUG << "Attempting to send command via IOCTL_STORAGE_PROTOCOL_COMMAND";
        sendIoctlStorageProtocolCommand(deviceProperties, transaction);
    } else if (name == "FirmwareImageDownload") {
        sendFirmwareDownload(deviceProperties, transaction);
    } else if (name == "FirmwareActivate") {
        sendFirmwareActivate(transaction);
    } else if (name == "SetFeatures" && wire::nvme::features::featureId.get(nvmeCommand->submissionQueueEntry.cdw10) ==
                                            wire::nvme::temperature_threshold::featureId) {
        sendTemperatureThreshold(transaction);
    } else if (name == "SetFeatures") {
        sendIoctlStorageSetPropertyCommand(deviceProperties, transaction);
    } else {
        // Any other command is refused here without I/O.
        transaction.setStatus(core::status::notSupportedByMsftNvmeDriver());
        QVK_LOG_ERROR << "The sent command is not supported by the MSFT NVMe driver";
    }
    return transaction;
}

void CommandPath::sendIoctlStorageQueryPropertyCommand(core::PropertyMap& deviceProperties,
                                                       core::CommandTransaction& transaction)
{
    // The command is taken back from the transaction that sendCommand filled, so each sender
    // expects an NVMe command there.
    const auto& command = dynamic_cast<const commands::nvme::Command&>(*transaction.getCommand());
    const auto& entry = command.submissionQueueEntry;
    const std::string name = command.getName();
    std::uint32_t length = getDataLength(command, deviceProperties);
    // A GetFeatures that asks for no data still gets 4096 bytes to receive into.
    if (length == 0 && name == "GetFeatures") {
        length = getFeaturesDataBytes;
    }
    core::Payload request;
    // The buffer is sized before the name is checked, so an unsupported name or a rejected CNS
    // returns after allocation with nothing sent.
    if (!prepare(querySize, length, transaction, request)) {
        return;
    }
    STORAGE_PROPERTY_QUERY query{};
    query.PropertyId = StorageAdapterProtocolSpecificProperty;
    query.QueryType = PropertyStandardQuery;
    STORAGE_PROTOCOL_SPECIFIC_DATA specific{};
    specific.ProtocolType = ProtocolTypeNvme;
    specific.ProtocolDataOffset = sizeof(STORAGE_PROTOCOL_SPECIFIC_DATA);
    specific.ProtocolDataLength = length;
    if (name == "Identify") {
        const std::uint32_t cns = wire::nvme::identify::cns.get(entry.cdw10);
        // Only CNS 0 through 3 are mapped onto the query; CNS 4 and above are refused.
        if (cns > 3) {
            transaction.setStatus(core::status::unsupportedCnsValue());
            return;
        }
        specific.DataType = NVMeDataTypeIdentify;
        specific.ProtocolDataRequestValue = cns;
        specific.ProtocolDataRequestSubValue = entry.namespaceId;
    } else if (name == "GetLogPage") {
        specific.DataType = NVMeDataTypeLogPage;
        namespace page = wire::nvme::get_log_page;
        specific.ProtocolDataRequestValue = page::logId.get(entry.cdw10);
        specific.ProtocolDataRequestSubValue = entry.cdw12;
        specific.ProtocolDataRequestSubValue2 = entry.cdw13;
        specific.ProtocolDataRequestSubValue3 = page::logSpecificId.get(entry.cdw11);
        // The retain-event and log-specific bits from CDW10 are packed together into SubValue4.
        specific.ProtocolDataRequestSubValue4 =
            wire::nvme::log_page_sub_value4::retainAsynEvent.of(page::retainEvent.get(entry.cdw10)) |
            wire::nvme::log_page_sub_value4::logSpecificField.of(page::logSpecific.get(entry.cdw10));
        // A namespace-specific log page switches to the device property and opens a connection on
        // the device path for this one call. Failure to open ends the request with that status.
        if (namespaceSpecific(entry.namespaceId)) {
            query.PropertyId = StorageDeviceProtocolSpecificProperty;
            core::Status opened;
            createDeviceSpecificConnection(opened, deviceProperties);
            if (opened != core::status::completedSuccessfully()) {
                transaction.setStatus(opened);
                return;
            }
        }
    } else if (name == "GetFeatures") {
        specific.DataType = NVMeDataTypeFeature;
        specific.ProtocolDataRequestValue = wire::nvme::features::featureId.get(entry.cdw10);
        specific.ProtocolDataRequestSubValue = entry.cdw11;
    } else {
        transaction.setStatus(core::status::unsupportedQueryPropertyCommand());
        QVK_LOG_ERROR << "Unsupported command: " << name << " was sent down sendIoctlStorageQueryPropertyCommand()";
        return;
    }
    // Only PropertyId and QueryType are written from query. The protocol-specific data is written
    // over AdditionalParameters separately, and the rest of the buffer stays as prepare left it.
    put(request, 0, query.PropertyId);
    put(request, offsetof(STORAGE_PROPERTY_QUERY, QueryType), query.QueryType);
    put(request, querySpecificAt, specific);
    const DWORD returned = sendDeviceIoControl(IOCTL_STORAGE_QUERY_PROPERTY, transaction, request);
    // Nothing is read from the reply unless the call succeeded and returned the whole head.
    if (!succeeded(transaction) || !replyHolds(returned, queryDataAt, request, transaction)) {
        return;
    }
    // The output runs from the data area to the returned count, so a reply of queryDataAt + 512
    // bytes gives 512 bytes.
    transaction.outputPayload = core::Payload(request.data() + queryDataAt, returned - queryDataAt);
    const auto reply = get<STORAGE_PROTOCOL_SPECIFIC_DATA>(request, querySpecificAt);
    // The driver's FixedProtocolReturnData becomes the completion's dword0, and the status word is
    // left zero.
    storeCompletion(transaction, reply.FixedProtocolReturnData, 0);
}

void CommandPath::sendIoctlStorageSetPropertyCommand(core::PropertyMap& deviceProperties,
                                                     core::CommandTransaction& transaction)
{
    const auto& command = dynamic_cast<const commands::nvme::Command&>(*transaction.getCommand());
    const auto& entry = command.submissionQueueEntry;
    if (command.getName() != "SetFeatures") {
        transaction.setStatus(core::status::unsupportedSetPropertyCommand());
        QVK_LOG_ERROR << "Unsupported command: " << command.getName()
                      << " was sent down sendIoctlStorageSetPropertyCommand()";
        return;
    }
    QVK_LOG_DEBUG << "Attempting to send set features command via IOCTL_STORAGE_SET_PROPERTY";
    const core::Payload& input = transaction.inputPayload;
    // The data area is the input rounded down to whole 4096-byte units, plus one more unit. 100
    // bytes give 4096, while 4096 and 5000 bytes both give 8192.
    const std::uint32_t rounded = input.size() / setFeaturesUnit * setFeaturesUnit;
    QVK_LOG_INFO << "Input payload size: " << input.size();
    // Checked before room adds its extra unit. A size that fitsRequest refuses ends as
    // invalidArguments, with nothing allocated.
    if (!fitsRequest(setDataAt + setFeaturesUnit, rounded)) {
        transaction.setStatus(core::status::invalidArguments());
        return;
    }
    const std::uint32_t room = rounded + setFeaturesUnit;
    QVK_LOG_DEBUG << "The passthruPayloadSize is " << room + setDataAt;
    core::Payload request;
    if (!prepare(setDataAt, room, transaction, request)) {
        return;
    }
    STORAGE_PROPERTY_ID property = StorageAdapterProtocolSpecificProperty;
    if (namespaceSpecific(entry.namespaceId)) {
        property = StorageDeviceProtocolSpecificProperty;
        core::Status opened;
        createDeviceSpecificConnection(opened, deviceProperties);
        if (opened != core::status::completedSuccessfully()) {
            transaction.setStatus(opened);
            return;
        }
    }
    STORAGE_PROTOCOL_SPECIFIC_DATA_EXT specific{};
    specific.ProtocolType = ProtocolTypeNvme;
    specific.DataType = NVMeDataTypeFeature;
    // CDW10 through CDW15 are copied across unchanged, so the feature ID and its values reach the
    // driver exactly as the command set them.
    specific.ProtocolDataValue = entry.cdw10;
    specific.ProtocolDataSubValue = entry.cdw11;
    specific.ProtocolDataSubValue2 = entry.cdw12;
    specific.ProtocolDataSubValue3 = entry.cdw13;
    specific.ProtocolDataSubValue4 = entry.cdw14;
    specific.ProtocolDataSubValue5 = entry.cdw15;
    specific.ProtocolDataOffset = sizeof(STORAGE_PROTOCOL_SPECIFIC_DATA_EXT);
    specific.ProtocolDataLength = room;
    put(request, 0, property);
    put(request, offsetof(STORAGE_PROPERTY_SET, SetType), PropertyStandardSet);
    put(request, querySpecificAt, specific);
    // The input goes at setDataAt, which is where the descriptor's ProtocolDataOffset points.
    placePayload(input, request, setDataAt, room);
    // No output or protocol result is taken; the transaction's status is whatever
    // sendDeviceIoControl leaves.
    sendDeviceIoControl(IOCTL_STORAGE_SET_PROPERTY, transaction, request);
}

void CommandPath::sendIoctlStorageProtocolCommand(core::PropertyMap& deviceProperties,
                                                  core::CommandTransaction& transaction)
{
    const auto& command = dynamic_cast<const commands::nvme::Command&>(*transaction.getCommand());
    const std::uint32_t length = getDataLength(command, deviceProperties);
    // Bidirectional commands get a second area of the same length for the data read.
    const bool bidirectional = !command.dataIn && !command.dataOut && !command.dataNone;
    const std::uint32_t areas = bidirectional ? 2 : 1;
    // The data areas must fit after the fixed part within 32 bits. Dividing first keeps the check
    // itself from overflowing; with two areas, any length above half the remaining space is
    // refused.
    if (length > (std::numeric_limits<std::uint32_t>::max() - commandDataAt) / areas) {
        transaction.setStatus(core::status::invalidArguments());
        return;
    }
    core::Payload request;
    if (!prepare(commandDataAt, length * areas, transaction, request)) {
        return;
    }
    QVK_LOG_DEBUG << "The passthruPayloadSize is " << request.size();
    STORAGE_PROTOCOL_COMMAND header{};
    header.Version = STORAGE_PROTOCOL_STRUCTURE_VERSION;
    header.Length = sizeof(STORAGE_PROTOCOL_COMMAND);
    header.ProtocolType = ProtocolTypeNvme;
    header.Flags = STORAGE_PROTOCOL_COMMAND_FLAG_ADAPTER_REQUEST;
    header.CommandLength = STORAGE_PROTOCOL_COMMAND_LENGTH_NVME;
    header.ErrorInfoLength = 0;
    // No error information is requested; the offset only points at the data area's start.
    header.ErrorInfoOffset = commandDataAt;
    header.TimeOutValue = timeoutSeconds(timeoutNs);
    // The command's admin flag chooses between admin and NVM command handling for the driver.
    header.CommandSpecific =
        command.admin ? STORAGE_PROTOCOL_SPECIFIC_NVME_ADMIN_COMMAND : STORAGE_PROTOCOL_SPECIFIC_NVME_NVM_COMMAND;
    // dataFrom is where returned data is read. Only bidirectional commands move it past the
    // outgoing data.
    std::uint32_t dataFrom = commandDataAt;
    if (command.dataIn) {
        // For reads, the device's data lands at the data area's start; the to-device offset is set
        // past it with no length.
        header.DataToDeviceBufferOffset = commandDataAt + length;
        header.DataFromDeviceBufferOffset = commandDataAt;
        header.DataFromDeviceTransferLength = length;
    } else if (command.dataOut) {
        header.DataToDeviceBufferOffset = commandDataAt;
        header.DataToDeviceTransferLength = length;
        header.DataFromDeviceBufferOffset = commandDataAt + length;
        placePayload(transaction.inputPayload, request, commandDataAt, length);
    } else if (command.dataNone) {
        header.DataToDeviceBufferOffset = commandDataAt;
        header.DataFromDeviceBufferOffset = commandDataAt;
    } else {
        dataFrom = commandDataAt + length;
        header.DataToDeviceBufferOffset = commandDataAt;
        header.DataToDeviceTransferLength = length;
        header.DataFromDeviceBufferOffset = dataFrom;
        header.DataFromDeviceTransferLength = length;
        placePayload(transaction.inputPayload, request, commandDataAt, length);
    }
    // Only the header's bytes up to the Command field are copied. The submission entry itself is
    // then placed at commandAt.
    std::memcpy(request.data(), &header, commandAt);
    std::memcpy(request.data() + commandAt, command.submissionQueueEntry.bytes(), sizeof(wire::nvme::SubmissionEntry));
    const DWORD returned = sendDeviceIoControl(IOCTL_STORAGE_PROTOCOL_COMMAND, transaction, request);
    if (!succeeded(transaction) || !replyHolds(returned, commandDataAt, request, transaction)) {
        return;
    }
    if (command.dataIn || bidirectional) {
        // Counts bytes returned past dataFrom, capped at length. A bidirectional length of 512
        // puts dataFrom at commandDataAt + 512, and a reply ending at commandDataAt + 768 gives
        // 256 bytes.
        const std::uint32_t delivered = returned > dataFrom ? std::min<std::uint32_t>(length, returned - dataFrom) : 0;
        transaction.outputPayload = core::Payload(request.data() + dataFrom, delivered);
    }
    const auto reply = get<STORAGE_PROTOCOL_COMMAND>(request, 0);
    // The low 16 bits of ErrorCode are taken as the NVMe status word and stored with
    // FixedProtocolReturnData as dword0.
    const auto statusWord = static_cast<std::uint16_t>(reply.ErrorCode & 0xFFFF);
    storeCompletion(transaction, reply.FixedProtocolReturnData, statusWord);
    wire::nvme::CompletionEntry completion;
    completion.status = statusWord;
    const std::uint32_t code = completion.statusCode();
    const std::uint32_t type = completion.statusCodeType();
    // An NVMe status code or type takes precedence over the driver's ReturnStatus. Only when both
    // are clean does the status stay as the call left it.
    if (code != 0 || type != 0) {
        QVK_LOG_ERROR << "Status Code is set to " << code << ". A nonzero value denotes error.";
        QVK_LOG_ERROR << "Status Type is set to " << type << ". A nonzero value denotes error.";
        transaction.setStatus(core::status::nvmeCommandReportedProblem());
    } else if (reply.ReturnStatus != STORAGE_PROTOCOL_STATUS_SUCCESS) {
        transaction.setStatus(core::Status(core::StatusCategory::storageProtocolStatus,
                                           static_cast<std::int32_t>(reply.ReturnStatus),
                                           std::string("The IOCTL_STORAGE_PROTOCOL_COMMAND return status denotes: ") +
                                               returnStatusName(reply.ReturnStatus)));
    } else {
        QVK_LOG_DEBUG << "Status Code is set to 0 and ReturnStatus is STORAGE_PROTOCOL_STATUS_SUCCESS. No error "
                         "detected while sending command.";
    }
}

void CommandPath::sendFirmwareDownload(core::PropertyMap& deviceProperties, core::CommandTransaction& transaction)
{
    QVK_LOG_DEBUG << "Attempting to send command via IOCTL_STORAGE_FIRMWARE_DOWNLOAD";
    const auto& command = dynamic_cast<const commands::nvme::Command&>(*transaction.getCommand());
    const std::uint32_t length = getDataLength(command, deviceProperties);
    core::Payload request;
    // Declared before the request is made, so it lives through the send and is destroyed on every
    // return path.
    const SpareRequest::Return giveBack(spareRequest, request);
    // The image chunk is copied in as the request is made: no zeros laid under it first.
    if (!prepareWithInput(spareRequest, sizeof(STORAGE_HW_FIRMWARE_DOWNLOAD), length, downloadImageAt, transaction,
                          request)) {
        return;
    }
    STORAGE_HW_FIRMWARE_DOWNLOAD header{};
    header.Version = sizeof(STORAGE_HW_FIRMWARE_DOWNLOAD);
    // Size covers the whole request, header and image chunk together; BufferSize covers only the
    // chunk.
    header.Size = request.size();
    header.Flags = 0;
    header.Slot = 0;
    // The chunk's offset within the firmware image is decoded from CDW11.
    header.Offset = wire::nvme::firmware_image_download::offsetBytes(command.submissionQueueEntry.cdw11);
    header.BufferSize = length;
    // Only the header up to ImageBuffer is copied, so the image chunk already in place is not
    // overwritten.
    std::memcpy(request.data(), &header, downloadImageAt);
    QVK_LOG_DEBUG << "STORAGE_HW_FIRMWARE_DOWNLOAD Offset = " << header.Offset;
    QVK_LOG_DEBUG << "STORAGE_HW_FIRMWARE_DOWNLOAD Image Buffer Size = " << length;
    sendDeviceIoControl(IOCTL_STORAGE_FIRMWARE_DOWNLOAD, transaction, request);
}

void CommandPath::sendFirmwareActivate(core::CommandTransaction& transaction)
{
    QVK_LOG_DEBUG << "Attempting to send command via IOCTL_STORAGE_FIRMWARE_ACTIVATE";
    const auto& command = dynamic_cast<const commands::nvme::Command&>(*transaction.getCommand());
    const std::uint32_t slot = wire::nvme::firmware_commit::slot.get(command.submissionQueueEntry.cdw10);
    const std::uint32_t action = wire::nvme::firmware_commit::action.get(command.submissionQueueEntry.cdw10);
    QVK_LOG_DEBUG << "User specified commit action (should be CA=1, or CA=2): " << action;
    QVK_LOG_DEBUG << "Slot to attempt to activate/commit: " << slot;
    // Only commit actions 1 and 2 are sent. Action 1 leaves Flags zero, and action 2 asks to
    // switch to the firmware already in the slot.
    if (action != 1 && action != 2) {
        transaction.setStatus(core::status::invalidArguments());
        QVK_LOG_ERROR << "A commit action that is incompatible with the MSFT driver was specified.";
        return;
    }
    STORAGE_HW_FIRMWARE_ACTIVATE activate{};
    activate.Version = sizeof(STORAGE_HW_FIRMWARE_ACTIVATE);
    activate.Size = sizeof(STORAGE_HW_FIRMWARE_ACTIVATE);
    // Only the low byte of the slot field is kept.
    activate.Slot = static_cast<BYTE>(slot);
    if (action == 2) {
        activate.Flags = STORAGE_HW_FIRMWARE_REQUEST_FLAG_SWITCH_TO_EXISTING_FIRMWARE;
        QVK_LOG_INFO << "Setting flag STORAGE_HW_FIRMWARE_REQUEST_FLAG_SWITCH_TO_EXISTING_FIRMWARE for "
                        "IOCTL_STORAGE_FIRMWARE_ACTIVATE";
    }
    core::Payload request(&activate, sizeof(activate));
    sendDeviceIoControl(IOCTL_STORAGE_FIRMWARE_ACTIVATE, transaction, request);
}

void CommandPath::sendTemperatureThreshold(core::CommandTransaction& transaction)
{
    QVK_LOG_DEBUG << "Attempting to send command via IOCTL_STORAGE_SET_TEMPERATURE_THRESHOLD";
    const auto& command = dynamic_cast<const commands::nvme::Command&>(*transaction.getCommand());
    const std::uint32_t cdw11 = command.submissionQueueEntry.cdw11;
    STORAGE_TEMPERATURE_THRESHOLD threshold{};
    threshold.Version = sizeof(STORAGE_TEMPERATURE_THRESHOLD);
    threshold.Size = sizeof(STORAGE_TEMPERATURE_THRESHOLD);
    threshold.Flags = 0;
    namespace field = wire::nvme::temperature_threshold;
    threshold.Index = static_cast<WORD>(field::sensor.get(cdw11));
    // The kelvin field less zeroCelsiusInKelvins is sent as the threshold, so a field below that
    // constant gives a negative value.
    threshold.Threshold =
        static_cast<SHORT>(static_cast<int>(field::kelvins.get(cdw11)) - wire::nvme::zeroCelsiusInKelvins);
    // Type 0 sets an over-threshold limit, and any other type sets an under-threshold one.
    threshold.OverThreshold = field::type.get(cdw11) == 0 ? TRUE : FALSE;
    core::Payload request(&threshold, sizeof(threshold));
    // The request is just the structure; no reply data is read from it.
    sendDeviceIoControl(IOCTL_STORAGE_SET_TEMPERATURE_THRESHOLD, transaction, request);
}

DWORD CommandPath::sendDeviceIoControl(DWORD code, core::CommandTransaction& transaction, core::Payload& request)
{
    QVK_LOG_DEBUG << "About to call DeviceIoControl (" << ioctlName(code) << ")";
    const auto start = transactionTime();
    // A device-specific connection, when one is open, takes this call in place of the path's
    // connection.
    const std::shared_ptr<core::Connection> target =
        deviceSpecificConnection.value ? std::static_pointer_cast<core::Connection>(deviceSpecificConnection.value)
                                       : connection;
    const auto* path = dynamic_cast<const connections::path::Connection*>(target.get());
    QVK_LOG_INFO << "Sending DeviceIoControl with: " << (path != nullptr ? path->getPath() : std::string());
    DWORD returned = 0;
    SetLastError(0);
    const BOOL sent = connections::path::synchronousDeviceIoControl(
        handleOf(target), code, request.data(), request.size(), request.data(), request.size(), &returned);
    // Read right after the call, before the reset and the logging can change it; the value is used
    // only when the call failed.
    const DWORD error = GetLastError();
    // Dropped after every call, so the next request goes back to the path's connection unless it
    // opens its own.
    deviceSpecificConnection.value.reset();
    recordTimes(transaction, start, transactionTime());
    // Success sets no status. Callers judge the result with succeeded and the returned count.
    if (sent) {
        QVK_LOG_DEBUG << "IOCTL did not return an OS error. The IOCTL returned " << returned << " bytes of data.";
    } else {
        transaction.outputPayload = core::Payload();
        const core::Status failure = status::systemError(error);
        transaction.setStatus(failure);
        QVK_LOG_ERROR << "IOCTL failed via OS error: " << failure.code() << " = " << failure.message();
    }
    // The count is returned on failure too, so callers check the status before using it.
    return returned;
}

void CommandPath::createDeviceSpecificConnection(core::Status& status, core::PropertyMap& deviceProperties)
{
    const std::string devicePath = deviceProperties.getString(core::properties::DevicePath());
    QVK_LOG_INFO << "Creating device specific connection from device path: " << devicePath;
    // Each call opens a fresh connection on the DevicePath property, replacing any connection
    // already held.
    deviceSpecificConnection.value = std::make_shared<connections::path::Connection>(devicePath);
    status = deviceSpecificConnection.value->open();
    // A connection that failed to open is dropped, so sendDeviceIoControl falls back to the path's
    // connection.
    if (status != core::status::completedSuccessfully()) {
        deviceSpecificConnection.value.reset();
    }
}

bool CommandPath::test(core::PropertyMap& deviceProperties)
{
    QVK_SCOPE_TRACE();
    commands::nvme::Identify identify;
    // CNS 1 with namespace 0 asks for the controller's Identify data through the query-property
    // branch. The test therefore passes when that IOCTL works on this device.
    identify.setCNS(0x01);
    identify.submissionQueueEntry.namespaceId = 0;
    core::Payload none;
    const core::CommandTransaction transaction = sendCommand(identify, none, deviceProperties);
    const bool passed = succeeded(transaction);
    QVK_LOG_DEBUG << "Test result: " << core::strings::boolToString(passed);
    return passed;
}

} // namespace qvk::command_paths::nvme::msft
