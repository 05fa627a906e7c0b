// The store modules: which module answers for a drive, what it hands out, and which
// files are never loaded. The modules are real shared objects built from TestModule.cpp.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/win32/Library.h"
#include "qvk/connections/win/connection_dll_win/Connection_DLL_Win.h"
#include "qvk/core/Payload.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/features/firmware_update/FirmwareUpdate.h"
#include "qvk/features/firmware_update/FirmwareUpdateSupport.h"
#include "qvk/features/firmware_update/StoreModules.h"
#include "tests/qvk/features/firmware_update/FirmwareTestSupport.h"
#include "tests/support/LogCapture.h"

namespace {

using marlux::testing::LogCapture;
using marlux::testing::ModuleCallLog;
using marlux::testing::ModuleFolder;
using marlux::testing::moduleImageBytes;
using marlux::testing::searchFolders;
using qvk::core::Payload;
using qvk::core::PropertyMap;
using qvk::features::firmware_update::BinarySource;
using qvk::features::firmware_update::FirmwareUpdate;
using qvk::features::firmware_update::StoreModules;
namespace properties = qvk::core::properties;

std::vector<std::uint32_t> sizes(const std::vector<Payload>& images)
{
    std::vector<std::uint32_t> result;
    for (const Payload& image : images) {
        result.push_back(image.size());
    }
    return result;
}

bool holdsModuleBytes(const Payload& image)
{
    const std::vector<std::uint8_t> expected = moduleImageBytes(image.size());
    return image.size() != 0 && std::memcmp(image.data(), expected.data(), image.size()) == 0;
}

struct Listed {
    const char* module;
    const char* fileName;
};

std::unique_ptr<FirmwareUpdate> scan(const std::vector<Listed>& listing, PropertyMap parameters,
                                     const std::shared_ptr<qvk::core::Device>& device)
{
    ModuleFolder folder;
    for (const Listed& entry : listing) {
        folder.add(entry.module, entry.fileName);
    }
    parameters.merge(searchFolders({folder.path()}));
    return std::make_unique<FirmwareUpdate>(device, parameters);
}

TEST(FirmwareModules, ChoiceByTypeAudienceOemDateAndStatus)
{
    const struct {
        const char* name;
        std::vector<Listed> listing;
        const char* oem;      // nullptr: the drive has no OEM property
        const char* audience; // the TargetModuleAudience parameter; nullptr: not given
        std::uint64_t status; // the mapping Status after the scan
        std::vector<std::uint32_t> images;
    } cases[] = {
        {"the later date wins, listed first",
         {{"general7", "a.so"}, {"general5", "b.so"}},
         nullptr,
         nullptr,
         65,
         {1024, 3000}},
        {"the later date wins, listed last",
         {{"general5", "a.so"}, {"general7", "b.so"}},
         nullptr,
         nullptr,
         65,
         {1024, 3000}},
        {"an OEM module replaces an earlier later-dated one",
         {{"general9", "a.so"}, {"oem3", "b.so"}},
         "kelm",
         nullptr,
         65,
         {5000}},
        {"after an OEM module only OEM modules count",
         {{"oem3", "a.so"}, {"general9", "b.so"}},
         "kelm",
         nullptr,
         65,
         {5000}},
        {"an OEM module needs 65 to replace",
         {{"general9", "a.so"}, {"oem3support", "b.so"}},
         "kelm",
         nullptr,
         65,
         {900}},
        {"no OEM property matches no module", {{"oem3", "a.so"}, {"general5", "b.so"}}, nullptr, nullptr, 65, {2000}},
        {"an empty OEM matches every module", {{"general5", "a.so"}, {"oem3", "b.so"}}, "", nullptr, 65, {5000}},
        {"a module answering 64 is never chosen", {{"current9", "a.so"}}, nullptr, nullptr, 64, {}},
        {"...but another one is", {{"current9", "a.so"}, {"general5", "b.so"}}, nullptr, nullptr, 65, {2000}},
        {"an undated module is never chosen", {{"undated", "a.so"}}, nullptr, nullptr, 64, {}},
        {"module type 1 is passed over", {{"typeone", "a.so"}}, nullptr, nullptr, 64, {}},
        {"no module type is passed over", {{"notype", "a.so"}}, nullptr, nullptr, 64, {}},
        {"without both exports a module is not found", {{"nomapping", "a.so"}}, nullptr, nullptr, 71, {}},
        {"the audience counts letter case", {{"general5", "a.so"}}, nullptr, "generic", 64, {}},
        {"the audience matches", {{"general5", "a.so"}}, nullptr, "Generic", 65, {2000}},
        {"no audience fails a given target", {{"noaudience", "a.so"}}, nullptr, "Generic", 64, {}},
        {"no audience passes an empty target", {{"noaudience", "a.so"}}, nullptr, "", 65, {2000}},
        {"a configuration over 1024 bytes", {{"bigconfig", "a.so"}}, nullptr, nullptr, 65, {2000}},
        {"no status still fetches every package", {{"nostatus", "a.so"}}, nullptr, nullptr, 0, {10, 0, 20}},
        {"an image the module fails to deliver is empty", {{"failfetch", "a.so"}}, nullptr, nullptr, 65, {0}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        auto device = marlux::testing::makersDrive();
        if (test.oem != nullptr) {
            device->setString(properties::OEM(), test.oem);
        }
        PropertyMap parameters;
        if (test.audience != nullptr) {
            parameters.setString(properties::TargetModuleAudience(), test.audience);
        }
        const LogCapture log;
        const auto update = scan(test.listing, parameters, device);
        EXPECT_EQ(update->getBinarySource(), BinarySource::Modules);
        EXPECT_EQ(update->getMappingAttributes().getUint64(properties::Status()), test.status);
        EXPECT_EQ(sizes(update->getFirmwareBinaries()), test.images);
        // The module checks are the scan's, the image reads the source choice's.
        const bool audienceRefused = test.audience != nullptr && *test.audience != '\0' && test.status == 64;
        EXPECT_EQ(log.sitesOf("Invalid Audience"),
                  audienceRefused ? std::set<std::string>{"FirmwareUpdateModules.cpp setAttributesFromModule"}
                                  : std::set<std::string>{});
        for (const std::uint32_t size : test.images) {
            EXPECT_EQ(log.sitesOf("FW Binary size = " + std::to_string(size)),
                      std::set<std::string>{"FirmwareUpdate.cpp initialize"});
        }
        for (const Payload& image : update->getFirmwareBinaries()) {
            EXPECT_TRUE(image.size() == 0 || holdsModuleBytes(image));
        }
    }
}

TEST(FirmwareModules, EqualDatesKeepTheFirstListedWithItsWholeReply)
{
    const auto first = scan({{"custom", "a.so"}, {"general5", "b.so"}}, {}, marlux::testing::makersDrive());
    EXPECT_EQ(first->getMappingAttributes().getString(properties::CustomMessage()), "Updated, as the store says.");
    EXPECT_EQ(first->getMappingAttributes().getString(properties::Destination()), "9310");
    const auto second = scan({{"general5", "a.so"}, {"custom", "b.so"}}, {}, marlux::testing::makersDrive());
    EXPECT_FALSE(second->getMappingAttributes().contains(properties::CustomMessage()));
}

TEST(FirmwareModules, QueriesNegotiateTheBufferAndFetchImagesOfAnySize)
{
    ModuleCallLog calls;
    LogCapture log;
    const auto update = scan({{"bigconfig", "a.so"}, {"general7", "b.so"}}, {}, marlux::testing::makersDrive());
    const std::vector<std::string> lines = calls.lines();
    // A configuration over 1024 bytes: a second call with the size asked for; images are
    // asked for their size first with no buffer and capacity 0.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "bigconfig configuration 1024");
    EXPECT_EQ(lines[1].rfind("bigconfig configuration ", 0), 0u);
    EXPECT_NE(lines[1], "bigconfig configuration 1024");
    const std::vector<std::string> fetches(lines.end() - 4, lines.end());
    EXPECT_EQ(fetches, (std::vector<std::string>{"general7 binary 0", "general7 binary 1024", "general7 binary 0",
                                                 "general7 binary 3000"}));
    EXPECT_EQ(sizes(update->getFirmwareBinaries()), (std::vector<std::uint32_t>{1024, 3000}));
    EXPECT_EQ(log.withMessage("Retrieved firmware binary. 1024 bytes.").size(), 1u);
    EXPECT_EQ(log.withMessage("Found module with build date: 7").size(), 1u);
}

// The modules of a run are loaded once, the first time a scan lists them, and asked about
// each drive; a file that is no module is tried once too. They go with the run.
TEST(FirmwareModules, ARunLoadsEachModuleOnceAndAsksItAboutEveryDrive)
{
    ModuleFolder folder;
    const std::string chosen = folder.add("general7", "a.so");
    const std::string passedOver = folder.add("general5", "b.so");
    const std::string text = folder.addText("c.so", "not a library");
    ModuleCallLog calls;
    LogCapture log;
    auto modules = std::make_shared<StoreModules>();
    for (int drive = 0; drive < 3; ++drive) {
        FirmwareUpdate update(marlux::testing::makersDrive(), searchFolders({folder.path()}), modules);
        EXPECT_EQ(sizes(update.getFirmwareBinaries()), (std::vector<std::uint32_t>{1024, 3000}));
    }
    for (const std::string& path : {chosen, passedOver}) {
        EXPECT_EQ(log.withMessage("Opened connection to " + path).size(), 1u) << path;
    }
    const auto records = log.records();
    EXPECT_EQ(std::count_if(records.begin(), records.end(),
                            [&text](const auto& record) {
                                return record.text.find("Unable to load " + text + ". ") != std::string::npos;
                            }),
              1);
    const std::vector<std::string> lines = calls.lines();
    for (const char* query : {"general7 mapping 1024", "general5 mapping 1024"}) {
        EXPECT_EQ(std::count(lines.begin(), lines.end(), query), 3) << query;
    }
#if !defined(__SANITIZE_ADDRESS__) // a library that ran can stay mapped under the address sanitizer
    const auto loaded = [](const std::string& path) {
        void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
        if (handle != nullptr) {
            ::dlclose(handle);
        }
        return handle != nullptr;
    };
    EXPECT_TRUE(loaded(chosen));
    modules.reset();
    EXPECT_FALSE(loaded(chosen));
    EXPECT_FALSE(loaded(passedOver));
#endif
}

TEST(FirmwareModules, FilesThatAreNoTrustedModulesAreNeverLoaded)
{
    ModuleFolder folder;
    folder.add("general9", "writable.so");
    std::filesystem::permissions(folder.path() + "/writable.so", std::filesystem::perms(0775));
    folder.add("general9", "others.so");
    std::filesystem::permissions(folder.path() + "/others.so", std::filesystem::perms(0757));
    folder.add("general9", "general9.dll");
    folder.add("general9", "general9.so.old");
    std::filesystem::create_directory(folder.path() + "/folder.so");
    folder.addText("text.so", "not a library");
    folder.add("general5", "z.so");
    ModuleCallLog calls;
    LogCapture log;
    FirmwareUpdate update(marlux::testing::makersDrive(), searchFolders({folder.path(), "relative/FirmwareModules"}));
    EXPECT_EQ(sizes(update.getFirmwareBinaries()), (std::vector<std::uint32_t>{2000}));
    for (const std::string& line : calls.lines()) {
        EXPECT_EQ(line.rfind("general5 ", 0), 0u) << line;
    }
    EXPECT_EQ(
        log.withMessage("Module skipped, it is writable by group or others: " + folder.path() + "/writable.so").size(),
        1u);
    EXPECT_EQ(
        log.withMessage("Module skipped, it is writable by group or others: " + folder.path() + "/others.so").size(),
        1u);
    EXPECT_EQ(log.withMessage("Module folder skipped, not an absolute path: relative/FirmwareModules").size(), 1u);
    EXPECT_EQ(log.withMessage("Firmware Module path: " + folder.path() + "/text.so").size(), 1u);
}

// The owner is read from the security descriptor of the file and of its folder and
// compared with the user the process runs as.
TEST(FirmwareModules, AModuleOrFolderOwnedByAnotherUserIsNeverLoaded)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving a file another owner needs root";
    }
    ModuleFolder folder;
    const std::string foreign = folder.add("general9", "foreign.so");
    ASSERT_EQ(::chown(foreign.c_str(), 4321, static_cast<gid_t>(-1)), 0);
    folder.add("general5", "own.so");
    LogCapture log;
    FirmwareUpdate update(marlux::testing::makersDrive(), searchFolders({folder.path()}));
    EXPECT_EQ(sizes(update.getFirmwareBinaries()), (std::vector<std::uint32_t>{2000}));
    EXPECT_EQ(log.withMessage("Module skipped, it is owned by another user: " + foreign).size(), 1u);

