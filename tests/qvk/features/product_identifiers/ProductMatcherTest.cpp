// The matching mechanism on small hand-made catalogues: key order and first match,
// upper-casing, the six key kinds, column writes across groups.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CatalogueTestSupport.h"
#include "qvk/core/BrandNames.h"
#include "qvk/core/ProductConstants.h"
#include "qvk/features/product_identifiers/ProductCatalogue.h"
#include "qvk/features/product_identifiers/ProductCatalogueData.h"
#include "qvk/features/product_identifiers/ProductLists.h"

namespace {

using namespace qvk::features::product_identifiers;
using namespace qvk::features::product_identifiers::testing;
using Kind = ProductMatchKeyKind;
using qvk::core::Device;

// `pattern` is used only by serial-pattern keys, and `tcg` only by TCG keys.
struct TestKey {
    Kind kind;
    std::string text;
    std::string pattern = {};
    bool tcg = false;
};

struct TestRule {
    std::vector<TestKey> keys;
    ProductColumns columns;
};

// Builds the catalogue's own record form from readable rows.
class HandMadeCatalogue {
public:
    explicit HandMadeCatalogue(const std::vector<std::vector<TestRule>>& groups)
    {
        // Reserving up front means no `Storage` is moved while later groups are added.
        storage_.reserve(groups.size());
        for (const std::vector<TestRule>& rules : groups) {
            Storage& s = storage_.emplace_back();
            // Pattern indices are stored in a one-byte operand, and the views in `patterns` are
            // taken only after every text of the group has been pushed.
            s.patternTexts.reserve(32);
            for (const TestRule& rule : rules) {
                // Each rule record holds its first key index, its key count and its column index,
                // all offsets into this group's own arrays narrowed to 16 bits.
                s.rules.push_back({static_cast<std::uint16_t>(s.keys.size()),
                                   static_cast<std::uint16_t>(rule.keys.size()),
                                   static_cast<std::uint16_t>(s.columns.size())});
                s.columns.push_back(rule.columns);
                for (const TestKey& key : rule.keys) {
                    // For TCG keys the operand carries the expected flag as 1 or 0; for
                    // serial-pattern keys it is replaced by the key's index into the group's
                    // pattern list.
                    std::uint8_t operand = key.tcg ? 1 : 0;
                    if (key.kind == Kind::ModelEqualsAndSerialPattern) {
                        operand = static_cast<std::uint8_t>(s.patternTexts.size());
                        s.patternTexts.push_back(key.pattern);
                    }
                    // A key record points at its text by offset into the group's concatenated
                    // `text` and a one-byte length.
                    s.keys.push_back({static_cast<std::uint16_t>(s.text.size()),
                                      static_cast<std::uint8_t>(key.text.size()), key.kind, operand});
                    s.text += key.text;
                    // A group is marked as needing the TCG flag as soon as any of its keys is a
                    // TCG kind.
                    s.needsTCG = s.needsTCG || key.kind == Kind::ModelEqualsAndTCGSupported;
                }
            }
            for (const std::string& p : s.patternTexts) {
                s.patterns.push_back(p);
            }
        }
        for (std::size_t i = 0; i < storage_.size(); ++i) {
            const Storage& s = storage_[i];
            records_.push_back(
                {static_cast<std::uint16_t>(i + 1), s.needsTCG, s.text, s.keys, s.rules, s.columns, s.patterns});
        }
        catalogue_ = ProductCatalogue(records_);
    }

