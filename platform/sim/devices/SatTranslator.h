// The SCSI face of an ATA drive behind a SCSI-to-ATA translation layer (SAT), for every
// driver that reaches an ATA drive as a SCSI target. ATA PASS-THROUGH (12) and (16) go to
// the drive, with descriptor sense data holding the ATA Status Return descriptor when
// the command failed or CK_COND asks for the registers. INQUIRY, READ CAPACITY and
// REQUEST SENSE are answered from the drive's IDENTIFY DEVICE data; SECURITY PROTOCOL
// IN/OUT become TRUSTED RECEIVE/SEND and WRITE BUFFER with offsets becomes DOWNLOAD
// MICROCODE with offsets, as a translation layer translates them. Other commands are
// refused with INVALID COMMAND OPERATION CODE.
#pragma once

#include "platform/sim/devices/AtaDevice.h"
#include "platform/sim/devices/ScsiDevice.h"

namespace platform::sim {

// How a translation layer departs from the usual.
struct SatOptions {
    // Answers an ATA PASS-THROUGH that succeeded with GOOD and no sense data, CK_COND or not.
    bool ignoreCheckCondition = false;
    // Returns the ATA registers in fixed-format sense data (D_SENSE clear).
    bool fixedFormatSense = false;
};

class SatTranslator : public ScsiDevice {
public:
    // The drive must outlive the translator.
    explicit SatTranslator(AtaDevice& drive, SatOptions options = {}) : drive_(drive), options_(options) {}

    ScsiResult execute(const ScsiCommand& command, DeviceEffects& effects) override;
    void reset(DeviceEffects& effects) override { drive_.reset(effects); }

private:
    ScsiResult passThrough(const ScsiCommand& command, DeviceEffects& effects);
    ScsiResult inquiry(const ScsiCommand& command, DeviceEffects& effects);
    ScsiResult readCapacity(const ScsiCommand& command, DeviceEffects& effects);
    ScsiResult securityProtocol(const ScsiCommand& command, DeviceEffects& effects);
    ScsiResult writeBuffer(const ScsiCommand& command, DeviceEffects& effects);
    // The drive's IDENTIFY DEVICE data; false when the drive refuses it.
    bool identify(std::vector<BYTE>& data, DeviceEffects& effects);
    // CHECK CONDITION with the drive's registers in the sense data.
    ScsiResult ataRegisters(BYTE senseKey, BYTE qualifier, const AtaResult& ata, bool extended) const;

    AtaDevice& drive_;
    SatOptions options_;
};

} // namespace platform::sim
