/*
 * Renders Identify Controller data as XML in three stages. The fixed fields of bytes 0 to 2047
 * come from the constexpr table controller, whose rows are gated by the NVMe version flags read
 * from the device properties. Next comes one group per power state descriptor from byte 2048. Last
 * come vendor-specific areas, chosen by the device's maker flag, its product name and its OEM. One
 * Renderer, built per call over the first 4096 bytes, reads every value, and compile-time checks
 * keep every table inside those bytes.
 */
#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "qvk/core/BrandNames.h"
#include "qvk/core/Properties.h"
#include "qvk/core/Strings.h"
#include "qvk/features/identify/DecoderTable.h"
#include "qvk/features/identify/IdentifyDecoders.h"
#include "qvk/features/product_identifiers/ProductLists.h"

namespace qvk::features::identify::nvme {

namespace {

using table::empty;
using table::field;
using table::Form;
using table::labelled;
using table::needs;
using table::needsWithout;
using table::property;
using table::Row;
using table::V11;
using table::V12;
using table::V13;
using table::V14;

// Gates for rows that exist from one revision on. A row with .when(v13) is shown only when the
// version flags given to the Renderer meet needs(V13). needs(V13 | V14) puts two flags in one
// mask, and rows without .when are shown for every device.
constexpr table::Gate v11 = needs(V11);
constexpr table::Gate v12 = needs(V12);
constexpr table::Gate v13 = needs(V13);
constexpr table::Gate v14 = needs(V14);
// The mask of all four flags, used to exclude them for a device that has none. Reserved ranges
// that later revisions fill come as a chain of needsWithout rows, one per revision, under the
// table comment's rule that only the first whose version holds is shown. For bytes 80 to 255, the
// chain runs from the v12 and later fields down to "Byte 80-255" for V11 without later flags and
// "Byte 78-255" for no flag.
constexpr std::uint8_t allVersions = V11 | V12 | V13 | V14;

// The customer whose variant of the identifier product shows its own identifiers.
constexpr const char* identifierCustomer = constants::CUSTOMER_OSKELO;

// Concatenates two string constants at compile time into a null-terminated char array with static
// storage, so the result's data() can serve as a row name inside a constexpr table.
template <const char* Prefix, const char* Suffix>
struct Joined {
    static constexpr std::string_view prefix{Prefix};
    static constexpr std::string_view suffix{Suffix};
    // The array has one element more than the two lengths together, and the zero-initialised
    // joined{} leaves that last element 0 after both copies. Example: a 3-character prefix and "
    // Part Number" (12 characters) give a 16-element array.
    static constexpr std::array<char, prefix.size() + suffix.size() + 1> text = [] {
        std::array<char, prefix.size() + suffix.size() + 1> joined{};
        std::copy(prefix.begin(), prefix.end(), joined.begin());
        std::copy(suffix.begin(), suffix.end(), joined.begin() + prefix.size());
        return joined;
    }();
};

// These are named arrays rather than literals because a string literal cannot be a template
// argument. Each starts with a space to separate it from the customer prefix.
constexpr char partNumber[] = " Part Number";
constexpr char modelNumber[] = " Model Number";
using CustomerPartNumber = Joined<constants::CUSTOMER_OSKELO, partNumber>;
using CustomerModelNumber = Joined<constants::CUSTOMER_OSKELO, modelNumber>;

// Bytes 0 to 2047: controller capabilities and features, admin and NVM command set
// attributes. Each reserved range that older revisions leave open is one row per
// revision, of which only the first whose version holds is shown.
constexpr Row controller[] = {
    field("Byte 0-1", "PCI Vendor ID (VID)", Form::Hex, 4),
    field("Byte 2-3", "PCI Subsystem Vendor ID (SSVID)", Form::Hex, 4),
    field("Byte 4-23", "Serial Number", Form::Text),
    field("Byte 24-63", "Model Number", Form::Text),
    field("Byte 64-71", "Firmware Revision", Form::Text),
    field("Byte 72", "Recommended Arbitration Burst (RAB)", Form::Hex, 2),
    field("Byte 73-75", "IEEE Organization Unique Identifier", Form::Bytes),
    field("Byte 76", "Multi-Path I/O Capabilities", Form::Hex),
    property("Bit 3", "Asymmetric Namespac Access Reporting Supported", Form::Decimal).when(v14),
    property("Bit 2", "SR-IOV Virtual Function Association", Form::Decimal).when(v11),
    property("Bit 1", "Multiple NVM Subsystem Controllers", Form::Decimal).when(v11),
    property("Bit 0", "Multiple NVM Subsystem Ports", Form::Decimal),
    field("Byte 77", "Maximum Data Transfer Size", Form::Hex),
    field("Byte 78-79", "Controller ID", Form::Decimal).when(v11),
    field("Byte 80-83", "Version", Form::Hex, 4).when(v12),
    property("Bit 7:0", "Tertiary Version", Form::Decimal),
    property("Bit 15:8", "Minor Version", Form::Decimal),
    property("Bit 31:16", "Major Version", Form::Decimal),
    field("Byte 84-87", "RTD3 Resume Latency", Form::Decimal).when(v12),
    field("Byte 88-91", "RTD3 Entry Latency", Form::Decimal).when(v12),
    field("Byte 92-95", "Optional Asynchronous Events Supported", Form::Hex).when(v12),
    property("Bit 14", "Endurance Group Even Aggregate Log Page Change Notices Event Supported", Form::Decimal)
        .when(v14),
    property("Bit 13", "LBA Status Information Notices Event Supported", Form::Decimal).when(v14),
    property("Bit 12", "Prodictable Latency Event Aggregate Log Change Notices Event Supported", Form::Decimal)
        .when(v14),
    property("Bit 11", "Asymmetric namespace Access Change Notices Supported", Form::Decimal).when(v14),
    property("Bit 9", "Firmware Activation Notices Support", Form::Decimal).when(v13),
    property("Bit 8", "Namespace Attribute Changed Support", Form::Decimal),
    field("Byte 96-99", "Controller Attributes", Form::Hex).when(v13),
    property("Bit 9", "UUID List Support", Form::Decimal).when(v14),
    property("Bit 8", "SQ Associations Support", Form::Decimal).when(v14),
    property("Bit 7", "Namespace Granularity Support", Form::Decimal).when(v14),
    property("Bit 6", "Traffic Based Keep Alive Support", Form::Decimal).when(v14),
    property("Bit 5", "Predictable Latency Mode Support", Form::Decimal).when(v14),
    property("Bit 4", "Endurance Groups Support", Form::Decimal).when(v14),
    property("Bit 3", "Read Recovery Levels Support", Form::Decimal).when(v14),
    property("Bit 2", "NVM Sets Support", Form::Decimal).when(v14),
    property("Bit 1", "Non-Operational Power State Permissive Mode", Form::Decimal),
    property("Bit 0", "128-bit Host Identifier Support", Form::Decimal),
    field("Byte 100-101", "Read Recovery Levels Supported", Form::Decimal).when(needs(V13 | V14)),
    property("Bit 0", "Read Recovery Level 0", Form::Decimal),
    property("Bit 1", "Read Recovery Level 1", Form::Decimal),
    property("Bit 2", "Read Recovery Level 2", Form::Decimal),
    property("Bit 3", "Read Recovery Level 3", Form::Decimal),
    property("Bit 4", "Read Recovery Level 4", Form::Decimal),
    property("Bit 5", "Read Recovery Level 5", Form::Decimal),
    property("Bit 6", "Read Recovery Level 6", Form::Decimal),
    property("Bit 7", "Read Recovery Level 7", Form::Decimal),
    property("Bit 8", "Read Recovery Level 8", Form::Decimal),
    property("Bit 9", "Read Recovery Level 9", Form::Decimal),
    property("Bit 10", "Read Recovery Level 10", Form::Decimal),
    property("Bit 11", "Read Recovery Level 11", Form::Decimal),
    property("Bit 12", "Read Recovery Level 12", Form::Decimal),
    property("Bit 13", "Read Recovery Level 13", Form::Decimal),
    property("Bit 14", "Read Recovery Level 14", Form::Decimal),
    property("Bit 15", "Read Recovery Level 15", Form::Decimal),
    empty("Byte 102-110", "Reserved", needs(V13 | V14)),
    field("Byte 111", "Controller Type", Form::Decimal).when(needs(V13 | V14)),
    empty("Byte 100-111", "Reserved", needsWithout(V13, V14)),
    field("Byte 112-127", "FRU Globally Unique Identifier", Form::Hex128).when(v13),
    field("Byte 128-129", "Command Retry Delay Time 1", Form::Decimal).when(v14),
    field("Byte 130-131", "Command Retry Delay Time 2", Form::Decimal).when(v14),
    field("Byte 132-133", "Command Retry Delay Time 3", Form::Decimal).when(v14),
    empty("Byte 134-239", "Reserved", v14),
    empty("Byte 128-239", "Reserved", needsWithout(V13, V14)),
    empty("Byte 96-239", "Reserved", needsWithout(V12, V13 | V14)),
    empty("Byte 80-255", "Reserved", needsWithout(V11, V12 | V13 | V14)),
    empty("Byte 78-255", "Reserved", needsWithout(0, allVersions)),
    empty("Byte 240-252", "Reserved", v12),
    field("Byte 253", "NVM Subsystem Report", Form::Hex).when(v12),
    property("Bit 1", "NVMe Enclosure", Form::Decimal),
    property("Bit 0", "NVMe Storage Device", Form::Decimal),
    field("Byte 254", "VPD Write Cycle Information", Form::Hex).when(v12),
    property("Bit 7", "VPD Write Cycle Remaining Valid", Form::Decimal),
    property("Bit 0-6", "VPD Write Cycles Remaining", Form::Hex),
    field("Byte 255", "Management Endpoint Capabilities", Form::Hex).when(v12),
    property("Bit 1", "PCIe Port Management Endpoint", Form::Decimal),
    property("Bit 0", "SMBus/I2C Port Management Endpoint", Form::Decimal),

    field("Byte 256-257", "Optional Admin Command Support", Form::Hex),
    property("Bit 9", "Support Get LBA Status", Form::Decimal).when(needs(V13 | V14)),
    property("Bit 8", "Support Doorbell Buffer Config", Form::Decimal).when(v13),
    property("Bit 7", "Support Virtualization Management", Form::Decimal).when(v13),
    property("Bit 6", "Support NVMe-MI Send/Receive", Form::Decimal).when(v13),
    property("Bit 5", "Support Directives", Form::Decimal).when(v13),
    property("Bit 4", "Support Device Self Test", Form::Decimal).when(v13),
    property("Bit 3", "Support Namespace Management and Attachment", Form::Decimal).when(v12),
    property("Bit 2", "Support Firmware Activate Download", Form::Decimal),
    property("Bit 1", "Support Format NVM", Form::Decimal),
    property("Bit 0", "Support Security Send Receive", Form::Decimal),
    field("Byte 258", "Abort Command Limit", Form::Hex),
    field("Byte 259", "Asynchronous Event Request Limit", Form::Hex),
    field("Byte 260", "Firmware Updates", Form::Hex),
    property("Bit 4", "Firmware Activation with No Reset", Form::Hex).when(v12),
    property("Bit 3:1", "Number FW Slots Support", Form::Hex),
    property("Bit 0", "Is FW Slot Read Only", Form::Hex),
    field("Byte 261", "Log Page Attributes", Form::Hex),
    property("Bit 5", "Support Command Effects Log Enhancements (TP 4071b)", Form::Decimal).when(v14),
    property("Bit 4", "Support Persistent Event Log", Form::Decimal).when(v14),
    property("Bit 3", "Support Telemetry Log", Form::Decimal).when(v14),
    property("Bit 2", "Support Extended Get Log Page", Form::Decimal).when(v14),
    property("Bit 1", "Support Commands Effects Log", Form::Decimal).when(v14),
    property("Bit 0", "Support SMART Per Namespace", Form::Decimal),
    field("Byte 262", "Error Log Page Entries", Form::Hex),
    field("Byte 263", "Number of Power States Support", Form::Hex),
    field("Byte 264", "Admin Vendor Specific Cmd Configuration", Form::Hex),
    property("Bit 0", "Admin Vendor Specific CMD Format", Form::Decimal),
    field("Byte 265", "Autonomous Power State Transition Attributes", Form::Hex).when(v12),
    property("Bit 0", "Autonomous Power State Transitions Support", Form::Decimal),
    field("Byte 266-267", "Warning Composite Temperature Threshold", Form::Decimal).when(v12),
    field("Byte 268-269", "Critical Composite Temperature Threshold", Form::Decimal).when(v12),
    field("Byte 270-271", "Maximum Time Firmware Activation", Form::Decimal).when(v12),
    field("Byte 272-275", "Host Memory Buffer Preferred Size", Form::Decimal).when(v12),
    field("Byte 276-279", "Host Memory Buffer Minimum Size", Form::Decimal).when(v12),
    field("Byte 280-295", "Total NVM Capacity", Form::Hex128).when(v12),
    field("Byte 296-311", "Unallocated NVM Capacity", Form::Hex128).when(v12),
    field("Byte 312-315", "Replay Protected Memory Block Support", Form::Hex).when(v12),
    property("Bit 31:24", "Access Size", Form::Decimal),
    property("Bit 23:16", "Total Size", Form::Decimal),
    property("Bit 5:3", "Authentication Method", Form::Decimal),
    property("Bit 2:0", "Number of RPMB Units", Form::Decimal),
    field("Byte 316-317", "Extended Device Self-Test Time", Form::Decimal).when(v13),
    field("Byte 318", "Device Self-Test Options", Form::Decimal).when(v13),
    property("Bit 0", "One Self-Test Operation At A Time", Form::Decimal),
    field("Byte 319", "Firmware Update Granularity", Form::Decimal).when(v13),
    field("Byte 320-321", "Keep Alive Support", Form::Decimal).when(v13),
    field("Byte 322-323", "Host Controlled Thermal Management Attributes", Form::Decimal).when(v13),
    property("Bit 0", "Thermal Management Support", Form::Decimal),
    field("Byte 324-325", "Minimum Thermal Management Temperature", Form::Decimal).when(v13),
    field("Byte 326-327", "Maximum Thermal Management Temperature", Form::Decimal).when(v13),
    field("Byte 328-331", "Sanitize Capabilities", Form::Hex).when(v13),
    property("Bit 30-31", "No Deallocate Modifies Media After Sanitize", Form::Decimal).when(v14),
    property("Bit 29", "No Deallocate Inhibited", Form::Decimal).when(v14),
    property("Bit 2", "Overwrite Support", Form::Decimal),
    property("Bit 1", "Block Erase Support", Form::Decimal),
    property("Bit 0", "Crypto Erase Support", Form::Decimal),
    field("Byte 332-335", "Host Memory Buffer Minimum Descriptor Entry Size", Form::Decimal).when(v14),
    field("Byte 336-337", "Host Memory Maximum Descriptors Entries", Form::Decimal).when(v14),
    field("Byte 338-339", "NVM Set Identifier Maximum", Form::Decimal).when(v14),
    field("Byte 340-341", "Endurance Group Identifier Maximum", Form::Decimal).when(v14),
    field("Byte 342", "ANA Transition Time", Form::Decimal).when(v14),
    field("Byte 343", "Asymmetric Namespace Access Capabilities", Form::Hex, 2).when(v14),
    property("Bit 7", "ANAGRPID Non-Zero Value Support", Form::Decimal),
    property("Bit 6", "ANAGRPID Change While Namespace Attached", Form::Decimal),
    property("Bit 4", "ANA Change State Report", Form::Decimal),
    property("Bit 3", "ANA Persistent Loss State Report", Form::Decimal),
    property("Bit 2", "ANA Inaccesible State Report", Form::Decimal),
    property("Bit 1", "ANA Non-Optimized State Report", Form::Decimal),
    property("Bit 0", "ANA Optimized State Report", Form::Decimal),
    field("Byte 344-347", "ANA Group Identifier Maximum", Form::Decimal).when(v14),
    field("Byte 348-351", "Number of ANA Group Identifiers", Form::Decimal).when(v14),
    field("Byte 352-355", "Persistent Event Log Size", Form::Decimal).when(v14),
    empty("Byte 356-511", "Reserved", v14),
    empty("Byte 332-511", "Reserved", needsWithout(V13, V14)),
    empty("Byte 316-511", "Reserved", needsWithout(V12, V13 | V14)),
    empty("Byte 265-511", "Reserved", needsWithout(0, V12 | V13 | V14)),
    field("Byte 512", "Submission Queue Entry Size", Form::Hex),
    property("Bit 7:4", "Maximum Entry Size", Form::Hex),
    property("Bit 3:0", "Minimum Entry Size", Form::Hex),
    field("Byte 513", "Completion Queue Entry Size", Form::Hex),
    property("Bit 7:4", "Maximum Entry Size", Form::Hex),
    property("Bit 3:0", "Minimum Entry Size", Form::Hex),
    field("Byte 514-515", "Maximum Outstanding Commands", Form::Decimal).when(v13),
    empty("Byte 514-515", "Reserved", needsWithout(0, V13)),
    field("Byte 516-519", "Number of Namespaces", Form::Hex),
    field("Byte 520-521", "Optional NVM Command Support", Form::Hex),
    property("Bit 7", "Verify Command Support", Form::Hex).when(v14),
    property("Bit 6", "Timestamp Feature Support", Form::Hex).when(v13),
    property("Bit 5", "Reservations Support", Form::Hex).when(v12),
    property("Bit 4", "Save Field Support", Form::Hex).when(v12),
    property("Bit 3", "Write Zeroes Support", Form::Hex).when(v12),
    property("Bit 2", "Dataset Management Command Support", Form::Hex),
    property("Bit 1", "Write Uncorrectable Command Support", Form::Hex),
    property("Bit 0", "Compare Command Support", Form::Hex),
    field("Byte 522-523", "Fused Operation Support", Form::Hex),
    property("Bit 0", "Compare and Write Fused Operation Support", Form::Hex),
    field("Byte 524", "Format NVM Attributes", Form::Hex),
    property("Bit 2", "cryptographic Erase Support", Form::Hex),
    property("Bit 1", "secure Erase All Namespaces Support", Form::Hex),
    property("Bit 0", "format All Namespaces Support", Form::Hex),
    field("Byte 525", "Volatile Write Cache", Form::Hex),
    property("Bit 1-2", "Flush Command Behavior", Form::Hex),
    property("Bit 0", "Volatile Write Cache Present", Form::Hex),
    field("Byte 526-527", "Atomic Write Unit Normal", Form::Hex),
    field("Byte 528-529", "Atomic Write Unit Power Fail", Form::Hex),
    field("Byte 530", "NVM Vendor Specific Command Configuration", Form::Hex),
    property("Bit 0", "NVM Vendor Specific CMD Format", Form::Hex),
    field("Byte 531", "Namespace Write Protection Capabilities", Form::Decimal).when(needs(V12 | V14)),
    property("Bit 2", "Permanent Write Protect State Support", Form::Decimal),
    property("Bit 1", "Write Protect Until Power Cycle Support", Form::Decimal),
    property("Bit 0", "No Write Protect Support", Form::Decimal),
    empty("Byte 531", "Reserved", needsWithout(V12, V14)),
    field("Byte 532-533", "Atomic Compare and Write Unit", Form::Decimal).when(v12),
    empty("Byte 534-535", "Reserved", v12),
    field("Byte 536-539", "SGL Support", Form::Hex).when(v12),
    property("Bit 21", "Transport SGL Data Block Descriptor Support", Form::Hex).when(v14),
    property("Bit 20", "Address Field in SGL Data Block Support", Form::Hex).when(v13),
    property("Bit 19", "Metadata Pointer Containing SGL Descriptor Support", Form::Hex).when(v13),
    property("Bit 18", "SGL Data Extended Length Support", Form::Hex),
    property("Bit 17", "Byte Aligned Contiguous Buffer Support", Form::Hex),
    property("Bit 16", "SGL Bit Bucket Descriptor Support", Form::Hex),
    property("Bit 2", "Keyed SGL Data Block Descriptor Support", Form::Hex).when(v13),
    property("Bit 0:1", "SGL Support for NVM Command Set", Form::Hex),
    field("Byte 540-543", "Maximum Number of Allowed Namespaces", Form::Decimal).when(v14),
    empty("Byte 544-767", "Reserved", v14),
    empty("Byte 540-767", "Reserved", needsWithout(V13, V14)),
    empty("Byte 540-2047", "Reserved", needsWithout(V12, V13 | V14)),
    empty("Byte 531-2047", "Reserved", needsWithout(0, V12 | V13 | V14)),
    field("Byte 768-1023", "NVM Subsystem NVMe Qualified name", Form::Text).when(v13),
    empty("Byte 1024-2047", "Reserved", v13),
};

// The properties of one power state descriptor; bytes count from its start, and the
// names number the bits of the whole descriptor.
constexpr Row powerState[] = {
    labelled("Bit 183:182", "Active Power Scale", Form::Hex).at(22, 1).bits(7, 6).when(v12),
    labelled("Bit 178:176", "Active Power Workload", Form::Hex).at(22, 1).bits(2, 0).when(v12),
    labelled("Bit 175:160", "Active Power", Form::Hex).at(20, 2).when(v12),
    labelled("Bit 151:150", "Idle Power Scale", Form::Hex).at(18, 1).bits(7, 6).when(v12),
    labelled("Bit 143:128", "Idle Power", Form::Hex).at(16, 2).when(v12),
    labelled("Bit 124:120", "Relative Write Latency", Form::Hex).at(15, 1),
    labelled("Bit 116:112", "Relative Write Throughput", Form::Hex).at(14, 1),
    labelled("Bit 108:104", "Relative Read Latency", Form::Hex).at(13, 1),
    labelled("Bit 100:96", "Relative Read Throughput", Form::Hex).at(12, 1),
    labelled("Bit 95:64", "Exit Latency", Form::Hex).at(8, 4),
    labelled("Bit 63:32", "Entry Latency", Form::Hex).at(4, 4),
    labelled("Bit 25", "Non-Operational State", Form::Hex).at(3, 1).bits(1, 1).when(v12),
    labelled("Bit 24", "Maximum Power Scale", Form::Hex).at(3, 1).bits(0, 0).when(v12),
    labelled("Bit 15:0", "Maximum Power", Form::Hex).at(0, 2),
};

// Six texts for the Stripe Size value; stripeSizes pairs them with the fallback text " (Unknown)".
constexpr const char* stripeSizeTexts[] = {
    " (Driver assisted striping not supported by FW)",
    " (8 KiB of user data)",
    " (16 KiB of user data)",
    " (32 KiB of user data)",
    " (64 KiB of user data)",
    " (128 KiB of user data)",
};
constexpr table::Suffixes stripeSizes{stripeSizeTexts, " (Unknown)"};

// Vendor-specific area of every drive of the maker.
constexpr Row makerArea[] = {
    field("Byte 3075", "Stripe Size", Form::Decimal).withSuffixes(stripeSizes),
    field("Byte 3076-3095", "Standardized Failure Mode String", Form::Text).orElse("Healthy"),
    field("Byte 3096", "Current PCIe Link Speed", Form::Decimal),
    field("Byte 3097", "Negotiated PCIe Link Width", Form::Decimal),
    field("Byte 3098", "Security Capabilities", Form::Decimal),
    field("Byte 3099", "Security Status", Form::Decimal),
    field("Byte 3100-3107", "Bootloader Revision", Form::Text),
};

// Fixed offsets of the bridge area in three separate runs (3840-3844, 3904-3914, 3936-3941); the
// bytes between them are not shown. This area is appended only for products in the bridge list.
constexpr Row bridgeArea[] = {
    field("Byte 3840", "Bridge Current Temp", Form::Hex),
    field("Byte 3841", "Bridge Over Temp Last", Form::Hex),
    field("Byte 3842", "Bridge Over Temp Life", Form::Hex),
    field("Byte 3843", "Bridge Min Temp Life", Form::Hex),
    field("Byte 3844", "Bridge Max Temp Life", Form::Hex),
    field("Byte 3904", "Bridge EEPROM Version", Form::Hex),
    field("Byte 3905-3912", "Core Firmware Revision", Form::Text),
    field("Byte 3913-3914", "Bridge EEPROM Device ID", Form::Hex),
    field("Byte 3936", "This Port Current Link Speed", Form::Hex),
    field("Byte 3937", "This Port Negotiated Link Width", Form::Hex),
    field("Byte 3938", "Other Port Current Link Speed", Form::Hex),
    field("Byte 3939", "Other Port Negotiated Link Width", Form::Hex),
    field("Byte 3940", "Background Link Speed", Form::Hex),
    field("Byte 3941", "Background Link Width", Form::Hex),
};

// Shown only for the identifier customer's variants. The last two names are built by Joined from
// the customer constant and " Part Number" or " Model Number", so the labels carry the customer
// prefix without a runtime string.
constexpr Row customerArea[] = {
    field("Byte 3108-3109", "Vendor ID", Form::Hex),
    field("Byte 3110-3111", "Device ID", Form::Hex),
    field("Byte 3112-3113", "Subsystem Vendor ID", Form::Hex),
    field(" Byte 3114-3115", "Subsystem ID", Form::Hex),
    field("Byte 3116-3123", CustomerPartNumber::text.data(), Form::Text),
    field("Byte 3124-3139", CustomerModelNumber::text.data(), Form::Text),
};

// Power state descriptors begin at byte 2048 and are 32 bytes each, so (4096 - 2048) / 32 = 64 of
// them fit. Byte 263 gives their count once 1 is added to it.
constexpr std::uint32_t powerStatesStart = 2048;
constexpr std::uint32_t powerStateSize = 32;
constexpr std::uint32_t numberOfPowerStatesOffset = 263;

// Compile-time checks that table::misfitRows finds no row of any table outside the 4096-byte
// structure. The power state table is appended at an offset, so it is checked with a third
// argument of 4096 less its own 32 bytes.
static_assert(table::misfitRows(controller, NVME_IDENTIFY_DATA_SIZE) == 0);
static_assert(table::misfitRows(powerState, NVME_IDENTIFY_DATA_SIZE, NVME_IDENTIFY_DATA_SIZE - powerStateSize) == 0);
static_assert(table::misfitRows(makerArea, NVME_IDENTIFY_DATA_SIZE) == 0);
static_assert(table::misfitRows(bridgeArea, NVME_IDENTIFY_DATA_SIZE) == 0);
static_assert(table::misfitRows(customerArea, NVME_IDENTIFY_DATA_SIZE) == 0);

// Exact, case-sensitive match of the whole product string against the bridge list; a product name
// with anything extra does not match.
bool isBridgeProduct(const std::string& product)
{
    const auto& products = product_identifiers::product_lists::identifyBridgeProducts;
    return std::find(products.begin(), products.end(), product) != products.end();
}

// The OEM must equal the customer constant exactly. The product, unlike in isBridgeProduct, is
// matched through core::strings::contains, so a listed name inside a longer product string counts.
bool isIdentifierCustomerVariant(const std::string& product, const std::string& oem)
{
    const auto& products = product_identifiers::product_lists::identifyCustomerIdentifierProducts;
    return oem == identifierCustomer && std::any_of(products.begin(), products.end(), [&](std::string_view name) {
               return core::strings::contains(product, std::string(name), true);
           });
}

} // namespace

// The Renderer is given 4096 as the structure size, so payloads longer than that also pass the
// size check.
std::unique_ptr<core::xml::XmlObject> decodeIdentifyController(const core::Payload& data,
                                                               const core::PropertyMap& deviceProperties)
{
    // The root is created before the length check, so short data returns it untitled and
    // childless.
    auto root = core::xml::makeObject();
    if (data.size() < NVME_IDENTIFY_DATA_SIZE) {
        return root;
    }
    table::setTitle(*root, "Identify Controller");
    // The device's version flags go into the Renderer once. Every gated row in every table
    // appended below is tested against them, including the v12 rows of the power state table.
    const table::Renderer renderer(data, NVME_IDENTIFY_DATA_SIZE, table::versionsOf(deviceProperties));
    // Bytes 0 to 2047 come first, so the XML follows byte order: fixed fields, then power states,
    // then vendor areas.
    renderer.append(*root, controller);

    // The count the controller reports may exceed the descriptors the data holds: those
    // past its end are not there to show.
    const std::uint32_t reported = renderer.number(numberOfPowerStatesOffset, 1) + 1;
    // Example: byte 263 = 4 gives 5 descriptors, at 2048, 2080, 2112, 2144 and 2176. Byte 263 =
    // 255 reports 256, which is clamped to 64, the last at 4064. Byte 263 = 0 still shows one
    // descriptor.
    const std::uint32_t count = std::min(reported, (NVME_IDENTIFY_DATA_SIZE - powerStatesStart) / powerStateSize);
    for (std::uint32_t state = 0; state < count; ++state) {
        const std::uint32_t start = powerStatesStart + powerStateSize * state;
        auto descriptor = std::make_unique<core::xml::XmlObject>(
            table::byteRange(start, powerStateSize), "Power State " + std::to_string(state) + " Descriptor", "");
        // The powerState rows give their offsets with .at relative to the descriptor, so with
        // start 2048 the Active Power row .at(20, 2) covers bytes 2068 and 2069 of state 0. .bits
        // narrows a byte to a bit range, as for the two scales held in byte 22.
        renderer.appendProperties(*descriptor, powerState, start, powerStateSize);
        root->objects.push_back(std::move(descriptor));
    }

    // Read once and shared by both product checks below.
    const std::string product = deviceProperties.getString(core::properties::Product());
    // The three areas are independent: a device can get none, one or several, appended in this
    // order after the power states. The maker area depends only on this boolean device property.
    if (deviceProperties.getBool(core::properties::VoraxNVMe())) {
        renderer.append(*root, makerArea);
    }
    if (isBridgeProduct(product)) {
        renderer.append(*root, bridgeArea);
    }
    // Needs both the OEM match and a product-name match.
    if (isIdentifierCustomerVariant(product, deviceProperties.getString(core::properties::OEM()))) {
        renderer.append(*root, customerArea);
    }
    return root;
}

} // namespace qvk::features::identify::nvme
