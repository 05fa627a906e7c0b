#include "qvk/features/product_identifiers/ProductCatalogue.h"

#include <stdexcept>
#include <utility>

#include "qvk/core/Device.h"
#include "qvk/core/Properties.h"
#include "qvk/core/Strings.h"
#include "qvk/features/product_identifiers/ProductCatalogueData.h"

namespace qvk::features::product_identifiers {

namespace {

namespace properties = core::properties;

void upperCase(std::string& text)
{
    for (char& c : text) {
        c = core::strings::toUpperAscii(c);
    }
}

bool startsWithIgnoringCase(const std::string& input, std::string_view prefix)
{
    return core::strings::startsWith(input, std::string(prefix), true);
}

template <typename Value>
void take(std::optional<Value>& column, const std::optional<Value>& later)
{
    if (later) {
        column = later;
    }
}

} // namespace

ProductMatchInput ProductMatchInput::fromTexts(std::string model, std::string serial, std::string firmware,
                                               bool tcgSupported)
{
    ProductMatchInput input{std::move(firmware), std::move(model), std::move(serial), tcgSupported};
    upperCase(input.firmware);
    upperCase(input.model);
    upperCase(input.serial);
    return input;
}

ProductMatchInput ProductMatchInput::fromDevice(const core::Device& device, bool readTCGSupported)
{
    ProductMatchInput input;
    input.firmware = device.getString(properties::Firmware());
    upperCase(input.firmware);
    input.model = device.getString(properties::ModelNumber());
    upperCase(input.model);
    input.serial = device.getString(properties::SerialNumber());
    upperCase(input.serial);
    if (readTCGSupported) {
        input.tcgSupported = device.getBool(properties::TCGSupported());
    }
    return input;
}

namespace {

bool keyPasses(ProductMatchKeyKind kind, std::string_view text, std::string_view serialPattern,
               bool expectedTCGSupported, const ProductMatchInput& input)
{
    switch (kind) {
    case ProductMatchKeyKind::ModelEquals:
        return input.model == text;
    case ProductMatchKeyKind::ModelStartsWith:
        return startsWithIgnoringCase(input.model, text);
    case ProductMatchKeyKind::SerialStartsWith:
        return startsWithIgnoringCase(input.serial, text);
    case ProductMatchKeyKind::FirmwareStartsWith:
        return startsWithIgnoringCase(input.firmware, text);
    case ProductMatchKeyKind::ModelEqualsAndSerialPattern:
        // The pattern is compiled only for a drive whose model is listed.
        return input.model == text && core::strings::matchesRegex(input.serial, std::string(serialPattern));
    case ProductMatchKeyKind::ModelEqualsAndTCGSupported:
        return input.model == text && input.tcgSupported == expectedTCGSupported;
    }
    return false;
}

// A key of the rows, tested without building its ProductMatchKey first.
bool passes(const data::GroupRecord& group, const data::KeyRecord& key, const ProductMatchInput& input)
{
    const std::string_view pattern = key.kind == ProductMatchKeyKind::ModelEqualsAndSerialPattern
                                         ? group.serialPatterns[key.operand]
                                         : std::string_view();
    return keyPasses(key.kind, group.text.substr(key.offset, key.length), pattern, key.operand != 0, input);
}

} // namespace

bool ProductMatchKey::matches(const ProductMatchInput& input) const
{
    return keyPasses(kind, text, serialPattern, expectedTCGSupported, input);
}

void ProductColumns::overwriteWith(const ProductColumns& later)
{
    take(vorax, later.vorax);
    take(orvanta, later.orvanta);
    take(product, later.product);
    take(productFamily, later.productFamily);
    take(oem, later.oem);
    take(configId, later.configId);
    take(multiComponentDevice, later.multiComponentDevice);
    take(productProtocol, later.productProtocol);
    take(formFactor, later.formFactor);
}

ProductMatchRule::ProductMatchRule(const data::GroupRecord& group, std::size_t index) : group_(&group), index_(index) {}

std::size_t ProductMatchRule::number() const
{
    return index_ + 1;
}

std::size_t ProductMatchRule::keyCount() const
{
    return group_->rules[index_].keyCount;
}

ProductMatchKey ProductMatchRule::key(std::size_t index) const
{
    const data::RuleRecord& rule = group_->rules[index_];
    if (index >= rule.keyCount) {
        throw std::out_of_range("product rule key index");
    }
    const data::KeyRecord& record = group_->keys[rule.firstKey + index];
    ProductMatchKey key{record.kind, group_->text.substr(record.offset, record.length), {}, false};
    if (record.kind == ProductMatchKeyKind::ModelEqualsAndSerialPattern) {
        key.serialPattern = group_->serialPatterns[record.operand];
    } else if (record.kind == ProductMatchKeyKind::ModelEqualsAndTCGSupported) {
        key.expectedTCGSupported = record.operand != 0;
    }
    return key;
}

const ProductColumns& ProductMatchRule::columns() const
{
    return group_->columnSets[group_->rules[index_].columns];
}

bool ProductMatchRule::matches(const ProductMatchInput& input) const
{
    const data::RuleRecord& rule = group_->rules[index_];
    for (const data::KeyRecord& key : group_->keys.subspan(rule.firstKey, rule.keyCount)) {
        if (passes(*group_, key, input)) {
            return true;
        }
    }
    return false;
}

unsigned ProductGroup::number() const
{
    return record_->number;
}

std::size_t ProductGroup::ruleCount() const
{
    return record_->rules.size();
}

ProductMatchRule ProductGroup::rule(std::size_t index) const
{
    if (index >= record_->rules.size()) {
        throw std::out_of_range("product rule index");
    }
    return ProductMatchRule(*record_, index);
}

bool ProductGroup::needsTCGSupported() const
{
    return record_->needsTCGSupported;
}

std::optional<ProductMatchRule> ProductGroup::match(const ProductMatchInput& input) const
{
    for (std::size_t i = 0; i < record_->rules.size(); ++i) {
        ProductMatchRule candidate(*record_, i);
        if (candidate.matches(input)) {
            return candidate;
        }
    }
    return std::nullopt;
}

ProductCatalogue::ProductCatalogue() : groups_(data::groups) {}

ProductCatalogue::ProductCatalogue(std::span<const data::GroupRecord> groups) : groups_(groups) {}

std::size_t ProductCatalogue::size() const
{
    return groups_.size();
}

ProductGroup ProductCatalogue::group(unsigned number) const
{
    if (number < 1 || number > groups_.size()) {
        throw std::out_of_range("product group number");
    }
    return ProductGroup(groups_[number - 1]);
}

ProductColumns ProductCatalogue::identify(const ProductMatchInput& input) const
{
    ProductColumns result;
    for (const data::GroupRecord& record : groups_) {
        if (const auto rule = ProductGroup(record).match(input)) {
            result.overwriteWith(rule->columns());
        }
    }
    return result;
}

void ProductCatalogue::apply(core::Device& device) const
{
    // No group writes a property that a group reads, so the inputs are the same for every
    // group: read them once. TCGSupported is read as soon as any group needs it; a group
    // that does not need it has no key that looks at it.
    bool readTCGSupported = false;
    for (const data::GroupRecord& record : groups_) {
        readTCGSupported = readTCGSupported || record.needsTCGSupported;
    }
    const ProductMatchInput input = ProductMatchInput::fromDevice(device, readTCGSupported);
    for (const data::GroupRecord& record : groups_) {
        if (const auto rule = ProductGroup(record).match(input)) {
            writeProductColumns(device, rule->columns());
        }
    }
}

namespace {

// Only the rules that write the wanted values are searched; the whole catalogue then
// confirms that a candidate string keeps them to the end.
template <typename Wanted>
std::optional<std::string> firstModelString(const ProductCatalogue& catalogue, Wanted wanted)
{
    for (unsigned number = 1; number <= catalogue.size(); ++number) {
        const ProductGroup group = catalogue.group(number);
        for (std::size_t r = 0; r < group.ruleCount(); ++r) {
            const ProductMatchRule rule = group.rule(r);
            if (!wanted(rule.columns())) {
                continue;
            }
            for (std::size_t k = 0; k < rule.keyCount(); ++k) {
                const ProductMatchKey key = rule.key(k);
                if (key.kind != ProductMatchKeyKind::ModelEquals) {
                    continue;
                }
                std::string model(key.text);
                if (wanted(catalogue.identify(ProductMatchInput::fromTexts(model)))) {
                    return model;
                }
            }
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> ProductCatalogue::modelStringForProduct(std::string_view product,
                                                                   std::optional<std::string_view> oem) const
{
    return firstModelString(*this, [&](const ProductColumns& columns) {
        return columns.product == product && (!oem || columns.oem == oem);
    });
}

std::optional<std::string> ProductCatalogue::modelStringForFamily(std::string_view family) const
{
    return firstModelString(*this, [&](const ProductColumns& columns) { return columns.productFamily == family; });
}

const ProductCatalogue& productCatalogue()
{
    static const ProductCatalogue catalogue;
    return catalogue;
}

void writeProductColumns(core::Device& device, const ProductColumns& columns)
{
    const auto text = [&device](const core::Property& definition, const std::optional<std::string_view>& value) {
        if (value) {
            device.setString(definition, std::string(*value));
        }
    };
    const auto flag = [&device](const core::Property& definition, const std::optional<bool>& value) {
        if (value) {
            device.setBool(definition, *value);
        }
    };
    flag(properties::Vorax(), columns.vorax);
    flag(properties::Orvanta(), columns.orvanta);
    text(properties::Product(), columns.product);
    text(properties::ProductFamily(), columns.productFamily);
    text(properties::OEM(), columns.oem);
    text(properties::ConfigID(), columns.configId);
    flag(properties::MultiComponentDevice(), columns.multiComponentDevice);
    text(properties::ProductProtocol(), columns.productProtocol);
    text(properties::FormFactor(), columns.formFactor);
}

void matchProductGroup(core::Device& device, const ProductGroup& group)
{
    const ProductMatchInput input = ProductMatchInput::fromDevice(device, group.needsTCGSupported());
    if (const auto rule = group.match(input)) {
        writeProductColumns(device, rule->columns());
    }
}

void matchAllProductGroups(core::Device& device)
{
    productCatalogue().apply(device);
}

} // namespace qvk::features::product_identifiers
