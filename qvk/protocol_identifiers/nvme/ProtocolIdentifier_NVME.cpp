/*
 * Reads Identify Controller through the "NVME" command set and writes identity, capability,
 * log-page, optional-command and version-gated properties, plus the device's firmware activation
 * fields. It then calls setupNamespaceId, which settles "NamespaceId" and returns that namespace's
 * Identify data. When that data holds 4096 bytes and the ID is not FFFFFFFFh, writeNamespace
 * decodes capacity, LBA format, protection and sector sizes. ControllerData wraps a raw pointer
 * with little-endian field, byte, bit and text readers that do no bounds checks, so callers first
 * confirm 4096 bytes. Through "MMIO" only a register read is sent.
 */
#include "qvk/protocol_identifiers/nvme/ProtocolIdentifier_NVME.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "qvk/commands/commands_mmio/Commands_MMIO.h"
#include "qvk/commands/commands_nvme/Commands_NVME.h"
#include "qvk/core/Device.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/Strings.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/protocol_identifiers/IdentifierText.h"
#include "qvk/protocol_identifiers/nvme/NamespaceSupport.h"
#include "wire/Endian.h"
#include "wire/nvme/Admin.h"

namespace qvk::protocol_identifiers::nvme {

namespace {

namespace properties = core::properties;

// Either ID, or MAKER_NAME found in the model string, sets the Vorax property.
constexpr uint16_t makerVendorIds[] = {0x7A51, 0x5E2D};
// The last 1024 bytes of the 4096-byte Identify data (3072 + 1024 = 4096) are copied raw into
// VendorUniqueIdentifyPayload.
constexpr uint32_t vendorSpecificOffset = 3072;
constexpr uint32_t vendorSpecificBytes = 1024;
// Byte 319 counts in these units: a value of 2 gives 8192 bytes and 0 gives 0.
constexpr uint64_t firmwareGranularityUnit = 4096;

// Identify Controller data of at least identifyDataBytes bytes.
class ControllerData {
public:
    // Only the pointer is kept, so the payload it points into must outlive this object.
    explicit ControllerData(const uint8_t* data) : data_(data) {}

