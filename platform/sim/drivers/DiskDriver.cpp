/*
 * Answers the disk class driver's drive-layout requests for a simulated disk from its medium's
 * partition table, once the shared storage-disk answers have had their turn. driveLayoutEx and
 * driveLayout each check for a medium and a large enough output buffer. Each then writes the fixed
 * header up to its entry array, followed by one value-initialised entry per partition, and sets
 * bytesReturned to the full computed size. diskClassControl picks between the two by control code,
 * and DiskDriver::control calls answerStorageDisk before falling back to it. Entries past the used
 * partitions are never written and stay zero in the caller's zeroed output.
 */
#include "platform/sim/drivers/DiskDriver.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

#include "platform/sim/devices/Device.h"
#include "platform/sim/Machine.h"
#include "platform/win32/Disk.h"
#include "platform/win32/Errors.h"

namespace platform::sim {

namespace {

// Where the partition entries start.
constexpr std::size_t layoutExEntries = offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry);
constexpr std::size_t layoutEntries = offsetof(DRIVE_LAYOUT_INFORMATION, PartitionEntry);

constexpr DWORD gptMaxPartitions = 128;
constexpr std::uint64_t gptEntryBytes = 128;

// The sectors of the 128-entry partition array: 32 of 512 bytes, 4 of 4096.
std::uint64_t gptArraySectors(DWORD sectorSize)
{
    // Rounds up so that a partial sector still counts: the array is 16384 bytes, so a 3000-byte
    // sector gives (16384 + 2999) / 3000 = 6.
    return (gptMaxPartitions * gptEntryBytes + sectorSize - 1) / sectorSize;
}

// Only the listed MBR type bytes count as recognized; every other type, zero included, reports
// RecognizedPartition as 0.
bool isRecognized(BYTE type)
{
    switch (type) {
    case 0x01:
    case 0x04:
    case 0x06:
    case 0x07:
    case 0x0B:
    case 0x0C:
    case 0x0E:
        return true;
    default:
        return false;
    }
}

// MBR layouts list every slot of the table: a multiple of four entries.
std::size_t mbrEntryCount(const PartitionTable& table)
{
    const std::size_t used = table.partitions.size();
    // An empty table still reports one full table of four slots, and five used partitions give (5
    // + 3) / 4 * 4 = 8.
    return used == 0 ? 4 : (used + 3) / 4 * 4;
}

} // namespace

DiskDriver::DiskDriver(std::shared_ptr<Device> disk, DiskFacts facts) : disk_(std::move(disk)), facts_(std::move(facts))
{}

// Reads back what save writes: the device under "device" and the disk facts, loaded with no
// defaults.
std::shared_ptr<Driver> DiskDriver::load(const JsonReader& description, Machine& machine)
{
    return std::make_shared<DiskDriver>(endpointDevice(description, "device", machine),
                                        DiskFacts::load(description, {}));
}

void DiskDriver::save(JsonWriter& out) const
{
    out.set("device", disk_->id());
    facts_.save(out);
}

