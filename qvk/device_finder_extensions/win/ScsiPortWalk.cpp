/*
 * Enumerates the SCSI port subkeys of the registry's device map, builds a port path from each name
 * and opens a path connection to it, passing every connection that opens to the caller's visit
 * function; portText turns such a path back into its port number text.
 */
#include "qvk/device_finder_extensions/win/ScsiPortWalk.h"

#include <array>

#include "platform/win32/Errors.h"
#include "platform/win32/Registry.h"
#include "qvk/connections/win/connection_path/Connection_Path.h"
#include "qvk/core/Logging.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/Strings.h"

namespace qvk::device_finder_extensions::scsi_ports {

namespace {

constexpr char scsiMapKey[] = "HARDWARE\\DEVICEMAP\\Scsi";
constexpr DWORD portNameSize = 16;

} // namespace

std::string portText(const std::string& portPath)
{
    std::string text = portPath;
    core::strings::replaceAll(text, "\\\\.\\SCSI", "");
    core::strings::replaceAll(text, ":", "");
    return text;
}

void walk(const core::LogSite& site, const std::string& purpose, const std::string& scanningLine,
          const std::function<void(const std::shared_ptr<connections::path::Connection>&)>& visit)
{
    HKEY map = nullptr;
    // Without the map key there are no ports to walk, and since nothing was opened, nothing needs
    // closing.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, scsiMapKey, 0, KEY_READ, &map) != ERROR_SUCCESS) {
        QVK_LOG_AT(site, debug) << "No SCSI port devices listed at HARDWARE\\DEVICEMAP\\Scsi";
        return;
    }
    for (DWORD index = 0;; ++index) {
        std::array<char, portNameSize> name{};
        // Reset on each pass, because RegEnumKeyExA reads length as the buffer size and overwrites
        // it with the name's length.
        DWORD length = portNameSize;
        if (RegEnumKeyExA(map, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            QVK_LOG_AT(site, debug) << "Failed to get next portkey at portIndex " << index
                                    << ", exiting assuming we are at the end of the scsi key list";
            break;
        }
        std::string port = core::strings::fromCharArray(name.data(), portNameSize);
        // Example: the subkey "Scsi Port 2" gives "2" and the path \\.\SCSI2:.
        core::strings::replaceAll(port, "Scsi Port ", "");
        const std::string path = "\\\\.\\SCSI" + port + ":";
        QVK_LOG_AT(site, debug) << "Opening connection to " << path;
        auto connection = std::make_shared<connections::path::Connection>(path);
        if (connection->open() != core::status::completedSuccessfully()) {
            QVK_LOG_AT(site, debug) << path << " handle failed to open, could not continue to " << purpose;
            continue;
        }
        QVK_LOG_AT(site, debug) << scanningLine;
        visit(connection);
    }
    RegCloseKey(map);
}

} // namespace qvk::device_finder_extensions::scsi_ports
