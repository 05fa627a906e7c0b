// The include edges of the sources follow one stack of layers: a file includes headers
// of its own layer or of the layers below it, never of a layer above or beside it.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A layer of the stack. TheGuideDrawsThisStack builds one from each row of the guide's table and
// compares all three fields, in declaration order, with the entry at the same index here.
struct Layer {
    // The key that other layers' below lists and layersBelow use. It need not be a folder, e.g.
    // "transport base units" or "feature base".
    std::string name;
    // Path prefixes from the repository root; the longest prefix that matches decides.
    std::vector<std::string> prefixes;
    // The layers directly below; those below them are below this one too.
    std::vector<std::string> below;
};

// The stack, in one place. The base units of the transports and identifiers are the
// few that lower layers call: the transports' sit below the records, the identifiers'
// (the ATA identifier, whose checksum test the ATA paths use) above them.
const std::vector<Layer>& stack()
{
    // Built once, on the first call. A prefix ending in "." matches one unit's files apart from
    // the rest of its folder. For example, "qvk/features/Feature." (21 chars) beats
    // "qvk/features/" (13), so qvk/features/Feature.h lies in "feature base" and the rest of that
    // folder in "qvk/features". Each below name must appear on an earlier row, and the guide must
    // list the rows in this same order.
    static const std::vector<Layer> layers = {
        {"wire", {"wire/"}, {}},
        {"platform/win32", {"platform/win32/"}, {"wire"}},
        {"platform/sim", {"platform/sim/"}, {"platform/win32"}},
        {"qvk/core", {"qvk/core/"}, {"platform/win32"}},
        {"qvk/interfaces/cli/cliframework", {"qvk/interfaces/cli/cliframework/"}, {"qvk/core"}},
        {"transport base units", {"qvk/command_paths/win/nvme/command_path_nvme_pqv/DriverReturnCodes."}, {"qvk/core"}},
        {"qvk/commands", {"qvk/commands/"}, {"qvk/core", "transport base units"}},
        {"identifier base units",
         {"qvk/protocol_identifiers/ata/ProtocolIdentifier_ATA.", "qvk/protocol_identifiers/IdentifierText."},
         {"qvk/commands"}},
        {"qvk/protocol_results", {"qvk/protocol_results/"}, {"qvk/commands"}},
        {"feature base", {"qvk/features/Feature."}, {"qvk/protocol_results"}},
        {"qvk/security", {"qvk/security/"}, {"feature base"}},
        {"qvk/connections", {"qvk/connections/"}, {"qvk/protocol_results"}},
        {"qvk/command_paths", {"qvk/command_paths/"}, {"qvk/connections", "identifier base units"}},
        {"qvk/protocol_identifiers", {"qvk/protocol_identifiers/"}, {"qvk/command_paths"}},
        {"qvk/features", {"qvk/features/"}, {"qvk/security", "qvk/protocol_identifiers"}},
        {"qvk/device_finders", {"qvk/device_finders/"}, {"qvk/protocol_identifiers"}},
        {"qvk/interfaces/qvki", {"qvk/interfaces/qvki/"}, {"qvk/features"}},
        {"qvk/device_finder_extensions", {"qvk/device_finder_extensions/"}, {"qvk/device_finders"}},
        {"fwbundle", {"fwbundle/"}, {"qvk/core"}},
        {"marlux",
         {"marlux/"},
         {"qvk/interfaces/qvki", "qvk/device_finder_extensions", "qvk/interfaces/cli/cliframework", "platform/sim"}},
    };
    return layers;
}

// Picks the layer with the longest matching prefix, or null when none matches.
const Layer* layerOf(const std::string& path)
{
    const Layer* found = nullptr;
    std::size_t longest = 0;
    for (const Layer& layer : stack()) {
        for (const std::string& prefix : layer.prefixes) {
            // The strict > keeps the first declared layer on a tie of equal lengths. A path
            // shorter than the prefix compares unequal and does not match.
            if (path.compare(0, prefix.size(), prefix) == 0 && prefix.size() > longest) {
                found = &layer;
                longest = prefix.size();
            }
        }
    }
    // Null for any path under no prefix, such as a header named without its folder or a library
    // header.
    return found;
}

