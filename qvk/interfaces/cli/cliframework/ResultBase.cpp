/*
 * Implements the shared output dispatch of ResultBase, plus the free text helpers the result
 * writers use to keep their output well-formed. output() picks a writer from the stored type, and
 * setOutputOption sets that type from the "-output" option word. The escaping helpers work byte by
 * byte. JSON escaping keeps well-formed UTF-8 sequences intact by checking them with
 * utf8SequenceLength, while XML escaping turns every byte from 0x80 up into a character reference.
 * jsonValueToken combines the value's numeric test with the JSON number grammar to decide whether
 * a value may go out unquoted.
 */
#include "qvk/interfaces/cli/cliframework/ResultBase.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "qvk/interfaces/cli/cliframework/CliFrameworkConstants.h"
#include "qvk/interfaces/cli/cliframework/CliFrameworkTypes.h"

namespace cli::framework {

namespace {

constexpr char HEX_DIGITS[] = "0123456789ABCDEF";

// Appends two uppercase hex digits, high nibble first; 0x1F gives "1F".
void appendHexByte(std::string& text, unsigned char byte)
{
    text += HEX_DIGITS[byte >> 4];
    text += HEX_DIGITS[byte & 0x0F];
}

// A continuation byte has the bit pattern 10xxxxxx.
bool isContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// Length of the well-formed UTF-8 sequence that starts at `position`, or 0.
std::size_t utf8SequenceLength(std::string_view text, std::size_t position)
{
    const auto lead = static_cast<unsigned char>(text[position]);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // The lead byte picks the length. C0 and C1 are excluded because they would only start
    // overlong forms. The narrowed second-byte range for E0 and F0 rejects overlong forms, for ED
    // it rejects surrogates, and for F4 it rejects code points above U+10FFFF. For example, E2 82
    // AC gives 3.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) {
            low = 0xA0;
        } else if (lead == 0xED) {
            high = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;
        }
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as invalid. The subtraction cannot wrap,
    // because position is always inside the text.
    if (length > text.size() - position) {
        return 0;
    }
    const auto second = static_cast<unsigned char>(text[position + 1]);
    if (second < low || second > high) {
        return 0;
    }
    // Bytes after the second need only be continuation bytes; the range limits apply to the second
    // byte alone.
    for (std::size_t i = 2; i < length; ++i) {
        if (!isContinuation(static_cast<unsigned char>(text[position + i]))) {
            return 0;
        }
    }
    return length;
}

bool isNameStart(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':';
}

bool isNameByte(unsigned char c)
{
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

std::string ResultBase::outputTextTable() const
{
    return outputText();
}

bool ResultBase::setOutputOption(const std::map<std::string, std::string>& options)
{
    CLI_FRAMEWORK_SCOPE_TRACE("cli::framework::ResultBase::setOutputOption");
    // Without the option, the current type stays and the call succeeds.
    const auto entry = options.find("-output");
    if (entry == options.end()) {
        return true;
    }
    static constexpr struct {
        const char* word;
        OutputType type;
    } forms[] = {
        {OUTPUT_NVMXML, OutputType::NvmXml}, {OUTPUT_TEXT, OutputType::Text}, {OUTPUT_ESX, OutputType::EsxXml},
        {OUTPUT_JSON, OutputType::Json},     {OUTPUT_CSV, OutputType::Csv},
    };
    for (const auto& form : forms) {
        // Words compare ignoring case, and the first listed match wins. TextTable has no word, so
        // it can only be set directly.
        if (stringsIEqual(entry->second, form.word)) {
            setOutputType(form.type);
            return true;
        }
    }
    return false;
}

std::string ResultBase::output() const
{
    CLI_FRAMEWORK_SCOPE_TRACE("cli::framework::ResultBase::output");
    switch (outputType) {
    case OutputType::Text:
        return outputText();
    case OutputType::NvmXml:
        return outputXml();
    case OutputType::EsxXml:
        return outputEsxXml();
    case OutputType::TextTable:
        return outputTextTable();
    case OutputType::Json:
        return outputJson();
    case OutputType::Csv:
        return outputCSV();
    }
    // Reached only for a stored value outside the enumerators.
    return {};
}

std::string formatWithArguments(const char* format, ...)
{
    std::va_list arguments;
    va_start(arguments, format);
    std::va_list measure;
    va_copy(measure, arguments);
    // The first pass only measures. It uses a copy because a va_list is consumed by use, and the
    // second pass still needs the original.
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    std::string text;
    // A zero length or an encoding error (a negative value) leaves the result empty.
    if (length > 0) {
        // One extra byte holds the terminating NUL that vsnprintf writes; assign leaves it out.
        std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, arguments);
        text.assign(buffer.data(), static_cast<std::size_t>(length));
    }
    va_end(arguments);
    return text;
}

std::string escapeJson(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        switch (byte) {
        case '"':
        case '\\':
        // JSON allows "\/", so the slash is escaped along with the quote and backslash.
        case '/':
            escaped += '\\';
            escaped += static_cast<char>(byte);
            continue;
        case '\b':
            escaped += "\\b";
            continue;
        case '\t':
            escaped += "\\t";
            continue;
        case '\n':
            escaped += "\\n";
            continue;
        case '\f':
            escaped += "\\f";
            continue;
        case '\r':
            escaped += "\\r";
            continue;
        default:
            break;
        }
        const std::size_t length = byte >= 0x80 ? utf8SequenceLength(text, i) : 0;
        if (byte >= 0x20 && byte < 0x80) {
            escaped += static_cast<char>(byte);
        } else if (length > 0) {
            escaped.append(text.substr(i, length));
            i += length - 1;
        } else {
            // A control character, or a byte that starts no UTF-8 sequence.
            escaped += "\\u00";
            appendHexByte(escaped, byte);
        }
    }
    return escaped;
}

