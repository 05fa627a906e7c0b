// Checks the generated catalogue rows against the hand-written transcription of their
// shapes (tests/data/product_identifiers/catalogue_shapes.txt) and against the
// invariants that the matcher and its callers rely on.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "CatalogueTestSupport.h"
#include "qvk/core/BrandNames.h"
#include "qvk/core/ProductConstants.h"
#include "qvk/features/product_identifiers/ProductCatalogue.h"
#include "qvk/features/product_identifiers/ProductLists.h"

namespace {

using namespace qvk::features::product_identifiers;
using namespace qvk::features::product_identifiers::testing;
namespace constants = qvk::constants;
using Kind = ProductMatchKeyKind;

// --- The transcription ----------------------------------------------------------------

struct KeyRun {
    // Which key kind the run stands for, taken from the run's leading letters, such as eq for
    // ModelEquals or tcg for ModelEqualsAndTCGSupported.
    Kind kind;
    // How many keys in a row the run covers; a run like eq3 matches the next three keys of the
    // rule in order.
    int count = 0;
    // Key text length bounds for eq, mp, sp and fp runs; a single number sets both bounds to the
    // same value, and a zero minimum skips the length check.
    std::size_t minLength = 0; // 0: not stated
    std::size_t maxLength = 0;
    // Keys with the same role must share one serial pattern across the whole catalogue, and keys
    // with different roles must have different patterns.
    std::string role;    // serial pattern role
    bool marked = false; // model text continues the rule's first model text
    // Only read for tcg runs, whose token must end in /0 or /1.
    bool expectedTCG = false;
};

// One transcribed rule: its key runs in key order, the expected column labels, and the
// cross-checks described by covers and twin.
struct RuleShape {
    // One-based rule number inside its group; readShapes requires the numbers to run 1, 2, 3 with
    // no gaps.
    int number = 0;
    // Line in the shapes file, kept for error messages.
    int line = 0;
    std::vector<KeyRun> runs;
    // Expected number of the rule's whole-model keys that begin with one of the same rule's
    // ModelStartsWith prefixes.
    int covers = 0;
    int twin = 0; // rule with the same model texts
    // Column label to value; a column written without '=' maps to an empty string, and only the
    // presence of its name is tested.
    std::map<std::string, std::string> columns;
};

// One group line of the transcription plus the rules that follow it up to the next group line.
struct GroupShape {
    int number = 0;
    bool tcg = false;
    // Length bounds applied to every whole-model key of the group; zero means none were stated.
    std::size_t minLength = 0;
    std::size_t maxLength = 0;
    // Expected number of distinct whole-model and prefix texts in the group; -1 when the line
    // gives no distinct= value, which skips the check.
    int distinct = -1;
    std::vector<RuleShape> rules;
};

// Inclusive range of group numbers and the number of distinct model texts expected across all of
// them together.
struct Span {
    int first;
    int last;
    int distinct;
};

// Everything parsed from the shapes file: named totals, the expected multi-group overlaps of model
// texts, the spans, and the groups by number.
struct Shapes {
    std::map<std::string, long> totals;
    // Key is the exact set of groups that share a model text; value is how many texts are shared
    // by exactly that set.
    std::map<std::set<int>, int> overlaps;
    std::vector<Span> spans;
    std::map<int, GroupShape> groups;
};

// Throws instead of returning, so callers can use it as the last statement of a branch that would
// otherwise need a value.
[[noreturn]] void bad(int line, const std::string& what)
{
    throw std::runtime_error("catalogue_shapes.txt line " + std::to_string(line) + ": " + what);
}

// Parses either "N" as {N, N} or "A-B" as {A, B}; for example "12-40" gives {12, 40}. No check is
// made that A is not larger than B.
std::pair<std::size_t, std::size_t> lengthRange(const std::string& text, int line)
{
    const std::size_t dash = text.find('-');
    try {
        if (dash == std::string::npos) {
            const std::size_t n = std::stoul(text);
            return {n, n};
        }
        return {std::stoul(text.substr(0, dash)), std::stoul(text.substr(dash + 1))};
    } catch (const std::exception&) {
        bad(line, "bad length " + text);
    }
}

// Turns one rule token into a KeyRun. For example "mp2/6-9" gives ModelStartsWith, count 2,
// lengths 6 to 9; "pat1/S+" gives a marked pattern run with role "S"; "tcg4/0" gives four keys
// expecting TCG support to be false.
KeyRun parseRun(const std::string& token, int line)
{
    // The kind name, a count, and an optional suffix after '/' whose meaning depends on the kind.
    static const std::regex form(R"(^(eq|mp|sp|fp|pat|tcg)(\d+)(?:/(\S+))?$)");
    static const std::map<std::string, Kind> kinds{{"eq", Kind::ModelEquals},
                                                   {"mp", Kind::ModelStartsWith},
                                                   {"sp", Kind::SerialStartsWith},
                                                   {"fp", Kind::FirmwareStartsWith},
                                                   {"pat", Kind::ModelEqualsAndSerialPattern},
                                                   {"tcg", Kind::ModelEqualsAndTCGSupported}};
    std::smatch m;
    if (!std::regex_match(token, m, form)) {
        bad(line, "bad key run " + token);
    }
    KeyRun run;
    run.kind = kinds.at(m[1]);
    run.count = std::stoi(m[2]);
    const std::string extra = m[3];
    if (run.kind == Kind::ModelEqualsAndSerialPattern) {
        // A trailing '+' on a pattern role marks keys whose model text must extend the rule's
        // first key text; the '+' itself is not part of the role.
        run.marked = !extra.empty() && extra.back() == '+';
        run.role = run.marked ? extra.substr(0, extra.size() - 1) : extra;
    } else if (run.kind == Kind::ModelEqualsAndTCGSupported) {
        if (extra != "0" && extra != "1") {
            bad(line, "a TCG run needs /0 or /1");
        }
        run.expectedTCG = extra == "1";
    } else if (!extra.empty()) {
        // Only for eq, mp, sp and fp runs does the suffix give length bounds; without a suffix
        // they stay zero.
        std::tie(run.minLength, run.maxLength) = lengthRange(extra, line);
    }
    return run;
}

// Reads the shapes file line by line. Text after '#' is dropped, blank lines are skipped, and the
// first word picks the kind of line: totals, overlap, span, group, or else a rule of the most
// recent group.
Shapes readShapes()
{
    // An environment variable can point the test at another data root; otherwise the path is
    // relative to the working directory.
    const char* root = std::getenv("MARLUX_TEST_DATA");
    const std::string path = std::string(root ? root : "tests/data") + "/product_identifiers/catalogue_shapes.txt";
    std::ifstream file(path);
    if (!file) {
        throw std::runtime_error("cannot read " + path);
    }
    Shapes shapes;
    // std::map never moves its elements, so this pointer into shapes.groups stays valid while
    // later group lines add entries.
    GroupShape* group = nullptr;
    std::string text;
    for (int line = 1; std::getline(file, text); ++line) {
        text = text.substr(0, text.find('#'));
        std::istringstream words(text);
        std::string first;
        if (!(words >> first)) {
            continue;
        }
        std::vector<std::string> rest;
        for (std::string w; words >> w;) {
            rest.push_back(w);
        }
        if (first == "totals") {
            for (const std::string& w : rest) {
                const std::size_t eq = w.find('=');
                // Each word has the form name=value, for example rules=512, stored under its name.
                shapes.totals[w.substr(0, eq)] = std::stol(w.substr(eq + 1));
            }
        } else if (first == "overlap") {
            std::set<int> groups;
            for (std::size_t i = 0; i + 2 < rest.size() + 1 && rest[i] != "="; ++i) {
                groups.insert(std::stoi(rest[i]));
            }
            // The last word is the count of texts that the listed groups share.
            shapes.overlaps[groups] = std::stoi(rest.back());
        } else if (first == "span") {
            const auto [a, b] = lengthRange(rest.at(0), line);
            // The second word is expected to carry a 9-character prefix such as "distinct=" before
            // its number; the first gives the inclusive group range.
            shapes.spans.push_back({static_cast<int>(a), static_cast<int>(b), std::stoi(rest.at(1).substr(9))});
        } else if (first == "group") {
            const int number = std::stoi(rest.at(0));
            // A repeated group number reuses the same entry, so its rules would have to continue
            // the numbering already read.
            group = &shapes.groups[number];
            group->number = number;
            for (std::size_t i = 1; i < rest.size(); ++i) {
                if (rest[i] == "tcg") {
                    group->tcg = true;
                } else if (rest[i].rfind("len=", 0) == 0) {
                    std::tie(group->minLength, group->maxLength) = lengthRange(rest[i].substr(4), line);
                } else if (rest[i].rfind("distinct=", 0) == 0) {
                    group->distinct = std::stoi(rest[i].substr(9));
                } else {
                    bad(line, "bad group attribute " + rest[i]);
                }
            }
        } else {
            if (group == nullptr) {
                bad(line, "rule before any group");
            }
            // A rule line starts with its number or a range of numbers; a range such as 3-5 gives
            // rules 3, 4 and 5 the same shape.
            const auto [from, to] = lengthRange(first, line);
            RuleShape shape;
            shape.line = line;
            std::size_t i = 0;
            // Words before ':' are key runs or the covers= and twin= attributes; words after it
            // are the columns.
            for (; i < rest.size() && rest[i] != ":"; ++i) {
                if (rest[i].rfind("covers=", 0) == 0) {
                    shape.covers = std::stoi(rest[i].substr(7));
                } else if (rest[i].rfind("twin=", 0) == 0) {
                    shape.twin = std::stoi(rest[i].substr(5));
                } else {
                    shape.runs.push_back(parseRun(rest[i], line));
                }
            }
            if (i == rest.size()) {
                bad(line, "a rule needs ':' and its columns");
            }
            for (++i; i < rest.size(); ++i) {
                const std::size_t eq = rest[i].find('=');
                shape.columns[rest[i].substr(0, eq)] = eq == std::string::npos ? "" : rest[i].substr(eq + 1);
            }
            for (std::size_t number = from; number <= to; ++number) {
                RuleShape one = shape;
                one.number = static_cast<int>(number);
                // Within a range the twin moves along with the rule: for line "3-5 twin=10", rule
                // 3 pairs with 10, rule 4 with 11 and rule 5 with 12.
                one.twin = shape.twin == 0 ? 0 : shape.twin + static_cast<int>(number - from);
                // Rules must arrive as 1, 2, 3 and so on in each group, so a rule's number is also
                // its position in the group's list.
                if (one.number != static_cast<int>(group->rules.size()) + 1) {
                    bad(line, "rules out of order");
                }
                group->rules.push_back(one);
            }
        }
    }
    return shapes;
}

// --- Helpers over the generated catalogue ---------------------------------------------

std::vector<ProductMatchKey> keysOf(const ProductMatchRule& rule)
{
    // Copies the rule's keys into a vector in index order, so runs and key positions can be
    // compared directly.
    std::vector<ProductMatchKey> keys;
    for (std::size_t k = 0; k < rule.keyCount(); ++k) {
        keys.push_back(rule.key(k));
    }
    return keys;
}

template <typename Visit>
void forEachKey(Visit visit)
{
    // Visits every key of every rule; groups are numbered from 1 while rules are addressed by
    // zero-based index.
    const ProductCatalogue& catalogue = productCatalogue();
    for (unsigned g = 1; g <= catalogue.size(); ++g) {
        const ProductGroup group = catalogue.group(g);
        for (std::size_t r = 0; r < group.ruleCount(); ++r) {
            const ProductMatchRule rule = group.rule(r);
            for (const ProductMatchKey& key : keysOf(rule)) {
                visit(group, rule, key);
            }
        }
    }
}

template <typename List>
bool holds(const List& list, std::string_view value)
{
    // Linear search, used on the constant name tables.
    return std::find(list.begin(), list.end(), value) != list.end();
}

// One label of the transcription stands for one value of the rows and back.
class LabelMap {
public:
    explicit LabelMap(std::string column) : column_(std::move(column)) {}

