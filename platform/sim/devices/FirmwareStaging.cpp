/*
 * Collects a downloaded firmware image segment by segment and turns a staged image into the
 * firmware an activation yields. append keeps strict order, while place writes where it is told.
 * Both end in afterSegment, which reads the image length from the descriptor once 160 bytes are
 * staged and so decides when the image is complete. ActivatedFirmware is what a drive keeps in its
 * machine file for an activation still to come.
 */
#include "platform/sim/devices/FirmwareStaging.h"

#include <algorithm>
#include <cstring>

#include "platform/sim/devices/DeviceText.h"

namespace platform::sim {

namespace {

// Eight bytes, the size of the descriptor's newRevision field, so a kept revision is no longer
// than an image can name.
constexpr std::size_t revisionBytes = sizeof(FirmwareImageDescriptor::newRevision);

} // namespace

std::optional<ActivatedFirmware> ActivatedFirmware::load(const JsonReader& description, std::string_view key)
{
    if (!description.has(key)) {
        return std::nullopt;
    }
    const JsonReader kept = description.object(key);
    ActivatedFirmware firmware;
    firmware.revision = loadDeviceText(kept, "revision", revisionBytes, "");
    firmware.broken = kept.boolean("broken", false);
    kept.finish();
    return firmware;
}

void ActivatedFirmware::save(JsonWriter& out, std::string_view key) const
{
    JsonWriter& kept = out.object(key);
    saveDeviceText(kept, "revision", revision);
    if (broken) {
        kept.set("broken", true);
    }
}

std::optional<ActivatedFirmware> activationOf(std::span<const BYTE> image, const FirmwareDrive& drive,
                                              bool checksImages)
{
    if (!checksImages) {
        const FirmwareImageCheck intact = checkFirmwareImageIntact(image);
        // A careless drive uses only the intactness check. An intact image's revision runs
        // whatever it targets, and a damaged image leaves an empty revision marked broken.
        return intact.fits() ? ActivatedFirmware{intact.newRevision, false} : ActivatedFirmware{"", true};
    }
    const FirmwareImageCheck check = verifyFirmwareImage(image, drive);
    if (!check.fits()) {
        return std::nullopt;
    }
    return ActivatedFirmware{check.newRevision, false};
}

FirmwareStaging::Step FirmwareStaging::append(std::size_t offset, std::span<const BYTE> segment)
{
    if (offset != bytes_.size()) {
        return Step::OutOfSequence;
    }
    // Written as a subtraction so the comparison cannot overflow; offset already equals the staged
    // size here.
    if (segment.size() > maximumImageBytes - bytes_.size()) {
        return Step::TooLarge;
    }
    bytes_.insert(bytes_.end(), segment.begin(), segment.end());
    return afterSegment();
}

FirmwareStaging::Step FirmwareStaging::place(std::size_t offset, std::span<const BYTE> segment)
{
    // offset is tested first so that the subtraction cannot wrap. Placing 512 bytes at offset 1024
    // into an empty buffer grows it to 1536 bytes, the first 1024 of them zero.
    if (offset > maximumImageBytes || segment.size() > maximumImageBytes - offset) {
        return Step::TooLarge;
    }
    if (bytes_.size() < offset + segment.size()) {
        bytes_.resize(offset + segment.size(), 0);
    }
    std::copy(segment.begin(), segment.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
    return afterSegment();
}

FirmwareStaging::Step FirmwareStaging::afterSegment()
{
    // The length is read once, from the first 160 staged bytes. A wrong magic discards every
    // staged byte, including segments already taken.
    if (!expected_ && bytes_.size() >= sizeof(FirmwareImageDescriptor)) {
        FirmwareImageDescriptor descriptor;
        std::memcpy(&descriptor, bytes_.data(), sizeof(descriptor));
        if (std::memcmp(descriptor.magic, FirmwareImageDescriptor::magicText, sizeof(descriptor.magic)) != 0) {
            clear();
            return Step::NotAnImage;
        }
        // Descriptor plus body, e.g. 160 + 1000 = 1160 bytes; staged bytes beyond that still count
        // as complete.
        expected_ = std::size_t{descriptor.descriptorSize} + descriptor.bodyLength;
    }
    return complete() ? Step::Complete : Step::More;
}

bool FirmwareStaging::complete() const
{
    return expected_ && bytes_.size() >= *expected_;
}

void FirmwareStaging::clear()
{
    bytes_.clear();
    expected_.reset();
}

} // namespace platform::sim