    const ProductCatalogue& catalogue() const { return catalogue_; }
    ProductGroup group(unsigned number) const { return catalogue_.group(number); }

private:
    struct Storage {
        std::string text;
        std::vector<data::KeyRecord> keys;
        std::vector<data::RuleRecord> rules;
        std::vector<ProductColumns> columns;
        std::vector<std::string> patternTexts;
        std::vector<std::string_view> patterns;
        bool needsTCG = false;
    };
    std::vector<Storage> storage_;
    std::vector<data::GroupRecord> records_;
    ProductCatalogue catalogue_;
};

// Sets `vorax` false, `orvanta` true and the given family, leaving `product` unset and every later
// column value-initialized.
ProductColumns family(const char* name)
{
    return {false, true, std::nullopt, name};
}

// Returns the selected rule's number, which counts from 1, or 0 when no rule passes.
std::size_t selectedRule(const ProductGroup& group, const ProductMatchInput& input)
{
    const auto rule = group.match(input);
    return rule ? rule->number() : 0;
}

TEST(ProductMatcherTest, TheFirstPassingKeyInRuleAndKeyOrderSelectsItsRule)
{
    const HandMadeCatalogue made({{
        {{{Kind::ModelEquals, "ALPHA"}}, family("first")},
        {{{Kind::ModelEquals, "BETA"}, {Kind::ModelStartsWith, "ALP"}}, family("second")},
        {{{Kind::ModelEquals, "BETA"}, {Kind::ModelEquals, "GAMMA"}}, family("third")},
    }});
    const ProductGroup group = made.group(1);
    struct Case {
        const char* model;
        std::size_t rule;
    };
    // "ALPHA " fails the exact key but passes rule 2's "ALP" prefix. "Beta", once upper-cased,
    // passes rule 2's "BETA" before rule 3's identical key is reached. "AL" is shorter than every
    // prefix, so no rule is selected.
    for (const Case c : {Case{"ALPHA", 1}, Case{"alpha", 1}, Case{"ALPHABET", 2}, Case{"Beta", 2}, Case{"GAMMA", 3},
                         Case{"ALPHA ", 2}, Case{"AL", 0}, Case{"", 0}}) {
        EXPECT_EQ(c.rule, selectedRule(group, ProductMatchInput::fromTexts(c.model))) << c.model;
    }
}

TEST(ProductMatcherTest, InputsAreUpperCasedCopiesAndTheDeviceKeepsItsTexts)
{
    // Only ASCII letters change case; the byte `\xe9` and the punctuation stay as they are.
    const ProductMatchInput input = ProductMatchInput::fromTexts("ab-c\xe9z", "s/n 1", "fw.a");
    EXPECT_EQ("AB-C\xe9Z", input.model);
    EXPECT_EQ("S/N 1", input.serial);
    EXPECT_EQ("FW.A", input.firmware);

    const HandMadeCatalogue made({{{{{Kind::ModelEquals, "MODEL X"}}, family("named")}}});
    Device device = deviceWith("model x", "serial", "fw1");
    made.catalogue().apply(device);
    EXPECT_EQ(std::optional<std::string>("named"), columnsOf(device).productFamily);
    // Matching reads upper-cased copies, so the device's own texts stay in their original case.
    EXPECT_EQ("model x", device.getString(properties::ModelNumber()));
    EXPECT_EQ("serial", device.getString(properties::SerialNumber()));
    EXPECT_EQ("fw1", device.getString(properties::Firmware()));
}

TEST(ProductMatcherTest, PrefixKeysCompareTheirLengthWithoutCaseAndNoWildcard)
{
    struct Case {
        Kind kind;
        const char* prefix;
        ProductMatchInput input;
        bool passes;
    };
    const auto model = [](std::string m) { return ProductMatchInput::fromTexts(std::move(m)); };
    const auto serial = [](std::string s) { return ProductMatchInput::fromTexts("", std::move(s)); };
    const auto firmware = [](std::string f) { return ProductMatchInput::fromTexts("", "", std::move(f)); };
    // The string literal is split at `"AB\0" "12"` so that `\0` is not read as the octal escape
    // `\012`. That gives five characters with a NUL at index 2, which must fail "AB12" because
    // comparison does not stop at the NUL. The "**X1" asterisks are literal, and " 7Q1" shows that
    // a leading space is not trimmed.
    const Case cases[] = {
        {Kind::ModelStartsWith, "AB12", model("ab12"), true},
        {Kind::ModelStartsWith, "AB12", model("AB12 and more"), true},
        {Kind::ModelStartsWith, "AB12", model("AB1"), false},
        {Kind::ModelStartsWith, "AB12",
         model(std::string("AB\0"
                           "12",
                           5)),
         false},
        {Kind::ModelStartsWith, "AB12", serial("AB12"), false},
        {Kind::SerialStartsWith, "**X1", serial("**x1789"), true},
        {Kind::SerialStartsWith, "**X1", serial("00X1789"), false},
        {Kind::SerialStartsWith, "7Q", serial(" 7Q1"), false},
        {Kind::SerialStartsWith, "7Q", model("7Q1"), false},
        {Kind::FirmwareStartsWith, "1B2C", firmware("1b2c0003"), true},
        {Kind::FirmwareStartsWith, "1B2C", firmware("1B2"), false},
        {Kind::FirmwareStartsWith, "1B2C", model("1B2C"), false},
    };
    for (const Case& c : cases) {
        const ProductMatchKey key{c.kind, c.prefix};
        EXPECT_EQ(c.passes, key.matches(c.input))
            << c.prefix << " against " << c.input.model << "|" << c.input.serial << "|" << c.input.firmware;
    }
}

TEST(ProductMatcherTest, SerialPatternKeysNeedTheModelAndAWholeSerialMatch)
{
    // The middle key's pattern "[A-" is malformed; it is expected to fail rather than stop the
    // search.
    const HandMadeCatalogue made({{
        {{{Kind::ModelEqualsAndSerialPattern, "M1", "..W[MN]..*"},
          {Kind::ModelEqualsAndSerialPattern, "M1", "[A-"},
          {Kind::ModelEqualsAndSerialPattern, "M1", "..W[RS]"}},
         family("patterned")},
        {{{Kind::ModelEqualsAndSerialPattern, "M2", "..W[MN]..*"}}, family("fallback")},
    }});
    const ProductGroup group = made.group(1);
    struct Case {
        const char* model;
        const char* serial;
        std::size_t rule;
    };
    // "..W[MN]..*" needs at least five characters (two of any, W, M or N, one more), so "00WN"
    // falls short. "00WR" skips the malformed key and passes the third one.
    const Case cases[] = {
        {"M1", "00WN00", 1},                      // the first pattern
        {"m1", "00wn00", 1},                      // both texts upper-cased
        {"M1", "00WN", 0},                        // one character below the pattern's minimum
        {"M1", "00WR", 1},                        // the invalid pattern fails, the next key passes
        {"M1", "00WRX", 0},                       // a pattern without ".*" must match the whole serial
        {"M2", "00WM00", 2}, {"M3", "00WN00", 0}, // the model decides before any pattern
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.rule, selectedRule(group, ProductMatchInput::fromTexts(c.model, c.serial)))
            << c.model << " " << c.serial;
    }
}

