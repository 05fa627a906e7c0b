#pragma once

// The commands selected by the help feature, rendered as text, XML, JSON or CSV.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "qvk/interfaces/cli/cliframework/CommandSpec.h"
#include "qvk/interfaces/cli/cliframework/ResultBase.h"

namespace cli::framework {

class HelpResult : public ResultBase {
public:
    HelpResult() = default;

    void push_back(const CommandSpec& spec) { commands.push_back(spec); }
    std::size_t getCount() const { return commands.size(); }
    const std::vector<CommandSpec>& getCommands() const { return commands; }

    // Two or more commands are listed by name and synopsis, exactly one is described in
    // detail; lines fit the console window.
    std::string outputText() const override;
    std::string outputXml() const override;
    std::string outputEsxXml() const override;
    std::string outputJson() const override;
    std::string outputCSV() const override;

    static std::string listToString(const std::vector<CommandPart>& parts, bool isProperty, std::uint64_t width);
    static std::string listToXml(const std::string& outerName, const std::string& innerName,
                                 const std::vector<CommandPart>& parts);
    static std::string listToJson(const std::string& listName, const std::vector<CommandPart>& parts);
    static std::string listToCSV(const std::string& listName, const std::vector<CommandPart>& parts);
    static std::string partToString(const CommandPart& part, bool isProperty);

    // Indented lines of at most `width` characters; width 0 leaves the text as it is.
    static std::string wrapText(const std::string& text, std::uint64_t width);
    // The first line of the text, cut at its last blank within `width` when it is longer.
    static std::string cutLine(const std::string& text, std::uint64_t width);

private:
    std::vector<CommandSpec> commands;
};

} // namespace cli::framework
