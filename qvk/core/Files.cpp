#include "qvk/core/Files.h"

#include <climits>
#include <exception>
#include <fstream>
#include <limits>
#include <new>
#include <system_error>
#include <utility>

#include "platform/win32/CodePage.h"
#include "qvk/core/Logging.h"

namespace qvk::core::files {

namespace {

std::optional<WideText> wideOfAnsi(const std::string& text)
{
    if (text.size() > static_cast<std::size_t>(INT_MAX)) {
        return std::nullopt;
    }
    if (text.empty()) {
        return WideText();
    }
    const int count = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), count, nullptr, 0);
    if (length <= 0) {
        return std::nullopt;
    }
    WideText wide(static_cast<std::size_t>(length), WCHAR{});
    if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), count, wide.data(), length) != length) {
        return std::nullopt;
    }
    return wide;
}

// The file a text names, for reading or writing it: nothing, with a line, when the text
// is no text of the code page.
std::optional<std::filesystem::path> namedFile(const std::string& text)
{
    std::optional<std::filesystem::path> file = pathOfAnsi(text);
    if (!file) {
        QVK_LOG_ERROR << "Not a file name of the system's code page: " << text;
    }
    return file;
}

// Only a regular file is read: a folder opens as a stream on this host (with a bogus
// size), opening a pipe waits for a writer, and a device may never end.
bool isRegularFile(const std::filesystem::path& file, const std::string& text)
{
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(file, error);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        QVK_LOG_ERROR << "Not a regular file: " << text;
        return false;
    }
    return true;
}

} // namespace

std::optional<std::filesystem::path> pathOfAnsi(const std::string& text)
{
    std::optional<WideText> wide = wideOfAnsi(text);
    if (!wide) {
        return std::nullopt;
    }
    try {
        return std::filesystem::path(std::move(*wide));
    } catch (const std::exception&) {
        return std::nullopt; // UTF-16 that the host's narrow names cannot hold
    }
}

AnsiName ansiOfPath(const std::filesystem::path& path)
{
    WideText wide;
    try {
        wide = path.string<WCHAR>();
    } catch (const std::exception&) {
        return {path.string(), false}; // a host name that is no text of the code page
    }
    return ansiOfWide(wide);
}

AnsiName ansiOfWide(const WideText& wide)
{
    if (wide.size() > static_cast<std::size_t>(INT_MAX)) {
        return {};
    }
    if (wide.empty()) {
        return {std::string(), true};
    }
    const int count = static_cast<int>(wide.size());
    const int length = WideCharToMultiByte(CP_ACP, 0, wide.data(), count, nullptr, 0, nullptr, nullptr);
    if (length <= 0) {
        return {};
    }
    AnsiName name{std::string(static_cast<std::size_t>(length), '\0'), false};
    if (WideCharToMultiByte(CP_ACP, 0, wide.data(), count, name.text.data(), length, nullptr, nullptr) != length) {
        return {};
    }
    // A character the code page lacks comes out as a stand-in or a look-alike: the text
    // then reads back as another name.
    name.exact = wideOfAnsi(name.text) == wide;
    return name;
}

Payload readFile(const std::string& path)
{
    const std::optional<std::filesystem::path> name = namedFile(path);
    if (!name || !isRegularFile(*name, path)) {
        return Payload();
    }
    std::ifstream file(*name, std::ios::binary | std::ios::ate);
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
    const std::optional<std::filesystem::path> name = namedFile(path);
    if (!name || !isRegularFile(*name, path)) {
        return false;
    }
    std::ifstream file(*name);
    return file.is_open();
}

bool appendToFile(const std::string& path, const Payload& payload)
{
    const std::optional<std::filesystem::path> name = namedFile(path);
    if (!name) {
        return false;
    }
    std::ofstream file(*name, std::ios::binary | std::ios::app);
    if (!file.is_open() || payload.data() == nullptr) {
        return false;
    }
    file.write(reinterpret_cast<const char*>(payload.data()), payload.size());
    const bool written = file.good();
    file.close();
    return written && !file.fail();
}

} // namespace qvk::core::files
