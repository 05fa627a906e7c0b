/*
 * Provides the framework's shared constants: verb words, the option and property parts that many
 * commands reuse, the words of "-output", XML fragments for one output form, renderer keys, and
 * printf message formats. The CommandPart objects are inline const, so each one is a single object
 * across the program. A feature copies them into its own spec through addOption, addTarget or
 * addProperty, and for each name only the first part added is kept. The XML header is joined at
 * compile time by joinLiterals from literals and a shared host constant, and is exposed as a plain
 * character pointer.
 */
#pragma once

// Texts of the command-line grammar and of the result renderers, and the ready-made
// command parts that features put into their command specifications.

#include "qvk/core/BrandNames.h"
#include "qvk/interfaces/cli/cliframework/CommandSpec.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace cli::framework {

// Text a renderer can show for a result that carries no other message.
inline constexpr char SUCCESS_TEXT[] = "Success";
inline constexpr char VERB_SHOW[] = "show";
inline constexpr char VERB_START[] = "start";
inline constexpr char VERB_CREATE[] = "create";
inline constexpr char VERB_DUMP[] = "dump";
inline constexpr char VERB_SET[] = "set";
inline constexpr char VERB_LOAD[] = "load";
inline constexpr char VERB_DELETE[] = "delete";
inline constexpr char VERB_HELP[] = "help";
inline constexpr char VERB_VERSION[] = "version";
inline constexpr char VERB_RESET[] = "reset";
// Kept in one named constant so that OPTION_SOURCE and OPTION_SOURCE_REQUIRED spell the name
// identically; because addPart matches on name, a spec that adds both keeps whichever it added
// first.
inline constexpr char SOURCE_OPTION_NAME[] = "-source";

// A flag with no value text; CommandSpec::listToString prints it as "[-all|-a]": head "-all|-a",
// no value, and brackets because the part is not required.
inline const CommandPart OPTION_ALL{.name = "-all",
                                    .required = false,
                                    .valueText = "",
                                    .valueRequired = false,
                                    .description = "Display all possible attributes.",
                                    .alias = "-a",
                                    .noValue = true};
// Because valueText is set and valueRequired is true, the value gets parentheses but no inner
// brackets, so the syntax line shows "[-display|-d (Property1,...)]".
inline const CommandPart OPTION_DISPLAY{.name = "-display",
                                        .required = false,
                                        .valueText = "Property1,...",
                                        .valueRequired = true,
                                        .description = "Specify which attributes are displayed.",
                                        .alias = "-d",
                                        .noValue = false};
// Like the flags below it, this part has noValue set, so a value given after it is refused, and
// its alias follows a bar in the syntax line, e.g. "[-wait|-w]".
inline const CommandPart OPTION_WAIT{.name = "-wait",
                                     .required = false,
                                     .valueText = "",
                                     .valueRequired = false,
                                     .description = "Wait for the command to finish before returning.",
                                     .alias = "-w",
                                     .noValue = true};
// Same form as OPTION_WAIT: "[-force|-f]".
inline const CommandPart OPTION_FORCE{.name = "-force",
                                      .required = false,
                                      .valueText = "",
                                      .valueRequired = false,
                                      .description = "Force the operation",
                                      .alias = "-f",
                                      .noValue = true};
// Printed as "[-silent|-s]".
inline const CommandPart OPTION_SILENT{.name = "-silent",
                                       .required = false,
                                       .valueText = "",
                                       .valueRequired = false,
                                       .description = "Silent operation",
                                       .alias = "-s",
                                       .noValue = true};
// Printed as "[-examine|-x]"; the alias letter is "x", not the first letter of the name.
inline const CommandPart OPTION_EXAMINE{.name = "-examine",
                                        .required = false,
                                        .valueText = "",
                                        .valueRequired = false,
                                        .description = "Examine the source file",
                                        .alias = "-x",
                                        .noValue = true};
// No alias, so the syntax shows "[-source (path)]".
inline const CommandPart OPTION_SOURCE{.name = SOURCE_OPTION_NAME,
                                       .required = false,
                                       .valueText = "path",
                                       .valueRequired = true,
                                       .description = "Path to the source file.",
                                       .alias = "",
                                       .noValue = false};
// Differs from OPTION_SOURCE only in required: the outer brackets disappear ("-source (path)"),
// and a command using it can only be chosen when the path is given.
inline const CommandPart OPTION_SOURCE_REQUIRED{.name = SOURCE_OPTION_NAME,
                                                .required = true,
                                                .valueText = "path",
                                                .valueRequired = true,
                                                .description = "Path to the source file.",
                                                .alias = "",
                                                .noValue = false};
// Printed as "[-destination (path)]"; its name is written out here rather than taken from a shared
// constant.
inline const CommandPart OPTION_DESTINATION{.name = "-destination",
                                            .required = false,
                                            .valueText = "path",
                                            .valueRequired = true,
                                            .description = "Path to the destination file.",
                                            .alias = "",
                                            .noValue = false};
// Required form of OPTION_DESTINATION, printed as "-destination (path)".
inline const CommandPart OPTION_DESTINATION_REQUIRED{.name = "-destination",
                                                     .required = true,
                                                     .valueText = "path",
                                                     .valueRequired = true,
                                                     .description = "Path to the destination file.",
                                                     .alias = "",
                                                     .noValue = false};
// The framework adds this part to every command it collects.
inline const CommandPart OPTION_OUTPUT{.name = "-output",
                                       .required = false,
                                       .valueText = "text|nvmxml|json",
                                       .valueRequired = true,
                                       .description =
                                           "Change the output format. One of \"text\", \"nvmxml\" or \"json\".",
                                       .alias = "-o",
                                       .noValue = false};
