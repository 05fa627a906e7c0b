#pragma once

#include <memory>
#include <string>

#include "qvk/core/Status.h"
#include "qvk/features/Feature.h"

namespace qvk::core {
class Device;
}

namespace qvk::features::ppid {

// The identification string a drive keeps for the customer it was built for. Built for
// one call on the caller's stack: the hooks and the last status are never used.
class PPIDInterface : public Feature {
public:
    explicit PPIDInterface(std::shared_ptr<core::Device> device);
    ~PPIDInterface() override;

    virtual core::Status canRun() = 0;
    // On success ppid receives the drive's PPID; on failure it is left as it was.
    virtual core::Status getPPID(std::string& ppid) = 0;
    virtual core::Status setPPID(std::string ppid) = 0;

protected:
    std::shared_ptr<core::Device> device;
};

} // namespace qvk::features::ppid
