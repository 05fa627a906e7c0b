#pragma once

// Shared pieces of the framework tests: validity checks with real parsers, the
// candidate commands of the grammar tests, and small features for end-to-end runs.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qvk/interfaces/cli/cliframework/CliFrameworkConstants.h"
#include "qvk/interfaces/cli/cliframework/CommandSpec.h"
#include "qvk/interfaces/cli/cliframework/FeatureBase.h"
#include "qvk/interfaces/cli/cliframework/ResultBase.h"

namespace cli::framework::testing {

::testing::AssertionResult isValidJson(const std::string& text);
::testing::AssertionResult isWellFormedXml(const std::string& text);

// The result written in the given form.
std::string render(ResultBase& result, OutputType type);

// Short names of the token types for the token tables of the grammar tests.
namespace token_types {
inline constexpr TokenType UNKNOWN = TokenType::Unknown;
inline constexpr TokenType VALUE = TokenType::Value;
inline constexpr TokenType VERB = TokenType::Verb;
inline constexpr TokenType OPTION = TokenType::Option;
inline constexpr TokenType TARGET = TokenType::Target;
inline constexpr TokenType PROPERTY = TokenType::Property;
inline constexpr TokenType EQUAL = TokenType::Equal;
inline constexpr TokenType COMMA = TokenType::Comma;
} // namespace token_types

// "show" (target "-voraxssd"; options "-help", "-output") and "load" (target
// "-voraxssd"; options "-force", "-help", "-output"; property "Slot" with a required value).
CommandSpec showCommand();
CommandSpec loadCommand();
std::vector<CommandEntry> showAndLoad();

std::vector<std::string> names(const std::vector<CommandSpec>& specs);
std::vector<std::string> names(const std::vector<CommandEntry>& entries);

// A feature that answers with a text naming the command and what was parsed.
class EchoFeature : public FeatureBase {
public:
    explicit EchoFeature(std::vector<CommandSpec> paths) : paths(std::move(paths)) {}

    std::unique_ptr<ResultBase> run(const CommandSpec& spec, const ParsedCommand& parsed) override;
    std::vector<CommandSpec> getPaths() override { return paths; }

    int runs = 0;

private:
    std::vector<CommandSpec> paths;
};

// Makes standard output look like a console of the given width (right minus left edge),
// or like a redirected stream for a negative width, until the scope ends.
class ConsoleWidth {
public:
    explicit ConsoleWidth(int width);
    ~ConsoleWidth();
    ConsoleWidth(const ConsoleWidth&) = delete;
    ConsoleWidth& operator=(const ConsoleWidth&) = delete;
};

} // namespace cli::framework::testing
