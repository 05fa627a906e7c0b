#pragma once

#include <memory>
#include <string>

#include "qvk/features/ppid/PPIDInterface.h"

namespace qvk::features::ppid {

// Reads and writes the PPID through the protocol the drive speaks (ATA first), after
// the gates every PPID operation shares.
class PPID : public PPIDInterface {
public:
    explicit PPID(std::shared_ptr<core::Device> device);
    ~PPID() override;

    // Chooses the implementation from the device's command sets.
    void setPPIDObject();
    core::Status canRun() override;
    core::Status getPPID(std::string& ppid) override;
    core::Status setPPID(std::string ppid) override;

private:
    std::unique_ptr<PPIDInterface> ppidObject;
};

} // namespace qvk::features::ppid
