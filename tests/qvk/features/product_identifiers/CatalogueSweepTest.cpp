// Every key of the catalogue, one device each: a drive that passes the key and no
// other group's key ends the whole catalogue with its rule's columns, or, where its
// model string stands in several groups, with the later groups' values.

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "CatalogueTestSupport.h"
#include "qvk/features/product_identifiers/ProductCatalogue.h"

namespace {

using namespace qvk::features::product_identifiers;
using namespace qvk::features::product_identifiers::testing;
using Kind = ProductMatchKeyKind;

// Locates one holder of a model string: `group` is the 1-based number that `catalogue.group`
// takes, and `rule` is the zero-based index that `ProductGroup::rule` takes.
struct Holder {
    unsigned group;
    std::size_t rule;
};

// The first rule of each group that lists a model string.
const std::map<std::string_view, std::vector<Holder>>& holders()
{
    // The map is built once, on the first call, by walking every group, rule and key in catalogue
    // order; later calls return the same map.
    static const auto all = [] {
        std::map<std::string_view, std::vector<Holder>> map;
        const ProductCatalogue& catalogue = productCatalogue();
        for (unsigned g = 1; g <= catalogue.size(); ++g) {
            const ProductGroup group = catalogue.group(g);
            for (std::size_t r = 0; r < group.ruleCount(); ++r) {
                const ProductMatchRule rule = group.rule(r);
                for (std::size_t k = 0; k < rule.keyCount(); ++k) {
                    const ProductMatchKey key = rule.key(k);
                    // Indexing with `operator[]` creates an entry for every key text, prefix and
                    // serial keys included, so the `holders().at` lookup in the sweep finds every
                    // key; only whole-model kinds add holders, so other texts may keep an empty
                    // list.
                    std::vector<Holder>& list = map[key.text];
                    // Groups are visited in ascending order, so checking only the back of the list
                    // keeps one holder per group: its first rule with that text. A text in group 3
                    // rules 2 and 5 and group 9 rule 1 yields {3,1},{9,0}.
                    if (testsWholeModel(key.kind) && (list.empty() || list.back().group != g)) {
                        list.push_back({g, r});
                    }
                }
            }
        }
        return map;
    }();
    return all;
}

struct GroupRange {
    unsigned first;
    unsigned last;
};

void PrintTo(const GroupRange& range, std::ostream* out)
{
    *out << "groups " << range.first << "-" << range.last;
}

// Shards of about a thousand keys each, so that they can run side by side.
class CatalogueSweepTest : public ::testing::TestWithParam<GroupRange> {};

TEST_P(CatalogueSweepTest, EveryKeyIdentifiesItsDriveThroughTheWholeCatalogue)
{
    const ProductCatalogue& catalogue = productCatalogue();
    std::size_t failures = 0;
    // Each shard covers its range inclusively, from `first` through `last`.
    for (unsigned g = GetParam().first; g <= GetParam().last; ++g) {
        const ProductGroup group = catalogue.group(g);
        for (std::size_t r = 0; r < group.ruleCount(); ++r) {
            const ProductMatchRule rule = group.rule(r);
            for (std::size_t k = 0; k < rule.keyCount(); ++k) {
                const ProductMatchKey key = rule.key(k);
                const ProductMatchInput input = inputPassing(key);
                const std::string at = "group " + std::to_string(g) + " rule " + std::to_string(r + 1) + " key " +
                                       std::to_string(k + 1) + " \"" + std::string(key.text) + "\"";

                const auto selected = group.match(input);
                // The group on its own must select exactly this key's rule; an earlier rule of the
                // same group that the input also passes would make this false.
                const bool selectsItsRule = selected && selected->number() == rule.number();

                ProductColumns want = rule.columns();
                const std::vector<Holder>& holding = holders().at(key.text);
                // When several groups hold the model string, every one of them matches the drive
                // and later groups overwrite the columns they set. The expected columns are
                // therefore overlaid in group order: holders {2,0},{7,3}, tested in group 7, give
                // group 2's first holder overwritten by this rule. The group under test
                // contributes the rule being tested rather than its first holder.
                if (testsWholeModel(key.kind) && holding.size() > 1) {
                    want = {};
                    for (const Holder& holder : holding) {
                        want.overwriteWith(holder.group == g
                                               ? rule.columns()
                                               : catalogue.group(holder.group).rule(holder.rule).columns());
                    }
                }
                qvk::core::Device device = deviceFor(input);
                matchAllProductGroups(device);
                const DeviceColumns got = columnsOf(device);
                if (!selectsItsRule || got != expected(want)) {
                    if (++failures <= 20) {
                        ADD_FAILURE() << at << ": its group selects rule " << (selected ? selected->number() : 0)
                                      << "\n  got  " << describe(got) << "\n  want " << describe(expected(want));
                    }
                }
            }
        }
    }
    EXPECT_EQ(0u, failures);
}

// The five ranges together cover groups 1 to 130 with no gap or overlap.
INSTANTIATE_TEST_SUITE_P(Groups, CatalogueSweepTest,
                         ::testing::Values(GroupRange{1, 31}, GroupRange{32, 46}, GroupRange{47, 80},
                                           GroupRange{81, 115}, GroupRange{116, 130}),
                         [](const ::testing::TestParamInfo<GroupRange>& info) {
                             // Test names read like `From32To46`.
                             return "From" + std::to_string(info.param.first) + "To" + std::to_string(info.param.last);
                         });

} // namespace
