/*
 * Implements the framework's ASCII-only text helpers and its debug channel. Messages are appended
 * to the global debugStream through the operator<< overloads and leave it only in
 * flushDebugStream. That function passes the message to an installed hook when level is at or
 * below threshold, and then empties the buffer in either case. ScopeTrace writes its entry and
 * exit records straight to the hook, bypassing the buffer, and only when threshold is at least
 * TRACE_LEVEL.
 */
#include "qvk/interfaces/cli/cliframework/CliFrameworkTypes.h"

namespace cli::framework {

namespace {

// Level stamped on entry and exit records and compared against the stream's threshold.
constexpr std::int32_t TRACE_LEVEL = 3;

char lowerAscii(char c)
{
    // Only 'A' to 'Z' change; every other byte, including those above 127, passes through
    // unchanged.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

// constinit makes this constant-initialised, so code that runs during start-up in other units can
// already write to it.
constinit DebugStream debugStream;

std::string toLower(std::string_view text)
{
    std::string lowered(text);
    for (char& c : lowered) {
        c = lowerAscii(c);
    }
    return lowered;
}

bool stringsIEqual(std::string_view a, std::string_view b)
{
    // Strings of different lengths are never equal; otherwise bytes are compared after folding, so
    // "Show" equals "SHOW".
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lowerAscii(a[i]) != lowerAscii(b[i])) {
            return false;
        }
    }
    return true;
}

bool stringIsNumeric(std::string_view text)
{
    if (text.empty()) {
        return false;
    }
    // A leading zero is only a number on its own: "007" and "0.5" stay texts.
    if (text.size() > 1 && text.front() == '0') {
        return false;
    }
    // A single leading minus is skipped; a plus sign makes the text non-numeric.
    std::size_t position = text.front() == '-' ? 1 : 0;
    bool pointSeen = false;
    for (; position < text.size(); ++position) {
        const char c = text[position];
        // Only the first point is accepted: in "1.2.3" the second '.' falls through to the digit
        // test and fails.
        if (c == '.' && !pointSeen) {
            pointSeen = true;
        } else if (!isDigit(c)) {
            return false;
        }
    }
    return true;
}

std::string tokenTypeToString(TokenType type)
{
    switch (type) {
    case TokenType::Unknown:
        return "UNKNOWN";
    case TokenType::Value:
        return "Value";
    case TokenType::Verb:
        return "Verb";
    case TokenType::Option:
        return "Option";
    case TokenType::Target:
        return "Target";
    case TokenType::Property:
        return "Property";
    case TokenType::Equal:
        return "Equal";
    case TokenType::Comma:
        return "Comma";
    }
    // Reached only for a value outside the named enumerators, such as a cast integer, and then
    // returns an empty text.
    return {};
}

std::string trim(std::string_view text)
{
    constexpr std::string_view blanks = " \t";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    const std::size_t last = text.find_last_not_of(blanks);
    // For "  ab\t", first is 2 and last is 3, so the result is "ab". Input that is empty or all
    // blanks returns early above.
    return std::string(text.substr(first, last - first + 1));
}

DebugStream& DebugStream::operator<<(std::string_view text)
{
    append(text);
    return *this;
}

DebugStream& DebugStream::operator<<(const char* text)
{
    // A null pointer is skipped rather than read.
    if (text != nullptr) {
        append(text);
    }
    return *this;
}

DebugStream& DebugStream::operator<<(const std::string& text)
{
    append(text);
    return *this;
}

DebugStream& DebugStream::operator<<(std::int64_t number)
{
    append(std::to_string(number));
    return *this;
}

DebugStream& DebugStream::operator<<(std::uint64_t number)
{
    append(std::to_string(number));
    return *this;
}

DebugStream& DebugStream::operator<<(std::int32_t number)
{
    append(std::to_string(number));
    return *this;
}

DebugStream& DebugStream::operator<<(std::uint32_t number)
{
    append(std::to_string(number));
    return *this;
}

void flushDebugStream()
{
    // With the default level of 2 and threshold of 2, a message is delivered whenever a hook is
    // installed.
    if (LogHook* hook = debugStream.getHook(); hook != nullptr && debugStream.level <= debugStream.threshold) {
        hook->write(LogRecord{debugStream.level, std::string(debugStream.text()), std::string(), 0});
    }
    // Cleared even when no hook exists, so a message composed before a hook is installed is
    // dropped at the next flush.
    debugStream.clear();
}

// Only the pointer is kept, so function must outlive this object; the macro is given string
// literals.
ScopeTrace::ScopeTrace(const char* unit, const char* function, std::int32_t line) : function(function)
{
    if (LogHook* hook = debugStream.getHook(); hook != nullptr && debugStream.threshold >= TRACE_LEVEL) {
        hook->write(LogRecord{TRACE_LEVEL, std::string("Entering ") + function, unit, line});
    }
}

ScopeTrace::~ScopeTrace()
{
    if (LogHook* hook = debugStream.getHook(); hook != nullptr && debugStream.threshold >= TRACE_LEVEL) {
        // The exit record has no unit or line because only the function name is stored.
        hook->write(LogRecord{TRACE_LEVEL, std::string("Exiting ") + function, std::string(), 0});
    }
}

} // namespace cli::framework