    // Ties a label to a value and the value back to its label. emplace never overwrites, so a
    // later binding is compared with the first one: label X for value V1 and then for V2 fails, as
    // does value V with labels X and Y.
    void bind(const std::string& label, std::string_view value, const std::string& where)
    {
        const auto [byLabel, newLabel] = values_.emplace(label, std::string(value));
        // EXPECT rather than ASSERT, so one clash is reported and the test goes on checking the
        // remaining rules.
        EXPECT_EQ(byLabel->second, value) << where << ": " << column_ << " label " << label << " names two values";
        const auto [byValue, newValue] = labels_.emplace(std::string(value), label);
        EXPECT_EQ(byValue->second, label) << where << ": " << column_ << " value " << value << " has two labels";
    }
    std::size_t size() const { return values_.size(); }

private:
    std::string column_;
    std::map<std::string, std::string> values_;
    std::map<std::string, std::string> labels_;
};

// Counters and distinct-value sets gathered straight from the generated catalogue, to be compared
// with the file's totals.
struct Tally {
    std::map<std::string, long> counts;
    std::set<std::string> families, products, customers, configs, patterns;
    // Pairs of group number and serialized columns; its size counts distinct column combinations
    // per group, added up over groups.
    std::set<std::pair<unsigned, std::string>> groupColumnSets;
};

// Serializes every column into one string so sets can compare whole column combinations; flags
// write 1, 0 or '-' for absent, and absent text writes a fixed marker, so absent and empty text
// give different keys.
std::string columnsKey(const ProductColumns& c)
{
    std::ostringstream out;
    const auto flag = [&](const std::optional<bool>& v) { out << (v ? (*v ? "1" : "0") : "-") << '|'; };
    const auto text = [&](const std::optional<std::string_view>& v) { out << (v ? *v : "\x01") << '|'; };
    flag(c.vorax);
    flag(c.orvanta);
    text(c.product);
    text(c.productFamily);
    text(c.oem);
    text(c.configId);
    flag(c.multiComponentDevice);
    text(c.productProtocol);
    text(c.formFactor);
    return out.str();
}

class CatalogueShapesTest : public ::testing::Test {
protected:
    // Reads the file once for the whole suite. A parse error is stored instead of thrown, so each
    // test fails with that message in SetUp rather than the suite aborting.
    static void SetUpTestSuite()
    {
        try {
            shapes = new Shapes(readShapes());
        } catch (const std::exception& error) {
            readError = error.what();
        }
    }
    static void TearDownTestSuite()
    {
        delete shapes;
        shapes = nullptr;
    }
    // Stops each test before any use of shapes when the file could not be read.
    void SetUp() override { ASSERT_NE(nullptr, shapes) << readError; }

