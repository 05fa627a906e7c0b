#pragma once

// The main object: registers the features, translates installer-style switches into the
// command grammar, runs the command-line framework, prints the result and computes the
// exit code.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "marlux/VersionFeature.h"
#include "qvk/interfaces/cli/cliframework/Framework.h"

namespace marlux {

class BaseMain {
public:
    BaseMain();
    virtual ~BaseMain();
    BaseMain(const BaseMain&) = delete;
    BaseMain& operator=(const BaseMain&) = delete;

    // The exit code of the command the arguments (the program path first) name.
    std::int32_t run(int argc, const char* const* argv);

    virtual void addForceOption();
    virtual void filterExitCode();
    virtual std::unique_ptr<cli::framework::FeatureBase> createFeature();

    // The arguments as the framework receives them (after run).
    const std::vector<std::string>& translatedArguments() const { return arguments; }
    bool isSilent() const { return silent; }

protected:
    // Installer switches into the grammar: verb, options, targets, properties.
    void translateArguments(int argc, const char* const* argv);
    void orderArguments();

    bool forced = false;
    bool silent = false;
    // A drive switch named an empty drive ("/x:"): the command selects nothing and is refused.
    bool emptyDriveSwitch = false;
    std::int32_t exitCode = 0;
    std::vector<std::string> arguments;
    cli::version::VersionFeature version;
    cli::framework::Framework framework;
};

// The customer build: its own drive feature and only 0, 1, 1602 and 4000 as exit codes.
class KelmMain : public BaseMain {
public:
    KelmMain() = default;
    ~KelmMain() override = default;

    void filterExitCode() override;
    std::unique_ptr<cli::framework::FeatureBase> createFeature() override;
};

} // namespace marlux