TEST(ProductMatcherTest, TCGKeysReadTheFlagAsTrueOnlyForAFirstByteOfOne)
{
    const HandMadeCatalogue made({{
        {{{Kind::ModelEqualsAndTCGSupported, "SED", "", true}}, family("with TCG")},
        {{{Kind::ModelEqualsAndTCGSupported, "SED", "", false}}, family("without TCG")},
    }});
    // The group reports needing the flag because one of its keys is a TCG kind.
    EXPECT_TRUE(made.group(1).needsTCGSupported());
    const auto familyOf = [&](Device device) {
        made.catalogue().apply(device);
        return columnsOf(device).productFamily.value_or("none");
    };
    // A value of 2 is neither a stored `true` nor 1, so it must read as not supported.
    Device byteTwo = deviceWith("SED");
    byteTwo.setUint8(properties::TCGSupported(), 2);
    Device empty = deviceWith("SED");
    // The property is present but carries no data, which must also read as not supported.
    empty.properties.add(properties::TCGSupported());
    EXPECT_EQ("with TCG", familyOf(deviceWith("sed", std::nullopt, std::nullopt, true)));
    EXPECT_EQ("without TCG", familyOf(deviceWith("SED", std::nullopt, std::nullopt, false)));
    EXPECT_EQ("without TCG", familyOf(deviceWith("SED")));
    EXPECT_EQ("without TCG", familyOf(byteTwo));
    EXPECT_EQ("without TCG", familyOf(empty));
    // "SED2" is not equal to "SED", so neither rule matches even with the flag set.
    EXPECT_EQ("none", familyOf(deviceWith("SED2", std::nullopt, std::nullopt, true)));
}

