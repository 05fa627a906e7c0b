/*
 * Sends an image to a SCSI drive with WRITE BUFFER in download-with-offsets mode, one chunk per
 * command. canRun refuses the NVMe-only "CommitAction" and "FirmwareSlot" parameters. sendFirmware
 * checks that every chunk offset fits the 24-bit field and picks the sector size for the block
 * counts. It then sends the chunks in order through sendFWChunk and stops at the first failure.
 * The mode starts the image with its last chunk, so activationSent is set only when the final
 * chunk goes out.
 */
#include "qvk/features/firmware_update/SendFirmware_SCSI.h"

#include <utility>

#include "qvk/commands/commands_scsi/Commands_SCSI.h"
#include "qvk/core/Device.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/TransportConstants.h"
#include "wire/scsi/Cdb.h"

namespace qvk::features::firmware_update {

namespace {

constexpr std::uint32_t defaultSectorSize = 512;

std::uint32_t blocksOf(std::uint32_t bytes, std::uint32_t sectorSize)
{
    // Ceiling division: with 512-byte sectors, 1000 bytes take 2 blocks.
    return bytes / sectorSize + (bytes % sectorSize != 0 ? 1 : 0);
}

} // namespace

SendFirmware_SCSI::SendFirmware_SCSI(std::shared_ptr<core::Device> device, const core::PropertyMap& parameters)
    : SendFirmware(std::move(device), parameters)
{}

SendFirmware_SCSI::~SendFirmware_SCSI() = default;

core::Status SendFirmware_SCSI::canRun()
{
    if (!device || !device->supportsCommandSet(constants::COMMAND_SET_SCSI)) {
        return core::status::commandSetNotSupported();
    }
    if (isGiven(core::properties::CommitAction()) || isGiven(core::properties::FirmwareSlot())) {
        return core::status::invalidArguments();
    }
    return core::status::completedSuccessfully();
}

core::Status SendFirmware_SCSI::sendFirmware(int /*stage*/, int /*stageCount*/)
{
    QVK_SCOPE_TRACE();
    // Cleared first, so an early return leaves no activation mark from an earlier run.
    activationSent = false;
    core::Status status = canRun();
    if (status != core::status::completedSuccessfully()) {
        return status;
    }
    QVK_LOG_INFO << "Preparing the drive for an update.";
    status = checkNotEmpty();
    if (status != core::status::completedSuccessfully()) {
        return status;
    }
    const std::uint32_t imageSize = firmwareBinary.size();
    // This is the offset of the last chunk: an image of three chunks plus one byte ends at 3 ×
    // chunkBytes. checkNotEmpty ran first, so imageSize - 1 does not wrap around.
    if ((imageSize - 1) / chunkBytes * chunkBytes > commands::scsi::WriteBuffer::maximumBufferOffset) {
        return unaddressable("a chunk offset of at most FFFFFFh bytes (24-bit buffer offset)");
    }
    const std::uint32_t property = device->getUint32(core::properties::SectorSize());
    // A sector size of 0 from the device falls back to 512 bytes.
    const std::uint32_t sectorSize = property == 0 ? defaultSectorSize : property;
    std::uint32_t blocks = blocksOf(chunkBytes, sectorSize);
    QVK_LOG_INFO << "Sending the firmware.";
    std::uint32_t remaining = imageSize;
    std::uint32_t offset = 0;
    std::uint32_t length = chunkBytes;
    while (remaining != 0) {
        // The block count is recomputed only for a short final chunk. An image that is an exact
        // multiple of chunkBytes sends its last chunk with the full-chunk count.
        if (remaining < chunkBytes) {
            length = remaining;
            blocks = blocksOf(length, sectorSize);
        }
        core::Payload chunk = copyChunk(offset, length);
        // Set before the send, so on the last chunk it stays true whatever the drive answers.
        activationSent = remaining == length; // mode 07h starts the image with its last chunk
        const core::Status sent = sendFWChunk(chunk, static_cast<std::uint16_t>(length), blocks, offset);
        if (sent != core::status::completedSuccessfully()) {
            QVK_LOG_INFO << "Failed writing chunk of firmware binary.";
            QVK_LOG_ERROR << "WRITE BUFFER at offset " << offset << " failed: " << sent.toString();
            status = core::status::firmwareUpdateFailed();
            break;
        }
        remaining -= length;
        offset += length;
    }
    QVK_LOG_INFO << "Completed SCSI download microcode through Write Buffer commands.";
    return status;
}

core::Status SendFirmware_SCSI::sendFWChunk(core::Payload& chunk, std::uint16_t length, std::uint32_t blockCount,
                                            std::uint32_t byteOffset)
{
    commands::scsi::WriteBuffer command;
    auto* cdb = command.cdb.safeCast<wire::scsi::WriteBuffer>();
    cdb->setMode(wire::scsi::WriteBuffer::modeDownloadSaveOffsets);
    cdb->bufferId = 0;
    // Offset and length are both in bytes. The buffer ID of 0 is the same for every chunk.
    cdb->bufferOffset.set(byteOffset);
    cdb->parameterListLength.set(length);
    // The block count goes with the byte count, for paths that move data in sectors.
    command.transferBlocks = blockCount;
    command.transferBytes = length;
    return device->sendCommand(command, chunk).getStatus();
}

} // namespace qvk::features::firmware_update
