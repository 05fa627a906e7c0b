// The inbox disk stack on a disk's device path: the disk class driver (drive layouts,
// SMART) over the storage port the drive hangs on (ATA and SCSI pass-through, bus reset).
//
// On an ATA port ("ata", the default for an ATA drive) the drive answers ATA pass-through
// and, through the port's translation layer, SCSI pass-through. On a SCSI port ("scsi", a
// SAS or RAID adapter) only SCSI pass-through reaches it, a SCSI drive directly and an ATA
// drive through the adapter's translation layer; SMART reaches ATA drives on ATA ports
// only. Its machine-file form is described in platform/sim/README.md.
#pragma once

#include <memory>

#include "platform/sim/devices/SatTranslator.h"
#include "platform/sim/drivers/AtaPassThroughPort.h"
#include "platform/sim/drivers/DiskDriver.h"
#include "platform/sim/drivers/Driver.h"
#include "platform/sim/drivers/ScsiPassThroughPort.h"

namespace platform::sim {

class InboxDiskDriver : public Driver {
public:
    enum class Port { Ata, Scsi };

    InboxDiskDriver(std::shared_ptr<Device> device, Port port, BYTE pathId = 0, SatOptions translation = {});
    // What the storage stack reports of the disk besides the drive's own answers.
    void setDiskFacts(DiskFacts facts) { facts_ = std::move(facts); }
    static std::shared_ptr<Driver> load(const JsonReader& description, Machine& machine);

    std::string type() const override { return "inboxDisk"; }
    DWORD control(IoRequest& request) override;
    void save(JsonWriter& out) const override;

    // A legacy port that offers SMART but no ATA or SCSI pass-through.
    void setPassThrough(bool offered) { passThrough_ = offered; }

    // The next count SCSI pass-through requests are answered so, without the drive.
    void injectScsiAnswer(const InjectedScsiAnswer& answer, unsigned count) { scsi_.inject(answer, count); }

private:
    DWORD resetBus(IoRequest& request);

    std::shared_ptr<Device> device_;
    Port port_;
    BYTE pathId_;
    SatOptions translation_;
    DiskFacts facts_;
    bool passThrough_ = true;
    DiskDriver disk_;
    AtaPassThroughPort ata_;
    ScsiPassThroughPort scsi_;
};

} // namespace platform::sim
