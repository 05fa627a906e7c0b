// The store module's logger: it writes nothing. The module has no log destination of
// its own, and a line through the program's logger would come from a copy of the core
// the program does not know about (and could carry the drive data of a request).
#include "qvk/core/Logging.h"

#include <ostream>

namespace qvk::core {

namespace logging {

struct LogStatement::State {};

// Never open, so no statement builds its message.
LogStatement::LogStatement(Severity, const char*, int, const char*) {}

LogStatement::~LogStatement() = default;

std::ostream& LogStatement::stream()
{
    static std::ostream discarded(nullptr);
    return discarded;
}

void LogStatement::finish()
{
    state_.reset();
}

} // namespace logging

ScopeTrace::ScopeTrace(std::string_view file, int32_t, std::string_view function) : file_(file), function_(function) {}

ScopeTrace::~ScopeTrace() = default;

} // namespace qvk::core
