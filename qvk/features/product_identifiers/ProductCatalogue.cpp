/*
 * Identifies a drive's product by matching its model, serial, firmware and TCG flag against a
 * static catalogue of groups, each a list of rules made of keys, and writes the matched rule's
 * columns into device properties. Run order is group, then rule, then key. Within a group the
 * first rule with any passing key wins, and across groups a later group's set columns overwrite
 * earlier ones. KeyIndex is built once per catalogue, so a lookup tries only the whole-model keys
 * in the model's hash bucket plus every other key, merged back into run order. Reverse lookups
 * search for a model string that the whole catalogue maps to a wanted product or family.
 */
#include "qvk/features/product_identifiers/ProductCatalogue.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "qvk/core/Device.h"
#include "qvk/core/Properties.h"
#include "qvk/core/Strings.h"
#include "qvk/features/product_identifiers/ProductCatalogueData.h"

namespace qvk::features::product_identifiers {

namespace {

namespace properties = core::properties;

// Upper-cases in place, one character at a time. Whole-model keys compare with ==, so the case of
// the input decides whether they can pass at all.
void upperCase(std::string& text)
{
    for (char& c : text) {
        c = core::strings::toUpperAscii(c);
    }
}

bool startsWithIgnoringCase(std::string_view input, std::string_view prefix)
{
    return core::strings::startsWith(input, prefix, true);
}

// A column that the later set holds replaces this one; an empty one keeps it. Example: an earlier
// product X, followed by a later set with no product and oem Y, gives product X and oem Y.
template <typename Value>
void take(std::optional<Value>& column, const std::optional<Value>& later)
{
    if (later) {
        column = later;
    }
}

} // namespace

// firstModelString calls this with only a model. The texts are upper-cased the same way fromDevice
// does it, so both kinds of input meet the keys alike.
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
    // When the flag is false, tcgSupported is left as the default-built input has it, so the flag
    // must be true for any group whose keys test TCGSupported.
    if (readTCGSupported) {
        input.tcgSupported = device.getBool(properties::TCGSupported());
    }
    return input;
}

namespace {

// One test per kind. Equality kinds compare exactly, prefix kinds ignore case, and the two
// combined kinds test the serial pattern or the TCG flag only after the model is equal. A kind
// value outside the switch fails.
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
    // operand is a serial pattern's index only for the pattern kind. For every other kind it is
    // read as the expected TCG flag, which keyPasses ignores unless the kind uses it.
    const std::string_view pattern = key.kind == ProductMatchKeyKind::ModelEqualsAndSerialPattern
                                         ? group.serialPatterns[key.operand]
                                         : std::string_view();
    return keyPasses(key.kind, group.text.substr(key.offset, key.length), pattern, key.operand != 0, input);
}

// The length, the last eight characters and the eight in the middle, mixed: model
// strings that share a long beginning or a padded end still spread, and a hash costs
// a few instructions, not one per character.
std::uint64_t modelHash(std::string_view text)
{
    // load copies up to eight bytes into the first bytes of a zeroed word; a zero length skips
    // memcpy.
    const auto load = [&text](std::size_t offset, std::size_t length) {
        std::uint64_t bytes = 0;
        if (length != 0) {
            std::memcpy(&bytes, text.data() + offset, length);
        }
        return bytes;
    };
    constexpr std::size_t word = sizeof(std::uint64_t);
    // Example: a 20-character model takes bytes 12 to 19 as tail and bytes 6 to 13 as middle. A
    // 3-character model puts all three bytes into tail with middle 0, and lengths 8 to 15 also
    // give middle 0.
    const std::uint64_t tail = text.size() < word ? load(0, text.size()) : load(text.size() - word, word);
    const std::uint64_t middle = text.size() < 2 * word ? 0 : load(text.size() / 2 - word / 2, word);
    // XOR-ing in the length separates texts whose loaded bytes are equal but whose sizes differ.
    // The final fold brings the high bits down, so the bucket mask, which keeps only low bits,
    // still depends on all of them.
    std::uint64_t hash = ((tail ^ text.size()) * 0x9E3779B97F4A7C15ULL ^ middle) * 0xC2B2AE3D27D4EB4FULL;
    hash ^= hash >> 32;
    return hash;
}

// A key of these kinds can pass only when the drive's model equals its text, so it is stored under
// that text's hash; every other kind goes to the list tried for every drive.
bool testsWholeModel(ProductMatchKeyKind kind)
{
    return kind == ProductMatchKeyKind::ModelEquals || kind == ProductMatchKeyKind::ModelEqualsAndSerialPattern ||
           kind == ProductMatchKeyKind::ModelEqualsAndTCGSupported;
}

} // namespace

