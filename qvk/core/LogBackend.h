#pragma once

// The back end of the logger's sink, for code that attaches streams of its own.
// Apart from Logging.h so that log statements do not pay for Boost.Log's sink headers.

#include <boost/log/sinks/text_ostream_backend.hpp>
#include <boost/smart_ptr/shared_ptr.hpp>

namespace qvk::core {

// None until the first initializeLogging, which (like every later one) replaces it;
// the log file is attached here.
extern boost::shared_ptr<boost::log::sinks::text_ostream_backend> logBackend;

} // namespace qvk::core
