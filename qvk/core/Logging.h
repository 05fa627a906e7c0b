#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

// Log statements:
//     QVK_LOG_INFO << "Read " << count << " bytes";
// The record's text is "<file>(<line>) <function>: <message>". The message is only
// built when the record is accepted; fatal statements are always built, because
// they are also echoed to standard error as "[fatal] <text>" (no line end).
//
// Scope trace ("Entering" now, "Exiting" on every way out of the scope):
//     QVK_SCOPE_TRACE();
//
// A helper or lambda whose lines belong to the operation that runs it logs them at that
// operation's site (its file, the line of the call, its function):
//     void helper(const qvk::core::LogSite& site) { QVK_LOG_AT(site, debug) << "..."; }
//     helper(QVK_LOG_SITE());

namespace qvk::core {

namespace logging {

// Numbers and names as the trivial severities: trace 0 ... fatal 5.
enum class Severity : int { trace = 0, debug = 1, info = 2, warning = 3, error = 4, fatal = 5 };

// One log statement; use it through the QVK_LOG_* macros.
class LogStatement {
public:
    LogStatement(Severity severity, const char* file, int line, const char* function);
    ~LogStatement();
    LogStatement(const LogStatement&) = delete;
    LogStatement& operator=(const LogStatement&) = delete;

    bool isOpen() const noexcept { return state_ != nullptr; }
    std::ostream& stream();
    // Pushes the record (and echoes a fatal one); closes the statement.
    void finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace logging

// The file-name part of a path (after the last '/' or '\\').
constexpr std::string_view logFileName(std::string_view path)
{
    const auto cut = path.find_last_of("/\\");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// The text after the last ':' ("qvk::core::memory::memCopy" gives "memCopy").
constexpr std::string_view logFunctionName(std::string_view qualifiedName)
{
    const auto cut = qualifiedName.rfind(':');
    return cut == std::string_view::npos ? qualifiedName : qualifiedName.substr(cut + 1);
}

// Where a log statement stands: QVK_LOG_SITE() gives the current one.
struct LogSite {
    const char* file;
    int line;
    const char* function;
};

// Logs "Entering" (with the line) when built and "Exiting" (without) when destroyed.
// file and function must outlive the object; QVK_SCOPE_TRACE passes static texts.
class ScopeTrace {
public:
    ScopeTrace(std::string_view file, int32_t line, std::string_view function);
    ~ScopeTrace();
    ScopeTrace(const ScopeTrace&) = delete;
    ScopeTrace& operator=(const ScopeTrace&) = delete;

private:
    std::string_view file_;
    std::string_view function_;
};

// Log file settings; the tool sets them from its "-log" option before starting. The
// sink's back end, qvk::core::logBackend, is declared in LogBackend.h.
extern std::string logFilePath; // "qvk.log"
extern bool logFileAppend;      // true: append; false: truncate on open
extern std::shared_ptr<std::ofstream> logFileStream;
extern bool fileLoggingActive;

// Builds the sink (time, severity, text) on a fresh back end and turns logging off.
void initializeLogging();
// Accepts every record that carries a severity.
void setLogSeverityFilter();
// The logging core's on/off switch (off until the tool asks for a debug log).
void setLoggingEnabled(bool enabled);
// Opens logFilePath (after closing an open log file) and attaches it to the sink.
void startFileLogging();
// Detaches and closes the log file.
void stopFileLogging();
// True when the open log file has refused a write (a full disk, a size limit): the
// records from then on are lost.
bool logFileFailed();

} // namespace qvk::core

#define QVK_LOG(severity)                                                                                              \
    for (::qvk::core::logging::LogStatement qvkLogStatement_((severity), __FILE__, __LINE__, __func__);                \
         qvkLogStatement_.isOpen(); qvkLogStatement_.finish())                                                         \
    qvkLogStatement_.stream()

#define QVK_LOG_SITE() (::qvk::core::LogSite{__FILE__, __LINE__, __func__})
// A statement at another site; severity is one of trace, debug, info, warning, error, fatal.
#define QVK_LOG_AT(site, severity)                                                                                     \
    for (::qvk::core::logging::LogStatement qvkLogStatement_(::qvk::core::logging::Severity::severity, (site).file,    \
                                                             (site).line, (site).function);                            \
         qvkLogStatement_.isOpen(); qvkLogStatement_.finish())                                                         \
    qvkLogStatement_.stream()

#define QVK_LOG_TRACE QVK_LOG(::qvk::core::logging::Severity::trace)
#define QVK_LOG_DEBUG QVK_LOG(::qvk::core::logging::Severity::debug)
#define QVK_LOG_INFO QVK_LOG(::qvk::core::logging::Severity::info)
#define QVK_LOG_WARNING QVK_LOG(::qvk::core::logging::Severity::warning)
#define QVK_LOG_ERROR QVK_LOG(::qvk::core::logging::Severity::error)
#define QVK_LOG_FATAL QVK_LOG(::qvk::core::logging::Severity::fatal)

#define QVK_SCOPE_TRACE_NAME2(a, b) a##b
#define QVK_SCOPE_TRACE_NAME(a, b) QVK_SCOPE_TRACE_NAME2(a, b)
#define QVK_SCOPE_TRACE()                                                                                              \
    const ::qvk::core::ScopeTrace QVK_SCOPE_TRACE_NAME(qvkScopeTrace_, __LINE__)(                                      \
        ::qvk::core::logFileName(__FILE__), __LINE__, ::qvk::core::logFunctionName(__func__))