// The keys a drive can pass at all. A key that compares the whole model passes only a
// drive with exactly that model, so those keys are found through the model's hash; the
// few prefix keys are always tried. Each list is in run order (group, rule, key), so
// the candidates are tested in the order the groups one by one test them and a serial
// pattern is still compiled only where a group would try it.
class ProductCatalogue::KeyIndex {
public:
    // Ordering by group, then rule, then key is run order. forEachMatch merges the two lists by
    // it, and no entry is in both lists.
    struct Entry {
        std::uint32_t group; // index in the catalogue
        std::uint16_t rule;  // index in the group
        std::uint16_t key;   // index in the rule

        bool operator<(const Entry& other) const
        {
            if (group != other.group) {
                return group < other.group;
            }
            return rule != other.rule ? rule < other.rule : key < other.key;
        }
    };

    explicit KeyIndex(std::span<const data::GroupRecord> groups)
    {
        std::size_t modelKeyCount = 0;
        std::size_t otherKeyCount = 0;
        // The first pass only counts the keys of each kind, to size the two vectors.
        forEachKeyBackwards(groups, [&](const Entry&, std::string_view, ProductMatchKeyKind kind) {
            ++(testsWholeModel(kind) ? modelKeyCount : otherKeyCount);
        });
        // The bucket count is the smallest power of two not below the model-key count, and at
        // least one, so the mask keeps the hash's low bits. 300 keys give 512 buckets and mask
        // 511; no keys give one bucket and mask 0.
        std::size_t buckets = 1;
        while (buckets < modelKeyCount) {
            buckets *= 2;
        }
        mask_ = buckets - 1;
        // A counting sort in place: each bucket's end, then the keys placed from the last
        // one backwards, which leaves each bucket's start and its keys in run order.
        bucketStart_.assign(buckets + 1, 0);
        forEachKeyBackwards(groups, [&](const Entry&, std::string_view text, ProductMatchKeyKind kind) {
            if (testsWholeModel(kind)) {
                ++bucketStart_[modelHash(text) & mask_];
            }
        });
        // The prefix sums turn bucketStart_[b] into the end of bucket b. The extra last slot ends
        // up holding the total, so modelKeys can read bucket + 1 even for the last bucket.
        for (std::size_t b = 1; b <= buckets; ++b) {
            bucketStart_[b] += bucketStart_[b - 1];
        }
        modelKeys_.resize(modelKeyCount);
        otherKeys_.resize(otherKeyCount);
        forEachKeyBackwards(groups, [&](const Entry& entry, std::string_view text, ProductMatchKeyKind kind) {
            if (testsWholeModel(kind)) {
                // Each placement decrements its bucket's slot. After the last one, slot b holds
                // the start of bucket b, which is also the end of bucket b - 1.
                modelKeys_[--bucketStart_[modelHash(text) & mask_]] = entry;
            } else {
                // otherKeyCount counts down to zero here, filling the list from its back.
                otherKeys_[--otherKeyCount] = entry;
            }
        });
    }

    // The whole-model keys that may hold this model (and some that do not).
    std::span<const Entry> modelKeys(std::string_view model) const
    {
        // Different models can share a bucket, so forEachMatch still tests each of these keys in
        // full.
        const std::size_t bucket = modelHash(model) & mask_;
        return std::span<const Entry>(modelKeys_)
            .subspan(bucketStart_[bucket], bucketStart_[bucket + 1] - bucketStart_[bucket]);
    }

    std::span<const Entry> otherKeys() const { return otherKeys_; }

private:
    template <typename Visit>
    static void forEachKeyBackwards(std::span<const data::GroupRecord> groups, Visit visit)
    {
        // The g-- > 0 form counts down to zero without wrapping an unsigned index. Visiting in
        // reverse run order is what lets the decrementing placements leave each list in forward
        // order.
        for (std::size_t g = groups.size(); g-- > 0;) {
            const data::GroupRecord& group = groups[g];
            for (std::size_t r = group.rules.size(); r-- > 0;) {
                const data::RuleRecord& rule = group.rules[r];
                for (std::size_t k = rule.keyCount; k-- > 0;) {
                    const data::KeyRecord& key = group.keys[rule.firstKey + k];
                    visit(Entry{static_cast<std::uint32_t>(g), static_cast<std::uint16_t>(r),
                                static_cast<std::uint16_t>(k)},
                          group.text.substr(key.offset, key.length), key.kind);
                }
            }
        }
    }

    std::vector<Entry> modelKeys_;
    std::vector<std::uint32_t> bucketStart_;
    std::size_t mask_ = 0;
    std::vector<Entry> otherKeys_;
};

bool ProductMatchKey::matches(const ProductMatchInput& input) const
{
    return keyPasses(kind, text, serialPattern, expectedTCGSupported, input);
}

