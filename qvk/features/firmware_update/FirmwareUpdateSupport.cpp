#include "qvk/features/firmware_update/FirmwareUpdateSupport.h"

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/win32/Errors.h"
#include "platform/win32/FileIo.h"
#include "platform/win32/Memory.h"
#include "platform/win32/Security.h"
#include "qvk/connections/win/connection_dll_win/Connection_DLL_Win.h"
#include "qvk/core/Files.h"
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

// As many links as Linux follows in resolving one path: a chain longer still is a loop,
// or leads nowhere the system would reach.
constexpr int kMaxLinkHops = 40;

// Rights that let the holder change what the file runs: its bytes, or who may change them.
constexpr ACCESS_MASK kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                                     DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// A SID's length when it lies within room bytes: 8, then 4 per sub-authority (their count
// is its second byte); 0 when it does not.
std::size_t sidLength(const BYTE* sid, std::size_t room)
{
    if (room < 8) {
        return 0;
    }
    const std::size_t length = 8u + 4u * sid[1];
    return length <= room ? length : 0;
}

// The user the program runs as; empty when it cannot be read.
std::vector<BYTE> processUser()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return {};
    }
    DWORD needed = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
    std::vector<BYTE> user;
    if (needed >= sizeof(TOKEN_USER)) {
        // Aligned for the structure at its front; the SID it points at follows in the buffer.
        std::vector<TOKEN_USER> buffer((needed + sizeof(TOKEN_USER) - 1) / sizeof(TOKEN_USER));
        const auto* begin = reinterpret_cast<const BYTE*>(buffer.data());
        const DWORD size = static_cast<DWORD>(buffer.size() * sizeof(TOKEN_USER));
        if (GetTokenInformation(token, TokenUser, buffer.data(), size, &needed)) {
            const auto* sid = static_cast<const BYTE*>(buffer[0].User.Sid);
            if (sid >= begin && sid < begin + size) {
                const std::size_t length = sidLength(sid, static_cast<std::size_t>(begin + size - sid));
                if (length != 0 && IsValidSid(buffer[0].User.Sid)) {
                    user.assign(sid, sid + length);
                }
            }
        }
    }
    CloseHandle(token);
    return user;
}

// The program's own user, the administrators and the system may own and write a module:
// they could change the program itself as well.
bool isTrusted(PSID sid, std::vector<BYTE>& user)
{
    return (!user.empty() && EqualSid(sid, user.data())) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
           IsWellKnownSid(sid, WinLocalSystemSid);
}

// How a refusal names what it judged: the module file itself, the folder that holds it,
// the folder where its chain of links ends, or a folder a link on the way leads into.
struct Subject {
    const char* is;  // "it is" / "its folder is"
    const char* its; // "its" / "its folder's"; null: "the permissions of <noun>"
    const char* noun = nullptr;
};
constexpr Subject kFile{"it is", "its"};
constexpr Subject kFolder{"its folder is", "its folder's"};
constexpr Subject kRealFolder{"its real folder is", "its real folder's"};
constexpr Subject kHopFolder{"a folder a link on its way leads into is", nullptr,
                             "a folder a link on its way leads into"};

std::string writable(const Subject& subject)
{
    return std::string(subject.is) + " writable by group or others";
}

std::string unreadable(const Subject& subject, const char* what)
{
    if (subject.its == nullptr) {
        return std::string("the ") + what + " of " + subject.noun + " cannot be read";
    }
    return std::string(subject.its) + " " + what + " cannot be read";
}