TEST(ProductMatcherTest, EveryGroupRunsAndALaterMatchOverwritesOnlyItsColumns)
{
    const ProductColumns makers{true, std::nullopt, "Code", "Family One", "Customer", "a1BC_256", true, "NVME", "M_2"};
    const HandMadeCatalogue made({
        {{{{Kind::ModelEquals, "SHARED"}}, makers}},
        {{{{Kind::ModelEquals, "OTHER"}}, family("Family Two")}},
        {{{{Kind::ModelEquals, "SHARED"}}, family("Family Three")}},
        {{{{Kind::SerialStartsWith, "S9"}}, {false, true}}},
    });
    // Group 1 writes all nine columns. Group 2 does not match. Group 3 rewrites `vorax`, `orvanta`
    // and the family. Group 4 passes on serial prefix "S9" and sets only `vorax` false and
    // `orvanta` true. Every other column keeps group 1's value.
    Device device = deviceWith("shared", "S9-1");
    made.catalogue().apply(device);
    DeviceColumns want = expected(makers);
    want.vorax = false;
    want.orvanta = true;
    want.productFamily = "Family Three";
    EXPECT_EQ(want, columnsOf(device)) << describe(columnsOf(device));
    // `identify` must give the same overlay as an input-only result, without a device.
    EXPECT_EQ(made.catalogue().identify(ProductMatchInput::fromTexts("shared", "S9-1")),
              (ProductColumns{false, true, "Code", "Family Three", "Customer", "a1BC_256", true, "NVME", "M_2"}));
}

// The whole catalogue looks a drive's model up instead of trying every key; it must
// select in every group the rule that the group alone selects, whatever the order of
// prefix and whole-model keys, texts that share their end and middle, a model that
// several rules and groups hold, and an empty model.
TEST(ProductMatcherTest, TheWholeCatalogueSelectsWhatEachGroupSelectsAlone)
{
    // Both texts are 29 characters long and differ only in their first character, sharing middle
    // and end, so a lookup that compares only part of a text would confuse them.
    const std::string shared(20, 'Q');
    const std::string alike1 = "A" + shared + "END-SAME";
    const std::string alike2 = "B" + shared + "END-SAME";
    const HandMadeCatalogue made({
        {
            {{{Kind::ModelStartsWith, "PRE"}}, family("g1 prefix first")},
            {{{Kind::ModelEquals, "PREFIXED"}, {Kind::ModelEquals, alike1}}, family("g1 exact later")},
            {{{Kind::SerialStartsWith, "S1"}, {Kind::ModelEquals, alike2}}, family("g1 serial or alike")},
        },
        {
            {{{Kind::ModelEqualsAndSerialPattern, "PATTERNED", "[A-"},
              {Kind::ModelEqualsAndSerialPattern, "PATTERNED", "S2.*"}},
             family("g2 pattern")},
            {{{Kind::ModelEquals, "PATTERNED"}, {Kind::FirmwareStartsWith, "F9"}}, family("g2 fallback")},
            {{{Kind::ModelEquals, ""}}, family("g2 no model")},
        },
        {
            {{{Kind::ModelEqualsAndTCGSupported, "PREFIXED", "", true}}, family("g3 tcg")},
            {{{Kind::ModelEquals, alike2}, {Kind::ModelEquals, "PREFIXED"}}, {true, false, "Code3"}},
        },
        {
            {{{Kind::ModelEquals, alike1}}, {std::nullopt, true, std::nullopt, std::nullopt, "OEM4"}},
            {{{Kind::SerialStartsWith, "S"}}, family("g4 any S serial")},
        },
    });
    struct Case {
        std::string model;
        std::string serial;
        std::string firmware;
        bool tcg;
    };
    // For example, "PRE" passes only g1's prefix key, and an empty model passes g2's rule 3.
    // "prefixed" with serial "S1" and the flag set selects g1 rule 1, g3 rule 1 and g4 rule 2.
    const Case cases[] = {
        {"PREFIXED", "", "", false},
        {"prefixed", "S1", "", true},
        {alike1, "", "", false},
        {alike2, "", "", false},
        {alike2, "S1X", "", false},
        {"A" + shared + "END-SAMF", "", "", false},
        {"PATTERNED", "S2X", "", false},
        {"PATTERNED", "T2", "F9", false},
        {"OTHER", "T2", "F91", false},
        {"", "", "", false},
        {"", "S", "", true},
        {"PRE", "", "", false},
    };
    for (const Case& c : cases) {
        const ProductMatchInput input = ProductMatchInput::fromTexts(c.model, c.serial, c.firmware, c.tcg);
        // The first reference result: each group matched on its own, with its columns overlaid in
        // group order.
        ProductColumns oneByOne;
        for (unsigned number = 1; number <= made.catalogue().size(); ++number) {
            if (const auto rule = made.group(number).match(input)) {
                oneByOne.overwriteWith(rule->columns());
            }
        }
        EXPECT_EQ(oneByOne, made.catalogue().identify(input)) << c.model << "|" << c.serial << "|" << c.firmware;

        Device whole = deviceFor(input);
        made.catalogue().apply(whole);
        Device alone = deviceFor(input);
        // The second reference writes to a device group by group, to compare against one `apply`
        // of the whole catalogue.
        for (unsigned number = 1; number <= made.catalogue().size(); ++number) {
            matchProductGroup(alone, made.group(number));
        }
        EXPECT_EQ(columnsOf(alone), columnsOf(whole)) << c.model << "|" << c.serial << "|" << c.firmware;
    }
}

