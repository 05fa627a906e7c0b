#include "qvk/core/Files.h"

#include "qvk/core/Logging.h"

#include <fstream>
#include <limits>

namespace qvk::core::files {

Payload readFile(const std::string& path) {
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
    Payload content(static_cast<uint32_t>(size));
    if (size > 0) {
        file.read(reinterpret_cast<char*>(content.data()), size);
    }
    if (!file) {
        return Payload();
    }
    return content;
}

bool isReadable(const std::string& path) {
    std::ifstream file(path);
    return file.is_open();
}

bool appendToFile(const std::string& path, const Payload& payload) {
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
