/*
 * Maps SMART attribute identifiers to display names through a constant table. Each row holds a
 * default name and two refinements, and each refinement pairs a condition on drive properties with
 * another name. getAttributeDescription parses a two-digit id, finds the row by binary search, and
 * returns the name of the first refinement that is non-empty and whose condition the drive meets;
 * otherwise it returns the row's default. The table has to stay strictly ascending by id because
 * the lookup uses lower_bound, and a static_assert enforces that at compile time.
 * ataAttributeNameTable exposes the same rows as a read-only span.
 */
#include "qvk/features/smart/AtaSMARTAttributeNames.h"

#include <algorithm>
#include <optional>
#include <string>

#include "qvk/core/Properties.h"
#include "qvk/core/ProductConstants.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/Strings.h"
#include "qvk/features/product_identifiers/ProductLists.h"
#include "qvk/features/smart/AtaSMART.h"

namespace qvk::features::smart {

namespace {

using C = NameCondition;
// An empty-name refinement used to fill unused slots. Its condition is never tested, because the
// lookup checks for an empty name first.
constexpr NameRefinement none{C::gen3Kelm, {}};

// Name texts shared by several rows.
constexpr std::string_view kVendorSpecific = "Vendor Specific";
constexpr std::string_view kAvailableReservedSpace = "Available Reserved Space";
constexpr std::string_view kPowerLossProtectionFailure = "Power Loss Protection Failure";
constexpr std::string_view kEccRate = "ECC Rate";
constexpr std::string_view kNandBytesRead = "NAND Bytes Read";
constexpr std::string_view kUncorrectableErrorCount = "Uncorrectable Error Count";

// Example: id 0x01 gives "Raw Read Error Rate" on a gen3 Kelm drive, "Raw Read Error Count" on a
// gen3 alternate drive, and "Vendor Specific" otherwise. Rows whose default is
// kUnknownAttributeName (0x0E–0x11, 0xB0, 0xFB) answer like an unlisted id unless a refinement
// applies. Ids between rows, such as 0x12 to 0xA8, have no row at all.
constexpr AttributeNameRow kNames[] = {
    {0x01, kVendorSpecific, {{{C::gen3Kelm, "Raw Read Error Rate"}, {C::gen3Alternate, "Raw Read Error Count"}}}},
    {0x02, "Throughput Performance", {none, none}},
    {0x03, "Spin Up Time", {none, none}},
    {0x04, "Start/Stop Count", {none, none}},
    {0x05, "Re-allocated Sector Count", {{{C::gen3Alternate, "Reallocated Flash Block Count"}, none}}},
    {0x06, "Read Channel Margin", {none, none}},
    {0x07, "Seek Error Rate", {none, none}},
    {0x08, "Seek Time Performance", {none, none}},
    {0x09, "Power-On Hours Count", {none, none}},
    {0x0A, "Spin Retry Count", {none, none}},
    {0x0B, "Recalibration Retries", {none, none}},
    {0x0C, "Power Cycle Count", {none, none}},
    {0x0D, kVendorSpecific, {{{C::gen3Kelm, kEccRate}, {C::nvmeCustomer, kEccRate}}}},
    {0x0E, kUnknownAttributeName, {{{C::gen3Alternate, "Device Capacity"}, none}}},
    {0x0F, kUnknownAttributeName, {{{C::gen3Alternate, "User Capacity"}, none}}},
    {0x10, kUnknownAttributeName, {{{C::gen3Alternate, "Spare Blocks Available"}, none}}},
    {0x11, kUnknownAttributeName, {{{C::gen3Alternate, "Remaining Spare Blocks"}, none}}},
    {0xA9, kVendorSpecific, {none, none}},
    {0xAA, kAvailableReservedSpace, {none, none}},
    {0xAB, "Program Fail Count", {none, none}},
    {0xAC, "Erase Fail Count", {{{C::gen3Alternate, "Total Block Erase Failure"}, none}}},
    {0xAD, kVendorSpecific, {{{C::gen3Alternate, "Per Block Max Erase Count"}, {C::nvme, "Wear Leveling Count"}}}},
    {0xAE, "Unexpected Power Loss Count", {{{C::nvmeWithoutNvmeCustomer, kVendorSpecific}, none}}},
    {0xAF, kPowerLossProtectionFailure, {{{C::gen3Alternate, "Average Erase Count"}, none}}},
    {0xB0, kUnknownAttributeName, {{{C::gen3Alternate, "Power Loss Protection Error"}, none}}},
    {0xB1, "Wear Range Delta", {none, none}},
    {0xB3, kVendorSpecific, {{{C::gen3Kelm, "Used reserved block count (total)"}, none}}},
    {0xB4, kVendorSpecific, {{{C::gen3Kelm, "Unused Reserved block count (total)"}, none}}},
    {0xB5,
     kVendorSpecific,
     {{{C::gen3Kelm, "Program fail count (total)"}, {C::gen3Alternate, "Total Block Program Failure"}}}},
    {0xB6, kVendorSpecific, {{{C::gen3Kelm, "Erase fail count (total)"}, none}}},
    {0xB7, "SATA Downshift Count", {none, none}},
    {0xB8, "End-to-End Error Detection Count", {none, none}},
    {0xBB, kUncorrectableErrorCount, {none, none}},
    {0xBC, kVendorSpecific, {none, none}},
    {0xBE, "Temperature", {none, none}},
    {0xBF, "Shock Sense Count", {none, none}},
    {0xC0, "Unsafe Shutdown Count", {none, none}},
    {0xC1, "Load/Unload Cycle", {none, none}},
    {0xC2, "Temperature - Device Internal", {{{C::gen3Kelm, "Drive Temperature"}, none}}},
    {0xC3, kVendorSpecific, {{{C::gen3Kelm, kUncorrectableErrorCount}, none}}},
    {0xC4, kVendorSpecific, {none, none}},
    {0xC5, "Pending Sector Count", {none, none}},
    {0xC6,
     kVendorSpecific,
     {{{C::gen3Kelm, "Offline Scan Uncorrectable LBA Count"},
       {C::gen3Alternate, "Offline Uncorrectable Error Count"}}}},
    {0xC7, "CRC Error Count", {none, none}},
    {0xC8, "Write Error Rate", {none, none}},
    {0xC9, kVendorSpecific, {{{C::gen3Kelm, "Volatile Memory Backup Source Failure"}, none}}},
    {0xCA,
     "Data Address Mark Errors",
     {{{C::gen3Kelm, "Exception Mode Status (Read-only mode)"}, {C::gen3Alternate, "Percentage of Drive Life Used"}}}},
    {0xCB, "Run Out Cancel", {none, none}},
    {0xCC, "Soft ECC Correction", {none, none}},
    {0xCD, "Thermal Asperity Rate (TAR)", {none, none}},
    {0xCE, "Flying Height", {none, none}},
    {0xCF, "Spin High Current", {none, none}},
    {0xD0, "Spin Buzz", {none, none}},
    {0xD1, "Offline Seek Performance", {none, none}},
    {0xDC, "Disk Shift", {none, none}},
    {0xDD, "G-Sense Error Rate", {none, none}},
    {0xDE, "Loaded Hours", {none, none}},
    {0xDF, "Load/Unload Retry Count", {none, none}},
    {0xE0, "Load Friction", {none, none}},
    {0xE1, "Host Writes", {none, none}},
    {0xE2, "Timed Workload - Media Wear", {none, none}},
    {0xE3, "Timed Workload - Host Read/Write Ratio", {none, none}},
    {0xE4, "Timed Workload Timer", {none, none}},
    {0xE5, "Erase Count", {{{C::familyEqual, "Read Commands In Flight Count"}, none}}},
    {0xE6, "GMR Head Amplitude", {{{C::familyEqual, "Write Commands In Flight Count"}, none}}},
    {0xE7, kVendorSpecific, {none, none}},
    {0xE8, kAvailableReservedSpace, {none, none}},
    {0xE9, "Media Wearout Indicator", {{{C::gen3Kelm, "Number of write count"}, none}}},
    {0xEA, "Thermal Throttle Status", {{{C::gen3Alternate, "Total Host Bytes Read"}, none}}},
    {0xEB, kPowerLossProtectionFailure, {{{C::gen3Alternate, "Total Host Bytes/Sectors Written"}, none}}},
    {0xED, kVendorSpecific, {none, none}},
    {0xF0, kVendorSpecific, {{{C::nvme, "Retry Buffer Overflow Count"}, none}}},
    {0xF1, "Total LBAs Written", {{{C::gen3Alternate, "Total Nand Bytes/Sectors Written"}, none}}},
    {0xF2, "Total LBAs Read", {none, none}},
    {0xF3, kVendorSpecific, {{{C::nvme, "PLI Lock Loss Count"}, none}}},
    {0xF4, kVendorSpecific, {{{C::nvme, "NAND Bytes Written"}, none}}},
    {0xF5, kVendorSpecific, {{{C::gen3Kelm, "Percent Drive Life Remaining"}, {C::nvme, "Host Bytes Written"}}}},
    {0xF6, kVendorSpecific, {{{C::nvme, "System Area Life Remaining"}, none}}},
    {0xF7, kVendorSpecific, {{{C::nvmeCustomer, "Media Error Count"}, none}}},
    {0xF8,
     kVendorSpecific,
     {{{C::nvmeCustomer, kNandBytesRead}, {C::familyContainedWithNandReadCustomer, kNandBytesRead}}}},
    {0xF9, "Total NAND Writes", {{{C::nvme, "Firmware Downgrades"}, none}}},
    {0xFA, "Read Error Retry Rate", {{{C::nvme, "Host Read Collision Count"}, none}}},
    {0xFB, kUnknownAttributeName, {{{C::nvme, "Host Write Collision Count"}, none}}},
    {0xFC, kVendorSpecific, {{{C::familyContained, "XOR Pass Count"}, none}}},
    {0xFD, kVendorSpecific, {{{C::familyContained, "XOR Fail Count"}, none}}},
    {0xFE, kVendorSpecific, {{{C::familyContained, "XOR Invoked Count"}, none}}},
};

// A strict comparison, so a duplicate id fails compilation just like a row placed out of order.
constexpr bool ascending()
{
    for (std::size_t i = 1; i < std::size(kNames); ++i) {
        if (kNames[i - 1].id >= kNames[i].id) {
            return false;
        }
    }
    return true;
}
static_assert(ascending(), "the name table is looked up by identifier in ascending order");

namespace lists = product_identifiers::product_lists;
namespace properties = core::properties;

// The four drive properties, read once per lookup.
struct Drive {
    // The OEM and product texts are compared against the product lists; the two flags come from
    // the Vorax generation properties.
    std::string oem;
    std::string product;
    bool gen3Sata;
    bool nvme;

