// The inbox disk driver on a physical-drive path: the disk's partition table.
#pragma once

#include "platform/sim/drivers/Driver.h"

namespace platform::sim {

class DiskDriver : public Driver {
public:
    explicit DiskDriver(std::shared_ptr<Device> disk);
    static std::shared_ptr<Driver> load(const JsonReader& description, Machine& machine);

    std::string type() const override { return "disk"; }
    DWORD control(IoRequest& request) override;
    void save(JsonWriter& out) const override;
    Media* blockStorage() override { return disk_->media(); }

private:
    DWORD driveLayout(IoRequest& request) const;
    DWORD driveLayoutEx(IoRequest& request) const;

    std::shared_ptr<Device> disk_;
};

}  // namespace platform::sim
