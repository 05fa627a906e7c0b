#pragma once

#include <memory>

#include "qvk/core/PropertyMap.h"
#include "qvk/core/Status.h"
#include "qvk/features/Feature.h"

namespace qvk::core {
class Device;
}

namespace qvk::features::firmware_update {

class SendFirmware;

// Activates firmware already in a drive: the commit of the drive's protocol for the slot
// and commit action the request names, without a download, a reset or a rescan.
class FirmwareActivate : public Feature {
public:
    FirmwareActivate(std::shared_ptr<core::Device> device, const core::PropertyMap& parameters);
    ~FirmwareActivate() override;
    FirmwareActivate(const FirmwareActivate&) = delete;
    FirmwareActivate& operator=(const FirmwareActivate&) = delete;

    virtual core::Status canRun();
    // Picks the sender as the firmware update does; replaces an earlier one.
    void setSendFWObject();
    // canRun, then the sender's commit; without a "CommitAction" the sender is asked
    // for action 2 (activate at the next reset).
    core::Status activateFirmware();

    SendFirmware* getSender() const { return sender.get(); }

private:
    std::shared_ptr<core::Device> device;
    std::unique_ptr<SendFirmware> sender;
};

} // namespace qvk::features::firmware_update
