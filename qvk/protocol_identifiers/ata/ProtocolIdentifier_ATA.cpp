/*
 * Fills a drive's property map from its ATA IDENTIFY DEVICE data, and checks that data's integrity
 * checksum. identify reads 512 bytes through an ATA command, or through SMART when ATA is not
 * supported. IdentifyWords then reads little-endian words, dwords, qwords and ATA byte-swapped
 * text from it. writeIdentity sets the serial, firmware, model and error text, and
 * writeCapabilities sets capacity, sector size, security, power and SATA flags. Flags that depend
 * on other properties (IDE mode, the maker flag) are adjusted last, after both writers have run.
 */
#include "qvk/protocol_identifiers/ata/ProtocolIdentifier_ATA.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "qvk/commands/commands_ata/Commands_ATA.h"
#include "qvk/commands/commands_smart/Commands_SMART.h"
#include "qvk/core/Device.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/Strings.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/protocol_identifiers/IdentifierText.h"
#include "wire/Endian.h"

namespace qvk::protocol_identifiers::ata {

namespace {

namespace properties = core::properties;

// Every offset read below lies inside this many bytes; identify and validateIdentifyChecksum
// reject shorter payloads first.
constexpr uint32_t identifySize = 512;
constexpr uint32_t signatureOffset = 510;
constexpr uint32_t checksumOffset = 511;
constexpr uint8_t checksumSignature = 0xA5;
constexpr uint32_t lba28Saturated = 0x0FFFFFFF;
constexpr char bootloaderModel[] = "VoraxBootloader";

// A view of IDENTIFY DEVICE data that holds at least identifySize bytes.
class IdentifyWords {
public:
    // Holds a pointer only, so the payload must outlive the view and hold at least identifySize
    // bytes. No accessor checks bounds.
    explicit IdentifyWords(const uint8_t* data) : data_(data) {}

    uint16_t word(std::size_t index) const { return wire::loadLe16(data_ + 2 * index); }
    bool bit(std::size_t index, unsigned bit) const { return ((word(index) >> bit) & 1) != 0; }
    // The lower word is the low half: words 60 = 0x1234 and 61 = 0x0001 give 0x00011234.
    uint32_t dword(std::size_t index) const { return word(index) | uint32_t{word(index + 1)} << 16; }
    uint64_t qword(std::size_t index) const { return dword(index) | uint64_t{dword(index + 2)} << 32; }

