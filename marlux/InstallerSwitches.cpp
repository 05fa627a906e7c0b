// Installer-style switches ("/s", "/log=<file>", "/<x>:<drive>") into the tool's own
// grammar, and the translated list into the order the framework parses.
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "marlux/BaseMain.h"
#include "qvk/interfaces/cli/cliframework/CliFrameworkTypes.h"

namespace marlux {

namespace {

using cli::framework::stringsIEqual;
using cli::framework::toLower;

// "/log=<file>" and its kin: any first character, then "log=" in any case.
bool isLogSwitch(std::string_view argument)
{
    return argument.size() >= 5 && stringsIEqual(argument.substr(1, 4), "log=");
}

bool isSilentSwitch(std::string_view argument)
{
    return stringsIEqual(argument, "-silent") || stringsIEqual(argument, "-s") || stringsIEqual(argument, "/s");
}

// A drive given in a slash switch ("/d:1234", "/SN:<serial>"); "/s" and "/S" alone are the
// silent switch, and a switch whose second character is a lower-case s is none.
bool isDriveSwitch(std::string_view argument)
{
    return argument.size() >= 2 && argument[0] == '/' && argument[1] != 's' && argument != "/S" &&
           !isLogSwitch(argument);
}

std::string textAfter(const std::string& argument, char separator)
{
    const auto at = argument.find(separator);
    return at == std::string::npos ? argument : argument.substr(at + 1);
}

} // namespace

void BaseMain::translateArguments(int argc, const char* const* argv)
{
    arguments.clear();
    emptyDriveSwitch = false;
    std::vector<std::string> given;
    for (int i = 1; argv != nullptr && i < argc; ++i) {
        given.emplace_back(argv[i] != nullptr ? argv[i] : "");
    }
    bool loadAdded = false;
    bool loadGiven = false;
    bool showSeen = false;
    bool onlySwitchesSoFar = true;
    const auto appendLoad = [&] {
        arguments.emplace_back("load");
        addForceOption();
        loadAdded = true;
    };

    if (given.empty() || given.front() == "-log") {
        appendLoad();
    }
    for (const std::string& argument : given) {
        const bool installerSwitch = isDriveSwitch(argument) || isSilentSwitch(argument) || isLogSwitch(argument);
        // A slash switch names a drive only among installer switches: after an option of
        // the grammar it is that option's value (a path of this platform).
        if (isDriveSwitch(argument) && onlySwitchesSoFar) {
            if (!loadAdded) {
                appendLoad();
            }
            std::string drive = textAfter(argument, ':');
            // A drive variable that came out empty in an installer's line never meant every drive.
            emptyDriveSwitch = emptyDriveSwitch || drive.empty();
            arguments.emplace_back("-voraxssd");
            arguments.push_back(std::move(drive));
        } else if (isSilentSwitch(argument)) {
            // Not when the user named "load": it would stand twice.
            if (!loadAdded && !loadGiven) {
                appendLoad();
            }
            silent = true;
            arguments.emplace_back("-silent");
        } else if (isLogSwitch(argument)) {
            if (arguments.empty()) {
                appendLoad();
            }
            arguments.emplace_back("-log");
            arguments.push_back(textAfter(argument, '='));
        } else if (stringsIEqual(argument, "show")) {
            showSeen = true;
            arguments.push_back(argument);
        } else if (stringsIEqual(argument, "-force")) {
            if (!forced && !showSeen) {
                arguments.emplace_back("-force");
            }
            forced = true;
        } else if (stringsIEqual(argument, "-ignoreDeviceID")) {
            // The last element naming a SCSI device path goes; never the first.
            for (std::size_t i = arguments.size(); i-- > 1;) {
                if (toLower(arguments[i]).find("scsi#") != std::string::npos) {
                    arguments.erase(arguments.begin() + static_cast<std::ptrdiff_t>(i));
                    break;
                }
            }
        } else {
            loadGiven = loadGiven || stringsIEqual(argument, "load");
            arguments.push_back(argument);
        }
        onlySwitchesSoFar = onlySwitchesSoFar && installerSwitch;
    }
}

void BaseMain::orderArguments()
{
    enum class Kind { Leading = 0, Verb = 1, Option = 2, Target = 3, Property = 4 };
    std::vector<std::string> verbs;
    std::vector<std::string> optionNames;
    std::vector<std::string> targetNames;
    for (const cli::framework::CommandEntry& entry : framework.buildCommands()) {
        verbs.push_back(toLower(entry.spec.verb));
        for (const auto& part : entry.spec.options) {
            optionNames.push_back(toLower(part.name));
            if (!part.alias.empty()) {
                optionNames.push_back(toLower(part.alias));
            }
        }
        for (const auto& part : entry.spec.targets) {
            targetNames.push_back(toLower(part.name));
        }
    }
    const auto among = [](const std::vector<std::string>& names, const std::string& word) {
        return std::find(names.begin(), names.end(), toLower(word)) != names.end();
    };

    // Each group is a verb, an option or target, or a property ("Name=value", also
    // written in up to three words), with the unknown words that follow it (the values of
    // an option or target); words before the first group stay in front, so a malformed
    // line stays malformed.
    struct Group {
        Kind kind;
        std::vector<std::string> words;
    };
    std::vector<Group> groups;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        const bool equalsFollows = i + 1 < arguments.size() && !arguments[i + 1].empty() && arguments[i + 1][0] == '=';
        Kind kind = Kind::Leading;
        if (among(verbs, word)) {
            kind = Kind::Verb;
        } else if (among(optionNames, word)) {
            kind = Kind::Option;
        } else if (among(targetNames, word)) {
            kind = Kind::Target;
        } else if (word.find('=') != std::string::npos || equalsFollows) {
            kind = Kind::Property;
        }
        if (kind == Kind::Leading && !groups.empty()) {
            groups.back().words.push_back(word);
            continue;
        }
        groups.push_back(Group{kind, {word}});
        if (kind == Kind::Property && word.find('=') == std::string::npos) {
            // "Name" "=value", or "Name" "=" "value".
            groups.back().words.push_back(arguments[++i]);
            if (arguments[i] == "=" && i + 1 < arguments.size()) {
                groups.back().words.push_back(arguments[++i]);
            }
        }
    }
    std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
        return static_cast<int>(a.kind) < static_cast<int>(b.kind);
    });
    arguments.clear();
    for (const Group& group : groups) {
        arguments.insert(arguments.end(), group.words.begin(), group.words.end());
    }
}

} // namespace marlux
