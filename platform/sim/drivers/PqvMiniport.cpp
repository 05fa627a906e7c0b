/*
 * Implements the NVMe miniport driver: load parses a variant and its disks from the machine file,
 * save writes the same keys back, and control routes each request. With a namespace disk, control
 * hands every request to that disk; otherwise IOCTL_SCSI_MINIPORT requests pass signature checks
 * in miniport, which reads the SRB header and lets function pick the disk and the operation, with
 * commands built by passThrough and member lists by raidMembers. Every miniport answer carries its
 * result in the SRB header's ReturnCode, while the IOCTL itself reports success, pending or a
 * buffer error. Pass-through commands take identifiers from one counter shared by all disks.
 */
#include "platform/sim/drivers/PqvMiniport.h"

#include <cstring>

#include "platform/sim/Machine.h"
#include "platform/sim/drivers/Miniport.h"
#include "platform/sim/drivers/NvmeDriverSupport.h"
#include "platform/win32/Storage.h"
#include "platform/win32/VoraxDrivers.h"
#include "wire/nvme/Admin.h"

namespace platform::sim {

namespace {

// Offset of the data area in a pass-through request; host-to-device data is read from the input
// here and device-to-host data is written to the output here.
constexpr std::size_t dataAt = offsetof(NVME_PASS_THROUGH_IOCTL, DataBuffer);
constexpr std::size_t functionDataAt = offsetof(NVME_MINIPORT_FUNCTION_REQUEST, DataBuffer);
// Highest queue identifier a pass-through may name: 0 is the admin queue and 1 through 16 an I/O
// queue, so 17 is refused.
constexpr ULONG maxIoQueue = 16;
// Largest identify transfer the driver-function request asks for, however large the caller's
// buffer.
constexpr std::size_t identifyBytes = 4096;

// Gives the machine-file spelling of a variant; Release falls to the default branch.
const char* variantName(PqvMiniport::Variant variant)
{
    switch (variant) {
    case PqvMiniport::Variant::Debug:
        return "debug";
    case PqvMiniport::Variant::Enterprise:
        return "enterprise";
    default:
        return "release";
    }
}

// Writes the return code into the answer and completes the request with the whole buffer.
DWORD answer(IoRequest& request, ULONG returnCode)
{
    request.writeOutput(offsetof(SRB_IO_CONTROL, ReturnCode), returnCode);
    request.bytesReturned = static_cast<DWORD>(request.output.size());
    return ERROR_SUCCESS;
}

} // namespace

// Only a nonzero nsid makes a namespace disk, built on the first disk's controller; load refuses a
// nonzero namespace for the enterprise edition, so that first disk is the single one the other
// builds have.
PqvMiniport::PqvMiniport(Variant variant, std::vector<Disk> disks, DWORD nsid)
    : variant_(variant), disks_(std::move(disks))
{
    if (nsid != 0) {
        disk_.emplace(*disks_.front().controller, nsid);
    }
}

std::shared_ptr<Driver> PqvMiniport::load(const JsonReader& description, Machine& machine)
{
    // An absent variant reads as release, and an unknown spelling fails the description.
    const std::string name = description.text("variant", "release");
    Variant variant = Variant::Release;
    if (name == "debug") {
        variant = Variant::Debug;
    } else if (name == "enterprise") {
        variant = Variant::Enterprise;
    } else if (name != "release") {
        description.fail("variant", "expected \"release\", \"debug\" or \"enterprise\"");
    }
    std::vector<Disk> disks;
    if (variant == Variant::Enterprise) {
        for (const auto& entry : description.objects("disks")) {
            // Duplicate identifiers are refused because diskById returns the first match, which
            // would hide any later disk with the same identifier.
            const auto diskId = static_cast<DWORD>(entry.number("diskId", UINT32_MAX));
            for (const auto& disk : disks) {
                if (disk.diskId == diskId) {
                    entry.fail("diskId", "must be unique");
                }
            }
            const nvme_driver::Target target = nvme_driver::endpointController(entry, "device", machine);
            const std::string kind = entry.text("kind", "passthrough");
            Kind parsed = Kind::PassThrough;
            if (kind == "journaling") {
                parsed = Kind::Journaling;
            } else if (kind == "spare") {
                parsed = Kind::Spare;
            } else if (kind != "passthrough") {
                entry.fail("kind", "expected \"passthrough\", \"journaling\" or \"spare\"");
            }
            entry.finish();
            disks.push_back(Disk{diskId, target.device, target.controller, parsed});
        }
    } else {
        const nvme_driver::Target target = nvme_driver::endpointController(description, "device", machine);
        // Release and debug builds keep exactly one disk, with identifier 0 and the default kind.
        disks.push_back(Disk{0, target.device, target.controller});
    }
    const auto nsid = static_cast<DWORD>(description.number("namespace", 0xFFFFFFFE, 0));
    if (nsid != 0 && variant == Variant::Enterprise) {
        description.fail("namespace", "the enterprise edition's disks are its RAID volumes");
    }
    auto driver = std::make_shared<PqvMiniport>(variant, std::move(disks), nsid);
    // The record size is read only when the key is present, so an absent key leaves
    // onlyRecordSize_ empty and raidMembers accepts both sizes; it is allowed only for the
    // enterprise edition and only as 92 or 108.
    if (description.has("onlyRecordSize")) {
        const auto size = static_cast<DWORD>(description.number("onlyRecordSize", 108));
        if (variant != Variant::Enterprise || (size != 92 && size != 108)) {
            description.fail("onlyRecordSize", "the enterprise edition's record sizes are 92 and 108");
        }
        driver->onlyRecordSize_ = size;
    }
    // Disk facts are loaded over the constructor's defaults, whose lun is nsid minus one.
    if (driver->disk_) {
        driver->disk_->facts = DiskFacts::load(description, driver->disk_->facts);
    }
    return driver;
}

// Writes back what load reads: the enterprise edition as a disk list with the optional record
// size, the other builds as one device, plus the namespace and its facts when a disk exists.
void PqvMiniport::save(JsonWriter& out) const
{
    out.set("variant", variantName(variant_));
    if (variant_ == Variant::Enterprise) {
        JsonWriter& list = out.array("disks");
        for (const auto& disk : disks_) {
            JsonWriter& entry = list.addObject();
            entry.set("diskId", disk.diskId);
            entry.set("device", disk.device->id());
            entry.set("kind", disk.kind == Kind::Journaling ? "journaling"
                              : disk.kind == Kind::Spare    ? "spare"
                                                            : "passthrough");
        }
        if (onlyRecordSize_) {
            out.set("onlyRecordSize", *onlyRecordSize_);
        }
    } else {
        out.set("device", disks_.front().device->id());
    }
    if (disk_) {
        out.set("namespace", disk_->nsid());
        disk_->facts.save(out);
    }
}

// Only a namespace disk has block storage; the port itself returns null.
Media* PqvMiniport::blockStorage()
{
    return disk_ ? disk_->storage() : nullptr;
}

// Linear search returning the first disk with the identifier, or null so callers can answer an
// invalid path.
const PqvMiniport::Disk* PqvMiniport::diskById(DWORD diskId) const
{
    for (const auto& disk : disks_) {
        if (disk.diskId == diskId) {
            return &disk;
        }
    }
    return nullptr;
}

// A namespace disk takes every request, so miniport and bus-reset codes reach only the port.
DWORD PqvMiniport::control(IoRequest& request)
{
    if (disk_) {
        return disk_->control(request);
    }
    switch (request.code) {
    case IOCTL_SCSI_MINIPORT:
        return miniport(request);
    case IOCTL_STORAGE_RESET_BUS: {
        // A bus reset covers every disk's controller, in the order the disks were listed.
        std::vector<NvmeController*> controllers;
        for (const auto& disk : disks_) {
            controllers.push_back(disk.controller);
        }
        return nvme_driver::resetBus(request, controllers);
    }
    default:
        return ERROR_INVALID_FUNCTION;
    }
}

// Order matters: the firmware signature is tried first and only outside the enterprise edition,
// and the RAID signature is recognised only inside it, so the enterprise edition turns firmware
// requests away as another interface's.
DWORD PqvMiniport::miniport(IoRequest& request)
{
    const bool enterprise = variant_ == Variant::Enterprise;
    if (!enterprise && hasSignature(request, MINIPORT_FIRMWARE_SIGNATURE)) {
        return miniportFirmware(request, *disks_.front().controller);
    }
    const bool raid = enterprise && hasSignature(request, NVME_RAID_SIGNATURE);
    if (!raid && !hasSignature(request, NVME_MINIPORT_SIGNATURE)) {
        return ERROR_INVALID_FUNCTION; // another interface's request: not this driver's
    }
    SRB_IO_CONTROL header{};
    if (const DWORD error = readSrbHeader(request, header); error != ERROR_SUCCESS) {
        return error;
    }
    if (!echoRequest(request)) {
        return ERROR_INSUFFICIENT_BUFFER;
    }
    const ULONG returnCode = function(request, header, raid);
    // A held pass-through answers when its command ends; its return code is written then.
    return request.held() ? static_cast<DWORD>(ERROR_IO_PENDING) : answer(request, returnCode);
}

ULONG PqvMiniport::function(IoRequest& request, const SRB_IO_CONTROL& header, bool raid)
{
    const bool enterprise = variant_ == Variant::Enterprise;
    const ULONG code = header.ControlCode;
    // The disk: the SCSI address (path, target, lun) of the port's one controller, or the
    // enterprise edition's disk identifier.
    const Disk* disk = nullptr;
    // The enterprise edition reads the disk identifier from the header's ReturnCode; an unknown
    // identifier leaves disk null.
    if (enterprise) {
        disk = diskById(header.ReturnCode);
    } else if ((header.ReturnCode & 0xFFFF00) == 0) {
        disk = &disks_.front();
    }
    if (code == NVME_PASS_THROUGH_SRB_IO_CODE || code == NVME_PASS_THROUGH_VENDOR_SPECIFIC_ADMIN_COMMAND) {
        if (enterprise && !raid) {
            return NVME_IOCTL_INVALID_SIGNATURE; // the RAID edition takes its disks' commands as "NvmeRAID"
        }
        // A null disk is answered before the pass-through is tried, so passThrough always receives
        // a controller.
        return disk == nullptr ? NVME_IOCTL_INVALID_PATH_TARGET_ID : passThrough(request, header, *disk->controller);
    }
    if (raid) {
        // Under "NvmeRAID" the codes E0002020h-E0002034h list members; under "NvmeMini"
        // E0002030h is the debug build's identification.
        return raidMembers(request, header).value_or(NVME_IOCTL_INVALID_IOCTL_CODE);
    }
    // Outside RAID requests the identification code succeeds only in the debug build, and nothing
    // is written besides the return code.
    if (code == NVME_DEBUG_DRIVER_IDENTIFICATION) {
        return variant_ == Variant::Debug ? NVME_IOCTL_SUCCESS : NVME_IOCTL_INVALID_IOCTL_CODE;
    }
    // The reset needs the expected marker in Argument and a resolved disk; the marker is checked
    // first, so a wrong marker with a bad address reports an unsupported operation.
    if (code == NVME_RESET_DEVICE_SRB_IO_CODE) {
        NVME_MINIPORT_FUNCTION_REQUEST reset{};
        if (!request.readInput(reset)) {
            return NVME_IOCTL_INSUFFICIENT_IN_BUFFER;
        }
        if (reset.Argument != NVME_RESET_DEVICE_MARKER) {
            return NVME_IOCTL_UNSUPPORTED_OPERATION;
        }
        if (disk == nullptr) {
            return NVME_IOCTL_INVALID_PATH_TARGET_ID;
        }
        disk->controller->reset(request);
        return NVME_IOCTL_SUCCESS;
    }
    // The identify driver function exists only outside the enterprise edition and always reads the
    // first disk's controller without checking the address.
    if (code == nvmeMiniportControlCode(NVME_MINIPORT_IDENTIFY_FUNCTION) && !enterprise) {
        if (request.input.size() < functionDataAt) {
            return NVME_IOCTL_INSUFFICIENT_IN_BUFFER;
        }
        NvmeCommand identify =
            nvme_driver::adminCommand(wire::nvme::admin_opcode::identify, 0, wire::nvme::identify_cns::controller);
        // The transfer is sized by the caller's input past the function header, capped at 4096: an
        // input of functionDataAt plus 512 bytes asks for 512 bytes.
        identify.dataInLength = std::min(identifyBytes, request.input.size() - functionDataAt);
        const NvmeResult result = disks_.front().controller->execute(identify, request);
        // A failed completion becomes an internal error, and nothing is written to the data area.
        if (result.completion.failed()) {
            return NVME_IOCTL_INTERNAL_ERROR;
        }
        request.writeOutput(functionDataAt, result.data.data(), result.data.size());
        return NVME_IOCTL_SUCCESS;
    }
    return NVME_IOCTL_INVALID_IOCTL_CODE;
}

// Validates the NVME_PASS_THROUGH_IOCTL before building a command; each check returns its own
// miniport code, so the first failing check decides the answer.
ULONG PqvMiniport::passThrough(IoRequest& request, const SRB_IO_CONTROL& header, NvmeController& controller)
{
    NVME_PASS_THROUGH_IOCTL pass{};
    if (!request.readInput(pass)) {
        return NVME_IOCTL_INSUFFICIENT_IN_BUFFER;
    }
    // The declared data length must fit in the input after dataAt, because host-to-device data is
    // taken from there.
    if (pass.DataBufferLen > request.input.size() - dataAt) {
        return NVME_IOCTL_INSUFFICIENT_IN_BUFFER;
    }
    if (pass.ReturnBufferLen > request.output.size()) {
        return NVME_IOCTL_INSUFFICIENT_OUT_BUFFER;
    }
    if (pass.Direction > NVME_BI_DIRECTION) {
        return NVME_IOCTL_INVALID_DIRECTION_SPECIFIED;
    }
    if (pass.QueueId > maxIoQueue) {
        return NVME_IOCTL_INVALID_QUEUE_ID;
    }
    // A data direction with no length is refused, while a no-data command may carry a nonzero
    // length, which then only bounds the copy-back.
    if (pass.Direction != NVME_NO_DATA_TX && pass.DataBufferLen == 0) {
        return NVME_IOCTL_ZERO_DATA_TX_LENGTH_ERROR;
    }
    NvmeCommand command;
    std::memcpy(&command.entry, pass.NVMeCmd, sizeof(command.entry));
    const BYTE opcode = command.entry.dword0.opcode;
    // For the vendor-specific admin code only opcode 0x24 and opcodes from the first
    // vendor-specific one upward pass; the plain pass-through code accepts any opcode.
    if (header.ControlCode == NVME_PASS_THROUGH_VENDOR_SPECIFIC_ADMIN_COMMAND && opcode != 0x24 &&
        opcode < wire::nvme::admin_opcode::firstVendorSpecific) {
        return NVME_IOCTL_INVALID_ADMIN_VENDOR_SPECIFIC_OPCODE;
    }
    command.queue = pass.QueueId == 0 ? NvmeQueue::Admin : NvmeQueue::Io;
    // The caller's command identifier is replaced by the driver's counter, which wraps from 65535
    // to 0.
    command.entry.dword0.commandId = ++commandId_;
    const std::size_t length = pass.DataBufferLen;
    if (pass.Direction == NVME_FROM_HOST_TO_DEV || pass.Direction == NVME_BI_DIRECTION) {
        command.dataOut = std::span<const BYTE>(request.input).subspan(dataAt, length);
    }
    if (pass.Direction == NVME_FROM_DEV_TO_HOST || pass.Direction == NVME_BI_DIRECTION) {
        command.dataInLength = length;
    }
    // The command as sent, with the driver's identifier, is captured by value so the completion
    // can echo it after this frame has returned.
    const wire::nvme::SubmissionEntry sent = command.entry;
    // On completion the callback writes the echoed command, the completion entry, both validity
    // fields and at most length bytes of returned data, then completes the request with a success
    // return code.
    nvme_driver::carry(request, controller, command, [sent, length](IoRequest& done, const NvmeResult& result) {
        done.writeOutput(offsetof(NVME_PASS_THROUGH_IOCTL, NVMeCmd), sent);
        done.writeOutput(offsetof(NVME_PASS_THROUGH_IOCTL, CplEntry), result.completion);
        done.writeOutput(offsetof(NVME_PASS_THROUGH_IOCTL, CqeValidity), NVME_CQE_VALIDITY_VALID);
        done.writeOutput(offsetof(NVME_PASS_THROUGH_IOCTL, CqeValidityError), NVME_CQE_VALIDITY_ERROR_NO_ERROR);
        done.writeOutput(dataAt, result.data.data(), std::min(length, result.data.size()));
        return answer(done, NVME_IOCTL_SUCCESS);
    });
    // This code matters only when the request completes here; for a held request miniport reports
    // ERROR_IO_PENDING and the callback writes the final return code.
    return NVME_IOCTL_SUCCESS;
}

} // namespace platform::sim
