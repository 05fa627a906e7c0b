#include "qvk/core/System.h"

#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/win32/Windows.h"
#include "qvk/core/Files.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Strings.h"
#include "qvk/core/SystemConstants.h"

namespace qvk::core {

namespace {

constexpr char winPeKey[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\WinPE\\";
constexpr UINT systemFolderBufferSize = 260;

std::mutex versionMutex;
std::string versionCache;

// a.b.c.d as a * 2^48 + b * 2^32 + c * 2^16 + d; false when there are fewer than four
// parts or a part does not fit its 16 bits (it would spill into the part before it).
bool packVersion(const std::string& text, uint64_t& packed)
{
    const auto parts = strings::split(text, ".");
    if (parts.size() < 4) {
        return false;
    }
    uint64_t result = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const uint64_t part = strings::toUint64(parts[i]);
        if (part > 0xFFFF) {
            return false;
        }
        result = result << 16 | part;
    }
    packed = result;
    return true;
}

std::string readKernelVersion()
{
    char folder[systemFolderBufferSize];
    std::memset(folder, ' ', sizeof(folder));
    const UINT length = GetSystemDirectoryA(folder, systemFolderBufferSize);
    if (length < 1 || length >= systemFolderBufferSize) {
        return {};
    }
    const std::string path = strings::cleanString(std::string(folder, sizeof(folder))) + "\\kernel32.dll";
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
    if (size == 0) {
        return {};
    }
    std::vector<BYTE> data(size);
    LPVOID block = nullptr;
    UINT blockLength = 0;
    if (!GetFileVersionInfoA(path.c_str(), handle, size, data.data()) ||
        !VerQueryValueA(data.data(), "\\", &block, &blockLength) || block == nullptr ||
        blockLength < sizeof(VS_FIXEDFILEINFO)) {
        return {};
    }
    VS_FIXEDFILEINFO info;
    std::memcpy(&info, block, sizeof(info));
    return std::to_string(HIWORD(info.dwProductVersionMS)) + "." + std::to_string(LOWORD(info.dwProductVersionMS)) +
           "." + std::to_string(HIWORD(info.dwProductVersionLS)) + "." +
           std::to_string(LOWORD(info.dwProductVersionLS));
}

// Whether the module's file name, as the A function gave it, names that file: a character
// the code page lacks comes out as a stand-in or a look-alike, which names another file
// or none.
bool namesModuleFile(HMODULE module, const std::string& file)
{
    WCHAR wide[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(module, wide, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return false;
    }
    const std::optional<std::filesystem::path> named = files::pathOfAnsi(file);
    try {
        return named && *named == std::filesystem::path(std::basic_string<WCHAR>(wide, length));
    } catch (const std::exception&) {
        return false; // a wide name the host's names cannot hold
    }
}

} // namespace

System::~System() = default;

std::string System::getOSName() const
{
    QVK_SCOPE_TRACE();
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, winPeKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        RegCloseKey(key);
        return constants::OS_WINDOWS_PE;
    }
    return constants::OS_WINDOWS;
}

std::string System::getVersion() const
{
    QVK_SCOPE_TRACE();
    std::lock_guard lock(versionMutex);
    if (versionCache.empty()) {
        versionCache = readKernelVersion(); // a failure is not kept: the next call tries again
    }
    QVK_LOG_INFO << "Kernel Version = " << versionCache;
    return versionCache;
}

bool System::matchesOsName(const std::string&) const
{
    return false;
}

bool System::isVersionSameOrNewer() const
{
    QVK_SCOPE_TRACE();
    const std::string version = getVersion();
    const std::string threshold = constants::KERNEL_VERSION_THRESHOLD;
    uint64_t current = 0;
    uint64_t compared = 0;
    if (strings::split(threshold, ".").size() != 4 || !packVersion(threshold, compared)) {
        QVK_LOG_DEBUG << "Version string was in unexpected format: " << threshold;
        return false;
    }
    // A version that could not be read, or is no version, has no four parts to compare.
    if (!packVersion(version, current)) {
        return false;
    }
    QVK_LOG_INFO << "Current Version: " << current << ", Compared Version: " << compared;
    return current >= compared;
}

void System::clearVersionCache()
{
    std::lock_guard lock(versionMutex);
    versionCache.clear();
}

std::string getSystemErrorMessage(uint32_t errorNumber)
{
    QVK_SCOPE_TRACE();
    LPSTR buffer = nullptr;
    // Inserts are left as they stand: no argument list is passed for them.
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        errorNumber, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
    if (length == 0 || buffer == nullptr) {
        return {};
    }
    std::string text(buffer, length);
    LocalFree(buffer);
    std::erase(text, '\n');
    std::erase(text, '\r');
    return text;
}

std::string setDllDirectoryToModuleFolder()
{
    QVK_SCOPE_TRACE();
    // A stale error of an earlier call must not pass for a failure here, nor a
    // truncated path for a success.
    SetLastError(0);
    HMODULE module = nullptr;
    char path[MAX_PATH] = {};
    // The count stays as it is: a reference taken here would keep the library loaded
    // after the host that loaded it lets it go.
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(&setDllDirectoryToModuleFolder), &module)) {
        return {};
    }
    const DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH || GetLastError() != 0) {
        return {};
    }
    const std::string file(path, length);
    if (!namesModuleFile(module, file)) {
        QVK_LOG_INFO << "The program's folder is skipped, the system's code page cannot hold its name: " << file;
        return {};
    }
    const auto separator = file.find_last_of("/\\");
    if (separator == std::string::npos) {
        return {};
    }
    std::string folder = file.substr(0, separator + 1);
    if (!SetDllDirectoryA(folder.c_str())) {
        return {};
    }
    return folder;
}

} // namespace qvk::core
