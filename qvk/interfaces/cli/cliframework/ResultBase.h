#pragma once

// The outcome of one command: an error code (the exit code) and one writer per output form.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>

namespace cli::framework {

enum class OutputType : std::int32_t {
    Text = 0,
    NvmXml = 1,
    EsxXml = 2,
    TextTable = 3,
    Json = 4,
    Csv = 5,
};

class ResultBase {
public:
    virtual ~ResultBase() = default;

    virtual std::string outputText() const = 0;
    virtual std::string outputXml() const = 0;
    virtual std::string outputEsxXml() const = 0;
    virtual std::string outputTextTable() const;
    virtual std::string outputJson() const = 0;
    virtual std::string outputCSV() const = 0;

    std::int32_t getErrorCode() const { return errorCode; }
    void setErrorCode(std::int32_t code) { errorCode = code; }
    OutputType getOutputType() const { return outputType; }
    void setOutputType(OutputType type) { outputType = type; }

    // Selects the form named by the "-output" entry; false for a word that names none.
    bool setOutputOption(const std::map<std::string, std::string>& options);

    // The rendering in the selected form; empty for a type outside the known forms.
    std::string output() const;

protected:
    ResultBase() = default;
    ResultBase(const ResultBase&) = default;
    ResultBase& operator=(const ResultBase&) = default;

private:
    std::int32_t errorCode = 0;
    OutputType outputType = OutputType::Text;
};

// A printf format that is fixed when the program is built: device or user text can
// only ever be an argument, never the format.
class FormatText {
public:
    template <std::size_t N>
    consteval FormatText(const char (&text)[N]) // NOLINT: implicit by design
        : text(text)
    {}
    const char* c_str() const { return text; }

private:
    const char* text;
};

std::string formatWithArguments(const char* format, ...);

template <typename... Arguments>
std::string stringFormat(FormatText format, Arguments... arguments)
{
    static_assert(((std::is_arithmetic_v<Arguments> || std::is_pointer_v<Arguments>)&&...),
                  "stringFormat takes numbers and C strings");
    return formatWithArguments(format.c_str(), arguments...);
}

// Text for use inside a JSON string. Valid UTF-8 sequences pass unchanged; a byte that
// is not part of one is written as \u00XX so the document stays valid.
std::string escapeJson(std::string_view text);

// Text for XML character data and attribute values: the five markup characters become
// entities, control bytes other than tab, line feed and carriage return are dropped, and
// bytes from 0x80 up are written as character references.
std::string escapeXml(std::string_view text);

// An element name that XML accepts: bytes that cannot appear in a name become "_", and
// "_" goes in front of a name that cannot start one. Ordinary names are unchanged.
std::string xmlElementName(std::string_view name);

// A CSV field that stays in its record: carriage returns and line feeds become blanks.
std::string csvField(std::string_view text);

// True when the text is a number by the JSON grammar.
bool isJsonNumber(std::string_view text);

// The JSON token of a rendered value: a number bare, true/false bare, anything else a
// string.
std::string jsonValueToken(const std::string& value);

} // namespace cli::framework
