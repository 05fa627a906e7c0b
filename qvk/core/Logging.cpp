/*
 * Routes every log statement through one Boost.Log severity logger into a single synchronous text
 * sink, whose back end can also carry the log file. A LogStatement opens a record when it is
 * built, and keeps state and collects its message only if the core accepts the record or the
 * severity is fatal. finish then prefixes file, line and function to the message and pushes it.
 * ScopeTrace pushes its debug records directly. initializeLogging switches the core off, sets the
 * filter and builds the sink; startFileLogging builds a sink itself when none exists, and each
 * rebuild moves an attached file onto the new back end.
 */
#include "qvk/core/Logging.h"
#include "qvk/core/LogBackend.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/log/sources/severity_logger.hpp>
#include <boost/log/support/date_time.hpp>
#include <boost/log/trivial.hpp>
#include <boost/log/utility/setup/common_attributes.hpp>
#include <boost/make_shared.hpp>

#include <fstream>
#include <iostream>
#include <sstream>

namespace qvk::core {

std::string logFilePath = "qvk.log";
bool logFileAppend = true;
std::shared_ptr<std::ofstream> logFileStream;
// Set by startFileLogging and cleared by stopFileLogging; logFileFailed tests the stream only
// while it is set.
bool fileLoggingActive = false;
boost::shared_ptr<boost::log::sinks::text_ostream_backend> logBackend;

namespace {

namespace blog = boost::log;
using TextSink = blog::sinks::synchronous_sink<blog::sinks::text_ostream_backend>;
using Logger = blog::sources::severity_logger_mt<blog::trivial::severity_level>;

// The sink now registered with the core; buildSink removes it before it registers the replacement.
boost::shared_ptr<TextSink> logSink;
// The log file as the back end holds it (sharing ownership with logFileStream).
boost::shared_ptr<std::ostream> attachedStream;

Logger& logger()
{
    // Boost.Log prints every record to the console while no sink is registered, so
    // the core is switched off before the first record can be opened.
    static Logger* const instance = [] {
        blog::core::get()->set_logging_enabled(false);
        // Never deleted, so the logger stays usable from destructors that log late.
        return new Logger();
    }();
    return *instance;
}

blog::record openRecord(logging::Severity severity)
{
    // The result is an empty record when the core is off or the filter rejects the severity. The
    // cast holds because the Severity numbers match the trivial levels.
    return logger().open_record(blog::keywords::severity = static_cast<blog::trivial::severity_level>(severity));
}

void pushRecord(blog::record& record, const std::string& text)
{
    {
        // The stream must be closed, ending this scope, before push_record, so that the text has
        // been written into the record.
        blog::record_ostream message(record);
        message << text;
        message.flush();
    }
    logger().push_record(std::move(record));
}

} // namespace

namespace logging {

struct LogStatement::State {
    Severity severity;
    const char* file;
    int line;
    const char* function;
    blog::record record;
    std::ostringstream message;
};

LogStatement::LogStatement(Severity severity, const char* file, int line, const char* function)
{
    blog::record record = openRecord(severity);
    // A rejected non-fatal statement keeps no state, so the macro's for loop never runs its body
    // and the stream operands are never evaluated.
    if (record || severity == Severity::fatal) {
        state_.reset(new State{severity, file, line, function, std::move(record), {}});
    }
}

LogStatement::~LogStatement() = default;

std::ostream& LogStatement::stream()
{
    return state_->message;
}

void LogStatement::finish()
{
    if (!state_) {
        return;
    }
    // Moving state_ out makes isOpen false, which ends the macro's loop after one pass.
    const std::unique_ptr<State> state = std::move(state_);
    std::string text;
    text.append(logFileName(state->file));
    text.append("(").append(std::to_string(state->line)).append(") ");
    text.append(logFunctionName(state->function)).append(": ");
    text.append(state->message.str());
    // A fatal record rejected by the core is empty: it is only echoed to standard error.
    if (state->record) {
        pushRecord(state->record, text);
    }
    if (state->severity == Severity::fatal) {
        std::cerr << "[fatal] " << text << std::flush;
    }
}

} // namespace logging

ScopeTrace::ScopeTrace(std::string_view file, int32_t line, std::string_view function)
    : file_(file), function_(function)
{
    blog::record record = openRecord(logging::Severity::debug);
    if (record) {
        std::string text(file_);
        text.append("(").append(std::to_string(line)).append(") ");
        text.append(function_).append(": Entering");
        pushRecord(record, text);
    }
}

ScopeTrace::~ScopeTrace()
{
    try {
        blog::record record = openRecord(logging::Severity::debug);
        if (record) {
            std::string text(file_);
            // The exit line carries no line number, unlike "Entering".
            text.append(" ").append(function_).append(": Exiting");
            pushRecord(record, text);
        }
    } catch (...) {
        // A trace line is never worth an exception out of a destructor.
    }
}

void setLogSeverityFilter()
{
    logger();
    // trace is the lowest level, so this passes every record that has a severity.
    blog::core::get()->set_filter(blog::trivial::severity >= blog::trivial::trace);
}

void setLoggingEnabled(bool enabled)
{
    // Creating the logger first runs its one-time switch-off now, so that switch-off cannot later
    // undo the setting made here.
    logger();
    blog::core::get()->set_logging_enabled(enabled);
}

namespace {

void buildSink()
{
    const auto core = blog::core::get();
    // Registers the TimeStamp attribute that the formatter reads.
    blog::add_common_attributes();

    auto backend = boost::make_shared<blog::sinks::text_ostream_backend>();
    backend->auto_flush(true);
    auto sink = boost::make_shared<TextSink>(backend);
    namespace expr = blog::expressions;
    // A line reads "<time> [fatal] Memory.cpp(393) memCopy: <message>".
    sink->set_formatter(expr::stream << expr::format_date_time<boost::posix_time::ptime>("TimeStamp", "%H:%M:%S:%f")
                                     << " [" << blog::trivial::severity << "] " << expr::smessage);

    // A repeated set-up replaces the sink, so every record is still written once; an
    // open log file moves to the new back end.
    if (logSink) {
        core->remove_sink(logSink);
    }
    if (attachedStream) {
        // logBackend is non-null here, because attachedStream is set only after a back end exists.
        logBackend->remove_stream(attachedStream);
        backend->add_stream(attachedStream);
    }
    logBackend = backend;
    logSink = sink;
    // The new sink is registered after the old one is removed, so no record reaches both.
    core->add_sink(sink);
}

} // namespace

void initializeLogging()
{
    setLoggingEnabled(false);
    setLogSeverityFilter();
    buildSink();
}

void startFileLogging()
{
    // An empty path leaves any open file attached.
    if (logFilePath.empty()) {
        return;
    }
    if (logFileStream) {
        stopFileLogging();
    }
    const auto mode = logFileAppend ? std::ios::out | std::ios::app : std::ios::out;
    // A failed open still attaches the stream; its failbit then makes logFileFailed report true.
    logFileStream = std::make_shared<std::ofstream>(logFilePath, mode);
    if (!logBackend) {
        buildSink();
    }
    // The back end shares ownership of the same stream object.
    attachedStream = boost::shared_ptr<std::ostream>(logFileStream.get(), [keep = logFileStream](std::ostream*) {});
    logBackend->add_stream(attachedStream);
    fileLoggingActive = true;
}

void stopFileLogging()
{
    if (!logFileStream) {
        return;
    }
    if (attachedStream && logBackend) {
        logBackend->remove_stream(attachedStream);
    }
    attachedStream.reset();
    // The stream is closed but kept; the next startFileLogging replaces it.
    logFileStream->close();
    fileLoggingActive = false;
}

bool logFileFailed()
{
    return fileLoggingActive && logFileStream && !logFileStream->flush();
}

} // namespace qvk::core
