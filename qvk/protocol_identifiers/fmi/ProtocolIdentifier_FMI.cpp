/*
 * Sends FMI Identify through the device and, when it succeeds with at least 512 bytes, writes the
 * firmware, serial and model strings and a health string. For interface versions 0.85 and later it
 * also writes capacity, memory modes, region count, locked-SKU and provisioned flags. It then
 * always reads the firmware image information log page for the staged firmware and the last update
 * status. identify returns the Identify status unchanged by that second read. Each property
 * definition comes from a small factory that builds a new Property on every call.
 */
#include "qvk/protocol_identifiers/fmi/ProtocolIdentifier_FMI.h"

#include <cstdint>
#include <string>

#include "qvk/commands/commands_fmi/Commands_FMI.h"
#include "qvk/core/Device.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/Strings.h"
#include "wire/Endian.h"
#include "wire/fmi/Mailbox.h"

namespace qvk::protocol_identifiers::fmi {

namespace {

namespace properties = core::properties;

// The Identify payload must reach this length before any offset is read; the furthest read is the
// two-byte field at 139, so every offset used lies inside it.
constexpr uint32_t identifyBytes = 512;
// The log page fields read end at byte 22, so 32 bytes cover them.
constexpr uint32_t imageInformationBytes = 32;
// Interfaces older than 0.85 do not report capacity and capabilities.
constexpr uint8_t firstCapableMinor = 85;

core::Property memoryModeSupported()
{
    return core::Property("MemoryModeSupported", "Memory Mode Supported", "boolean");
}
core::Property nvmeStorageModeSupported()
{
    return core::Property("NVMeStorageModeSupported", "NVMe Storage Mode Supported", "boolean");
}
core::Property persistentMemoryModeSupported()
{
    return core::Property("PersistentMemoryModeSupported", "Persistent Memory Mode Supported", "boolean");
}
core::Property maximumRegionSupported()
{
    return core::Property("MaximumRegionSupported", "MaximumRegionSupported", "uint8");
}
core::Property lockedSku()
{
    return core::Property("LockedSKU", "Locked SKU", "boolean");
}
core::Property provisioned()
{
    return core::Property("Provisioned", "Provisioned", "boolean");
}
core::Property lastFirmwareUpdateStatus()
{
    return core::Property("LastFirmwareUpdateStatus", "Last Firmware Update Status", "uint8");
}

// Copies length raw bytes starting at offset, embedded zero bytes included, then passes them
// through cleanString; the caller must guarantee offset + length lies inside the buffer.
std::string text(const uint8_t* data, uint32_t offset, uint32_t length)
{
    return core::strings::cleanString(std::string(reinterpret_cast<const char*>(data) + offset, length));
}

// The capacity is a count, so MaximumLBA is one less: a capacity of 1000 gives 999; a zero
// capacity writes no MaximumLBA, since subtracting one would wrap to FFFFFFFFh.
void writeCapacityAndModes(core::Device& device, const uint8_t* data)
{
    const auto capacity = static_cast<uint32_t>(wire::loadLittleEndian(data + 32, 4));
    if (capacity == 0) {
        QVK_LOG_WARNING << "FMI Identify reports no capacity";
    } else {
        device.setUint32(properties::MaximumLBA(), capacity - 1);
    }
    // Bits 0, 1 and 2 of the four-byte mode field each become their own 0 or 1 property.
    const auto modes = static_cast<uint32_t>(wire::loadLittleEndian(data + 98, 4));
    device.setUint32(memoryModeSupported(), modes & 0x1);
    device.setUint32(nvmeStorageModeSupported(), (modes >> 1) & 0x1);
    device.setUint32(persistentMemoryModeSupported(), (modes >> 2) & 0x1);
    // The low six bits give the region count (0 to 63) and bit 10 the locked-SKU flag: 0x0405
    // gives 5 regions and locked 1.
    const auto regions = static_cast<uint16_t>(wire::loadLittleEndian(data + 128, 2));
    device.setUint16(maximumRegionSupported(), regions & 0x3F);
    device.setUint16(lockedSku(), (regions >> 10) & 0x1);
    // Provisioned comes from bit 7 of byte 130 alone.
    device.setBool(provisioned(), (data[130] & 0x80) != 0);
}

} // namespace

core::Status ProtocolIdentifier::identify(core::Device& device)
{
    QVK_SCOPE_TRACE();
    commands::fmi::Identify identifyCommand;
    // Identify carries no data to the device; its answer arrives in outputPayload.
    const core::CommandTransaction transaction = device.sendCommandWithoutData(identifyCommand);
    const core::Payload& data = transaction.outputPayload;
    // Both success and full length are required; otherwise only the log page below can write
    // anything.
    if (transaction.getStatus() == core::status::completedSuccessfully() && data.size() >= identifyBytes) {
        const uint8_t* bytes = data.data();
        const std::string firmware = text(bytes, 8, 8);
        const std::string serial = text(bytes, 38, 20);
        const std::string model = text(bytes, 58, 40);
        device.setString(properties::Firmware(), firmware);
        device.setString(properties::SerialNumber(), serial);
        device.setString(properties::ModelNumber(), model);
        // The two-byte field at 139 reads Healthy only when it is zero; any other value gives
        // Unhealthy.
        const bool healthy = wire::loadLittleEndian(bytes + 139, 2) == 0;
        device.setString(properties::DeviceStatus(), healthy ? "Healthy" : "Unhealthy");
        // The version sits minor byte first (104), then major (105).
        const uint8_t minor = bytes[104];
        const uint8_t major = bytes[105];
        QVK_LOG_INFO << "FMI Identify Model Number: " << model;
        QVK_LOG_INFO << "FMI Identify Firmware: " << firmware;
        QVK_LOG_INFO << "FMI Identify Serial Number: " << serial;
        QVK_LOG_INFO << "FMI Identify FIS Major Version:  " << unsigned{major};
        QVK_LOG_INFO << "FMI Identify FIS Minor Version:  " << unsigned{minor};
        // A non-zero major qualifies whatever its minor: 1.0 and 0.85 both write capacity and
        // modes, 0.84 does not.
        if (major != 0 || minor >= firstCapableMinor) {
            writeCapacityAndModes(device, bytes);
        }
        // Written true on every successful Identify, with no field of the data consulted.
        device.setBool(properties::TelemetryLogSupported(), true);
    }
    // Runs even when Identify failed, and its outcome does not change the returned status.
    getFirmwareAttrs(device);
    return transaction.getStatus();
}

void ProtocolIdentifier::getFirmwareAttrs(core::Device& device)
{
    QVK_SCOPE_TRACE();
    commands::fmi::GetLogPage getLogPage;
    getLogPage.mailboxCommand.subOpcode = wire::fmi::log_page_sub_opcode::firmwareImage;
    const core::CommandTransaction transaction = device.sendCommandWithoutData(getLogPage);
    const core::Payload& data = transaction.outputPayload;
    // A failed read or a page under 32 bytes returns silently and writes neither property.
    if (transaction.getStatus() != core::status::completedSuccessfully() || data.size() < imageInformationBytes) {
        return;
    }
    // The staged firmware is 8 characters at offset 14; the status byte follows at 22.
    const std::string staged = text(data.data(), 14, 8);
    const uint8_t lastUpdate = data.data()[22];
    device.setString(properties::StagedFirmware(), staged);
    device.setUint8(lastFirmwareUpdateStatus(), lastUpdate);
    QVK_LOG_INFO << "FMI Firmware Staged Firmware: " << staged;
    QVK_LOG_INFO << "FMI Firmware Last Firmware Update Status: " << unsigned{lastUpdate};
}

} // namespace qvk::protocol_identifiers::fmi