    // Assembles size bytes at offset into a little-endian number, for example 2 bytes for the
    // vendor ID at 0.
    uint64_t field(uint32_t offset, uint32_t size) const { return wire::loadLittleEndian(data_ + offset, size); }
    uint8_t byte(uint32_t offset) const { return data_[offset]; }
    bool bit(uint32_t offset, unsigned bit) const { return ((data_[offset] >> bit) & 1) != 0; }
    std::string text(uint32_t offset, uint32_t length) const
    {
        return core::strings::cleanString(std::string(reinterpret_cast<const char*>(data_) + offset, length));
    }
    const uint8_t* at(uint32_t offset) const { return data_ + offset; }

private:
    const uint8_t* data_;
};

// Builds a property definition on the spot for keys that have no accessor in core::properties.
core::Property defined(const char* key, const char* displayName, const char* type)
{
    return core::Property(key, displayName, type);
}

// A version of at least major.minor; a 2.0 controller is newer than 1.4.
bool atLeast(uint16_t major, uint8_t minor, uint16_t wantedMajor, uint8_t wantedMinor)
{
    // Pairs compare major first and look at the minor only when majors are equal: 1.3 against 1.4
    // is false, 1.4 against 1.4 is true.
    return std::pair(major, minor) >= std::pair(wantedMajor, wantedMinor);
}

// Whether the controller can start new firmware without a reset (FRMW bit 4).
bool activatesWithoutReset(const ControllerData& id)
{
    return wire::nvme::firmware_updates::activationWithoutReset.isSet(id.byte(wire::nvme::firmware_updates::offset));
}

// The time MTFA gives, which bounds only an activation without a reset: none where the
// controller cannot activate so or gives no time.
std::optional<std::chrono::milliseconds> activationTime(const ControllerData& id)
{
    namespace mtfa = wire::nvme::firmware_activation_time;
    const uint64_t units = id.field(mtfa::offset, 2);
    // A controller that needs a reset, or a zero field, yields nullopt rather than a zero
    // duration; otherwise units are multiplied by mtfa::milliseconds per unit.
    if (!activatesWithoutReset(id) || units == 0) {
        return std::nullopt;
    }
    return std::chrono::milliseconds(units * mtfa::milliseconds);
}

// Bits 1, 4 and 5 of byte 261 set flags only to true, so a clear bit leaves its property absent;
// the PEL maximum size at 352 is written only alongside bit 4.
void writeLogPageSupport(core::Device& device, const ControllerData& id)
{
    if (id.bit(261, 1)) {
        device.setBool(defined("SupportCommandEffectsLog", "Support Command Effects Log", "boolean"), true);
    }
    if (id.bit(261, 4)) {
        device.setBool(defined("SupportPersistentEventLog", "Support Persistent Event Log", "boolean"), true);
        device.setUint32(defined("PELLogSizeMax", "PEL Log Size Max", "uint32"),
                         static_cast<uint32_t>(id.field(352, 4)));
    }
    if (id.bit(261, 5)) {
        device.setBool(
            defined("SupportCommandEffectsLogEnhancements", "Support Command Effects Log Enhancements", "boolean"),
            true);
    }
}

// The gates build on each other: a 1.3 controller gets the 1.1, 1.2 and 1.3 flags and the sanitize
// rows, but not the 1.4 flag; no flag is ever written false.
void writeVersionGates(core::Device& device, const ControllerData& id, uint16_t major, uint8_t minor)
{
    if (atLeast(major, minor, 1, 1)) {
        device.setBool(properties::NVMe1Point1OrGreater(), true);
    }
    if (atLeast(major, minor, 1, 2)) {
        device.setBool(properties::NVMe1Point2OrGreater(), true);
    }
    if (atLeast(major, minor, 1, 3)) {
        device.setBool(properties::NVMe1Point3OrGreater(), true);
        // Bit 0 is crypto scramble, bit 1 block erase, bit 2 overwrite; SanitizeSupported looks at
        // the whole 32-bit field, so 0x3 gives crypto and block true, overwrite false and
        // supported true.
        const auto sanitize = static_cast<uint32_t>(id.field(328, 4));
        device.setBool(properties::SanitizeBlockEraseSupported(), ((sanitize >> 1) & 1) != 0);
        device.setBool(properties::SanitizeCryptoScrambleSupported(), (sanitize & 1) != 0);
        device.setBool(defined("SanitizeOverwriteSupported", "Sanitize Overwrite Supported", "boolean"),
                       ((sanitize >> 2) & 1) != 0);
        device.setBool(properties::SanitizeSupported(), sanitize != 0);
        device.setUint32(properties::FirmwareUpdateGranularityRequirements(),
                         static_cast<uint32_t>(id.byte(319) * firmwareGranularityUnit));
    }
    if (atLeast(major, minor, 1, 4)) {
        device.setBool(properties::NVMe1Point4OrGreater(), true);
    }
}

// Each of the eight bits of byte 520 becomes a uint16 property of 0 or 1; the table keeps each bit
// next to its property.
void writeOptionalCommands(core::Device& device, const ControllerData& id)
{
    struct Row {
        core::Property definition;
        unsigned bit;
    };
    const Row rows[] = {
        {defined("OptionalNVMCompareSupported", "Optional NVM Compare Command Supported", "boolean"), 0},
        {defined("OptionalNVMWriteUncorrectableSupported", "Optional NVM Write Uncorrectable Command Supported",
                 "boolean"),
         1},
        {defined("OptionalNVMDatasetMgmtSupported", "Optional NVM Dataset Management Command Supported", "boolean"), 2},
        {properties::OptionalNVMWriteZeroesSupported(), 3},
        {properties::OptionalNVMSaveFieldSupported(), 4},
        {properties::OptionalNVMReservationsSupported(), 5},
        {properties::OptionalNVMTimestampSupported(), 6},
        {properties::OptionalNVMVerifySupported(), 7},
    };
    for (const Row& row : rows) {
        // Every row is written, so a clear bit stores 0 instead of leaving the property absent.
        device.setUint16(row.definition, id.bit(520, row.bit) ? 1 : 0);
    }
}

// The controller rows of identify, which logs at site.
void writeController(const core::LogSite& site, core::Device& device, const ControllerData& id)
{
    // Stored as raw bytes, not decoded.
    device.properties.add(
        core::Property(properties::VendorUniqueIdentifyPayload(), id.at(vendorSpecificOffset), vendorSpecificBytes));
    const std::string model = id.text(24, 40);
    device.setString(properties::ModelNumber(), model);
    const auto vendorId = static_cast<uint16_t>(id.field(0, 2));
    QVK_LOG_AT(site, info) << "idData->PCIVendorID = " << vendorId;
    const bool makerVendor = vendorId == makerVendorIds[0] || vendorId == makerVendorIds[1];
    if (makerVendor || core::strings::contains(model, MAKER_NAME, true)) {
        device.setBool(properties::Vorax(), true);
    }
    writeLogPageSupport(device, id);
    device.setString(properties::Firmware(), id.text(64, 8));
    device.setString(properties::SerialNumber(), id.text(4, 20));
    device.setUint8(defined("MaximumDataTransferSize", "Maximum Data Transfer Size", "uint8"), id.byte(77));
    device.setUint16(properties::NVMeControllerID(), static_cast<uint16_t>(id.field(78, 2)));
    // Kept on the device object rather than as properties; the activation time exists only when
    // activation without a reset is possible.
    device.activatesFirmwareWithoutReset = activatesWithoutReset(id);
    device.firmwareActivationTime = activationTime(id);
    device.setUint16(defined("NumErrorLogPageEntries", "Number Error Log Page Entries", "uint16"), id.byte(262));
    device.setBool(properties::TCGSupported(), id.bit(256, 0));
    device.setBool(properties::TrimSupported(), id.bit(520, 2));
    device.setBool(properties::DirectivesSupported(), id.bit(256, 5));
    device.setBool(properties::NamespaceManagementSupported(), id.bit(256, 3));
    device.setBool(properties::SelfTestSupported(), id.bit(256, 4));
    device.setBool(defined("FormatNVMSupported", "Format NVM Supported", "boolean"), id.bit(256, 1));
    device.setBool(defined("FormatNVMCryptoEraseSupported", "Format NVM Crypto Erase Supported", "boolean"),
                   id.bit(524, 2));
    // The version is spread over three fields: major in the two bytes at 82, minor at 81, tertiary
    // at 80.
    const auto major = static_cast<uint16_t>(id.field(82, 2));
    const uint8_t minor = id.byte(81);
    device.setUint16(properties::NVMeMajorVersion(), major);
    // Only the stored property becomes 1; major stays 0 for writeVersionGates, so such a
    // controller gets none of the version flags or sanitize rows.
    if (major == 0) {
        // Controllers before 1.2 may leave the version empty: they are 1.0 or 1.1.
        device.setUint32(properties::NVMeMajorVersion(), 1);
    }
    device.setUint8(defined("NVMeMinorVersion", "NVMe Minor Version", "uint16"), minor);
    device.setUint8(defined("NVMeTertiaryVersion", "NVMe Tertiary Version", "uint16"), id.byte(80));
    writeVersionGates(device, id, major, minor);
    // Any of the low three bits of byte 312 marks RPMB support; the access size from byte 315 is
    // written only then.
    if ((id.byte(312) & 0x7) != 0) {
        device.setBool(defined("RPMBSupported", "Replay Protected Memory Block Supported", "boolean"), true);
        device.setUint32(defined("RPMBAccessSize", "Replay Protected Memory Block Access Size", "uint8"), id.byte(315));
    }
    // setupNamespaceId, called after writeController, reads this count together with
    // NamespaceManagementSupported to choose its rule; with short controller data neither is
    // written.
    device.setUint32(properties::NumberOfNamespacesSupported(), static_cast<uint32_t>(id.field(516, 4)));
    writeOptionalCommands(device, id);
    device.setBool(properties::TelemetryLogSupported(), id.bit(261, 3));
}

// The namespace rows of identify, which logs at site.
void writeNamespace(const core::LogSite& site, core::Device& device, const uint8_t* data)
{
    // Byte 26 holds the format index in its low nibble (0 to 15) and the extended-metadata flag in
    // bit 4.
    const uint8_t formatted = data[26];
    const uint8_t format = formatted & 0x0F;
    const bool extended = (formatted & 0x10) != 0;
    // Format descriptors are 4 bytes each from offset 128: format 3 starts at 140, with two bytes
    // of metadata size then a power-of-two data size shift.
    const uint8_t* descriptor = data + 128 + 4 * format;
    const auto metadataSize = static_cast<uint16_t>(wire::loadLittleEndian(descriptor, 2));
    const uint8_t dataSizeShift = descriptor[2];
    // A shift of 9 gives 512 and 12 gives 4096; 64 or more gives 0 instead of an undefined shift.
    const uint64_t dataSize = dataSizeShift < 64 ? uint64_t{1} << dataSizeShift : 0;
    // The namespace's size counts blocks of that size: neither is taken without the other.
    const bool sized = core::isSupportedSectorSize(dataSize);
    if (sized) {
        // The first 8 bytes count blocks, so a namespace of 1000 blocks gets MaximumLBA 999.
        device.setUint64(properties::MaximumLBA(), wire::loadLittleEndian(data, 8) - 1);
    } else {
        QVK_LOG_AT(site, warning) << "Ignoring the namespace's size: unsupported LBA data size 2^"
                                  << unsigned{dataSizeShift};
    }
    device.setUint8(properties::EndToEndDataProtCapabilities(), data[28]);
    device.setUint8(properties::NumLBAFormats(), data[25]);
    device.setUint8(properties::ProtectionInformation(), data[29] & 0x7);
    device.setUint8(properties::ProtectionInformationLocation(), (data[29] >> 3) & 0x1);
    device.setUint8(properties::MetadataSetting(), extended ? 1 : 0);
    device.setUint16(properties::LBAFormat(), format);
    device.setUint16(properties::MetadataSize(), metadataSize);
    if (sized) {
        // An extended format carries each block's metadata with it: at most 64 KiB more.
        const auto blockSize = static_cast<uint32_t>(dataSize);
        device.setUint32(properties::SectorDataSize(), blockSize);
        // With 512 data bytes and 8 of metadata, an extended format gives SectorSize 520 and a
        // separate one 512.
        device.setUint32(properties::SectorSize(), extended ? blockSize + metadataSize : blockSize);
    }
}

} // namespace

core::Status ProtocolIdentifier::identify(core::Device& device)
{
    QVK_SCOPE_TRACE();
    core::Status result = core::status::notRun();
    core::Payload namespaceData;
    // Sent where a command carries no data to the device.
    core::Payload none;
    if (device.supportsCommandSet(constants::COMMAND_SET_NVME)) {
        commands::nvme::Identify identifyController;
        identifyController.setCNS(cnsController);
        const core::CommandTransaction transaction = device.sendCommand(identifyController, none);
        // Success is recorded once the command was sent, whatever it returned.
        result = core::status::completedSuccessfully();
        core::Payload controllerData;
        // A failed command leaves controllerData empty, so the length check below rejects it.
        if (transaction.getStatus() == core::status::completedSuccessfully()) {
            controllerData = transaction.outputPayload;
        }
        if (controllerData.size() < identifyDataBytes) {
            QVK_LOG_WARNING << "Not parsing controller identify data. Not enough bytes: " << controllerData.size();
        } else {
            QVK_LOG_DEBUG << "Parsing controller identify data";
            writeController(QVK_LOG_SITE(), device, ControllerData(controllerData.data()));
        }
        // Must follow writeController, whose namespace count and management flag this step reads.
        namespaceData = setupNamespaceId(device);
    } else if (device.supportsCommandSet(constants::COMMAND_SET_MMIO)) {
        commands::mmio::Identify identifyRegisters;
        // The register read only shows the controller answers; nothing is decoded from it.
        device.sendCommand(identifyRegisters, none);
        result = core::status::completedSuccessfully();
    }
    // Namespace data is decoded only for a settled ID other than FFFFFFFFh; on the MMIO path
    // namespaceData stays empty and the warning reports 0 bytes.
    const bool hasNamespace = device.properties.contains(properties::NamespaceId()) &&
                              device.getUint32(properties::NamespaceId()) != noNamespace;
    if (namespaceData.size() >= identifyDataBytes && hasNamespace) {
        QVK_LOG_DEBUG << "Parsing namespace identify data";
        writeNamespace(QVK_LOG_SITE(), device, namespaceData.data());
    } else {
        QVK_LOG_WARNING << "Not parsing namespace identify data. Not enough bytes: " << namespaceData.size();
    }
    return result;
}

core::Payload ProtocolIdentifier::getIdentifyNamespaceForThisDeviceViaNVMeCommands(core::Device& device)
{
    QVK_SCOPE_TRACE();
    // Without a NamespaceId this logs an error and returns an empty payload instead of sending a
    // command.
    if (!device.properties.contains(properties::NamespaceId())) {
        QVK_LOG_ERROR << "Somehow we got to getIdentifyNamespaceForThisDeviceViaNVMeCommands() without a NSID or "
                         "LUN... should it have been 0xFFFFFFFF?";
        return {};
    }
    const uint32_t nsid = device.getUint32(properties::NamespaceId());
    if (nsid == noNamespace) {
        return {};
    }
    const core::CommandTransaction transaction = identifyNamespace(device, nsid);
    // A failed command yields an empty payload, never its partial output.
    return transaction.getStatus() == core::status::completedSuccessfully() ? transaction.outputPayload
                                                                            : core::Payload();
}

} // namespace qvk::protocol_identifiers::nvme
