/*
 * Reads what Windows reports about a disk, for a device whose "DevicePath" property names the
 * disk. identify opens a Connection on that path and then runs three steps, each through the same
 * handle. The descriptor step sets the model, serial number, revision and bus type, then sizes the
 * drive. Next comes the SCSI address, which is skipped for USB. Last, the firmware miniport's
 * active-slot revision is read. The order matters. The descriptor revision only fills an empty
 * "Firmware", and the miniport revision runs afterwards and overwrites it, so the miniport value
 * wins when it answers. Every query failure is only logged, and the device keeps whatever
 * properties it already had.
 */
#include "qvk/protocol_identifiers/win/ProtocolIdentifier_System.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/Disk.h"
#include "platform/win32/Errors.h"
#include "platform/win32/Storage.h"
#include "qvk/connections/win/connection_path/Connection_Path.h"
#include "qvk/core/Device.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/Strings.h"
#include "qvk/protocol_identifiers/IdentifierText.h"

namespace qvk::protocol_identifiers::system {

namespace {

namespace properties = core::properties;
using connections::path::Connection;

// Size of the descriptor reply buffer. The byte count the driver reports is clamped to this before
// any field is read.
constexpr DWORD descriptorBufferBytes = 512;
// One buffer of this size carries the SRB_IO_CONTROL header, the FIRMWARE_REQUEST_BLOCK and the
// data area, both as input and as output. The data area is whatever remains after firmwareDataAt.
constexpr DWORD firmwareRequestBytes = 180;
constexpr DWORD firmwareBlockAt = sizeof(SRB_IO_CONTROL);
constexpr DWORD firmwareDataAt = firmwareBlockAt + sizeof(FIRMWARE_REQUEST_BLOCK);
// Bytes of STORAGE_FIRMWARE_INFO before its slot array. A reply must cover at least this much at
// the data offset before ActiveSlot and SlotCount can be read.
constexpr DWORD firmwareInfoHead = offsetof(STORAGE_FIRMWARE_INFO, Slot);
constexpr DWORD firmwareReplyMinimum = firmwareDataAt + firmwareInfoHead;
constexpr ULONG firmwareTimeoutSeconds = 5;
// Eight characters with no terminator, copied into the header by the size of its Signature field.
constexpr char firmwareSignature[8] = {'F', 'I', 'R', 'M', 'W', 'A', 'R', 'E'};
// Compared against the first 4 characters of vendor plus product, and stripped when they match.
constexpr char ataVendorPrefix[] = "ATA ";
constexpr std::size_t revisionBytes = 8;

// The call on the connection's handle: true when it answered, with the bytes returned.
bool control(const Connection& connection, DWORD code, void* input, DWORD inputSize, void* output, DWORD outputSize,
             DWORD& returned)
{
    // The last error is cleared so that a GetLastError logged after a failure is not left over
    // from an earlier call. returned is zeroed so a failed call reports no bytes.
    SetLastError(0);
    returned = 0;
    return connections::path::synchronousDeviceIoControl(connection.getHandle(), code, input, inputSize, output,
                                                         outputSize, &returned) != FALSE;
}

// Copies sizeof(T) bytes at offset with memcpy, so an unaligned offset is fine. It does no bounds
// check, so every caller must first prove that offset + sizeof(T) fits in the buffer.
template <typename T>
T readAt(const std::vector<BYTE>& buffer, std::size_t offset)
{
    T value{};
    std::memcpy(&value, buffer.data() + offset, sizeof(T));
    return value;
}

// A text of the descriptor: empty at offset 0, absent when the offset lies outside the
// bytes returned.
std::optional<std::string> descriptorText(const core::LogSite& site, const std::vector<BYTE>& buffer, DWORD returned,
                                          DWORD offset, const char* name)
{
    // Offset 0 means the descriptor carries no such text, so an empty string is returned rather
    // than nullopt.
    if (offset == 0) {
        return std::string();
    }
    if (offset >= returned) {
        QVK_LOG_AT(site, warning) << "The device descriptor's " << name << " offset " << offset << " lies past the "
                                  << returned << " bytes returned";
        return std::nullopt;
    }
    // The bytes returned bound the read, so the text cannot run past what the driver wrote.
    return textAt(buffer.data(), returned, offset, returned);
}

// The device descriptor step of identify, which logs at site.
void loadDescriptor(const core::LogSite& site, core::Device& device, const Connection& connection)
{
    // The standard query for StorageDeviceProperty returns a STORAGE_DEVICE_DESCRIPTOR whose text
    // fields are byte offsets into the same buffer.
    STORAGE_PROPERTY_QUERY query{};
    query.PropertyId = StorageDeviceProperty;
    query.QueryType = PropertyStandardQuery;
    std::vector<BYTE> buffer(descriptorBufferBytes, 0);
    DWORD returned = 0;
    if (!control(connection, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof(query), buffer.data(), descriptorBufferBytes,
                 returned)) {
        QVK_LOG_AT(site, error) << "IOCTL_STORAGE_QUERY_PROPERTY failed: " << GetLastError();
        // Returning here also skips getDriveSize, so a failed descriptor query leaves the size
        // properties untouched.
        return;
    }
    QVK_LOG_AT(site, debug) << "Loading data from IOCTL_STORAGE_QUERY_PROPERTY";
    // Clamping keeps every later bounds check within the vector, even if the driver reports more
    // bytes than the buffer holds.
    returned = std::min(returned, descriptorBufferBytes);
    // A field is read only when all four bytes lie inside the reply. For example, with 20 bytes
    // returned, a field at offset 20 gives nullopt.
    const auto field = [&buffer, returned](std::size_t offset) -> std::optional<DWORD> {
        if (returned < offset + sizeof(DWORD)) {
            return std::nullopt;
        }
        return readAt<DWORD>(buffer, offset);
    };
    // A field the reply does not reach reads as offset 0, which descriptorText treats as an absent
    // text.
    const auto offsetOf = [&field](std::size_t at) { return field(at).value_or(0); };
    const DWORD vendorAt = offsetOf(offsetof(STORAGE_DEVICE_DESCRIPTOR, VendorIdOffset));
    const DWORD productAt = offsetOf(offsetof(STORAGE_DEVICE_DESCRIPTOR, ProductIdOffset));
    const DWORD revisionAt = offsetOf(offsetof(STORAGE_DEVICE_DESCRIPTOR, ProductRevisionOffset));
    const DWORD serialAt = offsetOf(offsetof(STORAGE_DEVICE_DESCRIPTOR, SerialNumberOffset));

    // The model is vendor followed by product. A missing or out-of-range text contributes nothing.
    // For example, vendor "ATA     " and product "X1" give "ATA     X1", which loses its first 4
    // characters below.
    std::string model = descriptorText(site, buffer, returned, vendorAt, "vendor").value_or("") +
                        descriptorText(site, buffer, returned, productAt, "product").value_or("");
    if (model.compare(0, 4, ataVendorPrefix) == 0) {
        model.erase(0, 4);
    }
    model = core::strings::cleanString(model);
    QVK_LOG_AT(site, info) << "System Identifier Model: " << model;
    device.setString(properties::ModelNumber(), model);
    // This only ever sets the flag to true. A model without the name leaves any earlier value in
    // place.
    if (core::strings::contains(model, MAKER_NAME, true)) {
        device.setBool(properties::Vorax(), true);
    }
    const auto serial = descriptorText(site, buffer, returned, serialAt, "serial number");
    // The offset is checked as well, because offset 0 yields an empty string. Without the check,
    // an absent serial would overwrite "SerialNumber" with an empty value.
    if (serialAt != 0 && serial) {
        const std::string cleaned = core::strings::cleanString(*serial);
        QVK_LOG_AT(site, info) << "System Identifier Serial: " << cleaned;
        device.setString(properties::SerialNumber(), cleaned);
    }
    const auto revision = descriptorText(site, buffer, returned, revisionAt, "revision");
    if (revisionAt != 0 && revision) {
        QVK_LOG_AT(site, info) << "System Identifier Firmware: " << *revision;
        // An existing "Firmware" is kept. getRevisionFromFirmwareGetInfo runs later in identify
        // and may still replace it.
        if (device.getString(properties::Firmware()).empty()) {
            device.setString(properties::Firmware(), *revision);
        }
    }
    // BusType is set only when the reply covers the field. identify later reads it to decide
    // whether to skip the SCSI address.
    if (const auto busType = field(offsetof(STORAGE_DEVICE_DESCRIPTOR, BusType))) {
        device.setInt32(properties::BusType(), static_cast<int32_t>(*busType));
    } else {
        QVK_LOG_AT(site, warning) << "The device descriptor ends before its bus type: " << returned << " bytes";
    }
    getDriveSize(device, connection);
}

} // namespace

bool getSCSIAddress(const Connection& connection, SCSI_ADDRESS& address)
{
    DWORD returned = 0;
    // The reply lands in a local so the caller's address changes only when the whole structure
    // came back.
    SCSI_ADDRESS answer{};
    if (!control(connection, IOCTL_SCSI_GET_ADDRESS, nullptr, 0, &answer, sizeof(answer), returned)) {
        QVK_LOG_ERROR << "IOCTL_SCSI_GET_ADDRESS failed: " << GetLastError();
        return false;
    }
    if (returned < sizeof(answer)) {
        QVK_LOG_ERROR << "IOCTL_SCSI_GET_ADDRESS returned " << returned << " bytes of " << sizeof(answer);
        return false;
    }
    address = answer;
    return true;
}

// The first source that passes its checks sets the size and returns. A rejected or failed source
// falls through to the next one.
void getDriveSize(core::Device& device, const Connection& connection)
{
    DWORD returned = 0;
    DISK_GEOMETRY_EX geometryEx{};
    if (control(connection, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, &geometryEx, sizeof(geometryEx), returned)) {
        const DWORD bytesPerSector = geometryEx.Geometry.BytesPerSector;
        // The reply must cover Geometry and DiskSize, the fields before Data. For example, 512
        // bytes per sector and 1,000,204,886,016 bytes give 1,953,525,168 sectors and a MaximumLBA
        // of 1,953,525,167.
        if (returned < offsetof(DISK_GEOMETRY_EX, Data) || bytesPerSector == 0 || geometryEx.DiskSize.QuadPart <= 0) {
            QVK_LOG_ERROR << "IOCTL_DISK_GET_DRIVE_GEOMETRY_EX gave no size: " << returned << " bytes, "
                          << bytesPerSector << " bytes per sector";
        } else if (!core::isSupportedSectorSize(bytesPerSector)) {
            QVK_LOG_ERROR << "IOCTL_DISK_GET_DRIVE_GEOMETRY_EX gave an unsupported sector size: " << bytesPerSector;
        } else {
            QVK_LOG_DEBUG << "Loading data from IOCTL_DISK_GET_DRIVE_GEOMETRY_EX";
            const auto diskSize = static_cast<uint64_t>(geometryEx.DiskSize.QuadPart);
            device.setUint64(properties::SectorSize(), bytesPerSector);
            device.setUint64(properties::MaximumLBA(), diskSize / bytesPerSector - 1);
            return;
        }
    } else {
        QVK_LOG_ERROR << "IOCTL_DISK_GET_DRIVE_GEOMETRY_EX failed: " << GetLastError();
    }

    DISK_GEOMETRY geometry{};
    if (control(connection, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry, sizeof(geometry), returned)) {
        const auto cylinders = static_cast<uint64_t>(geometry.Cylinders.QuadPart);
        const uint64_t tracks = geometry.TracksPerCylinder;
        const uint64_t sectorsPerTrack = geometry.SectorsPerTrack;
        const uint64_t perCylinder = tracks * sectorsPerTrack;
        // The division test rejects a cylinder count whose product with sectors per cylinder would
        // overflow 64 bits. For example, 1024 cylinders × 255 tracks × 63 sectors is 16,450,560
        // sectors, so MaximumLBA is 16,450,559.
        const bool fits = geometry.Cylinders.QuadPart > 0 && perCylinder != 0 &&
                          cylinders <= std::numeric_limits<uint64_t>::max() / perCylinder;
        if (returned < sizeof(geometry) || geometry.BytesPerSector == 0 || !fits) {
            QVK_LOG_ERROR << "IOCTL_DISK_GET_DRIVE_GEOMETRY gave no size: " << returned << " bytes, "
                          << geometry.BytesPerSector << " bytes per sector";
        } else if (!core::isSupportedSectorSize(geometry.BytesPerSector)) {
            QVK_LOG_ERROR << "IOCTL_DISK_GET_DRIVE_GEOMETRY gave an unsupported sector size: "
                          << geometry.BytesPerSector;
        } else {
            QVK_LOG_DEBUG << "Loading data from IOCTL_DISK_GET_DRIVE_GEOMETRY";
            device.setUint64(properties::SectorSize(), geometry.BytesPerSector);
            device.setUint64(properties::MaximumLBA(), cylinders * perCylinder - 1);
            return;
        }
    } else {
        QVK_LOG_ERROR << "IOCTL_DISK_GET_DRIVE_GEOMETRY failed: " << GetLastError();
    }

    // The length query carries no sector size, so this last source depends on a "SectorSize"
    // already on the device, and gives up when there is none.
    const uint32_t sectorSize = device.getUint32(properties::SectorSize());
    if (sectorSize == 0) {
        QVK_LOG_ERROR << "Unable to load sector size or maximum lba from Windows";
        return;
    }
    GET_LENGTH_INFORMATION length{};
    if (!control(connection, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof(length), returned)) {
        QVK_LOG_ERROR << "IOCTL_DISK_GET_LENGTH_INFO failed: " << GetLastError();
        return;
    }
    // A length of at least one sector keeps the division at 1 or more, so subtracting 1 cannot
    // wrap below 0.
    if (returned < sizeof(length) || length.Length.QuadPart < static_cast<LONGLONG>(sectorSize)) {
        QVK_LOG_ERROR << "IOCTL_DISK_GET_LENGTH_INFO gave no size: " << returned << " bytes, length "
                      << length.Length.QuadPart;
        return;
    }
    QVK_LOG_DEBUG << "Loading data from IOCTL_DISK_GET_LENGTH_INFO";
    device.setUint64(properties::MaximumLBA(), static_cast<uint64_t>(length.Length.QuadPart) / sectorSize - 1);
}

void getRevisionFromFirmwareGetInfo(core::Device& device, const Connection& connection)
{
    QVK_LOG_DEBUG << "About to call IOCTL_SCSI_MINIPORT (FIRMWARE_FUNCTION_GET_INFO)";
    // Layout of the request: the header at 0, the request block at firmwareBlockAt and the data at
    // firmwareDataAt. header.Length counts every byte after the header, and DataBufferOffset is
    // measured from the start of the buffer.
    std::vector<BYTE> request(firmwareRequestBytes, 0);
    SRB_IO_CONTROL header{};
    header.HeaderLength = sizeof(SRB_IO_CONTROL);
    std::memcpy(header.Signature, firmwareSignature, sizeof(header.Signature));
    header.Timeout = firmwareTimeoutSeconds;
    header.ControlCode = IOCTL_SCSI_MINIPORT_FIRMWARE;
    header.Length = firmwareRequestBytes - sizeof(SRB_IO_CONTROL);
    FIRMWARE_REQUEST_BLOCK block{};
    block.Version = FIRMWARE_REQUEST_BLOCK_STRUCTURE_VERSION;
    block.Size = sizeof(FIRMWARE_REQUEST_BLOCK);
    block.Function = FIRMWARE_FUNCTION_GET_INFO;
    block.Flags = FIRMWARE_REQUEST_FLAG_CONTROLLER;
    block.DataBufferOffset = firmwareDataAt;
    block.DataBufferLength = firmwareRequestBytes - firmwareDataAt;
    std::memcpy(request.data(), &header, sizeof(header));
    std::memcpy(request.data() + firmwareBlockAt, &block, sizeof(block));

    DWORD returned = 0;
    // The same buffer is passed as input and output, so the reply overwrites the request in place.
    const bool answered = control(connection, IOCTL_SCSI_MINIPORT, request.data(), firmwareRequestBytes, request.data(),
                                  firmwareRequestBytes, returned);
    // A reply shorter than the fixed part of the information at the requested offset is treated as
    // a failure.
    if (!answered || returned < firmwareReplyMinimum) {
        QVK_LOG_INFO << "IOCTL_SCSI_MINIPORT (FIRMWARE_FUNCTION_GET_INFO) command failed.";
        return;
    }
    QVK_LOG_INFO << "IOCTL_SCSI_MINIPORT (FIRMWARE_FUNCTION_GET_INFO) command returned succesful. Bytes Returned : "
                 << returned;
    returned = std::min(returned, firmwareRequestBytes);
    // The data offset is taken from the block as returned, not as sent. It is widened to 64 bits
    // so adding sizes to it cannot overflow.
    const auto infoAt = uint64_t{readAt<FIRMWARE_REQUEST_BLOCK>(request, firmwareBlockAt).DataBufferOffset};
    if (infoAt + firmwareInfoHead > returned) {
        QVK_LOG_WARNING << "The firmware information at " << infoAt << " lies past the " << returned
                        << " bytes returned";
        return;
    }
    const auto info = readAt<STORAGE_FIRMWARE_INFO>(request, infoAt);
    const uint64_t active = info.ActiveSlot;
    // The active slot's entry is the one at index ActiveSlot - 1, and must name that slot.
    const uint64_t entryAt = infoAt + sizeof(STORAGE_FIRMWARE_SLOT_INFO) * active;
    // ActiveSlot must lie in 1..SlotCount, and its whole entry must lie within the reply. Any
    // failure returns without logging.
    if (active < 1 || active > info.SlotCount || entryAt + sizeof(STORAGE_FIRMWARE_SLOT_INFO) > returned) {
        return;
    }
    const auto entry = readAt<STORAGE_FIRMWARE_SLOT_INFO>(request, entryAt);
    // An entry whose SlotNumber differs from ActiveSlot is not trusted to be the active one, so
    // nothing is set.
    if (entry.SlotNumber != active) {
        return;
    }
    // Revision.Info is read as text of at most revisionBytes bytes.
    const std::string revision = textAt(entry.Revision.Info, revisionBytes, 0, revisionBytes);
    QVK_LOG_INFO << "Firmware revision from FIRMWARE_GET_INFO: " << revision;
    // This overwrites unconditionally, so it replaces a revision that loadDescriptor stored.
    device.setString(properties::Firmware(), revision);
}

core::Status ProtocolIdentifier::identify(core::Device& device)
{
    QVK_SCOPE_TRACE();
    Connection connection(device.getString(properties::DevicePath()));
    const core::Status opened = connection.open();
    // An open failure is the only status other than success that identify returns.
    if (opened != core::status::completedSuccessfully()) {
        QVK_LOG_ERROR << "Connection failed: " << opened.code();
        return opened;
    }
    loadDescriptor(QVK_LOG_SITE(), device, connection);
    QVK_LOG_DEBUG << "Looking for additional location info for this drive";
    SCSI_ADDRESS address{};
    // The check looks at the first byte of the stored BusType. When the descriptor gave no bus
    // type, the size is 0, the drive counts as not USB, and the address is queried.
    const bool usb = device.properties.getSize(properties::BusType()) > 0 &&
                     device.properties.getBytes(properties::BusType())[0] == BusTypeUsb;
    if (!usb && getSCSIAddress(connection, address)) {
        QVK_LOG_DEBUG << "Loading data from IOCTL_SCSI_GET_ADDRESS";
        // Path, target and lun are all 0xFF together means invalid, so none of them is stored. The
        // port number below is stored either way.
        if (address.PathId == 0xFF && address.TargetId == 0xFF && address.Lun == 0xFF) {
            QVK_LOG_WARNING << "Path/Target/Lun are all 0xFF. This means that they should be considered invalid.";
        } else {
            device.setInt32(properties::PathID(), address.PathId);
            device.setInt32(properties::TargetID(), address.TargetId);
            device.setInt32(properties::Lun(), address.Lun);
            QVK_LOG_INFO << "Path ID: " << unsigned{address.PathId};
            QVK_LOG_INFO << "Target ID: " << unsigned{address.TargetId};
            QVK_LOG_INFO << "Lun: " << unsigned{address.Lun};
        }
        device.setInt32(properties::SCSIPortNumber(), address.PortNumber);
        QVK_LOG_INFO << "SCSI Port: " << device.getInt32(properties::SCSIPortNumber());
    } else {
        QVK_LOG_WARNING << "Not using information from IOCTL_SCSI_GET_ADDRESS";
    }
    // This runs after loadDescriptor so that a revision from the active firmware slot takes
    // precedence.
    getRevisionFromFirmwareGetInfo(device, connection);
    return core::status::completedSuccessfully();
}

// Builds a default instance and then copies the base state through copyFrom. This class holds no
// fields of its own.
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

} // namespace qvk::protocol_identifiers::system
