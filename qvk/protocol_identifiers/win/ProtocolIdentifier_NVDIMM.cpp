/*
 * Reads a Windows storage-class-memory device's identity and health through property queries on
 * its device path. identify opens a connection and then queries three pages in turn: device
 * information, firmware information and management status. A page the driver refuses is logged
 * with the system error, and the other pages are still read. Answer limits every read to the bytes
 * the driver returned, so each loader checks offsets before reading and writes only the properties
 * it can fill. The status returned is the connection's open status; page failures don't change it.
 */
#include "qvk/protocol_identifiers/win/ProtocolIdentifier_NVDIMM.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>

#include <boost/format.hpp>

#include "platform/win32/Errors.h"
#include "platform/win32/Scm.h"
#include "qvk/connections/win/connection_path/Connection_Path.h"
#include "qvk/core/Device.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Payload.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/Strings.h"
#include "qvk/protocol_identifiers/IdentifierText.h"
#include "wire/Endian.h"

namespace qvk::protocol_identifiers::nvdimm {

namespace {

namespace properties = core::properties;
using connections::path::Connection;

// One buffer of this size carries both the query header in and the answer out.
constexpr DWORD queryBufferBytes = 0xFFFF;
constexpr DWORD queryHeaderBytes = 20;
constexpr uint64_t notReported = 0xFFFFFFFFFFFFFFFFull;
constexpr uint64_t blockBytes = 4096;
constexpr uint32_t maximumStatusEntries = SCM_PD_MAX_OPERATIONAL_STATUS;
// Offset of the first slot's revision; adding a slot's size times its index reaches that slot's
// revision.
constexpr std::size_t revisionAt =
    offsetof(SCM_PD_FIRMWARE_INFO, Slots) + offsetof(SCM_PD_FIRMWARE_SLOT_INFO, Revision);
constexpr std::size_t reasonsAt = offsetof(SCM_PD_MANAGEMENT_STATUS, AdditionalReasons);

// One property query's answer: the buffer and the bytes the driver returned.
class Answer {
public:
    // Returned bytes are clamped to the buffer size, so has() never admits an offset beyond the
    // buffer.
    explicit Answer(core::Payload buffer, DWORD returned)
        : buffer_(std::move(buffer)), returned_(std::min<DWORD>(returned, buffer_.size()))
    {}

