/*
 * Decodes three NVMe Identify structures into XML from a 4096-byte payload: the namespace
 * identification descriptors, the primary controller capabilities and the secondary controller
 * list. Each decoder builds a Renderer over the payload with no version flags and appends
 * constexpr Row tables, either to a root or to per-entry groups. Entry tables are appended at an
 * offset, so their byte labels count from the entry's start. A payload shorter than 4096 bytes
 * yields a root with no children.
 */
#include <algorithm>
#include <string>

#include "qvk/core/Strings.h"
#include "qvk/features/identify/DecoderTable.h"
#include "qvk/features/identify/IdentifyDecoders.h"

namespace qvk::features::identify::nvme {

namespace {

using table::empty;
using table::field;
using table::Form;
using table::property;
using table::Row;

// The fixed part of a namespace identification descriptor; its identifier follows.
// The flags show bits of the type byte, not type values.
constexpr Row descriptorHeader[] = {
    field("Byte 0", "Namespace Identifier Type", Form::BareHex),
    property("Bit 1", "IEEE Extended Unique Identifier", Form::BareHex, 2),
    property("Bit 2", "Namespace Globally Unique Identifier", Form::BareHex, 2),
    property("Bit 3", "Namespace UUID", Form::BareHex, 2),
    field("Byte 1", "Namespace Identifier Length", Form::BareHex, 2),
    empty("Byte 2-3", "Reserved"),
};
// A descriptor header is 4 bytes with the identifier length at byte 1, so each descriptor spans 4
// plus that length.
constexpr std::uint32_t descriptorHeaderSize = 4;
constexpr std::uint32_t identifierLengthOffset = 1;

constexpr Row primaryControllerCapabilities[] = {
    field("Byte 0-1", "Controller Identifier", Form::BareHex),
    field("Byte 2-3", "Port Identifier", Form::BareHex),
    field("Byte 4", "Controller Resource Types", Form::BareHex),
    property("Bit 1", "VI Resources Supported", Form::Decimal),
    property("Bit 0", "VQ Resources Supported", Form::Decimal),
    empty("Byte 5-31", "Reserved"),
    field("Byte 32-35", "VQ Resources Flexible Total", Form::BareHex),
    field("Byte 36-39", "VQ Resources Flexible Assigned", Form::BareHex),
    field("Byte 40-41", "VQ Resources Flexible Allocated to Primary", Form::BareHex),
    field("Byte 42-43", "VQ Resources Private Total", Form::BareHex),
    field("Byte 44-45", "VQ Resources Flexible Secondary Maximum", Form::BareHex),
    field("Byte 46-47", "VQ Flexible Resource Preferred Granularity", Form::BareHex),
    empty("Byte 48-63", "Reserved"),
    field("Byte 64-67", "VI Resources Flexible Total", Form::BareHex),
    field("Byte 68-71", "VI Resources Flexible Assigned", Form::BareHex),
    field("Byte 72-73", "VI Resources Flexible Allocated to Primary", Form::BareHex),
    field("Byte 74-75", "VI Resources Private Total", Form::BareHex),
    field("Byte 76-77", "VI Resources Flexible Secondary Maximum", Form::BareHex),
    field("Byte 78-79", "VI Flexible Resource Preferred Granularity", Form::BareHex),
    empty("Byte 80-4095", "Reserved"),
};

constexpr Row secondaryControllerListHeader[] = {
    field("Byte 0", "Number of Identifiers", Form::BareHex),
    empty("Byte 1-31", "Reserved"),
};

// One secondary controller entry; bytes count from its start.
constexpr Row secondaryControllerEntry[] = {
    field("Byte 0-1", "Secondary Controller Identifier", Form::BareHex),
    field("Byte 2-3", "Primary Controller Identifier", Form::BareHex),
    field("Byte 4", "Secondary Controller State", Form::Decimal),
    property("Bit 0", "Online State", Form::Decimal),
    empty("Byte 5-7", "Reserved"),
    field("Byte 8-9", "Virtual Function Number", Form::BareHex),
    field("Byte 10-11", "Number of VQ Flexible Resources Assigned", Form::BareHex),
    field("Byte 12-13", "Number of VI Flexible Resources Assigned", Form::BareHex),
    empty("Byte 14-31", "Reserved"),
};
constexpr std::uint32_t secondaryEntriesStart = 32;
constexpr std::uint32_t secondaryEntrySize = 32;
// (4096 - 32) / 32 = 127 entries fit after the list header.
constexpr std::uint32_t secondaryEntryCapacity = (NVME_IDENTIFY_DATA_SIZE - secondaryEntriesStart) / secondaryEntrySize;

// The build fails unless table::misfitRows gives 0 for each table against 4096 bytes. The tables
// appended at an offset are checked with a third argument of 4096 less their own size: 4 for a
// descriptor header and 32 for a secondary entry.
static_assert(table::misfitRows(descriptorHeader, NVME_IDENTIFY_DATA_SIZE, NVME_IDENTIFY_DATA_SIZE - 4) == 0);
static_assert(table::misfitRows(primaryControllerCapabilities, NVME_IDENTIFY_DATA_SIZE) == 0);
static_assert(table::misfitRows(secondaryControllerListHeader, NVME_IDENTIFY_DATA_SIZE) == 0);
static_assert(table::misfitRows(secondaryControllerEntry, NVME_IDENTIFY_DATA_SIZE,
                                NVME_IDENTIFY_DATA_SIZE - secondaryEntrySize) == 0);

// A fresh root with its title already set.
std::unique_ptr<core::xml::XmlObject> namedRoot(const char* title)
{
    auto root = core::xml::makeObject();
    table::setTitle(*root, title);
    return root;
}

} // namespace

std::unique_ptr<core::xml::XmlObject> decodeNamespaceIdentificationDescriptors(const core::Payload& data)
{
    auto root = namedRoot("Namespace Identification Descriptors");
    // Unlike the other two decoders here, short data still gets the titled root.
    if (data.size() < NVME_IDENTIFY_DATA_SIZE) {
        return root;
    }
    const table::Renderer renderer(data, NVME_IDENTIFY_DATA_SIZE, 0);
    std::uint32_t offset = 0;
    // A descriptor is shown only when its header and identifier lie within the data.
    for (std::uint32_t index = 0; renderer.contains(offset, descriptorHeaderSize); ++index) {
        // A length of 0 ends the list, so zeroed bytes after the last descriptor add no groups.
        const std::uint32_t length = static_cast<std::uint32_t>(renderer.number(offset + identifierLengthOffset, 1));
        // A length that would run past byte 4095 also stops the loop, rather than showing a
        // partial identifier.
        if (length == 0 || !renderer.contains(offset + descriptorHeaderSize, length)) {
            break;
        }
        auto group = std::make_unique<core::xml::XmlObject>(
            "Namespace Identification Descriptor " + std::to_string(index), "", "");
        renderer.append(*group, descriptorHeader, offset);
        // The label counts from the descriptor's start: a 16-byte identifier is always labelled
        // "Byte 4-19", whatever the descriptor's offset.
        group->objects.push_back(std::make_unique<core::xml::XmlObject>(
            "Byte 4-" + std::to_string(descriptorHeaderSize - 1 + length), "Namespace Identifier",
            core::strings::bytesToHexString(renderer.bytes(offset + descriptorHeaderSize), length)));
        root->objects.push_back(std::move(group));
        // Example: a first descriptor with an 8-byte identifier puts the next header at offset 12.
        offset += descriptorHeaderSize + length;
    }
    return root;
}

std::unique_ptr<core::xml::XmlObject> decodePrimaryControllerCapabilities(const core::Payload& data)
{
    if (data.size() < NVME_IDENTIFY_DATA_SIZE) {
        return core::xml::makeObject();
    }
    auto root = namedRoot("Primary Controller Capabilities");
    // Version flags of 0 are enough here, since no row in this table is gated.
    table::Renderer(data, NVME_IDENTIFY_DATA_SIZE, 0).append(*root, primaryControllerCapabilities);
    return root;
}

std::unique_ptr<core::xml::XmlObject> decodeSecondaryControllerList(const core::Payload& data)
{
    if (data.size() < NVME_IDENTIFY_DATA_SIZE) {
        return core::xml::makeObject();
    }
    auto root = namedRoot("Secondary Controller List");
    const table::Renderer renderer(data, NVME_IDENTIFY_DATA_SIZE, 0);
    renderer.append(*root, secondaryControllerListHeader);
    // Byte 0 is the entry count. It is clamped so entries stay inside the 4096 bytes: a count of
    // 200 renders 127 entries, and a count of 0 renders only the header.
    const std::uint32_t entries = std::min(static_cast<std::uint32_t>(renderer.number(0, 1)), secondaryEntryCapacity);
    for (std::uint32_t entry = 0; entry < entries; ++entry) {
        // Example: entry 2 starts at 32 + 32 * 2 = 96.
        const std::uint32_t start = secondaryEntriesStart + secondaryEntrySize * entry;
        auto group = std::make_unique<core::xml::XmlObject>(table::byteRange(start, secondaryEntrySize),
                                                            "SC Entry " + std::to_string(entry), "");
        renderer.append(*group, secondaryControllerEntry, start);
        root->objects.push_back(std::move(group));
    }
    return root;
}

} // namespace qvk::features::identify::nvme
