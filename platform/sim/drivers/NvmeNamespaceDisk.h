// The disk an NVMe driver makes of an attached namespace: its SCSI path (through the
// driver's translation), its drive layouts and its block storage.
#pragma once

#include "platform/sim/devices/NvmeController.h"
#include "platform/sim/devices/NvmeScsiTranslator.h"
#include "platform/sim/drivers/Driver.h"
#include "platform/sim/drivers/ScsiPassThroughPort.h"
#include "platform/sim/drivers/StorageDisk.h"

namespace platform::sim {

class NvmeNamespaceDisk {
public:
    NvmeNamespaceDisk(NvmeController& controller, DWORD nsid)
        : controller_(controller), nsid_(nsid), translator_(controller, nsid)
    {
        facts.lun = static_cast<BYTE>(nsid - 1);
    }

    DWORD nsid() const { return nsid_; }
    // The storage stack's answers (descriptor, address, geometry, length); nothing for
    // other codes.
    std::optional<DWORD> storageControl(IoRequest& request);
    // ERROR_INVALID_FUNCTION for a code the disk does not serve.
    DWORD control(IoRequest& request);
    Media* storage() { return controller_.namespaceStorage(nsid_); }

    // Windows gives a controller's namespaces LUNs from 0.
    DiskFacts facts;

private:
    NvmeController& controller_;
    DWORD nsid_;
    NvmeScsiTranslator translator_;
    ScsiPassThroughPort port_;
};

} // namespace platform::sim
