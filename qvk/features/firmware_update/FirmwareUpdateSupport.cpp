#include "qvk/features/firmware_update/FirmwareUpdateSupport.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "qvk/connections/win/connection_dll_win/Connection_DLL_Win.h"
#include "qvk/core/Logging.h"
#include "qvk/core/ProductConstants.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/Strings.h"
#include "qvk/features/ppid/PPID.h"

namespace qvk::features::firmware_update {

namespace {

namespace fs = std::filesystem;

#if defined(_WIN32)
constexpr char kLibrarySuffix[] = ".dll";
constexpr bool kSuffixIgnoresCase = true;
#else
constexpr char kLibrarySuffix[] = ".so";
constexpr bool kSuffixIgnoresCase = false;
#endif

constexpr char kModuleFolderName[] = "FirmwareModules";

// Why a module file must not be loaded, or "" when it may be: code in it runs with the
// program's rights, so nobody but the user running the program may have written it.
std::string whyUntrusted(const fs::path& file)
{
    std::error_code error;
    const fs::perms permissions = fs::status(file, error).permissions();
    if (error) {
        return "its permissions cannot be read";
    }
    if ((permissions & (fs::perms::group_write | fs::perms::others_write)) != fs::perms::none) {
        return "it is writable by group or others";
    }
#if !defined(_WIN32)
    struct stat info = {};
    if (::stat(file.c_str(), &info) != 0) {
        return "its owner cannot be read";
    }
    if (info.st_uid != ::geteuid()) {
        return "it is owned by another user";
    }
#endif
    return {};
}

} // namespace

std::optional<core::Status> mappingVerdict(std::int32_t mappingStatus)
{
    for (const core::Status& verdict : {core::status::firmwareIsCurrent(), core::status::preProductionFirmware(),
                                        core::status::unsupportedFirmware(), core::status::contactCustomerSupport(),
                                        core::status::updateNotPossibleInThisOs(), core::status::noKnownUpdate()}) {
        if (verdict.code() == mappingStatus) {
            return verdict;
        }
    }
    return std::nullopt;
}

void logVsxVersion(const std::string& driverVersion, bool lowerThanThreshold)
{
    QVK_LOG_INFO << "VSX version: " << driverVersion;
    QVK_LOG_INFO << "VSX threshold version: " << constants::VSX_THRESHOLD_VERSION;
    QVK_LOG_INFO << "Is version lower than threshold: " << (lowerThanThreshold ? "true" : "false");
}

std::vector<std::string> moduleFolders(const std::string& programFolder,
                                       const std::vector<std::string>& additionalFolders)
{
    std::vector<std::string> folders;
    if (!programFolder.empty()) {
        folders.push_back(programFolder + kModuleFolderName);
    } else {
        QVK_LOG_INFO << "The program's folder is unknown: its " << kModuleFolderName << " folder is not searched.";
    }
    for (const std::string& folder : additionalFolders) {
        if (connections::dll::isAbsolutePath(folder)) {
            folders.push_back(folder);
        } else {
            QVK_LOG_INFO << "Module folder skipped, not an absolute path: " << folder;
        }
    }
    return folders;
}

std::vector<std::string> moduleFiles(const std::string& folder)
{
    std::vector<fs::path> candidates;
    std::error_code error;
    fs::directory_iterator entry(folder, error);
    // A listing that fails part-way keeps what it found so far.
    for (; !error && entry != fs::directory_iterator(); entry.increment(error)) {
        std::error_code statusError;
        if (!fs::is_regular_file(entry->path(), statusError)) {
            continue;
        }
        const std::string name = entry->path().filename().string();
        if (!core::strings::endsWith(name, kLibrarySuffix, kSuffixIgnoresCase)) {
            continue;
        }
        candidates.push_back(entry->path());
    }
    std::sort(candidates.begin(), candidates.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
    std::vector<std::string> files;
    for (const fs::path& file : candidates) {
        const std::string reason = whyUntrusted(file);
        if (!reason.empty()) {
            QVK_LOG_INFO << "Module skipped, " << reason << ": " << file.string();
            continue;
        }
        files.push_back(file.string());
    }
    return files;
}

std::optional<std::string> splicePpid(const std::string& devicePpid, const std::string& newPpid)
{
    // An NVMe drive's code is read with the zero byte that ends it. That byte is no
    // character of the code: a new code replaces the characters before it, or every
    // drive that already holds a code would be sent four characters, which are refused.
    std::string_view held = devicePpid;
    if (!held.empty() && held.back() == '\0') {
        held.remove_suffix(1);
    }
    if (held.size() < newPpid.size()) {
        return std::nullopt;
    }
    return std::string(held.substr(0, held.size() - newPpid.size())) + newPpid;
}

core::Status replacePpid(const std::shared_ptr<core::Device>& device, const std::string& newPpid)
{
    ppid::PPID feature(device);
    std::string devicePpid;
    core::Status status = feature.getPPID(devicePpid);
    QVK_LOG_INFO << "PPID from device = " << devicePpid;
    QVK_LOG_INFO << "PPID from mapping = " << newPpid;
    if (status == core::status::completedSuccessfully()) {
        if (const std::optional<std::string> spliced = splicePpid(devicePpid, newPpid)) {
            status = feature.setPPID(*spliced);
        }
    }
    return status;
}

} // namespace qvk::features::firmware_update
