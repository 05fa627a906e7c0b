/*
 * Implements the file functions. An open of an existing file or folder that asks for no access,
 * with FILE_FLAG_BACKUP_SEMANTICS and no device prefix, is served here by an O_PATH descriptor
 * kept in a HandleTable under handles tagged 01. Every other open, and every read and write, goes
 * to the installed host through serve. CloseHandle sorts a handle by its value: standard and token
 * handles succeed untouched, events go to closeEvent, tagged path handles leave the table, and the
 * rest reach the host. GetFinalPathNameByHandleW works only on path handles, reading the
 * descriptor's current name and converting it to UTF-16.
 */
#include "platform/win32/FileIo.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/win32/ConsoleHandles.h"
#include "platform/win32/Events.h"
#include "platform/win32/HandleTable.h"
#include "platform/win32/HostCalls.h"
#include "platform/win32/HostPaths.h"

using platform::win32::Host;
using platform::win32::serve;

namespace {

// A real file or folder opened for its metadata alone (O_PATH): closed with its handle.
class OpenPath {
public:
    // Takes ownership of an already open descriptor; the destructor is the only place it is
    // closed.
    explicit OpenPath(int fd) : fd_(fd) {}
    ~OpenPath() { ::close(fd_); }
    OpenPath(const OpenPath&) = delete;
    OpenPath& operator=(const OpenPath&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Handles ending in binary 01 from firstPath on: never the host's (multiples of four), an
// event's (10), a standard handle (11) nor the process token (0x50000001, below).
constexpr ULONG_PTR pathTag = 0x1;
// The first path handle is 0x60000001, the next 0x60000005, and so on in steps of four.
constexpr ULONG_PTR firstPath = 0x60000000 | pathTag;

platform::win32::HandleTable<OpenPath>& paths()
{
    static platform::win32::HandleTable<OpenPath> table(firstPath);
    return table;
}

// Both tests are needed: the low bits alone would also match the token handle 0x50000001, which
// lies below firstPath.
bool isPathHandle(HANDLE handle)
{
    const auto value = reinterpret_cast<ULONG_PTR>(handle);
    return (value & 0x3) == pathTag && value >= firstPath;
}

bool isSeparator(char c)
{
    return c == '\\' || c == '/';
}

// \\.\ and \\?\ name devices and the system's own name space, which the host serves.
bool isDevicePath(LPCSTR name)
{
    // Each test runs only if the one before passed, so an empty or short name stops at its
    // terminating zero.
    return isSeparator(name[0]) && isSeparator(name[1]) && (name[2] == '.' || name[2] == '?') && isSeparator(name[3]);
}

bool isMetadataOpen(LPCSTR name, DWORD desiredAccess, DWORD creationDisposition, DWORD flagsAndAttributes)
{
    return desiredAccess == 0 && creationDisposition == OPEN_EXISTING &&
           (flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) != 0 && !isDevicePath(name);
}

// Any errno not listed, such as ENOTDIR, reports the path as not found.
DWORD errorOfOpen(int error)
{
    switch (error) {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
        return ERROR_ACCESS_DENIED;
    case ELOOP:
        return ERROR_CANT_RESOLVE_FILENAME;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return ERROR_PATH_NOT_FOUND;
    }
}

HANDLE openPath(LPCSTR name)
{
    try {
        // O_CLOEXEC keeps the descriptor out of programs started by exec; hostPath may throw
        // bad_alloc, which the outer catch reports.
        const int fd = ::open(platform::win32::hostPath(name).c_str(), O_PATH | O_CLOEXEC);
        if (fd < 0) {
            SetLastError(errorOfOpen(errno));
            return INVALID_HANDLE_VALUE;
        }
        std::shared_ptr<OpenPath> path;
        // OpenPath does not own fd until it is constructed, so a failed allocation must close it
        // here before the error is rethrown.
        try {
            path = std::make_shared<OpenPath>(fd);
        } catch (...) {
            ::close(fd);
            throw;
        }
        // If the table cannot grow, the shared_ptr dies inside add and OpenPath's destructor
        // closes the descriptor.
        return paths().add(std::move(path));
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
}

// The path the open descriptor names now, as the kernel keeps it; empty with the last
// error set when it has none.
std::string finalPath(const OpenPath& path)
{
    struct stat info = {};
    if (::fstat(path.fd(), &info) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return {};
    }
    if (info.st_nlink == 0) {
        SetLastError(ERROR_FILE_NOT_FOUND); // removed since it was opened: its name is gone
        return {};
    }
    // For descriptor 7 this is /proc/self/fd/7, a link whose target is the descriptor's current
    // path.
    const std::string link = "/proc/self/fd/" + std::to_string(path.fd());
    // readlink writes no terminating zero; length tells how much of the room it filled.
    std::string text(PATH_MAX, '\0');
    const ssize_t length = ::readlink(link.c_str(), text.data(), text.size());
    // A path the room only just holds may have been cut short.
    if (length <= 0 || static_cast<std::size_t>(length) >= text.size() || text[0] != '/') {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return {};
    }
    text.resize(static_cast<std::size_t>(length));
    return text;
}

} // namespace

HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE)
{
    if (fileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (isMetadataOpen(fileName, desiredAccess, creationDisposition, flagsAndAttributes)) {
        return openPath(fileName);
    }
    // With no host installed this fails with ERROR_FILE_NOT_FOUND.
    return serve(
        [&](Host& host) {
            return host.createFile(fileName, desiredAccess, shareMode, creationDisposition, flagsAndAttributes);
        },
        INVALID_HANDLE_VALUE, ERROR_FILE_NOT_FOUND);
}

BOOL CloseHandle(HANDLE object)
{
    // Standard and token handles are not owned by this layer, so closing them succeeds and changes
    // nothing.
    if (platform::win32::isStdHandle(object) || platform::win32::isTokenHandle(object)) {
        return TRUE;
    }
    if (platform::win32::isEventHandle(object)) {
        return platform::win32::closeEvent(object);
    }
    if (isPathHandle(object)) {
        if (!paths().remove(object)) { // the descriptor is closed here, outside the table's lock
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        return TRUE;
    }
    return serve([&](Host& host) { return host.closeHandle(object); }, FALSE, ERROR_INVALID_HANDLE);
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped)
{
    return serve([&](Host& host) { return host.readFile(file, buffer, bytesToRead, bytesRead, overlapped); }, FALSE,
                 ERROR_INVALID_HANDLE);
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten, LPOVERLAPPED overlapped)
{
    return serve([&](Host& host) { return host.writeFile(file, buffer, bytesToWrite, bytesWritten, overlapped); },
                 FALSE, ERROR_INVALID_HANDLE);
}

DWORD GetFinalPathNameByHandleW(HANDLE file, LPWSTR filePath, DWORD filePathSize, DWORD flags)
{
    // Both flags are zero, so only flags == 0 passes; a null buffer is allowed only with size 0,
    // which then falls into the too-small case and returns the size needed.
    if (flags != (FILE_NAME_NORMALIZED | VOLUME_NAME_DOS) || (filePath == nullptr && filePathSize != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Other handles are never looked up; the shared_ptr keeps the OpenPath alive even if another
    // thread closes the handle meanwhile.
    const std::shared_ptr<OpenPath> path = isPathHandle(file) ? paths().find(file) : nullptr;
    if (!path) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    std::u16string text;
    try {
        const std::string host = finalPath(*path);
        if (host.empty()) {
            return 0;
        }
        text = platform::win32::wideOfHostPath(host);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    const auto length = static_cast<DWORD>(text.size()); // below PATH_MAX
    // For "/a/b" (length 4) a room of 4 returns 5, the length plus the zero; a room of 5 receives
    // the path and returns 4.
    if (filePathSize <= length) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return length + 1;
    }
    // copy writes no terminator, so the zero is stored after the last character.
    text.copy(filePath, text.size());
    filePath[length] = u'\0';
    return length;
}

UINT GetDriveTypeA(LPCSTR rootPathName)
{
    if (rootPathName == nullptr) {
        return DRIVE_NO_ROOT_DIR; // the current directory's drive: none on this machine
    }
    const auto host = platform::win32::currentHost();
    if (!host) {
        return DRIVE_NO_ROOT_DIR;
    }
    try {
        // Anything thrown by the host becomes DRIVE_UNKNOWN rather than crossing the Win32
        // function.
        return host->getDriveType(rootPathName);
    } catch (...) {
        return DRIVE_UNKNOWN;
    }
}
