// A disk with block storage and a partition table, and nothing else to speak of.
#pragma once

#include "platform/sim/devices/Device.h"

namespace platform::sim {

class BasicDisk : public Device {
public:
    using Device::Device;
    std::string type() const override { return "disk"; }
    static std::shared_ptr<Device> load(const JsonReader& description);
};

} // namespace platform::sim