// The transitive closure of the below edges, walked depth-first with an explicit stack. The layer
// itself is not in the result. For example, "qvk/security" reaches feature base,
// qvk/protocol_results, qvk/commands, qvk/core, transport base units, platform/win32 and wire.
std::set<std::string> layersBelow(const std::string& name)
{
    std::set<std::string> reached;
    std::vector<std::string> pending{name};
    while (!pending.empty()) {
        const std::string current = pending.back();
        pending.pop_back();
        // A name that no layer declares matches nothing and adds nothing.
        for (const Layer& layer : stack()) {
            if (layer.name != current) {
                continue;
            }
            for (const std::string& lower : layer.below) {
                // Visiting each layer once keeps a layer reached by two routes from being expanded
                // twice; qvk/core is reached via qvk/commands and via transport base units. It
                // also stops a cycle from looping forever.
                if (reached.insert(lower).second) {
                    pending.push_back(lower);
                }
            }
        }
    }
    return reached;
}

bool isSource(const fs::path& path)
{
    const std::string extension = path.extension().string();
    return extension == ".h" || extension == ".cpp" || extension == ".inc" || extension == ".in";
}

// The second check sees only the names of earlier rows, so every below edge must point backward
// and the stack cannot form a cycle. The third check tests that outcome directly.
TEST(Layering, EveryLayerNamesOnlyDeclaredLayersBelowItAndNoneOfItself)
{
    std::set<std::string> names;
    for (const Layer& layer : stack()) {
        EXPECT_TRUE(names.insert(layer.name).second) << layer.name << " is declared twice";
        for (const std::string& lower : layer.below) {
            EXPECT_TRUE(names.count(lower)) << layer.name << " stands on " << lower << ", declared later or not at all";
        }
        EXPECT_FALSE(layersBelow(layer.name).count(layer.name)) << layer.name << " lies below itself";
    }
}

// The target of a quoted include line ("  #  include "a/b.h"" gives a/b.h). Read by hand:
// <regex> would cost this unit seconds of compile time.
std::optional<std::string> quotedInclude(std::string_view line)
{
    // Both lambdas advance this shared cursor. Whitespace is allowed before "#", between "#" and
    // include, and before the quote, so "#include"x.h"" also passes.
    std::size_t at = 0;
    const auto skipSpace = [&] {
        while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at]))) {
            ++at;
        }
    };
    const auto take = [&](std::string_view word) {
        if (line.substr(at, word.size()) != word) {
            return false;
        }
        at += word.size();
        return true;
    };
    skipSpace();
    if (!take("#")) {
        return std::nullopt;
    }
    skipSpace();
    if (!take("include")) {
        return std::nullopt;
    }
    skipSpace();
    // This rejects "#includes", because the 's' stands where the quote must be; angle-bracket
    // includes fail here too.
    if (!take("\"")) {
        return std::nullopt;
    }
    const std::size_t close = line.find('"', at);
    // Rejects an empty target and a quote never closed. Text after the closing quote, such as a
    // trailing comment, is ignored.
    if (close == std::string_view::npos || close == at) {
        return std::nullopt;
    }
    return std::string(line.substr(at, close - at));
}

TEST(Layering, QuotedIncludeLinesAreRead)
{
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {R"(#include "qvk/core/Device.h")", "qvk/core/Device.h"},
        {" \t#  include\t\"a/b.h\" // why", "a/b.h"},
        {R"(#include"x.h")", "x.h"},
        {R"(#include <vector>)", std::nullopt},
        {R"(#include "")", std::nullopt},
        {R"(#include "open)", std::nullopt},
        {R"(// #include "a.h")", std::nullopt},
        {R"(#includes "a.h")", std::nullopt},
        {R"(#define X "a.h")", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [line, target] : cases) {
        EXPECT_EQ(quotedInclude(line), target) << line;
    }
}

