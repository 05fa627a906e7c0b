/*
 * Decodes an NVMe Identify Namespace payload into an XML object. The fixed fields in bytes 0 to
 * 127 come from the identifyNamespace row table, and table::Renderer prints them against the
 * versions named in the device properties. The sixteen LBA Format descriptors that follow are
 * built one by one, and each is checked against the format count in byte 25. Rows carry gates
 * built with needs or needsWithout, and the property rows after each field name bit ranges within
 * that field. A payload shorter than NVME_IDENTIFY_DATA_SIZE gives an empty, untitled object.
 */
#include <string>

#include "qvk/features/identify/DecoderTable.h"
#include "qvk/features/identify/IdentifyDecoders.h"

namespace qvk::features::identify::nvme {

namespace {

using table::empty;
using table::field;
using table::Form;
using table::needs;
using table::needsWithout;
using table::property;
using table::Row;
using table::V12;
using table::V13;
using table::V14;

// One gate shared by every row that only needs V12, so those rows all test the same condition.
constexpr table::Gate v12 = needs(V12);

// Indexed by the value of bit 3 of byte 29: 0 picks the first text and 1 the second, which covers
// both values of a single bit.
constexpr const char* protectionTransferTexts[] = {
    " (Transferred as the last eight bytes of metadata.)",
    " (Transferred as the first eight bytes of metadata.)",
};
constexpr table::Suffixes protectionTransfer{protectionTransferTexts};

constexpr const char* protectionTypeTexts[] = {
    " (Protection Information is not enabled)",
    " (Protection Information is enabled, Type 1)",
    " (Protection Information is enabled, Type 2)",
    " (Protection Information is enabled, Type 3)",
};
// Bits 2:0 can hold 0 to 7, but only four texts are listed, so values 4 to 7 get the " (Reserved)"
// text given here.
constexpr table::Suffixes protectionType{protectionTypeTexts, " (Reserved)"};

constexpr const char* relativePerformanceTexts[] = {
    " (Best performance)",
    " (Better performance)",
    " (Good performance)",
    " (Degraded performance)",
};
// Bits 25:24 hold 0 to 3, which matches the four texts, so no fallback text is given.
constexpr table::Suffixes relativePerformance{relativePerformanceTexts};

// Bytes 0 to 127; bytes 30 to 127 are shown from NVMe 1.2 on.
constexpr Row identifyNamespace[] = {
    field("Byte 0-7", "Namespace Size", Form::Decimal),
    field("Byte 8-15", "Namespace Capacity", Form::Decimal),
    field("Byte 16-23", "Namespace Utilization", Form::Decimal),
    field("Byte 24", "Namespace Features", Form::Hex, 2),
    property("Bit 4", "NPWG, NPWA, NPDG, NPDA, NOWS Fields Support", Form::Decimal).when(needs(V14)),
    property("Bit 3", "Non-Zero NGUID and EUI64 Non-Reuse Support", Form::Decimal).when(needs(V13)),
    property("Bit 2", "Unwritten Logical Block Error Support", Form::Decimal).when(v12),
    property("Bit 1", "NAWUN, NAWUPF, NACWU Fields Support", Form::Decimal).when(v12),
    property("Bit 0", "Thin Provisioning Support", Form::Decimal),
    field("Byte 25", "Number of LBA Formats", Form::Hex, 2),
    field("Byte 26", "Formatted LBA Size", Form::Hex, 2),
    property("Bit 7:5", "Reserved", Form::Decimal),
    property("Bit 4", "Metadata transfer bit", Form::Decimal),
    property("Bit 0:3", "LBA Format Support", Form::Decimal),
    field("Byte 27", "Metadata Capabilities", Form::Hex, 2),
    property("Bit 7:2", "Reserved", Form::Decimal),
    property("Bit 1", "Metadata transfered as part of a separate buffer support", Form::Decimal),
    property("Bit 0", "Metadata transfered part of extended data LBA Support", Form::Decimal),
    field("Byte 28", "End-to-end Data Protection Capabilities", Form::Hex, 2),
    property("Bit 7:5", "Reserved", Form::Decimal),
    property("Bit 4", "Protection Info transfered as last 8 bytes of metadata Support", Form::Decimal),
    property("Bit 3", "Protection Info transfered as first 8 bytes of metadata Support", Form::Decimal),
    property("Bit 2", "Protection Type 3 Support", Form::Decimal),
    property("Bit 1", "Protection Type 2 Support", Form::Decimal),
    property("Bit 0", "Protection Type 1 Support", Form::Decimal),
    field("Byte 29", "End-to-end Data Protection Type Settings", Form::Hex, 2),
    property("Bit 7:4", "Reserved", Form::Hex),
    property("Bit 3", "Protection Information Transfer", Form::Decimal).withSuffixes(protectionTransfer),
    property("Bit 2:0", "Protection Type Information", Form::Decimal).withSuffixes(protectionType),
    field("Byte 30", "Namespace Multi-path I/O and Sharing Capabilities", Form::BareHex, 2).when(v12),
    property("Bit 0", "Namespace is Private/Shared", Form::Decimal),
    field("Byte 31", "Reservation Capabilities", Form::Hex, 2).when(v12),
    property("Bit 7", "Ignore Existing Key Revision Support", Form::Decimal).when(needs(V12 | V13)),
    property("Bit 6", "Exclusive Access All Registrants supported", Form::Decimal),
    property("Bit 5", "Write Exclusive All Registrants supported", Form::Decimal),
    property("Bit 4", "Exclusive Access Registrants Only supported ", Form::Decimal),
    property("Bit 3", "Write Exclusive Registrants Only supported", Form::Decimal),
    property("Bit 2", "Exclusive Access supported", Form::Decimal),
    property("Bit 1", "Write Exclusive supported", Form::Decimal),
    property("Bit 0", "Persist Through Power Loss supported", Form::Decimal),
    field("Byte 32", "Format Progress Indicator", Form::Hex, 2).when(v12),
    property("Bit 7", "Supported", Form::Decimal),
    property("Bit 6:0", "Percentage Remaining", Form::Decimal),
    field("Byte 33", "Deallocate Logical Block Features", Form::Hex, 2).when(needs(V12 | V13)),
    property("Bit 4", "Guard Field for Deallocated Logical Blocks Value", Form::Decimal),
    property("Bit 3", "Deallocate Bit in Write Zeroes Command Supported", Form::Decimal),
    property("Bit 2:0", "Deallocated Logical Block and Metadata Value", Form::Decimal),
    empty("Byte 33", "Reserved", needsWithout(V12, V13)),
    field("Byte 34-35", "Namespace Atomic Write Unit Normal", Form::Hex, 4).when(v12),
    field("Byte 36-37", "Namespace Atomic Write Unit Power Fail", Form::Hex, 4).when(v12),
    field("Byte 38-39", "Namespace Atomic Compare & Write Unit", Form::Hex, 4).when(v12),
    field("Byte 40-41", "Namespace Atomic Boundary Size Normal", Form::Hex, 4).when(v12),
    field("Byte 42-43", "Namespace Atomic Boundary Offset", Form::Hex, 4).when(v12),
    field("Byte 44-45", "Namespace Atomic Boundary Size Power Fail", Form::Hex, 4).when(v12),
    field("Byte 46-47", "Namespace Optimal I/O Boundary", Form::Hex, 4).when(needs(V12 | V13)),
    empty("Byte 46-47", "Reserved", needsWithout(V12, V13)),
    field("Byte 48-63", "NVM Capacity", Form::Hex128).when(v12),
    field("Byte 64-65", "Namespace Preferred Write Granularity", Form::Hex, 4).when(needs(V12 | V14)),
    field("Byte 66-67", "Namespace Preferred Write Alignment", Form::Hex, 4).when(needs(V12 | V14)),
    field("Byte 68-69", "Namespace Preferred Deallocate Granularity", Form::Hex, 4).when(needs(V12 | V14)),
    field("Byte 70-71", "Namespace Preferred Deallocate Alignment", Form::Hex, 4).when(needs(V12 | V14)),
    field("Byte 72-73", "Namespace Optimal Write Size", Form::Hex, 4).when(needs(V12 | V14)),
    empty("Byte 74-91", "Reserved", needs(V12 | V14)),
    field("Byte 92-95", "ANA Group Identifier", Form::Hex, 8).when(needs(V12 | V14)),
    empty("Byte 96-98", "Reserved", needs(V12 | V14)),
    field("Byte 99", "Namespace Attributes", Form::Hex, 2).when(needs(V12 | V14)),
    property("Bit 0", "Write Protected", Form::Decimal),
    field("Byte 100-101", "NVM Set Identifier", Form::Hex, 4).when(needs(V12 | V14)),
    field("Byte 102-103", "Endurance Group Identifer", Form::Hex, 4).when(needs(V12 | V14)),
    empty("Byte 64-103", "Reserved", needsWithout(V12, V14)),
    field("Byte 104-119", "Namespace Globally Unique Identifier", Form::Hex128).when(v12),
    property("Byte 104-111", "Vendor Specific Extension", Form::Hex, 16),
    property("Byte 112-114", "Organizationally Unique Identifier", Form::Hex, 6),
    property("Byte 115-119", "Extension Identifier", Form::Hex, 10),
    field("Byte 120-127", "IEEE Extended Unique Identifier", Form::Hex, 16).when(v12),
};

// One supported LBA Format descriptor, its 4 bytes at the descriptor.
constexpr Row lbaFormat[] = {
    property("Bit 31:26", "Reserved", Form::Hex, 2),
    property("Bit 25:24", "Relative Performance", Form::Hex, 1).withSuffixes(relativePerformance),
    property("Bit 23:16", "LBA Data Size", Form::Hex, 2),
    property("Bit 15:0", "Metadata Size", Form::Hex, 4),
};
// The descriptor as a whole, the value of its object.
constexpr Row lbaFormatValue = field("Byte 0-3", "", Form::Hex, 8);

// Descriptor k starts at 128 + 4k; for example, format 15 covers bytes 188 to 191.
constexpr std::uint32_t lbaFormatsStart = 128;
constexpr std::uint32_t lbaFormatSize = 4;
constexpr std::uint32_t lbaFormatCount = 16;
// Offset of the "Number of LBA Formats" byte, which is also shown as the Byte 25 row of
// identifyNamespace.
constexpr std::uint32_t numberOfLbaFormatsOffset = 25;

// The build fails if misfitRows counts any row of identifyNamespace as not fitting
// NVME_IDENTIFY_DATA_SIZE bytes.
static_assert(table::misfitRows(identifyNamespace, NVME_IDENTIFY_DATA_SIZE) == 0);

} // namespace

// deviceProperties only selects which gated rows appear; the values themselves all come from data.
std::unique_ptr<core::xml::XmlObject> decodeIdentifyNamespace(const core::Payload& data,
                                                              const core::PropertyMap& deviceProperties)
{
    auto root = core::xml::makeObject();
    // The size check comes before the title is set, so a short payload returns an object with no
    // title and no rows.
    if (data.size() < NVME_IDENTIFY_DATA_SIZE) {
        return root;
    }
    table::setTitle(*root, "Identify Namespace");
    // The renderer is limited to NVME_IDENTIFY_DATA_SIZE bytes, even when data is longer.
    const table::Renderer renderer(data, NVME_IDENTIFY_DATA_SIZE, table::versionsOf(deviceProperties));
    renderer.append(*root, identifyNamespace);

    // Byte 25 holds the number of formats minus one; every one of the sixteen
    // descriptors is shown, those past it as not applicable.
    const std::uint64_t lastFormat = renderer.number(numberOfLbaFormatsOffset, 1);
    for (std::uint32_t format = 0; format < lbaFormatCount; ++format) {
        const std::uint32_t start = lbaFormatsStart + lbaFormatSize * format;
        // For example, if byte 25 holds 3, formats 0 to 3 are supported and formats 4 to 15 are
        // marked N/A. Byte 25 is read as a 64-bit number, so it is never truncated in this
        // comparison.
        const bool supported = format <= lastFormat;
        // The descriptor's name comes from its byte range and its index. Its raw 4-byte value is
        // rendered whether or not it is supported, so unused descriptors still show their bytes.
        auto descriptor = std::make_unique<core::xml::XmlObject>(table::byteRange(start, lbaFormatSize),
                                                                 "LBA Format " + std::to_string(format) +
                                                                     (supported ? " Support" : " Support (N/A)"),
                                                                 renderer.value(lbaFormatValue, start));
        if (supported) {
            // Only supported descriptors get the bit breakdown; the lbaFormat rows are read from
            // start over the 4 descriptor bytes.
            renderer.appendProperties(*descriptor, lbaFormat, start, lbaFormatSize);
        }
        // Descriptors are added after the table rows, in index order from 0 to 15.
        root->objects.push_back(std::move(descriptor));
    }
    return root;
}

} // namespace qvk::features::identify::nvme