// Why the DACL lets someone the program does not trust change the object, or "". The
// owner's own access is left to the owner's check.
std::string whyWritable(const Subject& subject, PACL dacl, PSID owner, std::vector<BYTE>& user)
{
    const bool ownerKnown = owner != nullptr && IsValidSid(owner);
    if (dacl == nullptr) {
        return writable(subject); // no DACL: everyone has every right
    }
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        LPVOID entry = nullptr;
        if (!GetAce(dacl, i, &entry)) {
            return unreadable(subject, "permissions");
        }
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        if ((header->AceFlags & INHERIT_ONLY_ACE) != 0 || header->AceType == ACCESS_DENIED_ACE_TYPE) {
            continue;
        }
        constexpr std::size_t sidAt = offsetof(ACCESS_ALLOWED_ACE, SidStart);
        // A grant of another kind may grant anything.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || header->AceSize < sidAt) {
            return writable(subject);
        }
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        PSID grantee = &allowed->SidStart;
        if ((allowed->Mask & kWriteRights) == 0) {
            continue;
        }
        if (sidLength(static_cast<const BYTE*>(grantee), header->AceSize - sidAt) == 0 || !IsValidSid(grantee)) {
            return unreadable(subject, "permissions");
        }
        if (!(ownerKnown && EqualSid(grantee, owner)) && !isTrusted(grantee, user)) {
            return writable(subject);
        }
    }
    return {};
}

// Why an object of the file system must not be trusted, or "" when it may: owned by the
// program's own user, the administrators or the system, and writable by nobody else, as
// its security descriptor tells (the write access its DACL grants, and its owner). path
// is text of the code page, as the A function takes it.
std::string whyUntrusted(const Subject& subject, const std::string& path, std::vector<BYTE>& user)
{
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              &owner, nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return unreadable(subject, "permissions");
    }
    std::string reason = whyWritable(subject, dacl, owner, user);
    if (reason.empty() && (owner == nullptr || !IsValidSid(owner))) {
        reason = unreadable(subject, "owner");
    } else if (reason.empty() && !isTrusted(owner, user)) {
        reason = std::string(subject.is) + " owned by another user";
    }
    LocalFree(descriptor);
    return reason;
}

// Why a folder that a link on the way from file to what it names leads into must not be
// trusted, or "": whoever may change that folder can swap whatever follows in the chain.
// A file that is no link adds nothing; the file at the end is judged by whyUntrusted.
// MinGW's standard library sees no link on Windows (it reads through one and reads no
// target), so there a chain goes unseen: only the folder where it ends is judged, as the
// file's final path names it (whyModuleRefused).
std::string whyLinksUntrusted(const std::string& file, std::vector<BYTE>& user)
{
    std::optional<fs::path> hop = core::files::pathOfAnsi(file);
    if (!hop) {
        return "its name is no text of the system's code page";
    }
    for (int followed = 0;; ++followed) {
        std::error_code error;
        // What cannot be looked at is taken for no link: the file's own check, which
        // follows the same chain, then fails on it.
        if (!fs::is_symlink(fs::symlink_status(*hop, error))) {
            return {};
        }
        if (followed == kMaxLinkHops) {
            return "its links form a loop or too long a chain";
        }
        const fs::path target = fs::read_symlink(*hop, error);
        if (error || target.empty()) {
            return unreadable(kFile, "link");
        }
        // A relative target is read from the link's folder; an absolute one replaces it.
        *hop = hop->parent_path() / target;
        const core::files::AnsiName folder = core::files::ansiOfPath(hop->parent_path());
        if (!folder.exact) {
            return std::string("the system's code page cannot hold the name of ") + kHopFolder.noun;
        }
        std::string reason = whyUntrusted(kHopFolder, folder.text, user);
        if (!reason.empty()) {
            return reason;
        }
    }
}

bool isSeparator(char c)
{
    return c == '/' || c == '\\';
}

using core::files::WideText;

// The longest final path the system can give, in UTF-16 units.
constexpr DWORD kMaxFinalPath = 32767;

