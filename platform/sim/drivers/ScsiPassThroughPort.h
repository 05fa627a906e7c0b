// The SCSI pass-through of a storage port (IOCTL_SCSI_PASS_THROUGH_DIRECT): it checks the
// packet as the port does, hands the CDB to the target and returns its status, data and
// sense data. A test can have it answer the next requests itself with a status and sense
// of its choice, as a target in trouble would.
#pragma once

#include <deque>
#include <vector>

#include "platform/sim/devices/ScsiDevice.h"
#include "platform/sim/drivers/Driver.h"

namespace platform::sim {

// An answer the port gives in place of the target.
struct InjectedScsiAnswer {
    BYTE status = 0x02; // CHECK CONDITION
    BYTE senseKey = 0;
    BYTE additionalSenseCode = 0;
    BYTE additionalSenseCodeQualifier = 0;
    BYTE responseCode = 0x70;  // 70h/71h fixed format, 72h/73h descriptor format
    std::vector<BYTE> sense{}; // when not empty: the sense data as they stand, in place of the above
};

class ScsiPassThroughPort {
public:
    static constexpr DWORD maximumTransferLength = 1u << 20;

    DWORD control(IoRequest& request, ScsiDevice& target);
    // The next count requests are answered so and do not reach the target.
    void inject(const InjectedScsiAnswer& answer, unsigned count);

private:
    std::deque<InjectedScsiAnswer> injected_;
};

} // namespace platform::sim
