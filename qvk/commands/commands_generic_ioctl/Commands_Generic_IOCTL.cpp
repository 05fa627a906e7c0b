/*
 * Builds raw device I/O control requests. Each request holds a control code, an input and an
 * output payload, the sizes the driver is told, and the byte count it returns. The base class
 * passes transactions through unchanged and ignores time-outs. PQVNVMePrivateIoctl fills a 37-byte
 * NvmeMini buffer with little-endian header fields. It writes the time-out into that buffer, and
 * after a successful send it turns the ReturnCode found there into the transaction's status. Every
 * 32-bit access goes through bounds-checked helpers, so a short or user-replaced buffer is never
 * read or written past its end.
 */
#include "qvk/commands/commands_generic_ioctl/Commands_Generic_IOCTL.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/win32/Storage.h"
#include "qvk/command_paths/win/nvme/command_path_nvme_pqv/DriverReturnCodes.h"
#include "qvk/core/CommandTransaction.h"
#include "qvk/core/Logging.h"
#include "qvk/core/RecordXml.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/Strings.h"
#include "qvk/core/TransportConstants.h"
#include "wire/Endian.h"

namespace qvk::commands::generic_ioctl {

namespace {

constexpr uint32_t timeoutOffset = offsetof(SRB_IO_CONTROL, Timeout);
constexpr uint32_t returnCodeOffset = offsetof(SRB_IO_CONTROL, ReturnCode);
// The data area starts at 28, so the marker sits at offset 32, data bytes 4-7.
constexpr uint32_t markerOffset = offsetof(NvmeMiniRequest, data) + 4;

// Little-endian 32-bit field access that stays inside the payload; false when the
// payload is too short to hold the field.
bool holdsWord(const core::Payload& payload, uint32_t offset)
{
    // Checks size against offset before subtracting, so offset + 4 can never wrap. With 37 bytes,
    // offset 32 leaves 5 and passes, while offset 34 leaves 3 and fails.
    return payload.data() != nullptr && payload.size() >= offset && payload.size() - offset >= 4;
}

bool readUint32(const core::Payload& payload, uint32_t offset, uint32_t& value)
{
    if (!holdsWord(payload, offset)) {
        return false;
    }
    // Assembled byte by byte as little-endian, independent of host byte order.
    value = static_cast<uint32_t>(wire::loadLittleEndian(payload.data() + offset, 4));
    return true;
}

bool writeUint32(core::Payload& payload, uint32_t offset, uint32_t value)
{
    if (!holdsWord(payload, offset)) {
        return false;
    }
    wire::storeLittleEndian(payload.data() + offset, 4, value);
    return true;
}

// The first size bytes of a payload, never more than it holds.
std::string dump(const core::Payload& payload, uint32_t size)
{
    // A null payload dumps nothing, and a size beyond the payload is clamped: asking for 64 bytes
    // of a 37-byte buffer dumps 37.
    const uint32_t count = payload.data() != nullptr ? std::min(size, payload.size()) : 0;
    return core::strings::hexDump(payload.data(), count, 16);
}

// Same size and the same bytes, all of them inside both payloads.
bool sameBytes(const core::Payload& input, uint32_t inputSize, const core::Payload& output, uint32_t outputSize)
{
    if (inputSize != outputSize) {
        return false;
    }
    // Two zero sizes count as equal even when both payloads are null, so an empty request prints
    // one combined section.
    if (inputSize == 0) {
        return true;
    }
    // A size beyond either payload cannot be compared in place, so it counts as different.
    if (input.data() == nullptr || output.data() == nullptr || input.size() < inputSize || output.size() < inputSize) {
        return false;
    }
    return std::memcmp(input.data(), output.data(), inputSize) == 0;
}

} // namespace

std::string controlCodeToString(uint32_t controlCode)
{
    const auto found = constants::StorageIoctlNames.find(controlCode);
    return found == constants::StorageIoctlNames.end() ? "Unknown" : found->second;
}

Command::Command(std::string name) : core::Command(constants::COMMAND_SET_GENERIC_IOCTL, std::move(name)) {}

std::unique_ptr<core::Command> Command::clone() const
{
    return std::unique_ptr<core::Command>(new Command(*this));
}

void Command::copyFrom(const Command& other)
{
    *this = other;
}

core::CommandTransaction Command::getResult(const core::CommandTransaction& transaction) const
{
    // Base requests leave the driver's outcome to the transaction as it came back.
    return transaction;
}

// The base ignores the time-out, so only leaves that override this carry one into the request.
void Command::setTimeout(uint32_t) {}

core::Status Command::validateTransferSizes() const
{
    // A size may be smaller than its payload, but never larger. For example, inputBufferSize 40 on
    // the 37-byte NvmeMini buffer fails with the status below.
    if (inputBufferSize > inputBuffer.size() || outputBufferSize > outputBuffer.size()) {
        QVK_LOG_ERROR << "Transfer size exceeds its buffer: input " << inputBufferSize << " of " << inputBuffer.size()
                      << " bytes, output " << outputBufferSize << " of " << outputBuffer.size() << " bytes";
        return core::status::invalidTransferSize();
    }
    return core::status::completedSuccessfully();
}

std::string Command::toString() const
{
    std::string text = getName();
    text += "\n";
    text += "  Control Code: ";
    text += core::strings::uint64ToString(controlCode);
    text += " (";
    text += controlCodeToString(controlCode);
    text += ")\n";
    // When input and output match in size and bytes, one dump serves both. After a send that
    // changed the output, each side is printed apart.
    if (sameBytes(inputBuffer, inputBufferSize, outputBuffer, outputBufferSize)) {
        text += "  Input/Output Payload (Size: ";
        text += core::strings::uint64ToString(inputBufferSize);
        text += " Bytes):\n";
        text += dump(inputBuffer, inputBufferSize);
        text += "\n";
    } else {
        text += "  Input Payload (Size: ";
        text += core::strings::uint64ToString(inputBufferSize);
        text += " Bytes):\n";
        text += dump(inputBuffer, inputBufferSize);
        text += "\n";
        text += "  Output Payload (Size: ";
        text += core::strings::uint64ToString(outputBufferSize);
        text += " Bytes):\n";
        text += dump(outputBuffer, outputBufferSize);
        text += "\n";
    }
    text += "  Bytes Returned: ";
    text += core::strings::uint64ToString(bytesReturned);
    text += "\n";
    return text;
}

std::unique_ptr<core::xml::XmlObject> Command::toXmlObject() const
{
    auto object = core::record_xml::commandObject(*this);
    object->properties.push_back(core::record_xml::uint32("controlCode", controlCode));
    object->properties.push_back(core::record_xml::string("controlCodeString", controlCodeToString(controlCode)));
    object->properties.push_back(core::record_xml::uint32("inputBufferSize", inputBufferSize));
    object->properties.push_back(core::record_xml::uint32("outputBufferSize", outputBufferSize));
    object->properties.push_back(core::record_xml::uint32("bytesReturned", bytesReturned));
    // Both payloads are stored whole, not cut to the sizes told to the driver.
    object->properties.push_back(core::record_xml::payload("inputBuffer", inputBuffer));
    object->properties.push_back(core::record_xml::payload("outputBuffer", outputBuffer));
    return object;
}

Reset::Reset() : Command("Reset")
{
    controlCode = IOCTL_STORAGE_RESET_BUS;
    inputBuffer = core::Payload(1);
    inputBufferSize = 1;
    outputBuffer = core::Payload(static_cast<uint32_t>(0));
    // Nothing comes back from a bus reset, so the output side is empty with size 0.
    outputBufferSize = 0;
}

std::string Reset::toString() const
{
    std::string text = Command::toString();
    text += "  PathId: ";
    // An emptied buffer reads as PathId 0 rather than past its end.
    const uint8_t pathId = inputBuffer.size() > 0 ? inputBuffer.data()[0] : 0;
    text += core::strings::uint64ToString(pathId);
    text += "\n";
    return text;
}

PQVNVMePrivateIoctl::PQVNVMePrivateIoctl(std::string name) : Command(std::move(name))
{
    // The header fields are written little-endian at fixed offsets. HeaderLength is the 28-byte
    // SRB_IO_CONTROL, the 8-byte signature is copied in, and Length is the 9 data bytes.
    controlCode = IOCTL_SCSI_MINIPORT;
    // Field by field, so the buffer is little-endian whatever the host.
    core::Payload buffer(static_cast<uint32_t>(sizeof(NvmeMiniRequest)));
    writeUint32(buffer, offsetof(SRB_IO_CONTROL, HeaderLength), sizeof(SRB_IO_CONTROL));
    std::memcpy(buffer.data() + offsetof(SRB_IO_CONTROL, Signature), NVME_MINI_SIGNATURE, sizeof(NVME_MINI_SIGNATURE));
    writeUint32(buffer, offsetof(SRB_IO_CONTROL, Length), sizeof(NvmeMiniRequest::data));
    // Input and output start from the same 37 bytes, because the driver answers in the request's
    // own buffer.
    inputBuffer = buffer;
    outputBuffer = buffer;
    inputBufferSize = sizeof(NvmeMiniRequest);
    outputBufferSize = sizeof(NvmeMiniRequest);
}

core::CommandTransaction PQVNVMePrivateIoctl::getResult(const core::CommandTransaction& transaction) const
{
    core::CommandTransaction result = transaction;
    // A failed send is returned as it is; its ReturnCode field is not consulted.
    if (result.getStatus() != core::status::completedSuccessfully()) {
        return result;
    }
    uint32_t returnCode = 0;
    // The driver's verdict is read from the input buffer, the same NvmeMini layout as the request.
    if (!readUint32(inputBuffer, returnCodeOffset, returnCode)) {
        // Without a ReturnCode field the driver's verdict is unknown: never success.
        QVK_LOG_ERROR << "Request buffer of " << inputBuffer.size() << " bytes holds no driver return code";
        result.setStatus(core::status::notEnoughOutputData());
        return result;
    }
    // ReturnCode 0 keeps the success status; any other value is mapped through the pqv driver
    // return-code table.
    if (returnCode != 0) {
        const core::Status driverStatus = command_paths::nvme::pqv::driverReturnCodeToStatus(returnCode);
        QVK_LOG_ERROR << "Driver failure reported: " << returnCode << " = " << driverStatus.message();
        result.setStatus(driverStatus);
    }
    return result;
}

// Goes through writeUint32, so a buffer too short for the Timeout field is left unchanged.
void PQVNVMePrivateIoctl::setTimeout(uint32_t seconds)
{
    // A user-supplied buffer too short for the header gets no time-out written.
    writeUint32(inputBuffer, timeoutOffset, seconds);
}

OFANVMeReset::OFANVMeReset() : PQVNVMePrivateIoctl("OFANVMeReset")
{
    // Sets the request code inside the SRB header to the reset code and stores the marker at
    // offset 32. ReturnCode is left for the member's identifier.
    writeUint32(inputBuffer, offsetof(SRB_IO_CONTROL, ControlCode), OFA_NVME_RESET_CONTROL_CODE);
    writeUint32(inputBuffer, markerOffset, OFA_NVME_RESET_MARKER);
}

} // namespace qvk::commands::generic_ioctl