    // The family text and the customer comparison are worked out anew on each call. Only the first
    // element of each list is used. familyContained matches the family anywhere in the product
    // text; familyEqual needs the whole text to match, through strings::equals.
    bool holds(NameCondition condition) const
    {
        const std::string_view family = lists::inFlightCounterFamily.front();
        const bool nvmeCustomer = oem == lists::nvmeNameCustomer.front();
        const bool familyContained = product.find(family) != std::string::npos;
        switch (condition) {
        case C::gen3Kelm:
            return gen3Sata && oem == constants::CUSTOMER_KELM;
        case C::gen3Alternate:
            return gen3Sata && oem == lists::alternateNameCustomer.front();
        case C::nvme:
            return nvme;
        case C::nvmeCustomer:
            return nvme && nvmeCustomer;
        case C::nvmeWithoutNvmeCustomer:
            return nvme && !nvmeCustomer;
        case C::familyEqual:
            return core::strings::equals(product, std::string(family), true);
        case C::familyContained:
            return familyContained;
        case C::familyContainedWithNandReadCustomer:
            return familyContained && oem == lists::nandReadCustomer.front();
        }
        // This is reached only for a value outside the listed enumerators.
        return false;
    }
};

// The identifier byte of a text of exactly two upper-case hexadecimal digits.
std::optional<std::uint8_t> identifierByte(const std::string& id)
{
    // Lower-case letters are rejected: "0a" gives nullopt, and the lookup answers with the unknown
    // name.
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'A' && c <= 'F') {
            return c - 'A' + 10;
        }
        return -1;
    };
    if (id.size() != 2 || digit(id[0]) < 0 || digit(id[1]) < 0) {
        return std::nullopt;
    }
    // Example: "B8" gives 11·16 + 8 = 184, which is 0xB8.
    return static_cast<std::uint8_t>(digit(id[0]) * 16 + digit(id[1]));
}

} // namespace

