/*
 * Keeps the process's one table of factories for simulated device models, drivers and libraries,
 * each keyed by the type name a machine file gives. The private constructor registers every
 * built-in entry, so the first instance() call fills the table. An add for a type already present
 * replaces its factory. Lookups return a pointer to the factory held in the map, or null for an
 * unknown type, and every add and lookup holds the same file-scope mutex.
 */
#include "platform/sim/Catalog.h"

#include <mutex>

#include "platform/sim/devices/AtaDrive.h"
#include "platform/sim/devices/BasicDisk.h"
#include "platform/sim/devices/NvdimmModule.h"
#include "platform/sim/devices/NvmeDrive.h"
#include "platform/sim/devices/ScsiTarget.h"
#include "platform/sim/drivers/CsmiMiniport.h"
#include "platform/sim/drivers/DiskDriver.h"
#include "platform/sim/drivers/InboxDiskDriver.h"
#include "platform/sim/drivers/NvmeInboxDriver.h"
#include "platform/sim/drivers/PqvMiniport.h"
#include "platform/sim/drivers/ScmBusDriver.h"
#include "platform/sim/drivers/ScmPassThroughDriver.h"
#include "platform/sim/drivers/VolumeDriver.h"
#include "platform/sim/drivers/VsxRaidDriver.h"
#include "platform/sim/libraries/LsiAdapterLibrary.h"
#include "platform/sim/libraries/MiLibrary.h"

namespace platform::sim {

namespace {
// One lock for all three maps; the lookups let it go before the caller runs the factory they
// return.
std::mutex catalogMutex;
}

// Every built-in device model and driver, one line each.
Catalog::Catalog()
{
    addDevice("disk", &BasicDisk::load);
    addDevice("ataDrive", &AtaDrive::load);
    addDevice("scsiTarget", &ScsiTarget::load);
    addDevice("nvdimm", &NvdimmModule::load);
    addDevice("nvmeDrive", &NvmeDrive::load);

    addDriver("disk", &DiskDriver::load);
    addDriver("inboxDisk", &InboxDiskDriver::load);
    addDriver("scmPhysicalDevice", &ScmPassThroughDriver::load);
    addDriver("scmBus", &ScmBusDriver::load);
    addDriver("nvmeInbox", &NvmeInboxDriver::load);
    addDriver("pqvMiniport", &PqvMiniport::load);
    addDriver("vsxRaid", &VsxRaidDriver::load);
    addDriver("volume", &VolumeDriver::load);
    addDriver("csmiMiniport", &CsmiMiniport::load);

    // Libraries are keyed by each class's typeName constant rather than by a literal.
    addLibrary(LsiAdapterLibrary::typeName, &LsiAdapterLibrary::load);
    addLibrary(MiLibrary::typeName, &MiLibrary::load);
}

Catalog& Catalog::instance()
{
    // A function-local static: built, with its built-in entries, on the first call, which C++ runs
    // only once even when threads reach it together.
    static Catalog catalog;
    return catalog;
}

void Catalog::addDevice(const std::string& type, DeviceFactory factory)
{
    std::lock_guard lock(catalogMutex);
    devices_[type] = std::move(factory);
}

void Catalog::addDriver(const std::string& type, DriverFactory factory)
{
    std::lock_guard lock(catalogMutex);
    drivers_[type] = std::move(factory);
}

void Catalog::addLibrary(const std::string& type, LibraryFactory factory)
{
    std::lock_guard lock(catalogMutex);
    libraries_[type] = std::move(factory);
}

const Catalog::DeviceFactory* Catalog::device(const std::string& type) const
{
    std::lock_guard lock(catalogMutex);
    const auto found = devices_.find(type);
    // The pointer is into the map's node; std::map never moves nodes, so the pointer keeps naming
    // this type's entry as other types are added.
    return found == devices_.end() ? nullptr : &found->second;
}

const Catalog::DriverFactory* Catalog::driver(const std::string& type) const
{
    std::lock_guard lock(catalogMutex);
    const auto found = drivers_.find(type);
    return found == drivers_.end() ? nullptr : &found->second;
}

const Catalog::LibraryFactory* Catalog::library(const std::string& type) const
{
    std::lock_guard lock(catalogMutex);
    const auto found = libraries_.find(type);
    return found == libraries_.end() ? nullptr : &found->second;
}

} // namespace platform::sim
