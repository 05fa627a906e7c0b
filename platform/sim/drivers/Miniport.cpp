/*
 * Serves the storage miniport firmware request. miniportFirmware checks the SRB_IO_CONTROL header
 * and its control code, echoes the whole input into the output, then passes the
 * FIRMWARE_REQUEST_BLOCK after the header to firmwareFunction. firmwareFunction bounds-checks the
 * block's data buffer and dispatches to getInfo, download or activate. Those helpers build NVMe
 * admin commands with nvme_driver::adminCommand, run them on the controller and turn the
 * completion into a FIRMWARE_STATUS_* code that lands in the header's ReturnCode. Because of the
 * echo, offsets into the input are also offsets into the output, so getInfo writes its reply in
 * place of the request's data buffer.
 */
#include "platform/sim/drivers/Miniport.h"

#include <algorithm>
#include <cstring>

#include "platform/sim/drivers/NvmeDriverSupport.h"
#include "wire/Layout.h"
#include "wire/nvme/Admin.h"
#include "wire/nvme/LogPages.h"

namespace platform::sim {

namespace {

// Length of the controller identify data requested, and the least getInfo accepts before it reads
// the firmware-updates byte from it.
constexpr std::size_t identifyBytes = 4096;
// Reported as PendingActivateSlot when the slot log's next-reset field is zero, meaning no slot
// waits for a reset.
constexpr BYTE noSlot = 0xFF;

// Success whenever the completion did not fail. Four command-specific codes get their own status,
// and a generic invalid field becomes INVALID_PARAMETER. Every other failure, including other
// command-specific codes, falls through to CONTROLLER_ERROR.
ULONG firmwareStatusOf(const wire::nvme::CompletionEntry& completion)
{
    if (!completion.failed()) {
        return FIRMWARE_STATUS_SUCCESS;
    }
    if (completion.statusCodeType() == nvme_status::commandSpecificType) {
        switch (completion.statusCode()) {
        case nvme_status::invalidFirmwareSlot:
            return FIRMWARE_STATUS_INVALID_SLOT;
        case nvme_status::invalidFirmwareImage:
            return FIRMWARE_STATUS_INVALID_IMAGE;
        case nvme_status::overlappingRange:
            return FIRMWARE_STATUS_INVALID_PARAMETER;
        case nvme_status::activationRequiresSubsystemReset:
            return FIRMWARE_STATUS_POWER_CYCLE_REQUIRED;
        default:
            break;
        }
    }
    if (completion.statusCodeType() == nvme_status::genericType &&
        completion.statusCode() == nvme_status::invalidField) {
        return FIRMWARE_STATUS_INVALID_PARAMETER;
    }
    return FIRMWARE_STATUS_CONTROLLER_ERROR;
}

// Answers GET_INFO in the caller's data buffer at offset data, which holds room bytes. Identify
// Controller and the firmware slot log are both issued before either result is checked, so both
// commands reach the controller even when the first fails. The header is written only when room
// reaches Slot; slot entries follow it as far as they fit.
ULONG getInfo(IoRequest& request, NvmeController& controller, std::size_t data, std::size_t room)
{
    NvmeCommand identify =
        nvme_driver::adminCommand(wire::nvme::admin_opcode::identify, 0, wire::nvme::identify_cns::controller);
    identify.dataInLength = identifyBytes;
    const NvmeResult identity = controller.execute(identify, request);
    wire::nvme::FirmwareSlotLog slots;
    // Get Log Page for the firmware slot log, with the namespace field all ones and sizeof(slots)
    // / 4 as the length argument.
    NvmeCommand log =
        nvme_driver::adminCommand(wire::nvme::admin_opcode::getLogPage, 0xFFFFFFFF,
                                  wire::nvme::logPageDword10(wire::nvme::log_id::firmwareSlot, sizeof(slots) / 4));
    log.dataInLength = sizeof(slots);
    const NvmeResult answer = controller.execute(log, request);
    // A failed command, identify data shorter than identifyBytes, or a slot log that cannot be
    // parsed from the returned bytes is a controller error. The buffer-size check comes after
    // this, so a too-small buffer still costs both commands.
    if (identity.completion.failed() || answer.completion.failed() || identity.data.size() < identifyBytes ||
        !wire::readFrom(slots, answer.data.data(), answer.data.size())) {
        return FIRMWARE_STATUS_CONTROLLER_ERROR;
    }
    // head is the byte length of STORAGE_FIRMWARE_INFO before its Slot array; room must be at
    // least this.
    constexpr std::size_t head = offsetof(STORAGE_FIRMWARE_INFO, Slot);
    if (room < head) {
        return FIRMWARE_STATUS_OUTPUT_BUFFER_TOO_SMALL;
    }
    const BYTE frmw = identity.data[wire::nvme::firmware_updates::offset];
    // The slot count comes from the identify firmware-updates byte. ActiveSlot and the next-reset
    // slot come from the slot log's active firmware info byte.
    const BYTE count = wire::nvme::firmware_updates::slots.get(frmw);
    const BYTE pending = wire::nvme::active_firmware_info::nextResetSlot.get(slots.activeFirmwareInfo);
    STORAGE_FIRMWARE_INFO info{};
    info.Version = STORAGE_FIRMWARE_INFO_STRUCTURE_VERSION;
    info.Size = static_cast<ULONG>(head + count * sizeof(STORAGE_FIRMWARE_SLOT_INFO));
    info.UpgradeSupport = TRUE;
    info.SlotCount = count;
    info.ActiveSlot = wire::nvme::active_firmware_info::activeSlot.get(slots.activeFirmwareInfo);
    info.PendingActivateSlot = pending == 0 ? noSlot : pending;
    request.writeOutput(data, &info, head);
    // Entries written are the smaller of count and the whole entries that fit after head. Example:
    // room = head + 2.5 entries with count 3 gives fit 2, and the third slot is dropped without an
    // error.
    const std::size_t fit = std::min<std::size_t>(count, (room - head) / sizeof(STORAGE_FIRMWARE_SLOT_INFO));
    for (std::size_t slot = 0; slot < fit; ++slot) {
        STORAGE_FIRMWARE_SLOT_INFO entry{};
        entry.SlotNumber = static_cast<UCHAR>(slot + 1);
        // Only slot 1 can be marked read-only, following the slot1ReadOnly bit of the
        // firmware-updates byte.
        entry.ReadOnly = slot == 0 && wire::nvme::firmware_updates::slot1ReadOnly.isSet(frmw);
        static_assert(sizeof(entry.Revision.Info) == wire::nvme::FirmwareSlotLog::kRevisionBytes);
        // Entry slot carries slot number slot+1 and that slot's revision from the log. The
        // static_assert keeps the copy length equal to the log's per-slot revision size.
        std::memcpy(entry.Revision.Info, slots.revisions[slot], sizeof(entry.Revision.Info));
        request.writeOutput(data + head + slot * sizeof(entry), entry);
    }
    // Size tells how much room all slots need: the caller may ask again with it.
    return FIRMWARE_STATUS_SUCCESS;
}

// Turns a STORAGE_FIRMWARE_DOWNLOAD at data into a Firmware Image Download. The header's Version
// picks which structure applies, and so where ImageBuffer starts; its Size must reach that offset.
ULONG download(IoRequest& request, NvmeController& controller, std::size_t data, std::size_t room)
{
    STORAGE_FIRMWARE_DOWNLOAD header{};
    // room is the block's DataBufferLength, and it must hold at least the first-version header
    // whatever Version says.
    if (!request.readInput(header, data) || room < sizeof(header)) {
        return FIRMWARE_STATUS_INVALID_PARAMETER;
    }
    std::size_t image = 0;
    if (header.Version == STORAGE_FIRMWARE_DOWNLOAD_STRUCTURE_VERSION &&
        header.Size >= offsetof(STORAGE_FIRMWARE_DOWNLOAD, ImageBuffer)) {
        image = offsetof(STORAGE_FIRMWARE_DOWNLOAD, ImageBuffer);
    } else if (header.Version == STORAGE_FIRMWARE_DOWNLOAD_STRUCTURE_VERSION_V2 &&
               header.Size >= offsetof(STORAGE_FIRMWARE_DOWNLOAD_V2, ImageBuffer)) {
        image = offsetof(STORAGE_FIRMWARE_DOWNLOAD_V2, ImageBuffer);
    } else {
        return FIRMWARE_STATUS_INVALID_PARAMETER;
    }
    // The piece lies within the data buffer, in whole dwords; the offset counts dwords too.
    if (header.BufferSize == 0 || header.BufferSize % 4 != 0 || header.Offset % 4 != 0 ||
        header.BufferSize > room - image || header.Offset / 4 > 0xFFFFFFFF || header.BufferSize / 4 - 1 > 0xFFFFFFFF) {
        return FIRMWARE_STATUS_INVALID_PARAMETER;
    }
    namespace piece = wire::nvme::firmware_image_download;
    NvmeCommand command = nvme_driver::adminCommand(wire::nvme::admin_opcode::firmwareImageDownload, 0,
                                                    piece::dword10(static_cast<DWORD>(header.BufferSize / 4)),
                                                    piece::dword11(static_cast<DWORD>(header.Offset / 4)));
    // The piece is a view into the caller's input at data + image, sent without an intermediate
    // buffer.
    command.dataOut =
        std::span<const BYTE>(request.input).subspan(data + image, static_cast<std::size_t>(header.BufferSize));
    // Runs the command and reports only the mapped completion status.
    return firmwareStatusOf(controller.execute(command, request).completion);
}

// Validates the STORAGE_FIRMWARE_ACTIVATE header, then runs the shared commit-and-reset sequence.
// The block's SWITCH_TO_EXISTING flag chooses committing the slot's own image over the downloaded
// one.
ULONG activate(IoRequest& request, NvmeController& controller, std::size_t data, std::size_t room, ULONG flags)
{
    STORAGE_FIRMWARE_ACTIVATE header{};
    if (!request.readInput(header, data) || room < sizeof(header) ||
        header.Version != STORAGE_FIRMWARE_ACTIVATE_STRUCTURE_VERSION || header.Size < sizeof(header)) {
        return FIRMWARE_STATUS_INVALID_PARAMETER;
    }
    const bool switchToExisting = (flags & FIRMWARE_REQUEST_FLAG_SWITCH_TO_EXISTING_FIRMWARE) != 0;
    return firmwareStatusOf(
        nvme_driver::activateFirmware(request, controller, header.SlotToActivate, switchToExisting));
}

} // namespace

// Compares only the eight Signature bytes of the leading SRB_IO_CONTROL, and is false when
// readInput cannot fill that header.
bool hasSignature(const IoRequest& request, const char (&signature)[8])
{
    SRB_IO_CONTROL header{};
    return request.readInput(header) && std::memcmp(header.Signature, signature, sizeof(header.Signature)) == 0;
}

DWORD readSrbHeader(const IoRequest& request, SRB_IO_CONTROL& header)
{
    // Length is compared with the bytes after the header, and only after readInput succeeded, so
    // Length plus the header stays within the input.
    if (!request.readInput(header) || header.HeaderLength != sizeof(SRB_IO_CONTROL) ||
        header.Length > request.input.size() - sizeof(SRB_IO_CONTROL)) {
        return ERROR_INVALID_PARAMETER;
    }
    return ERROR_SUCCESS;
}

// The output must be at least as large as the input; output bytes past the input's length keep
// whatever they held.
bool echoRequest(IoRequest& request)
{
    if (request.output.size() < request.input.size()) {
        return false;
    }
    std::copy(request.input.begin(), request.input.end(), request.output.begin());
    return true;
}

// The block needs a Version at least the known one and a Size covering the structure. Its data
// buffer must start after the block and lie wholly in the input. Example: with a 200-byte input
// and DataBufferOffset 100, DataBufferLength may be up to 100.
ULONG firmwareFunction(IoRequest& request, std::size_t blockOffset, NvmeController& controller)
{
    FIRMWARE_REQUEST_BLOCK block{};
    if (!request.readInput(block, blockOffset) || block.Version < FIRMWARE_REQUEST_BLOCK_STRUCTURE_VERSION ||
        block.Size < sizeof(block)) {
        return FIRMWARE_STATUS_INVALID_PARAMETER;
    }
    const std::size_t size = request.input.size();
    const std::size_t data = block.DataBufferOffset;
    // data > size is tested before size - data, so the subtraction cannot wrap.
    if (data < blockOffset + sizeof(block) || data > size || block.DataBufferLength > size - data) {
        return FIRMWARE_STATUS_INVALID_PARAMETER;
    }
    switch (block.Function) {
    case FIRMWARE_FUNCTION_GET_INFO:
        return getInfo(request, controller, data, block.DataBufferLength);
    case FIRMWARE_FUNCTION_DOWNLOAD:
        return download(request, controller, data, block.DataBufferLength);
    case FIRMWARE_FUNCTION_ACTIVATE:
        return activate(request, controller, data, block.DataBufferLength, block.Flags);
    default:
        return FIRMWARE_STATUS_INVALID_PARAMETER;
    }
}

// The header is validated before its control code, and the request is echoed before the firmware
// function runs, so the function's writes land on a copy of the input. A refused firmware function
// still returns ERROR_SUCCESS, with its status in ReturnCode.
DWORD miniportFirmware(IoRequest& request, NvmeController& controller)
{
    SRB_IO_CONTROL header{};
    if (const DWORD error = readSrbHeader(request, header); error != ERROR_SUCCESS) {
        return error;
    }
    if (header.ControlCode != IOCTL_SCSI_MINIPORT_FIRMWARE) {
        return ERROR_INVALID_FUNCTION;
    }
    if (!echoRequest(request)) {
        return ERROR_INSUFFICIENT_BUFFER;
    }
    header.ReturnCode = firmwareFunction(request, sizeof(SRB_IO_CONTROL), controller);
    // Rewrites the header at the start of the output with ReturnCode set; bytesReturned is always
    // the whole output size.
    request.writeOutput(0, header);
    request.bytesReturned = static_cast<DWORD>(request.output.size());
    return ERROR_SUCCESS;
}

} // namespace platform::sim
