// The catalogue's named edge cases as one table: a drive (identity texts, and columns
// an earlier identification may have left) and the nine columns it holds after all
// 130 groups. Keys and expected values are read from the rows, never repeated here.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "CatalogueTestSupport.h"
#include "qvk/core/BrandNames.h"
#include "qvk/features/product_identifiers/ProductCatalogue.h"
#include "qvk/features/product_identifiers/ProductGroups.h"

namespace {

using namespace qvk::features::product_identifiers;
using namespace qvk::features::product_identifiers::testing;
using Kind = ProductMatchKeyKind;
using qvk::core::Device;

// Every helper reads the one catalogue that productCatalogue returns.
const ProductCatalogue& catalogue()
{
    return productCatalogue();
}

// Rules and keys are counted from 1 here, as the shapes file counts rules.
ProductMatchKey keyAt(unsigned group, std::size_t rule, std::size_t key)
{
    // Group numbers are passed unchanged. Rule and key numbers are lowered by one for the
    // zero-based accessors, so keyAt(47, 1, 1) is the first key of group 47's first rule.
    return catalogue().group(group).rule(rule - 1).key(key - 1);
}

std::string text(unsigned group, std::size_t rule, std::size_t key)
{
    // Copied into a std::string so a case can lower-case, cut or extend it.
    return std::string(keyAt(group, rule, key).text);
}

// The first key of a kind in a rule.
std::string textOfKind(unsigned group, std::size_t rule, Kind kind)
{
    // Scans the rule's keys in order and returns the first one of the given kind.
    const ProductMatchRule r = catalogue().group(group).rule(rule - 1);
    for (std::size_t k = 0; k < r.keyCount(); ++k) {
        if (r.key(k).kind == kind) {
            return std::string(r.key(k).text);
        }
    }
    // The throw fails the test that builds a case naming a kind the rule lacks.
    throw std::logic_error("no such key");
}

const ProductColumns& cols(unsigned group, std::size_t rule)
{
    // The columns this rule writes when it matches, fed to expected or over.
    return catalogue().group(group).rule(rule - 1).columns();
}

// A model text of one rule that another group's rule also lists.
std::string sharedText(unsigned group, std::size_t rule, unsigned otherGroup)
{
    // For each key of the rule, in order, searches every key of every rule of the other group. It
    // returns the first text found in both, so the choice depends on key order.
    const ProductMatchRule r = catalogue().group(group).rule(rule - 1);
    const ProductGroup other = catalogue().group(otherGroup);
    for (std::size_t k = 0; k < r.keyCount(); ++k) {
        for (std::size_t o = 0; o < other.ruleCount(); ++o) {
            const ProductMatchRule candidate = other.rule(o);
            for (std::size_t ok = 0; ok < candidate.keyCount(); ++ok) {
                if (candidate.key(ok).text == r.key(k).text) {
                    return std::string(r.key(k).text);
                }
            }
        }
    }
    // Reached when no key text is shared, which fails the case being built.
    throw std::logic_error("no shared text");
}

std::string lower(std::string s)
{
    // Passes each character as unsigned char so tolower never receives a negative value.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string chop(std::string s, std::size_t n = 1)
{
    // Drops the last n characters: chop("ABCD") is "ABC".
    return s.substr(0, s.size() - n);
}

// All nine columns empty, which is what a drive holds when no rule matched and nothing was written
// before.
DeviceColumns none()
{
    return {};
}

// Lays later's expected columns over base. A column that later sets replaces base's, and one it
// leaves empty keeps base's. With earlier as base, a rule that writes no family leaves "Earlier
// Family" in place.
DeviceColumns over(DeviceColumns base, const ProductColumns& later)
{
    const DeviceColumns next = expected(later);
    // A column is taken only when the later value holds something, so an empty later column never
    // erases an earlier one.
    const auto take = [](auto& column, const auto& value) {
        if (value) {
            column = value;
        }
    };
    take(base.vorax, next.vorax);
    take(base.orvanta, next.orvanta);
    take(base.product, next.product);
    take(base.productFamily, next.productFamily);
    take(base.oem, next.oem);
    take(base.configId, next.configId);
    take(base.multiComponentDevice, next.multiComponentDevice);
    take(base.productProtocol, next.productProtocol);
    take(base.formFactor, next.formFactor);
    return base;
}

// Columns a drive carries from an earlier identification.
const ProductColumns earlier{true,         std::nullopt, "Earlier Product",  "Earlier Family", "Earlier OEM",
                             std::nullopt, std::nullopt, "Earlier Protocol", "Earlier Form"};

// Writes the earlier columns onto the drive, as an earlier identification would have, before the
// catalogue runs.
Device withEarlier(Device device)
{
    writeProductColumns(device, earlier);
    return device;
}

// Sets TCGSupported as a byte rather than a boolean, so a value of 2 can be tried.
Device tcgByte(const std::string& model, std::uint8_t byte)
{
    Device device = deviceWith(model);
    device.setUint8(properties::TCGSupported(), byte);
    return device;
}

// Both members are functions, so catalogue lookups run only when a case is used and each call of
// drive makes a new device. The property test builds every drive twice, once for each way of
// running the catalogue.
struct EdgeCase {
    std::string name;
    std::function<Device()> drive;
    std::function<DeviceColumns()> want;
};

// Rebuilt on each call. Some rows show other readings moving one model text to another rule. With
// group 81's texts, TCG true keeps rule 1, false gives rule 8, byte 2 gives rule 9, and no
// property moves rule 15's text to rule 22. A 16-character serial of the four-letter class moves
// group 116's model to group 117 rule 21.
std::vector<EdgeCase> edgeCases()
{
    // model wraps a model-text function into a drive factory, result yields the expected columns
    // of one rule, and nothing yields none. Each captures by value because the returned functions
    // outlive this call.
    const auto model = [](std::function<std::string()> m) { return [m] { return deviceWith(m()); }; };
    const auto result = [](unsigned g, std::size_t r) { return [g, r] { return expected(cols(g, r)); }; };
    const auto nothing = [] { return none(); };
    // chop(serial16) plus one letter changes only position 16, so a row tests a single character.
    // The [=] lambdas copy it, since they outlive edgeCases.
    const std::string serial16 = "00WN000000000000";
    // Texts come from the catalogue, so each row states only how a key is changed. Its result is
    // one rule's columns, several layered with over where two groups match, or none.
    return {
        // Exact keys compare whole upper-cased strings.
        {"an exact key reported in lower case", model([] { return lower(text(47, 1, 1)); }), result(47, 1)},
        {"an exact key with a trailing blank", model([] { return text(52, 1, 1) + " "; }), nothing},
        {"an exact key cut short", model([] { return chop(text(52, 1, 1)); }), nothing},
        {"an exact key with one more character", model([] { return text(52, 1, 1) + "X"; }), nothing},
        {"a run of blanks shorter than the key's", model([] {
             // Takes whichever of the rule's second and third keys is 40 characters long when the
             // second is not.
             std::string t = keyAt(35, 3, 2).text.size() == 40 ? text(35, 3, 2) : text(35, 3, 3);
             // Removes one blank from the first run of two, leaving that run one shorter than the
             // key's.
             return t.erase(t.find("  "), 1);
         }),
         nothing},
        {"a run of blanks one longer than the key's", model([] {
             // The fourth rule's second key of group 97, whose run of blanks starts at or after
             // position 7.
             std::string t = text(97, 4, 2);
             // Adds a blank at the first blank from position 7 on, making that run one longer than
             // the key's.
             return t.insert(t.find(' ', 7), " ");
         }),
         nothing},
        {"a key of 43 characters", model([] { return text(39, 1, 1); }), result(39, 1)},
        {"its first 40 characters, a key of their own", model([] { return text(39, 1, 2); }), result(39, 1)},
        {"a model with a leading blank", model([] { return " " + text(100, 1, 1); }), nothing},

        // Model prefixes: whole prefix or longer, any case; never shorter.
        {"a model equal to a maker-string prefix", model([] { return textOfKind(42, 2, Kind::ModelStartsWith); }),
         result(42, 2)},
        {"a prefix continued, in lower case", model([] { return lower(text(42, 2, 6)) + "xyz"; }), result(42, 2)},
        {"a prefix without its last character", model([] { return chop(textOfKind(42, 2, Kind::ModelStartsWith)); }),
         nothing},
        {"a 14-character partner prefix", model([] { return text(19, 1, 1); }), result(19, 1)},
        {"that prefix's first 13 characters", model([] { return chop(text(19, 1, 1)); }), nothing},
        {"a placeholder prefix with a suffix", model([] { return text(20, 2, 3) + "ZZ"; }), result(20, 2)},
        {"a customer-name prefix continued", model([] { return text(35, 16, 2) + " EXTRA"; }), result(35, 16)},
        {"the customer-name prefix's first 15 characters", model([] { return chop(text(35, 16, 2)); }), nothing},
        {"a numbered customer name with another number", model([] {
             std::string t = text(35, 5, 1);
             // Switches the first character between 9 and 8, so the number always differs from the
             // key's.
             t[0] = t[0] == '9' ? '8' : '9';
             return t;
         }),
         nothing},
        {"the last prefix of a data-centre rule", model([] { return textOfKind(97, 4, Kind::ModelStartsWith) + "-2"; }),
         result(97, 4)},
        {"that prefix behind the maker's word",
         model([] { return "VORAX " + textOfKind(97, 4, Kind::ModelStartsWith); }), nothing},
        {"the 14-character number that prefix extends",
         model([] { return chop(textOfKind(97, 4, Kind::ModelStartsWith)); }), nothing},
        {"a prefix that also stands as an exact key", model([] { return textOfKind(124, 4, Kind::ModelStartsWith); }),
         result(124, 4)},
        {"that prefix's first 13 characters alone",
         model([] { return chop(textOfKind(124, 4, Kind::ModelStartsWith)); }), nothing},
        {"a 19-character prefix with trailing blanks", model([] { return text(54, 1, 1) + "  "; }), result(54, 1)},
        {"the next generation is a key of its own group", model([] { return text(55, 1, 1); }), result(55, 1)},

        // Firmware and serial prefixes.
        {"a firmware prefix without a model number",
         [] { return deviceWith(std::nullopt, std::nullopt, text(53, 3, 1) + "01"); }, result(53, 3)},
        {"a four-character firmware prefix, any model",
         [] { return deviceWith("ANY MODEL", std::nullopt, lower(text(56, 2, 1)) + "X"); }, result(56, 2)},
        {"a model prefix wins over the group's firmware prefix",
         [] { return deviceWith(text(53, 1, 1) + "Q", std::nullopt, text(53, 3, 1)); }, result(53, 1)},
        {"a later group's model wins over a firmware prefix",
         [] { return deviceWith(text(129, 2, 1), std::nullopt, text(53, 3, 1)); },
         [] { return over(expected(cols(53, 3)), cols(129, 2)); }},
        {"a serial prefix followed by anything",
         [] { return deviceWith(std::nullopt, lower(text(112, 1, 3)) + "12345"); }, result(112, 1)},
        {"a serial shorter than the prefix", [] { return deviceWith(std::nullopt, text(112, 1, 3).substr(0, 1)); },
         nothing},
        {"a serial with a leading blank", [] { return deviceWith(std::nullopt, " " + text(113, 1, 1) + "99"); },
         nothing},
        {"a serial with the stars a prefix holds", [] { return deviceWith(std::nullopt, text(113, 2, 1) + "777"); },
         result(113, 2)},
        {"a serial with other characters where the stars are",
         [] {
             std::string s = text(113, 2, 1) + "777";
             // The first four characters, where the prefix holds its stars, become "AB12"; the row
             // expects that no rule then matches.
             s.replace(0, 4, "AB12");
             return deviceWith(std::nullopt, s);
         },
         nothing},
        {"an ordinary serial never meets a starred prefix",
         [] {
             std::string s = text(18, 1, 3);
             // Replacing the stars with zeros turns the prefix into an ordinary serial, which must
             // match no starred rule.
             std::replace(s.begin(), s.end(), '*', '0');
             return deviceWith(std::nullopt, s);
         },
         nothing},
        {"a serial prefix over a maker's module", [] { return deviceWith(text(109, 2, 1), text(112, 1, 1) + "ABC"); },
         [] { return over(expected(cols(109, 2)), cols(112, 1)); }},

        // TCG support.
        {"a plain string, TCG reading true",
         [] { return deviceWith(text(81, 1, 1), std::nullopt, std::nullopt, true); }, result(81, 1)},
        {"a plain string, TCG reading false",
         [] { return deviceWith(text(81, 1, 1), std::nullopt, std::nullopt, false); }, result(81, 8)},
        {"a plain string, no TCG property", model([] { return text(81, 15, 1); }), result(81, 22)},
        {"a plain string, TCG byte 2", [] { return tcgByte(text(81, 2, 1), 2); }, result(81, 9)},
        {"a small second-suffix form, TCG true",
         [] { return deviceWith(text(81, 57, 1), std::nullopt, std::nullopt, true); }, result(81, 57)},
        {"a small second-suffix form, TCG false",
         [] { return deviceWith(text(81, 58, 1), std::nullopt, std::nullopt, false); }, nothing},
        {"a small second-suffix form, no TCG property", model([] { return text(81, 69, 1); }), nothing},
        {"a small second-suffix form, TCG byte 2", [] { return tcgByte(text(81, 70, 1), 2); }, nothing},
        {"a worded form, whatever TCG reads",
         [] { return deviceWith(text(81, 29, 1), std::nullopt, std::nullopt, false); }, result(81, 29)},

        // Serial patterns.
        {"a listed model, a 14-character serial of the narrow class",
         [] { return deviceWith(text(116, 19, 1), "00WN0000000000"); }, result(116, 19)},
        {"the same serial one character short", [] { return deviceWith(text(116, 19, 1), "00WN000000000"); }, nothing},
        {"the serial in lower case", [] { return deviceWith(text(116, 19, 1), "00wn0000000000"); }, result(116, 19)},
        {"a wide-class letter passes the rule's wide key",
         [] { return deviceWith(text(116, 19, 1), "00WP0000000000"); }, result(116, 19)},
        {"a letter of the four-letter class passes the later group",
         [] { return deviceWith(text(116, 19, 1), "00WR000000000000"); }, result(117, 21)},
        {"the second range at position 16", [=] { return deviceWith(text(116, 27, 1), chop(serial16) + "L"); },
         result(116, 27)},
        {"the first range at position 16", [=] { return deviceWith(text(116, 27, 1), chop(serial16) + "F"); },
         result(116, 28)},
        {"a letter outside both ranges", [=] { return deviceWith(text(116, 27, 1), chop(serial16) + "Z"); }, nothing},
        {"a digit at position 16", [=] { return deviceWith(text(116, 27, 1), chop(serial16) + "5"); }, nothing},
        {"a marked string with a wide-class letter", [] { return deviceWith(text(116, 1, 2), "00WP0000000000"); },
         result(116, 1)},
        {"a listed model with a trailing blank", [] { return deviceWith(text(116, 19, 1) + " ", "00WN0000000000"); },
         nothing},

        // Model strings that several groups list: the later group's values stand.
        {"a string of three groups", model([] { return text(3, 1, 1); }), result(4, 1)},
        {"a string of two groups, both customer-less", model([] { return text(4, 1, 2); }), result(4, 1)},
        {"a string of two groups, both for the maker's own build", model([] { return sharedText(3, 2, 4); }),
         result(4, 2)},
        {"a part number of two second-brand groups", model([] { return sharedText(35, 8, 15); }), result(35, 8)},
        {"a string of two groups with one marketing name", model([] { return sharedText(8, 2, 6); }), result(8, 2)},
        {"a string of two groups with two marketing names", model([] { return sharedText(8, 2, 11); }), result(11, 2)},

        // Columns a rule does not write keep what the drive had.
        {"a second-brand rule keeps the maker's columns", [] { return withEarlier(deviceWith(text(46, 7, 1))); },
         [] { return over(expected(earlier), cols(46, 7)); }},
        {"a rule without a family keeps the earlier one", [] { return withEarlier(deviceWith(text(123, 1, 2))); },
         [] { return over(expected(earlier), cols(123, 1)); }},
        {"engineering units write no customer or form factor", [] { return withEarlier(deviceWith(text(109, 1, 1))); },
         [] { return over(expected(earlier), cols(109, 1)); }},
        {"a second-brand rule over an earlier maker's match", [] { return withEarlier(deviceWith(text(77, 1, 3))); },
         [] { return over(expected(earlier), cols(77, 1)); }},

        // Named rows.
        {"a UART engineering unit", model([] { return text(1, 1, 1); }), result(1, 1)},
        {"a form factor from one customer's rule", model([] { return text(25, 5, 1); }), result(25, 5)},
        {"the same customer's rule without one", model([] { return text(25, 6, 1); }), result(25, 6)},
        {"the placeholder model", model([] { return "dummy"; }), result(130, 1)},
        {"a hybrid module of the maker's own build", model([] { return text(74, 1, 1); }), result(74, 1)},
        {"the module with the first customer's letter", model([] { return text(74, 2, 1); }), result(74, 2)},
        {"the module with the second customer's other letter", model([] { return text(74, 4, 2); }), result(74, 4)},
        {"a module string that the firmware store also tests",
         model([] { return "K71 QDXMWTRV4418T NVME VORAX 1024GB"; }), result(74, 3)},
        {"the other family's store string, in lower case", model([] { return "k71 qdxmwtrv4417te nvme vorax 32gb"; }),
         result(26, 3)},
        {"a module's bare 512 GB number", model([] { return text(95, 2, 2); }), result(95, 2)},
        {"a module's bare 256 GB number", model([] { return text(95, 1, 1).substr(6); }), nothing},
        {"a module's bare number with the second customer's letter", model([] { return text(95, 9, 3); }),
         result(95, 9)},
        {"a long string of a model number with no short key", model([] { return text(93, 5, 1).substr(0, 20); }),
         nothing},
        {"no identity texts at all", [] { return Device(); }, nothing},
    };
}

// Each case's drive goes through matchAllProductGroups. A mismatch prints both column sets through
// describe along with the case name.
TEST(CatalogueEdgeCaseTest, DrivesEndTheCatalogueWithTheExpectedColumns)
{
    for (const EdgeCase& c : edgeCases()) {
        Device device = c.drive();
        matchAllProductGroups(device);
        const DeviceColumns want = c.want();
        EXPECT_EQ(want, columnsOf(device))
            << c.name << "\n  got  " << describe(columnsOf(device)) << "\n  want " << describe(want);
    }
}

// The whole catalogue reads a drive's identity once; group by group, each group reads
// it afresh. Both must leave every property the same, byte for byte.
TEST(CatalogueEdgeCaseTest, TheWholeCatalogueLeavesWhatItsGroupsLeaveOneByOne)
{
    // Maps every property key to its type and raw bytes, so equal snapshots have the same keys,
    // the same types and the same bytes.
    const auto snapshot = [](const Device& device) {
        std::map<std::string, std::pair<std::string, std::vector<std::uint8_t>>> all;
        for (const auto& [key, property] : device.properties) {
            const std::uint8_t* data = property.getData();
            all[key] = {property.getType(), std::vector<std::uint8_t>(data, data + property.getSize())};
        }
        return all;
    };
    for (const EdgeCase& c : edgeCases()) {
        Device whole = c.drive();
        // apply runs once over the whole catalogue. The second drive is built fresh and goes
        // through each group, numbered 1 to size inclusive.
        catalogue().apply(whole);
        Device oneByOne = c.drive();
        for (unsigned number = 1; number <= catalogue().size(); ++number) {
            matchProductGroup(oneByOne, catalogue().group(number));
        }
        EXPECT_EQ(snapshot(oneByOne), snapshot(whole)) << c.name;
    }
}

TEST(CatalogueEdgeCaseTest, GroupsAloneDecideTheirOwnCases)
{
    using namespace qvk::features::product_identifiers::vorax_ssd;
    // A letter that no rule of the module's group appends.
    Device other = deviceWith(text(74, 1, 1) + "Q");
    // Group 74 run alone, with Q appended to its first key, leaves every column empty.
    matchProductGroup074(other);
    EXPECT_EQ(none(), columnsOf(other));
    // The next generation digit is not matched by the earlier group's prefixes.
    Device next = deviceWith(text(55, 1, 1));
    // Group 55's first key matches nothing in group 54, but matches when group 55 runs alone.
    matchProductGroup054(next);
    EXPECT_EQ(none(), columnsOf(next));
    matchProductGroup055(next);
    EXPECT_EQ(expected(cols(55, 1)), columnsOf(next));
}

TEST(CatalogueEdgeCaseTest, RowsHoldTheStatedRelations)
{
    // The maker's build and the firm's build of one capacity share a configuration.
    EXPECT_EQ(cols(95, 1).configId, cols(95, 10).configId);
    EXPECT_EQ(cols(95, 3).configId, cols(95, 12).configId);
    // The key of rule 12 ends in "1TB", and its configuration id ends in "_1024".
    EXPECT_EQ(std::string_view("1TB"), keyAt(95, 12, 1).text.substr(keyAt(95, 12, 1).text.size() - 3));
    EXPECT_TRUE(cols(95, 12).configId->ends_with("_1024"));
    // The generic marketing name is the maker's word and "SSD".
    EXPECT_EQ(std::string_view(qvk::constants::MARKETING_GENERIC), cols(45, 1).productFamily);
    // The firmware store's four model strings are keys of the two module groups.
    for (const char* store : {"K71 QDXMWTRV4417TE NVME VORAX 32GB", "K71 QDXMWTRV4418TE NVME VORAX 32GB"}) {
        // identify on the bare model text returns the matching rule's columns. Each store string
        // must land on group 26 rule 3 or on group 74 rule 3.
        EXPECT_EQ(cols(26, 3), catalogue().identify(ProductMatchInput::fromTexts(store))) << store;
    }
    for (const char* store : {"K71 QDXMWTRV4417T NVME VORAX 512GB", "K71 QDXMWTRV4418T NVME VORAX 1024GB"}) {
        EXPECT_EQ(cols(74, 3), catalogue().identify(ProductMatchInput::fromTexts(store))) << store;
    }
    // The two module groups name different products.
    EXPECT_NE(cols(26, 3).product, cols(74, 3).product);
}

} // namespace
