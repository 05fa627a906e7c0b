/*
 * Holds the simulated system folder, an optional Windows folder and a list of system files. It
 * loads and saves them as the machine file's system object and answers the folder and
 * version-resource calls from them. Versions travel as dotted text in the file and as 64-bit
 * values in memory, with parseVersion and formatVersion converting between the two. A version
 * resource is built afresh on each request from the file's FileVersion.
 */
#include "platform/sim/services/SystemFiles.h"

#include <cstring>

#include "platform/win32/Errors.h"
#include "platform/win32/Version.h"

namespace platform::sim {

namespace {

// Folds ASCII case and turns '/' into '\', so C:/Windows/System32/X.DLL and
// c:\windows\system32\x.dll give the same key. Whole paths are compared, not bare file names.
std::string fileKey(std::string_view path)
{
    std::string key = toLowerAscii(path);
    for (auto& c : key) {
        if (c == '/') {
            c = '\\';
        }
    }
    return key;
}

// The contract of GetSystemDirectoryA and GetWindowsDirectoryA for one folder.
UINT copyFolder(const std::string& folder, LPSTR buffer, UINT size)
{
    // With no folder known, the call fails rather than returning an empty string.
    if (folder.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    const auto length = static_cast<UINT>(folder.size());
    // Too small or absent a buffer gets the size needed with its zero. For C:\Windows (10
    // characters), size 10 returns 11, while size 11 copies and returns 10.
    if (buffer == nullptr || size <= length) {
        return length + 1;
    }
    std::memcpy(buffer, folder.c_str(), folder.size() + 1);
    return length;
}

// VS_VERSIONINFO with the fixed block and no string tables.
std::vector<BYTE> buildVersionResource(const FileVersion& version)
{
    using win32::versionInfoKey;
    using win32::versionInfoValueOffset;
    // The block is zero-filled, so every byte not set below stays 0.
    constexpr std::size_t total = versionInfoValueOffset + sizeof(VS_FIXEDFILEINFO);
    std::vector<BYTE> block(total, 0);
    const WORD length = static_cast<WORD>(total);
    const WORD valueLength = sizeof(VS_FIXEDFILEINFO);
    std::memcpy(block.data(), &length, 2);
    std::memcpy(block.data() + 2, &valueLength, 2);
    std::memcpy(block.data() + win32::versionInfoKeyOffset, versionInfoKey, sizeof(versionInfoKey));
    VS_FIXEDFILEINFO info = {};
    info.dwSignature = VS_FFI_SIGNATURE;
    info.dwStrucVersion = VS_FFI_STRUCVERSION;
    // 10.0.19041.1 is 0x000A00004A610001, which splits into MS 0x000A0000 and LS 0x4A610001.
    info.dwFileVersionMS = static_cast<DWORD>(version.fileVersion >> 32);
    info.dwFileVersionLS = static_cast<DWORD>(version.fileVersion);
    info.dwProductVersionMS = static_cast<DWORD>(version.productVersion >> 32);
    info.dwProductVersionLS = static_cast<DWORD>(version.productVersion);
    info.dwFileOS = 0x00040004; // VOS_NT_WINDOWS32
    info.dwFileType = 2;        // VFT_DLL
    std::memcpy(block.data() + versionInfoValueOffset, &info, sizeof(info));
    return block;
}

} // namespace

bool parseVersion(std::string_view text, ULONGLONG& version)
{
    ULONGLONG result = 0;
    int parts = 0;
    std::size_t start = 0;
    for (;;) {
        const auto end = text.find('.', start);
        const auto part = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // Each part needs 1 to 5 digits and at most four parts are taken, so an empty text, a
        // doubled or trailing dot, or a fifth part fails here.
        if (part.empty() || part.size() > 5 || ++parts > 4) {
            return false;
        }
        ULONGLONG number = 0;
        for (const char c : part) {
            if (c < '0' || c > '9') {
                return false;
            }
            number = number * 10 + static_cast<ULONGLONG>(c - '0');
        }
        if (number > 0xFFFF) {
            return false;
        }
        // Each part enters from the right as 16 bits, so after four parts the first one sits in
        // the top 16 bits.
        result = result << 16 | number;
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    // Fewer than four parts, such as 1.2.3, also fail; version is written only on success.
    if (parts != 4) {
        return false;
    }
    version = result;
    return true;
}

std::string formatVersion(ULONGLONG version)
{
    return std::to_string(version >> 48) + "." + std::to_string(version >> 32 & 0xFFFF) + "." +
           std::to_string(version >> 16 & 0xFFFF) + "." + std::to_string(version & 0xFFFF);
}

void SystemFiles::load(const JsonReader& system)
{
    directory_ = system.text("directory", "");
    windowsDirectory_ = system.text("windowsDirectory", "");
    files_.clear();
    for (const auto& file : system.objects("files")) {
        SystemFile entry{file.text("path"), std::nullopt};
        // Either key being present makes both of them required; each is parsed, and a failure is
        // reported through fail.
        if (file.has("fileVersion") || file.has("productVersion")) {
            FileVersion version;
            if (!parseVersion(file.text("fileVersion"), version.fileVersion)) {
                file.fail("fileVersion", "expected four numbers up to 65535, such as 10.0.19041.1");
            }
            if (!parseVersion(file.text("productVersion"), version.productVersion)) {
                file.fail("productVersion", "expected four numbers up to 65535, such as 10.0.19041.1");
            }
            entry.version = version;
        }
        file.finish();
        files_.push_back(std::move(entry));
    }
    system.finish();
}

void SystemFiles::save(JsonWriter& system) const
{
    system.set("directory", directory_);
    // The Windows folder is written only when set, matching load's empty default.
    if (!windowsDirectory_.empty()) {
        system.set("windowsDirectory", windowsDirectory_);
    }
    JsonWriter& files = system.array("files");
    for (const auto& file : files_) {
        JsonWriter& entry = files.addObject();
        entry.set("path", file.path);
        if (file.version) {
            entry.set("fileVersion", formatVersion(file.version->fileVersion));
            entry.set("productVersion", formatVersion(file.version->productVersion));
        }
    }
}

UINT SystemFiles::directory(LPSTR buffer, UINT size) const
{
    return copyFolder(directory_, buffer, size);
}

UINT SystemFiles::windowsDirectory(LPSTR buffer, UINT size) const
{
    if (!windowsDirectory_.empty()) {
        return copyFolder(windowsDirectory_, buffer, size);
    }
    // The system folder's parent is used: C:\Windows\System32 gives C:\Windows. A folder with no
    // separator gives an empty path and so ERROR_PATH_NOT_FOUND.
    const auto separator = directory_.find_last_of("\\/");
    return copyFolder(separator == std::string::npos ? std::string() : directory_.substr(0, separator), buffer, size);
}

DWORD SystemFiles::versionResource(LPCSTR fileName, std::vector<BYTE>& resource) const
{
    const std::string key = fileKey(fileName);
    // The first file whose key matches decides. resource is left untouched on either error.
    for (const auto& file : files_) {
        if (fileKey(file.path) == key) {
            if (!file.version) {
                return ERROR_RESOURCE_TYPE_NOT_FOUND;
            }
            resource = buildVersionResource(*file.version);
            return ERROR_SUCCESS;
        }
    }
    return ERROR_FILE_NOT_FOUND;
}

} // namespace platform::sim
