/*
 * Serves the RAID driver's miniport requests for a set of NVMe members loaded from the machine
 * file. control sends IOCTL_SCSI_MINIPORT to miniport, which routes remap-signed requests to
 * remap. Other requests have their SRB header checked and their input echoed, and a member is
 * picked by the address in the request header. NVMe pass-through commands go to that member's
 * controller through nvme_driver::carry, whose completion callback fills the reply, and firmware
 * requests go to firmwareFunction. A bus reset reaches the controller of every member.
 */
#include "platform/sim/drivers/VsxRaidDriver.h"

#include <algorithm>
#include <cstring>

#include "platform/sim/Machine.h"
#include "platform/sim/drivers/Miniport.h"
#include "platform/sim/drivers/NvmeDriverSupport.h"
#include "platform/win32/Storage.h"
#include "platform/win32/VoraxDrivers.h"

namespace platform::sim {

namespace {

// Firmware request data starts right after the request header, and firmwareFunction is handed this
// offset.
constexpr std::size_t headerEnd = sizeof(VSX_REQUEST_HEADER);
// Size of the fixed pass-through part before its Data area: passThrough copies only this much and
// requires DataOffset to be at least this.
constexpr std::size_t dataAreaAt = offsetof(VSX_NVME_PASS_THROUGH, Data);

} // namespace

VsxRaidDriver::VsxRaidDriver(std::vector<Member> members) : members_(std::move(members)) {}

std::shared_ptr<Driver> VsxRaidDriver::load(const JsonReader& description, Machine& machine)
{
    std::vector<Member> members;
    for (const auto& entry : description.objects("members")) {
        Member member;
        member.pathId = static_cast<BYTE>(entry.number("pathId", 0xFF, 0));
        member.targetId = static_cast<BYTE>(entry.number("targetId", 0xFF));
        member.lun = static_cast<BYTE>(entry.number("lun", 0xFF, 0));
        member.remapped = entry.boolean("remapped", false);
        // One lookup gives both the device, kept so save can write its id, and the NVMe controller
        // that commands are sent to.
        const nvme_driver::Target target = nvme_driver::endpointController(entry, "device", machine);
        member.device = target.device;
        member.controller = target.controller;
        entry.finish();
        // A member whose path, target and lun all equal an earlier member's fails the load, so
        // member() can match at most one entry.
        for (const auto& other : members) {
            if (other.pathId == member.pathId && other.targetId == member.targetId && other.lun == member.lun) {
                entry.fail("must have an address of its own");
            }
        }
        members.push_back(std::move(member));
    }
    return std::make_shared<VsxRaidDriver>(std::move(members));
}

void VsxRaidDriver::save(JsonWriter& out) const
{
    JsonWriter& list = out.array("members");
    for (const auto& member : members_) {
        JsonWriter& entry = list.addObject();
        entry.set("pathId", member.pathId);
        entry.set("targetId", member.targetId);
        entry.set("lun", member.lun);
        // The device is saved by its id, the form the load reads back, and remapped is written
        // only when true, matching its false default on load.
        entry.set("device", member.device->id());
        if (member.remapped) {
            entry.set("remapped", true);
        }
    }
}

const VsxRaidDriver::Member* VsxRaidDriver::member(BYTE pathId, BYTE targetId, BYTE lun) const
{
    // Linear search in load order; nullptr makes miniport report that no device is at the address.
    for (const auto& candidate : members_) {
        if (candidate.pathId == pathId && candidate.targetId == targetId && candidate.lun == lun) {
            return &candidate;
        }
    }
    return nullptr;
}

DWORD VsxRaidDriver::control(IoRequest& request)
{
    switch (request.code) {
    case IOCTL_SCSI_MINIPORT:
        return miniport(request);
    case IOCTL_STORAGE_RESET_BUS: {
        // Every member's controller, remapped or not, is passed to resetBus.
        std::vector<NvmeController*> controllers;
        for (const auto& member : members_) {
            controllers.push_back(member.controller);
        }
        return nvme_driver::resetBus(request, controllers);
    }
    default:
        return ERROR_INVALID_FUNCTION;
    }
}

DWORD VsxRaidDriver::miniport(IoRequest& request)
{
    // Remap requests are recognised first and skip the NVMe and firmware handling entirely.
    if (hasSignature(request, VSX_REMAP_SIGNATURE)) {
        return remap(request);
    }
    const bool nvme = hasSignature(request, VSX_NVME_SIGNATURE);
    if (!nvme && !hasSignature(request, VSX_FIRMWARE_SIGNATURE)) {
        return ERROR_INVALID_FUNCTION;
    }
    SRB_IO_CONTROL srb{};
    if (const DWORD error = readSrbHeader(request, srb); error != ERROR_SUCCESS) {
        return error;
    }
    if (!echoRequest(request)) {
        return ERROR_INSUFFICIENT_BUFFER;
    }
    VSX_REQUEST_HEADER header{};
    const Member* target = nullptr;
    ULONG returnCode = 0;
    // The request is malformed when its header cannot be read, its Format differs, or its SRB
    // control code belongs to the other family (an NVMe-signed request carrying the firmware code,
    // or the reverse); each family has its own status values, chosen by nvme.
    if (!request.readInput(header) || header.Format != VSX_REQUEST_FORMAT ||
        srb.ControlCode != (nvme ? VSX_IOCTL_NVME_PASS_THROUGH : VSX_IOCTL_RAID_FIRMWARE)) {
        returnCode = nvme ? VSX_STATUS_INVALID_REQUEST : FIRMWARE_STATUS_ILLEGAL_REQUEST;
    } else if ((target = member(header.PathId, header.TargetId, header.Lun)) == nullptr) {
        returnCode = nvme ? VSX_STATUS_NO_DEVICE : FIRMWARE_STATUS_INVALID_PARAMETER;
    } else if (nvme) {
        returnCode = passThrough(request, *target->controller);
    } else {
        returnCode = firmwareFunction(request, headerEnd, *target->controller);
    }
    // A held request gets its reply from the completion, so nothing is written now and
    // ERROR_IO_PENDING is returned.
    if (request.held()) {
        return ERROR_IO_PENDING;
    }
    // Request-level outcomes, including the rejections above, go in the SRB ReturnCode, while the
    // call itself succeeds with the whole output buffer counted as returned.
    request.writeOutput(offsetof(SRB_IO_CONTROL, ReturnCode), returnCode);
    request.bytesReturned = static_cast<DWORD>(request.output.size());
    return ERROR_SUCCESS;
}

ULONG VsxRaidDriver::passThrough(IoRequest& request, NvmeController& controller)
{
    VSX_NVME_PASS_THROUGH pass{};
    // The fixed part must be present before it can be copied; shorter input is invalid.
    if (request.input.size() < dataAreaAt) {
        return VSX_STATUS_INVALID_REQUEST;
    }
    std::memcpy(&pass, request.input.data(), dataAreaAt);
    const std::size_t size = request.input.size();
    // QueueSelector 0 is admin and 1 is I/O, and the data window must lie inside the input after
    // the fixed part. The length test subtracts only after DataOffset <= size has held, so it
    // cannot wrap: with 100 bytes of input and DataOffset 80, DataLength 20 passes and 21 fails.
    if (pass.QueueSelector > 1 || pass.DataOffset < dataAreaAt || pass.DataOffset > size ||
        pass.DataLength > size - pass.DataOffset) {
        return VSX_STATUS_INVALID_REQUEST;
    }
    NvmeCommand command;
    std::memcpy(&command.entry, pass.Command, sizeof(command.entry));
    command.queue = pass.QueueSelector == 0 ? NvmeQueue::Admin : NvmeQueue::Io;
    // No direction field: the opcode's transfer bits tell it, as NVMe defines them.
    const BYTE transfer = command.entry.dword0.opcode & 0x3;
    const std::size_t at = pass.DataOffset;
    const std::size_t length = pass.DataLength;
    if ((transfer & 0x1) != 0) {
        // Outgoing data is a view into the input at the data window; no copy is made here.
        command.dataOut = std::span<const BYTE>(request.input).subspan(at, length);
    }
    if ((transfer & 0x2) != 0) {
        command.dataInLength = length;
    }
    // On completion the callback writes the completion entry, at most DataLength bytes of returned
    // data at the caller's DataOffset, and a success ReturnCode. It captures the window by value,
    // so the values stay valid after this function has returned.
    nvme_driver::carry(request, controller, command, [at, length](IoRequest& done, const NvmeResult& result) {
        done.writeOutput(offsetof(VSX_NVME_PASS_THROUGH, Completion), result.completion);
        done.writeOutput(at, result.data.data(), std::min(length, result.data.size()));
        done.writeOutput(offsetof(SRB_IO_CONTROL, ReturnCode), VSX_STATUS_SUCCESS);
        done.bytesReturned = static_cast<DWORD>(done.output.size());
        return static_cast<DWORD>(ERROR_SUCCESS);
    });
    // Success here only tells miniport the command was handed on; when the request is not held,
    // miniport writes this status itself.
    return VSX_STATUS_SUCCESS;
}

} // namespace platform::sim
