#pragma once

#include <memory>
#include <string>

#include "qvk/features/ppid/PPIDInterface.h"

namespace qvk::features::ppid {

// The PPID as the first 24 bytes of page 0 of ATA log 9Ah, in ATA string order.
class PPID_ATA : public PPIDInterface {
public:
    explicit PPID_ATA(std::shared_ptr<core::Device> device);

    core::Status canRun() override;
    // The 24 characters as stored, padded with blanks; a read of fewer than 24 bytes
    // gives code 33.
    core::Status getPPID(std::string& ppid) override;
    // Up to 24 bytes into a page of "SectorSize" bytes; a page below 512 bytes or too
    // short for the text is refused with code 36 before anything is sent.
    core::Status setPPID(std::string ppid) override;
};

} // namespace qvk::features::ppid
