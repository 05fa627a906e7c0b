// Safe access to a machine's state file, shared by every process that runs on it.
#pragma once

#include <string>
#include <string_view>

namespace platform::sim {

// flock(fd, operation), waiting on through interrupting signals.
void lockFile(int fd, int operation);

// Puts text in place of the file through a temporary file and a rename, so a reader sees
// the old file or the new one, never a part; with flush, the text reaches the disk before
// the rename. False, with the system's reason, when it could not; the file is then as it
// was.
bool replaceFile(const std::string& path, std::string_view text, std::string& reason, bool flush = true);

} // namespace platform::sim
