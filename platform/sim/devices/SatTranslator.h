// The SCSI face of an ATA drive behind a SCSI-to-ATA translation layer (SAT), for every
// driver that reaches an ATA drive as a SCSI target. ATA PASS-THROUGH (12) and (16) go to
// the drive, with descriptor sense data holding the ATA Status Return descriptor when
// the command failed or CK_COND asks for the registers; INQUIRY and READ CAPACITY are
// answered from the drive's IDENTIFY DEVICE data, as a translation layer answers them.
// Other commands are refused with INVALID COMMAND OPERATION CODE.
#pragma once

#include "platform/sim/devices/AtaDevice.h"
#include "platform/sim/devices/ScsiDevice.h"

namespace platform::sim {

class SatTranslator : public ScsiDevice {
public:
    // The drive must outlive the translator.
    explicit SatTranslator(AtaDevice& drive) : drive_(drive) {}

    ScsiResult execute(const ScsiCommand& command, DeviceEffects& effects) override;

private:
    ScsiResult passThrough(const ScsiCommand& command, DeviceEffects& effects);
    ScsiResult inquiry(const ScsiCommand& command, DeviceEffects& effects);
    ScsiResult readCapacity(const ScsiCommand& command, DeviceEffects& effects);
    // The drive's IDENTIFY DEVICE data; false when the drive refuses it.
    bool identify(std::vector<BYTE>& data, DeviceEffects& effects);

    AtaDevice& drive_;
};

}  // namespace platform::sim
