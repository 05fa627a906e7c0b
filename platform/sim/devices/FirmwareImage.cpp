/*
 * Builds and checks firmware images: a packed 160-byte descriptor followed by the body.
 * buildFirmwareImage fills the descriptor from a target that checkTarget has already accepted.
 * checkIntact validates layout, declared length and CRC-32 and reads the descriptor out, and
 * verifyFirmwareImage adds the checks against one particular drive. Text fields pass through
 * setField and fieldText, which handle zero padding and full fields without a terminator. A
 * refusal carries a fault and a readable reason, and a fitting check carries a span into the
 * caller's image, so that image must outlive the result.
 */
#include "platform/sim/devices/FirmwareImage.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include <boost/crc.hpp>

namespace platform::sim {

namespace {

// Stops at the first zero, or takes all N bytes when the field is full: an 8-byte revision
// "ABCDEFGH" comes back whole.
template <std::size_t N>
std::string fieldText(const char (&field)[N])
{
    return std::string(field, std::find(field, field + N, '\0'));
}

template <std::size_t N>
void setField(char (&field)[N], std::string_view text)
{
    // Zeroing first pads a short text; a longer one is cut to N bytes, so a ten-character revision
    // keeps its first eight.
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N));
}

// Printable ASCII that fits a field of size bytes; empty when it does, else the problem.
std::string checkText(std::string_view what, std::string_view text, std::size_t size, bool required)
{
    // Checks run in order and return the first problem: missing, then too long, then outside 0x20
    // to 0x7E.
    if (required && text.empty()) {
        return std::string(what) + " is missing";
    }
    if (text.size() > size) {
        return std::string(what) + " \"" + std::string(text) + "\" is longer than " + std::to_string(size) +
               " characters";
    }
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) {
        return std::string(what) + " holds characters other than printable ASCII";
    }
    return {};
}

// Empty or only white space: a drive running it would report no revision.
bool blank(std::string_view text)
{
    // The cast to unsigned char keeps bytes above 0x7F from reaching isspace as negative values.
    // An empty text counts as blank.
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
}

const char* protocolName(FirmwareProtocol protocol)
{
    switch (protocol) {
    case FirmwareProtocol::Ata:
        return "ATA";
    case FirmwareProtocol::Scsi:
        return "SCSI";
    case FirmwareProtocol::Nvme:
        return "NVMe";
    case FirmwareProtocol::Fmi:
        return "FMI";
    }
    // Reached only for a value outside the four enumerators.
    return "unknown";
}

FirmwareImageCheck refuse(FirmwareImageFault fault, std::string reason)
{
    FirmwareImageCheck check;
    check.fault = fault;
    check.reason = std::move(reason);
    return check;
}

} // namespace

std::uint32_t crc32(std::span<const BYTE> bytes)
{
    // crc_32_type is the common reflected CRC-32 with initial value and final XOR of all ones, the
    // IEEE 802.3 checksum the descriptor declares.
    boost::crc_32_type crc;
    crc.process_bytes(bytes.data(), bytes.size());
    return crc.checksum();
}

std::string checkTarget(const FirmwareImageTarget& target)
{
    using Descriptor = FirmwareImageDescriptor;
    // Each later check runs only while no problem has been found, so only the first one is
    // reported.
    std::string problem = checkText("the family", target.family, sizeof(Descriptor::family), true);
    if (problem.empty()) {
        problem = checkText("the variant", target.variant, sizeof(Descriptor::variant), false);
    }
    if (problem.empty()) {
        problem = checkText("the new revision", target.newRevision, sizeof(Descriptor::newRevision), true);
    }
    if (problem.empty() && blank(target.newRevision)) {
        problem = "the new revision is only blanks";
    }
    // The count is checked before the texts, so a list of nine sources is refused for its length.
    if (problem.empty() && target.sourceRevisions.size() > Descriptor::maxSources) {
        problem = "at most " + std::to_string(Descriptor::maxSources) + " source revisions";
    }
    for (const auto& source : target.sourceRevisions) {
        if (problem.empty()) {
            problem = checkText("a source revision", source, sizeof(Descriptor::sourceRevisions[0]), true);
        }
    }
    return problem;
}

std::vector<BYTE> buildFirmwareImage(const FirmwareImageTarget& target, std::span<const BYTE> body)
{
    // Zero-initialised, so reserved bytes and unused source slots are zero.
    FirmwareImageDescriptor descriptor = {};
    std::memcpy(descriptor.magic, FirmwareImageDescriptor::magicText, sizeof(descriptor.magic));
    descriptor.version = FirmwareImageDescriptor::currentVersion;
    descriptor.descriptorSize = sizeof(FirmwareImageDescriptor);
    descriptor.protocol = static_cast<std::uint8_t>(target.protocol);
    // Capped at maxSources so that the loop below stays within the eight sourceRevisions slots.
    descriptor.sourceCount =
        static_cast<std::uint8_t>(std::min(target.sourceRevisions.size(), FirmwareImageDescriptor::maxSources));
    descriptor.bodyLength = static_cast<std::uint32_t>(body.size());
    descriptor.bodyCrc32 = crc32(body);
    setField(descriptor.family, target.family);
    setField(descriptor.variant, target.variant);
    setField(descriptor.newRevision, target.newRevision);
    for (std::size_t i = 0; i < descriptor.sourceCount; ++i) {
        setField(descriptor.sourceRevisions[i], target.sourceRevisions[i]);
    }
    // Made at its full size at once: GCC 12 takes a range insert behind a short vector for
    // an over-read.
    std::vector<BYTE> image(sizeof(descriptor) + body.size());
    // The descriptor's bytes go first and the body right after: a 1000-byte body gives a 1160-byte
    // image.
    std::memcpy(image.data(), &descriptor, sizeof(descriptor));
    std::copy(body.begin(), body.end(), image.begin() + sizeof(descriptor));
    return image;
}

