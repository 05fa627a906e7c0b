/*
 * Implements the version command. getPaths declares one spec with id 0 and the -all and -display
 * options, and run builds a single property list under "Version Information" whose contents depend
 * on those options.
 */
#include "marlux/VersionFeature.h"

#include "qvk/core/BrandTexts.h"
#include "qvk/core/Strings.h"
#include "qvk/interfaces/cli/cliframework/CliFrameworkConstants.h"
#include "qvk/interfaces/cli/cliframework/NotImplementedErrorResult.h"
#include "qvk/interfaces/cli/cliframework/ObjectListResult.h"

namespace cli::version {

namespace {

constexpr char kFeatureName[] = "Version";
// Key of the licence entry, shared by the -all and -display paths.
constexpr char kLicenceKey[] = "License";

} // namespace

VersionFeature::VersionFeature() : name(kFeatureName) {}

std::string VersionFeature::licenceText()
{
    return std::string(qvk::core::brand::LICENCE_HEADING) + "\n" + PRODUCT_TITLE + " " + TOOL_VERSION + "\n\n" +
           qvk::core::brand::LICENCE_AGREEMENT;
}

std::vector<framework::CommandSpec> VersionFeature::getPaths()
{
    framework::CommandSpec spec(0, kFeatureName, framework::VERB_VERSION,
                                "Show tool version information. Use '-all' or '-display license' to display the "
                                "tool's End-User License agreement.");
    spec.addOption(framework::OPTION_ALL);
    spec.addOption(framework::OPTION_DISPLAY);
    return {spec};
}

std::unique_ptr<framework::ResultBase> VersionFeature::run(const framework::CommandSpec& spec,
                                                           const framework::ParsedCommand& parsed)
{
    CLI_FRAMEWORK_SCOPE_TRACE("cli::version::VersionFeature::run");
    // Only the spec declared in getPaths is served; any other id is reported as not implemented.
    if (spec.id != 0) {
        return std::make_unique<framework::NotImplementedErrorResult>(spec.id, name);
    }
    auto result = std::make_unique<framework::ObjectListResult>();
    framework::PropertyListResult list;
    // Without -display the list holds name, version and description, plus the licence with -all.
    // With -display "license" it holds the licence alone. Any other -display value leaves the list
    // empty, yet it is still inserted.
    const auto display = parsed.options.find("-display");
    if (display == parsed.options.end()) {
        list.insert("Name", PRODUCT_TITLE);
        list.insert("Version", TOOL_VERSION);
        list.insert("Description", TOOL_DESCRIPTION);
        if (parsed.options.contains("-all")) {
            list.insert(kLicenceKey, licenceText());
        }
    } else if (qvk::core::strings::equals(display->second, "license", true)) {
        list.insert(kLicenceKey, licenceText());
    }
    result->insert("Version Information", list);
    return result;
}

} // namespace cli::version
