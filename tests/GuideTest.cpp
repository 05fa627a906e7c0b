// The guide to the device library (qvk/README.md) against the tree it describes: every file
// and folder it names exists, every name of code it writes is a word of the sources, and
// its map of the classes called CommandPath is the tree's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path root = MARLUX_SOURCE_DIR;

std::string readFile(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string readGuide()
{
    return readFile(root / "qvk/README.md");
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

bool isNameCharacter(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// The names a back-quoted span of code writes. A span is code when it holds a call or a
// qualified name ("(" or "::": `Device::identify`, `status::systemError(GetLastError())`)
// or is one name, bare or with template arguments (`updateDevice`, `acceptOrRefuse<Family>`);
// any other span is a text: a path, a file name, a command line, an option, a layer's name
// with spaces. A "<word>" that does not follow a name as template arguments do stands for
// a name the reader picks (`<Name>Job`, `COMMAND_PATH_<SET>_<DRIVER>`): what is written
// around it is a pattern, not a name, and is left out, as are numbers.
std::vector<std::string> namesOfCode(const std::string& span)
{
    std::string marked; // each placeholder as '#'
    for (std::size_t at = 0; at < span.size(); ++at) {
        if (span[at] == '<' && (at == 0 || std::isalnum(static_cast<unsigned char>(span[at - 1])) == 0)) {
            std::size_t close = at + 1;
            while (close < span.size() && isNameCharacter(span[close])) {
                ++close;
            }
            if (close > at + 1 && close < span.size() && span[close] == '>') {
                marked += '#';
                at = close;
                continue;
            }
        }
        marked += span[at];
    }
    const bool call = marked.find('(') != std::string::npos || marked.find("::") != std::string::npos;
    const std::size_t open = marked.find('<');
    const std::string head = marked.substr(0, open);
    const bool oneName = !head.empty() &&
                         std::all_of(head.begin(), head.end(), [](char c) { return isNameCharacter(c) || c == '#'; }) &&
                         (open == std::string::npos || marked.back() == '>');
    if (!call && !oneName) {
        return {};
    }
    std::vector<std::string> names;
    for (std::size_t at = 0; at < marked.size();) {
        if (!isNameCharacter(marked[at]) && marked[at] != '#') {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < marked.size() && (isNameCharacter(marked[end]) || marked[end] == '#')) {
            ++end;
        }
        const std::string word = marked.substr(at, end - at);
        if (word.find('#') == std::string::npos && std::isdigit(static_cast<unsigned char>(word[0])) == 0) {
            names.push_back(word);
        }
        at = end;
    }
    return names;
}

TEST(Guide, TheNamesOfASpanAreThoseOfItsCode)
{
    const struct {
        const char* span;
        std::vector<std::string> names;
    } cases[] = {
        {"updateDevice", {"updateDevice"}},
        {"Device::identify", {"Device", "identify"}},
        {"QVK_SCOPE_TRACE()", {"QVK_SCOPE_TRACE"}},
        {"status::systemError(GetLastError())", {"status", "systemError", "GetLastError"}},
        {"device.setCommandSet(set, path->getName())", {"device", "setCommandSet", "set", "path", "getName"}},
        {"acceptOrRefuse<Family>", {"acceptOrRefuse", "Family"}},
        {"core::Cloned<CommandPath, core::CommandPath>", {"core", "Cloned", "CommandPath", "core", "CommandPath"}},
        {"qvk::command_paths::nvme::msft_8_1::CommandPath",
         {"qvk", "command_paths", "nvme", "msft_8_1", "CommandPath"}},
        {"registerJob(<Name>Job())", {"registerJob"}},
        {"marlux_library(qvk_features_<family> ... DEPENDS qvk_features_base)",
         {"marlux_library", "DEPENDS", "qvk_features_base"}},
        {"COMMAND_PATH_<SET>_<DRIVER>", {}},
        {"<X>Interface", {}},
        {"load -source", {}},
        {"-source", {}},
        {"transport base units", {}},
        {"CMakeLists.txt", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(namesOfCode(c.span), c.names) << c.span;
    }
}

// The names the code of the texts writes, each with the span it stands in.
std::vector<std::pair<std::string, std::string>> namesOfTheCode(const std::string& text)
{
    std::vector<std::pair<std::string, std::string>> names;
    for (const std::string& span : backquoted(text)) {
        for (std::string& name : namesOfCode(span)) {
            names.emplace_back(std::move(name), span);
        }
    }
    return names;
}

// Which of the names are words of the sources the guide describes: the code, the build's
// files and the tools, comments included; not the tests, which may keep a name the code
// has given up.
std::set<std::string, std::less<>> wordsOfTheSources(const std::set<std::string, std::less<>>& names)
{
    std::set<std::string, std::less<>> found;
    const auto read = [&](const fs::path& file) {
        const std::string text = readFile(file);
        for (std::size_t at = 0; at < text.size();) {
            std::size_t end = at;
            while (end < text.size() && isNameCharacter(text[end])) {
                ++end;
            }
            if (end == at) {
                ++at;
                continue;
            }
            if (const auto name = names.find(std::string_view(text).substr(at, end - at)); name != names.end()) {
                found.insert(*name);
            }
            at = end;
        }
    };
    const std::set<std::string> extensions = {".h", ".cpp", ".inc", ".in", ".cmake", ".S"};
    read(root / "CMakeLists.txt");
    for (const char* folder : {"wire", "platform", "qvk", "marlux", "fwbundle", "tools", "cmake"}) {
        for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
            const fs::path& file = entry.path();
            if (entry.is_regular_file() &&
                (extensions.count(file.extension().string()) != 0 || file.filename() == "CMakeLists.txt")) {
                read(file);
            }
        }
    }
    return found;
}

// The names of the guide's code that are no word of the sources, with the span of each.
std::vector<std::string> unknownNames(const std::string& guide, const std::set<std::string, std::less<>>& words)
{
    std::vector<std::string> unknown;
    for (const auto& [name, span] : namesOfTheCode(guide)) {
        if (words.count(name) == 0) {
            unknown.push_back(name + " (`" + span + "`)");
        }
    }
    return unknown;
}

TEST(Guide, EveryNameOfCodeItWritesIsInTheSources)
{
    const std::string guide = readGuide();
    ASSERT_FALSE(guide.empty()) << "no guide at " << (root / "qvk/README.md");
    // A rename the guide does not follow fails.
    std::string renamed = guide;
    const std::size_t at = renamed.find("`checkSameDrive`");
    ASSERT_NE(at, std::string::npos);
    renamed.replace(at, 16, "`checkTheDrive`");

    std::set<std::string, std::less<>> names;
    for (const std::string& text : {guide, renamed}) {
        for (const auto& written : namesOfTheCode(text)) {
            names.insert(written.first);
        }
    }
    const auto words = wordsOfTheSources(names);
    EXPECT_EQ(unknownNames(guide, words), std::vector<std::string>{}) << "qvk/README.md names what the tree lacks";
    EXPECT_EQ(unknownNames(renamed, words), std::vector<std::string>{"checkTheDrive (`checkTheDrive`)"});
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