// The path the system resolves file to, through every link, as GetFinalPathNameByHandleW
// gives it; nothing when it cannot be read.
std::optional<WideText> finalPathOf(const std::string& file)
{
    // Asks for no access: the file's metadata is all it reads.
    const HANDLE handle = CreateFileA(file.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    const struct Closer {
        HANDLE handle;
        ~Closer() { CloseHandle(handle); }
    } closer{handle};
    WideText room(MAX_PATH, WCHAR{});
    // A room too small gets the size it needs back, its terminating zero counted. A path
    // that grows between the calls is given up on after a few.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const DWORD length = GetFinalPathNameByHandleW(handle, room.data(), static_cast<DWORD>(room.size()),
                                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0 || length > kMaxFinalPath + 1) {
            break;
        }
        if (length < room.size()) {
            room.resize(length);
            return room;
        }
        room.assign(length, WCHAR{});
    }
    return std::nullopt;
}

// Why a final path the code page cannot hold exactly is refused: its text would name
// another file, or none. The part before its last separator is the real folder's name.
std::string whyFinalPathUnheld(const WideText& finalPath)
{
    const auto last =
        std::find_if(finalPath.rbegin(), finalPath.rend(), [](WCHAR c) { return c == WCHAR{'/'} || c == WCHAR{'\\'}; });
    const WideText folder(finalPath.begin(), last.base());
    return core::files::ansiOfWide(folder).exact ? "the system's code page cannot hold its name"
                                                 : "the system's code page cannot hold its real folder's name";
}

// Why the folder where the chain of links from file ends must not be trusted, or "". The
// final path, named as the A functions take it, goes to finalPath once it is read and
// its folder named; a path the code page cannot hold exactly is refused, as its text
// would name another file.
std::string whyRealFolderUntrusted(const std::string& file, std::optional<std::string>& finalPath,
                                   std::vector<BYTE>& user)
{
    const std::optional<WideText> wide = finalPathOf(file);
    if (!wide) {
        return {};
    }
    const core::files::AnsiName name = core::files::ansiOfWide(*wide);
    if (!name.exact) {
        return whyFinalPathUnheld(*wide);
    }
    const std::string named = nameOfFinalPath(name.text);
    const std::optional<std::string> realFolder = folderOfFinalPath(named);
    if (!realFolder) {
        return {};
    }
    if (!core::files::pathOfAnsi(*realFolder)) {
        return "the system's code page cannot hold its real folder's name";
    }
    finalPath = named;
    return whyUntrusted(kRealFolder, *realFolder, user);
}

// The length of the root that path starts with, its separator included (/, C:\ or
// \\server\share\); 0 for none.
std::size_t rootLength(const std::string& path)
{
    if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) {
        const std::size_t server = path.find_first_of("/\\", 2);
        const std::size_t share = server == std::string::npos ? server : path.find_first_of("/\\", server + 1);
        return share == std::string::npos ? 0 : share + 1;
    }
    if (path.size() >= 3 && path[1] == ':' && isSeparator(path[2])) {
        return 3;
    }
    return !path.empty() && isSeparator(path[0]) ? 1 : 0;
}

} // namespace

std::string nameOfFinalPath(const std::string& finalPath)
{
    constexpr std::string_view longPrefix = "\\\\?\\";
    constexpr std::string_view uncPrefix = "\\\\?\\UNC\\";
    if (finalPath.compare(0, uncPrefix.size(), uncPrefix) == 0) {
        return "\\\\" + finalPath.substr(uncPrefix.size());
    }
    if (finalPath.compare(0, longPrefix.size(), longPrefix) == 0) {
        return finalPath.substr(longPrefix.size());
    }
    return finalPath;
}

std::optional<std::string> folderOfFinalPath(const std::string& finalPath)
{
    const std::string path = nameOfFinalPath(finalPath);
    const std::size_t root = rootLength(path);
    const std::size_t last = path.find_last_of("/\\");
    if (root == 0 || last == std::string::npos || last + 1 == path.size()) {
        return std::nullopt; // no folder, or none but the root itself
    }
    // A root keeps its separator: "C:" alone is the drive's current folder.
    return path.substr(0, last + 1 <= root ? root : last);
}

