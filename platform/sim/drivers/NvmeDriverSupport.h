// What the NVMe drivers share: carrying one command to a controller (its request held open
// while the command stays outstanding), resetting a controller, and the errors of the
// storage IOCTLs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/sim/devices/NvmeController.h"
#include "platform/sim/drivers/Driver.h"

namespace platform::sim::nvme_driver {

// Writes the driver's reply for a completion and returns the error of the call.
using Answer = std::function<DWORD(IoRequest& request, const NvmeResult& result)>;

// Carries the command and answers its completion; an outstanding command holds the request
// open (ERROR_IO_PENDING) and is answered when the controller ends it. The answer runs
// later then: it must own what it uses.
DWORD carry(IoRequest& request, NvmeController& controller, const NvmeCommand& command, Answer answer);

// A command of the driver's own, built from its fields.
NvmeCommand adminCommand(BYTE opcode, DWORD nsid, DWORD cdw10, DWORD cdw11 = 0);

// IOCTL_STORAGE_RESET_BUS: resets every controller the port serves.
DWORD resetBus(IoRequest& request, const std::vector<NvmeController*>& controllers);

// The error a storage IOCTL fails with when the controller refused its command.
DWORD storageError(const wire::nvme::CompletionEntry& completion);

// A firmware activation as the storage drivers carry it out: a Firmware Commit of the
// downloaded image into the slot (or, switching to it, of the slot's own image), then the
// controller reset the activation needs. The commit's completion, a success once the reset
// activated the image.
wire::nvme::CompletionEntry activateFirmware(DeviceEffects& effects, NvmeController& controller, BYTE slot,
                                             bool switchToExisting);

// The controller a key of an endpoint description names, and the device behind it.
struct Target {
    std::shared_ptr<Device> device;
    NvmeController* controller = nullptr;
};
Target endpointController(const JsonReader& description, std::string_view key, const Machine& machine);

} // namespace platform::sim::nvme_driver
