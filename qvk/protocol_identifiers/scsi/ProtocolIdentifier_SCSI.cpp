/*
 * Fills a device's identity and capacity from SCSI commands. identify sends a standard INQUIRY
 * and, unless it fails or returns only zero bytes, hands the data to writeIdentity. writeIdentity
 * reads the vendor, product, revision and serial fields, and falls back to the Unit Serial Number
 * page when the serial field is empty. writeCapacity then runs whether or not INQUIRY succeeded,
 * and moves to READ CAPACITY (16) only when the 10-byte form reports the saturated last LBA. The
 * inquiry object is shared, so the page request reuses its allocation length.
 */
#include "qvk/protocol_identifiers/scsi/ProtocolIdentifier_SCSI.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "qvk/commands/commands_scsi/Commands_SCSI.h"
#include "qvk/core/Device.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/Strings.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/protocol_identifiers/IdentifierText.h"
#include "wire/Endian.h"

namespace qvk::protocol_identifiers::scsi {

namespace {

namespace properties = core::properties;

// Used both as the INQUIRY allocation length in CDB byte 4 and as the transfer size.
constexpr uint8_t inquiryAllocation = 0x80;
constexpr uint8_t unitSerialNumberPage = 0x80;
// The serial number's text starts after this many header bytes of the page.
constexpr uint32_t serialPageHeader = 4;
constexpr uint32_t serialPageField = 20;
constexpr uint32_t readCapacity10Bytes = 8;
constexpr uint32_t readCapacity16Bytes = 12;
// A READ CAPACITY (10) last LBA equal to this means the device is too large for 32 bits, and READ
// CAPACITY (16) is tried.
constexpr uint32_t saturatedLba = 0xFFFFFFFF;
// The vendor the inbox NVMe driver's translation layer reports.
constexpr char nvmeVendor[] = "NVMe";

// Standard INQUIRY fields: offset and length.
struct Field {
    // Used only in the warning that reports data too short for the field.
    const char* name;
    uint32_t offset;
    uint32_t length;
};
constexpr Field vendorField{"vendor identification", 8, 8};
constexpr Field productField{"product identification", 16, 16};
constexpr Field revisionField{"product revision level", 32, 4};
constexpr Field serialField{"serial number", 36, 8};

// Built on each call rather than held as a shared constant.
core::Property vendor()
{
    return core::Property("Vendor", "Vendor", "string");
}

// A null buffer or an empty one counts as all zero, so either makes identify skip the parsing.
bool allZero(const core::Payload& data)
{
    return data.data() == nullptr ||
           std::all_of(data.data(), data.data() + data.size(), [](uint8_t b) { return b == 0; });
}

// The cleaned field; absent (false) when the data end before it does. identify's steps
// below take its site, so that their lines name the operation.
bool readField(const core::LogSite& site, const core::Payload& data, const Field& field, std::string& text)
{
    // For example, the serial field needs 36 + 8 = 44 bytes, so a 40-byte answer leaves the field
    // unread and its text untouched.
    if (data.size() < field.offset + field.length) {
        QVK_LOG_AT(site, warning) << "Inquiry data too short for the " << field.name << ": " << data.size() << " bytes";
        return false;
    }
    text = core::strings::cleanString(
        std::string(reinterpret_cast<const char*>(data.data()) + field.offset, field.length));
    return true;
}

std::string serialFromPage80(const core::LogSite& site, core::Device& device, commands::scsi::Inquiry& inquiry)
{
    QVK_LOG_AT(site, debug)
        << "The serial number from regular inquiry is 0-length... its likely that the drive didn't fill "
           "it in. That is allowed per SCSI SPC-4. Reading Inquiry Page 0x80 to get the serial number!";
    // The same object as the standard INQUIRY: setting the first bit of byte 1 and the page code
    // in byte 2 turns it into a vital product data request with the same allocation length.
    inquiry.cdb.at(1) = 0x01;
    inquiry.cdb.at(2) = unitSerialNumberPage;
    const core::CommandTransaction transaction = device.sendCommandWithoutData(inquiry);
    const core::Payload& page = transaction.outputPayload;
    // A failed request, or a page holding only its header, gives an empty serial number.
    if (transaction.getStatus() != core::status::completedSuccessfully() || page.size() <= serialPageHeader) {
        return {};
    }
    // The page is as long as the target made it: a serial number shorter than the field
    // ends with the data.
    const std::uint32_t length = std::min(serialPageField, page.size() - serialPageHeader);
    return core::strings::cleanString(
        std::string(reinterpret_cast<const char*>(page.data()) + serialPageHeader, length));
}

void writeIdentity(const core::LogSite& site, core::Device& device, const core::Payload& data,
                   commands::scsi::Inquiry& inquiry)
{
    std::string vendorText;
    const bool hasVendor = readField(site, data, vendorField, vendorText);
    if (hasVendor) {
        device.setString(vendor(), vendorText);
    }
    // The inbox NVMe driver cuts the controller's model and revision to INQUIRY's field
    // widths: a longer text an earlier identifier read stays.
    const bool translatedNvme = hasVendor && vendorText == nvmeVendor;
    std::string model;
    if (readField(site, data, productField, model)) {
        QVK_LOG_AT(site, debug) << "Model number = " << model;
        const std::string current = device.getString(properties::ModelNumber());
        // Kept only when the stored model begins with the 16-character INQUIRY text, so a
        // 40-character model read earlier is not cut back.
        if (!(translatedNvme && current.compare(0, model.size(), model) == 0)) {
            device.setString(properties::ModelNumber(), model);
        }
        if (core::strings::contains(model, MAKER_NAME, true)) {
            device.setBool(properties::Vorax(), true);
        }
    }
    std::string firmware;
    if (readField(site, data, revisionField, firmware)) {
        QVK_LOG_AT(site, debug) << "Firmware = " << firmware;
        const std::string current = device.getString(properties::Firmware());
        // The stored firmware stays when the four-character revision matches its start or its end.
        const bool kept = translatedNvme && (core::strings::endsWith(current, firmware, false) ||
                                             core::strings::startsWith(current, firmware, false));
        if (!kept) {
            device.setString(properties::Firmware(), firmware);
        }
    }
    std::string serial;
    // A field the data doesn't reach leaves serial empty, which also leads to the page request.
    readField(site, data, serialField, serial);
    if (serial.empty()) {
        serial = serialFromPage80(site, device, inquiry);
    }
    QVK_LOG_AT(site, debug) << "Serial number = " << serial;
    // Written even when empty, replacing any serial number set earlier.
    device.setString(properties::SerialNumber(), serial);
}

void writeCapacity(const core::LogSite& site, core::Device& device)
{
    core::Payload none;
    commands::scsi::ReadCapacity10 readCapacity10;
    const core::CommandTransaction capacity10 = device.sendCommand(readCapacity10, none);
    if (capacity10.getStatus() != core::status::completedSuccessfully()) {
        return;
    }
    QVK_LOG_AT(site, debug) << "Parsing read capacity 10 data";
    // READ CAPACITY (10) holds the last LBA in bytes 0 to 3 and the block length in bytes 4 to 7,
    // both big-endian.
    core::Payload data = capacity10.outputPayload;
    if (data.size() < readCapacity10Bytes) {
        QVK_LOG_AT(site, warning) << "Read capacity 10 data too short: " << data.size() << " bytes";
        return;
    }
    uint64_t lba = wire::loadBigEndian(data.data(), 4);
    uint32_t blockLengthAt = 4;
    if (lba == saturatedLba) {
        commands::scsi::ReadCapacity16 readCapacity16;
        const core::CommandTransaction capacity16 = device.sendCommand(readCapacity16, none);
        if (capacity16.getStatus() == core::status::completedSuccessfully() &&
            capacity16.outputPayload.size() >= readCapacity16Bytes) {
            QVK_LOG_AT(site, debug) << "Parsing read capacity 16 data";
            data = capacity16.outputPayload;
            // READ CAPACITY (16) holds an 8-byte last LBA followed by the block length at bytes 8
            // to 11.
            blockLengthAt = 8;
            lba = wire::loadBigEndian(data.data(), 8);
        } else if (capacity16.getStatus() == core::status::completedSuccessfully()) {
            QVK_LOG_AT(site, warning) << "Read capacity 16 data too short: " << capacity16.outputPayload.size()
                                      << " bytes";
        }
    }
    // Set once READ CAPACITY (10) succeeded with enough bytes, even if the block length below is
    // then rejected.
    device.setBool(properties::DownloadMicrocodePossible(), true);
    const uint64_t blockLength = wire::loadBigEndian(data.data() + blockLengthAt, 4);
    // The last LBA counts blocks of that length: neither is taken without the other.
    if (!core::isSupportedSectorSize(blockLength)) {
        QVK_LOG_AT(site, warning) << "Ignoring the read capacity data: unsupported block length " << blockLength;
        return;
    }
    device.setUint64(properties::MaximumLBA(), lba);
    device.setUint64(properties::SectorSize(), blockLength);
}

} // namespace

core::Status ProtocolIdentifier::identify(core::Device& device)
{
    QVK_SCOPE_TRACE();
    core::Status result = core::status::notRun();
    // Without the SCSI command set nothing is sent, and notRun is returned.
    if (!device.supportsCommandSet(constants::COMMAND_SET_SCSI)) {
        return result;
    }
    commands::scsi::Inquiry inquiry;
    // Byte 3 holds the high byte of the allocation length; cleared, byte 4 alone sets it to 0x80.
    inquiry.cdb.at(3) = 0x00;
    inquiry.cdb.at(4) = inquiryAllocation;
    inquiry.transferBytes = inquiryAllocation;
    core::Payload none;
    const core::CommandTransaction transaction = device.sendCommand(inquiry, none);
    result = transaction.getStatus();
    if (result == core::status::completedSuccessfully()) {
        QVK_LOG_DEBUG << "Parsing inquiry data";
        if (!allZero(transaction.outputPayload)) {
            writeIdentity(QVK_LOG_SITE(), device, transaction.outputPayload, inquiry);
        }
    }
    // Runs even when INQUIRY failed, but its outcome never changes the returned status.
    writeCapacity(QVK_LOG_SITE(), device);
    return result;
}

std::unique_ptr<core::ProtocolIdentifier> ProtocolIdentifier::clone() const
{
    auto copy = std::make_unique<ProtocolIdentifier>();
    copy->copyFrom(*this);
    return copy;
}

void ProtocolIdentifier::copyFrom(const ProtocolIdentifier& other)
{
    core::ProtocolIdentifier::copyFrom(other);
}

} // namespace qvk::protocol_identifiers::scsi
