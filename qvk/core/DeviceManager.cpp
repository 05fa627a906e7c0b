/*
 * Discovers storage devices and keeps them as one ordered, numbered list. A scan clears the list,
 * lets every registered finder and then every finder extension, in ascending priority, append to
 * one shared scan list, wraps each non-empty entry in a shared pointer and orders the result with
 * compareDevices. Each device then receives the sorted product identifiers, is identified when
 * enabled, gets its position as its "Index" property and is logged. After that
 * removeDuplicateLSIDevices drops adapter duplicates. Finders and extensions enter only as clones
 * keyed by name, and each method that removes devices renumbers the rest.
 */
#include "qvk/core/DeviceManager.h"

#include <algorithm>
#include <set>
#include <utility>

#include "qvk/core/CommandPath.h"
#include "qvk/core/Device.h"
#include "qvk/core/DeviceFinder.h"
#include "qvk/core/DeviceFinderExtension.h"
#include "qvk/core/Logging.h"
#include "qvk/core/ProductIdentifier.h"
#include "qvk/core/Properties.h"
#include "qvk/core/Strings.h"

namespace qvk::core {

namespace {

// Removes the first entry of the same name, then appends a clone.
template <typename Base>
void registerClone(std::vector<std::shared_ptr<Base>>& registry, const Base& prototype)
{
    const std::string name = prototype.getName();
    // Null slots are skipped, and only the first entry with the name is erased, so a vector filled
    // directly with repeats keeps the later ones.
    const auto same = std::find_if(registry.begin(), registry.end(),
                                   [&name](const auto& entry) { return entry && entry->getName() == name; });
    if (same != registry.end()) {
        registry.erase(same);
    }
    registry.push_back(std::shared_ptr<Base>(prototype.clone()));
}

// Dereferences both pointers, so callers erase null entries before sorting; as a strict less-than
// it lets stable_sort keep registration order among equal priorities.
template <typename T>
bool lowerPriority(const std::shared_ptr<T>& a, const std::shared_ptr<T>& b)
{
    return a->getPriority() < b->getPriority();
}

// Writes 0, 1, 2 and so on into "Index" in list order: after the second of three devices is
// removed, the third becomes 1.
void renumber(std::vector<std::shared_ptr<Device>>& devices)
{
    std::uint32_t index = 0;
    for (const auto& device : devices) {
        device->setUint32(properties::Index(), index++);
    }
}

} // namespace

// Until the owner sets identifyDevices, scans only list devices and never identify them.
DeviceManager::DeviceManager() : identifyDevices(false) {}

DeviceManager::~DeviceManager() = default;

void DeviceManager::addDeviceFinder(const DeviceFinder& finder)
{
    registerClone(deviceFinders, finder);
}

void DeviceManager::addDeviceFinderExtension(const DeviceFinderExtension& extension)
{
    registerClone(deviceFinderExtensions, extension);
}

std::shared_ptr<DeviceFinderExtension> DeviceManager::getDeviceFinderExtension(const std::string& name) const
{
    for (const auto& extension : deviceFinderExtensions) {
        if (extension && extension->getName() == name) {
            return extension;
        }
    }
    return nullptr;
}

bool DeviceManager::compareDevices(const std::shared_ptr<Device>& a, const std::shared_ptr<Device>& b)
{
    const bool aMember = a->getBool(properties::RAIDMember());
    const bool bMember = b->getBool(properties::RAIDMember());
    // RAID membership decides first: a non-member a before a member b returns true, the reverse
    // returns false, so members sort last.
    if (aMember != bMember) {
        return bMember;
    }
    // std::string compares as unsigned bytes: "C" < "b", "ab" < "abc".
    return a->getString(properties::DevicePath()) < b->getString(properties::DevicePath());
}

// The scan's log is the record of what was found: info lines only, none when
// nothing is registered.
void DeviceManager::scan()
{
    // Devices from the previous scan leave the list; a holder of one of them keeps a pointer that
    // no longer appears here.
    devices.clear();
    DeviceScanList found;

    for (const auto& finder : deviceFinders) {
        if (!finder) {
            continue;
        }
        QVK_LOG_INFO << "Calling device finder: " << finder->getName();
        // Every finder appends into the one list that the extensions receive next.
        finder->scan(found);
    }

    // Null entries must go before the sort, because the comparison dereferences every entry.
    std::erase(deviceFinderExtensions, nullptr);
    std::stable_sort(deviceFinderExtensions.begin(), deviceFinderExtensions.end(),
                     lowerPriority<DeviceFinderExtension>);
    for (const auto& extension : deviceFinderExtensions) {
        QVK_LOG_INFO << "Calling device finder extension: " << extension->getName();
        extension->scan(found);
    }

    devices.reserve(found.size());
    for (auto& device : found) {
        // A finder or extension that left an empty slot adds no device.
        if (device) {
            devices.push_back(std::shared_ptr<Device>(std::move(device)));
        }
    }
    found.clear();

    // Stable, so devices equal in membership and path keep the order in which the finders produced
    // them.
    std::stable_sort(devices.begin(), devices.end(), compareDevices);

    std::erase(productIdentifiers, nullptr);
    std::stable_sort(productIdentifiers.begin(), productIdentifiers.end(), lowerPriority<ProductIdentifier>);

    std::uint32_t index = 0;
    for (const auto& device : devices) {
        QVK_LOG_INFO << "Device " << index;
        // Copies the vector of shared pointers, so every device shares the same identifier
        // objects, already in priority order.
        device->productIdentifiers = productIdentifiers;
        // A device that cannot be identified is still listed, with what is known.
        if (identifyDevices) {
            // The result is discarded, so a failed identification neither skips the device nor
            // changes its number.
            device->identify().ignore();
        }
        device->setUint32(properties::Index(), index);

        std::vector<Property> sorted;
        sorted.reserve(device->properties.size());
        for (const auto& entry : device->properties) {
            sorted.push_back(entry.second);
        }
        std::stable_sort(sorted.begin(), sorted.end());
        for (const auto& property : sorted) {
            QVK_LOG_INFO << property.getDisplayName() << " = " << property.toString();
        }
        for (const auto& partition : device->partitions) {
            QVK_LOG_INFO << "Partition: " << partition.getString(properties::Path());
        }
        for (const auto& [set, pathName] : device->commandSets) {
            QVK_LOG_INFO << "Command Set = " << set << " supported by Command Path = " << pathName;
        }
        for (const auto& entry : device->commandPaths) {
            QVK_LOG_INFO << "Command Path: " << entry.first;
        }
        ++index;
    }

    // Runs after the log lines above, so the logged numbers can differ from the final ones when a
    // duplicate is removed.
    removeDuplicateLSIDevices();
}

std::shared_ptr<Device> DeviceManager::reidentifyDevice(std::int32_t index)
{
    std::shared_ptr<Device> device = getDeviceByIndex(index);
    // Null for an unknown index; with identification off, the device comes back unchanged.
    if (!device || !identifyDevices) {
        return device;
    }
    // An identifier that cannot reach the drive leaves what it read before: the serial
    // number it read must not stand in for a drive that no longer answers.
    device->removeProperty(properties::SerialNumber());
    device->identify().ignore();
    return device;
}

void DeviceManager::removeDuplicateLSIDevices()
{
    const auto pathOf = [](const std::shared_ptr<Device>& device) {
        return device->getString(properties::DevicePath());
    };
    const auto serialOf = [](const std::shared_ptr<Device>& device) {
        return device->getString(properties::SerialNumber());
    };
    const bool anyLsi = std::any_of(devices.begin(), devices.end(), [&pathOf](const auto& device) {
        return strings::contains(pathOf(device), "LSI", true);
    });
    // Without any path carrying the adapter marker there is nothing to compare.
    if (!anyLsi) {
        return;
    }

    // The inner loop reads this copy; devices itself is not changed until the loop ends, so aAt
    // and bAt are positions in the same order.
    const std::vector<std::shared_ptr<Device>> snapshot = devices;
    std::set<const Device*> removed;
    for (std::size_t bAt = 0; bAt < devices.size(); ++bAt) {
        const auto& b = devices[bAt];
        const std::string bPath = pathOf(b);
        const std::string bSerial = serialOf(b);
        for (std::size_t aAt = 0; aAt < snapshot.size(); ++aAt) {
            const auto& a = snapshot[aAt];
            const std::string aPath = pathOf(a);
            // Paths equal under strings::equals, including b compared with itself, are never
            // treated as duplicates.
            if (strings::equals(aPath, bPath, true)) {
                QVK_LOG_INFO << "DevicePath A = " << aPath;
                QVK_LOG_INFO << "DevicePath B = " << bPath;
                continue;
            }
            const std::string aSerial = serialOf(a);
            // A serial number that could not be read proves nothing: a drive behind an
            // adapter whose serial is unknown must not vanish from the list.
            if (aSerial.empty() || bSerial.empty() || !strings::equals(aSerial, bSerial, true)) {
                continue;
            }
            QVK_LOG_INFO << "Serial Number A: " << aSerial;
            QVK_LOG_INFO << "Serial Number B: " << bSerial;
            // B goes only for a copy that stays: a drive seen through two LSI paths and
            // nowhere else keeps its first one instead of vanishing from the list.
            const bool aStays = removed.count(a.get()) == 0 && (!strings::contains(aPath, "LSI", true) || aAt < bAt);
            if (aStays && strings::contains(bPath, "LSI", true)) {
                QVK_LOG_INFO << "LSI DevicePath = " << bPath;
                QVK_LOG_INFO << "LSI Serial Number: " << bSerial;
                removed.insert(b.get());
                break;
            }
        }
    }
    if (removed.empty()) {
        return;
    }
    // Removes by object identity, not by path or serial.
    std::erase_if(devices, [&removed](const auto& device) { return removed.count(device.get()) != 0; });

    std::uint32_t index = 0;
    for (const auto& device : devices) {
        QVK_LOG_INFO << "Device " << index;
        if (identifyDevices) {
            // With identification on, each remaining device is identified a second time in this
            // scan.
            device->identify().ignore();
        }
        device->setUint32(properties::Index(), index++);
    }
}

bool DeviceManager::removeDevice(const std::shared_ptr<Device>& device)
{
    const auto found = std::find(devices.begin(), devices.end(), device);
    const bool wasListed = found != devices.end();
    if (wasListed) {
        devices.erase(found);
    }
    // Renumbers even when nothing was found, which leaves numbers unchanged if they already
    // matched positions.
    renumber(devices);
    return wasListed;
}

} // namespace qvk::core
