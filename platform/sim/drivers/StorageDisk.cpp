/*
 * Answers the storage-stack codes every disk driver shares. answerStorageDisk dispatches on the
 * control code. For the device property, describe derives a Descriptor from the concrete device
 * type and its port, the endpoint's facts are laid over it, and deviceDescriptor serializes the
 * result. Geometry and length come from the media, and the SCSI address comes from the facts.
 * Codes and properties it does not take return no value, leaving the calling driver to answer
 * them. DiskFacts::load and save carry the facts to and from the machine file.
 */
#include "platform/sim/drivers/StorageDisk.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/sim/devices/AtaDrive.h"
#include "platform/sim/devices/NvmeDrive.h"
#include "platform/sim/devices/ScsiTarget.h"
#include "platform/win32/Disk.h"
#include "platform/win32/Errors.h"
#include "platform/win32/Scsi.h"
#include "platform/win32/Storage.h"

namespace platform::sim {

namespace {

// A fixed pseudo-geometry of 255 heads by 63 sectors, so one cylinder is 16065 sectors.
constexpr DWORD tracksPerCylinder = 255;
constexpr DWORD sectorsPerTrack = 63;
// The fixed part of STORAGE_DEVICE_DESCRIPTOR; the texts are appended after it.
constexpr std::size_t descriptorTexts = offsetof(STORAGE_DEVICE_DESCRIPTOR, RawDeviceProperties);

struct Descriptor {
    std::string vendor;
    std::string product;
    std::string revision;
    std::string serial;
    DWORD busType = BusTypeUnknown;
};

std::string trimmed(const std::string& text)
{
    // Drops trailing spaces only. An empty or all-space text becomes empty, which deviceDescriptor
    // then leaves out.
    const auto last = text.find_last_not_of(' ');
    return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

std::string padded(const std::string& text, std::size_t width)
{
    // Cuts the text to width or fills it with spaces, as INQUIRY's fixed fields are: "ATA" at
    // width 8 becomes "ATA" followed by five spaces.
    std::string field = text.substr(0, std::min(text.size(), width));
    field.resize(width, ' ');
    return field;
}

// The device as its port presents it.
Descriptor describe(const Device& device, DiskPort port)
{
    Descriptor descriptor;
    // A device of none of the three types keeps empty texts and BusTypeUnknown.
    if (const auto* ata = dynamic_cast<const AtaDrive*>(&device)) {
        const DeviceIdentity& identity = ata->identity;
        if (port == DiskPort::Scsi) {
            // The adapter's translation layer: INQUIRY's fields.
            const std::string firmware = padded(identity.firmware, 8);
            descriptor.vendor = padded("ATA", 8);
            descriptor.product = padded(identity.model, 16);
            // Takes the last four characters of the 8-character firmware, or the first four when
            // those are blank. "1.0" pads to "1.0     " and gives "1.0 ", while "ABCD1234" gives
            // "1234".
            descriptor.revision = firmware.substr(4, 4) == "    " ? firmware.substr(0, 4) : firmware.substr(4, 4);
            descriptor.busType = BusTypeSas;
        } else {
            descriptor.product = identity.model;
            descriptor.revision = identity.firmware;
            descriptor.busType = BusTypeSata;
        }
        descriptor.serial = identity.serial;
    } else if (const auto* scsi = dynamic_cast<const ScsiTarget*>(&device)) {
        descriptor.vendor = padded(scsi->vendor, 8);
        descriptor.product = padded(scsi->product, 16);
        descriptor.revision = padded(scsi->revision, 4).substr(0, 4);
        descriptor.serial = scsi->serial;
        descriptor.busType = BusTypeSas;
    } else if (const auto* nvme = dynamic_cast<const NvmeDrive*>(&device)) {
        descriptor.vendor = padded("NVMe", 8);
        // NVMe texts lose trailing spaces but are neither padded nor cut.
        descriptor.product = trimmed(nvme->model);
        descriptor.revision = trimmed(nvme->firmwareRevision());
        descriptor.serial = trimmed(nvme->serial);
        descriptor.busType = BusTypeNvme;
    }
    return descriptor;
}

DWORD deviceDescriptor(IoRequest& request, const Descriptor& descriptor, bool exists)
{
    // An exists query succeeds without writing any output.
    if (exists) {
        return ERROR_SUCCESS;
    }
    std::vector<BYTE> answer(descriptorTexts, 0);
    STORAGE_DEVICE_DESCRIPTOR head{};
    // Each non-empty text is appended with a NUL and its offset returned. An empty text keeps
    // offset 0 and takes no space.
    const auto addText = [&answer](const std::string& text) -> DWORD {
        if (text.empty()) {
            return 0;
        }
        const auto offset = static_cast<DWORD>(answer.size());
        answer.insert(answer.end(), text.begin(), text.end());
        answer.push_back(0);
        return offset;
    };
    head.VendorIdOffset = addText(descriptor.vendor);
    head.ProductIdOffset = addText(descriptor.product);
    head.ProductRevisionOffset = addText(descriptor.revision);
    head.SerialNumberOffset = addText(descriptor.serial);
    head.Version = sizeof(STORAGE_DEVICE_DESCRIPTOR);
    // Size counts the head and every text, so a caller that received only part of the descriptor
    // learns how much room to allocate.
    head.Size = static_cast<DWORD>(answer.size());
    head.DeviceType = 0x00; // direct access
    head.BusType = static_cast<STORAGE_BUS_TYPE>(descriptor.busType);
    // Only the fixed part is copied in, because the texts already occupy the bytes after it.
    std::memcpy(answer.data(), &head, descriptorTexts);
    // A buffer too small for the whole descriptor receives its head: the caller reads Size.
    if (request.output.size() < sizeof(STORAGE_DESCRIPTOR_HEADER)) {
        return ERROR_INSUFFICIENT_BUFFER;
    }
    // A buffer at least the size of STORAGE_DESCRIPTOR_HEADER but short of Size gets the first
    // bytes that fit and still ERROR_SUCCESS.
    const std::size_t count = std::min(answer.size(), request.output.size());
    request.writeOutput(0, answer.data(), count);
    request.bytesReturned = static_cast<DWORD>(count);
    return ERROR_SUCCESS;
}

DISK_GEOMETRY geometryOf(const Media& media, const DiskFacts& facts)
{
    DISK_GEOMETRY geometry{};
    // For example, 1,000,000 sectors divided by 16065 gives 62 cylinders; the remainder is
    // dropped.
    geometry.Cylinders.QuadPart = static_cast<LONGLONG>(media.sectors / (tracksPerCylinder * sectorsPerTrack));
    geometry.MediaType = FixedMedia;
    geometry.TracksPerCylinder = tracksPerCylinder;
    geometry.SectorsPerTrack = sectorsPerTrack;
    // A bytesPerSector fact replaces the media's sector size only in the geometries; the disk's
    // length and DiskSize still come from the media's bytes.
    geometry.BytesPerSector = facts.bytesPerSector.value_or(media.sectorSize);
    return geometry;
}

template <typename Answer>
DWORD answerWith(IoRequest& request, const Answer& answer)
{
    // An output too small for the whole structure gets nothing written.
    if (request.output.size() < sizeof(Answer)) {
        return ERROR_INSUFFICIENT_BUFFER;
    }
    request.writeOutput(0, answer);
    request.bytesReturned = sizeof(Answer);
    return ERROR_SUCCESS;
}

} // namespace

DiskFacts DiskFacts::load(const JsonReader& endpoint, DiskFacts defaults)
{
    // Without a "disk" object the defaults come back unchanged and described stays false, so save
    // writes nothing for them.
    DiskFacts facts = std::move(defaults);
    if (!endpoint.has("disk")) {
        return facts;
    }
    const JsonReader disk = endpoint.object("disk");
    facts.described = true;
    // Only keys present replace the default text. A present empty text is an override that removes
    // the field from the descriptor.
    for (auto [key, field] : {std::pair{"vendor", &facts.vendor}, std::pair{"product", &facts.product},
                              std::pair{"revision", &facts.revision}, std::pair{"serial", &facts.serial}}) {
        if (disk.has(key)) {
            *field = disk.text(key);
        }
    }
    if (disk.has("busType")) {
        facts.busType = static_cast<DWORD>(disk.number("busType", BusTypeMaxReserved));
    }
    // Each address byte passes the defaults' value to number as its fallback.
    facts.port = static_cast<BYTE>(disk.number("port", 255, facts.port));
    facts.pathId = static_cast<BYTE>(disk.number("pathId", 255, facts.pathId));
    facts.targetId = static_cast<BYTE>(disk.number("targetId", 255, facts.targetId));
    facts.lun = static_cast<BYTE>(disk.number("lun", 255, facts.lun));
    if (disk.has("bytesPerSector")) {
        facts.bytesPerSector = static_cast<DWORD>(disk.number("bytesPerSector", UINT32_MAX));
    }
    // Topology entries are appended after any the defaults already hold.
    for (const auto& entry : disk.objects("topology")) {
        DiskFacts::TopologyDevice device;
        device.deviceId = static_cast<DWORD>(entry.number("deviceId", UINT32_MAX));
        device.vendor = entry.text("vendor", "");
        device.model = entry.text("model", "");
        device.firmware = entry.text("firmware", "");
        entry.finish();
        facts.topology.push_back(std::move(device));
    }
    disk.finish();
    return facts;
}

void DiskFacts::save(JsonWriter& endpoint) const
{
    if (!described) {
        return;
    }
    JsonWriter& disk = endpoint.object("disk");
    for (auto [key, field] : {std::pair{"vendor", &vendor}, std::pair{"product", &product},
                              std::pair{"revision", &revision}, std::pair{"serial", &serial}}) {
        // Only the texts, bus type and sector size that are set are written; the four address
        // bytes are always written once described.
        if (*field) {
            disk.set(key, **field);
        }
    }
    if (busType) {
        disk.set("busType", *busType);
    }
    disk.set("port", port);
    disk.set("pathId", pathId);
    disk.set("targetId", targetId);
    disk.set("lun", lun);
    if (bytesPerSector) {
        disk.set("bytesPerSector", *bytesPerSector);
    }
    if (!topology.empty()) {
        JsonWriter& list = disk.array("topology");
        for (const auto& device : topology) {
            JsonWriter& entry = list.addObject();
            entry.set("deviceId", device.deviceId);
            entry.set("vendor", device.vendor);
            entry.set("model", device.model);
            entry.set("firmware", device.firmware);
        }
    }
}

std::optional<PropertyHead> readPropertyHead(const IoRequest& request)
{
    // The set and query structures share their size and the position of their type field, so this
    // one reader serves both codes.
    static_assert(sizeof(STORAGE_PROPERTY_SET) == sizeof(STORAGE_PROPERTY_QUERY) &&
                  offsetof(STORAGE_PROPERTY_SET, SetType) == offsetof(STORAGE_PROPERTY_QUERY, QueryType));
    PropertyHead head;
    // The whole structure must be in the input, not just the two fields read.
    if (request.input.size() < sizeof(STORAGE_PROPERTY_QUERY) ||
        !request.readInput(head.id, offsetof(STORAGE_PROPERTY_QUERY, PropertyId)) ||
        !request.readInput(head.type, offsetof(STORAGE_PROPERTY_QUERY, QueryType))) {
        return std::nullopt;
    }
    return head;
}

bool isStorageProperty(DWORD id)
{
    switch (id) {
    case StorageDeviceProperty:
    case StorageAdapterProperty:
    case StorageAdapterProtocolSpecificProperty:
    case StorageDeviceProtocolSpecificProperty:
    case StorageAdapterTemperatureProperty:
    case StorageDeviceTemperatureProperty:
    case StorageAdapterPhysicalTopologyProperty:
    case StorageDevicePhysicalTopologyProperty:
        return true;
    default:
        return false;
    }
}

std::optional<DWORD> answerStorageDisk(IoRequest& request, const Device& device, DiskPort port, const DiskFacts& facts,
                                       const Media* media)
{
    switch (request.code) {
    case IOCTL_STORAGE_QUERY_PROPERTY: {
        const std::optional<PropertyHead> query = readPropertyHead(request);
        if (!query) {
            return std::nullopt;
        }
        if (!isStorageProperty(query->id)) {
            return ERROR_NOT_SUPPORTED;
        }
        // With no topology facts, the topology property falls through to no value, like every
        // known property other than the device property, and the driver answers it.
        if (query->id == StorageAdapterPhysicalTopologyProperty && !facts.topology.empty()) {
            return answerTopology(request, facts.topology);
        }
        if (query->id != StorageDeviceProperty) {
            return std::nullopt;
        }
        // Any other query type of the device property is refused.
        if (query->type != PropertyStandardQuery && query->type != PropertyExistsQuery) {
            return ERROR_INVALID_PARAMETER;
        }
        Descriptor descriptor = describe(device, port);
        // Each set fact replaces the derived text.
        for (auto [field, value] :
             {std::pair{&facts.vendor, &descriptor.vendor}, std::pair{&facts.product, &descriptor.product},
              std::pair{&facts.revision, &descriptor.revision}, std::pair{&facts.serial, &descriptor.serial}}) {
            if (*field) {
                *value = **field;
            }
        }
        // A busType fact replaces the derived bus type.
        descriptor.busType = facts.busType.value_or(descriptor.busType);
        return deviceDescriptor(request, descriptor, query->type == PropertyExistsQuery);
    }
    case IOCTL_SCSI_GET_ADDRESS: {
        SCSI_ADDRESS address{};
        address.Length = sizeof(SCSI_ADDRESS);
        address.PortNumber = facts.port;
        address.PathId = facts.pathId;
        address.TargetId = facts.targetId;
        address.Lun = facts.lun;
        return answerWith(request, address);
    }
    case IOCTL_DISK_GET_DRIVE_GEOMETRY:
        // Without media, both geometries and the length report ERROR_NOT_READY.
        return media == nullptr ? ERROR_NOT_READY : answerWith(request, geometryOf(*media, facts));
    case IOCTL_DISK_GET_DRIVE_GEOMETRY_EX: {
        if (media == nullptr) {
            return ERROR_NOT_READY;
        }
        // The head of DISK_GEOMETRY_EX: geometry and size, without the partition and
        // detection data that may follow.
        DISK_GEOMETRY_EX geometry{};
        geometry.Geometry = geometryOf(*media, facts);
        geometry.DiskSize.QuadPart = static_cast<LONGLONG>(media->bytes());
        // Only the part before Data is required and returned.
        if (request.output.size() < offsetof(DISK_GEOMETRY_EX, Data)) {
            return ERROR_INSUFFICIENT_BUFFER;
        }
        request.writeOutput(0, &geometry, offsetof(DISK_GEOMETRY_EX, Data));
        request.bytesReturned = offsetof(DISK_GEOMETRY_EX, Data);
        return ERROR_SUCCESS;
    }
    case IOCTL_DISK_GET_LENGTH_INFO: {
        if (media == nullptr) {
            return ERROR_NOT_READY;
        }
        GET_LENGTH_INFORMATION length{};
        length.Length.QuadPart = static_cast<LONGLONG>(media->bytes());
        return answerWith(request, length);
    }
    default:
        return std::nullopt;
    }
}

} // namespace platform::sim
