// The disk an NVMe driver makes of an attached namespace: its SCSI path (through the
// driver's translation), its drive layouts and its block storage.
#pragma once

#include "platform/sim/devices/NvmeController.h"
#include "platform/sim/devices/NvmeScsiTranslator.h"
#include "platform/sim/drivers/Driver.h"
#include "platform/sim/drivers/ScsiPassThroughPort.h"

namespace platform::sim {

class NvmeNamespaceDisk {
public:
    NvmeNamespaceDisk(NvmeController& controller, DWORD nsid)
        : controller_(controller), nsid_(nsid), translator_(controller, nsid)
    {}

    DWORD nsid() const { return nsid_; }
    // ERROR_INVALID_FUNCTION for a code the disk does not serve.
    DWORD control(IoRequest& request);
    Media* storage() { return controller_.namespaceStorage(nsid_); }

private:
    NvmeController& controller_;
    DWORD nsid_;
    NvmeScsiTranslator translator_;
    ScsiPassThroughPort port_;
};

} // namespace platform::sim
