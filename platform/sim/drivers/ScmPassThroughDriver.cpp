/*
 * Drives an NVDIMM module through the storage-class-memory physical-device requests: control sends
 * pass-through requests to passThrough and property queries to queryProperty. passThrough checks
 * the outer header, unpacks the method call into an FmiCommand, runs it on the module and wraps
 * the module's status and output in the answer. injectMethodStatus arms a count of requests that
 * are answered with a chosen method status instead. queryProperty builds the device, firmware or
 * management descriptor in a growing buffer from the module's fields and refuses a buffer too
 * small for all of it.
 */
#include "platform/sim/drivers/ScmPassThroughDriver.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "platform/sim/Machine.h"
#include "platform/sim/devices/FmiModule.h"
#include "platform/sim/devices/NvdimmModule.h"
#include "platform/win32/Errors.h"
#include "platform/win32/Scm.h"
#include "wire/Endian.h"
#include "wire/Layout.h"

namespace platform::sim {

namespace {

// Bytes of the pass-through header before its data; answers use the same length for their own
// header.
constexpr std::size_t headerSize = offsetof(SCM_PD_PASSTHROUGH_INPUT, Data);
// Bytes of the method call before the mailbox command register; the function number and the
// parameter length are read from its first two 4-byte fields.
constexpr std::size_t callHeader = offsetof(wire::fmi::DsmInput, command);
constexpr std::size_t registerBytes = sizeof(wire::fmi::MailboxCommand);
constexpr std::size_t statusBytes = sizeof(wire::fmi::StatusRegister);
// Bytes of the method answer header before its status register.
constexpr std::size_t answerHeader = offsetof(wire::fmi::DsmOutputHeader, status);

} // namespace

ScmPassThroughDriver::ScmPassThroughDriver(std::shared_ptr<Device> module) : module_(std::move(module)) {}

// The device must be an FmiModule because passThrough casts to it; queryProperty additionally
// needs an NvdimmModule.
std::shared_ptr<Driver> ScmPassThroughDriver::load(const JsonReader& description, Machine& machine)
{
    auto module = endpointDevice(description, "device", machine);
    if (dynamic_cast<FmiModule*>(module.get()) == nullptr) {
        description.fail("device", "the storage-class-memory driver serves NVDIMM modules");
    }
    return std::make_shared<ScmPassThroughDriver>(std::move(module));
}

void ScmPassThroughDriver::save(JsonWriter& out) const
{
    out.set("device", module_->id());
}

// The next count pass-through requests that pass header validation are answered with these
// statuses and no output, without reaching the module; a count of 0 disarms it.
void ScmPassThroughDriver::injectMethodStatus(WORD general, WORD extended, unsigned count)
{
    injectedGeneral_ = general;
    injectedExtended_ = extended;
    injectedCount_ = count;
}

DWORD ScmPassThroughDriver::control(IoRequest& request)
{
    switch (request.code) {
    case IOCTL_SCM_PD_PASSTHROUGH:
        return passThrough(request);
    case IOCTL_SCM_PD_QUERY_PROPERTY:
        return queryProperty(request);
    default:
        return ERROR_INVALID_FUNCTION;
    }
}

DWORD ScmPassThroughDriver::queryProperty(IoRequest& request)
{
    // The property and the query type as raw numbers: a caller may send any value.
    SCM_PD_PROPERTY_QUERY query{};
    DWORD property = 0;
    DWORD type = 0;
    if (!request.readInput(query) || query.Version != sizeof(SCM_PD_PROPERTY_QUERY) ||
        query.Size != sizeof(SCM_PD_PROPERTY_QUERY) ||
        !request.readInput(property, offsetof(SCM_PD_PROPERTY_QUERY, PropertyId)) ||
        !request.readInput(type, offsetof(SCM_PD_PROPERTY_QUERY, QueryType))) {
        return ERROR_INVALID_PARAMETER;
    }
    // Only the descriptor query of an NVDIMM module is answered; other modules and query types get
    // ERROR_INVALID_FUNCTION.
    const auto* module = dynamic_cast<const NvdimmModule*>(module_.get());
    if (module == nullptr || type != ScmPhysicalDeviceQuery_Descriptor) {
        return ERROR_INVALID_FUNCTION;
    }
    std::vector<BYTE> answer;
    // Copies into the answer at the given offset after growing it with zero bytes, so any field
    // left unset reads as zero.
    const auto put = [&answer](std::size_t offset, const void* data, std::size_t size) {
        answer.resize(std::max(answer.size(), offset + size));
        std::memcpy(answer.data() + offset, data, size);
    };
    switch (property) {
    case ScmPhysicalDeviceProperty_DeviceInfo: {
        SCM_PD_DEVICE_INFO info{};
        info.Version = sizeof(SCM_PD_DEVICE_INFO);
        info.TotalMemorySizeInBytes = module->totalBytes();
        info.PersistentMemorySizeInBytes = module->totalBytes();
        info.VendorId = module->vendorId;
        info.ProductId = module->productId;
        const std::string& serial = module->identity.serial;
        // The length is in characters of the serial string, which is copied right after the fixed
        // part with no terminator.
        info.SerialNumberLengthInChars = static_cast<DWORD>(serial.size());
        put(0, &info, offsetof(SCM_PD_DEVICE_INFO, SerialNumber));
        put(offsetof(SCM_PD_DEVICE_INFO, SerialNumber), serial.data(), serial.size());
        break;
    }
    case ScmPhysicalDeviceProperty_FirmwareInfo: {
        // Slot 0 runs the module's firmware; slot 1 takes an update.
        SCM_PD_FIRMWARE_INFO info{};
        info.Version = sizeof(SCM_PD_FIRMWARE_INFO);
        info.ActiveSlot = 0;
        info.NextActiveSlot = 0;
        info.SlotCount = 2;
        put(0, &info, offsetof(SCM_PD_FIRMWARE_INFO, Slots));
        for (BYTE slot = 0; slot < info.SlotCount; ++slot) {
            SCM_PD_FIRMWARE_SLOT_INFO entry{};
            entry.Version = sizeof(SCM_PD_FIRMWARE_SLOT_INFO);
            entry.Size = sizeof(SCM_PD_FIRMWARE_SLOT_INFO);
            entry.SlotNumber = slot;
            if (slot == 0) {
                const std::string& revision = module->identity.firmware;
                // The revision is cut to the field's size and is not terminated when it fills the
                // field; slot 1 keeps an empty revision.
                std::memcpy(entry.Revision, revision.data(), std::min(revision.size(), sizeof(entry.Revision)));
            }
            put(offsetof(SCM_PD_FIRMWARE_INFO, Slots) + slot * sizeof(entry), &entry, sizeof(entry));
        }
        break;
    }
    case ScmPhysicalDeviceProperty_ManagementStatus: {
        SCM_PD_MANAGEMENT_STATUS status{};
        status.Version = sizeof(SCM_PD_MANAGEMENT_STATUS);
        status.Health = static_cast<SCM_PD_HEALTH_STATUS>(module->health);
        // The counts report every entry the module holds, but the array keeps at most
        // SCM_PD_MAX_OPERATIONAL_STATUS of them.
        status.NumberOfOperationalStatus = static_cast<DWORD>(module->operationalStatus.size());
        status.NumberOfAdditionalReasons = static_cast<DWORD>(module->reasons.size());
        for (std::size_t i = 0; i < module->operationalStatus.size() && i < SCM_PD_MAX_OPERATIONAL_STATUS; ++i) {
            status.OperationalStatus[i] = static_cast<SCM_PD_OPERATIONAL_STATUS>(module->operationalStatus[i]);
        }
        put(0, &status, offsetof(SCM_PD_MANAGEMENT_STATUS, AdditionalReasons));
        constexpr std::size_t reasonsAt = offsetof(SCM_PD_MANAGEMENT_STATUS, AdditionalReasons);
        // Each additional reason takes 4 bytes after AdditionalReasons, so 3 reasons end the
        // answer 12 bytes past that offset.
        for (std::size_t i = 0; i < module->reasons.size(); ++i) {
            put(reasonsAt + 4 * i, &module->reasons[i], 4);
        }
        break;
    }
    default:
        return ERROR_INVALID_FUNCTION;
    }
    // Size is the whole structure; a buffer too small for it is refused.
    if (answer.size() >= 8) {
        // Size is patched at byte 4, right after Version, once the full answer length is known.
        const auto size = static_cast<DWORD>(answer.size());
        std::memcpy(answer.data() + 4, &size, 4);
    }
    // A short buffer gets nothing written and bytesReturned is left unset.
    if (request.output.size() < answer.size()) {
        return ERROR_INSUFFICIENT_BUFFER;
    }
    request.writeOutput(0, answer.data(), answer.size());
    request.bytesReturned = static_cast<DWORD>(answer.size());
    return ERROR_SUCCESS;
}

DWORD ScmPassThroughDriver::passThrough(IoRequest& request)
{
    // The header must carry this version, lie within the input, hold its data and name the NVDIMM
    // protocol; anything else gets ERROR_INVALID_PARAMETER before any method status is produced.
    SCM_PD_PASSTHROUGH_INPUT header;
    if (!request.readInput(header) || header.Version != sizeof(SCM_PD_PASSTHROUGH_INPUT) || header.Size < headerSize ||
        header.Size > request.input.size() || header.DataSize > header.Size - headerSize ||
        !(header.ProtocolGuid == GUID_SCM_PD_PASSTHROUGH_INVDIMM)) {
        return ERROR_INVALID_PARAMETER;
    }
    // The answer: the header, the method's status and output length, its output.
    const auto answer = [&request, &header](WORD general, WORD extended, const FmiResult* result) {
        const std::size_t output = result == nullptr ? 0 : statusBytes + result->output.size();
        SCM_PD_PASSTHROUGH_OUTPUT out{};
        out.Version = sizeof(SCM_PD_PASSTHROUGH_OUTPUT);
        out.Size = static_cast<DWORD>(headerSize + answerHeader + output);
        out.ProtocolGuid = header.ProtocolGuid;
        out.DataSize = static_cast<DWORD>(answerHeader + output);
        // A short buffer gets ERROR_INSUFFICIENT_BUFFER with nothing written.
        if (request.output.size() < out.Size) {
            return static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER);
        }
        wire::fmi::DsmOutputHeader method;
        method.generalStatus = general;
        method.extendedStatus = extended;
        method.outputDataLength = static_cast<std::uint32_t>(output);
        request.writeOutput(0, &out, headerSize);
        request.writeOutput(headerSize, &method, answerHeader);
        if (result != nullptr) {
            request.writeOutput(headerSize + answerHeader, result->status);
            if (!result->output.empty()) {
                request.writeOutput(headerSize + answerHeader + statusBytes, result->output.data(),
                                    result->output.size());
            }
        }
        request.bytesReturned = out.Size;
        return static_cast<DWORD>(ERROR_SUCCESS);
    };