// A value given to "-help" is refused by feature validation, not by the value checks.
inline const CommandPart OPTION_HELP{.name = "-help",
                                     .required = false,
                                     .valueText = "",
                                     .valueRequired = false,
                                     .description = "Display help for the command.",
                                     .alias = "-h",
                                     .noValue = false};
// A property, so listToString joins the value with " = ": head "verb", value "(verb)", then " =
// (verb)", and outer brackets because the part is optional, giving "[verb = (verb)]".
inline const CommandPart PROPERTY_VERB{.name = "verb",
                                       .required = false,
                                       .valueText = "verb",
                                       .valueRequired = true,
                                       .description = "Commands with verb to show help on.",
                                       .alias = "",
                                       .noValue = false};
// The name is capitalised while the value text is lower case, so this prints as "[Name = (name)]".
inline const CommandPart PROPERTY_NAME{.name = "Name",
                                       .required = false,
                                       .valueText = "name",
                                       .valueRequired = true,
                                       .description = "Commands to show help on.",
                                       .alias = "",
                                       .noValue = false};

// Words of "-output".
inline constexpr char OUTPUT_TEXT[] = "text";
// Matched against the value given to "-output".
inline constexpr char OUTPUT_NVMXML[] = "nvmxml";
// "esx" and "csv" do not appear in OPTION_OUTPUT's value text, so the help line advertises only
// text, nvmxml and json.
inline constexpr char OUTPUT_ESX[] = "esx";
inline constexpr char OUTPUT_JSON[] = "json";
inline constexpr char OUTPUT_CSV[] = "csv";

// Fragments of the hypervisor shell's XML output form.
namespace detail {
// Joins string literals at compile time, so a fixed text can take a shared name.
template <std::size_t... N>
constexpr auto joinLiterals(const char (&... parts)[N])
{
    // Size is the sum of the literal sizes, minus one terminator per literal, plus one final
    // terminator: for "ab" and "cde", N is 3 and 4, so 7 - 2 + 1 = 6, which holds "abcde" and a
    // NUL. The "{}" zero-fills the array, so that last byte stays NUL.
    std::array<char, (N + ...) - sizeof...(N) + 1> out{};
    std::size_t at = 0;
    ((std::copy_n(parts, N - 1, out.begin() + at), at += N - 1), ...);
    return out;
}
// A namespace-scope constexpr array, so its storage lasts for the whole program and a pointer into
// it stays valid.
inline constexpr auto ESX_HEADER_TEXT =
    joinLiterals("<?xml version=\"1.0\"?><output xmlns=\"http://", qvk::constants::ESXCLI_NAMESPACE_HOST,
                 "/Products/ESX/5.0/esxcli/\">");
} // namespace detail

// NUL-terminated because the last byte of the joined array is never written; this lets renderers
// use the header as an ordinary C string.
inline constexpr const char* ESX_HEADER = detail::ESX_HEADER_TEXT.data();
// Closes the element that ESX_HEADER opens.
inline constexpr char ESX_FOOTER[] = "</output>";
// Each list opener is paired with ESX_LIST_CLOSE.
inline constexpr char ESX_LIST_STRING_OPEN[] = "<list type=\"string\">";
inline constexpr char ESX_LIST_STRUCTURE_OPEN[] = "<list type=\"structure\">";
inline constexpr char ESX_LIST_CLOSE[] = "</list>";
inline constexpr char ESX_STRING_OPEN[] = "<string>";
inline constexpr char ESX_STRING_CLOSE[] = "</string>";
// Structure opener with a fixed type name; ESX_STRUCTURE_OPEN_FORMAT is the general form.
inline constexpr char ESX_STRUCTURE_KEYVALUE_OPEN[] = "<structure typeName=\"KeyValue\">";
// printf format: the single %s receives the structure's type name.
inline constexpr char ESX_STRUCTURE_OPEN_FORMAT[] = "<structure typeName=\"%s\">";
inline constexpr char ESX_STRUCTURE_CLOSE[] = "</structure>";
inline constexpr char ESX_FIELD_ATTRIBUTE_NAME_OPEN[] = "<field name=\"Attribute Name\">";
inline constexpr char ESX_FIELD_VALUE_OPEN[] = "<field name=\"Value\">";
// printf format: the single %s receives the field name; the two openers above are fixed-name forms
// of it.
inline constexpr char ESX_FIELD_OPEN_FORMAT[] = "<field name=\"%s\">";
inline constexpr char ESX_FIELD_CLOSE[] = "</field>";

// Keys and texts of the result renderers.
inline constexpr char NO_RESULTS_TEXT[] = "No results";
inline constexpr char KEY_RESULT[] = "Result";
inline constexpr char KEY_ERROR[] = "Error";
inline constexpr char KEY_ERROR_DESCRIPTION[] = "Error_Description";
inline constexpr char KEY_TYPE[] = "Type";
// Boolean values are rendered with these words rather than as numbers.
inline constexpr char TEXT_TRUE[] = "true";
inline constexpr char TEXT_FALSE[] = "false";
inline constexpr char KEY_OBJECT[] = "Object";
// Empty text, given a name so that renderers can refer to it like the other constants.
inline constexpr char EMPTY_TEXT[] = "";
inline constexpr char KEY_LIST[] = "List";

// Messages of the value checks (printf formats).
inline constexpr char MISSING_VALUE_FORMAT[] = "A value is required for the %s '%s'.";
inline constexpr char UNEXPECTED_VALUE_FORMAT[] = "%s '%s' does not accept a value.";
// Argument order is value, kind, then name: for example "xml", "option", "-output" gives "'xml' is
// not a valid setting for the option '-output'." The two formats above take the kind and then the
// name.
inline constexpr char BAD_VALUE_FORMAT[] = "'%s' is not a valid setting for the %s '%s'.";

} // namespace cli::framework
