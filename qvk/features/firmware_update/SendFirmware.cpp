/*
 * Gives every protocol's sender its default refusals and shared helpers: progress scaled across
 * stages, the empty-image check, the logged refusal of an image too large to address, and two ways
 * to cut a chunk from firmwareBinary. A sender calls checkNotEmpty before it cuts chunks.
 * copyChunk and shareChunk each compare offset and length with the image size before reading.
 * shareChunk falls back to copyChunk for any chunk that runs past the image's end.
 */
#include "qvk/features/firmware_update/SendFirmware.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "qvk/core/Device.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Property.h"
#include "qvk/core/StatusCodes.h"

namespace qvk::features::firmware_update {

SendFirmware::SendFirmware(std::shared_ptr<core::Device> device, const core::PropertyMap& parameters)
    : device(std::move(device))
{
    this->parameters = parameters;
}

SendFirmware::~SendFirmware() = default;

core::Status SendFirmware::activateFirmware()
{
    return core::status::featureNotImplemented();
}

core::Status SendFirmware::setCommitAction(std::uint8_t /*commitAction*/)
{
    return core::status::featureNotImplemented();
}

// Each stage takes 100 points of the scale. For example, stage 1 of 2 at position 50 gives (100 +
// 50) / 2 = 75. The 64-bit arithmetic and the clamp to 0..255 keep a large position from wrapping
// the byte.
std::uint8_t SendFirmware::stageProgress(int stage, int stageCount, std::uint32_t position)
{
    const std::int64_t count = std::max(stageCount, 1);
    const std::int64_t percent = (std::int64_t{stage} * 100 + position) / count;
    return static_cast<std::uint8_t>(std::clamp<std::int64_t>(percent, 0, 255));
}

void SendFirmware::reportProgress(int stage, int stageCount, std::uint32_t position)
{
    setProgress(stageProgress(stage, stageCount, position));
}

bool SendFirmware::isGiven(const core::Property& definition) const
{
    return parameters.contains(definition);
}

core::Status SendFirmware::checkNotEmpty() const
{
    if (firmwareBinary.size() == 0) {
        QVK_LOG_ERROR << "The firmware image holds no data.";
        return core::status::failedToLoadFirmware();
    }
    return core::status::completedSuccessfully();
}

core::Status SendFirmware::unaddressable(const char* limit)
{
    QVK_LOG_ERROR << "The firmware image is larger than the protocol can address: " << limit;
    return core::status::failedToLoadFirmware();
}

// offset is compared with imageSize before imageSize - offset is taken, so the unsigned
// subtraction cannot wrap. For example, a 1000-byte image with offset 512 and length 512 takes the
// second path: it copies 488 bytes into a new 512-byte payload. A zero length also takes that path
// and copies nothing.
core::Payload SendFirmware::copyChunk(std::uint64_t offset, std::uint32_t length) const
{
    const std::uint64_t imageSize = firmwareBinary.size();
    if (length != 0 && offset <= imageSize && length <= imageSize - offset) {
        return core::Payload(firmwareBinary.data() + offset, length); // all image: no zeros to lay first
    }
    core::Payload chunk(length);
    if (length != 0 && offset < imageSize) {
        const auto available = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, imageSize - offset));
        std::memcpy(chunk.data(), firmwareBinary.data() + offset, available);
    }
    return chunk;
}

// A chunk that lies wholly inside the image is a slice with no copy.
core::Payload SendFirmware::shareChunk(std::uint64_t offset, std::uint32_t length) const
{
    const std::uint64_t imageSize = firmwareBinary.size();
    if (length != 0 && offset <= imageSize && length <= imageSize - offset) {
        return core::Payload::slice(firmwareBinary, static_cast<std::uint32_t>(offset), length);
    }
    return copyChunk(offset, length);
}

} // namespace qvk::features::firmware_update
