// The guide to the device library (qvk/README.md) against the tree it describes: every file
// and folder it names exists, and its map of the classes called CommandPath is the tree's.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path root = MARLUX_SOURCE_DIR;

std::string readGuide()
{
    std::ifstream in(root / "qvk/README.md");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The text between "<!-- name -->" and "<!-- /name -->".
std::string section(const std::string& text, const std::string& name)
{
    const std::string open = "<!-- " + name + " -->";
    const std::size_t begin = text.find(open);
    const std::size_t end = text.find("<!-- /" + name + " -->");
    if (begin == std::string::npos || end == std::string::npos || end < begin) {
        return {};
    }
    return text.substr(begin + open.size(), end - begin - open.size());
}

// The texts between backquotes outside fenced blocks.
std::vector<std::string> backquoted(const std::string& text)
{
    std::vector<std::string> found;
    std::istringstream lines(text);
    std::string line;
    bool fenced = false;
    while (std::getline(lines, line)) {
        if (line.rfind("```", 0) == 0) {
            fenced = !fenced;
            continue;
        }
        for (std::size_t open = line.find('`'); !fenced && open != std::string::npos;) {
            const std::size_t close = line.find('`', open + 1);
            if (close == std::string::npos) {
                break;
            }
            found.push_back(line.substr(open + 1, close - open - 1));
            open = line.find('`', close + 1);
        }
    }
    return found;
}

// A name of the tree: a path from the root, or the start of one (a layer's prefix).
bool namesPath(const std::string& text)
{
    return text.find('/') != std::string::npos &&
           text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_./-") ==
               std::string::npos;
}

bool existsOrStarts(const std::string& path)
{
    if (fs::exists(root / path)) {
        return true;
    }
    const fs::path whole = root / path;
    const std::string start = whole.filename().string();
    if (start.empty() || !fs::is_directory(whole.parent_path())) {
        return false;
    }
    for (const auto& entry : fs::directory_iterator(whole.parent_path())) {
        if (entry.path().filename().string().rfind(start, 0) == 0) {
            return true;
        }
    }
    return false;
}

TEST(Guide, EveryFileAndFolderItNamesExists)
{
    const std::string guide = readGuide();
    ASSERT_FALSE(guide.empty()) << "no guide at " << (root / "qvk/README.md");
    std::size_t checked = 0;
    for (const std::string& name : backquoted(guide)) {
        if (!namesPath(name)) {
            continue;
        }
        ++checked;
        EXPECT_TRUE(existsOrStarts(name)) << name << " is named by qvk/README.md but is not in the tree";
    }
    EXPECT_GT(checked, 0u);
}

// "namespace::CommandPath folder/" for every class of that name defined under qvk/.
std::set<std::string> commandPathsInTree()
{
    std::set<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root / "qvk")) {
        if (!entry.is_regular_file() || entry.path().extension() != ".h") {
            continue;
        }
        std::ifstream in(entry.path());
        std::string line;
        std::string openNamespace;
        while (std::getline(in, line)) {
            if (line.rfind("namespace ", 0) == 0 && line.back() == '{') {
                openNamespace = line.substr(10, line.size() - 12);
            } else if (line.rfind("}", 0) == 0 && line.rfind("};", 0) != 0) {
                openNamespace.clear();
            } else if (line.rfind("class CommandPath ", 0) == 0 && line.back() != ';') {
                const std::string folder = fs::relative(entry.path().parent_path(), root).generic_string() + "/";
                found.insert(openNamespace + "::CommandPath " + folder);
            }
        }
    }
    return found;
}

TEST(Guide, ItsMapOfTheCommandPathClassesIsTheTrees)
{
    std::set<std::string> mapped;
    std::istringstream rows(section(readGuide(), "command paths"));
    std::string row;
    while (std::getline(rows, row)) {
        const std::vector<std::string> cells = backquoted(row);
        if (cells.size() == 2) {
            EXPECT_TRUE(mapped.insert(cells[0] + " " + cells[1]).second) << row << " is mapped twice";
        }
    }
    const std::set<std::string> inTree = commandPathsInTree();
    EXPECT_FALSE(inTree.empty());
    for (const std::string& path : inTree) {
        EXPECT_TRUE(mapped.count(path)) << path << " is missing from the guide's map";
    }
    for (const std::string& path : mapped) {
        EXPECT_TRUE(inTree.count(path)) << path << " is in the guide's map but not in the tree";
    }
}

} // namespace
