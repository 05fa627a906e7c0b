/*
 * Captures the process's Boost.Log records in memory: a synchronous sink frontend feeds a backend
 * that turns each record into a LogRecord, the constructor adds that sink to the global core
 * before turning logging on, and the destructor turns logging off before removing it. Readers copy
 * the records under the backend's mutex, then keep those whose text ends in ": " plus the message,
 * or reduce those texts to their file and function.
 */
#include "tests/support/LogCapture.h"

#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core.hpp>
#include <boost/log/expressions/message.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/trivial.hpp>
#include <boost/make_shared.hpp>

#include <mutex>

namespace marlux::testing {

namespace {

struct Backend : boost::log::sinks::basic_sink_backend<boost::log::sinks::synchronized_feeding> {
    void consume(const boost::log::record_view& record)
    {
        LogRecord entry;
        const auto severity = boost::log::extract<boost::log::trivial::severity_level>("Severity", record);
        // A record without a Severity attribute becomes the Severity of value 0.
        entry.severity = static_cast<qvk::core::logging::Severity>(severity ? static_cast<int>(*severity) : 0);
        const auto message = record[boost::log::expressions::smessage];
        entry.text = message ? *message : std::string();
        // Guards only the push, because records() copies the vector from whatever thread asks.
        std::lock_guard<std::mutex> lock(mutex);
        records.push_back(entry);
    }
    mutable std::mutex mutex;
    std::vector<LogRecord> records;
};

} // namespace

struct LogCapture::Sink {
    boost::shared_ptr<Backend> backend = boost::make_shared<Backend>();
    boost::shared_ptr<boost::log::sinks::synchronous_sink<Backend>> frontend =
        boost::make_shared<boost::log::sinks::synchronous_sink<Backend>>(backend);
};

LogCapture::LogCapture() : sink_(std::make_unique<Sink>())
{
    qvk::core::setLogSeverityFilter();
    boost::log::core::get()->add_sink(sink_->frontend);
    qvk::core::setLoggingEnabled(true);
}

LogCapture::~LogCapture()
{
    qvk::core::setLoggingEnabled(false);
    boost::log::core::get()->remove_sink(sink_->frontend);
}

std::vector<LogRecord> LogCapture::records() const
{
    std::lock_guard<std::mutex> lock(sink_->backend->mutex);
    // A copy, so callers iterate without holding the lock while logging goes on.
    return sink_->backend->records;
}

std::vector<LogRecord> LogCapture::withMessage(const std::string& message) const
{
    std::vector<LogRecord> found;
    for (const auto& record : records()) {
        // For message "done" the text must end in ": done": "a.cpp(3) f: done" matches, "x:
        // undone" does not.
        if (record.text.size() >= message.size() + 2 &&
            record.text.compare(record.text.size() - message.size() - 2, std::string::npos, ": " + message) == 0) {
            found.push_back(record);
        }
    }
    return found;
}

std::set<std::string> LogCapture::sitesOf(const std::string& message) const
{
    std::set<std::string> sites;
    for (const auto& record : withMessage(message)) {
        const std::string& text = record.text;
        // For "a.cpp(12) run: done", '(' is at 5, ") " at 8 and ": " at 13, giving "a.cpp run".
        const auto line = text.find('(');
        const auto function = text.find(") ", line);
        const auto end = text.find(": ", function);
        if (line == std::string::npos || function == std::string::npos || end == std::string::npos) {
            sites.insert(text);
            continue;
        }
        sites.insert(text.substr(0, line) + " " + text.substr(function + 2, end - function - 2));
    }
    return sites;
}

} // namespace marlux::testing
