/*
 * Defines the shared SMART column properties and SmartAttribute, a record whose setters store a
 * value and, when the column is Raw, expand the raw value into named sub-values. expandRawValue
 * works only on drives flagged Vorax. It picks a layout from the record's name and the device's
 * Product, OEM and Gen3 SATA or NVMe flags, then reads Raw as 64 bits. Bit fields are cut out with
 * bits and stored as new properties, each carrying its unit as its description. The layout of
 * attribute BE comes from the product lists through temperatureLayout.
 */
#include "qvk/features/smart/SmartAttribute.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "qvk/core/Properties.h"
#include "qvk/core/Strings.h"
#include "qvk/features/product_identifiers/ProductLists.h"

namespace qvk::core::properties {

// Each factory builds a new Property from a key, a display name and a type. Maps look properties
// up by the key, which for RawBytes differs from its display name.
Property ID()
{
    return Property("ID", "ID", property_types::string());
}
Property Description()
{
    return Property("Description", "Description", property_types::string());
}
Property Action()
{
    return Property("Action", "Action", property_types::string());
}
Property RawBytes()
{
    return Property("Raw (Bytes)", "Raw In Bytes", property_types::uint64());
}
Property Normalized()
{
    return Property("Normalized", "Normalized", property_types::uint32());
}
Property Threshold()
{
    return Property("Threshold", "Threshold", property_types::uint32());
}

} // namespace qvk::core::properties

