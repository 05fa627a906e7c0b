#pragma once

#include <memory>

#include "qvk/core/Status.h"
#include "qvk/features/Feature.h"

namespace qvk::core {
class Device;
}

namespace qvk::features::standby_immediate {

// Puts one of the maker's ATA drives into Standby with STANDBY IMMEDIATE, allowing the
// drive 20 seconds for it.
class StandbyImmediate : public Feature {
public:
    explicit StandbyImmediate(std::shared_ptr<core::Device> device);
    ~StandbyImmediate() override;

    // Success for one of the maker's drives, not in an error state, reached through "ATA".
    core::Status canRun();
    core::Status sendCommand();

private:
    std::shared_ptr<core::Device> device;
};

} // namespace qvk::features::standby_immediate
