/*
 * Helpers the NVMe storage drivers share for turning requests into controller commands. carry runs
 * a command and either answers at once or, when the controller leaves it outstanding, parks the
 * request with a callback that answers from the pending result later. adminCommand fills opcode,
 * namespace and two command dwords. storageError and activateFirmware turn completions into driver
 * outcomes; activateFirmware issues Identify, then Firmware Commit, and may reset the controller
 * afterwards.
 */
#include "platform/sim/drivers/NvmeDriverSupport.h"

#include "platform/sim/Machine.h"
#include "wire/nvme/Admin.h"

namespace platform::sim::nvme_driver {

// The hold callback captures the shared pending object and the moved answer, so both outlive this
// call; it reads pending->result() when the held request resumes.
DWORD carry(IoRequest& request, NvmeController& controller, const NvmeCommand& command, Answer answer)
{
    NvmeResult result = controller.execute(command, request);
    if (result.pending) {
        std::shared_ptr<NvmePending> pending = result.pending;
        request.hold(pending, [pending, answer = std::move(answer)](IoRequest& held) {
            return answer(held, pending->result());
        });
        return ERROR_IO_PENDING;
    }
    return answer(request, result);
}

NvmeCommand adminCommand(BYTE opcode, DWORD nsid, DWORD cdw10, DWORD cdw11)
{
    // Fields not set here keep NvmeCommand's defaults, so callers set data lengths, buffers, queue
    // or cdw12 to cdw15 themselves.
    NvmeCommand command;
    command.entry.dword0.opcode = opcode;
    command.entry.namespaceId = nsid;
    command.entry.cdw10 = cdw10;
    command.entry.cdw11 = cdw11;
    return command;
}

// Only checks that one path-id byte can be read; its value is ignored, and each listed controller
// is reset in order.
DWORD resetBus(IoRequest& request, const std::vector<NvmeController*>& controllers)
{
    BYTE pathId = 0; // STORAGE_BUS_RESET_REQUEST
    if (!request.readInput(pathId)) {
        return ERROR_INVALID_PARAMETER;
    }
    for (NvmeController* controller : controllers) {
        controller->reset(request);
    }
    return ERROR_SUCCESS;
}

// Only invalid opcode and invalid field of the generic type get specific errors; every other
// status, command-specific ones included, becomes ERROR_IO_DEVICE.
DWORD storageError(const wire::nvme::CompletionEntry& completion)
{
    if (completion.statusCodeType() == nvme_status::genericType) {
        switch (completion.statusCode()) {
        case nvme_status::invalidOpcode:
            return ERROR_INVALID_FUNCTION;
        case nvme_status::invalidField:
            return ERROR_INVALID_PARAMETER;
        default:
            break;
        }
    }
    return ERROR_IO_DEVICE;
}

wire::nvme::CompletionEntry activateFirmware(DeviceEffects& effects, NvmeController& controller, BYTE slot,
                                             bool switchToExisting)
{
    NvmeCommand query = adminCommand(wire::nvme::admin_opcode::identify, 0, wire::nvme::identify_cns::controller);
    query.dataInLength = 4096;
    const NvmeResult identity = controller.execute(query, effects);
    namespace frmw = wire::nvme::firmware_updates;
    // The size check guards the index, so short identify data counts as no support for activation
    // without reset.
    const bool withoutReset =
        identity.data.size() > frmw::offset && frmw::activationWithoutReset.isSet(identity.data[frmw::offset]);
    namespace fw = wire::nvme::firmware_commit;
    // Switching to the existing image uses activateAtReset. Otherwise the action is activateNow
    // when the controller supports activation without reset, else replaceAndActivateAtReset.
    const BYTE action = switchToExisting ? fw::activateAtReset
                        : withoutReset   ? fw::activateNow
                                         : fw::replaceAndActivateAtReset;
    wire::nvme::CompletionEntry commit =
        controller
            .execute(adminCommand(wire::nvme::admin_opcode::firmwareCommit, 0, fw::dword10(slot, action)), effects)
            .completion;
    const bool needsReset = commit.statusCodeType() == nvme_status::commandSpecificType &&
                            commit.statusCode() == nvme_status::activationRequiresReset;
    // The controller is reset when the commit reports that activation needs a reset, or when it
    // succeeded with any action but activateNow. The status is then cleared, so the caller sees
    // the activation as done.
    if (needsReset || (!commit.failed() && action != fw::activateNow)) {
        controller.reset(effects);
        commit.setStatus(0, 0);
    }
    return commit;
}

Target endpointController(const JsonReader& description, std::string_view key, const Machine& machine)
{
    Target target;
    target.device = endpointDevice(description, key, machine);
    // dynamic_cast yields null for a device that is not an NvmeController, and description.fail
    // then reports the key.
    target.controller = dynamic_cast<NvmeController*>(target.device.get());
    if (target.controller == nullptr) {
        description.fail(key, "an NVMe driver serves NVMe controllers only");
    }
    return target;
}

} // namespace platform::sim::nvme_driver