    // The words as ATA text: the first character in each word's high byte, every byte
    // outside 21h-7Ah a blank.
    std::string rawText(std::size_t firstWord, std::size_t words) const
    {
        std::string text;
        text.reserve(2 * words);
        for (std::size_t index = firstWord; index < firstWord + words; ++index) {
            // ATA stores the first character in the high byte. Bytes 0x45, 0x53 read as "SE", and
            // any byte outside the range, including a NUL, becomes a blank.
            for (const uint8_t byte : {data_[2 * index + 1], data_[2 * index]}) {
                text += byte >= 0x21 && byte <= 0x7A ? static_cast<char>(byte) : ' ';
            }
        }
        return text;
    }
    std::string text(std::size_t firstWord, std::size_t words) const
    {
        // cleanString gets the blank-filled text; bootloader detection in writeIdentity uses
        // rawText instead.
        return core::strings::cleanString(rawText(firstWord, words));
    }

private:
    const uint8_t* data_;
};

const char* negotiatedSpeed(uint16_t word77)
{
    // Bits 1-3 of word 77 select the speed. For example, word 0x0006 gives (6 >> 1) & 7 = 3, which
    // is "6.0 Gbs"; 0 and 4-7 give "Unknown".
    switch ((word77 >> 1) & 0x7) {
    case 1:
        return "1.5 Gbs";
    case 2:
        return "3.0 Gbs";
    case 3:
        return "6.0 Gbs";
    default:
        return "Unknown";
    }
}

core::Property normalSecurityEraseUnit()
{
    return core::Property("NormalSecurityEraseUnit", "Normal Security Erase Unit", "uint32");
}
core::Property enhancedSecurityEraseUnit()
{
    return core::Property("EnhancedSecurityEraseUnit", "Enhanced Security Erase Unit", "uint32");
}
core::Property wwid()
{
    return core::Property("WWID", "WWID", "uint64");
}
core::Property sataGeneration(int generation)
{
    const std::string number = std::to_string(generation);
    return core::Property("SataGen" + number, "Sata Gen " + number + " Support", "boolean");
}
core::Property trimSize()
{
    return core::Property("TrimSize", "Trim Size", "uint16");
}
core::Property sataNegotiatedSpeed()
{
    return core::Property("SataNegotiatedSpeed", "Sata Negotiated Speed", "string");
}

void writeIdentity(core::Device& device, const IdentifyWords& id)
{
    const std::string serial = id.text(10, 10);
    const std::string firmware = id.text(23, 4);
    // A drive running the maker's boot loader names it somewhere in its model field.
    const bool bootloader = core::strings::contains(id.rawText(27, 20), bootloaderModel, true);
    // The boot loader check is case-insensitive on the raw text, and a match replaces the whole
    // model with the fixed name.
    const std::string model = bootloader ? std::string(bootloaderModel) : id.text(27, 20);
    device.setString(properties::SerialNumber(), serial);
    device.setString(properties::Firmware(), firmware);
    device.setString(properties::ModelNumber(), model);
    // Only ever set true here; a drive whose model lacks the name keeps whatever Vorax value it
    // already had.
    if (core::strings::contains(model, MAKER_NAME, true)) {
        device.setBool(properties::Vorax(), true);
    }
    std::string errorText = id.text(140, 10);
    // Words 140-149 take precedence; the serial stands in only when they are blank and it starts
    // with '*'.
    if (errorText.empty() && !serial.empty() && serial.front() == '*') {
        errorText = serial;
    }
    device.setString(properties::ErrorString(), errorText);
}

void writeCapabilities(core::Device& device, const IdentifyWords& id)
{
    const uint32_t lba28 = id.dword(60);
    // A saturated 28-bit count means the real count is in the 48-bit field at words 100-103. For
    // example, words 60-61 holding 1000 sectors give MaximumLBA 999.
    const uint64_t sectors = lba28 == lba28Saturated ? id.qword(100) : lba28;
    device.setUint64(properties::MaximumLBA(), sectors - 1);
    device.setBool(properties::EnhancedSecurityExtendedTimeReported(), id.bit(89, 15));
    device.setBool(properties::EnhancedSecurityEraseReported(), id.bit(128, 5));
    // The top bit is masked off before scaling. For example, word 89 = 0x8005 gives 5 * 120 = 600.
    device.setUint32(normalSecurityEraseUnit(), uint32_t{id.word(89) & 0x7FFFu} * 120);
    device.setUint32(enhancedSecurityEraseUnit(), uint32_t{id.word(90) & 0x7FFFu} * 120);
    device.setBool(properties::TrimSupported(), id.bit(169, 0));
    device.setBool(properties::HDD(), id.word(217) != 1);
    // Set to 512 first, so that value stays when word 106 is invalid or reports an unsupported
    // size.
    device.setUint32(properties::SectorSize(), 512);
    // Words 117-118 count 16-bit words, valid when word 106 says so.
    if ((id.word(106) & 0xC000) == 0x4000 && id.bit(106, 12)) {
        const uint64_t logicalSector = 2 * uint64_t{id.dword(117)};
        if (core::isSupportedSectorSize(logicalSector)) {
            device.setUint32(properties::SectorSize(), static_cast<uint32_t>(logicalSector));
        } else {
            QVK_LOG_WARNING << "Ignoring the unsupported logical sector size " << logicalSector;
        }
    }
    device.setUint64(wwid(), id.qword(108));
    device.setBool(properties::SecurityFrozen(), id.bit(128, 3));
    device.setBool(properties::SecurityLocked(), id.bit(128, 2));
    device.setBool(properties::SecurityEnabled(), id.bit(128, 1));
    device.setBool(properties::SecuritySupported(), id.bit(128, 0));
    device.setBool(properties::SMARTEnabled(), id.bit(85, 0));
    device.setBool(properties::DIPMSupported(), id.bit(78, 3));
    device.setBool(properties::DIPMEnabled(), id.bit(79, 3));
    device.setBool(properties::WriteCacheSupported(), id.bit(82, 5));
    device.setBool(properties::WriteCacheEnabled(), id.bit(85, 5));
    device.setBool(properties::AccessibleMaxAddressSupported(), id.bit(119, 8));
    device.setBool(properties::SSCEnabled(), id.bit(129, 1));
    device.setBool(properties::TCGSupported(), id.bit(48, 0));
    device.setBool(properties::DigitalFenceSupported(), id.bit(157, 0));
    device.setBool(properties::RemoteSecureEraseSupported(), id.bit(157, 1));
    // Only supported generations (bits 1-3 of word 76) get a property. Unsupported ones are left
    // absent, not set false.
    for (int generation = 1; generation <= 3; ++generation) {
        if (id.bit(76, static_cast<unsigned>(generation))) {
            device.setBool(sataGeneration(generation), true);
        }
    }
    device.setBool(properties::EDriveSupported(), id.bit(69, 7));
    device.setBool(properties::SanitizeSupported(), id.bit(59, 12));
    device.setBool(properties::SanitizeCryptoScrambleSupported(), id.bit(59, 13));
    device.setBool(properties::SanitizeBlockEraseSupported(), id.bit(59, 15));
    device.setBool(properties::SMARTSelfTestSupported(), id.bit(84, 1));
    device.setUint16(trimSize(), id.word(105));
    device.setUint16(properties::PhyConfig(), id.word(138));
    device.setString(sataNegotiatedSpeed(), negotiatedSpeed(id.word(77)));
}

} // namespace

// Returns notRun if the drive supports neither ATA nor SMART. It returns the command's status
// unchanged when the payload is missing or shorter than 512 bytes, and writes nothing in that
// case.
core::Status ProtocolIdentifier::identify(core::Device& device)
{
    QVK_SCOPE_TRACE();
    core::Status result = core::status::notRun();
    core::Payload identifyData;
    core::Payload none;
    // ATA is tried first; the SMART IDENTIFY is sent only to a drive without the ATA command set.
    if (device.supportsCommandSet(constants::COMMAND_SET_ATA)) {
        // CSMI drives skip the preliminary CheckPowerMode and go straight to IDENTIFY.
        if (!device.getBool(properties::CSMI())) {
            QVK_LOG_DEBUG << "Attempting CheckPowerMode first to clear potential PIO errors";
            commands::ata::CheckPowerMode checkPowerMode;
            // Sent only to clear a sticky abort; what it answers does not matter.
            device.sendCommand(checkPowerMode, none);
        }
        commands::ata::IdentifyDevice identifyDevice;
        const core::CommandTransaction transaction = device.sendCommand(identifyDevice, none);
        result = transaction.getStatus();
        if (result == core::status::completedSuccessfully()) {
            identifyData = transaction.outputPayload;
        }
    } else if (device.supportsCommandSet(constants::COMMAND_SET_SMART)) {
        commands::smart::IdentifyDevice identifyDevice;
        const core::CommandTransaction transaction = device.sendCommand(identifyDevice, none);
        result = transaction.getStatus();
        if (result == core::status::completedSuccessfully()) {
            identifyData = transaction.outputPayload;
        }
    }
    if (identifyData.data() == nullptr || identifyData.size() < identifySize) {
        return result;
    }
    const IdentifyWords id(identifyData.data());
    writeIdentity(device, id);
    writeCapabilities(device, id);
    // Only ever set true here; a drive in IDE mode keeps its previous value.
    if (!device.getBool(properties::ControllerIDEMode())) {
        device.setBool(properties::DownloadMicrocodePossible(), true);
    }
    // The maker's vendor-specific bits mean nothing on another maker's drive.
    if (!device.getBool(properties::Vorax())) {
        device.setBool(properties::DigitalFenceSupported(), false);
        device.setBool(properties::RemoteSecureEraseSupported(), false);
    }
    return result;
}

// Three cases: signature 0xA5 requires a valid checksum, signature 0 passes if any byte is
// nonzero, and any other signature passes without a check.
bool ProtocolIdentifier::validateIdentifyChecksum(const core::Payload& identifyData)
{
    const uint8_t* data = identifyData.data();
    if (data == nullptr || identifyData.size() < identifySize) {
        QVK_LOG_DEBUG << "Identify payload either empty or smaller than expected.";
        return false;
    }
    const uint8_t signature = data[signatureOffset];
    if (signature == checksumSignature) {
        QVK_LOG_INFO << "Checksum signature matched expected..." << unsigned{signature};
        uint8_t sum = 0;
        // Bytes 0 through 510 are summed modulo 256.
        for (uint32_t index = 0; index <= signatureOffset; ++index) {
            sum = static_cast<uint8_t>(sum + data[index]);
        }
        // The checksum must bring the total to zero mod 256. A sum of 0x37 needs byte 511 = 0xC9,
        // and a sum of 0 needs 0, because 0x100 truncates to 0.
        return data[checksumOffset] == static_cast<uint8_t>(0x100 - sum);
    }
    if (signature == 0) {
        QVK_LOG_DEBUG << "Checksum signature was 0... will check for any nonzero data ";
        // The whole payload is scanned, including any bytes past 512, so all-zero data is
        // rejected.
        return std::any_of(data, data + identifyData.size(), [](uint8_t byte) { return byte != 0; });
    }
    QVK_LOG_DEBUG << "Checksum signature was: " << unsigned{signature};
    return true;
}

} // namespace qvk::protocol_identifiers::ata