    // Injected statuses are consumed only by requests that passed the header checks.
    if (injectedCount_ > 0) {
        --injectedCount_;
        return answer(injectedGeneral_, injectedExtended_, nullptr);
    }
    // The call: function, parameter length, the mailbox command register and its input.
    const BYTE* call = request.input.data() + headerSize;
    // Method-level failures still complete the IOCTL successfully, reporting
    // invalidInputParameters in the general status.
    if (header.DataSize < callHeader + registerBytes) {
        return answer(invalidInputParameters, 0, nullptr);
    }
    const auto function = static_cast<DWORD>(wire::loadLittleEndian(call, 4));
    const auto parameters = static_cast<DWORD>(wire::loadLittleEndian(call + 4, 4));
    FmiCommand command;
    std::memcpy(&command.command, call + callHeader, registerBytes);
    // The declared parameter length must cover the register and fit in the data after the call
    // header, and the function number must agree with the one the register names.
    if (parameters < registerBytes || parameters > header.DataSize - callHeader ||
        function != command.command.dsmFunction()) {
        return answer(invalidInputParameters, 0, nullptr);
    }
    // The method input is what follows the register within the declared parameter length, so data
    // bytes beyond it are ignored.
    command.input = std::span<const BYTE>(call + callHeader + registerBytes, parameters - registerBytes);
    const FmiResult result = dynamic_cast<FmiModule&>(*module_).execute(command, request);
    // Statuses of 0 report that the method ran; the module's own outcome travels in the status
    // register and the output.
    return answer(0, 0, &result);
}

} // namespace platform::sim
