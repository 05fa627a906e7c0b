#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qvk/features/firmware_update/FirmwareUpdate.h"

namespace qvk::connections::dll {
class Connection;
}

namespace qvk::features::firmware_update {

// The firmware store modules of one run. A module file is loaded the first time a scan
// asks for it and stays loaded, its two query exports bound, while the set lives; a file
// that does not load or lacks an export is remembered as well, so each file is tried once
// per set. Which files a scan lists (the folders, the order) and whether their rights let
// them be loaded are decided anew by every scan. Safe to share between threads.
class StoreModules {
public:
    struct Module {
        std::shared_ptr<connections::dll::Connection> connection;
        FirmwareUpdate::ModuleExport configure = nullptr;
        FirmwareUpdate::ModuleExport map = nullptr;
    };

    StoreModules();
    // Unloads every module no caller holds any more.
    ~StoreModules();
    StoreModules(const StoreModules&) = delete;
    StoreModules& operator=(const StoreModules&) = delete;

    // A module file that was not loaded for its rights, and why.
    struct Refusal {
        std::string file;
        std::string reason;
    };

    // The module of the file in folder, loaded on the first call; null when the file is no
    // store module (why was logged when it was tried) or when its rights or its folder's
    // forbid it. Those are checked at every call, right before the file would be loaded,
    // at its final path, which the load then takes (whyModuleRefused); a refusal is logged
    // and kept.
    std::shared_ptr<const Module> get(const std::string& folder, const std::string& path);

    // The files refused for their rights while the set lived, each once, in the order met.
    std::vector<Refusal> refusals() const;

    // The set that the firmware updates of the running program share, made when none
    // lives: it lives as long as one of its holders, so the modules of a run are loaded
    // once and unloaded when the run's last holder goes.
    static std::shared_ptr<StoreModules> ofRun();

private:
    mutable std::mutex lock;
    std::map<std::string, std::shared_ptr<const Module>> tried;
    std::vector<Refusal> refused;
};

} // namespace qvk::features::firmware_update
