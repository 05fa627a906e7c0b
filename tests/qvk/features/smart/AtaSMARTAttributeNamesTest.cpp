// The names of SMART attributes, by identifier and by drive.
#include <set>
#include <string>
#include <string_view>

#include "qvk/core/BrandNames.h"
#include "qvk/core/Device.h"
#include "qvk/core/ProductConstants.h"
#include "qvk/core/Properties.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/Strings.h"
#include "qvk/features/product_identifiers/ProductCatalogue.h"
#include "qvk/features/product_identifiers/ProductLists.h"
#include "qvk/features/smart/AtaSMART.h"
#include "qvk/features/smart/AtaSMARTAttributeNames.h"
#include "tests/qvk/features/smart/SmartTestSupport.h"

namespace {

using marlux::testing::smart::upperCase;
using qvk::core::PropertyMap;
using qvk::features::smart::AtaSMART;
namespace properties = qvk::core::properties;
namespace lists = qvk::features::product_identifiers::product_lists;
namespace catalogue = qvk::features::product_identifiers;
namespace smart = qvk::features::smart;
namespace c = qvk::constants;

// Each product list is represented by its first entry. The name is copied into a std::string so
// the Drive fixtures below can concatenate it and store it as a property value.
const std::string kAlternate(lists::alternateNameCustomer.front());
const std::string kNvmeCustomerName(lists::nvmeNameCustomer.front());
const std::string kNandReadName(lists::nandReadCustomer.front());
const std::string kFamily(lists::inFlightCounterFamily.front());

// The four properties the attribute-name lookup reads from a drive. The flags default to false and
// the strings to empty.
struct Drive {
    bool gen3Sata = false;
    bool nvme = false;
    std::string oem;
    std::string product;

