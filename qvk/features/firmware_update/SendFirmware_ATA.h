#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "qvk/core/Payload.h"
#include "qvk/core/Status.h"
#include "qvk/features/firmware_update/SendFirmware.h"
#include "wire/ata/Command.h"

namespace qvk::features::firmware_update {

// Whether a revision of the download-and-activate product keeps the ordinary update
// (compared without regard to case).
bool isCustomFlowExcluded(const std::string& revision);

// Downloads an image to an ATA drive with DOWNLOAD MICROCODE in chunks of 1, 255 or 256
// sectors, switching SMART off and on and putting the drive into standby around it.
class SendFirmware_ATA : public SendFirmware {
public:
    enum class CustomFlow : std::uint8_t {
        None = 0,
        // Chunks with subcommand 0Eh; the sender never activates.
        DownloadOnly = 1,
        // Chunks with subcommand 0Eh of 256 sectors, closing standby and SMART enable also
        // behind an adapter, then activation unless the drive is a RAID member.
        DownloadAndActivate = 2,
    };

    static constexpr std::uint8_t downloadWithOffsets = wire::ata::download_microcode::withOffsets;
    static constexpr std::uint8_t downloadWithOffsetsDeferred = wire::ata::download_microcode::withOffsetsDeferred;
    static constexpr std::uint8_t activateDeferred = wire::ata::download_microcode::activate;
    // The block offset is 16 bits wide; the 1-sector restart reaches the last sector.
    static constexpr std::uint32_t maximumImageSectors = 0x10000;

    SendFirmware_ATA(std::shared_ptr<core::Device> device, const core::PropertyMap& parameters);
    ~SendFirmware_ATA() override;

    core::Status sendFirmware(int stage, int stageCount) override;
    core::Status canRun() override;
    // DOWNLOAD MICROCODE 0Fh: activates the image downloaded for deferred activation.
    core::Status activateFirmware() override;
    // 07h runs the image at once and 0Eh waits for 0Fh, which a RAID member is not sent.
    bool activatesImage() const override;

    // Fixed at construction from the drive's product and revision.
    CustomFlow customFlow() const { return flow; }
    std::uint8_t getDownloadMode() const { return downloadMode; }
    bool isDirectlyAttached() const { return directlyAttached; }

private:
    // Named as the update flow names this step; its log lines carry that name.
    static CustomFlow CheckForCustomSteps(const core::Device& device);
    core::Status updateFirmware(int stage, int stageCount);
    core::Status sendFWChunk(core::Payload& payload, std::uint16_t blockCount, std::uint32_t blockOffset);
    std::uint32_t largestChunk() const;
    core::Status toggleSMART(bool enable);
    core::Status enableSMART();
    core::Status disableSMART();

    // False behind an LSI adapter or in a RAID set: no save-context step, no closing standby.
    bool directlyAttached = true;
    CustomFlow flow = CustomFlow::None;
    std::uint8_t downloadMode = downloadWithOffsets;
    // The last chunk's answer: the drive still waits for segments.
    bool expectsMore = false;
};

} // namespace qvk::features::firmware_update
