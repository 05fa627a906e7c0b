/*
 * Builds command specifications and renders them as text. Parts enter a spec's options, targets or
 * properties only through addPart, which keeps the first part of each name and returns the stored
 * copy. asStr prints the verb and then the three lists in that order as one syntax line.
 * lessByName gives a case-blind order for sorting specs, and getCommandPart maps a token kind to
 * the matching list.
 */
#include "qvk/interfaces/cli/cliframework/CommandSpec.h"

#include <algorithm>
#include <utility>

namespace cli::framework {

namespace {

// Unsigned, so bytes above 127 sort after all ASCII characters instead of before them.
unsigned char lowerByte(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return (byte >= 'A' && byte <= 'Z') ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
}

} // namespace

CommandSpec::CommandSpec(std::int32_t id, std::string name, std::string verb, std::string description)
    : id(id), name(std::move(name)), verb(std::move(verb)), description(std::move(description))
{}

CommandPart& CommandSpec::addOption(const CommandPart& part)
{
    return addPart(options, part);
}

CommandPart& CommandSpec::addTarget(const CommandPart& part)
{
    return addPart(targets, part);
}

CommandPart& CommandSpec::addProperty(const CommandPart& part)
{
    return addPart(properties, part);
}

CommandPart& CommandSpec::addPart(std::vector<CommandPart>& list, const CommandPart& part)
{
    const auto existing = std::find_if(list.begin(), list.end(),
                                       [&part](const CommandPart& declared) { return declared.name == part.name; });
    if (existing != list.end()) {
        return *existing;
    }
    // emplace_back can reallocate, which invalidates references returned by earlier calls on the
    // same list.
    return list.emplace_back(part);
}

std::string CommandSpec::listToString(const std::vector<CommandPart>& list, bool isProperty)
{
    std::string text;
    for (const CommandPart& part : list) {
        std::string head = part.name;
        if (!part.alias.empty()) {
            head += "|" + part.alias;
        }
        std::string value;
        if (!part.valueText.empty()) {
            value = "(" + part.valueText + ")";
            if (!part.valueRequired) {
                value = "[" + value + "]";
            }
            value = (isProperty ? " = " : " ") + value;
        }
        // Example: "-wait", alias "-w", no value text and not required, gives "[-wait|-w] ". Every
        // part ends with a space.
        text += part.required ? head + value : "[" + head + value + "]";
        text += ' ';
    }
    return text;
}

std::string CommandSpec::asStr() const
{
    CLI_FRAMEWORK_SCOPE_TRACE("cli::framework::CommandSpec::asStr");
    // trim removes the trailing space of the last part; with no parts at all, verb "version"
    // becomes just "version".
    return trim(verb + " " + listToString(options, false) + listToString(targets, false) +
                listToString(properties, true));
}

bool CommandSpec::lessByName(const CommandSpec& a, const CommandSpec& b)
{
    const std::size_t common = std::min(a.name.size(), b.name.size());
    for (std::size_t i = 0; i < common; ++i) {
        const unsigned char left = lowerByte(a.name[i]);
        const unsigned char right = lowerByte(b.name[i]);
        if (left != right) {
            return left < right;
        }
    }
    // When one name is a prefix of the other, the shorter one sorts first: "show" comes before
    // "ShowAll".
    return a.name.size() < b.name.size();
}

bool CommandSpec::hasHelpOption(const CommandSpec& spec)
{
    return std::any_of(spec.options.begin(), spec.options.end(),
                       [](const CommandPart& part) { return part.name == "-help"; });
}

std::vector<CommandPart>* getCommandPart(CommandSpec& spec, TokenType kind)
{
    switch (kind) {
    case TokenType::Option:
        return &spec.options;
    case TokenType::Target:
        return &spec.targets;
    case TokenType::Property:
        return &spec.properties;
    default:
        return nullptr;
    }
}

const std::vector<CommandPart>* getCommandPart(const CommandSpec& spec, TokenType kind)
{
    // The cast only lets this overload reuse the switch; the list comes back as a pointer to
    // const, so nothing is modified through it.
    return getCommandPart(const_cast<CommandSpec&>(spec), kind);
}

} // namespace cli::framework
