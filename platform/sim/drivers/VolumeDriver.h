// The volume manager on a drive-letter path (\\.\C:): the volume's kind (GetDriveTypeA) and
// the disk extents it lies on.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/sim/drivers/Driver.h"

namespace platform::sim {

struct VolumeExtent {
    DWORD disk = 0; // the physical drive number
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

class VolumeDriver : public Driver {
public:
    VolumeDriver(UINT driveType, std::vector<VolumeExtent> extents);
    static std::shared_ptr<Driver> load(const JsonReader& description, Machine& machine);

    std::string type() const override { return "volume"; }
    DWORD control(IoRequest& request) override;
    void save(JsonWriter& out) const override;

    // A DRIVE_ value.
    UINT driveType() const { return driveType_; }

private:
    UINT driveType_;
    std::vector<VolumeExtent> extents_;
};

} // namespace platform::sim
