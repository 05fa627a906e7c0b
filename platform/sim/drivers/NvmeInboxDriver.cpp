/*
 * Handles the inbox NVMe driver's IOCTLs on a simulated controller. control first offers each
 * request to the namespace disk when there is one. It then dispatches property queries and sets,
 * protocol pass-through, hardware firmware download and activation, temperature thresholds, bus
 * reset and miniport firmware requests; anything left goes to the disk or fails. Each handler
 * checks the caller's structures against the input and output sizes, builds a command, runs it
 * with controller_.execute and maps the completion through storageError or into a reply structure.
 * nsid_ zero means a port without a disk, which also refuses device-level properties.
 */
#include "platform/sim/drivers/NvmeInboxDriver.h"

#include <algorithm>

#include "platform/sim/Machine.h"
#include "platform/sim/drivers/Miniport.h"
#include "platform/sim/drivers/NvmeDriverSupport.h"
#include "platform/sim/drivers/StorageDisk.h"
#include "platform/win32/Scsi.h"
#include "platform/win32/Storage.h"
#include "wire/nvme/Admin.h"

namespace platform::sim {

namespace {

using nvme_driver::adminCommand;
using nvme_driver::storageError;

// Namespace id placed in adapter-level log page requests.
constexpr DWORD allNamespaces = 0xFFFFFFFF;
// Offset of the protocol-specific data after the property query head; ProtocolDataOffset counts
// from here.
constexpr std::size_t specificDataAt = offsetof(STORAGE_PROPERTY_QUERY, AdditionalParameters);
constexpr std::size_t commandAt = offsetof(STORAGE_PROTOCOL_COMMAND, Command);
// The CommandLength a protocol command must carry: exactly one submission queue entry.
constexpr DWORD nvmeCommandLength = sizeof(wire::nvme::SubmissionEntry);

// The commands the driver passes through as protocol commands; anything else it refuses.
bool passesThrough(const wire::nvme::SubmissionEntry& entry, bool admin)
{
    const BYTE opcode = entry.dword0.opcode;
    // On the I/O queue only vendor-specific opcodes pass. On the admin queue, vendor-specific ones
    // pass along with format, sanitize, and namespace management or attachment.
    if (!admin) {
        return opcode >= wire::nvme::nvm_opcode::firstVendorSpecific;
    }
    namespace op = wire::nvme::admin_opcode;
    return opcode >= op::firstVendorSpecific || opcode == op::formatNvm || opcode == op::sanitize ||
           opcode == op::namespaceManagement || opcode == op::namespaceAttachment;
}

// The protocol type of a structure the input holds at offset, as the caller wrote it: the
// structure's enumeration field cannot hold every number a caller may send.
template <typename Structure>
DWORD protocolOf(const IoRequest& request, std::size_t offset)
{
    // If the read fails the value stays ProtocolTypeUnknown, which each caller rejects because it
    // is not ProtocolTypeNvme.
    DWORD protocol = ProtocolTypeUnknown;
    request.readInput(protocol, offset + offsetof(Structure, ProtocolType));
    return protocol;
}

// A region of offset and length within size bytes, without wrap.
bool within(std::uint64_t offset, std::uint64_t length, std::size_t size)
{
    // offset is checked first so size - offset cannot wrap. Example: size 100 and offset 90 allow
    // a length up to 10.
    return offset <= size && length <= size - offset;
}

} // namespace

// device_ is declared before controller_, so it is set first and keeps alive the device
// controller_ refers to. The reference dynamic_cast throws std::bad_cast for a device that is not
// an NvmeController. Only a nonzero nsid creates the namespace disk.
NvmeInboxDriver::NvmeInboxDriver(std::shared_ptr<Device> controller, DWORD nsid)
    : device_(std::move(controller)), controller_(dynamic_cast<NvmeController&>(*device_)), nsid_(nsid)
{
    if (nsid_ != 0) {
        disk_.emplace(controller_, nsid_);
    }
}

std::shared_ptr<Driver> NvmeInboxDriver::load(const JsonReader& description, Machine& machine)
{
    const nvme_driver::Target target = nvme_driver::endpointController(description, "device", machine);
    const auto nsid = static_cast<DWORD>(description.number("namespace", 0xFFFFFFFE, 0));
    auto driver = std::make_shared<NvmeInboxDriver>(target.device, nsid);
    // Disk facts are loaded over the disk's own defaults, and only when a namespace made a disk.
    if (driver->disk_) {
        driver->disk_->facts = DiskFacts::load(description, driver->disk_->facts);
    }
    return driver;
}

void NvmeInboxDriver::save(JsonWriter& out) const
{
    out.set("device", device_->id());
    // Namespace and disk facts are saved only for a disk driver, matching what load reads.
    if (nsid_ != 0) {
        out.set("namespace", nsid_);
        disk_->facts.save(out);
    }
}

Media* NvmeInboxDriver::blockStorage()
{
    return disk_ ? disk_->storage() : nullptr;
}

DWORD NvmeInboxDriver::control(IoRequest& request)
{
    // The disk sees every request first; an empty optional leaves the code to this driver.
    if (disk_) {
        if (const auto answer = disk_->storageControl(request)) {
            return *answer;
        }
    }
    switch (request.code) {
    case IOCTL_STORAGE_QUERY_PROPERTY:
        return queryProperty(request);
    case IOCTL_STORAGE_SET_PROPERTY:
        return setProperty(request);
    case IOCTL_STORAGE_PROTOCOL_COMMAND:
        return protocolCommand(request);
    case IOCTL_STORAGE_FIRMWARE_DOWNLOAD:
        return firmwareDownload(request);
    case IOCTL_STORAGE_FIRMWARE_ACTIVATE:
        return firmwareActivate(request);
    case IOCTL_STORAGE_SET_TEMPERATURE_THRESHOLD:
        return temperatureThreshold(request);
    case IOCTL_STORAGE_RESET_BUS:
        return nvme_driver::resetBus(request, {&controller_});
    case IOCTL_SCSI_MINIPORT:
        // The disk class passes a miniport request down to the port.
        return hasSignature(request, MINIPORT_FIRMWARE_SIGNATURE) ? miniportFirmware(request, controller_)
                                                                  : ERROR_INVALID_FUNCTION;
    default:
        // Codes not handled above go to the disk's general control, or fail without a disk.
        return disk_ ? disk_->control(request) : static_cast<DWORD>(ERROR_INVALID_FUNCTION);
    }
}

// Serves the protocol-specific property query: the adapter property on any driver, the device
// property only with a namespace. The STORAGE_PROTOCOL_SPECIFIC_DATA follows the query head. The
// returned data lands at its ProtocolDataOffset in the output, after a
// STORAGE_PROTOCOL_DATA_DESCRIPTOR written at offset zero.
DWORD NvmeInboxDriver::queryProperty(IoRequest& request)
{
    const std::optional<PropertyHead> query = readPropertyHead(request);
    STORAGE_PROTOCOL_SPECIFIC_DATA specific{};
    if (!query) {
        return ERROR_INVALID_PARAMETER;
    }
    if (!isStorageProperty(query->id)) {
        return ERROR_NOT_SUPPORTED;
    }
    const bool device = query->id == StorageDeviceProtocolSpecificProperty;
    // Unknown ids were already ERROR_NOT_SUPPORTED. Other storage properties, and a device query
    // on the port, are ERROR_INVALID_FUNCTION.
    if ((!device && query->id != StorageAdapterProtocolSpecificProperty) || (device && nsid_ == 0)) {
        return ERROR_INVALID_FUNCTION;
    }
    if (query->type != PropertyStandardQuery || !request.readInput(specific, specificDataAt) ||
        protocolOf<STORAGE_PROTOCOL_SPECIFIC_DATA>(request, specificDataAt) != ProtocolTypeNvme ||
        specific.ProtocolDataOffset < sizeof(specific) || specific.ProtocolDataLength == 0) {
        return ERROR_INVALID_PARAMETER;
    }
    // Summed in 64 bits so a large offset cannot wrap before the bounds check. Example: offset 40
    // and length 512 need an output of at least specificDataAt + 552 bytes.
    const std::uint64_t dataAt = specificDataAt + std::uint64_t{specific.ProtocolDataOffset};
    if (!within(dataAt, specific.ProtocolDataLength, request.output.size())) {
        return ERROR_INSUFFICIENT_BUFFER;
    }
    NvmeCommand command;
    switch (specific.DataType) {
    case NVMeDataTypeIdentify:
        // RequestValue becomes cdw10 and only 0 to 3 are accepted. Device level uses the disk's
        // namespace; adapter level uses the caller's SubValue.
        if (specific.ProtocolDataRequestValue > 3) {
            return ERROR_INVALID_PARAMETER;
        }
        command =
            adminCommand(wire::nvme::admin_opcode::identify, device ? nsid_ : specific.ProtocolDataRequestSubValue,
                         specific.ProtocolDataRequestValue);
        break;
    case NVMeDataTypeLogPage: {
        // Log pages come in whole dwords, and the count minus one is split across cdw10 and cdw11.
        // Example: 4096 bytes give 1023. 524288 bytes give 131071, whose part above 16 bits, 1,
        // goes to cdw11 through dwords >> 16.
        if (specific.ProtocolDataLength % 4 != 0 || specific.ProtocolDataRequestValue > 0xFF) {
            return ERROR_INVALID_PARAMETER;
        }
        const DWORD dwords = specific.ProtocolDataLength / 4 - 1;
        // SubValue4 carries the retain-event and log-specific bits, placed into their cdw10
        // fields. SubValue3 becomes the log-specific id in cdw11; SubValue and SubValue2 become
        // cdw12 and cdw13.
        const DWORD flags = specific.ProtocolDataRequestSubValue4;
        namespace page = wire::nvme::get_log_page;
        command = adminCommand(wire::nvme::admin_opcode::getLogPage, device ? nsid_ : allNamespaces,
                               specific.ProtocolDataRequestValue |
                                   page::retainEvent.of(wire::nvme::log_page_sub_value4::retainAsynEvent.get(flags)) |
                                   page::logSpecific.of(wire::nvme::log_page_sub_value4::logSpecificField.get(flags)) |
                                   page::dwordsLow.of(dwords),
                               page::dwordsHigh.of(dwords >> 16) |
                                   page::logSpecificId.of(specific.ProtocolDataRequestSubValue3));
        command.entry.cdw12 = specific.ProtocolDataRequestSubValue;
        command.entry.cdw13 = specific.ProtocolDataRequestSubValue2;
        break;
    }
    case NVMeDataTypeFeature:
        // The feature id must fit a byte; SubValue becomes cdw11, and adapter level uses namespace
        // 0.
        if (specific.ProtocolDataRequestValue > 0xFF) {
            return ERROR_INVALID_PARAMETER;
        }
        command = adminCommand(wire::nvme::admin_opcode::getFeatures, device ? nsid_ : 0,
                               specific.ProtocolDataRequestValue, specific.ProtocolDataRequestSubValue);
        break;
    default:
        return ERROR_INVALID_PARAMETER;
    }
    // Each kind asks for ProtocolDataLength bytes; the reply reports how many actually came back.
    command.dataInLength = specific.ProtocolDataLength;
    const NvmeResult result = controller_.execute(command, request);
    if (result.completion.failed()) {
        return storageError(result.completion);
    }
    // Version and Size are both sizeof(reply). The caller's specific data is returned with
    // completion dword 0 and the returned length filled in, and bytesReturned runs to the end of
    // the data.
    STORAGE_PROTOCOL_DATA_DESCRIPTOR reply{};
    reply.Version = sizeof(reply);
    reply.Size = sizeof(reply);
    reply.ProtocolSpecificData = specific;
    reply.ProtocolSpecificData.FixedProtocolReturnData = result.completion.dword0;
    reply.ProtocolSpecificData.ProtocolDataLength = static_cast<DWORD>(result.data.size());
    request.writeOutput(0, reply);
    request.writeOutput(static_cast<std::size_t>(dataAt), result.data.data(), result.data.size());
    request.bytesReturned = static_cast<DWORD>(dataAt + result.data.size());
    return ERROR_SUCCESS;
}

// Matches the query's checks but accepts only features, with the _EXT structure. The data to send
// must lie within the input; a zero length passes and gives an empty data-out span. Value and
// SubValue through SubValue5 fill cdw10 to cdw15 in order.
DWORD NvmeInboxDriver::setProperty(IoRequest& request)
{
    const std::optional<PropertyHead> set = readPropertyHead(request);
    STORAGE_PROTOCOL_SPECIFIC_DATA_EXT specific{};
    if (!set) {
        return ERROR_INVALID_PARAMETER;
    }
    if (!isStorageProperty(set->id)) {
        return ERROR_NOT_SUPPORTED;
    }
    const bool device = set->id == StorageDeviceProtocolSpecificProperty;
    if ((!device && set->id != StorageAdapterProtocolSpecificProperty) || (device && nsid_ == 0)) {
        return ERROR_INVALID_FUNCTION;
    }
    if (set->type != PropertyStandardSet || !request.readInput(specific, specificDataAt) ||
        protocolOf<STORAGE_PROTOCOL_SPECIFIC_DATA_EXT>(request, specificDataAt) != ProtocolTypeNvme ||
        specific.DataType != NVMeDataTypeFeature || specific.ProtocolDataOffset < sizeof(specific)) {
        return ERROR_INVALID_PARAMETER;
    }
    const std::uint64_t dataAt = specificDataAt + std::uint64_t{specific.ProtocolDataOffset};
    if (!within(dataAt, specific.ProtocolDataLength, request.input.size())) {
        return ERROR_INVALID_PARAMETER;
    }
    NvmeCommand command = adminCommand(wire::nvme::admin_opcode::setFeatures, device ? nsid_ : 0,
                                       specific.ProtocolDataValue, specific.ProtocolDataSubValue);
    command.entry.cdw12 = specific.ProtocolDataSubValue2;
    command.entry.cdw13 = specific.ProtocolDataSubValue3;
    command.entry.cdw14 = specific.ProtocolDataSubValue4;
    command.entry.cdw15 = specific.ProtocolDataSubValue5;
    command.dataOut =
        std::span<const BYTE>(request.input).subspan(static_cast<std::size_t>(dataAt), specific.ProtocolDataLength);
    const NvmeResult result = controller_.execute(command, request);
    return result.completion.failed() ? storageError(result.completion) : static_cast<DWORD>(ERROR_SUCCESS);
}

// Protocol pass-through. The header needs the structure version and length, the NVMe type, an
// exact entry length and an admin or NVM command kind, and both data regions must fit their
// buffers; only then is the input echoed. A refused opcode or failed command still returns
// ERROR_SUCCESS, with the outcome in the header rewritten at offset zero.
DWORD NvmeInboxDriver::protocolCommand(IoRequest& request)
{
    STORAGE_PROTOCOL_COMMAND header{};
    NvmeCommand command;
    if (!request.readInput(header) || header.Version != STORAGE_PROTOCOL_STRUCTURE_VERSION ||
        header.Length != sizeof(header) || protocolOf<STORAGE_PROTOCOL_COMMAND>(request, 0) != ProtocolTypeNvme ||
        header.CommandLength != nvmeCommandLength || !request.readInput(command.entry, commandAt) ||
        (header.CommandSpecific != STORAGE_PROTOCOL_SPECIFIC_NVME_ADMIN_COMMAND &&
         header.CommandSpecific != STORAGE_PROTOCOL_SPECIFIC_NVME_NVM_COMMAND)) {
        return ERROR_INVALID_PARAMETER;
    }
    const std::size_t headEnd = commandAt + nvmeCommandLength;
    if (!within(header.DataToDeviceBufferOffset, header.DataToDeviceTransferLength, request.input.size()) ||
        !within(header.DataFromDeviceBufferOffset, header.DataFromDeviceTransferLength, request.output.size())) {
        return ERROR_INVALID_PARAMETER;
    }
    // The output must hold the whole input and at least the header plus command, since
    // bytesReturned never drops below headEnd.
    if (!echoRequest(request) || request.output.size() < headEnd) {
        return ERROR_INSUFFICIENT_BUFFER;
    }
    const bool admin = header.CommandSpecific == STORAGE_PROTOCOL_SPECIFIC_NVME_ADMIN_COMMAND;
    std::size_t returned = headEnd;
    if (!passesThrough(command.entry, admin)) {
        header.ReturnStatus = STORAGE_PROTOCOL_STATUS_INVALID_REQUEST;
    } else {
        command.queue = admin ? NvmeQueue::Admin : NvmeQueue::Io;
        command.dataOut = std::span<const BYTE>(request.input)
                              .subspan(header.DataToDeviceBufferOffset, header.DataToDeviceTransferLength);
        command.dataInLength = header.DataFromDeviceTransferLength;
        const NvmeResult result = controller_.execute(command, request);
        header.ReturnStatus =
            result.completion.failed() ? STORAGE_PROTOCOL_STATUS_ERROR : STORAGE_PROTOCOL_STATUS_SUCCESS;
        // ErrorCode carries the raw completion status, and FixedProtocolReturnData carries its
        // dword 0.
        header.ErrorCode = result.completion.status;
        header.FixedProtocolReturnData = result.completion.dword0;
        request.writeOutput(header.DataFromDeviceBufferOffset, result.data.data(), result.data.size());
        // returned grows to the end of the device data only when some came back; otherwise it
        // stays at headEnd.
        if (!result.data.empty()) {
            returned = std::max<std::size_t>(returned, header.DataFromDeviceBufferOffset + result.data.size());
        }
    }
    request.writeOutput(0, header);
    request.bytesReturned = static_cast<DWORD>(returned);
    return ERROR_SUCCESS;
}

// Hardware firmware download: Version must equal the structure size, and the image at ImageBuffer
// must fit in the input. BufferSize and Offset follow the same dword rules as the miniport
// download. Example: a BufferSize of 8 passes, and 6 does not.
DWORD NvmeInboxDriver::firmwareDownload(IoRequest& request)
{
    STORAGE_HW_FIRMWARE_DOWNLOAD header{};
    constexpr std::size_t imageAt = offsetof(STORAGE_HW_FIRMWARE_DOWNLOAD, ImageBuffer);
    if (!request.readInput(header) || header.Version != sizeof(header) || header.BufferSize == 0 ||
        header.BufferSize % 4 != 0 || header.Offset % 4 != 0 || header.Offset / 4 > 0xFFFFFFFF ||
        header.BufferSize / 4 - 1 > 0xFFFFFFFF || !within(imageAt, header.BufferSize, request.input.size())) {
        return ERROR_INVALID_PARAMETER;
    }
    namespace piece = wire::nvme::firmware_image_download;
    NvmeCommand command = adminCommand(wire::nvme::admin_opcode::firmwareImageDownload, 0,
                                       piece::dword10(static_cast<DWORD>(header.BufferSize / 4)),
                                       piece::dword11(static_cast<DWORD>(header.Offset / 4)));
    command.dataOut =
        std::span<const BYTE>(request.input).subspan(imageAt, static_cast<std::size_t>(header.BufferSize));
    const NvmeResult result = controller_.execute(command, request);
    return result.completion.failed() ? storageError(result.completion) : static_cast<DWORD>(ERROR_SUCCESS);
}

DWORD NvmeInboxDriver::firmwareActivate(IoRequest& request)
{
    STORAGE_HW_FIRMWARE_ACTIVATE header{};
    if (!request.readInput(header) || header.Version != sizeof(header) || header.Size < sizeof(header) ||
        header.Slot == 0 || header.Slot > 7) {
        return ERROR_INVALID_PARAMETER;
    }
    const bool switchToExisting = (header.Flags & STORAGE_HW_FIRMWARE_REQUEST_FLAG_SWITCH_TO_EXISTING_FIRMWARE) != 0;
    const auto commit = nvme_driver::activateFirmware(request, controller_, header.Slot, switchToExisting);
    // A commit whose status was cleared after the reset counts as success here.
    return commit.failed() ? storageError(commit) : static_cast<DWORD>(ERROR_SUCCESS);
}

// Converts the Celsius threshold to kelvins with the shared offset and refuses values below
// absolute zero. Index selects the sensor, 0 to 15. OverThreshold false sets the type field to 1,
// and true sets it to 0.
DWORD NvmeInboxDriver::temperatureThreshold(IoRequest& request)
{
    STORAGE_TEMPERATURE_THRESHOLD threshold{};
    if (!request.readInput(threshold) || threshold.Version != sizeof(threshold) || threshold.Size < sizeof(threshold) ||
        threshold.Index > 0xF || threshold.Threshold < -wire::nvme::zeroCelsiusInKelvins) {
        return ERROR_INVALID_PARAMETER;
    }
    const DWORD kelvin = static_cast<DWORD>(threshold.Threshold + wire::nvme::zeroCelsiusInKelvins);
    const DWORD under = threshold.OverThreshold ? 0 : 1;
    namespace field = wire::nvme::temperature_threshold;
    const NvmeResult result = controller_.execute(
        adminCommand(wire::nvme::admin_opcode::setFeatures, 0, wire::nvme::temperature_threshold::featureId,
                     field::kelvins.of(kelvin) | field::sensor.of(threshold.Index) | field::type.of(under)),
        request);
    return result.completion.failed() ? storageError(result.completion) : static_cast<DWORD>(ERROR_SUCCESS);
}

} // namespace platform::sim
