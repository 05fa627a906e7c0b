#include "qvk/core/Files.h"

#include "qvk/core/Logging.h"

#include <filesystem>
#include <fstream>
#include <limits>
#include <new>
#include <system_error>

namespace qvk::core::files {

namespace {

// Only a regular file is read: a folder opens as a stream on this host (with a bogus
// size), opening a pipe waits for a writer, and a device may never end.
bool isRegularFile(const std::string& path)
{
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        QVK_LOG_ERROR << "Not a regular file: " << path;
        return false;
    }
    return true;
}

} // namespace

Payload readFile(const std::string& path)
{
    if (!isRegularFile(path)) {
        return Payload();
    }
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file.is_open()) {
        return Payload();
    }
    const std::streamoff size = file.tellg();
    if (size < 0) {
        return Payload();
    }
    if (static_cast<uint64_t>(size) > std::numeric_limits<uint32_t>::max()) {
        QVK_LOG_ERROR << "File of " << size << " bytes is too large to read: " << path;
        return Payload();
    }
    file.seekg(0, std::ios::beg);
    Payload content;
    try {
        content = Payload(static_cast<uint32_t>(size));
    } catch (const std::bad_alloc&) {
        // Already logged at fatal severity; a file helper answers only through its result.
        return Payload();
    }
    if (size > 0) {
        file.read(reinterpret_cast<char*>(content.data()), size);
    }
    if (!file) {
        return Payload();
    }
    return content;
}

bool isReadable(const std::string& path)
{
    if (!isRegularFile(path)) {
        return false;
    }
    std::ifstream file(path);
    return file.is_open();
}

bool appendToFile(const std::string& path, const Payload& payload)
{
    std::ofstream file(path, std::ios::binary | std::ios::app);
    if (!file.is_open() || payload.data() == nullptr) {
        return false;
    }
    file.write(reinterpret_cast<const char*>(payload.data()), payload.size());
    const bool written = file.good();
    file.close();
    return written && !file.fail();
}

} // namespace qvk::core::files