std::span<const AttributeNameRow> ataAttributeNameTable()
{
    // The span views static storage, so it stays valid for the whole run.
    return kNames;
}

std::string AtaSMART::getAttributeDescription(const core::PropertyMap& deviceProperties, const std::string& id)
{
    // The four properties are read before the id is checked, so an invalid id still costs these
    // reads.
    const Drive drive{deviceProperties.getString(properties::OEM()), deviceProperties.getString(properties::Product()),
                      deviceProperties.getBool(properties::VoraxGen3SATA()),
                      deviceProperties.getBool(properties::VoraxNVMe())};
    const std::optional<std::uint8_t> byte = identifierByte(id);
    if (!byte) {
        return std::string(kUnknownAttributeName);
    }
    // lower_bound returns the first row whose id is at least the byte. For "B2" that is the B3h
    // row; the ids differ, so the result is the unknown name.
    const auto row =
        std::lower_bound(std::begin(kNames), std::end(kNames), *byte,
                         [](const AttributeNameRow& entry, std::uint8_t value) { return entry.id < value; });
    if (row == std::end(kNames) || row->id != *byte) {
        return std::string(kUnknownAttributeName);
    }
    // Slot order is priority order: when both conditions hold, the first slot's name wins.
    for (const NameRefinement& refinement : row->refinements) {
        if (!refinement.name.empty() && drive.holds(refinement.condition)) {
            return std::string(refinement.name);
        }
    }
    return std::string(row->name);
}

} // namespace qvk::features::smart
