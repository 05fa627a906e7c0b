#pragma once

// Describes commands: the "help" command lists and filters the registered commands, and
// a command given with "-help" is described in detail.

#include <memory>
#include <string>
#include <vector>

#include "qvk/interfaces/cli/cliframework/FeatureBase.h"

namespace cli::framework {

class HelpFeature : public FeatureBase {
public:
    // The listing feature, named "Help".
    HelpFeature();
    // Describes the one command given; its name is empty.
    explicit HelpFeature(const CommandSpec& command);

    std::unique_ptr<ResultBase> run(const CommandSpec& spec, const ParsedCommand& parsed) override;
    std::vector<CommandSpec> getPaths() override;

    // True when the filter occurs anywhere in the name, without regard to ASCII case.
    static bool matchCommandName(const std::string& commandName, const std::string& filter);

    const std::string& getName() const { return name; }

private:
    std::string name;
    CommandSpec command;
};

} // namespace cli::framework