    ModuleFolder foreignFolder;
    const std::string own = foreignFolder.add("general5", "own.so");
    ASSERT_EQ(::chown(foreignFolder.path().c_str(), 4321, static_cast<gid_t>(-1)), 0);
    FirmwareUpdate refused(marlux::testing::makersDrive(), searchFolders({foreignFolder.path()}));
    EXPECT_TRUE(refused.getFirmwareBinaries().empty());
    EXPECT_EQ(log.withMessage("Module skipped, its folder is owned by another user: " + own).size(), 1u);
}

// Adds the module general5 as a.so to the last of linked (to folder when there is none) and
// lists it in folder as a.so through a chain of links, one into each of linked in turn,
// each target relative to its link's folder when relative is set; the module's own path.
std::string addLinkedModule(ModuleFolder& folder, const std::vector<std::unique_ptr<ModuleFolder>>& linked,
                            bool relative)
{
    const std::string real = (linked.empty() ? folder : *linked.back()).add("general5", "a.so");
    std::filesystem::path link = folder.path() + "/a.so";
    for (const auto& next : linked) {
        const std::filesystem::path target = next->path() + "/a.so";
        std::filesystem::create_symlink(relative ? target.lexically_relative(link.parent_path()) : target, link);
        link = target;
    }
    return real;
}