// Every source file under the top folders must have a layer; one without a layer is a fault.
// Faults are gathered and reported one ADD_FAILURE each, so one run lists them all.
TEST(Layering, NoIncludePointsUpOrAcrossTheStack)
{
    const fs::path root = MARLUX_SOURCE_DIR;
    std::vector<std::string> faults;
    std::size_t scanned = 0;
    for (const char* top : {"wire", "platform", "qvk", "fwbundle", "marlux"}) {
        // A missing top folder is skipped. If no include line is found anywhere, the EXPECT_GT at
        // the end fails.
        if (!fs::exists(root / top)) {
            continue;
        }
        for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
            if (!entry.is_regular_file() || !isSource(entry.path())) {
                continue;
            }
            // The generic form uses '/' on every platform, matching the prefixes of the stack.
            const std::string file = fs::relative(entry.path(), root).generic_string();
            const Layer* own = layerOf(file);
            if (own == nullptr) {
                faults.push_back(file + ": its folder has no layer in the stack");
                continue;
            }
            const std::set<std::string> allowed = layersBelow(own->name);
            std::ifstream in(entry.path());
            std::string line;
            // Numbered from 1 so the fault names the line of the include.
            for (int number = 1; std::getline(in, line); ++number) {
                const std::optional<std::string> included = quotedInclude(line);
                if (!included) {
                    continue;
                }
                ++scanned;
                const std::string& target = *included;
                const Layer* to = layerOf(target);
                if (to == nullptr) {
                    continue; // a header of the folder itself or of a library, not of a layer
                }
                // The own-layer test is needed because layersBelow never contains the layer
                // itself. For example, a qvk/security file may include qvk/features/Feature.h
                // (feature base, below it) but not another qvk/features header, which lies above
                // it.
                if (to != own && !allowed.count(to->name)) {
                    faults.push_back(file + ":" + std::to_string(number) + ": " + own->name + " includes " + target +
                                     " of " + to->name);
                }
            }
        }
    }
    EXPECT_GT(scanned, 0u) << "no include line found under " << root;
    for (const std::string& fault : faults) {
        ADD_FAILURE() << fault;
    }
}

// The backquoted texts of each cell of a table row ("| `a` | `b`, `c` |").
std::vector<std::vector<std::string>> cellsOf(const std::string& row)
{
    std::vector<std::vector<std::string>> cells;
    // Cells are the stretches between consecutive pipes; text before the first pipe and after the
    // last pipe is dropped.
    std::size_t start = row.find('|');
    while (start != std::string::npos) {
        const std::size_t end = row.find('|', start + 1);
        if (end == std::string::npos) {
            break;
        }
        std::vector<std::string> texts;
        const std::string cell = row.substr(start + 1, end - start - 1);
        // A backquote with no partner ends the list for that cell. A cell without backquotes gives
        // an empty vector, so the cell count still matches the table's columns.
        for (std::size_t open = cell.find('`'); open != std::string::npos;) {
            const std::size_t close = cell.find('`', open + 1);
            if (close == std::string::npos) {
                break;
            }
            texts.push_back(cell.substr(open + 1, close - open - 1));
            open = cell.find('`', close + 1);
        }
        cells.push_back(std::move(texts));
        start = end;
    }
    return cells;
}

// The table lies between marker lines that must match exactly. A row counts only when its first
// cell holds exactly one backquoted text, which skips the header and separator rows. The second
// and third cells become prefixes and below, compared in order with the stack.
TEST(Layering, TheGuideDrawsThisStack)
{
    std::ifstream in(fs::path(MARLUX_SOURCE_DIR) / "qvk/README.md");
    std::string line;
    bool inTable = false;
    std::vector<Layer> drawn;
    while (std::getline(in, line)) {
        if (line == "<!-- layers -->" || line == "<!-- /layers -->") {
            // The opening marker turns row collection on and the closing marker turns it off.
            inTable = line == "<!-- layers -->";
            continue;
        }
        const auto cells = cellsOf(line);
        if (inTable && cells.size() >= 3 && cells[0].size() == 1) {
            drawn.push_back({cells[0][0], cells[1], cells[2]});
        }
    }
    // An ASSERT rather than an EXPECT, so the indexed loop below never reads past either vector.
    ASSERT_EQ(drawn.size(), stack().size()) << "qvk/README.md draws another number of layers";
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        EXPECT_EQ(drawn[i].name, stack()[i].name) << "row " << i + 1;
        EXPECT_EQ(drawn[i].prefixes, stack()[i].prefixes) << drawn[i].name;
        EXPECT_EQ(drawn[i].below, stack()[i].below) << drawn[i].name;
    }
}

} // namespace