    // For example, with 40 bytes returned, has(36, 4) holds but has(36, 8) doesn't.
    bool has(std::size_t offset, std::size_t size) const { return offset + size <= returned_; }
    uint64_t number(std::size_t offset, std::size_t size) const
    {
        return wire::loadLittleEndian(buffer_.data() + offset, size);
    }
    std::string text(std::size_t offset, std::size_t length) const
    {
        return textAt(buffer_.data(), returned_, offset, length);
    }
    DWORD returned() const { return returned_; }

private:
    core::Payload buffer_;
    DWORD returned_;
};

// The property query of one page; nothing when the driver refuses it.
std::optional<Answer> query(const Connection& connection, SCM_PD_PROPERTY_ID property)
{
    core::Payload buffer(queryBufferBytes);
    SCM_PD_PROPERTY_QUERY header{};
    header.Version = queryHeaderBytes;
    header.Size = queryHeaderBytes;
    header.PropertyId = property;
    header.QueryType = ScmPhysicalDeviceQuery_Descriptor;
    // Only the header's fixed part is copied; the rest of the zero-filled buffer follows it as the
    // additional parameters.
    std::memcpy(buffer.data(), &header, offsetof(SCM_PD_PROPERTY_QUERY, AdditionalParameters));
    DWORD returned = 0;
    // The error is cleared first, so a failure that sets no error is logged by failed() as 0.
    SetLastError(0);
    if (connections::path::synchronousDeviceIoControl(connection.getHandle(), IOCTL_SCM_PD_QUERY_PROPERTY,
                                                      buffer.data(), queryBufferBytes, buffer.data(), queryBufferBytes,
                                                      &returned) == FALSE) {
        return std::nullopt;
    }
    return Answer(buffer, returned);
}

// The failure of a page's query, with the system error as a signed number.
void failed(const core::LogSite& site, const char* property)
{
    // The error code is cast to a signed 32-bit number, so it prints as a signed value.
    QVK_LOG_AT(site, error) << "IOCTL_SCM_PD_QUERY_PROPERTY/ScmPhysicalDeviceProperty_" << property << " Failure: OS "
                            << static_cast<std::int32_t>(GetLastError()) << "\n";
}

void loadDeviceInfo(const core::LogSite& site, core::Device& device, const Answer& info)
{
    const std::size_t lengthAt = offsetof(SCM_PD_DEVICE_INFO, SerialNumberLengthInChars);
    const std::size_t serialAt = offsetof(SCM_PD_DEVICE_INFO, SerialNumber);
    // Serial number and size are each read only when their own fields were returned.
    if (info.has(lengthAt, 4)) {
        const auto length = static_cast<std::size_t>(info.number(lengthAt, 4));
        // Only warns; the text is still read and cleaned from what the answer holds.
        if (!info.has(serialAt, length)) {
            QVK_LOG_AT(site, warning) << "The serial number's " << length << " characters run past the "
                                      << info.returned() << " bytes returned";
        }
        const std::string serial = core::strings::cleanString(info.text(serialAt, length));
        QVK_LOG_AT(site, info) << "Serial: " << serial;
        device.setString(properties::SerialNumber(), serial);
    }
    const std::size_t sizeAt = offsetof(SCM_PD_DEVICE_INFO, TotalMemorySizeInBytes);
    if (info.has(sizeAt, 8)) {
        const uint64_t size = info.number(sizeAt, 8);
        // The all-ones value marks an unreported size, and neither the sector size nor the LBA is
        // set.
        if (size == notReported) {
            QVK_LOG_AT(site, warning) << "Total memory size was not reported.";
        } else if (size < blockBytes) {
            QVK_LOG_AT(site, warning) << "Total memory size holds no block: " << size;
        } else {
            QVK_LOG_AT(site, info) << (boost::format("Total memory size in bytes: %llu") % size).str();
            device.setUint32(properties::SectorSize(), static_cast<uint32_t>(blockBytes));
            // Capacity is counted in 4096-byte blocks: for example, 1073741824 bytes gives 262144
            // blocks, so the last LBA is 262143.
            device.setUint64(properties::MaximumLBA(), size / blockBytes - 1);
        }
    }
    const std::size_t vendorAt = offsetof(SCM_PD_DEVICE_INFO, VendorId);
    const std::size_t productAt = offsetof(SCM_PD_DEVICE_INFO, ProductId);
    // The model needs the product identifier; with fewer bytes no model is written.
    if (info.has(productAt, 4)) {
        const std::string model =
            (boost::format("NVDIMM %04X %04X") % info.number(vendorAt, 4) % info.number(productAt, 4)).str();
        QVK_LOG_AT(site, info) << "Model (made up from vendor/product): " << model;
        device.setString(properties::ModelNumber(), model);
    } else {
        QVK_LOG_AT(site, warning) << "The device information ends before its vendor and product: " << info.returned()
                                  << " bytes";
    }
}

void loadFirmwareInfo(const core::LogSite& site, core::Device& device, const Answer& info)
{
    const std::size_t activeAt = offsetof(SCM_PD_FIRMWARE_INFO, ActiveSlot);
    if (!info.has(activeAt, 1)) {
        QVK_LOG_AT(site, warning) << "The firmware information ends before its active slot";
        return;
    }
    // The active slot's index picks its slot: slot 1 moves the revision one slot size past the
    // first slot's.
    const std::size_t at = revisionAt + sizeof(SCM_PD_FIRMWARE_SLOT_INFO) * info.number(activeAt, 1);
    if (!info.has(at, SCM_PD_FIRMWARE_REVISION_LENGTH_BYTES)) {
        QVK_LOG_AT(site, warning) << "The active slot's revision lies past the " << info.returned()
                                  << " bytes returned";
        return;
    }
    // The revision's full fixed-length text is stored uncleaned, unlike the serial number.
    device.setString(properties::Firmware(), info.text(at, SCM_PD_FIRMWARE_REVISION_LENGTH_BYTES));
}

void loadManagementStatus(const core::LogSite& site, core::Device& device, const Answer& status)
{
    const std::size_t healthAt = offsetof(SCM_PD_MANAGEMENT_STATUS, Health);
    const std::size_t statusCountAt = offsetof(SCM_PD_MANAGEMENT_STATUS, NumberOfOperationalStatus);
    const std::size_t reasonCountAt = offsetof(SCM_PD_MANAGEMENT_STATUS, NumberOfAdditionalReasons);
    const std::size_t statusesAt = offsetof(SCM_PD_MANAGEMENT_STATUS, OperationalStatus);
    // Both counts must be present before any list is read.
    if (!status.has(reasonCountAt, 4)) {
        QVK_LOG_AT(site, warning) << "The management status ends before its counts: " << status.returned() << " bytes";
        return;
    }
    // Each list holds at most 16 entries, and only those the driver returned count.
    const auto entries = [&site, &status](std::size_t countAt, std::size_t listAt) {
        const auto reported = static_cast<uint32_t>(status.number(countAt, 4));
        // Entries that fit in the returned bytes: for example, 100 bytes with the list at offset
        // 40 hold (100 - 40) / 4 = 15.
        const auto returned = static_cast<uint32_t>(status.returned() > listAt ? (status.returned() - listAt) / 4 : 0);
        // The smallest of the reported count, the status maximum and the returned entries wins: 20
        // reported and 15 returned reads 15 and logs a warning.
        const uint32_t count = std::min({reported, maximumStatusEntries, returned});
        if (count < reported) {
            QVK_LOG_AT(site, warning) << "Reading " << count << " of the " << reported << " entries reported";
        }
        return count;
    };
    std::string text = "Healthy";
    // Any value other than healthy builds the text from both lists instead.
    if (status.number(healthAt, 4) != ScmPhysicalDeviceHealth_Healthy) {
        text.clear();
        const uint32_t statuses = entries(statusCountAt, statusesAt);
        for (uint32_t i = 0; i < statuses; ++i) {
            // Each text is followed by a slash, so for example one predicted failure and one
            // threshold reason give "Predicting Failure/: Threshold Exceeded/".
            text += getHealthStatusText(static_cast<uint32_t>(status.number(statusesAt + 4 * i, 4))) + "/";
        }
        text += ": ";
        const uint32_t reasons = entries(reasonCountAt, reasonsAt);
        for (uint32_t i = 0; i < reasons; ++i) {
            text += getHealthReasonText(static_cast<uint32_t>(status.number(reasonsAt + 4 * i, 4))) + "/";
        }
    }
    QVK_LOG_AT(site, info) << "Device status: " << text;
    device.setString(properties::DeviceStatus(), text);
}

} // namespace

std::string getHealthStatusText(uint32_t status)
{
    static const char* const texts[] = {"Unknown",        "Ok",         "Predicting Failure", "In Service",
                                        "Hardware Error", "Not Usable", "Transient Error",    "Missing"};
    // Values outside the table read as "Unknown", the same as value 0.
    return status < std::size(texts) ? texts[status] : "Unknown";
}

std::string getHealthReasonText(uint32_t reason)
{
    static const char* const texts[] = {"Unknown",
                                        "Media",
                                        "Threshold Exceeded",
                                        "Lost Data",
                                        "Energy Source",
                                        "Configuration",
                                        "Device Controller",
                                        "Media Controller",
                                        "Component",
                                        "Background Operation",
                                        "Invalid Firmware",
                                        "Health Check",
                                        "Lost Data Persistence",
                                        "Disabled By Platform",
                                        "Permanent Error",
                                        "Lost Write Persistence",
                                        "Fatal Error",
                                        "Data Persistence Loss Imminent",
                                        "Write Persistence Loss Imminent",
                                        "Media Remaining Spare Block",
                                        "Performance Degradation",
                                        "Excessive Temperature"};
    // As with the statuses, values beyond the table read as "Unknown".
    return reason < std::size(texts) ? texts[reason] : "Unknown";
}

core::Status ProtocolIdentifier::identify(core::Device& device)
{
    QVK_SCOPE_TRACE();
    const std::string path = device.getString(properties::DevicePath());
    QVK_LOG_DEBUG << "Identifying NVDIMM device at: " << path;
    Connection connection(path);
    // The device path property is needed to open the connection; without a connection no page is
    // queried and the open status is returned.
    const core::Status opened = connection.open();
    if (opened != core::status::completedSuccessfully()) {
        QVK_LOG_WARNING << "Couldn't open a connection to the device at " << path;
        return opened;
    }
    // The pages' lines are this operation's.
    const core::LogSite site = QVK_LOG_SITE();
    if (const auto info = query(connection, ScmPhysicalDeviceProperty_DeviceInfo)) {
        loadDeviceInfo(site, device, *info);
    } else {
        failed(site, "DeviceInfo");
    }
    if (const auto info = query(connection, ScmPhysicalDeviceProperty_FirmwareInfo)) {
        loadFirmwareInfo(site, device, *info);
    } else {
        failed(site, "FirmwareInfo");
    }
    if (const auto status = query(connection, ScmPhysicalDeviceProperty_ManagementStatus)) {
        loadManagementStatus(site, device, *status);
    } else {
        failed(site, "ManagementStatus");
    }
    // Always the open status, which is success at this point, whatever the pages returned.
    return opened;
}

} // namespace qvk::protocol_identifiers::nvdimm
