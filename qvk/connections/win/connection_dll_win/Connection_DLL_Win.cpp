/*
 * Loads and unloads one shared library by absolute path and looks up its exported functions. open
 * refuses a relative path through isAbsolutePath, loads with critical-error dialogs suppressed and
 * keeps the module handle. isOpen asks the system whether that handle still names a loaded module
 * instead of trusting the stored pointer. close frees the library and clears the handle only on
 * success, and loadFunction resolves names against the stored handle.
 */
#include "qvk/connections/win/connection_dll_win/Connection_DLL_Win.h"

#include <utility>

#include "platform/win32/Errors.h"
#include "platform/win32/Library.h"
#include "qvk/core/Logging.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/System.h"

namespace qvk::connections::dll {

namespace {

HMODULE toModule(void* handle)
{
    return static_cast<HMODULE>(handle);
}

core::Status systemError(DWORD error)
{
    return core::Status(core::StatusCategory::systemError, static_cast<int32_t>(error),
                        core::getSystemErrorMessage(error));
}

bool isSeparator(char c)
{
    return c == '\\' || c == '/';
}

} // namespace

// Examples: "C:\dir\x.dll" and "\\host\share\x.dll" are absolute. "\dir\x.dll" (rooted on the
// current drive), "C:x.dll" (relative to that drive's current folder) and "" are not.
bool isAbsolutePath(const std::string& path)
{
    if (path.size() >= 2 && isSeparator(path[0])) {
        return path[0] == '/' || isSeparator(path[1]); // the host's root, or a share
    }
    if (path.size() == 1) {
        return path[0] == '/';
    }
    const bool driveLetter =
        path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    return driveLetter && path[1] == ':' && isSeparator(path[2]);
}

Connection::Connection(std::string path) : Cloned(std::move(path)) {}

Connection::~Connection()
{
    if (moduleLoaded()) {
        close().ignore(); // nothing to report from a destructor; the handle is gone either way
    }
}

bool Connection::moduleLoaded() const
{
    // A one-character buffer is enough because only success matters. The call succeeds, truncating
    // the name, only while the handle names a loaded module, so a library unloaded elsewhere reads
    // as closed.
    char name[1];
    return moduleHandle != nullptr && GetModuleFileNameA(toModule(moduleHandle), name, 1) != 0;
}

core::Status Connection::open()
{
    QVK_SCOPE_TRACE();
    if (isOpen()) {
        QVK_LOG_DEBUG << "Connection already opened for " << path;
        return core::status::completedSuccessfully();
    }
    if (!isAbsolutePath(path)) {
        const core::Status refused = systemError(ERROR_MOD_NOT_FOUND);
        QVK_LOG_ERROR << "Unable to load " << path << ". Only a library named by its absolute path is loaded";
        return refused;
    }
    SetLastError(0);
    // The first call returns the previous mode. The second keeps those flags while adding the one
    // that stops the system from showing a dialog when the load fails, and the old mode is put
    // back after the load.
    const UINT mode = SetErrorMode(SEM_FAILCRITICALERRORS);
    SetErrorMode(mode | SEM_FAILCRITICALERRORS);
    HMODULE module = LoadLibraryA(path.c_str());
    const DWORD error = GetLastError();
    SetErrorMode(mode);
    if (module == nullptr) {
        const core::Status failure = systemError(error);
        QVK_LOG_ERROR << "Unable to load " << path << ". System error: " << failure.code() << " = "
                      << failure.message();
        return failure;
    }
    moduleHandle = module;
    QVK_LOG_DEBUG << "Opened connection to " << path;
    return core::status::completedSuccessfully();
}

core::Status Connection::close()
{
    if (moduleHandle == nullptr) {
        return core::status::completedSuccessfully();
    }
    SetLastError(0);
    // On failure the handle is kept, so isOpen and a later close still see the library.
    if (!FreeLibrary(toModule(moduleHandle))) {
        return systemError(GetLastError());
    }
    moduleHandle = nullptr;
    return core::status::completedSuccessfully();
}

bool Connection::isOpen() const
{
    return moduleLoaded();
}

void Connection::copyFrom(const Connection&) {}

void* Connection::loadFunction(const std::string& name)
{
    if (moduleHandle == nullptr) {
        return nullptr;
    }
    SetLastError(0);
    FARPROC address = GetProcAddress(toModule(moduleHandle), name.c_str());
    if (address == nullptr) {
        QVK_LOG_ERROR << "Failed to load " << name << ". OS error: " << GetLastError();
        return nullptr;
    }
    return reinterpret_cast<void*>(address);
}

} // namespace qvk::connections::dll
