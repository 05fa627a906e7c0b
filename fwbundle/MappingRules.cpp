#include "fwbundle/MappingRules.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "fwbundle/FirmwareImages.h"
#include "qvk/core/ProductConstants.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/Strings.h"

namespace fwbundle {

namespace {

namespace c = qvk::constants;
namespace strings = qvk::core::strings;
using qvk::core::Property;
using qvk::core::PropertyMap;

// The store serves one customer's drives, and only from one revision to the next.
constexpr std::string_view SERVED_OEM = c::CUSTOMER_KELM;
constexpr std::string_view SOURCE_FIRMWARE = "9309";
constexpr std::string_view TARGET_FIRMWARE = "9310";

struct MappingRule {
    std::string_view product;
    std::string_view modelNumber; // upper case, as the drive's is compared
    std::string_view package;
};

// Two families, each told by the exact Product text the product catalogue writes for
// it; within a family the model number names the package.
constexpr MappingRule mappingRules[] = {
    {c::PRODUCT_ILVESTRA, "K71 QDXMWTRV4418TE NVME VORAX 32GB", PACKAGE_KELM_CLIENT},
    {c::PRODUCT_ILVESTRA, "K71 QDXMWTRV4417TE NVME VORAX 32GB", PACKAGE_KELM_CLIENT},
    {c::PRODUCT_QUORVANE, "K71 QDXMWTRV4418T NVME VORAX 1024GB", PACKAGE_1024GB},
    {c::PRODUCT_QUORVANE, "K71 QDXMWTRV4417T NVME VORAX 512GB", PACKAGE_512GB},
};

// The attribute stored under exactly the definition's key, else the one whose key
// equals it without regard to case and sorts first, so that a request naming one
// attribute twice in different case reads the same on every run.
const Property* findAttribute(const PropertyMap& map, const Property& definition)
{
    const std::string key = definition.getKey();
    const Property* found = nullptr;
    std::string foundKey;
    for (const auto& [entryKey, property] : map) {
        if (entryKey == key) {
            return &property;
        }
        if (strings::equals(entryKey, key, true) && (found == nullptr || entryKey < foundKey)) {
            found = &property;
            foundKey = entryKey;
        }
    }
    return found;
}

std::string getStringAttribute(const PropertyMap& map, const Property& definition)
{
    const Property* property = findAttribute(map, definition);
    return property == nullptr ? std::string() : property->getString();
}

void setStringAttribute(PropertyMap& map, const Property& definition, const std::string& value)
{
    Property property(definition);
    property.setString(value);
    map.add(property);
}

void setUint64Attribute(PropertyMap& map, const Property& definition, uint64_t value)
{
    Property property(definition);
    property.setUint64(value);
    map.add(property);
}

std::string upperCase(std::string text)
{
    for (char& character : text) {
        character = strings::toUpperAscii(character);
    }
    return text;
}

// Drives that report an error, or whose model or serial number marks them as not fit
// for an update, get no package whatever the rules found.
bool isRefused(const std::string& modelNumber, const std::string& serialNumber, const std::string& errorString)
{
    return !errorString.empty() || strings::contains(modelNumber, "boot", true) ||
           strings::contains(serialNumber, "assert", true) || strings::startsWith(serialNumber, "*", true) ||
           strings::contains(serialNumber, "context", true);
}

std::string joinPackages(const std::vector<std::string>& packages)
{
    std::string joined;
    for (const std::string& package : packages) {
        if (!joined.empty()) {
            joined += '~';
        }
        joined += package;
    }
    return joined;
}

// The attributes the rules read, in the order mappingRuleKeys gives their keys.
enum Input : std::size_t { MODEL_NUMBER, SERIAL_NUMBER, PRODUCT, FIRMWARE, OEM, ERROR_STRING, INPUT_COUNT };

const std::array<Property, INPUT_COUNT>& inputDefinitions()
{
    namespace properties = qvk::core::properties;
    static const std::array<Property, INPUT_COUNT> definitions{properties::ModelNumber(), properties::SerialNumber(),
                                                               properties::Product(),     properties::Firmware(),
                                                               properties::OEM(),         properties::ErrorString()};
    return definitions;
}

} // namespace

std::span<const std::string_view> mappingRuleKeys()
{
    // Views of the keys of the definitions above, which live as long as the module.
    static const std::array<std::string_view, INPUT_COUNT> keys = [] {
        std::array<std::string_view, INPUT_COUNT> all;
        for (std::size_t i = 0; i < INPUT_COUNT; ++i) {
            all[i] = inputDefinitions()[i].getKey();
        }
        return all;
    }();
    return keys;
}

PropertyMap applyMappingRules(PropertyMap attributes)
{
    namespace properties = qvk::core::properties;
    namespace status = qvk::core::status;

    const auto input = [&attributes](Input which) { return getStringAttribute(attributes, inputDefinitions()[which]); };
    const std::string modelNumber = upperCase(input(MODEL_NUMBER));
    const std::string serialNumber = input(SERIAL_NUMBER);
    const std::string product = input(PRODUCT);
    const std::string firmware = upperCase(input(FIRMWARE));
    const std::string oem = input(OEM);
    const std::string errorString = input(ERROR_STRING);

    int32_t outcome = status::firmwareIsCurrent().code();
    std::string destination;
    std::vector<std::string> packages;
    if (oem == SERVED_OEM && firmware == SOURCE_FIRMWARE) {
        for (const MappingRule& rule : mappingRules) {
            if (product == rule.product && modelNumber == rule.modelNumber) {
                destination = TARGET_FIRMWARE;
                packages.emplace_back(rule.package);
                outcome = status::firmwareUpdateAvailable().code();
                break;
            }
        }
    }
    if (isRefused(modelNumber, serialNumber, errorString)) {
        // Destination stays as the rules set it: the caller reads it only with 65.
        packages.clear();
        outcome = status::contactCustomerSupport().code();
    }

    PropertyMap reply;
    setStringAttribute(reply, Property("Source", "Source", qvk::core::property_types::string()), "");
    setStringAttribute(reply, properties::Destination(), destination);
    setStringAttribute(reply, properties::Package(), joinPackages(packages));
    setUint64Attribute(reply, properties::Status(), static_cast<uint64_t>(outcome));
    return reply;
}

} // namespace fwbundle
