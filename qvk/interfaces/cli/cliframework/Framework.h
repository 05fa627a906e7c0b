#pragma once

// The command-line engine a program embeds: features register under names, and
// execute turns an argument vector into the chosen command's result.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qvk/interfaces/cli/cliframework/CommandSpec.h"
#include "qvk/interfaces/cli/cliframework/ResultBase.h"

namespace cli::framework {

class FeatureBase;

class Framework {
public:
    Framework();
    ~Framework();
    Framework(const Framework&) = delete;
    Framework& operator=(const Framework&) = delete;

    // The process-wide instance, where the help feature registers itself.
    static Framework& getInstance();

    // Features are not owned and must outlive their registration. False, and no change,
    // for a name already taken or for no feature.
    bool registerFeature(const std::string& featureName, FeatureBase* feature);
    void clearFeatureList();

    // The arguments without the program name. Always returns a result.
    std::unique_ptr<ResultBase> execute(const std::vector<std::string>& arguments);
    std::unique_ptr<ResultBase> execute(int count, const char* const* values);

    // Every registered feature's commands, in the order of the feature names, each with
    // "-output" added.
    std::vector<CommandEntry> buildCommands() const;

    // Tokenises against the given candidates and replaces well-known short option forms.
    static std::vector<Token> tokenize(int count, const char* const* values, std::vector<CommandEntry> commands);
    static std::string tokenArrayToString(const std::vector<Token>& tokens);

    // Drops the candidates that lack a required part of the kind given.
    void filterIncompleteCommands(TokenType kind, std::vector<CommandEntry>& commands);
    const std::vector<CommandSpec>& getIncompleteCommands() const { return incompleteCommands; }

    static bool hasHelpArgument(int count, const char* const* values);
    static bool lessByOptions(const CommandEntry& a, const CommandEntry& b);

    // The program's name as its embedding program stored it; shown by help.
    std::string name;

private:
    std::unique_ptr<ResultBase> executeWords(const std::vector<std::string>& words);

    std::map<std::string, FeatureBase*> features;
    std::vector<CommandSpec> incompleteCommands;
};

} // namespace cli::framework
