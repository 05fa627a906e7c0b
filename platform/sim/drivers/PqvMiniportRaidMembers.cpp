// The enterprise RAID edition's member lists: for each kind of member disk (pass-through,
// journaling, spare) a count request and an information request that returns one record
// per disk, each read from the disk's own identify data.
#include <algorithm>
#include <cstring>

#include "platform/sim/drivers/NvmeDriverSupport.h"
#include "platform/sim/drivers/PqvMiniport.h"
#include "platform/win32/VoraxDrivers.h"
#include "wire/nvme/Admin.h"

namespace platform::sim {

namespace {

// Both the returned count and, in an information request, the caller's record-area length sit
// right after the SRB header; records start 4 bytes later.
constexpr std::size_t countAt = sizeof(SRB_IO_CONTROL);
constexpr std::size_t recordsAt = countAt + 4;
// Identify Controller: serial number, model number, firmware revision.
constexpr std::size_t serialAt = 4, serialSize = 20;
constexpr std::size_t modelAt = 24, modelSize = 40;
constexpr std::size_t firmwareAt = 64, firmwareSize = 8;
// The member record: disk id, model, firmware, serial (92 bytes; 16 more in the long form).
constexpr std::size_t recordModelAt = 4, recordFirmwareAt = 44, recordSerialAt = 52;

struct MemberCodes {
    ULONG count;
    ULONG information;
    PqvMiniport::Kind kind;
};
// Each kind pairs a count code with an information code; raidMembers looks for the entry where
// either code matches.
constexpr MemberCodes memberCodes[] = {
    {NVME_GET_NUMBER_OF_SPARE_DISKS, NVME_GET_SPARE_DISKS_INFORMATION, PqvMiniport::Kind::Spare},
    {NVME_GET_NUMBER_OF_PASSTHROUGH_DISKS, NVME_GET_PASSTHROUGH_DISKS_INFORMATION, PqvMiniport::Kind::PassThrough},
    {NVME_GET_NUMBER_OF_JOURNALING_DRIVES, NVME_GET_JOURNALING_DRIVES_INFORMATION, PqvMiniport::Kind::Journaling},
};

} // namespace

std::optional<ULONG> PqvMiniport::raidMembers(IoRequest& request, const SRB_IO_CONTROL& header)
{
    const auto codes = std::find_if(std::begin(memberCodes), std::end(memberCodes), [&](const MemberCodes& entry) {
        return entry.count == header.ControlCode || entry.information == header.ControlCode;
    });
    if (codes == std::end(memberCodes)) {
        return std::nullopt;
    }
    std::vector<const Disk*> members;
    for (const auto& disk : disks_) {
        if (disk.kind == codes->kind) {
            members.push_back(&disk);
        }
    }
    const auto count = static_cast<DWORD>(members.size());
    // Length counts the bytes after the SRB header, so it must cover the 4-byte count and fit in
    // the input past the header.
    if (request.input.size() < recordsAt || header.Length < 4 || header.Length > request.input.size() - countAt) {
        return NVME_IOCTL_INSUFFICIENT_IN_BUFFER;
    }
    if (header.ControlCode == codes->count) {
        request.writeOutput(countAt, count);
        return NVME_IOCTL_SUCCESS;
    }
    // The caller states its record area, which must equal Length minus 8 and divide evenly among
    // the members: 2 members with 108-byte records need area 216 and Length 224.
    DWORD area = 0;
    std::memcpy(&area, request.input.data() + countAt, sizeof(area));
    if (area != header.Length - 8 || (count != 0 && area % count != 0)) {
        return NVME_IOCTL_INSUFFICIENT_IN_BUFFER;
    }
    // With no members the record size is 0 and the loop writes nothing, so an area of Length minus
    // 8 succeeds with no records.
    const DWORD recordSize = count == 0 ? 0 : area / count;
    if (count != 0 &&
        ((recordSize != 92 && recordSize != 108) || (onlyRecordSize_ && recordSize != *onlyRecordSize_))) {
        return NVME_IOCTL_INVALID_IOCTL_CODE;
    }
    for (DWORD i = 0; i < count; ++i) {
        const Disk& disk = *members[i];
        NvmeCommand identify =
            nvme_driver::adminCommand(wire::nvme::admin_opcode::identify, 0, wire::nvme::identify_cns::controller);
        identify.dataInLength = 4096;
        const NvmeResult result = disk.controller->execute(identify, request);
        // A 92-byte record holds the 4-byte disk id, 40 model bytes at 4, 8 firmware bytes at 44
        // and a 40-byte serial field at 52 whose last 20 bytes are spaces; a 108-byte record adds
        // 16 zero bytes.
        std::vector<BYTE> record(recordSize, 0);
        std::memcpy(record.data(), &disk.diskId, sizeof(disk.diskId));
        // A failed or short identify leaves the record zero apart from the disk id, so one
        // unreadable disk does not fail the whole list.
        if (!result.completion.failed() && result.data.size() >= firmwareAt + firmwareSize) {
            std::memcpy(record.data() + recordModelAt, result.data.data() + modelAt, modelSize);
            std::memcpy(record.data() + recordFirmwareAt, result.data.data() + firmwareAt, firmwareSize);
            std::memcpy(record.data() + recordSerialAt, result.data.data() + serialAt, serialSize);
            std::memset(record.data() + recordSerialAt + serialSize, ' ', 40 - serialSize);
        }
        request.writeOutput(recordsAt + std::size_t{i} * recordSize, record.data(), record.size());
    }
    return NVME_IOCTL_SUCCESS;
}

} // namespace platform::sim
