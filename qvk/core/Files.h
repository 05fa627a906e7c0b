#pragma once

#include "qvk/core/Payload.h"

#include <string>

namespace qvk::core::files {

// The whole file; a payload without storage when it cannot be opened or read, is not a
// regular file (a folder, a pipe, a device), has no room in memory, or is 4 GiB or
// larger (beyond a payload's 32-bit size).
Payload readFile(const std::string& path);
// True when path names a regular file that opens for reading.
bool isReadable(const std::string& path);
// Appends the payload's bytes (the file is created when missing); false when the
// file did not open, the payload has no storage or the write failed.
bool appendToFile(const std::string& path, const Payload& payload);

} // namespace qvk::core::files
