// The SMART attribute record and the composite values its raw value splits into.
#include <cctype>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qvk/core/ProductConstants.h"
#include "qvk/core/Properties.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/Strings.h"
#include "qvk/features/product_identifiers/ProductLists.h"
#include "qvk/features/smart/SmartAttribute.h"
#include "tests/qvk/features/smart/SmartTestSupport.h"

namespace {

using marlux::testing::smart::keysOf;
using qvk::core::Property;
using qvk::core::PropertyMap;
using qvk::features::smart::SmartAttribute;
namespace properties = qvk::core::properties;
namespace lists = qvk::features::product_identifiers::product_lists;
namespace c = qvk::constants;

// The raw bytes 11 22 33 44 55 66, lowest first.
constexpr std::uint64_t kRaw = 0x665544332211;

// The drive properties that the composite rules read. By default it is the maker's drive and
// neither Gen3 SATA nor NVMe.
struct Drive {
    bool vorax = true;
    bool gen3Sata = false;
    bool nvme = false;
    std::string product;
    std::string oem;

    PropertyMap properties() const
    {
        PropertyMap map;
        map.setBool(properties::Vorax(), vorax);
        map.setBool(properties::VoraxGen3SATA(), gen3Sata);
        map.setBool(properties::VoraxNVMe(), nvme);
        // Product and OEM are left out of the map when empty, not stored as empty strings, so
        // rules see them as absent.
        if (!product.empty()) {
            map.setString(properties::Product(), product);
        }
        if (!oem.empty()) {
            map.setString(properties::OEM(), oem);
        }
        return map;
    }
};

// The record's values other than "Raw", by key.
std::map<std::string, std::uint64_t> subValues(const SmartAttribute& record)
{
    // The third argument makes the comparison ignore case, so a raw value stored under "raw" is
    // skipped as well. Every remaining value is read back as a 64-bit number.
    std::map<std::string, std::uint64_t> values;
    for (const auto& entry : record.values) {
        if (!qvk::core::strings::equals(entry.second.getKey(), "Raw", true)) {
            values[entry.second.getKey()] = entry.second.getUint64();
        }
    }
    return values;
}

// One record with the given attribute name on the given drive, its raw value stored, and the
// sub-values it splits into. The result is empty when no rule splits that attribute on that drive.
std::map<std::string, std::uint64_t> expand(const std::string& name, const Drive& drive, std::uint64_t raw = kRaw)
{
    SmartAttribute record(name, drive.properties());
    record.setUint64(properties::Raw(), raw);
    return subValues(record);
}

TEST(SmartAttributeColumns, TheSixDefinitionsNameTheirColumns)
{
    const struct {
        Property definition;
        const char* key;
        const char* displayName;
        const char* type;
    } columns[] = {
        {properties::ID(), "ID", "ID", "string"},
        {properties::Description(), "Description", "Description", "string"},
        {properties::Action(), "Action", "Action", "string"},
        {properties::RawBytes(), "Raw (Bytes)", "Raw In Bytes", "uint64"},
        {properties::Normalized(), "Normalized", "Normalized", "uint32"},
        {properties::Threshold(), "Threshold", "Threshold", "uint32"},
    };
    for (const auto& column : columns) {
        EXPECT_EQ(column.definition.getKey(), column.key);
        EXPECT_EQ(column.definition.getDisplayName(), column.displayName);
        EXPECT_EQ(column.definition.getType(), column.type);
        // The definitions name only key, display name and type; description and size stay empty
        // until a value is stored.
        EXPECT_EQ(column.definition.getDescription(), "");
        EXPECT_EQ(column.definition.getSize(), 0u);
    }
}

TEST(SmartAttribute, StoresColumnsByWidthAndKeepsItsOwnCopyOfTheDrive)
{
    Drive drive;
    SmartAttribute record("09", drive.properties());
    // A fresh record has no values, and reading a missing ID gives an empty string rather than an
    // error.
    EXPECT_TRUE(record.values.empty());
    EXPECT_EQ(record.values.getString(properties::ID()), "");

    record.setString(properties::ID(), "09");
    record.setInt(properties::Normalized(), -2);
    record.setUint8(properties::Threshold(), 7);
    record.setUint64(properties::Raw(), 5);
    // The second store replaces the first under the same key, so the count below stays at four.
    record.setUint64(properties::Raw(), kRaw);
    // Widths follow the setter: 4 bytes for int, 1 for uint8, 8 for uint64, whatever type the
    // definition names.
    EXPECT_EQ(record.values.size(), 4u) << "a non-composite raw value adds nothing";
    EXPECT_EQ(record.values.getSize(properties::Normalized()), 4u);
    EXPECT_EQ(record.values.getInt32(properties::Normalized()), -2);
    EXPECT_EQ(record.values.getSize(properties::Threshold()), 1u);
    EXPECT_EQ(record.values.getSize(properties::Raw()), 8u);
    EXPECT_EQ(record.values.getUint64(properties::Raw()), kRaw);

    // Values and device properties are copied, so the changes made to the original below do not
    // reach the copy.
    const SmartAttribute copy(record);
    record.values.setString(properties::ID(), "0A");
    record.deviceProperties.setBool(properties::Vorax(), false);
    EXPECT_EQ(copy.values.getString(properties::ID()), "09");
    EXPECT_TRUE(copy.deviceProperties.getBool(properties::Vorax()));
    EXPECT_EQ(copy.name, "09");
}

TEST(SmartAttribute, StoringRawAgainRecomputesTheSubValues)
{
    Drive drive;
    SmartAttribute record("EA", drive.properties());
    record.setUint64(properties::Raw(), kRaw);
    // Worked bytes: 0x0102FF gives status byte 0 = 0xFF and count bytes 1 to 3 = 0x0102. Both
    // values from the first store are replaced.
    record.setUint64(properties::Raw(), 0x0000000102FF);
    EXPECT_EQ(subValues(record),
              (std::map<std::string, std::uint64_t>{{"ThrottleStatus", 0xFF}, {"ThrottlingEventCount", 0x0102}}));
    // Any setter of "Raw" expands, whatever its width; the key is matched without case.
    SmartAttribute narrow("EA", drive.properties());
    narrow.setUint8(Property("raw", "raw", "uint8"), 0x33);
    // A one-byte raw value still splits: status takes 0x33, and the count reads its missing bytes
    // as zero.
    EXPECT_EQ(subValues(narrow),
              (std::map<std::string, std::uint64_t>{{"ThrottleStatus", 0x33}, {"ThrottlingEventCount", 0}}));
}

TEST(SmartAttribute, SubValuesCarryTheirDefinitionsAndUnits)
{
    Drive drive;
    // Any product on the word-temperature list gives BE a split, so the first one is enough here.
    drive.product = std::string(lists::wordTemperatureProducts.front());
    SmartAttribute record("BE", drive.properties());
    record.setUint64(properties::Raw(), kRaw);
    const auto current = record.values.find("CurrentTemperature");
    ASSERT_NE(current, record.values.end());
    EXPECT_EQ(current->second.getDisplayName(), "Current Temperature");
    EXPECT_EQ(current->second.getType(), "uint16");
    EXPECT_EQ(current->second.getDescription(), "degree C");
    // The sub-value keeps its uint16 type name but is stored as 8 bytes, unlike columns stored
    // through the width setters.
    EXPECT_EQ(current->second.getSize(), 8u) << "sub-values are stored as 8 bytes whatever their type";

    SmartAttribute power("AF", drive.properties());
    power.setUint64(properties::Raw(), kRaw);
    EXPECT_EQ(power.values.find("LastTestResult")->second.getDescription(), "microseconds");
    EXPECT_EQ(power.values.find("TimeSinceLastTest")->second.getDescription(), "Minutes");
    EXPECT_EQ(power.values.find("TotalTests")->second.getDescription(), "");

    SmartAttribute throttle("EA", drive.properties());
    throttle.setUint64(properties::Raw(), kRaw);
    EXPECT_EQ(throttle.values.find("ThrottleStatus")->second.getDescription(), "%");
    EXPECT_EQ(throttle.values.find("ThrottlingEventCount")->second.getType(), "uint32");

    SmartAttribute pcb("C2", drive.properties());
    pcb.setUint64(properties::Raw(), kRaw);
    // C2 does not split; only its raw value is stored, with a description of its unit.
    EXPECT_EQ(keysOf(pcb), std::vector<std::string>{"Raw"});
    EXPECT_EQ(pcb.values.find("Raw")->second.getDescription(), "degree C (direct from PCB without offset)");
    EXPECT_EQ(pcb.values.getUint64(properties::Raw()), kRaw);
}

// The ways BE's raw value can split; none means no sub-values at all.
enum class Layout { none, word, reversedWord, byte };

// Traced on kRaw (bytes 11 22 33 44 55 66, lowest first). Word: current is bytes 0-1 (0x2211),
// highest bytes 2-3, lowest bytes 4-5. ReversedWord swaps highest and lowest. Byte: current is
// byte 0, lowest byte 2, highest byte 3, and the counter is bytes 4-5, with byte 1 unused.
std::map<std::string, std::uint64_t> temperatures(Layout layout)
{
    switch (layout) {
    case Layout::word:
        return {{"CurrentTemperature", 0x2211}, {"HighestTemperature", 0x4433}, {"LowestTemperature", 0x6655}};
    case Layout::reversedWord:
        return {{"CurrentTemperature", 0x2211}, {"LowestTemperature", 0x4433}, {"HighestTemperature", 0x6655}};
    case Layout::byte:
        return {{"CurrentTemperature", 0x11},
                {"LowestTemperature", 0x33},
                {"HighestTemperature", 0x44},
                {"OverTemperatureCounter", 0x6655}};
    case Layout::none:
        break;
    }
    return {};
}

TEST(SmartAttributeTemperature, TheDriveChoosesTheLayoutOfBE)
{
    const std::string wordProduct(lists::wordTemperatureProducts.back());
    const std::string wordFamily(lists::wordTemperatureFamilies.back());
    const std::string partnerFamily(lists::reversedTemperaturePartnerFamily.front());
    const std::string reversedCustomer(lists::reversedTemperatureCustomer.front());
    const std::string partnerCustomer(lists::reversedTemperaturePartnerCustomer.front());
    // An upper-cased copy of a listed product, used to show that the product match compares letter
    // case.
    const std::string upperWordProduct = marlux::testing::smart::upperCase(wordProduct);
    const struct {
        const char* what;
        Drive drive;
        Layout layout;
    } cases[] = {
        {"word product", {true, false, false, wordProduct, c::CUSTOMER_GENERIC}, Layout::word},
        {"word product wins over the SATA customers", {true, true, false, wordProduct, reversedCustomer}, Layout::word},
        {"SATA, reversed customer", {true, true, false, c::PRODUCT_MORKAVEN, reversedCustomer}, Layout::reversedWord},
        {"SATA, partner customer and family",
         {true, true, false, partnerFamily + " M2", partnerCustomer},
         Layout::reversedWord},
        {"SATA, partner customer alone", {true, true, false, c::PRODUCT_MORKAVEN, partnerCustomer}, Layout::byte},
        {"SATA, partner family alone", {true, true, false, partnerFamily, c::CUSTOMER_GENERIC}, Layout::byte},
        {"SATA, other customer", {true, true, false, c::PRODUCT_MORKAVEN, c::CUSTOMER_KELM}, Layout::byte},
        {"SATA rule before the word families", {true, true, false, wordFamily, c::CUSTOMER_GENERIC}, Layout::byte},
        {"word family", {true, false, false, wordFamily, c::CUSTOMER_GENERIC}, Layout::word},
        {"word family variant", {true, false, true, wordFamily + " DP", c::CUSTOMER_GENERIC}, Layout::word},
        {"NVMe plays no part", {true, false, true, c::PRODUCT_MORKAVEN, reversedCustomer}, Layout::none},
        {"word product in other letter case", {true, false, false, upperWordProduct, ""}, Layout::none},
        {"word product with a suffix", {true, false, false, wordProduct + " M2", ""}, Layout::none},
        {"no product", {true, false, false, "", ""}, Layout::none},
        {"another maker's drive", {false, true, true, wordProduct, reversedCustomer}, Layout::none},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(expand("BE", test.drive), temperatures(test.layout)) << test.what;
    }
}

TEST(SmartAttributeComposite, EachRuleSplitsItsAttributeOnTheDrivesItNames)
{
    const std::string unsplitFamily(lists::wordTemperatureFamilies.front());
    std::string lowerFamily = unsplitFamily;
    // The unsigned char cast keeps std::tolower defined for any byte value. Only the first letter
    // changes.
    lowerFamily[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(lowerFamily[0])));
    const Drive plain{true, false, false, c::PRODUCT_MORKAVEN, c::CUSTOMER_GENERIC};
    const Drive nvme{true, false, true, c::PRODUCT_MORKAVEN, c::CUSTOMER_GENERIC};
    // The first word family plus a suffix, used as an NVMe product; AD does not split on it.
    const Drive unsplit{true, false, true, unsplitFamily + " Refresh", c::CUSTOMER_GENERIC};
    // The same family with its first letter lowered does split AD, so the check that blocks the
    // drive above compares letter case.
    const Drive lowerCaseFamily{true, false, true, lowerFamily, c::CUSTOMER_GENERIC};
    const Drive otherMaker{false, true, true, c::PRODUCT_MORKAVEN, c::CUSTOMER_GENERIC};
    // From kRaw: minimum bytes 0-1, maximum bytes 2-3, average bytes 4-5.
    const std::map<std::string, std::uint64_t> eraseCycles{
        {"MinimumEraseCycles", 0x2211}, {"MaximumEraseCycles", 0x4433}, {"AverageEraseCycles", 0x6655}};
    const std::map<std::string, std::uint64_t> powerLossTests{
        {"LastTestResult", 0x2211}, {"TimeSinceLastTest", 0x4433}, {"TotalTests", 0x6655}};
    // Status is byte 0 (0x11) and the count is bytes 1 to 3 (0x443322); bytes 4-5 are unused.
    const std::map<std::string, std::uint64_t> throttling{{"ThrottleStatus", 0x11}, {"ThrottlingEventCount", 0x443322}};
    // LBAsRead takes bytes 0 to 3 (0x44332211), and the error count bytes 4-5.
    const std::map<std::string, std::uint64_t> correctedReads{{"CorrectedReadErrors", 0x6655},
                                                              {"LBAsRead", 0x44332211}};
    const struct {
        const char* name;
        Drive drive;
        std::map<std::string, std::uint64_t> expected;
    } cases[] = {
        {"AD", plain, eraseCycles},
        {"ad", nvme, eraseCycles},
        {"AD", unsplit, {}},
        {"AD", lowerCaseFamily, eraseCycles},
        {"AF", plain, powerLossTests},
        {"EB", plain, powerLossTests},
        {"eb", nvme, powerLossTests},
        {"EA", plain, throttling},
        {"ea", plain, throttling},
        {"0D", nvme, correctedReads},
        {"0d", nvme, correctedReads},
        {"D", nvme, correctedReads},
        {"d", nvme, correctedReads},
        {"0D", plain, {}},
        {"C2", plain, {}},
        {"09", nvme, {}},
        {"BEE", nvme, {}},
        {"AD", otherMaker, {}},
        {"EA", otherMaker, {}},
        {"0D", otherMaker, {}},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(expand(test.name, test.drive), test.expected) << test.name;
    }
}

TEST(SmartAttributeComposite, AShortRawValueReadsWithItsMissingHighBytesZero)
{
    // An NVMe drive with a word product, so BE takes the word layout, as the exact-product rule
    // comes first.
    const Drive drive{true, false, true, std::string(lists::wordTemperatureProducts.front()), ""};
    for (const char* name : {"BE", "AD", "AF", "EA", "0D"}) {
        SmartAttribute record(name, drive.properties());
        // Every composite attribute on this drive still yields its sub-values, each zero, since
        // bytes past the stored one read as zero.
        record.setString(properties::Raw(), ""); // one zero byte
        const auto values = subValues(record);
        EXPECT_FALSE(values.empty()) << name;
        for (const auto& [key, value] : values) {
            EXPECT_EQ(value, 0u) << name << " " << key;
        }
    }
    SmartAttribute record("BE", drive.properties());
    // A one-byte raw value fills only the low byte of the current temperature, and the other two
    // words read zero.
    record.setUint8(properties::Raw(), 0x11);
    EXPECT_EQ(subValues(record),
              (std::map<std::string, std::uint64_t>{
                  {"CurrentTemperature", 0x11}, {"HighestTemperature", 0}, {"LowestTemperature", 0}}));
}

} // namespace
