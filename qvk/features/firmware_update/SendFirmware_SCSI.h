#pragma once

#include <cstdint>
#include <memory>

#include "qvk/core/Payload.h"
#include "qvk/core/Status.h"
#include "qvk/features/firmware_update/SendFirmware.h"

namespace qvk::features::firmware_update {

// Downloads an image to a SCSI drive with WRITE BUFFER mode 07h (download with offsets,
// save and activate) in chunks of at most 4096 bytes. Reports no progress and keeps the
// caller's time-outs.
class SendFirmware_SCSI : public SendFirmware {
public:
    static constexpr std::uint32_t chunkBytes = 4096;

    SendFirmware_SCSI(std::shared_ptr<core::Device> device, const core::PropertyMap& parameters);
    ~SendFirmware_SCSI() override;

    core::Status sendFirmware(int stage, int stageCount) override;
    core::Status canRun() override;
    // Mode 07h activates the image with its last chunk.
    bool activatesWithDownload() const override { return true; }

    // One WRITE BUFFER of length bytes at byteOffset, transferBlocks blockCount.
    core::Status sendFWChunk(core::Payload& chunk, std::uint16_t length, std::uint32_t blockCount,
                             std::uint32_t byteOffset);
};

} // namespace qvk::features::firmware_update