namespace qvk::features::smart {

namespace {

namespace lists = product_identifiers::product_lists;
namespace properties = core::properties;
namespace types = core::property_types;

// Describes one sub-value of a raw attribute. type yields the property type, and unit becomes the
// property's description, which is empty for plain counts.
struct SubValue {
    const char* key;
    const char* displayName;
    const std::string& (*type)();
    const char* unit;
};

constexpr SubValue kCurrentTemperature{"CurrentTemperature", "Current Temperature", types::uint16, "degree C"};
constexpr SubValue kHighestTemperature{"HighestTemperature", "Highest Temperature", types::uint16, "degree C"};
constexpr SubValue kLowestTemperature{"LowestTemperature", "Lowest Temperature", types::uint16, "degree C"};
constexpr SubValue kOverTemperatureCounter{"OverTemperatureCounter", "Over Temperature Counter", types::uint16, ""};
constexpr SubValue kMinimumEraseCycles{"MinimumEraseCycles", "Minimum erase cycles", types::uint16, ""};
constexpr SubValue kMaximumEraseCycles{"MaximumEraseCycles", "Maximum erase cycles", types::uint16, ""};
constexpr SubValue kAverageEraseCycles{"AverageEraseCycles", "Average erase cycles", types::uint16, ""};
constexpr SubValue kLastTestResult{"LastTestResult", "Last Test Result", types::uint16, "microseconds"};
constexpr SubValue kTimeSinceLastTest{"TimeSinceLastTest", "Time Since Last Test", types::uint16, "Minutes"};
constexpr SubValue kTotalTests{"TotalTests", "Total Tests", types::uint16, ""};
constexpr SubValue kThrottleStatus{"ThrottleStatus", "Throttle Status", types::uint16, "%"};
// The type is 32-bit because the count comes from a 24-bit field.
constexpr SubValue kThrottlingEventCount{"ThrottlingEventCount", "Throttling Event Count", types::uint32, ""};
constexpr SubValue kCorrectedReadErrors{"CorrectedReadErrors", "Corrected Read Errors", types::uint16, ""};
constexpr SubValue kLBAsRead{"LBAsRead", "LBAs Read this Cycle", types::uint32, ""};

// A drive of this family keeps attribute ADh whole.
constexpr std::string_view kUnsplitEraseCycleFamily = lists::wordTemperatureFamilies.front();

// For C2 this text becomes the description of Raw itself, and no sub-values are added.
constexpr char kPcbTemperatureUnit[] = "degree C (direct from PCB without offset)";

// How BE's raw value splits. word gives current, highest and lowest as 16-bit fields from the
// bottom up, and reversedWord swaps highest and lowest. byte takes bytes 0, 2 and 3 plus a 16-bit
// counter at bit 32. none adds nothing.
enum class TemperatureLayout { none, word, reversedWord, byte };

// Matches only when text equals a member exactly.
template <std::size_t N>
bool equalsMember(const std::string& text, const std::array<std::string_view, N>& set)
{
    return std::find(set.begin(), set.end(), text) != set.end();
}

// Matches when any member occurs anywhere inside text.
template <std::size_t N>
bool containsMember(const std::string& text, const std::array<std::string_view, N>& set)
{
    return std::any_of(set.begin(), set.end(),
                       [&text](std::string_view member) { return text.find(member) != std::string::npos; });
}

bool sameId(const std::string& name, const char* id)
{
    return core::strings::equals(name, id, true);
}

// An exact product match gives word even on Gen3 drives. Other Gen3 drives always get reversedWord
// or byte, never none. Family substrings are checked only for drives that are not Gen3.
TemperatureLayout temperatureLayout(const std::string& product, const std::string& oem, bool gen3Sata)
{
    if (equalsMember(product, lists::wordTemperatureProducts)) {
        return TemperatureLayout::word;
    }
    if (gen3Sata) {
        const bool reversed = equalsMember(oem, lists::reversedTemperatureCustomer) ||
                              (equalsMember(oem, lists::reversedTemperaturePartnerCustomer) &&
                               containsMember(product, lists::reversedTemperaturePartnerFamily));
        return reversed ? TemperatureLayout::reversedWord : TemperatureLayout::byte;
    }
    if (containsMember(product, lists::wordTemperatureFamilies)) {
        return TemperatureLayout::word;
    }
    return TemperatureLayout::none;
}

// `count` bits of the raw value from bit `low` upwards.
std::uint64_t bits(std::uint64_t raw, unsigned low, unsigned count)
{
    // count must stay below 64, and the calls here use 8, 16, 24 and 32.
    return (raw >> low) & ((std::uint64_t{1} << count) - 1);
}

// Adds a new property on each call rather than updating an existing one.
void store(core::PropertyMap& values, const SubValue& definition, std::uint64_t value)
{
    core::Property property(definition.key, definition.displayName, definition.type());
    property.setDescription(definition.unit);
    property.setUint64(value);
    values.add(property);
}

void storeTemperatures(core::PropertyMap& values, TemperatureLayout layout, std::uint64_t raw)
{
    switch (layout) {
    // For example, raw 0x0000_0014_0037_0028 gives a current temperature of 40, a highest of 55
    // and a lowest of 20.
    case TemperatureLayout::word:
        store(values, kCurrentTemperature, bits(raw, 0, 16));
        store(values, kHighestTemperature, bits(raw, 16, 16));
        store(values, kLowestTemperature, bits(raw, 32, 16));
        break;
    case TemperatureLayout::reversedWord:
        store(values, kCurrentTemperature, bits(raw, 0, 16));
        store(values, kLowestTemperature, bits(raw, 16, 16));
        store(values, kHighestTemperature, bits(raw, 32, 16));
        break;
    // Bits 8 to 15 are skipped in this layout.
    case TemperatureLayout::byte:
        store(values, kCurrentTemperature, bits(raw, 0, 8));
        store(values, kLowestTemperature, bits(raw, 16, 8));
        store(values, kHighestTemperature, bits(raw, 24, 8));
        store(values, kOverTemperatureCounter, bits(raw, 32, 16));
        break;
    case TemperatureLayout::none:
        break;
    }
}

} // namespace

SmartAttribute::SmartAttribute(std::string name, const core::PropertyMap& deviceProperties)
    : deviceProperties(deviceProperties), name(std::move(name))
{}

// Each setter stores its value and then calls stored, so setting Raw through any of them triggers
// expansion.
void SmartAttribute::setString(const core::Property& column, const std::string& value)
{
    values.setString(column, value);
    stored(column);
}

void SmartAttribute::setUint64(const core::Property& column, std::uint64_t value)
{
    values.setUint64(column, value);
    stored(column);
}

void SmartAttribute::setInt(const core::Property& column, std::int32_t value)
{
    values.setInt32(column, value);
    stored(column);
}

void SmartAttribute::setUint8(const core::Property& column, std::uint8_t value)
{
    values.setUint8(column, value);
    stored(column);
}

void SmartAttribute::stored(const core::Property& column)
{
    if (core::strings::equals(column.getKey(), properties::Raw().getKey(), true)) {
        expandRawValue();
    }
}

// Returns early on drives not flagged Vorax or when the record has no Raw entry. Raw is read as 64
// bits even when it was stored as a smaller type.
void SmartAttribute::expandRawValue()
{
    if (!deviceProperties.getBool(properties::Vorax())) {
        return;
    }
    const std::string product = deviceProperties.getString(properties::Product());
    const std::string oem = deviceProperties.getString(properties::OEM());
    const auto rawEntry = values.find(properties::Raw().getKey());
    if (rawEntry == values.end()) {
        return;
    }
    const std::uint64_t raw = rawEntry->second.getUint64();

    if (sameId(name, "C2")) {
        rawEntry->second.setDescription(kPcbTemperatureUnit);
    } else if (sameId(name, "BE")) {
        storeTemperatures(values,
                          temperatureLayout(product, oem, deviceProperties.getBool(properties::VoraxGen3SATA())), raw);
    } else if (sameId(name, "AD")) {
        // AD stays whole for products containing the first entry of wordTemperatureFamilies. Every
        // other product gets three 16-bit erase-cycle values.
        if (product.find(kUnsplitEraseCycleFamily) == std::string::npos) {
            store(values, kMinimumEraseCycles, bits(raw, 0, 16));
            store(values, kMaximumEraseCycles, bits(raw, 16, 16));
            store(values, kAverageEraseCycles, bits(raw, 32, 16));
        }
    } else if (sameId(name, "AF") || sameId(name, "EB")) {
        store(values, kLastTestResult, bits(raw, 0, 16));
        store(values, kTimeSinceLastTest, bits(raw, 16, 16));
        store(values, kTotalTests, bits(raw, 32, 16));
    } else if (sameId(name, "EA")) {
        // The low byte holds the throttle status and the next 24 bits hold the event count.
        store(values, kThrottleStatus, bits(raw, 0, 8));
        store(values, kThrottlingEventCount, bits(raw, 8, 24));
    } else if (sameId(name, "0D") || sameId(name, "D")) {
        if (deviceProperties.getBool(properties::VoraxNVMe())) {
            store(values, kCorrectedReadErrors, bits(raw, 32, 16));
            store(values, kLBAsRead, bits(raw, 0, 32));
        }
    }
}

} // namespace qvk::features::smart
