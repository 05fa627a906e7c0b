// The NVMe drive model, continued: firmware download and commit, format, sanitize, and the
// NVM commands of the I/O queues. Namespace management is in NvmeNamespaces.cpp.
#include <algorithm>
#include <cstring>

#include "platform/sim/devices/FirmwareImage.h"
#include "platform/sim/devices/FirmwareStaging.h"
#include "platform/sim/devices/NvmeDrive.h"
#include "wire/Endian.h"
#include "wire/nvme/Admin.h"

namespace platform::sim {

namespace {

using namespace nvme_status;

// An NSID of all ones addresses every namespace. Flush accepts it, and Format applies to all
// namespaces under it.
constexpr DWORD broadcastNamespace = 0xFFFFFFFF;
// The most a drive stages of one image: more is refused, not buffered without end.
constexpr std::uint64_t maxImageBytes = 64ull << 20;

} // namespace

// --- Firmware -------------------------------------------------------------------------

NvmeResult NvmeDrive::firmwareDownload(const NvmeCommand& command)
{
    // A piece is refused if it is larger than the data actually sent, larger than one transfer, or
    // ends past maxImageBytes. For example, a 2 MiB piece at offset 63 MiB ends at 65 MiB and is
    // refused.
    const std::uint64_t bytes = wire::nvme::firmware_image_download::pieceBytes(command.entry.cdw10);
    const std::uint64_t offset = wire::nvme::firmware_image_download::offsetBytes(command.entry.cdw11);
    if (command.dataOut.size() < bytes || bytes > maxTransferBytes || offset + bytes > maxImageBytes) {
        return NvmeResult::refused(genericType, invalidField);
    }
    // Granularity 0 and 0xFF skip the alignment check. Otherwise the unit is granularity × 4096,
    // so with granularity 2 both the offset and the length must be multiples of 8192.
    const BYTE granularity = firmware.granularity;
    if (granularity != 0 && granularity != 0xFF) {
        const std::uint64_t unit = std::uint64_t{granularity} * 4096;
        if (offset % unit != 0 || bytes % unit != 0) {
            return NvmeResult::refused(genericType, invalidField);
        }
    }
    // Half-open ranges [start, start+size) and [offset, offset+bytes) intersect only when each
    // begins before the other ends. A piece at 8192 next to one covering [0, 8192) is accepted,
    // but one at 4096 is refused.
    for (const auto& [start, piece] : staged_) {
        if (offset < start + piece.size() && start < offset + bytes) {
            return NvmeResult::refused(commandSpecificType, overlappingRange);
        }
    }
    // Only the first `bytes` of the transfer are staged, and any extra is ignored. Pieces are
    // keyed by their offset so that the commit can walk them from offset 0 upward.
    staged_[offset].assign(command.dataOut.begin(), command.dataOut.begin() + static_cast<std::ptrdiff_t>(bytes));
    return NvmeResult::completed();
}

// The slot must not be the active one and must lie within 1..maxSlots. Its broken bit is bit
// slot−1, so slot 3 tests 0x04.
bool NvmeDrive::revertsFrom(BYTE slot) const
{
    return revertsBrokenImage && slot != firmware.active && slot >= 1 && slot <= maxSlots &&
           (firmware.brokenSlots & 1u << (slot - 1)) != 0;
}

// A reverting broken slot leaves the active slot unchanged. The pending slot and the running
// revision are cleared either way, so the drive then reports the active slot's revision.
void NvmeDrive::activate(BYTE slot, DeviceEffects& effects)
{
    if (!revertsFrom(slot)) {
        firmware.active = slot;
    }
    firmware.pending = 0;
    firmware.running.clear();
    effects.changed();
}

NvmeResult NvmeDrive::firmwareCommit(const NvmeCommand& command, DeviceEffects& effects)
{
    namespace commit = wire::nvme::firmware_commit;
    const auto requested = static_cast<BYTE>(commit::slot.get(command.entry.cdw10));
    const auto action = static_cast<BYTE>(commit::action.get(command.entry.cdw10));
    const auto slotCount = static_cast<BYTE>(firmware.slots.size());
    // Actions above activate-now are refused with Invalid Field.
    if (action > commit::activateNow) { // boot partitions: none
        return NvmeResult::refused(genericType, invalidField);
    }
    // Slot 0 passes this check and asks the controller to choose a slot.
    if (requested > slotCount) {
        return NvmeResult::refused(commandSpecificType, invalidFirmwareSlot);
    }
    // A commit writes the staged image for every action except activate-at-reset. Activate-now
    // writes it only when something is staged; otherwise it activates the image already in the
    // slot.
    const bool replace = action != commit::activateAtReset && !(action == commit::activateNow && staged_.empty());
    BYTE slot = requested;
    // Slot 0 is refused when nothing is written. Otherwise, with slot 1 read-only, three slots and
    // slot 2 active, the loop skips 2 and picks 3. With only two slots it finds none and keeps the
    // active slot.
    if (slot == 0) {
        if (!replace) {
            return NvmeResult::refused(commandSpecificType, invalidFirmwareSlot);
        }
        // The controller's choice: the first writable slot not running, else the running one.
        slot = firmware.active;
        for (BYTE candidate = firmware.slot1ReadOnly ? 2 : 1; candidate <= slotCount; ++candidate) {
            if (candidate != firmware.active) {
                slot = candidate;
                break;
            }
        }
    }
    if (replace) {
        // A read-only slot 1 is refused here, including when slot 0 fell back to the active slot.
        if (slot == 1 && firmware.slot1ReadOnly) {
            return NvmeResult::refused(commandSpecificType, invalidFirmwareSlot);
        }
        // The pieces must make one image from offset 0 on (a careless drive leaves gaps as
        // zeros); the download is used up either way.
        std::vector<BYTE> image;
        // `whole` starts false when nothing is staged. Each piece must begin exactly where the
        // image so far ends. Pieces at 0 (4096 bytes) and 8192 leave whole false, and the gap is
        // filled with zeros.
        bool whole = !staged_.empty();
        for (const auto& [start, piece] : staged_) {
            whole = whole && start == image.size();
            if (image.size() < start + piece.size()) {
                image.resize(start + piece.size(), 0);
            }
            std::copy(piece.begin(), piece.end(), image.begin() + static_cast<std::ptrdiff_t>(start));
        }
        // Staging is cleared before the checks below, so a refused commit also discards the
        // download.
        staged_.clear();
        std::optional<ActivatedFirmware> taken = activationOf(
            image, FirmwareDrive{FirmwareProtocol::Nvme, family.empty() ? model : family, variant, firmwareRevision()},
            checksImages);
        // A revision the drive could not report as identify text is no image of its own.
        const bool printable = taken && std::all_of(taken->revision.begin(), taken->revision.end(),
                                                    [](char c) { return c >= 0x20 && c < 0x7F; });
        // With image checks on, a gap, an image that yields no result, or an unprintable revision
        // is refused. With checks off, the last two are stored as a broken image instead.
        if (checksImages && (!whole || !taken || !printable)) {
            return NvmeResult::refused(commandSpecificType, invalidFirmwareImage);
        }
        if (!printable) {
            taken = ActivatedFirmware{"", true};
        }
        // When the running slot is overwritten, the current revision is kept for reporting. It is
        // set only while empty, so a second overwrite keeps the first revision.
        if (slot == firmware.active && firmware.running.empty()) {
            firmware.running = firmwareRevision(); // runs on until a reset loads the slot
        }
        // A broken image leaves the slot's text empty and sets its bit; a good image clears the
        // bit.
        firmware.slots[slot - 1] = taken->broken ? "" : taken->revision;
        const BYTE bit = static_cast<BYTE>(1u << (slot - 1));
        firmware.brokenSlots =
            static_cast<BYTE>(taken->broken ? firmware.brokenSlots | bit : firmware.brokenSlots & ~bit);
        effects.changed();
    } else if (firmware.slots[slot - 1].empty() && (firmware.brokenSlots & 1u << (slot - 1)) == 0) {
        return NvmeResult::refused(commandSpecificType, invalidFirmwareImage);
    }
    if (action == commit::replace) {
        return NvmeResult::completed();
    }
    if (action == commit::activateNow && firmware.activateWithoutReset) {
        activate(slot, effects);
        return NvmeResult::completed();
    }
    // The pending slot is recorded and saved even when the status below reports that a reset is
    // needed.
    firmware.pending = slot;
    effects.changed();
    // A dual-port drive asks for a subsystem reset for every activating action. A single-port
    // drive reports this for activate-now only; the other actions simply complete.
    if (dualPort) {
        return NvmeResult::refused(commandSpecificType, activationRequiresSubsystemReset);
    }
    return action == commit::activateNow ? NvmeResult::refused(commandSpecificType, activationRequiresReset)
                                         : NvmeResult::completed();
}

NvmeResult NvmeDrive::formatNvm(const NvmeCommand& command, DeviceEffects& effects)
{
    const DWORD nsid = command.entry.namespaceId;
    const DWORD format = wire::nvme::format_nvm::lbaFormat.get(command.entry.cdw10);
    const DWORD secureErase = wire::nvme::format_nvm::secureErase.get(command.entry.cdw10);
    if (format >= lbaFormats.size()) {
        return NvmeResult::refused(commandSpecificType, invalidFormat);
    }
    // Secure erase values go up to 2. Value 2 (cryptographic erase) needs sanitize capability bit
    // 0.
    if (secureErase > 2 || (secureErase == 2 && (sanitizeCapabilities & 0x1) == 0)) {
        return NvmeResult::refused(genericType, invalidField);
    }
    // A null pointer here means every namespace, attached or not, is formatted under the broadcast
    // NSID.
    Namespace* only = nullptr;
    if (nsid != broadcastNamespace) {
        only = findNamespace(nsid);
        if (only == nullptr || !only->attached) {
            return NvmeResult::refused(genericType, invalidNamespaceOrFormat);
        }
    }
    for (auto& ns : namespaces) {
        if (only == nullptr || &ns == only) {
            // The byte size is kept and the sector count is recomputed. For example, 1,000,000,000
            // bytes at 4096 gives 244140 sectors, and the 2560 remaining bytes drop out. Every
            // format erases, whatever the secure erase value.
            const std::uint64_t bytes = ns.media.bytes();
            ns.media.sectorSize = lbaFormats[format];
            ns.media.sectors = bytes / lbaFormats[format];
            ns.media.erase();
        }
    }
    effects.changed();
    return NvmeResult::completed();
}

NvmeResult NvmeDrive::sanitize(const NvmeCommand& command, DeviceEffects& effects)
{
    const DWORD action = wire::nvme::sanitize::action.get(command.entry.cdw10);
    // Sanitize actions 2 to 4 need capability bits 1, 2 and 0.
    static constexpr DWORD needs[] = {0, 0, 0x2, 0x4, 0x1};
    // Action 1 passes with no erasure. Actions 0 and above 4 are refused. Entries 0 and 1 of needs
    // are never read.
    if (action == 0 || action > 4 || (action > 1 && (sanitizeCapabilities & needs[action]) == 0)) {
        return NvmeResult::refused(genericType, invalidField);
    }
    if (action > 1) {
        // Sanitize erases every namespace, attached or not.
        for (auto& ns : namespaces) {
            ns.media.erase();
        }
        effects.changed();
    }
    return NvmeResult::completed();
}

// --- NVM commands ------------------------------------------------------------------------

NvmeResult NvmeDrive::io(const NvmeCommand& command, DeviceEffects&)
{
    switch (command.entry.dword0.opcode) {
    case wire::nvme::nvm_opcode::flush:
        // Flush accepts any existing namespace, attached or not, or the broadcast NSID.
        return findNamespace(command.entry.namespaceId) != nullptr || command.entry.namespaceId == broadcastNamespace
                   ? NvmeResult::completed()
                   : NvmeResult::refused(genericType, invalidNamespaceOrFormat);
    case wire::nvme::nvm_opcode::write:
    case wire::nvme::nvm_opcode::read: {
        NvmeResult result = readWrite(command);
        // Only successful reads and writes are counted for latency tracking.
        if (!result.completion.failed()) {
            trackLatency(command.entry.dword0.opcode == wire::nvme::nvm_opcode::read);
        }
        return result;
    }
    default:
        return NvmeResult::refused(genericType, invalidOpcode);
    }
}

NvmeResult NvmeDrive::readWrite(const NvmeCommand& command)
{
    Namespace* ns = findNamespace(command.entry.namespaceId);
    if (ns == nullptr || !ns->attached) {
        return NvmeResult::refused(genericType, invalidNamespaceOrFormat);
    }
    Media& media = ns->media;
    // The starting LBA is 64-bit, with dword 11 as the high half and dword 10 as the low half.
    const std::uint64_t first = std::uint64_t{command.entry.cdw11} << 32 | command.entry.cdw10;
    // The block count in the command is zero-based, so 0 means one block.
    const std::uint64_t blocks = std::uint64_t{wire::nvme::read_write::blocks.get(command.entry.cdw12)} + 1;
    // Testing first > sectors before the subtraction keeps it from wrapping. With 100 sectors,
    // starting at 98 and asking for 3 blocks gives 3 > 2, so the command is refused.
    if (first > media.sectors || blocks > media.sectors - first) {
        return NvmeResult::refused(genericType, lbaOutOfRange);
    }
    const std::size_t bytes = static_cast<std::size_t>(blocks * media.sectorSize);
    if (command.entry.dword0.opcode == wire::nvme::nvm_opcode::write) {
        // A write needs at least `bytes` of data; any extra is ignored.
        if (command.dataOut.size() < bytes) {
            return NvmeResult::refused(genericType, dataTransferError);
        }
        media.write(first * media.sectorSize, command.dataOut.first(bytes));
        return NvmeResult::completed();
    }
    // A read is refused when the host buffer cannot hold every requested block.
    if (command.dataInLength < bytes) {
        return NvmeResult::refused(genericType, dataTransferError);
    }
    std::vector<BYTE> data(bytes);
    media.read(first * media.sectorSize, data);
    return NvmeResult::completed(std::move(data));
}

} // namespace platform::sim