namespace {

// Whether the image is whole and matches its checksum, whatever it was made for; the
// descriptor read.
FirmwareImageCheck checkIntact(std::span<const BYTE> image, FirmwareImageDescriptor& descriptor)
{
    // Checks run in this order, so a buffer shorter than 160 bytes is Truncated before its magic
    // is looked at.
    if (image.size() < sizeof(descriptor)) {
        return refuse(FirmwareImageFault::Truncated, "the image is shorter than its descriptor");
    }
    std::memcpy(&descriptor, image.data(), sizeof(descriptor));
    // All eight magic bytes are compared, including the trailing zero.
    if (std::memcmp(descriptor.magic, FirmwareImageDescriptor::magicText, sizeof(descriptor.magic)) != 0) {
        return refuse(FirmwareImageFault::NotAnImage, "no firmware image descriptor");
    }
    // A source count above eight is refused with the version check, which keeps the scan in
    // verifyFirmwareImage inside the array.
    if (descriptor.version != FirmwareImageDescriptor::currentVersion ||
        descriptor.descriptorSize != sizeof(descriptor) ||
        descriptor.sourceCount > FirmwareImageDescriptor::maxSources) {
        return refuse(FirmwareImageFault::UnknownVersion,
                      "descriptor version " + std::to_string(descriptor.version.get()) + " is not known");
    }
    // The earlier size check keeps this subtraction from wrapping. Bytes after the declared body
    // are left out of the checksum and of the returned body.
    if (image.size() - sizeof(descriptor) < descriptor.bodyLength) {
        return refuse(FirmwareImageFault::Truncated, "the body is shorter than the " +
                                                         std::to_string(descriptor.bodyLength.get()) +
                                                         " bytes the descriptor declares");
    }
    const auto body = image.subspan(sizeof(descriptor), descriptor.bodyLength);
    if (crc32(body) != descriptor.bodyCrc32) {
        return refuse(FirmwareImageFault::BadChecksum, "the body does not match its checksum");
    }
    // A default check has fault None, so fits() holds.
    FirmwareImageCheck check;
    check.newRevision = fieldText(descriptor.newRevision);
    check.body = body;
    return check;
}

} // namespace

FirmwareImageCheck checkFirmwareImageIntact(std::span<const BYTE> image)
{
    FirmwareImageDescriptor descriptor;
    // The descriptor is read only to fill the check and is then dropped.
    return checkIntact(image, descriptor);
}

FirmwareImageCheck verifyFirmwareImage(std::span<const BYTE> image, const FirmwareDrive& drive)
{
    FirmwareImageDescriptor descriptor;
    FirmwareImageCheck check = checkIntact(image, descriptor);
    if (!check.fits()) {
        return check;
    }
    // Checked after intactness, so a corrupt image reports its damage rather than a blank
    // revision.
    if (blank(check.newRevision)) {
        return refuse(FirmwareImageFault::NoRevision, "the image names no new revision");
    }
    if (descriptor.protocol != static_cast<std::uint8_t>(drive.protocol)) {
        return refuse(FirmwareImageFault::WrongProtocol,
                      std::string("the image is not for a drive that speaks ") + protocolName(drive.protocol));
    }
    const std::string variant = fieldText(descriptor.variant);
    // The family must match exactly; an empty variant in the image accepts every variant of the
    // drive's family.
    if (fieldText(descriptor.family) != drive.family || (!variant.empty() && variant != drive.variant)) {
        return refuse(FirmwareImageFault::WrongTarget,
                      "the image is for " + fieldText(descriptor.family) + (variant.empty() ? "" : " " + variant));
    }
    // A count of zero accepts any current revision. Otherwise the drive's revision must equal one
    // of those listed: an image listing "1.0" and "1.1" is refused by a drive running "1.2".
    if (descriptor.sourceCount > 0) {
        const auto* sources = descriptor.sourceRevisions;
        const bool accepted = std::any_of(sources, sources + descriptor.sourceCount, [&](const auto& source) {
            return fieldText(source) == drive.currentRevision;
        });
        if (!accepted) {
            return refuse(FirmwareImageFault::WrongSourceRevision,
                          "the image does not replace revision " + drive.currentRevision);
        }
    }
    return check;
}

} // namespace platform::sim