// Whoever may write the folder may replace the file in it between the check and the load:
// the folder is held to the file's rule. A module listed through a link lies elsewhere:
// the folder where its chain ends, and every folder a link on the way leads into, are held
// to it as well, as whoever may write one may swap what follows; the refusal says which.
// A refusal is kept, once per file, for the run to tell the user.
TEST(FirmwareModules, AFolderOthersMayChangeRefusesItsModules)
{
    using std::filesystem::perms;
    const struct {
        const char* name;
        perms folderMode;
        perms fileMode;
        // The folders a chain of links from the listed a.so leads through, the module in the
        // last; none: the module is listed where it lies.
        std::vector<perms> linkedFolders;
        bool relativeLinks; // targets relative to each link's folder
        const char* reason; // nullptr: loaded
    } cases[] = {
        {"owner alone may write both", perms(0755), perms(0755), {}, false, nullptr},
        {"the group may write the folder",
         perms(0775),
         perms(0755),
         {},
         false,
         "its folder is writable by group or others"},
        {"others may write the folder",
         perms(0757),
         perms(0755),
         {},
         false,
         "its folder is writable by group or others"},
        {"others may write the folder and the file",
         perms(0777),
         perms(0777),
         {},
         false,
         "its folder is writable by group or others"},
        {"others may write the file alone", perms(0700), perms(0757), {}, false, "it is writable by group or others"},
        {"a link into a folder of the owner alone", perms(0755), perms(0755), {perms(0755)}, false, nullptr},
        {"a relative link into a folder of the owner alone", perms(0755), perms(0755), {perms(0700)}, true, nullptr},
        {"a link into a folder all may write",
         perms(0755),
         perms(0755),
         {perms(0777)},
         false,
         "its real folder is writable by group or others"},
        {"a link into a folder others may write",
         perms(0755),
         perms(0755),
         {perms(0757)},
         false,
         "its real folder is writable by group or others"},
        {"a relative link into a folder the group may write",
         perms(0755),
         perms(0755),
         {perms(0775)},
         true,
         "its real folder is writable by group or others"},
        {"a link to a file others may write",
         perms(0755),
         perms(0757),
         {perms(0755)},
         false,
         "it is writable by group or others"},
        {"a link in a folder others may write",
         perms(0757),
         perms(0755),
         {perms(0755)},
         false,
         "its folder is writable by group or others"},
        {"links through folders of the owner alone",
         perms(0755),
         perms(0755),
         {perms(0755), perms(0700)},
         true,
         nullptr},
        {"a link to a link in a folder others may write",
         perms(0755),
         perms(0755),
         {perms(0757), perms(0755)},
         false,
         "a folder a link on its way leads into is writable by group or others"},
        {"a relative link to a link in a folder the group may write",
         perms(0755),
         perms(0755),
         {perms(0775), perms(0755)},
         true,
         "a folder a link on its way leads into is writable by group or others"},
        {"three links through folders of the owner alone",
         perms(0755),
         perms(0755),
         {perms(0755), perms(0700), perms(0755)},
         true,
         nullptr},
        {"three links, the last into a folder others may write",
         perms(0755),
         perms(0755),
         {perms(0755), perms(0755), perms(0757)},
         false,
         "its real folder is writable by group or others"},
        {"three links, the second into a folder others may write",
         perms(0755),
         perms(0755),
         {perms(0755), perms(0757), perms(0755)},
         true,
         "a folder a link on its way leads into is writable by group or others"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        ModuleFolder folder;
        std::vector<std::unique_ptr<ModuleFolder>> linked;
        for (std::size_t i = 0; i < test.linkedFolders.size(); ++i) {
            linked.push_back(std::make_unique<ModuleFolder>());
        }
        const std::string real = addLinkedModule(folder, linked, test.relativeLinks);
        std::filesystem::permissions(real, test.fileMode);
        const std::string module = folder.path() + "/a.so";
        for (std::size_t i = 0; i < linked.size(); ++i) {
            std::filesystem::permissions(linked[i]->path(), test.linkedFolders[i]);
        }
        std::filesystem::permissions(folder.path(), test.folderMode);
        auto modules = std::make_shared<StoreModules>();
        LogCapture log;
        for (int drive = 0; drive < 2; ++drive) {
            FirmwareUpdate update(marlux::testing::makersDrive(), searchFolders({folder.path()}), modules);
            EXPECT_EQ(sizes(update.getFirmwareBinaries()),
                      test.reason == nullptr ? std::vector<std::uint32_t>{2000} : std::vector<std::uint32_t>{});
            EXPECT_EQ(update.getMappingAttributes().getUint64(properties::Status()),
                      test.reason == nullptr ? 65u : 71u);
        }
        std::filesystem::permissions(folder.path(), std::filesystem::perms(0700));
        for (const auto& next : linked) {
            std::filesystem::permissions(next->path(), std::filesystem::perms(0700));
        }
        const std::vector<StoreModules::Refusal> refusals = modules->refusals();
        if (test.reason == nullptr) {
            EXPECT_TRUE(refusals.empty());
            continue;
        }
        EXPECT_EQ(log.withMessage("Module skipped, " + std::string(test.reason) + ": " + module).size(), 2u);
        ASSERT_EQ(refusals.size(), 1u);
        EXPECT_EQ(refusals[0].file, module);
        EXPECT_EQ(refusals[0].reason, test.reason);
        EXPECT_EQ(log.withMessage("Opened connection to " + module).size(), 0u);
    }
}

// The library's own file name, as the system gives it for the module that holds address.
std::string moduleFileOf(const void* address)
{
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR>(address), &module)) {
        return {};
    }
    // Room for the longest path: a module's may be longer than MAX_PATH.
    std::string name(32768, '\0');
    const DWORD length = GetModuleFileNameA(module, name.data(), static_cast<DWORD>(name.size()));
    return length == 0 || length >= name.size() ? std::string() : name.substr(0, length);
}

