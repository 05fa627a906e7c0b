// Firmware images for the simulated drives: a descriptor, then the body. The descriptor
// says which drives and source revisions an image fits, the revision it brings and the
// body's checksum. Images are made by tools/fwimage (marlux-fwimage); the drive models
// verify them; everything else (files, the store module, the transports) treats them as
// opaque bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/Types.h"
#include "wire/Endian.h"
#include "wire/Layout.h"

namespace platform::sim {

enum class FirmwareProtocol : std::uint8_t { Ata = 1, Scsi = 2, Nvme = 3, Fmi = 4 };

// The descriptor at the start of every image. Texts are ASCII, padded with zeros, and
// need no terminating zero when they fill their field.
#pragma pack(push, 1)
struct FirmwareImageDescriptor {
    static constexpr char magicText[8] = {'M', 'X', 'S', 'I', 'M', 'F', 'W', '\0'};
    static constexpr std::uint16_t currentVersion = 1;
    static constexpr std::size_t maxSources = 8;

    char magic[8];
    wire::le16 version;
    wire::le16 descriptorSize; // of this structure; the body follows it
    std::uint8_t protocol;     // FirmwareProtocol
    std::uint8_t sourceCount;  // 0: any current revision is accepted
    std::uint8_t reserved0[2];
    wire::le32 bodyLength;
    wire::le32 bodyCrc32;                // CRC-32 (IEEE 802.3) of the body
    char family[40];                     // the product family or model the image is for
    char variant[16];                    // empty: every variant of the family
    char newRevision[8];                 // the revision the drive runs after activation
    char sourceRevisions[maxSources][8]; // the revisions the image may replace
    std::uint8_t reserved1[8];
};
#pragma pack(pop)
static_assert(wire::isLayout<FirmwareImageDescriptor> && sizeof(FirmwareImageDescriptor) == 160);
static_assert(offsetof(FirmwareImageDescriptor, version) == 8);
static_assert(offsetof(FirmwareImageDescriptor, descriptorSize) == 10);
static_assert(offsetof(FirmwareImageDescriptor, protocol) == 12);
static_assert(offsetof(FirmwareImageDescriptor, sourceCount) == 13);
static_assert(offsetof(FirmwareImageDescriptor, bodyLength) == 16);
static_assert(offsetof(FirmwareImageDescriptor, bodyCrc32) == 20);
static_assert(offsetof(FirmwareImageDescriptor, family) == 24);
static_assert(offsetof(FirmwareImageDescriptor, variant) == 64);
static_assert(offsetof(FirmwareImageDescriptor, newRevision) == 80);
static_assert(offsetof(FirmwareImageDescriptor, sourceRevisions) == 88);

// What an image is made for and brings.
struct FirmwareImageTarget {
    FirmwareProtocol protocol = FirmwareProtocol::Nvme;
    std::string family;
    std::string variant;
    std::vector<std::string> sourceRevisions;
    std::string newRevision;
};

// Empty when the target fits the descriptor's fields (lengths, ASCII, count of sources);
// otherwise what does not.
std::string checkTarget(const FirmwareImageTarget& target);
// The image of a body for a target that checkTarget accepts.
std::vector<BYTE> buildFirmwareImage(const FirmwareImageTarget& target, std::span<const BYTE> body);

// The drive an image is offered to.
struct FirmwareDrive {
    FirmwareProtocol protocol = FirmwareProtocol::Nvme;
    std::string family;
    std::string variant;
    std::string currentRevision;
};

enum class FirmwareImageFault {
    None,
    Truncated,  // shorter than its descriptor or than the body it declares
    NotAnImage, // no descriptor
    UnknownVersion,
    BadChecksum,
    WrongProtocol,
    WrongTarget,         // another family or variant
    WrongSourceRevision, // not made to replace the drive's current revision
    NoRevision,          // the new revision is empty or only white space
};

struct FirmwareImageCheck {
    FirmwareImageFault fault = FirmwareImageFault::None;
    std::string reason;         // empty when the image fits
    std::string newRevision;    // when it fits
    std::span<const BYTE> body; // within the image checked

    bool fits() const { return fault == FirmwareImageFault::None; }
};

// Whether the image fits the drive. Bytes after the declared body are ignored: transfers
// pad an image to their own granularity.
FirmwareImageCheck verifyFirmwareImage(std::span<const BYTE> image, const FirmwareDrive& drive);
// Whether the image is whole and matches its checksum, whatever drive it was made for;
// the first four faults only.
FirmwareImageCheck checkFirmwareImageIntact(std::span<const BYTE> image);

std::uint32_t crc32(std::span<const BYTE> bytes);

} // namespace platform::sim
