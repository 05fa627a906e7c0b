// Pieces the firmware update and the firmware activation share.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qvk/core/Logging.h"
#include "qvk/core/Status.h"

namespace qvk::core {
class Device;
}

namespace qvk::features::firmware_update {

// A failed update (the code of firmwareUpdateFailed): the drive did not answer after its
// new firmware was activated. It may run nothing at all, and no reboot is sure to help.
core::Status driveSilentAfterActivation();

// The refusal a store module's mapping status stands for: 64 and 66 to 70; none for
// another value (65 lets an update go on, 71 is judged by the image checks).
std::optional<core::Status> mappingVerdict(std::int32_t mappingStatus);

// The three lines about a drive behind the maker's RAID driver, at the site of the check
// that logs them; they decide nothing.
void logVsxVersion(const core::LogSite& site, const std::string& driverVersion, bool lowerThanThreshold);

// The folders searched for store modules, in order: "FirmwareModules" in the program's
// folder (none when the program's folder is unknown: never a folder relative to the
// working directory), then each additional folder that is absolute; a relative one is
// skipped with a line.
std::vector<std::string> moduleFolders(const std::string& programFolder,
                                       const std::vector<std::string>& additionalFolders);

// The files of a folder that may be store modules, sorted by name: its regular files with
// the platform's shared-library suffix, each named by the folder's text joined with its
// name, text of the system's code page as the A functions take it. A file whose name the
// code page cannot hold is skipped with an info line. Empty for a folder that is missing,
// cannot be listed, or whose text is none of the code page.
std::vector<std::string> moduleCandidates(const std::string& folder);

// Why the module file in folder must not be loaded, or "" when it may; then judged holds
// the path to load it by: its final path, every link resolved, named as the A functions
// take it. The file is judged at that path, so that what is loaded is what was judged and
// links on the way play no part in the load. Code in it runs with the program's rights, so
// nobody the program does not trust may have written it, nor may replace it in its
// folder: the file, the folder it is listed in and the folder of its final path (its real
// folder) must each be owned by the user running the program (or the administrators or
// the system) and writable by nobody else, as their security descriptors tell; so must
// each folder a link of its chain leads into, where the platform shows links (not on
// Windows): whoever may change such a folder may swap what follows. A file whose final
// path cannot be read, or not held exactly by the code page, is refused, and so is a chain
// that cannot be read or is longer than the system follows.
std::string whyModuleRefused(const std::string& folder, const std::string& file, std::string& judged);

// A path as GetFinalPathNameByHandleW gives it, named as the A functions take it: without
// the \\?\ prefix (\\?\UNC\server becomes \\server); any other path as it is.
std::string nameOfFinalPath(const std::string& finalPath);

// The folder of a path as GetFinalPathNameByHandleW gives it, named as nameOfFinalPath
// names it, and a root with its separator (C:\, not the drive's current folder C:).
// Nothing for a path with no root or no folder.
std::optional<std::string> folderOfFinalPath(const std::string& finalPath);

// The device's PPID with its last characters replaced by newPpid, a zero byte that ends
// it left out; nothing when the device's is shorter than newPpid.
std::optional<std::string> splicePpid(const std::string& devicePpid, const std::string& newPpid);

// Reads the drive's identification string and writes it back with its last characters
// replaced by newPpid; a drive string shorter than newPpid is left as it is (success).
// The status of the read or of the write. Its lines are logged at site.
core::Status replacePpid(const core::LogSite& site, const std::shared_ptr<core::Device>& device,
                         const std::string& newPpid);

} // namespace qvk::features::firmware_update