namespace {

DWORD driveLayoutEx(IoRequest& request, const Media* media)
{
    if (media == nullptr) {
        return ERROR_NOT_READY;
    }
    const PartitionTable& table = media->layout;
    // Raw disks report no entries, and GPT disks report exactly the partitions present, with no
    // padding slots.
    const std::size_t count = table.style == PartitionStyle::Mbr   ? mbrEntryCount(table)
                              : table.style == PartitionStyle::Gpt ? table.partitions.size()
                                                                   : 0;
    // For an MBR disk with two partitions, this is the header offset plus four entries, so the
    // unused slots count in the returned size too.
    const std::size_t size = layoutExEntries + count * sizeof(PARTITION_INFORMATION_EX);
    // The driver wants room for the structure as declared, with its one entry, even when
    // the answer is shorter (a disk without partitions).
    if (request.output.size() < std::max(size, sizeof(DRIVE_LAYOUT_INFORMATION_EX))) {
        return ERROR_INSUFFICIENT_BUFFER;
    }
    const PARTITION_STYLE style = table.style == PartitionStyle::Mbr   ? PARTITION_STYLE_MBR
                                  : table.style == PartitionStyle::Gpt ? PARTITION_STYLE_GPT
                                                                       : PARTITION_STYLE_RAW;
    // Value-initialised structures: every byte is zero, padding and the unions' unused
    // bytes too.
    auto layout = DRIVE_LAYOUT_INFORMATION_EX();
    layout.PartitionStyle = style;
    layout.PartitionCount = static_cast<DWORD>(count);
    if (table.style == PartitionStyle::Mbr) {
        layout.Mbr.Signature = table.mbrSignature;
    } else if (table.style == PartitionStyle::Gpt) {
        // Protective MBR, header and array in front; the backup array and header at the end.
        const std::uint64_t front = 2 + gptArraySectors(media->sectorSize);
        const std::uint64_t reserved = front + 1 + gptArraySectors(media->sectorSize);
        // Guards against media smaller than the reserved areas, which would wrap the unsigned
        // subtraction. With 512-byte sectors, reserved is 34 + 1 + 32 = 67 sectors and the usable
        // area starts at byte 34 * 512 = 17408.
        const std::uint64_t usable = media->sectors > reserved ? media->sectors - reserved : 0;
        layout.Gpt.DiskId = table.diskId;
        layout.Gpt.StartingUsableOffset.QuadPart = static_cast<LONGLONG>(front * media->sectorSize);
        layout.Gpt.UsableLength.QuadPart = static_cast<LONGLONG>(usable * media->sectorSize);
        layout.Gpt.MaxPartitionCount = gptMaxPartitions;
    }
    // Only the header bytes before the entry array are copied, so the structure's declared
    // one-entry array does not overwrite the entries written next.
    request.writeOutput(0, &layout, layoutExEntries);
    for (std::size_t i = 0; i < table.partitions.size(); ++i) {
        const Partition& partition = table.partitions[i];
        auto entry = PARTITION_INFORMATION_EX();
        entry.PartitionStyle = style;
        entry.StartingOffset.QuadPart = static_cast<LONGLONG>(partition.firstLba * media->sectorSize);
        entry.PartitionLength.QuadPart = static_cast<LONGLONG>(partition.sectors * media->sectorSize);
        // Partitions are numbered from 1 in table order.
        entry.PartitionNumber = static_cast<DWORD>(i + 1);
        if (table.style == PartitionStyle::Mbr) {
            entry.Mbr.PartitionType = partition.mbrType;
            entry.Mbr.BootIndicator = partition.active ? 1 : 0;
            entry.Mbr.RecognizedPartition = isRecognized(partition.mbrType) ? 1 : 0;
            entry.Mbr.HiddenSectors = static_cast<DWORD>(partition.firstLba);
        } else {
            entry.Gpt.PartitionType = partition.gptType;
            entry.Gpt.PartitionId = partition.gptId;
            entry.Gpt.Attributes = partition.attributes;
            // Longer names are cut to the field's capacity, and shorter ones stay zero-terminated
            // by the value-initialised entry.
            const std::size_t length = std::min(partition.name.size(), std::size(entry.Gpt.Name));
            for (std::size_t c = 0; c < length; ++c) {
                entry.Gpt.Name[c] = static_cast<WCHAR>(partition.name[c]);
            }
        }
        request.writeOutput(layoutExEntries + i * sizeof(PARTITION_INFORMATION_EX), entry);
    }
    // Reports the computed size rather than the bytes written, so the zeroed padding slots reach
    // the caller.
    request.bytesReturned = static_cast<DWORD>(size);
    return ERROR_SUCCESS;
}

DWORD driveLayout(IoRequest& request, const Media* media)
{
    if (media == nullptr) {
        return ERROR_NOT_READY;
    }
    const PartitionTable& table = media->layout;
    // The old structure has no room for GUID partitions.
    if (table.style == PartitionStyle::Gpt) {
        // GPT disks fail this older code, while raw disks succeed with a header and no entries.
        return ERROR_INVALID_FUNCTION;
    }
    const std::size_t count = table.style == PartitionStyle::Mbr ? mbrEntryCount(table) : 0;
    const std::size_t size = layoutEntries + count * sizeof(PARTITION_INFORMATION);
    if (request.output.size() < std::max(size, sizeof(DRIVE_LAYOUT_INFORMATION))) {
        return ERROR_INSUFFICIENT_BUFFER;
    }
    auto layout = DRIVE_LAYOUT_INFORMATION();
    layout.PartitionCount = static_cast<DWORD>(count);
    layout.Signature = table.mbrSignature;
    request.writeOutput(0, &layout, layoutEntries);
    for (std::size_t i = 0; i < table.partitions.size(); ++i) {
        const Partition& partition = table.partitions[i];
        auto entry = PARTITION_INFORMATION();
        entry.StartingOffset.QuadPart = static_cast<LONGLONG>(partition.firstLba * media->sectorSize);
        entry.PartitionLength.QuadPart = static_cast<LONGLONG>(partition.sectors * media->sectorSize);
        entry.HiddenSectors = static_cast<DWORD>(partition.firstLba);
        entry.PartitionNumber = static_cast<DWORD>(i + 1);
        entry.PartitionType = partition.mbrType;
        entry.BootIndicator = partition.active ? 1 : 0;
        entry.RecognizedPartition = isRecognized(partition.mbrType) ? 1 : 0;
        request.writeOutput(layoutEntries + i * sizeof(PARTITION_INFORMATION), entry);
    }
    request.bytesReturned = static_cast<DWORD>(size);
    return ERROR_SUCCESS;
}

} // namespace

DWORD diskClassControl(IoRequest& request, const Media* media)
{
    switch (request.code) {
    case IOCTL_DISK_GET_DRIVE_LAYOUT_EX:
        return driveLayoutEx(request, media);
    case IOCTL_DISK_GET_DRIVE_LAYOUT:
        return driveLayout(request, media);
    default:
        return ERROR_INVALID_FUNCTION;
    }
}

DWORD DiskDriver::control(IoRequest& request)
{
    // Storage-disk answers shared with other drivers come first and report this disk on an ATA
    // port; only the codes they leave unanswered fall through to the drive layouts.
    if (const auto answer = answerStorageDisk(request, *disk_, DiskPort::Ata, facts_, disk_->media())) {
        return *answer;
    }
    return diskClassControl(request, disk_->media());
}

} // namespace platform::sim
