/*
 * Serves a volume's disk extents. load reads the drive type name and the extent list from the
 * machine file, and save writes them back in the same form. control answers
 * IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS from the stored list and refuses every other code with
 * ERROR_INVALID_FUNCTION. Only the names in driveTypeNames are accepted or written.
 */
#include "platform/sim/drivers/VolumeDriver.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

#include "platform/win32/FileIo.h"
#include "platform/win32/Volume.h"

namespace platform::sim {

namespace {

struct DriveTypeName {
    const char* name;
    UINT type;
};
constexpr DriveTypeName driveTypeNames[] = {
    {"removable", DRIVE_REMOVABLE}, {"fixed", DRIVE_FIXED},     {"remote", DRIVE_REMOTE},
    {"cdrom", DRIVE_CDROM},         {"ramdisk", DRIVE_RAMDISK},
};

// A volume spans at most this many extents here; enough for any layout a test builds.
constexpr std::size_t maxExtents = 256;

} // namespace

VolumeDriver::VolumeDriver(UINT driveType, std::vector<VolumeExtent> extents)
    : driveType_(driveType), extents_(std::move(extents))
{}

std::shared_ptr<Driver> VolumeDriver::load(const JsonReader& description, Machine&)
{
    const std::string kind = description.text("driveType", "fixed");
    UINT type = DRIVE_UNKNOWN;
    // A name not in the table leaves DRIVE_UNKNOWN, which is reported as a failure on "driveType".
    for (const auto& known : driveTypeNames) {
        if (kind == known.name) {
            type = known.type;
        }
    }
    if (type == DRIVE_UNKNOWN) {
        description.fail("driveType", "expected removable, fixed, remote, cdrom or ramdisk");
    }
    std::vector<VolumeExtent> extents;
    for (const auto& extent : description.objects("extents")) {
        extents.push_back(VolumeExtent{static_cast<DWORD>(extent.number("disk", UINT32_MAX)),
                                       extent.number("offset", INT64_MAX, 0), extent.number("length", INT64_MAX, 0)});
        extent.finish();
    }
    // The limit is checked after every extent has been read.
    if (extents.size() > maxExtents) {
        description.fail("extents", "at most " + std::to_string(maxExtents) + " extents");
    }
    return std::make_shared<VolumeDriver>(type, std::move(extents));
}

void VolumeDriver::save(JsonWriter& out) const
{
    // A drive type with no name in the table writes no "driveType".
    for (const auto& known : driveTypeNames) {
        if (known.type == driveType_) {
            out.set("driveType", known.name);
        }
    }
    JsonWriter& extents = out.array("extents");
    for (const auto& extent : extents_) {
        JsonWriter& entry = extents.addObject();
        entry.set("disk", extent.disk);
        entry.set("offset", extent.offset);
        entry.set("length", extent.length);
    }
}

DWORD VolumeDriver::control(IoRequest& request)
{
    if (request.code != IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS) {
        return ERROR_INVALID_FUNCTION;
    }
    // VOLUME_DISK_EXTENTS already holds one extent, so even a volume with no extents needs that
    // much room.
    if (request.output.size() < sizeof(VOLUME_DISK_EXTENTS)) {
        return ERROR_INSUFFICIENT_BUFFER;
    }
    constexpr std::size_t header = offsetof(VOLUME_DISK_EXTENTS, Extents);
    const DWORD count = static_cast<DWORD>(extents_.size());
    // NumberOfDiskExtents is the first DWORD. It is written before the size check, so a short
    // buffer still learns the count.
    request.writeOutput(0, count);
    // Too small for every extent: the count alone, so the caller can ask again.
    if (request.output.size() < header + extents_.size() * sizeof(DISK_EXTENT)) {
        request.bytesReturned = sizeof(DWORD);
        return ERROR_MORE_DATA;
    }
    for (std::size_t i = 0; i < extents_.size(); ++i) {
        auto entry = DISK_EXTENT();
        entry.DiskNumber = extents_[i].disk;
        entry.StartingOffset.QuadPart = static_cast<LONGLONG>(extents_[i].offset);
        entry.ExtentLength.QuadPart = static_cast<LONGLONG>(extents_[i].length);
        request.writeOutput(header + i * sizeof(DISK_EXTENT), entry);
    }
    // At least sizeof(VOLUME_DISK_EXTENTS) is reported, so a volume with no extents returns the
    // whole structure with a count of 0.
    request.bytesReturned =
        static_cast<DWORD>(std::max(header + extents_.size() * sizeof(DISK_EXTENT), sizeof(VOLUME_DISK_EXTENTS)));
    return ERROR_SUCCESS;
}

} // namespace platform::sim
