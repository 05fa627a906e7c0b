#pragma once

// A command-line feature: the commands it declares and how it runs them.

#include <memory>
#include <vector>

#include "qvk/interfaces/cli/cliframework/CommandSpec.h"
#include "qvk/interfaces/cli/cliframework/ParsedCommand.h"
#include "qvk/interfaces/cli/cliframework/ResultBase.h"

namespace cli::framework {

class FeatureBase {
public:
    virtual ~FeatureBase() = default;

    // Runs the chosen command; always returns a result, which the caller owns.
    virtual std::unique_ptr<ResultBase> run(const CommandSpec& spec, const ParsedCommand& parsed) = 0;

    // The checks every command of this program shares; an error result or none.
    virtual std::unique_ptr<ResultBase> validate(const ParsedCommand& parsed);

    virtual std::vector<CommandSpec> getPaths() = 0;

protected:
    FeatureBase() = default;
    FeatureBase(const FeatureBase&) = default;
    FeatureBase& operator=(const FeatureBase&) = default;
};

} // namespace cli::framework
