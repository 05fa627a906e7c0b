#pragma once

// The commands a feature understands: a verb with its options, targets and properties.

#include <cstdint>
#include <string>
#include <vector>

#include "qvk/interfaces/cli/cliframework/CliFrameworkTypes.h"

namespace cli::framework {

class FeatureBase;

// One option, target or property of a command.
struct CommandPart {
    std::string name{};      // options and targets begin with "-", properties do not
    bool required = false;   // the command can only be chosen when this part is given
    std::string valueText{}; // syntax text of the value; empty when the part takes none
    bool valueRequired = false;
    std::string description{};
    std::string alias{};  // short form of the name, or empty
    bool noValue = false; // giving a value is an error
    bool found = false;   // set by the parser on a candidate when the user gave the part
};

class CommandSpec {
public:
    CommandSpec() = default;
    CommandSpec(std::int32_t id, std::string name, std::string verb, std::string description);

    // The first declaration of a name wins: the returned part is the one in the list.
    // The reference is valid until the list grows again.
    CommandPart& addOption(const CommandPart& part);
    CommandPart& addTarget(const CommandPart& part);
    CommandPart& addProperty(const CommandPart& part);
    static CommandPart& addPart(std::vector<CommandPart>& list, const CommandPart& part);

    // The one-line syntax: "verb [options] [targets] [properties]".
    std::string asStr() const;
    static std::string listToString(const std::vector<CommandPart>& list, bool isProperty);

    // Order of names without regard to ASCII case.
    static bool lessByName(const CommandSpec& a, const CommandSpec& b);
    static bool hasHelpOption(const CommandSpec& spec);

    std::int32_t id = 0;
    std::string name;
    std::string verb;
    std::vector<CommandPart> options;
    std::vector<CommandPart> targets;
    std::vector<CommandPart> properties;
    std::string description;
};

// A candidate command together with the feature that declared it (not owned).
struct CommandEntry {
    CommandSpec spec;
    FeatureBase* feature = nullptr;
};

// The part list of a kind: options, targets or properties; none for any other kind.
std::vector<CommandPart>* getCommandPart(CommandSpec& spec, TokenType kind);
const std::vector<CommandPart>* getCommandPart(const CommandSpec& spec, TokenType kind);

} // namespace cli::framework
