#pragma once

#include <memory>
#include <string>

#include "qvk/features/ppid/PPIDInterface.h"

namespace qvk::features::ppid {

// The PPID as a three-character code: written with the vendor admin command C0h, read
// from bytes 20 to 23 of the vendor area of the Identify Controller data the device
// held when it was last identified.
class PPID_NVMe : public PPIDInterface {
public:
    explicit PPID_NVMe(std::shared_ptr<core::Device> device);

    core::Status canRun() override;
    core::Status getPPID(std::string& ppid) override;
    core::Status setPPID(std::string ppid) override;
};

} // namespace qvk::features::ppid
