#pragma once

// Collects the records of the process-wide logger while it lives, so a test can
// check what a unit logged. One capture at a time; records of other threads are
// collected too.

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "qvk/core/Logging.h"

namespace marlux::testing {

struct LogRecord {
    qvk::core::logging::Severity severity;
    std::string text; // "<file>(<line>) <function>: <message>"
};

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogRecord> records() const;

    // Records whose text ends with message (the part after the location prefix).
    std::vector<LogRecord> withMessage(const std::string& message) const;

    // Where those were logged, each site once: "<file> <function>", without the line.
    std::set<std::string> sitesOf(const std::string& message) const;

private:
    struct Sink;
    std::unique_ptr<Sink> sink_;
};

} // namespace marlux::testing
