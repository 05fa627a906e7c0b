#include "platform/sim/drivers/DiskDriver.h"

#include <algorithm>

#include "platform/sim/devices/Device.h"
#include "platform/sim/Machine.h"
#include "platform/win32/Errors.h"

namespace platform::sim {

namespace {

// DRIVE_LAYOUT_INFORMATION_EX: style, count, a 40-byte MBR/GPT union, then 144-byte
// PARTITION_INFORMATION_EX entries.
constexpr std::size_t layoutExEntries = 48;
constexpr std::size_t partitionExSize = 144;
// DRIVE_LAYOUT_INFORMATION: count, signature, then 32-byte PARTITION_INFORMATION entries.
constexpr std::size_t layoutEntries = 8;
constexpr std::size_t partitionSize = 32;
// The driver wants room for the structure as declared, with its one entry, even when the
// answer is shorter (a disk without partitions).
constexpr std::size_t minimumLayoutExBuffer = layoutExEntries + partitionExSize;
constexpr std::size_t minimumLayoutBuffer = layoutEntries + partitionSize;

constexpr DWORD styleMbr = 0;
constexpr DWORD styleGpt = 1;
constexpr DWORD styleRaw = 2;
constexpr DWORD gptMaxPartitions = 128;
constexpr std::uint64_t gptEntryBytes = 128;

// The sectors of the 128-entry partition array: 32 of 512 bytes, 4 of 4096.
std::uint64_t gptArraySectors(DWORD sectorSize)
{
    return (gptMaxPartitions * gptEntryBytes + sectorSize - 1) / sectorSize;
}

bool isRecognized(BYTE type)
{
    switch (type) {
    case 0x01: case 0x04: case 0x06: case 0x07: case 0x0B: case 0x0C: case 0x0E:
        return true;
    default:
        return false;
    }
}

// MBR layouts list every slot of the table: a multiple of four entries.
std::size_t mbrEntryCount(const PartitionTable& table)
{
    const std::size_t used = table.partitions.size();
    return used == 0 ? 4 : (used + 3) / 4 * 4;
}

}  // namespace

DiskDriver::DiskDriver(std::shared_ptr<Device> disk) : disk_(std::move(disk)) {}

std::shared_ptr<Driver> DiskDriver::load(const JsonReader& description, Machine& machine)
{
    return std::make_shared<DiskDriver>(endpointDevice(description, "device", machine));
}

void DiskDriver::save(JsonWriter& out) const { out.set("device", disk_->id()); }

DWORD DiskDriver::control(IoRequest& request)
{
    switch (request.code) {
    case IOCTL_DISK_GET_DRIVE_LAYOUT_EX:
        return driveLayoutEx(request);
    case IOCTL_DISK_GET_DRIVE_LAYOUT:
        return driveLayout(request);
    default:
        return ERROR_INVALID_FUNCTION;
    }
}

DWORD DiskDriver::driveLayoutEx(IoRequest& request) const
{
    const Media* media = disk_->media();
    if (media == nullptr) {
        return ERROR_NOT_READY;
    }
    const PartitionTable& table = media->layout;
    const std::size_t count = table.style == PartitionStyle::Mbr   ? mbrEntryCount(table)
                              : table.style == PartitionStyle::Gpt ? table.partitions.size()
                                                                   : 0;
    const std::size_t size = layoutExEntries + count * partitionExSize;
    if (request.output.size() < std::max(size, minimumLayoutExBuffer)) {
        return ERROR_INSUFFICIENT_BUFFER;
    }
    const DWORD style = table.style == PartitionStyle::Mbr ? styleMbr : table.style == PartitionStyle::Gpt ? styleGpt : styleRaw;
    request.writeOutput(0, style);
    request.writeOutput(4, static_cast<DWORD>(count));
    if (table.style == PartitionStyle::Mbr) {
        request.writeOutput(8, table.mbrSignature);
    } else if (table.style == PartitionStyle::Gpt) {
        // Protective MBR, header and array in front; the backup array and header at the end.
        const std::uint64_t front = 2 + gptArraySectors(media->sectorSize);
        const std::uint64_t reserved = front + 1 + gptArraySectors(media->sectorSize);
        const std::uint64_t usable = media->sectors > reserved ? media->sectors - reserved : 0;
        request.writeOutput(8, table.diskId);
        request.writeOutput(24, static_cast<LONGLONG>(front * media->sectorSize));
        request.writeOutput(32, static_cast<LONGLONG>(usable * media->sectorSize));
        request.writeOutput(40, gptMaxPartitions);
    }
    for (std::size_t i = 0; i < table.partitions.size(); ++i) {
        const Partition& partition = table.partitions[i];
        const std::size_t entry = layoutExEntries + i * partitionExSize;
        request.writeOutput(entry + 0, style);
        request.writeOutput(entry + 8, static_cast<LONGLONG>(partition.firstLba * media->sectorSize));
        request.writeOutput(entry + 16, static_cast<LONGLONG>(partition.sectors * media->sectorSize));
        request.writeOutput(entry + 24, static_cast<DWORD>(i + 1));
        if (table.style == PartitionStyle::Mbr) {
            request.writeOutput(entry + 32, partition.mbrType);
            request.writeOutput(entry + 33, static_cast<BYTE>(partition.active ? 1 : 0));
            request.writeOutput(entry + 34, static_cast<BYTE>(isRecognized(partition.mbrType) ? 1 : 0));
            request.writeOutput(entry + 36, static_cast<DWORD>(partition.firstLba));
        } else {
            request.writeOutput(entry + 32, partition.gptType);
            request.writeOutput(entry + 48, partition.gptId);
            request.writeOutput(entry + 64, partition.attributes);
            for (std::size_t c = 0; c < partition.name.size(); ++c) {
                request.writeOutput(entry + 72 + 2 * c, static_cast<WCHAR>(partition.name[c]));
            }
        }
    }
    request.bytesReturned = static_cast<DWORD>(size);
    return ERROR_SUCCESS;
}

DWORD DiskDriver::driveLayout(IoRequest& request) const
{
    const Media* media = disk_->media();
    if (media == nullptr) {
        return ERROR_NOT_READY;
    }
    const PartitionTable& table = media->layout;
    // The old structure has no room for GUID partitions.
    if (table.style == PartitionStyle::Gpt) {
        return ERROR_INVALID_FUNCTION;
    }
    const std::size_t count = table.style == PartitionStyle::Mbr ? mbrEntryCount(table) : 0;
    const std::size_t size = layoutEntries + count * partitionSize;
    if (request.output.size() < std::max(size, minimumLayoutBuffer)) {
        return ERROR_INSUFFICIENT_BUFFER;
    }
    request.writeOutput(0, static_cast<DWORD>(count));
    request.writeOutput(4, table.mbrSignature);
    for (std::size_t i = 0; i < table.partitions.size(); ++i) {
        const Partition& partition = table.partitions[i];
        const std::size_t entry = layoutEntries + i * partitionSize;
        request.writeOutput(entry + 0, static_cast<LONGLONG>(partition.firstLba * media->sectorSize));
        request.writeOutput(entry + 8, static_cast<LONGLONG>(partition.sectors * media->sectorSize));
        request.writeOutput(entry + 16, static_cast<DWORD>(partition.firstLba));
        request.writeOutput(entry + 20, static_cast<DWORD>(i + 1));
        request.writeOutput(entry + 24, partition.mbrType);
        request.writeOutput(entry + 25, static_cast<BYTE>(partition.active ? 1 : 0));
        request.writeOutput(entry + 26, static_cast<BYTE>(isRecognized(partition.mbrType) ? 1 : 0));
    }
    request.bytesReturned = static_cast<DWORD>(size);
    return ERROR_SUCCESS;
}

}  // namespace platform::sim
