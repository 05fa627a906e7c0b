#pragma once

#include <memory>

#include "qvk/core/Status.h"
#include "qvk/features/firmware_update/SendFirmware.h"

namespace qvk::features::firmware_update {

// Uploads an image to an NVDIMM module through the firmware-interface mailbox in packets
// of at most 512 bytes, then activates it. Reports no progress and keeps the caller's
// time-outs.
class SendFirmware_FMI : public SendFirmware {
public:
    SendFirmware_FMI(std::shared_ptr<core::Device> device, const core::PropertyMap& parameters);
    ~SendFirmware_FMI() override;

    core::Status sendFirmware(int stage, int stageCount) override;
    core::Status canRun() override;
    // The ActivateFirmware mailbox command.
    core::Status activateFirmware() override;
};

} // namespace qvk::features::firmware_update