TEST(ProductMatcherTest, ADeviceThatNoRuleMatchesKeepsEveryProperty)
{
    Device device = deviceWith("UNLISTED", "SERIAL", "FW", true);
    // Columns already written beforehand must survive a device that matches no rule, not be
    // cleared.
    writeProductColumns(device, {true, false, "Earlier", "Earlier Family", "Earlier OEM", "cfg", false, "SATA", "2.5"});
    const auto before = device.properties;
    matchAllProductGroups(device);
    ASSERT_EQ(before.size(), device.properties.size());
    // Every property is compared by its raw bytes, so a change of type or length also fails.
    for (const auto& [key, property] : before) {
        const auto after = device.properties.find(key);
        ASSERT_NE(device.properties.end(), after) << key;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(property.getData()), property.getSize()),
                  std::string(reinterpret_cast<const char*>(after->second.getData()), after->second.getSize()))
            << key;
    }
}

TEST(ProductMatcherTest, OutOfRangeNumbersAreRefused)
{
    const ProductCatalogue& catalogue = productCatalogue();
    EXPECT_THROW(catalogue.group(0), std::out_of_range);
    // The shipped catalogue has groups 1 to 130, so both 0 and 131 throw. Rule and key indices
    // start at 0, and the count itself is the first invalid index.
    EXPECT_THROW(catalogue.group(131), std::out_of_range);
    const ProductGroup group = catalogue.group(130);
    EXPECT_THROW(group.rule(group.ruleCount()), std::out_of_range);
    EXPECT_THROW(group.rule(0).key(group.rule(0).keyCount()), std::out_of_range);
}

TEST(ProductCatalogueLookupTest, EveryCodeNameTheCatalogueWritesHasAModelString)
{
    const ProductCatalogue& catalogue = productCatalogue();
    // A round trip: the model string found for each listed product must be identified as that same
    // product.
    for (const product_lists::GroupProduct& entry : product_lists::catalogueProducts) {
        const auto model = catalogue.modelStringForProduct(entry.product);
        ASSERT_TRUE(model) << entry.product;
        EXPECT_EQ(entry.product, catalogue.identify(ProductMatchInput::fromTexts(*model)).product) << *model;
    }
    const std::string_view hybrid = product_lists::productOfGroup(74);
    // Passing a customer selects that customer's model string for the product, and identifying
    // that string must report both the product and the customer as `oem`.
    const auto kelmBuild = catalogue.modelStringForProduct(hybrid, qvk::constants::CUSTOMER_KELM);
    ASSERT_TRUE(kelmBuild);
    const ProductColumns columns = catalogue.identify(ProductMatchInput::fromTexts(*kelmBuild));
    EXPECT_EQ(hybrid, columns.product);
    EXPECT_EQ(std::string_view(qvk::constants::CUSTOMER_KELM), columns.oem);
    // An unknown product yields an empty optional rather than throwing.
    EXPECT_FALSE(catalogue.modelStringForProduct("No Such Product"));

    // Looking up by family works the same way: the model string found must be identified with that
    // family.
    const auto named = catalogue.modelStringForFamily(qvk::constants::MARKETING_LUMORA_TM_SSD_M150_SERIES);
    ASSERT_TRUE(named);
    EXPECT_EQ(std::string_view(qvk::constants::MARKETING_LUMORA_TM_SSD_M150_SERIES),
              catalogue.identify(ProductMatchInput::fromTexts(*named)).productFamily);
}

} // namespace
