// The face of a device that speaks SCSI: a CDB in, a status with sense data and data out.
// SCSI disks implement it; an ATA drive behind a translation layer is reached through
// SatTranslator.
#pragma once

#include <span>
#include <vector>

#include "platform/sim/devices/Device.h"
#include "wire/scsi/Sense.h"

namespace platform::sim {

struct ScsiCommand {
    std::span<const BYTE> cdb;
    DataDirection direction = DataDirection::None;
    std::span<const BYTE> dataOut; // what the host sends
    std::size_t dataInLength = 0;  // the most the host takes
};

struct ScsiResult {
    BYTE status = wire::scsi::status::good;
    std::vector<BYTE> sense; // with CHECK CONDITION
    std::vector<BYTE> data;  // what the device sends, at most dataInLength

    // CHECK CONDITION with fixed-format sense data.
    static ScsiResult checkCondition(BYTE senseKey, BYTE additionalSenseCode, BYTE qualifier);
};

class ScsiDevice {
public:
    virtual ~ScsiDevice() = default;
    virtual ScsiResult execute(const ScsiCommand& command, DeviceEffects& effects) = 0;
    // A reset of the bus the target is on.
    virtual void reset(DeviceEffects& effects) { (void)effects; }
};

// Additional sense codes the simulated devices report.
namespace scsi_asc {
inline constexpr BYTE invalidOperationCode = 0x20;
inline constexpr BYTE invalidFieldInCdb = 0x24;
inline constexpr BYTE invalidFieldInParameterList = 0x26;
} // namespace scsi_asc

} // namespace platform::sim