    // Builds a fresh map on each call. Both flags and both strings are always set, even when false
    // or empty, so the lookup never sees a missing key.
    PropertyMap properties() const
    {
        PropertyMap map;
        map.setBool(properties::VoraxGen3SATA(), gen3Sata);
        map.setBool(properties::VoraxNVMe(), nvme);
        map.setString(properties::OEM(), oem);
        map.setString(properties::Product(), product);
        return map;
    }
};

// Neither flag is set and the OEM and product are empty, so this drive sees only the base name of
// each identifier.
const Drive kPlain{};
const Drive kGen3Kelm{true, false, c::CUSTOMER_KELM, ""};
const Drive kGen3Alternate{true, false, kAlternate, ""};
// Gen3 conditions need the Gen3 flag: the same customers elsewhere are plain drives.
const Drive kKelm{false, false, c::CUSTOMER_KELM, ""};
// An NVMe drive of the alternate customer. The cases show it keeps the base names (for example
// "01" stays Vendor Specific), because without the Gen3 flag the Gen3 names do not apply.
const Drive kAlternateNvme{false, true, kAlternate, ""};
const Drive kNvme{false, true, c::CUSTOMER_GENERIC, ""};
const Drive kNvmeCustomer{false, true, kNvmeCustomerName, ""};
const Drive kNvmeKelm{false, true, c::CUSTOMER_KELM, ""};
// Both flags set at once: the cases expect the Gen3 names here too (AD and F5), so the NVMe flag
// does not cancel them.
const Drive kBothFlagsKelm{true, true, c::CUSTOMER_KELM, ""};
const Drive kBothFlagsAlternate{true, true, kAlternate, ""};
// The product is the family name in upper case and nothing more. The next two drives add " DP",
// one to the list's own spelling and one to the upper-cased form; FC gives XOR Pass Count only for
// the first, so the variant match depends on case.
const Drive kFamilyEqual{false, false, "", upperCase(kFamily)};
const Drive kFamilyVariant{false, false, "", kFamily + " DP"};
const Drive kFamilyOtherCase{false, false, "", upperCase(kFamily) + " DP"};
// kNandRead pairs the NAND-read customer with a family variant and gets NAND Bytes Read for F8.
// kNandReadAlone has the same customer on another product and gets Vendor Specific, so the
// customer alone does not bring that name.
const Drive kNandRead{false, false, kNandReadName, kFamily + " DP"};
const Drive kNandReadAlone{false, true, kNandReadName, c::PRODUCT_MORKAVEN};

TEST(AtaSmartAttributeNames, TheTableHoldsEightySixIdentifiersAndNinetyNineTexts)
{
    // Gathers every distinct identifier and text in the table, refinements included, to check the
    // counts below.
    const auto table = smart::ataAttributeNameTable();
    std::set<unsigned> ids;
    // The unknown text is seeded first, so it counts once toward the 99 whether or not a row also
    // uses it.
    std::set<std::string_view> texts{smart::kUnknownAttributeName};
    for (const smart::AttributeNameRow& row : table) {
        ids.insert(row.id);
        texts.insert(row.name);
        for (const smart::NameRefinement& refinement : row.refinements) {
            // A refinement with an empty name adds no text to the count.
            if (!refinement.name.empty()) {
                texts.insert(refinement.name);
            }
        }
    }
    EXPECT_EQ(table.size(), 86u);
    // The set of identifiers is as large as the table, so no identifier has two rows.
    EXPECT_EQ(ids.size(), 86u);
    // Of the 256 one-byte identifiers, 256 - 86 = 170 have no row; the loop below visits exactly
    // those.
    EXPECT_EQ(256 - ids.size(), 170u);
    EXPECT_EQ(texts.size(), 99u);

    // Every identifier outside the table is "Unknown" on every drive.
    unsigned unknown = 0;
    for (unsigned id = 0; id < 256; ++id) {
        if (!ids.count(id)) {
            // Each absent identifier is formatted as two hex digits, the form the lookup takes.
            const std::string text = qvk::core::strings::toHex(std::uint64_t{id}, 2);
            // Four drives with different flag and customer combinations, so that no refinement can
            // turn an absent identifier into a name.
            for (const Drive* drive : {&kPlain, &kGen3Alternate, &kNvmeCustomer, &kNandRead}) {
                EXPECT_EQ(AtaSMART::getAttributeDescription(drive->properties(), text), "Unknown") << text;
            }
            ++unknown;
        }
    }
    // Confirms the loop really met 170 absent identifiers, matching the count derived from the
    // table.
    EXPECT_EQ(unknown, 170u);
}

TEST(AtaSmartAttributeNames, NamesAndTheirRefinementsByDrive)
{
    // Each case names an identifier text, a drive fixture by reference, and the expected name.
    const struct {
        const char* id;
        const Drive& drive;
        const char* name;
    } cases[] = {
        {"09", kPlain, "Power-On Hours Count"},
        {"09", kBothFlagsAlternate, "Power-On Hours Count"},
        {"01", kPlain, "Vendor Specific"},
        {"01", kGen3Kelm, "Raw Read Error Rate"},
        {"01", kGen3Alternate, "Raw Read Error Count"},
        {"01", kKelm, "Vendor Specific"},
        {"01", kAlternateNvme, "Vendor Specific"},
        {"05", kGen3Alternate, "Reallocated Flash Block Count"},
        {"05", kGen3Kelm, "Re-allocated Sector Count"},
        {"0D", kPlain, "Vendor Specific"},
        {"0D", kGen3Kelm, "ECC Rate"},
        {"0D", kNvmeCustomer, "ECC Rate"},
        {"0D", kNvme, "Vendor Specific"},
        {"0E", kGen3Alternate, "Device Capacity"},
        {"0E", kAlternateNvme, "Unknown"},
        {"0F", kGen3Alternate, "User Capacity"},
        {"10", kGen3Alternate, "Spare Blocks Available"},
        {"11", kGen3Alternate, "Remaining Spare Blocks"},
        {"11", kPlain, "Unknown"},
        {"AC", kGen3Alternate, "Total Block Erase Failure"},
        {"AC", kPlain, "Erase Fail Count"},
        {"AD", kPlain, "Vendor Specific"},
        {"AD", kNvme, "Wear Leveling Count"},
        {"AD", kGen3Alternate, "Per Block Max Erase Count"},
        {"AD", kBothFlagsAlternate, "Per Block Max Erase Count"},
        {"AE", kPlain, "Unexpected Power Loss Count"},
        {"AE", kNvmeCustomer, "Unexpected Power Loss Count"},
        {"AE", kNvme, "Vendor Specific"},
        {"AE", kNvmeKelm, "Vendor Specific"},
        {"AF", kPlain, "Power Loss Protection Failure"},
        {"AF", kGen3Alternate, "Average Erase Count"},
        {"B0", kGen3Alternate, "Power Loss Protection Error"},
        {"B0", kPlain, "Unknown"},
        {"B3", kGen3Kelm, "Used reserved block count (total)"},
        {"B4", kGen3Kelm, "Unused Reserved block count (total)"},
        {"B5", kGen3Kelm, "Program fail count (total)"},
        {"B5", kGen3Alternate, "Total Block Program Failure"},
        {"B5", kPlain, "Vendor Specific"},
        {"B6", kGen3Kelm, "Erase fail count (total)"},
        {"BE", kPlain, "Temperature"},
        {"BE", kGen3Kelm, "Temperature"},
        {"C2", kPlain, "Temperature - Device Internal"},
        {"C2", kGen3Alternate, "Temperature - Device Internal"},
        {"C2", kGen3Kelm, "Drive Temperature"},
        {"C3", kGen3Kelm, "Uncorrectable Error Count"},
        {"C3", kPlain, "Vendor Specific"},
        {"C6", kGen3Kelm, "Offline Scan Uncorrectable LBA Count"},
        {"C6", kGen3Alternate, "Offline Uncorrectable Error Count"},
        {"C9", kGen3Kelm, "Volatile Memory Backup Source Failure"},
        {"CA", kPlain, "Data Address Mark Errors"},
        {"CA", kGen3Kelm, "Exception Mode Status (Read-only mode)"},
        {"CA", kGen3Alternate, "Percentage of Drive Life Used"},
        {"E5", kPlain, "Erase Count"},
        {"E5", kFamilyEqual, "Read Commands In Flight Count"},
        {"E5", kFamilyVariant, "Erase Count"},
        {"E6", kFamilyEqual, "Write Commands In Flight Count"},
        {"E6", kFamilyVariant, "GMR Head Amplitude"},
        {"E9", kGen3Kelm, "Number of write count"},
        {"E9", kPlain, "Media Wearout Indicator"},
        {"EA", kGen3Alternate, "Total Host Bytes Read"},
        {"EA", kNvme, "Thermal Throttle Status"},
        {"EB", kGen3Alternate, "Total Host Bytes/Sectors Written"},
        {"EB", kPlain, "Power Loss Protection Failure"},
        {"F0", kNvme, "Retry Buffer Overflow Count"},
        {"F0", kPlain, "Vendor Specific"},
        {"F1", kGen3Alternate, "Total Nand Bytes/Sectors Written"},
        {"F1", kPlain, "Total LBAs Written"},
        {"F3", kNvme, "PLI Lock Loss Count"},
        {"F4", kNvme, "NAND Bytes Written"},
        {"F5", kNvme, "Host Bytes Written"},
        {"F5", kGen3Kelm, "Percent Drive Life Remaining"},
        {"F5", kBothFlagsKelm, "Percent Drive Life Remaining"},
        {"F5", kPlain, "Vendor Specific"},
        {"F6", kNvme, "System Area Life Remaining"},
        {"F7", kNvmeCustomer, "Media Error Count"},
        {"F7", kNvme, "Vendor Specific"},
        {"F8", kNvmeCustomer, "NAND Bytes Read"},
        {"F8", kNandRead, "NAND Bytes Read"},
        {"F8", kNandReadAlone, "Vendor Specific"},
        {"F8", kFamilyVariant, "Vendor Specific"},
        {"F9", kNvme, "Firmware Downgrades"},
        {"F9", kPlain, "Total NAND Writes"},
        {"FA", kNvme, "Host Read Collision Count"},
        {"FA", kPlain, "Read Error Retry Rate"},
        {"FB", kNvme, "Host Write Collision Count"},
        {"FB", kPlain, "Unknown"},
        {"FC", kFamilyVariant, "XOR Pass Count"},
        {"FC", kFamilyEqual, "Vendor Specific"},
        {"FC", kFamilyOtherCase, "Vendor Specific"},
        {"FD", kFamilyVariant, "XOR Fail Count"},
        {"FE", kFamilyVariant, "XOR Invoked Count"},
        {"0a", kPlain, "Unknown"},
        {"0A", kPlain, "Spin Retry Count"},
        {"D", kPlain, "Unknown"},
        {"100", kPlain, "Unknown"},
        {"", kPlain, "Unknown"},
        {"ZZ", kPlain, "Unknown"},
        {"00", kPlain, "Unknown"},
        {"FF", kNvme, "Unknown"},
    };
    // The cases trace each refinement on and off. "01" is Vendor Specific by default but Raw Read
    // Error Rate on a Gen3 Kelm drive, and stays Vendor Specific for Kelm without the Gen3 flag.
    // "0A" names Spin Retry Count while "0a", "D", "100", "" and "ZZ" are all Unknown, so only two
    // upper-case hex digits match.
    for (const auto& test : cases) {
        // The property map is rebuilt for every case. The failure message names the identifier,
        // OEM and product, because many cases share a drive.
        EXPECT_EQ(AtaSMART::getAttributeDescription(test.drive.properties(), test.id), test.name)
            << test.id << " on " << test.drive.oem << "/" << test.drive.product;
    }
}

// A drive as the catalogue identifies it: its model string for the product and customer,
// every group applied, and the NVMe flag that identification sets for NVMe products.
PropertyMap identifiedDrive(std::string_view product, std::string_view oem)
{
    // Asks the catalogue for the model string of this product and customer pair. EXPECT_TRUE is
    // used rather than ASSERT_TRUE because this helper returns a value; on a miss an empty model
    // is used and the lookups that follow fail too.
    const auto model = catalogue::productCatalogue().modelStringForProduct(product, oem);
    EXPECT_TRUE(model.has_value()) << product << " of " << oem << " is not in the catalogue";
    qvk::core::Device device;
    device.setString(properties::ModelNumber(), model.value_or(""));
    // Identification runs on the model number alone. The NVMe flag is derived afterwards from the
    // ProductProtocol property that matching leaves behind, compared against INTERFACE_NVME.
    catalogue::matchAllProductGroups(device);
    device.setBool(properties::VoraxNVMe(), device.getString(properties::ProductProtocol()) == c::INTERFACE_NVME);
    // Only the properties are returned; the Device itself goes out of scope.
    return device.properties;
}

TEST(AtaSmartAttributeNames, DrivesTheCatalogueIdentifiesGetTheirCustomersNames)
{
    // The identified Brannoquel DP of the NAND-read customer gets the same refinements as the
    // hand-built kNandRead fixture: F8 and FC are refined, and AE stays Vendor Specific.
    const PropertyMap nandRead = identifiedDrive(c::PRODUCT_BRANNOQUEL_DP, kNandReadName);
    EXPECT_EQ(AtaSMART::getAttributeDescription(nandRead, "F8"), "NAND Bytes Read");
    EXPECT_EQ(AtaSMART::getAttributeDescription(nandRead, "FC"), "XOR Pass Count");
    EXPECT_EQ(AtaSMART::getAttributeDescription(nandRead, "AE"), "Vendor Specific");

    // The identified Telvorin of the NVMe customer matches the hand-built kNvmeCustomer fixture on
    // AE, F7 and 0D.
    const PropertyMap nvmeCustomer = identifiedDrive(c::PRODUCT_TELVORIN, kNvmeCustomerName);
    EXPECT_EQ(AtaSMART::getAttributeDescription(nvmeCustomer, "AE"), "Unexpected Power Loss Count");
    EXPECT_EQ(AtaSMART::getAttributeDescription(nvmeCustomer, "F7"), "Media Error Count");
    EXPECT_EQ(AtaSMART::getAttributeDescription(nvmeCustomer, "0D"), "ECC Rate");

    // On the generic customer's Brannoquel, E5 gets the in-flight name of the family. AD reads
    // Wear Leveling Count, the name the table cases give drives with the NVMe flag.
    const PropertyMap family = identifiedDrive(c::PRODUCT_BRANNOQUEL, c::CUSTOMER_GENERIC);
    EXPECT_EQ(AtaSMART::getAttributeDescription(family, "E5"), "Read Commands In Flight Count");
    EXPECT_EQ(AtaSMART::getAttributeDescription(family, "AD"), "Wear Leveling Count");
}

} // namespace