core::Status driveSilentAfterActivation()
{
    return core::Status(core::StatusCategory::feature, core::status::firmwareUpdateFailed().code(),
                        "Firmware update failed: the drive did not answer after the new firmware was activated. "
                        "Please power the system off and on, then check the drive.");
}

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

void logVsxVersion(const core::LogSite& site, const std::string& driverVersion, bool lowerThanThreshold)
{
    QVK_LOG_AT(site, info) << "VSX version: " << driverVersion;
    QVK_LOG_AT(site, info) << "VSX threshold version: " << constants::VSX_THRESHOLD_VERSION;
    QVK_LOG_AT(site, info) << "Is version lower than threshold: " << (lowerThanThreshold ? "true" : "false");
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

std::vector<std::string> moduleCandidates(const std::string& folder)
{
    const std::optional<fs::path> listed = core::files::pathOfAnsi(folder);
    if (!listed) {
        QVK_LOG_INFO << "Module folder skipped, its name is no text of the system's code page: " << folder;
        return {};
    }
    // The names are joined to the folder's own text, so that the path stays text of the
    // code page whatever the folder's name holds.
    const std::string prefix = folder.empty() || isSeparator(folder.back())
                                   ? folder
                                   : folder + static_cast<char>(fs::path::preferred_separator);
    std::vector<std::string> names;
    std::error_code error;
    fs::directory_iterator entry(*listed, error);
    // A listing that fails part-way keeps what it found so far.
    for (; !error && entry != fs::directory_iterator(); entry.increment(error)) {
        std::error_code statusError;
        if (!fs::is_regular_file(entry->path(), statusError)) {
            continue;
        }
        const core::files::AnsiName name = core::files::ansiOfPath(entry->path().filename());
        if (!core::strings::endsWith(name.text, kLibrarySuffix, kSuffixIgnoresCase)) {
            continue;
        }
        if (!name.exact) {
            QVK_LOG_INFO << "Module skipped, the system's code page cannot hold its name: " << prefix << name.text;
            continue;
        }
        names.push_back(name.text);
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> files;
    for (const std::string& name : names) {
        files.push_back(prefix + name);
    }
    return files;
}

std::string whyModuleRefused(const std::string& folder, const std::string& file, std::string& judged)
{
    std::vector<BYTE> user = processUser();
    std::string reason = whyUntrusted(kFolder, folder, user);
    // The file is judged, and loaded, at its final path, so that links on the way play no
    // part in the load; the folder there is judged before the links on the way, which the
    // Windows build does not see. A final path that cannot be read leaves the reason to
    // the checks after it, which name a missing file or a loop.
    std::optional<std::string> finalPath;
    if (reason.empty()) {
        reason = whyRealFolderUntrusted(file, finalPath, user);
    }
    if (reason.empty()) {
        reason = whyLinksUntrusted(file, user);
    }
    if (reason.empty()) {
        reason = whyUntrusted(kFile, finalPath.value_or(file), user);
    }
    if (reason.empty() && !finalPath) {
        reason = unreadable(kRealFolder, "name");
    }
    if (reason.empty()) {
        judged = *finalPath;
    }
    return reason;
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

core::Status replacePpid(const core::LogSite& site, const std::shared_ptr<core::Device>& device,
                         const std::string& newPpid)
{
    ppid::PPID feature(device);
    std::string devicePpid;
    core::Status status = feature.getPPID(devicePpid);
    QVK_LOG_AT(site, info) << "PPID from device = " << devicePpid;
    QVK_LOG_AT(site, info) << "PPID from mapping = " << newPpid;
    if (status == core::status::completedSuccessfully()) {
        if (const std::optional<std::string> spliced = splicePpid(devicePpid, newPpid)) {
            status = feature.setPPID(*spliced);
        }
    }
    return status;
}

} // namespace qvk::features::firmware_update
