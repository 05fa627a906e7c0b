#pragma once

// Shared ground of the command-line framework: token types, text helpers and the
// framework's own debug channel.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cli::framework {

// The numbers of Option, Target and Property also select the kind of a command part.
enum class TokenType : std::int32_t {
    Unknown = 0,
    Value = 1,
    Verb = 2,
    Option = 3,
    Target = 4,
    Property = 5,
    Equal = 6,
    Comma = 7,
};

struct Token {
    std::string text;
    TokenType type = TokenType::Unknown;

    bool operator==(const Token&) const = default;
};

// ASCII folding only: the framework never depends on the process locale.
std::string toLower(std::string_view text);
bool stringsIEqual(std::string_view a, std::string_view b);
bool stringIsNumeric(std::string_view text);
std::string tokenTypeToString(TokenType type);
// Removes leading and trailing blanks and tabs only.
std::string trim(std::string_view text);

struct LogRecord {
    std::int32_t level = 0;
    std::string message;
    std::string file;
    std::int32_t line = 0;
};

// Receives the framework's debug messages; an embedding program installs one with
// DebugStream::setHook. The framework itself never installs a hook.
class LogHook {
public:
    virtual ~LogHook() = default;
    virtual void write(const LogRecord& record) = 0;
};

// One message at a time is composed here and handed to the hook by flushDebugStream.
class DebugStream {
public:
    constexpr DebugStream() = default;

    DebugStream& operator<<(std::string_view text);
    DebugStream& operator<<(const char* text);
    DebugStream& operator<<(const std::string& text);
    DebugStream& operator<<(std::int64_t number);
    DebugStream& operator<<(std::uint64_t number);
    DebugStream& operator<<(std::int32_t number);
    DebugStream& operator<<(std::uint32_t number);

    void setHook(LogHook* newHook) { hook = newHook; }
    LogHook* getHook() const { return hook; }
    std::string_view text() const { return {message.data(), message.size()}; }
    void clear() { message.clear(); }

    std::int32_t level = 2;
    const std::int32_t threshold = 2;

private:
    void append(std::string_view text) { message.insert(message.end(), text.begin(), text.end()); }

    // A vector rather than a string: every compiler can set it up before any constructor
    // runs, so nothing written during start-up is lost.
    std::vector<char> message;
    LogHook* hook = nullptr;
};

extern constinit DebugStream debugStream;

void flushDebugStream();

// Entry and exit records of framework operations; they are only delivered to a hook
// when the threshold admits level 3.
class ScopeTrace {
public:
    ScopeTrace(const char* unit, const char* function, std::int32_t line);
    ~ScopeTrace();
    ScopeTrace(const ScopeTrace&) = delete;
    ScopeTrace& operator=(const ScopeTrace&) = delete;

private:
    const char* function;
};

} // namespace cli::framework

#define CLI_FRAMEWORK_SCOPE_TRACE(function)                                                                            \
    ::cli::framework::ScopeTrace cliFrameworkScopeTrace_(__FILE_NAME__, function, __LINE__)
