// The SCSI face an NVMe driver gives the disk of a namespace (the disk's SCSI path):
// INQUIRY with the serial number and device identification pages, READ CAPACITY, and
// SECURITY PROTOCOL IN and OUT carried as Security Receive and Send. It asks the
// controller with NVMe commands, as the driver does, so it answers from whatever the
// controller reports now.
#pragma once

#include "platform/sim/devices/NvmeController.h"
#include "platform/sim/devices/ScsiDevice.h"

namespace platform::sim {

class NvmeScsiTranslator : public ScsiDevice {
public:
    NvmeScsiTranslator(NvmeController& controller, DWORD nsid) : controller_(controller), nsid_(nsid) {}

    ScsiResult execute(const ScsiCommand& command, DeviceEffects& effects) override;

private:
    NvmeResult identify(DWORD cns, DWORD nsid, DeviceEffects& effects) const;
    ScsiResult inquiry(const ScsiCommand& command, DeviceEffects& effects) const;
    ScsiResult capacity(const ScsiCommand& command, DeviceEffects& effects) const;
    ScsiResult security(const ScsiCommand& command, DeviceEffects& effects) const;

    NvmeController& controller_;
    DWORD nsid_;
};

} // namespace platform::sim
