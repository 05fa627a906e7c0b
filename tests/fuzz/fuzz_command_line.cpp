// A command line (words separated by zero bytes) through Framework::execute, against a
// program with the help feature and a drive feature that echoes what was parsed; the
// result is written in every output form. The XML forms must read as XML (but for the
// one-line ESX form of an error) and the JSON form as JSON, whatever the user typed.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <nlohmann/json.hpp>

#include "platform/win32/Testing.h"
#include "qvk/interfaces/cli/cliframework/CliFrameworkConstants.h"
#include "qvk/interfaces/cli/cliframework/FeatureBase.h"
#include "qvk/interfaces/cli/cliframework/Framework.h"
#include "qvk/interfaces/cli/cliframework/HelpFeature.h"
#include "qvk/interfaces/cli/cliframework/ObjectListResult.h"
#include "qvk/interfaces/cli/cliframework/ObjectResult.h"
#include "qvk/interfaces/cli/cliframework/PropertyListResult.h"
#include "qvk/interfaces/cli/cliframework/SimpleResult.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

namespace framework = ::cli::framework;

// The loop runs while at most 64 words exist, so a zero byte can still make a 65th; the rest of
// the input is then dropped.
constexpr std::size_t maxWords = 64;

// "show", "load" and "set" on drives; each answers with what was parsed, in one of the
// result shapes.
class DriveFeature : public framework::FeatureBase {
public:
    // Show answers with an object list, load with a nested object result and every other verb with
    // one line of text, so each result shape meets every output form.
    std::unique_ptr<framework::ResultBase> run(const framework::CommandSpec& spec,
                                               const framework::ParsedCommand& parsed) override
    {
        // Options, then targets, then properties, in that order for each verb.
        const auto givenParts = {&parsed.options, &parsed.targets, &parsed.properties};
        if (spec.verb == framework::VERB_SHOW) {
            auto list = std::make_unique<framework::ObjectListResult>();
            for (const auto* parts : givenParts) {
                for (const auto& [name, value] : *parts) {
                    framework::PropertyListResult item;
                    // The item is named by the typed name and holds it as a property too, so user
                    // text reaches both places.
                    item.setName(name);
                    item.insert(name, value);
                    list->insert(name, item);
                }
            }
            return list;
        }
        if (spec.verb == framework::VERB_LOAD) {
            auto object = std::make_unique<framework::ObjectResult>();
            object->setRoot(spec.name);
            for (const auto* parts : givenParts) {
                for (const auto& [name, value] : *parts) {
                    auto child = std::make_unique<framework::ObjectResult>();
                    child->insert(name, value);
                    // A typed value becomes a child's key as well as a property value, so every
                    // output form has to write arbitrary text in key position.
                    object->insert(value, std::move(child));
                    object->insert(name, value);
                }
            }
            return object;
        }
        // For set: the command's name followed by " name=value" for each parsed pair.
        std::string text = spec.name;
        for (const auto* parts : givenParts) {
            for (const auto& [name, value] : *parts) {
                text += " " + name + "=" + value;
            }
        }
        return std::make_unique<framework::SimpleResult>(text);
    }

    std::vector<framework::CommandSpec> getPaths() override
    {
        // Shared by show and set; load declares its own target, whose value is required.
        const framework::CommandPart drive{.name = "-voraxssd", .valueText = "Index", .description = "Drive"};
        framework::CommandSpec show(0, "Show", framework::VERB_SHOW, "List the drives.");
        show.addOption(framework::OPTION_ALL);
        show.addOption(framework::OPTION_DISPLAY);
        show.addOption(framework::OPTION_HELP);
        show.addTarget(drive);
        framework::CommandSpec load(1, "Load", framework::VERB_LOAD, "Update the firmware.");
        load.addOption(framework::OPTION_FORCE);
        load.addOption(framework::OPTION_HELP);
        load.addOption(framework::OPTION_SOURCE);
        load.addTarget(
            framework::CommandPart{.name = "-voraxssd", .required = true, .valueText = "Index", .valueRequired = true});
        load.addProperty(framework::CommandPart{.name = "Slot", .valueText = "slot", .valueRequired = true});
        framework::CommandSpec set(2, "Set", framework::VERB_SET, "Change a setting.");
        set.addOption(framework::OPTION_HELP);
        set.addTarget(drive);
        set.addProperty(framework::CommandPart{.name = "Action", .valueText = "action", .valueRequired = true});
        // No valueRequired, so NoReset may be given with or without a value.
        set.addProperty(framework::CommandPart{.name = "NoReset", .valueText = "true|false"});
        return {show, load, set};
    }
};

class DiscardedLog : public framework::LogHook {
public:
    // Accepts each record and keeps nothing.
    void write(const framework::LogRecord&) override {}
};

// True only when the Boost parser reads the whole text without throwing; flags 0 asks for its
// default parse.
bool readsAsXml(const std::string& text)
{
    try {
        std::istringstream in(text);
        boost::property_tree::ptree tree;
        boost::property_tree::read_xml(in, tree, 0);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The framework's debug messages are built only when a hook takes them.
    static DiscardedLog log;
    framework::debugStream.setHook(&log);
    // A fixed console, so output that depends on the console's size does not vary from run to run.
    platform::win32::setConsoleOverride(platform::win32::ConsoleOverride{true, 80, 25});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Built once and registered once, under "VoraxSSD" and the help feature's own name, then
    // reused for every input.
    static DriveFeature drives;
    static framework::HelpFeature help;
    static framework::Framework& framework = []() -> framework::Framework& {
        static framework::Framework program;
        program.name = "marlux";
        program.registerFeature("VoraxSSD", &drives);
        program.registerFeature(help.getName(), &help);
        return program;
    }();

    // A non-empty input starts one word, and each zero byte starts another: "a\0\0b" gives "a", ""
    // and "b", while an empty input gives no words at all.
    std::vector<std::string> words;
    if (size > 0) {
        words.emplace_back();
    }
    for (std::size_t i = 0; i < size && words.size() <= maxWords; ++i) {
        if (data[i] == 0) {
            words.emplace_back();
        } else {
            words.back() += static_cast<char>(data[i]);
        }
    }
    const std::unique_ptr<framework::ResultBase> result = framework.execute(words);
    // Execute must answer every command line with a result, including an empty or malformed one.
    FUZZ_CHECK(result != nullptr);
    // The default form, before the loop sets each form in turn on the same result.
    result->output();
    for (const framework::OutputType type :
         {framework::OutputType::Text, framework::OutputType::NvmXml, framework::OutputType::EsxXml,
          framework::OutputType::TextTable, framework::OutputType::Json, framework::OutputType::Csv}) {
        result->setOutputType(type);
        const std::string output = result->output();
        // The ESX form of an error is one plain line, no XML.
        const bool esxError = type == framework::OutputType::EsxXml && output.rfind("ERROR: ", 0) == 0;
        if ((type == framework::OutputType::NvmXml || type == framework::OutputType::EsxXml) && !esxError) {
            FUZZ_CHECK(readsAsXml(output));
        }
        if (type == framework::OutputType::Json) {
            // accept checks the text without throwing on bad JSON.
            FUZZ_CHECK(nlohmann::json::accept(output));
        }
    }
    return 0;
}