    static Shapes* shapes;
    static std::string readError;
};

Shapes* CatalogueShapesTest::shapes = nullptr;
std::string CatalogueShapesTest::readError;

// Checks only that the transcription is internally consistent: rule and key counts summed from its
// rule lines must equal its own totals line, per kind as well.
TEST_F(CatalogueShapesTest, TranscriptionAddsUpToItsOwnTotals)
{
    long rules = 0, keys = 0;
    std::map<std::string, long> kinds;
    const std::map<Kind, std::string> names{{Kind::ModelEquals, "eq"},
                                            {Kind::ModelStartsWith, "mp"},
                                            {Kind::SerialStartsWith, "sp"},
                                            {Kind::FirmwareStartsWith, "fp"},
                                            {Kind::ModelEqualsAndSerialPattern, "pat"},
                                            {Kind::ModelEqualsAndTCGSupported, "tcg"}};
    // The transcription is expected to describe exactly 130 groups.
    ASSERT_EQ(130u, shapes->groups.size());
    for (const auto& [number, group] : shapes->groups) {
        rules += static_cast<long>(group.rules.size());
        for (const RuleShape& rule : group.rules) {
            for (const KeyRun& run : rule.runs) {
                keys += run.count;
                kinds[names.at(run.kind)] += run.count;
            }
        }
    }
    // totals.at throws if the totals line lacks a name, which gtest reports as a test failure.
    EXPECT_EQ(shapes->totals.at("rules"), rules);
    EXPECT_EQ(shapes->totals.at("keys"), keys);
    // Only kinds that occur in some run are compared, since kinds is filled as runs are met.
    for (const auto& [name, count] : kinds) {
        EXPECT_EQ(shapes->totals.at(name), count) << name;
    }
}

// Walks each transcribed group and rule alongside the generated catalogue and checks key kinds,
// lengths, flags, patterns, coverage, twins and column values; labels for family, product, OEM and
// config must each map one to one onto catalogue values.
TEST_F(CatalogueShapesTest, EveryGroupHasTheTranscribedRulesKeysAndColumns)
{
    const ProductCatalogue& catalogue = productCatalogue();
    ASSERT_EQ(130u, catalogue.size());
    std::map<std::string, LabelMap> labels;
    for (const char* column : {"fam", "prod", "oem", "cfg"}) {
        labels.emplace(column, LabelMap(column));
    }
    // First key seen for a pattern role fixes that role's pattern; later keys with the role must
    // match it.
    std::map<std::string, std::string> patternOfRole;

    for (const auto& [number, shape] : shapes->groups) {
        const ProductGroup group = catalogue.group(number);
        const std::string where = "group " + std::to_string(number);
        EXPECT_EQ(static_cast<unsigned>(number), group.number());
        EXPECT_EQ(shape.tcg, group.needsTCGSupported()) << where;
        // ASSERT here ends the test, because the per-rule loop below would index rules the group
        // does not have.
        ASSERT_EQ(shape.rules.size(), group.ruleCount()) << where;
        std::set<std::string_view> distinct;
        for (const RuleShape& ruleShape : shape.rules) {
            const ProductMatchRule rule = group.rule(static_cast<std::size_t>(ruleShape.number - 1));
            const std::string at = where + " rule " + std::to_string(ruleShape.number);
            EXPECT_EQ(static_cast<std::size_t>(ruleShape.number), rule.number());
            const std::vector<ProductMatchKey> keys = keysOf(rule);
            // k walks the rule's keys across all runs, so runs eq2 then mp1 check keys 0 and 1 as
            // ModelEquals and key 2 as ModelStartsWith.
            std::size_t k = 0;
            for (const KeyRun& run : ruleShape.runs) {
                for (int i = 0; i < run.count; ++i, ++k) {
                    // ASSERT stops the test before keys[k] would read past the end.
                    ASSERT_LT(k, keys.size()) << at << ": fewer keys than transcribed";
                    const ProductMatchKey& key = keys[k];
                    EXPECT_EQ(run.kind, key.kind) << at << " key " << k;
                    if (run.minLength != 0) {
                        EXPECT_GE(key.text.size(), run.minLength) << at << ": " << key.text;
                        EXPECT_LE(key.text.size(), run.maxLength) << at << ": " << key.text;
                    }
                    if (run.kind == Kind::ModelEqualsAndTCGSupported) {
                        EXPECT_EQ(run.expectedTCG, key.expectedTCGSupported) << at << " key " << k;
                    }
                    if (run.kind == Kind::ModelEqualsAndSerialPattern) {
                        const auto [bound, fresh] = patternOfRole.emplace(run.role, std::string(key.serialPattern));
                        EXPECT_EQ(bound->second, key.serialPattern) << at << ": pattern role " << run.role;
                    }
                    if (run.marked) {
                        // A marked key must start with the rule's first key text plus a space and
                        // be longer than that; for a first text "AB 1", "AB 1 X" passes while "AB
                        // 1" and "AB 12" fail.
                        const std::string first = std::string(keys.front().text) + " ";
                        EXPECT_TRUE(key.text.size() > first.size() && key.text.substr(0, first.size()) == first)
                            << at << ": " << key.text << " does not continue " << keys.front().text;
                    }
                    // Group length bounds apply only to keys for which testsWholeModel holds, not
                    // to prefixes or serial and firmware keys.
                    if (testsWholeModel(key.kind) && shape.minLength != 0) {
                        EXPECT_GE(key.text.size(), shape.minLength) << at << ": " << key.text;
                        EXPECT_LE(key.text.size(), shape.maxLength) << at << ": " << key.text;
                    }
                    if (testsWholeModel(key.kind) || key.kind == Kind::ModelStartsWith) {
                        distinct.insert(key.text);
                    }
                }
            }
            // With k equal to the transcribed key count, a larger keys.size() means the rule has
            // keys the transcription does not list.
            EXPECT_EQ(keys.size(), k) << at << ": more keys than transcribed";

            int covered = 0;
            // Counts whole-model keys lying under a ModelStartsWith key of the same rule; a key
            // under two prefixes still adds one, because any_of stops at the first match.
            for (const ProductMatchKey& key : keys) {
                covered +=
                    testsWholeModel(key.kind) && std::any_of(keys.begin(), keys.end(), [&](const ProductMatchKey& p) {
                        return p.kind == Kind::ModelStartsWith && key.text.substr(0, p.text.size()) == p.text;
                    });
            }
            EXPECT_EQ(ruleShape.covers, covered) << at << ": exact keys under the rule's own prefixes";

            if (ruleShape.twin != 0) {
                const auto models = [](const std::vector<ProductMatchKey>& list) {
                    std::vector<std::string_view> texts;
                    for (const ProductMatchKey& key : list) {
                        texts.push_back(key.text);
                    }
                    return texts;
                };
                // Compares the full ordered list of key texts of both rules, whatever their kinds,
                // so twins must agree in count and order too.
                EXPECT_EQ(models(keysOf(group.rule(static_cast<std::size_t>(ruleShape.twin - 1)))), models(keys))
                    << at << ": not the model texts of rule " << ruleShape.twin;
            }

            const ProductColumns& c = rule.columns();
            const auto& want = ruleShape.columns;
            const bool isBrand = want.count("brand") != 0;
            const bool isMaker = want.count("maker") != 0;
            // Each transcribed rule names exactly one of brand or maker, so the two shapes of
            // column below are exclusive.
            ASSERT_NE(isBrand, isMaker) << at;
            // The first brand flag is always set: true for maker rules and false for brand rules;
            // the second is true only for brand rules and absent otherwise.
            EXPECT_EQ(std::optional<bool>(isMaker), c.vorax) << at;
            EXPECT_EQ(isBrand ? std::optional<bool>(true) : std::nullopt, c.orvanta) << at;
            EXPECT_EQ(want.count("mcd") ? std::optional<bool>(true) : std::nullopt, c.multiComponentDevice) << at;
            // Reports a mismatch between expected and actual presence, and returns true only when
            // both agree the column is there, so the value checks below run only then.
            const auto present = [&](const char* label, const std::optional<std::string_view>& value) {
                EXPECT_EQ(want.count(label) != 0, value.has_value()) << at << ": column " << label;
                return want.count(label) != 0 && value.has_value();
            };
            if (present("fam", c.productFamily)) {
                const std::string& label = want.at("fam");
                // The label "generic" must hold the shared generic marketing name, which then
                // binds like any other label.
                if (label == "generic") {
                    EXPECT_EQ(std::string_view(constants::MARKETING_GENERIC), *c.productFamily) << at;
                }
                labels.at("fam").bind(label, *c.productFamily, at);
            }
            if (present("prod", c.product)) {
                labels.at("prod").bind(want.at("prod"), *c.product, at);
            }
            if (present("oem", c.oem)) {
                const std::string& label = want.at("oem");
                // These two labels are the literal OEM values; every other label must stand for a
                // customer other than these two.
                if (label == "Generic" || label == "Kelm") {
                    EXPECT_EQ(label, *c.oem) << at;
                } else {
                    EXPECT_NE(constants::CUSTOMER_GENERIC, *c.oem) << at;
                    EXPECT_NE(constants::CUSTOMER_KELM, *c.oem) << at;
                }
                labels.at("oem").bind(label, *c.oem, at);
            }
            if (present("cfg", c.configId)) {
                labels.at("cfg").bind(want.at("cfg"), *c.configId, at);
            }
            if (present("proto", c.productProtocol)) {
                EXPECT_EQ(want.at("proto"), *c.productProtocol) << at;
            }
            if (present("ff", c.formFactor)) {
                EXPECT_EQ(want.at("ff"), *c.formFactor) << at;
            }
        }
        // Groups without distinct= on their line keep -1 and skip this check.
        if (shape.distinct >= 0) {
            EXPECT_EQ(static_cast<std::size_t>(shape.distinct), distinct.size()) << where;
        }
    }
    // Pattern roles must be one to one with patterns: fewer distinct patterns than roles means two
    // roles were given the same pattern.
    std::set<std::string> patterns;
    for (const auto& [role, pattern] : patternOfRole) {
        patterns.insert(pattern);
    }
    EXPECT_EQ(patternOfRole.size(), patterns.size()) << "two pattern roles share one pattern";
}

// Recounts columns from the generated catalogue alone, without the per-rule transcription, and
// compares the counts with the totals line, giving a check independent of the rule lines.
TEST_F(CatalogueShapesTest, ColumnTotalsAreTheStatedOnes)
{
    Tally tally;
    std::map<std::string, long>& n = tally.counts;
    long rules = 0, keys = 0;
    const ProductCatalogue& catalogue = productCatalogue();
    for (unsigned g = 1; g <= catalogue.size(); ++g) {
        const ProductGroup group = catalogue.group(g);
        for (std::size_t r = 0; r < group.ruleCount(); ++r) {
            ++rules;
            const ProductMatchRule rule = group.rule(r);
            keys += static_cast<long>(rule.keyCount());
            for (const ProductMatchKey& key : keysOf(rule)) {
                if (key.kind == Kind::ModelEqualsAndSerialPattern) {
                    tally.patterns.insert(std::string(key.serialPattern));
                }
            }
            const ProductColumns& c = rule.columns();
            tally.groupColumnSets.insert({g, columnsKey(c)});
            // Comparing an optional with a value is false when it is absent, so each counter
            // counts only rules where the column is present and equal.
            n["maker"] += c.vorax == true;
            n["brand"] += c.vorax == false && c.orvanta == true;
            n["family"] += c.productFamily.has_value();
            n["oem"] += c.oem.has_value();
            n["generic"] += c.oem == std::string_view(constants::CUSTOMER_GENERIC);
            n["kelm"] += c.oem == std::string_view(constants::CUSTOMER_KELM);
            n["cfg"] += c.configId.has_value();
            n["mcd"] += c.multiComponentDevice == true;
            n["nvme"] += c.productProtocol == std::string_view(constants::INTERFACE_NVME);
            n["uart"] += c.productProtocol == std::string_view(constants::INTERFACE_UART);
            n["ff"] += c.formFactor.has_value();
            if (c.formFactor) {
                n["ff." + std::string(*c.formFactor)] += 1;
            }
            if (c.productFamily) {
                tally.families.insert(std::string(*c.productFamily));
            }
            if (c.product) {
                tally.products.insert(std::string(*c.product));
            }
            // The customer count leaves out the generic customer but keeps every other OEM, the
            // second literal OEM included.
            if (c.oem && *c.oem != constants::CUSTOMER_GENERIC) {
                tally.customers.insert(std::string(*c.oem));
            }
            if (c.configId) {
                tally.configs.insert(std::string(*c.configId));
            }
            // Only the two shapes of rule exist, and no rule sets both brand flags.
            EXPECT_TRUE(c.vorax.has_value());
            if (c.vorax == true) {
                EXPECT_FALSE(c.orvanta.has_value());
                EXPECT_TRUE(c.product && c.productFamily && c.productProtocol) << "group " << g;
            } else {
                EXPECT_EQ(std::optional<bool>(true), c.orvanta);
                EXPECT_FALSE(c.product || c.oem || c.configId || c.multiComponentDevice || c.productProtocol ||
                             c.formFactor)
                    << "group " << g;
            }
        }
    }
    const std::map<std::string, long>& t = shapes->totals;
    EXPECT_EQ(t.at("rules"), rules);
    EXPECT_EQ(t.at("keys"), keys);
    // Each of these names must appear on the totals line, or at throws; n[name] gives zero for a
    // column no rule set.
    for (const char* name : {"maker", "brand", "family", "oem", "generic", "kelm", "cfg", "mcd", "nvme", "uart", "ff",
                             "ff.M_2", "ff._2280", "ff._2242", "ff.E1_S_25mm", "ff.E1_S_15mm"}) {
        EXPECT_EQ(t.at(name), n[name]) << name;
    }
    EXPECT_EQ(t.at("families"), static_cast<long>(tally.families.size()));
    EXPECT_EQ(t.at("products"), static_cast<long>(tally.products.size()));
    EXPECT_EQ(t.at("customers"), static_cast<long>(tally.customers.size()));
    EXPECT_EQ(t.at("configs"), static_cast<long>(tally.configs.size()));
    EXPECT_EQ(t.at("patterns"), static_cast<long>(tally.patterns.size()));
    EXPECT_EQ(t.at("groupcolumnsets"), static_cast<long>(tally.groupColumnSets.size()));
}

// Builds, for each whole-model text, the set of groups that hold it, then requires the shared
// texts to match the overlap lines exactly, in both sets and counts.
TEST_F(CatalogueShapesTest, ModelTextsStandInOneGroupButForTheListedOverlaps)
{
    std::map<std::string_view, std::set<int>> holders;
    forEachKey([&](const ProductGroup& group, const ProductMatchRule&, const ProductMatchKey& key) {
        if (testsWholeModel(key.kind)) {
            holders[key.text].insert(static_cast<int>(group.number()));
        }
    });
    std::map<std::set<int>, int> overlaps;
    for (const auto& [text, groups] : holders) {
        if (groups.size() > 1) {
            // A text held by groups 4 and 7 only adds one to the entry for {4, 7}; texts held by a
            // single group are not counted.
            ++overlaps[groups];
        }
    }
    // Map equality also fails on an overlap set the file lists but the catalogue lacks, not only
    // on unlisted ones.
    EXPECT_EQ(shapes->overlaps, overlaps);

    for (const Span& span : shapes->spans) {
        // Texts are collected across every group of the span together, so a text repeated in two
        // groups of the span counts once.
        std::set<std::string_view> texts;
        forEachKey([&](const ProductGroup& group, const ProductMatchRule&, const ProductMatchKey& key) {
            const int g = static_cast<int>(group.number());
            if (g >= span.first && g <= span.last && (testsWholeModel(key.kind) || key.kind == Kind::ModelStartsWith)) {
                texts.insert(key.text);
            }
        });
        EXPECT_EQ(static_cast<std::size_t>(span.distinct), texts.size()) << "groups " << span.first << "-" << span.last;
    }
}

// Keys must be non-empty, printable ASCII without lower-case letters or surrounding spaces, serial
// patterns must have no lower-case letters, and no group may repeat a key.
TEST(CatalogueInvariantsTest, KeysArePrintableUpperCaseAndUniqueInTheirGroup)
{
    forEachKey([](const ProductGroup& group, const ProductMatchRule& rule, const ProductMatchKey& key) {
        const std::string at = "group " + std::to_string(group.number()) + " rule " + std::to_string(rule.number());
        // Inside the lambda ASSERT returns only from this call, so an empty key skips its own
        // remaining checks while the other keys are still visited.
        ASSERT_FALSE(key.text.empty()) << at;
        EXPECT_NE(' ', key.text.front()) << at << ": " << key.text;
        EXPECT_NE(' ', key.text.back()) << at << ": " << key.text;
        for (const char c : key.text) {
            EXPECT_TRUE(c >= 0x20 && c <= 0x7E && !(c >= 'a' && c <= 'z')) << at << ": " << key.text;
        }
        for (const char c : key.serialPattern) {
            EXPECT_FALSE(c >= 'a' && c <= 'z') << at << ": " << key.serialPattern;
        }
    });
    const ProductCatalogue& catalogue = productCatalogue();
    for (unsigned g = 1; g <= catalogue.size(); ++g) {
        const ProductGroup group = catalogue.group(g);
        // A key counts as a repeat only when kind, text, pattern and TCG expectation are all
        // equal, across all rules of the group.
        std::set<std::tuple<Kind, std::string_view, std::string_view, bool>> seen;
        for (std::size_t r = 0; r < group.ruleCount(); ++r) {
            for (const ProductMatchKey& key : keysOf(group.rule(r))) {
                EXPECT_TRUE(seen.insert({key.kind, key.text, key.serialPattern, key.expectedTCGSupported}).second)
                    << "group " << g << " repeats " << key.text;
            }
        }
    }
}

// Two checks: no start-with key begins another of the same kind anywhere in the catalogue, and a
// model prefix may begin only whole-model keys of its own rule.
TEST(CatalogueInvariantsTest, NoPrefixCoversAKeyOfAnotherRuleOrAnotherPrefix)
{
    struct Prefix {
        Kind kind;
        std::string_view text;
        unsigned group;
        std::size_t rule;
    };
    std::vector<Prefix> prefixes;
    forEachKey([&](const ProductGroup& group, const ProductMatchRule& rule, const ProductMatchKey& key) {
        if (key.kind == Kind::ModelStartsWith || key.kind == Kind::SerialStartsWith ||
            key.kind == Kind::FirmwareStartsWith) {
            prefixes.push_back({key.kind, key.text, group.number(), rule.number()});
        }
    });
    const auto begins = [](std::string_view text, std::string_view prefix) {
        return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
    };
    for (const Prefix& p : prefixes) {
        for (const Prefix& other : prefixes) {
            // Entries are told apart by address, so two equal prefix texts of the same kind fail
            // in both directions, since begins holds for equal strings.
            if (&p != &other && p.kind == other.kind) {
                EXPECT_FALSE(begins(other.text, p.text))
                    << p.text << " (group " << p.group << ") begins " << other.text << " (group " << other.group << ")";
            }
        }
    }
    forEachKey([&](const ProductGroup& group, const ProductMatchRule& rule, const ProductMatchKey& key) {
        if (!testsWholeModel(key.kind)) {
            return;
        }
        for (const Prefix& p : prefixes) {
            // A whole-model key that begins with a model prefix of another rule or group fails,
            // while one under its own rule's prefix is allowed.
            if (p.kind == Kind::ModelStartsWith && begins(key.text, p.text)) {
                EXPECT_TRUE(p.group == group.number() && p.rule == rule.number())
                    << key.text << " (group " << group.number() << " rule " << rule.number() << ") begins with prefix "
                    << p.text << " of group " << p.group << " rule " << p.rule;
            }
        }
    });
}

// Every column value must come from its constant table and keep within fixed lengths, and each
// group's product code name must agree with the product lists.
TEST(CatalogueInvariantsTest, ColumnValuesComeFromTheConstantTables)
{
    // A lower-case letter, a digit, two upper-case letters, an underscore and three or four
    // digits, for example a1BC_123.
    static const std::regex configId("^[a-z][0-9][A-Z]{2}_[0-9]{3,4}$");
    const ProductCatalogue& catalogue = productCatalogue();
    for (unsigned g = 1; g <= catalogue.size(); ++g) {
        const ProductGroup group = catalogue.group(g);
        std::set<std::string_view> products;
        for (std::size_t r = 0; r < group.ruleCount(); ++r) {
            const ProductColumns& c = group.rule(r).columns();
            const std::string at = "group " + std::to_string(g) + " rule " + std::to_string(r + 1);
            if (c.product) {
                EXPECT_TRUE(holds(constants::ProductCodeNames, *c.product)) << at << ": " << *c.product;
                EXPECT_GE(c.product->size(), 8u) << at;
                EXPECT_LE(c.product->size(), 20u) << at;
                products.insert(*c.product);
            }
            if (c.productFamily) {
                EXPECT_TRUE(holds(constants::MarketingNames, *c.productFamily)) << at << ": " << *c.productFamily;
                // find returns 0 only when the family name begins with this literal.
                EXPECT_EQ(0u, c.productFamily->find("Vorax")) << at;
                EXPECT_GE(c.productFamily->size(), 9u) << at;
                EXPECT_LE(c.productFamily->size(), 47u) << at;
            }
            if (c.oem) {
                EXPECT_TRUE(holds(constants::CustomerNames, *c.oem)) << at << ": " << *c.oem;
                EXPECT_GE(c.oem->size(), 2u) << at;
                EXPECT_LE(c.oem->size(), 9u) << at;
            }
            if (c.productProtocol) {
                EXPECT_TRUE(holds(constants::InterfaceNames, *c.productProtocol)) << at;
            }
            if (c.formFactor) {
                EXPECT_TRUE(holds(constants::FormFactorNames, *c.formFactor)) << at;
            }
            if (c.configId) {
                EXPECT_TRUE(std::regex_match(std::string(*c.configId), configId)) << at << ": " << *c.configId;
            }
        }
        // The product lists name each maker group's one code name.
        EXPECT_LE(products.size(), 1u) << "group " << g;
        // Groups with no product rule compare a default empty view with the listed value, so the
        // lists must give an empty name for them.
        const std::string_view listed = product_lists::productOfGroup(g);
        EXPECT_EQ(products.empty() ? std::string_view() : *products.begin(), listed) << "group " << g;
    }
}

} // namespace