// Goes field by field through take, so a column left unset in later never erases one already set.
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

// Builds a standalone key from the pooled record. The pattern or the TCG flag is filled in only
// for the kind that uses it, and an index past the rule's keys throws.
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

// A rule passes when any one of its keys passes; a rule with no keys never passes.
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

// Rules are tried in order, and the first that passes is returned even if a later one would pass
// too.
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

ProductCatalogue::ProductCatalogue() : ProductCatalogue(data::groups) {}

// The key index is built here once, and needsTCGSupported_ is true if any group needs the flag.
ProductCatalogue::ProductCatalogue(std::span<const data::GroupRecord> groups)
    : groups_(groups), index_(std::make_shared<const KeyIndex>(groups)),
      needsTCGSupported_(std::any_of(groups.begin(), groups.end(),
                                     [](const data::GroupRecord& group) { return group.needsTCGSupported; }))
{}

// Walks both candidate lists at once as a merge, always taking the smaller entry, so keys are
// tested in run order. The entries of one group arrive together, so one variable is enough to mark
// the decided group and skip the rest of it. Example: if rule 2 of group 5 passes on key 0, the
// remaining keys and rules of group 5 are skipped and onMatch runs once for group 5.
template <typename OnMatch>
void ProductCatalogue::forEachMatch(const ProductMatchInput& input, OnMatch onMatch) const
{
    using Entry = KeyIndex::Entry;
    const std::span<const Entry> model = index_->modelKeys(input.model);
    const std::span<const Entry> other = index_->otherKeys();
    std::size_t m = 0;
    std::size_t o = 0;
    // The group whose first matching rule is found; its later keys are not tried.
    std::size_t decided = std::numeric_limits<std::size_t>::max();
    while (m < model.size() || o < other.size()) {
        const Entry& entry = o == other.size() || (m < model.size() && model[m] < other[o]) ? model[m++] : other[o++];
        if (entry.group == decided) {
            continue;
        }
        const data::GroupRecord& group = groups_[entry.group];
        const data::RuleRecord& rule = group.rules[entry.rule];
        if (passes(group, group.keys[rule.firstKey + entry.key], input)) {
            decided = entry.group;
            onMatch(group.columnSets[rule.columns]);
        }
    }
}

std::size_t ProductCatalogue::size() const
{
    return groups_.size();
}

// Group numbers start at 1, and 1 maps to the first record; 0 or a number above size() throws
// out_of_range.
ProductGroup ProductCatalogue::group(unsigned number) const
{
    if (number < 1 || number > groups_.size()) {
        throw std::out_of_range("product group number");
    }
    return ProductGroup(groups_[number - 1]);
}

// Later groups overwrite earlier ones column by column; a column that no group sets stays empty.
ProductColumns ProductCatalogue::identify(const ProductMatchInput& input) const
{
    ProductColumns result;
    forEachMatch(input, [&result](const ProductColumns& columns) { result.overwriteWith(columns); });
    return result;
}

void ProductCatalogue::apply(core::Device& device) const
{
    // No group writes a property that a group reads, so the inputs are the same for every
    // group: read them once. TCGSupported is read as soon as any group needs it; a group
    // that does not need it has no key that looks at it.
    const ProductMatchInput input = ProductMatchInput::fromDevice(device, needsTCGSupported_);
    forEachMatch(input, [&device](const ProductColumns& columns) { writeProductColumns(device, columns); });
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
                // Only ModelEquals keys are tried, because only their text is a whole model the
                // catalogue can be asked about.
                if (key.kind != ProductMatchKeyKind::ModelEquals) {
                    continue;
                }
                std::string model(key.text);
                // Example: a rule that writes product P through model M is accepted only if no
                // later group rewrites M's product; otherwise the search goes on.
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
    // An absent oem accepts any OEM. An empty product or oem column never equals the wanted text.
    return firstModelString(*this, [&](const ProductColumns& columns) {
        return columns.product == product && (!oem || columns.oem == oem);
    });
}

std::optional<std::string> ProductCatalogue::modelStringForFamily(std::string_view family) const
{
    return firstModelString(*this, [&](const ProductColumns& columns) { return columns.productFamily == family; });
}

// The catalogue and its index are built on the first call. A function-local static is initialized
// only once, even when several threads make the first call at the same time.
const ProductCatalogue& productCatalogue()
{
    // Never destroyed: returning its tables at exit only costs the exit.
    static const ProductCatalogue* const catalogue = new ProductCatalogue();
    return *catalogue;
}

// Writes only the columns that are set, so a property that no column sets keeps its current value
// on the device.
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
    // Unlike apply, this reads the TCG flag only when this one group needs it, and it writes only
    // that group's first matching rule.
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
