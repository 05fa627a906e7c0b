#pragma once

// Collects the records of the process-wide logger while it lives, so a test can
// check what a unit logged. One capture at a time; records of other threads are
// collected too.

#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core.hpp>
#include <boost/log/expressions/message.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/trivial.hpp>
#include <boost/make_shared.hpp>

#include <mutex>
#include <string>
#include <vector>

#include "qvk/core/Logging.h"

namespace marlux::testing {

struct LogRecord {
    qvk::core::logging::Severity severity;
    std::string text;  // "<file>(<line>) <function>: <message>"
};

class LogCapture {
public:
    LogCapture() : backend_(boost::make_shared<Backend>()), sink_(boost::make_shared<Sink>(backend_)) {
        qvk::core::setLogSeverityFilter();
        boost::log::core::get()->add_sink(sink_);
        qvk::core::setLoggingEnabled(true);
    }
    ~LogCapture() {
        qvk::core::setLoggingEnabled(false);
        boost::log::core::get()->remove_sink(sink_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogRecord> records() const {
        std::lock_guard<std::mutex> lock(backend_->mutex);
        return backend_->records;
    }

    // Records whose text ends with message (the part after the location prefix).
    std::vector<LogRecord> withMessage(const std::string& message) const {
        std::vector<LogRecord> found;
        for (const auto& record : records()) {
            if (record.text.size() >= message.size() + 2 &&
                record.text.compare(record.text.size() - message.size() - 2, std::string::npos,
                                    ": " + message) == 0) {
                found.push_back(record);
            }
        }
        return found;
    }

private:
    struct Backend : boost::log::sinks::basic_sink_backend<boost::log::sinks::synchronized_feeding> {
        void consume(const boost::log::record_view& record) {
            LogRecord entry;
            const auto severity = boost::log::extract<boost::log::trivial::severity_level>(
                "Severity", record);
            entry.severity = static_cast<qvk::core::logging::Severity>(
                severity ? static_cast<int>(*severity) : 0);
            const auto message = record[boost::log::expressions::smessage];
            entry.text = message ? *message : std::string();
            std::lock_guard<std::mutex> lock(mutex);
            records.push_back(entry);
        }
        mutable std::mutex mutex;
        std::vector<LogRecord> records;
    };
    using Sink = boost::log::sinks::synchronous_sink<Backend>;

    boost::shared_ptr<Backend> backend_;
    boost::shared_ptr<Sink> sink_;
};

} // namespace marlux::testing
