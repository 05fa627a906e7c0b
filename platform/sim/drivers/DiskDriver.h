// The inbox disk driver on a physical-drive path: the disk's partition table.
#pragma once

#include "platform/sim/drivers/Driver.h"
#include "platform/sim/drivers/StorageDisk.h"

namespace platform::sim {

class DiskDriver : public Driver {
public:
    explicit DiskDriver(std::shared_ptr<Device> disk, DiskFacts facts = {});
    static std::shared_ptr<Driver> load(const JsonReader& description, Machine& machine);

    std::string type() const override { return "disk"; }
    DWORD control(IoRequest& request) override;
    void save(JsonWriter& out) const override;
    Media* blockStorage() override { return disk_->media(); }

private:
    std::shared_ptr<Device> disk_;
    DiskFacts facts_;
};

// The disk class driver's answers from a medium (the drive layouts), for drivers whose
// disks are not devices of their own (an NVMe namespace): ERROR_INVALID_FUNCTION for any
// other code, ERROR_NOT_READY without a medium.
DWORD diskClassControl(IoRequest& request, const Media* media);

} // namespace platform::sim
