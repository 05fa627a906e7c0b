#pragma once

// Helpers of the catalogue tests and benchmark: devices with identity texts, the
// columns a device holds afterwards, and inputs that pass a given key.

#include <optional>
#include <string>
#include <string_view>

#include "qvk/core/Device.h"
#include "qvk/core/Properties.h"
#include "qvk/features/product_identifiers/ProductCatalogue.h"

namespace qvk::features::product_identifiers::testing {

namespace properties = core::properties;

// A device that reports these texts; a text that is nullopt is absent.
inline core::Device deviceWith(std::optional<std::string> model, std::optional<std::string> serial = std::nullopt,
                               std::optional<std::string> firmware = std::nullopt,
                               std::optional<bool> tcgSupported = std::nullopt)
{
    core::Device device;
    if (model) {
        device.setString(properties::ModelNumber(), *model);
    }
    if (serial) {
        device.setString(properties::SerialNumber(), *serial);
    }
    if (firmware) {
        device.setString(properties::Firmware(), *firmware);
    }
    if (tcgSupported) {
        device.setBool(properties::TCGSupported(), *tcgSupported);
    }
    return device;
}

inline core::Device deviceFor(const ProductMatchInput& input)
{
    return deviceWith(input.model, input.serial, input.firmware, input.tcgSupported);
}

// The nine product columns as the device holds them; a column the device lacks is
// nullopt. Texts are views into storage that lives as long as the result.
struct DeviceColumns {
    std::optional<bool> vorax;
    std::optional<bool> orvanta;
    std::optional<std::string> product;
    std::optional<std::string> productFamily;
    std::optional<std::string> oem;
    std::optional<std::string> configId;
    std::optional<bool> multiComponentDevice;
    std::optional<std::string> productProtocol;
    std::optional<std::string> formFactor;

    bool operator==(const DeviceColumns&) const = default;
};

inline DeviceColumns columnsOf(const core::Device& device)
{
    const auto& map = device.properties;
    const auto text = [&map](const core::Property& definition) -> std::optional<std::string> {
        if (!map.contains(definition)) {
            return std::nullopt;
        }
        return map.getString(definition);
    };
    const auto flag = [&map](const core::Property& definition) -> std::optional<bool> {
        if (!map.contains(definition)) {
            return std::nullopt;
        }
        return map.getBool(definition);
    };
    return {flag(properties::Vorax()),
            flag(properties::Orvanta()),
            text(properties::Product()),
            text(properties::ProductFamily()),
            text(properties::OEM()),
            text(properties::ConfigID()),
            flag(properties::MultiComponentDevice()),
            text(properties::ProductProtocol()),
            text(properties::FormFactor())};
}

inline DeviceColumns expected(const ProductColumns& columns)
{
    const auto text = [](const std::optional<std::string_view>& value) -> std::optional<std::string> {
        return value ? std::optional<std::string>(std::string(*value)) : std::nullopt;
    };
    return {
        columns.vorax,           columns.orvanta,        text(columns.product),        text(columns.productFamily),
        text(columns.oem),       text(columns.configId), columns.multiComponentDevice, text(columns.productProtocol),
        text(columns.formFactor)};
}

inline std::string describe(const DeviceColumns& c)
{
    const auto flag = [](const std::optional<bool>& v) { return v ? (*v ? "true" : "false") : "-"; };
    const auto text = [](const std::optional<std::string>& v) { return v ? "\"" + *v + "\"" : std::string("-"); };
    return std::string("Vorax=") + flag(c.vorax) + " Orvanta=" + flag(c.orvanta) + " Product=" + text(c.product) +
           " ProductFamily=" + text(c.productFamily) + " OEM=" + text(c.oem) + " ConfigID=" + text(c.configId) +
           " MultiComponentDevice=" + flag(c.multiComponentDevice) + " ProductProtocol=" + text(c.productProtocol) +
           " FormFactor=" + text(c.formFactor);
}

// A serial number that fits a pattern of the catalogue's form (literal capitals and
// digits, '.', bracket classes and ranges, a trailing ".*"). Each class gives its
// last letter, so a key with a wider class is not also passed by a narrower one.
inline std::string serialFitting(std::string_view pattern)
{
    std::string serial;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '.' && i + 1 < pattern.size() && pattern[i + 1] == '*') {
            break;
        }
        if (c == '.') {
            serial += '0';
        } else if (c == '[') {
            const std::size_t close = pattern.find(']', i);
            serial += pattern[close - 1];
            i = close;
        } else {
            serial += c;
        }
    }
    return serial;
}

// Keys of the kinds that compare the whole model number.
inline bool testsWholeModel(ProductMatchKeyKind kind)
{
    return kind == ProductMatchKeyKind::ModelEquals || kind == ProductMatchKeyKind::ModelEqualsAndSerialPattern ||
           kind == ProductMatchKeyKind::ModelEqualsAndTCGSupported;
}

// The inputs of a drive that passes this key: its text in the field the key tests, a
// serial that fits its pattern, its expected TCG flag, nothing else.
inline ProductMatchInput inputPassing(const ProductMatchKey& key)
{
    const std::string text(key.text);
    switch (key.kind) {
    case ProductMatchKeyKind::SerialStartsWith:
        return ProductMatchInput::fromTexts("", text);
    case ProductMatchKeyKind::FirmwareStartsWith:
        return ProductMatchInput::fromTexts("", "", text);
    case ProductMatchKeyKind::ModelEqualsAndSerialPattern:
        return ProductMatchInput::fromTexts(text, serialFitting(key.serialPattern));
    case ProductMatchKeyKind::ModelEqualsAndTCGSupported:
        return ProductMatchInput::fromTexts(text, "", "", key.expectedTCGSupported);
    default:
        return ProductMatchInput::fromTexts(text);
    }
}

} // namespace qvk::features::product_identifiers::testing