// A module is loaded by the path it was judged at, its final path, never by the name it is
// listed under: a link on the way, swapped between the check and the load, would
// otherwise decide what is loaded. A final path longer than MAX_PATH is read whole.
TEST(FirmwareModules, AModuleIsLoadedByTheFinalPathItWasJudgedAt)
{
    const struct {
        const char* name;
        bool linkedFolder;  // the folder is listed through a link to it
        int links;          // the links from the listed file to the module
        bool relativeLinks; // their targets relative to each link's folder
        int depth;          // the folder lies this many folders of 100 letters below a temporary one
    } cases[] = {
        {"the module where it lies", false, 0, false, 0},
        {"a link into another folder", false, 1, false, 0},
        {"a relative link into another folder", false, 1, true, 0},
        {"a link to a link", false, 2, false, 0},
        {"the folder listed through a link", true, 0, false, 0},
        {"a link, its folder listed through a link", true, 1, true, 0},
        {"the module where it lies, its path longer than MAX_PATH", false, 0, false, 3},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        ModuleFolder folder(test.depth, 100);
        std::vector<std::unique_ptr<ModuleFolder>> linked;
        for (int i = 0; i < test.links; ++i) {
            linked.push_back(std::make_unique<ModuleFolder>());
        }
        const std::string real =
            std::filesystem::canonical(addLinkedModule(folder, linked, test.relativeLinks)).string();
        ModuleFolder links;
        std::string listed = folder.path();
        if (test.linkedFolder) {
            listed = links.path() + "/modules";
            std::filesystem::create_directory_symlink(folder.path(), listed);
        }
        const std::string module = listed + "/a.so";
        std::string judged;
        EXPECT_EQ(qvk::features::firmware_update::whyModuleRefused(listed, module, judged), "");
        EXPECT_EQ(judged, real);
        if (test.depth != 0) {
            EXPECT_GT(real.size(), std::size_t{MAX_PATH}) << "the path fits the first room it is read into";
        }
        StoreModules modules;
        LogCapture log;
        const std::shared_ptr<const StoreModules::Module> loaded = modules.get(listed, module);
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(loaded->connection->getPath(), real);
        EXPECT_EQ(moduleFileOf(reinterpret_cast<const void*>(loaded->configure)), real);
        EXPECT_EQ(log.withMessage("Opened connection to " + real).size(), 1u);
    }
}

