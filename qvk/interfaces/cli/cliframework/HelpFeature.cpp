/*
 * Serves help. A static instance registers with the process-wide framework under "HelpFeature" and
 * contributes the "help" command, which takes name and verb properties. Run with the help verb, it
 * rebuilds every registered command, sorts the commands by name and keeps those that pass both
 * filters and have a help option. Run with any other verb, it returns only the spec it was
 * constructed with.
 */
#include "qvk/interfaces/cli/cliframework/HelpFeature.h"

#include <algorithm>

#include "qvk/interfaces/cli/cliframework/CliFrameworkConstants.h"
#include "qvk/interfaces/cli/cliframework/Framework.h"
#include "qvk/interfaces/cli/cliframework/HelpResult.h"

namespace cli::framework {

namespace {

// Static initialization registers this instance, so the help command exists before main runs.
HelpFeature processHelpFeature;
// The outcome does not matter: a second registration under the name changes nothing.
[[maybe_unused]] const bool processHelpFeatureRegistered =
    Framework::getInstance().registerFeature("HelpFeature", &processHelpFeature);

std::string propertyValue(const ParsedCommand& parsed, const std::string& key)
{
    const auto entry = parsed.properties.find(key);
    return entry != parsed.properties.end() ? entry->second : std::string();
}

} // namespace

HelpFeature::HelpFeature() : name("Help") {}

// The name stays empty; only the stored spec matters for this form.
HelpFeature::HelpFeature(const CommandSpec& command) : command(command) {}

std::vector<CommandSpec> HelpFeature::getPaths()
{
    CLI_FRAMEWORK_SCOPE_TRACE("cli::framework::HelpFeature::getPaths");
    CommandSpec help(
        0, "Help", VERB_HELP,
        "Retrieve a list of supported commands. Filter the results by providing a specific verb or command name. "
        "By default, if the filter is specific enough to indicate a single command, detailed help will be "
        "displayed for that command.");
    help.addProperty(PROPERTY_NAME);
    help.addProperty(PROPERTY_VERB);
    return {help};
}

bool HelpFeature::matchCommandName(const std::string& commandName, const std::string& filter)
{
    // Example: "Show Goal" with filter "GOAL" matches. An empty filter matches any name, but run
    // skips this check when its filter is empty.
    return toLower(commandName).find(toLower(filter)) != std::string::npos;
}

std::unique_ptr<ResultBase> HelpFeature::run(const CommandSpec& /*spec*/, const ParsedCommand& parsed)
{
    CLI_FRAMEWORK_SCOPE_TRACE("cli::framework::HelpFeature::run");
    auto result = std::make_unique<HelpResult>();
    if (parsed.verb != VERB_HELP) {
        // This is the "<command> -help" path: it describes the stored spec and ignores the parsed
        // properties.
        result->push_back(command);
        return result;
    }

    // An absent property gives an empty filter, which disables that filter.
    const std::string verbFilter = toLower(propertyValue(parsed, PROPERTY_VERB.name));
    const std::string nameFilter = toLower(propertyValue(parsed, PROPERTY_NAME.name));

    std::vector<CommandEntry> commands = Framework::getInstance().buildCommands();
    // The stable sort orders commands by name, and ties keep the feature-name order.
    if (commands.size() > 1) {
        std::stable_sort(commands.begin(), commands.end(), [](const CommandEntry& a, const CommandEntry& b) {
            return CommandSpec::lessByName(a.spec, b.spec);
        });
    }

    for (const CommandEntry& entry : commands) {
        const CommandSpec& spec = entry.spec;
        // The verb must match in full after lowering, while the name filter only needs to occur as
        // a substring.
        if (!verbFilter.empty() && verbFilter != toLower(spec.verb)) {
            continue;
        }
        if (!nameFilter.empty() && !matchCommandName(spec.name, nameFilter)) {
            continue;
        }
        if (!CommandSpec::hasHelpOption(spec)) {
            continue;
        }
        // A filter that names one command exactly selects that command alone.
        if (toLower(spec.name) == nameFilter) {
            // An exact name match discards earlier partial matches and stops the scan, so later
            // ones are never added.
            result = std::make_unique<HelpResult>();
            result->push_back(spec);
            return result;
        }
        result->push_back(spec);
    }
    return result;
}

} // namespace cli::framework
