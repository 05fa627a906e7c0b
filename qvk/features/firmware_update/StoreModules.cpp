#include "qvk/features/firmware_update/StoreModules.h"

#include <algorithm>
#include <utility>

#include "qvk/connections/win/connection_dll_win/Connection_DLL_Win.h"
#include "qvk/core/Logging.h"
#include "qvk/features/firmware_update/FirmwareUpdateSupport.h"

namespace qvk::features::firmware_update {

namespace {

constexpr char kConfigurationExport[] = "GetFirmwareConfigurationAttributes";
constexpr char kMappingExport[] = "GetTargetFirmwareMappingAttributes";

FirmwareUpdate::ModuleExport bindQuery(connections::dll::Connection& module, const char* name)
{
    return reinterpret_cast<FirmwareUpdate::ModuleExport>(module.loadFunction(name));
}

} // namespace

StoreModules::StoreModules() = default;

StoreModules::~StoreModules() = default;

std::shared_ptr<const StoreModules::Module> StoreModules::get(const std::string& folder, const std::string& path)
{
    std::lock_guard<std::mutex> guard(lock);
    // Right before the load, which takes the path that was judged: the file's final path,
    // every link resolved. The file and its real folder are judged; the folders above them
    // must be trusted, since the load resolves that path again. Links on the way play no
    // part in the load (on Windows the folders they lead into are not judged: the build
    // sees no link).
    std::string judged;
    const std::string reason = whyModuleRefused(folder, path, judged);
    if (!reason.empty()) {
        QVK_LOG_INFO << "Module skipped, " << reason << ": " << path;
        if (std::none_of(refused.begin(), refused.end(),
                         [&path](const Refusal& known) { return known.file == path; })) {
            refused.push_back({path, reason});
        }
        return nullptr;
    }
    const auto [entry, first] = tried.try_emplace(path);
    if (!first) {
        return entry->second;
    }
    auto connection = std::make_shared<connections::dll::Connection>(judged);
    connection->open().ignore(); // isOpen below is the verdict; the failure is logged
    if (!connection->isOpen()) {
        return nullptr;
    }
    auto module = std::make_shared<Module>();
    // Both are bound, so that a module lacking both has both logged.
    module->configure = bindQuery(*connection, kConfigurationExport);
    module->map = bindQuery(*connection, kMappingExport);
    if (module->configure == nullptr || module->map == nullptr) {
        return nullptr; // the library goes with its connection
    }
    module->connection = std::move(connection);
    entry->second = module;
    return module;
}

std::vector<StoreModules::Refusal> StoreModules::refusals() const
{
    std::lock_guard<std::mutex> guard(lock);
    return refused;
}

std::shared_ptr<StoreModules> StoreModules::ofRun()
{
    static std::mutex runLock;
    static std::weak_ptr<StoreModules> run;
    std::lock_guard<std::mutex> guard(runLock);
    std::shared_ptr<StoreModules> modules = run.lock();
    if (!modules) {
        modules = std::make_shared<StoreModules>();
        run = modules;
    }
    return modules;
}

} // namespace qvk::features::firmware_update