// A link that leads to no file, none at all or round in a loop, is no regular file: it is
// no module to list, and the scan passes it over without a word, as it does a folder. Were
// one to turn so between the listing and the load, the check refuses it.
TEST(FirmwareModules, LinksThatLeadToNoFileAreNoModules)
{
    ModuleFolder folder;
    const std::string kept = folder.add("general5", "z.so");
    const struct {
        const char* name;
        const char* link;
        const char* target;
        const char* reason;
    } cases[] = {
        {"a link to nothing", "dangling.so", "missing.so", "its permissions cannot be read"},
        {"a link to itself", "self.so", "self.so", "its links form a loop or too long a chain"},
        {"two links to each other", "ping.so", "pong.so", "its links form a loop or too long a chain"},
        {"...and back", "pong.so", "ping.so", "its links form a loop or too long a chain"},
    };
    for (const auto& test : cases) {
        std::filesystem::create_symlink(test.target, folder.path() + "/" + test.link);
    }
    EXPECT_EQ(qvk::features::firmware_update::moduleCandidates(folder.path()), (std::vector<std::string>{kept}));
    ModuleCallLog calls;
    LogCapture log;
    auto modules = std::make_shared<StoreModules>();
    FirmwareUpdate update(marlux::testing::makersDrive(), searchFolders({folder.path()}), modules);
    EXPECT_EQ(sizes(update.getFirmwareBinaries()), (std::vector<std::uint32_t>{2000}));
    EXPECT_TRUE(modules->refusals().empty());
    for (const auto& record : log.records()) {
        EXPECT_EQ(record.text.find("Module skipped, "), std::string::npos) << record.text;
    }
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string path = folder.path() + "/" + test.link;
        EXPECT_EQ(log.withMessage("Opened connection to " + path).size(), 0u);
        std::string judged;
        EXPECT_EQ(qvk::features::firmware_update::whyModuleRefused(folder.path(), path, judged), test.reason);
        EXPECT_EQ(judged, "");
    }
}

