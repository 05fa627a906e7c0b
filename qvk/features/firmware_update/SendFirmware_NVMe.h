#pragma once

#include <cstdint>
#include <memory>

#include "qvk/core/Logging.h"
#include "qvk/core/Status.h"
#include "qvk/features/firmware_update/SendFirmware.h"

namespace qvk::core {
class CommandTransaction;
}

namespace qvk::features::firmware_update {

// Downloads an image to an NVMe controller with Firmware Image Download in chunks sized
// by the driver in charge and the controller's update granularity, commits it with
// Firmware Commit for the slot and action of the parameters, then resets the controller
// and has the system re-enumerate its devices unless the parameters or the platform say
// otherwise.
class SendFirmware_NVMe : public SendFirmware {
public:
    // Chunks through the inbox driver and through the others, in dwords.
    static constexpr std::uint32_t inboxChunkDwords = 32768;
    static constexpr std::uint32_t chunkDwords = 1024;
    static constexpr std::int32_t downloadTimeoutSeconds = 200;
    // A granularity of FFh units (1,044,480 bytes) means no restriction.
    static constexpr std::uint64_t unrestrictedGranularity = 0xFFull * 4096;

    SendFirmware_NVMe(std::shared_ptr<core::Device> device, const core::PropertyMap& parameters);
    ~SendFirmware_NVMe() override;

    core::Status sendFirmware(int stage, int stageCount) override;
    core::Status canRun() override;
    // One Firmware Commit with "FirmwareSlot" (1 when absent) and "CommitAction" (1).
    core::Status activateFirmware() override;
    // Stores "CommitAction", which then also keeps sendFirmware from resetting.
    core::Status setCommitAction(std::uint8_t commitAction) override;
    // One controller reset through the reset feature; one that went out marks the stage's
    // activation, or follows the commit that was it. A drive that was reset but then did not
    // answer Identify within the wait is no reset left undone: it is a failed update.
    virtual core::Status nvmeReset();
    // The inbox driver (and its firmware miniport) and the RAID driver activate the image
    // with the commit themselves, whatever "NoReset" or "CommitAction" say; behind the
    // others the image runs when the tool's controller reset follows the commit, or at once
    // with commit action 3, and otherwise waits for the next reset.
    bool activatesImage() const override;
    // A commit with action 3, or one of the inbox or RAID driver on a controller that can
    // activate without a reset, which those drivers then ask for.
    bool activatedWithoutReset() const override;
    // A reset of the tool's own that went out after a commit that was the activation: the
    // one after the RAID driver's commit, and after the inbox driver's (or its firmware
    // miniport's) below the kernel version whose driver needs none.
    bool resetAfterActivation() const override;
    // A commit that was the activation: one of the inbox or RAID driver, or with action 3.
    bool commitWasActivation() const override;

    // The verdict on a commit: its status, except that a dual-port drive's "activation
    // requires NVM subsystem reset" counts as committed.
    core::Status checkCommitStatus(const core::CommandTransaction& transaction) const;

private:
    // "CommitAction", 1 when absent.
    std::uint8_t commitAction() const;
    // Whether the driver in charge carries the commit as a firmware activation request of
    // its own and activates the image itself (the inbox and the RAID driver), rather than
    // passing the command through.
    bool driverActivates() const;
    // Whether the commit itself puts the image to work: the driver's, or one with action 3.
    bool commitActivates() const;
    // The download, commit and reset of sendFirmware, which log at site.
    core::Status download(const core::LogSite& site, int stage, int stageCount);
    // After a successful commit: reset and re-enumerate, or skip as the parameters and the
    // platform say.
    core::Status resetAfterCommit(const core::LogSite& site, const core::Status& committed);

    // A reset of nvmeReset went out after the commit had marked the activation.
    bool resetSentAfterActivation = false;
};

} // namespace qvk::features::firmware_update