std::string escapeXml(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (byte) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&apos;";
            break;
        case '\t':
        case '\n':
        case '\r':
            escaped += c;
            break;
        // Control bytes below 0x20 that are not listed above match neither test and are dropped.
        default:
            if (byte >= 0x80) {
                escaped += "&#x";
                appendHexByte(escaped, byte);
                escaped += ';';
            } else if (byte >= 0x20) {
                escaped += c;
            }
            break;
        }
    }
    return escaped;
}

std::string xmlElementName(std::string_view name)
{
    std::string element;
    element.reserve(name.size() + 1);
    // An empty name becomes "_", and "9lives" becomes "_9lives", because a digit cannot start a
    // name.
    if (name.empty() || !isNameStart(static_cast<unsigned char>(name.front()))) {
        element += '_';
    }
    for (const char c : name) {
        element += isNameByte(static_cast<unsigned char>(c)) ? c : '_';
    }
    return element;
}

std::string csvField(std::string_view text)
{
    // Only line breaks are replaced, so "a\r\nb" becomes "a  b" with two blanks.
    std::string field(text);
    for (char& c : field) {
        if (c == '\r' || c == '\n') {
            c = ' ';
        }
    }
    return field;
}

bool isJsonNumber(std::string_view text)
{
    // Traces: "-0.5e+3" is accepted. "01" is rejected, because after the single leading zero the
    // scan stops at index 1, short of the end. "1." and "" are rejected too.
    std::size_t i = 0;
    if (i < text.size() && text[i] == '-') {
        ++i;
    }
    if (i >= text.size() || !isDigit(text[i])) {
        return false;
    }
    // A leading zero may not be followed by more digits, so it is consumed alone.
    if (text[i] == '0') {
        ++i;
    } else {
        while (i < text.size() && isDigit(text[i])) {
            ++i;
        }
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        if (i >= text.size() || !isDigit(text[i])) {
            return false;
        }
        while (i < text.size() && isDigit(text[i])) {
            ++i;
        }
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            ++i;
        }
        if (i >= text.size() || !isDigit(text[i])) {
            return false;
        }
        while (i < text.size() && isDigit(text[i])) {
            ++i;
        }
    }
    return i == text.size();
}

std::string jsonValueToken(const std::string& value)
{
    // The value's own numeric test decides, but only a real JSON number goes out bare.
    if (stringIsNumeric(value) && isJsonNumber(value)) {
        return value;
    }
    // Any case of true or false is normalised to the fixed spelling, so "True" goes out as a bare
    // boolean.
    if (stringsIEqual(value, TEXT_TRUE)) {
        return TEXT_TRUE;
    }
    if (stringsIEqual(value, TEXT_FALSE)) {
        return TEXT_FALSE;
    }
    // Appended rather than "\"" + text: GCC 12 optimising warns falsely about the latter.
    std::string token = "\"";
    token += escapeJson(value);
    token += '"';
    return token;
}

} // namespace cli::framework