// Module paths reach LoadLibraryA as text of its code page (the host's UTF-8 here): a
// folder named with letters beyond ASCII holds modules like any other, and a file whose
// name the code page cannot hold is skipped with a line that says so, never loaded; so is
// a link into a folder whose name it cannot hold, whose rights cannot then be asked for,
// where the chain ends or on its way.
TEST(FirmwareModules, ModuleNamesAreTextOfTheCodePage)
{
    ModuleFolder folder;
    const std::string name = std::string("T\xC3\xA9l\xC3\xA9") + "chargements";
    const std::string downloads = folder.path() + "/" + name;
    std::filesystem::create_directory(downloads);
    std::filesystem::permissions(downloads, std::filesystem::perms(0755));
    const std::string module = folder.add("general5", name + "/\xC5\x92uvre.so");
    folder.add("general9", name + "/caf\xE9.so");
    std::filesystem::create_directory(folder.path() + "/caf\xE9");
    std::filesystem::permissions(folder.path() + "/caf\xE9", std::filesystem::perms(0755));
    std::filesystem::create_symlink(folder.add("general9", "caf\xE9/a.so"), downloads + "/linked.so");
    std::filesystem::create_symlink(folder.add("general9", "b.so"), folder.path() + "/caf\xE9/b.so");
    std::filesystem::create_symlink(folder.path() + "/caf\xE9/b.so", downloads + "/hopped.so");
    std::filesystem::create_symlink("caf\xE9.so", downloads + "/renamed.so");
    ModuleCallLog calls;
    LogCapture log;
    FirmwareUpdate update(marlux::testing::makersDrive(), searchFolders({downloads}));
    EXPECT_EQ(sizes(update.getFirmwareBinaries()), (std::vector<std::uint32_t>{2000}));
    EXPECT_EQ(log.withMessage("Opened connection to " + module).size(), 1u);
    for (const std::string& line : calls.lines()) {
        EXPECT_EQ(line.rfind("general5 ", 0), 0u) << line;
    }
    EXPECT_EQ(
        log.withMessage("Module skipped, the system's code page cannot hold its name: " + downloads + "/caf\xE9.so")
            .size(),
        1u);
    EXPECT_EQ(log.withMessage("Module skipped, the system's code page cannot hold its real folder's name: " +
                              downloads + "/linked.so")
                  .size(),
              1u);
    EXPECT_EQ(
        log.withMessage("Module skipped, the system's code page cannot hold its name: " + downloads + "/renamed.so")
            .size(),
        1u);
    EXPECT_EQ(log.withMessage("Module skipped, the system's code page cannot hold the name of a folder a link on "
                              "its way leads into: " +
                              downloads + "/hopped.so")
                  .size(),
              1u);
}

