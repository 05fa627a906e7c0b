/*
 * Wraps flock so a wait survives signals, and swaps a file's contents by writing a sibling
 * temporary file and renaming it over the path.
 */
#include "platform/sim/core/StateFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform::sim {

void lockFile(int fd, int operation)
{
    // EINTR restarts the wait; any other failure ends the loop with no lock held.
    while (::flock(fd, operation) != 0 && errno == EINTR) {
    }
}

bool replaceFile(const std::string& path, std::string_view text, std::string& reason, bool flush)
{
    // The process id in the name keeps two processes that replace one path from writing the same
    // temporary file.
    const std::string temporary = path + ".tmp." + std::to_string(::getpid());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool written = fd >= 0;
    for (std::size_t done = 0; written && done < text.size();) {
        const auto count = ::write(fd, text.data() + done, text.size() - done);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        written = count > 0;
        done += written ? static_cast<std::size_t>(count) : 0;
    }
    written = written && (!flush || ::fsync(fd) == 0);
    if (fd >= 0) {
        // close runs even after a failed write, and a failing close also fails the replace.
        written = ::close(fd) == 0 && written;
    }
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        reason = std::strerror(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace platform::sim
