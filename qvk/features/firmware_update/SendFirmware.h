#pragma once

#include <cstdint>
#include <memory>

#include "qvk/core/Payload.h"
#include "qvk/core/Status.h"
#include "qvk/features/Feature.h"

namespace qvk::core {
class Device;
class Property;
} // namespace qvk::core

namespace qvk::features::firmware_update {

// Carries one firmware image to a drive with the commands of one protocol. The owning
// feature puts each stage's image into firmwareBinary (shared, not copied), copies its
// hooks into the sender and calls sendFirmware once per stage; the activation-only
// feature calls canRun, setCommitAction and activateFirmware.
//
// Every sender refuses an empty image, and one its protocol cannot address, with
// failedToLoadFirmware before it sends anything to the drive.
class SendFirmware : public Feature {
public:
    SendFirmware(std::shared_ptr<core::Device> device, const core::PropertyMap& parameters);
    ~SendFirmware() override;

    // Sends firmwareBinary as stage (0-based) of stageCount images; both only scale the
    // progress reported.
    virtual core::Status sendFirmware(int stage, int stageCount) = 0;
    // Whether the drive can take an image at all; no side effects.
    virtual core::Status canRun() = 0;
    // Activates what the drive already holds; featureNotImplemented by default.
    virtual core::Status activateFirmware();
    // featureNotImplemented by default; stores nothing.
    virtual core::Status setCommitAction(std::uint8_t commitAction);
    // Whether a successful sendFirmware has already put the image to work, so that the
    // drive must report another revision straight after it.
    virtual bool activatesWithDownload() const { return false; }
    // Whether sendFirmware leaves the drive running the image it was given (by the
    // download itself, an activation step, or the controller reset after a commit), so
    // that the drive must answer an identification straight after it and a next stage may
    // follow. False where the image waits for a later reset or power cycle.
    virtual bool activatesImage() const { return true; }
    // Whether the last sendFirmware reached the step that puts its image to work. A drive
    // that does not answer afterwards may still be starting its new firmware; one that
    // failed before that step is not. What marks it, by road:
    // - ATA: the last segment of a download with offsets (mode 03h) sent, unless the drive
    //   then says it expects more; after a deferred download, the activation (0Fh) sent;
    // - SCSI: the last chunk of WRITE BUFFER mode 07h sent;
    // - NVDIMM: the activation command sent;
    // - NVMe, where the driver activates with the commit (the inbox driver, its firmware
    //   miniport, the RAID driver) or the commit action is 3: a commit that neither the
    //   drive nor the driver refused, taken or its answer lost;
    // - NVMe, with commit action 1 or 2 on the other drivers: the controller reset after the
    //   commit, gone out (through, or its answer lost); the commit alone marks nothing.
    bool reachedActivation() const { return activationSent; }
    // Whether that step started an activation without a reset, which alone an NVMe
    // controller's activation time (MTFA) bounds; never on the other protocols.
    virtual bool activatedWithoutReset() const { return false; }
    // Whether a controller reset of the tool's own went out after that step (one the
    // controller may have acted on): the activation is then one by a reset, though the one
    // without a reset that the step may have started can take as long as MTFA says.
    virtual bool resetAfterActivation() const { return false; }
    // Whether the commit was the activation, not the tool's controller reset after it: the
    // driver ran the image with its commit (or action 3 did), so that a reset of the tool's
    // that was then refused or failed leaves no image waiting in its slot for one, and the
    // revision tells.
    virtual bool commitWasActivation() const { return false; }

    std::shared_ptr<core::Device> device;
    // The current stage's image; empty after construction.
    core::Payload firmwareBinary;

protected:
    // Set as the activating step goes out; each sendFirmware clears it first.
    bool activationSent = false;

    // (stage x 100 + position) / stageCount, a percentage of the whole run; a stage count
    // below 1 counts as 1.
    static std::uint8_t stageProgress(int stage, int stageCount, std::uint32_t position);
    void reportProgress(int stage, int stageCount, std::uint32_t position);
    // Whether the parameters hold the key, whatever its value.
    bool isGiven(const core::Property& definition) const;
    // failedToLoadFirmware, after logging why, for an image that holds no byte.
    core::Status checkNotEmpty() const;
    // failedToLoadFirmware, after logging the limit, for an image the protocol cannot
    // address.
    static core::Status unaddressable(const char* limit);
    // A new payload of length bytes: the image's bytes from offset on, as far as the image
    // reaches, then zeros. Nothing outside the image is read.
    core::Payload copyChunk(std::uint64_t offset, std::uint32_t length) const;
    // The same bytes, shared with firmwareBinary rather than copied when they lie wholly
    // within the image; for command paths that copy the data into a request of their own.
    core::Payload shareChunk(std::uint64_t offset, std::uint32_t length) const;
};

} // namespace qvk::features::firmware_update