// A module is judged and loaded by the path the system gives (\\?\ and \\?\UNC\ forms on
// Windows, the host's own path here) named as the A functions take it, and the folder
// where its chain of links ends is that path's folder; a root keeps its separator, or C:
// would name the drive's current folder.
TEST(FirmwareModules, TheRealFolderIsTheFinalPathsFolderInTheFormOfTheAFunctions)
{
    using qvk::features::firmware_update::folderOfFinalPath;
    using qvk::features::firmware_update::nameOfFinalPath;
    const struct {
        const char* finalPath;
        const char* name;
        const char* folder; // nullptr: none
    } cases[] = {
        {"\\\\?\\C:\\Program Files\\marlux\\FirmwareModules\\fwbundle.dll",
         "C:\\Program Files\\marlux\\FirmwareModules\\fwbundle.dll", "C:\\Program Files\\marlux\\FirmwareModules"},
        {"\\\\?\\C:\\fwbundle.dll", "C:\\fwbundle.dll", "C:\\"},
        {"\\\\?\\UNC\\server\\share\\modules\\fwbundle.dll", "\\\\server\\share\\modules\\fwbundle.dll",
         "\\\\server\\share\\modules"},
        {"\\\\?\\UNC\\server\\share\\fwbundle.dll", "\\\\server\\share\\fwbundle.dll", "\\\\server\\share\\"},
        {"C:\\modules\\fwbundle.dll", "C:\\modules\\fwbundle.dll", "C:\\modules"},
        {"/opt/marlux/FirmwareModules/fwbundle.so", "/opt/marlux/FirmwareModules/fwbundle.so",
         "/opt/marlux/FirmwareModules"},
        {"/fwbundle.so", "/fwbundle.so", "/"},
        {"\\\\?\\UNC\\server\\share", "\\\\server\\share", nullptr},
        {"\\\\?\\C:\\", "C:\\", nullptr},
        {"C:fwbundle.dll", "C:fwbundle.dll", nullptr},
        {"fwbundle.so", "fwbundle.so", nullptr},
        {"", "", nullptr},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.finalPath);
        EXPECT_EQ(nameOfFinalPath(test.finalPath), test.name);
        EXPECT_EQ(folderOfFinalPath(test.finalPath),
                  test.folder == nullptr ? std::nullopt : std::optional<std::string>(test.folder));
    }
}

