// A SCSI (SAS) solid-state drive: INQUIRY with the pages 00h, 80h and 83h, READ CAPACITY,
// REQUEST SENSE, SECURITY PROTOCOL IN/OUT to an attached security subsystem, and WRITE
// BUFFER with offsets (mode 07h) that stages an image in chunks, checks it once complete
// and runs its new revision. It refuses ATA PASS-THROUGH as any SCSI drive does. A
// careless target (checksImages false) takes chunks wherever they say and runs whatever it
// holds; a broken image leaves it bricked: it refuses every command but WRITE BUFFER. Its
// machine-file form is described in platform/sim/README.md.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/sim/devices/Device.h"
#include "platform/sim/devices/FirmwareStaging.h"
#include "platform/sim/devices/ScsiDevice.h"

namespace platform::sim {

class SecurityProtocolDevice;

class ScsiTarget : public Device, public ScsiDevice {
public:
    // The largest chunk WRITE BUFFER takes.
    static constexpr std::uint32_t maximumChunkBytes = 4096;

    using Device::Device;
    std::string type() const override { return "scsiTarget"; }
    static std::shared_ptr<Device> load(const JsonReader& description);
    void save(JsonWriter& out) const override;

    ScsiResult execute(const ScsiCommand& command, DeviceEffects& effects) override;
    // Forgets a download in progress.
    void reset(DeviceEffects& effects) override;

    // The security subsystem SECURITY PROTOCOL IN/OUT reach; without one they are refused.
    void attachSecurity(std::shared_ptr<SecurityProtocolDevice> security) { security_ = std::move(security); }
    std::shared_ptr<SecurityProtocolDevice> security() const { return security_; }

    // The drive's description; set before it serves.
    std::string vendor;   // 8 characters
    std::string product;  // 16 characters
    std::string revision; // the running revision; INQUIRY reports its first 4 characters
    std::string serial;
    std::string family; // what its firmware images name as target
    std::string variant;
    std::uint64_t worldWideName = 0;
    // Sense data in descriptor format (D_SENSE set) instead of fixed.
    bool descriptorSense = false;
    // False: a careless target, which activates whatever it was given.
    bool checksImages = true;
    // It judges a complete image after the last WRITE BUFFER has completed: one it refuses
    // ends GOOD all the same, and only the revision it keeps tells.
    bool refusesQuietly = false;
    // It activated a broken image and has no runnable firmware.
    bool bricked = false;

private:
    ScsiResult securityProtocol(const ScsiCommand& command, DeviceEffects& effects);
    ScsiResult writeBuffer(const ScsiCommand& command, DeviceEffects& effects);

    std::shared_ptr<SecurityProtocolDevice> security_;
    FirmwareStaging staging_;
};

} // namespace platform::sim
