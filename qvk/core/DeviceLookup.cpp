// Finding one device of the last scan by a user-given identifier.
#include <cstdint>
#include <limits>
#include <optional>

#include "qvk/core/Device.h"
#include "qvk/core/DeviceManager.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/Property.h"
#include "qvk/core/Strings.h"
#include "wire/Endian.h"

namespace qvk::core {

namespace {

// Nothing for a number beyond the int32 range: a large index or port must never wrap
// around to select another drive.
std::optional<std::int32_t> asInt32(std::optional<std::uint64_t> value)
{
    if (!value || *value > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(*value);
}

// Decimal digits only.
std::optional<std::int32_t> decimalInt32(const std::string& text)
{
    return strings::isNumeric(text) ? asInt32(strings::toExactUint64(text)) : std::nullopt;
}

// A port: decimal when all digits, otherwise hexadecimal with an optional "0x". Text
// that is no such number selects nothing: the lenient readers would turn it into port 0.
std::optional<std::int32_t> portNumber(const std::string& text)
{
    return asInt32(strings::toExactUint64(text));
}

} // namespace

// An empty identifier selects nothing: it would otherwise pick whichever device lacks
// the property (an unread serial number, a partition without a volume path).
std::shared_ptr<Device> DeviceManager::GetDevice(const Property& identifier) const
{
    const std::string key = identifier.getKey();
    const std::string text = identifier.getString();

    if (key == "Index") {
        const auto index = decimalInt32(text);
        return index ? getDeviceByIndex(*index) : nullptr;
    }
    if (key == "SerialNumber") {
        return getDeviceBySerialNumber(text);
    }
    if (key == "CSMIIdentifiers") {
        const std::vector<std::string> parts = strings::split(text, ",");
        if (parts.size() != 2) {
            QVK_LOG_DEBUG << "Failed to split passed in CSMI string into the two recognized identifiers";
            return nullptr;
        }
        const auto port = portNumber(parts[0]);
        if (!port) {
            return nullptr;
        }
        // The text gives the address most significant byte first, in the order in
        // which the eight address bytes are stored. Text that is not a 64-bit
        // hexadecimal number selects nothing (read leniently it would be all ones).
        const auto address = strings::toWholeUint64(parts[1], 16);
        if (!address) {
            return nullptr;
        }
        std::uint8_t stored[8];
        wire::storeBigEndian(stored, sizeof(stored), *address);
        return getDeviceByCSMIIdentifiers(*port, wire::loadLittleEndian(stored, sizeof(stored)));
    }
    if (key == "DriveId") {
        return getDeviceByDriveId(text);
    }
    if (key == "DriveLetter") {
        return getDeviceByDriveLetter(text);
    }
    if (key == "Path") {
        return getDeviceByDevicePath(text);
    }
    if (key == "Generic") {
        auto device = getDeviceBySerialNumber(text);
        return device ? device : getDeviceByDevicePath(text);
    }
    return nullptr;
}

std::shared_ptr<Device> DeviceManager::getDeviceByIndex(std::int32_t index) const
{
    // -1 is what a device without an "Index" reads as, not a position.
    if (index < 0) {
        return nullptr;
    }
    for (const auto& device : devices) {
        if (device->getInt32(properties::Index()) == index) {
            return device;
        }
    }
    return nullptr;
}

std::shared_ptr<Device> DeviceManager::getDeviceBySerialNumber(const std::string& serialNumber) const
{
    if (serialNumber.empty()) {
        return nullptr;
    }
    for (const auto& device : devices) {
        if (strings::equals(device->getString(properties::SerialNumber()), serialNumber, true)) {
            return device;
        }
    }
    return nullptr;
}

std::shared_ptr<Device> DeviceManager::getDeviceByDevicePath(const std::string& devicePath) const
{
    if (devicePath.empty()) {
        return nullptr;
    }
    for (const auto& device : devices) {
        if (strings::equals(device->getString(properties::DevicePath()), devicePath, true)) {
            return device;
        }
    }
    return nullptr;
}

std::shared_ptr<Device> DeviceManager::getDeviceByDriveLetter(const std::string& path) const
{
    if (path.empty()) {
        return nullptr;
    }
    for (const auto& device : devices) {
        for (const auto& partition : device->partitions) {
            if (partition.getString(properties::Path()) == path) {
                return device;
            }
        }
    }
    return nullptr;
}

std::shared_ptr<Device> DeviceManager::getDeviceByDriveId(const std::string& driveId) const
{
    std::string normalised = driveId;
    const bool interfacePath = strings::contains(normalised, "\\\\?\\", true);
    if (interfacePath) {
        strings::replaceAll(normalised, "#", "\\");
    }
    if (normalised.size() < 5) {
        return nullptr;
    }
    if (interfacePath) {
        normalised.erase(0, 4);
        const auto brace = normalised.find('{');
        if (brace != std::string::npos) {
            // The separator in front of the class identifier goes too.
            normalised.resize(brace == 0 ? 0 : brace - 1);
        }
    }
    // No instance identifier left: it would match a device without "PNPString".
    if (normalised.empty()) {
        return nullptr;
    }
    for (char& c : normalised) {
        c = strings::toUpperAscii(c);
    }
    for (const auto& device : devices) {
        if (device->getString(properties::PNPString()) == normalised) {
            return device;
        }
    }
    return nullptr;
}

std::shared_ptr<Device> DeviceManager::getDeviceByCSMIIdentifiers(std::int32_t port, std::uint64_t sasAddress) const
{
    for (const auto& device : devices) {
        if (!device->getBool(properties::CSMI()) || device->getInt32(properties::SCSIPortNumber()) != port) {
            continue;
        }
        const auto found = device->properties.find(properties::SASAddress().getKey());
        if (found == device->properties.end() || found->second.getSize() != 8) {
            continue;
        }
        if (wire::loadLittleEndian(found->second.getData(), 8) == sasAddress) {
            return device;
        }
    }
    return nullptr;
}

} // namespace qvk::core