TEST(FirmwareModules, FoldersAreTheProgramsThenTheAbsoluteAdditionalOnesInOrder)
{
    using qvk::features::firmware_update::moduleFolders;
    EXPECT_EQ(moduleFolders("/opt/marlux/", {"/a", "b", "/c"}),
              (std::vector<std::string>{"/opt/marlux/FirmwareModules", "/a", "/c"}));
    EXPECT_EQ(moduleFolders("", {"/a"}), (std::vector<std::string>{"/a"}));
    EXPECT_TRUE(moduleFolders("", {}).empty());
}

TEST(FirmwareModules, AMissingFolderLoadsNothing)
{
    FirmwareUpdate update(marlux::testing::makersDrive(), searchFolders({"/nonexistent/marlux/modules"}));
    EXPECT_EQ(update.getMappingAttributes().getUint64(properties::Status()), 71u);
    EXPECT_TRUE(update.getFirmwareBinaries().empty());
}

// Module exports written here, to show the negotiation against exact answers.
std::vector<std::uint32_t> capacitiesSeen;
std::int32_t answer = 0;
std::uint32_t statedSize = 0;
std::string replyText;

std::int32_t scriptedExport(const char*, std::uint32_t, char* out, std::uint32_t* capacity)
{
    capacitiesSeen.push_back(*capacity);
    if (*capacity >= replyText.size() + 1 && answer == 0) {
        std::memcpy(out, replyText.c_str(), replyText.size() + 1);
    }
    const std::int32_t result = answer == 0 && *capacity < replyText.size() + 1 ? 37 : answer;
    *capacity = statedSize != 0 ? statedSize : static_cast<std::uint32_t>(replyText.size() + 1);
    return result;
}

TEST(FirmwareModules, AQueryReadsOnlyTheBufferAndFailsSoftly)
{
    const std::string status65 = R"(<?xml version="1.0"?><Object><Property category="attribute" name="Status" )"
                                 R"(displayName="Status" type="uint64" size="8" value="65"/></Object>)";
    const struct {
        const char* name;
        std::string reply;
        std::int32_t answer;
        std::uint32_t statedSize;
        std::vector<std::uint32_t> capacities;
        std::size_t properties;
    } cases[] = {
        {"a short reply: one call", status65, 0, 0, {1024}, 1},
        {"a long reply: a second call of its size", status65 + std::string(1500, ' '), 0, 0, {1024, 0}, 1},
        {"a module stating more than the buffer holds", status65, 0, 1u << 30, {1024}, 1},
        {"37 twice is a failure", std::string(3000, ' '), 37, 4000, {1024, 4000}, 0},
        {"another code is a failure", status65, 36, 0, {1024}, 0},
        {"no XML is a failure", "not xml", 0, 0, {1024}, 0},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        capacitiesSeen.clear();
        replyText = test.reply;
        answer = test.answer;
        statedSize = test.statedSize;
        const auto reply = FirmwareUpdate::retrieveMappingAttributes(&scriptedExport, nullptr, 0);
        ASSERT_NE(reply, nullptr);
        std::vector<std::uint32_t> capacities = test.capacities;
        for (std::uint32_t& capacity : capacities) {
            capacity = capacity == 0 ? static_cast<std::uint32_t>(test.reply.size() + 1) : capacity; // its own size
        }
        EXPECT_EQ(capacitiesSeen, capacities);
        EXPECT_EQ(reply->size(), test.properties);
    }
}

} // namespace
