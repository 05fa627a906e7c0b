// Finding one device of the last scan by a user-given identifier.
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>

#include "qvk/core/Device.h"
#include "qvk/core/DeviceManager.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/Property.h"
#include "qvk/core/Strings.h"

namespace qvk::core {

namespace {

// Decimal digits only; nothing when the number does not fit: a large index must
// never wrap around to select another drive.
std::optional<std::int32_t> decimalInt32(const std::string& text) {
    if (!strings::isNumeric(text)) {
        return std::nullopt;
    }
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// A port: decimal when all digits, otherwise the hexadecimal-or-decimal reading of
// the string helpers; nothing when it does not fit 32 bits.
std::optional<std::int32_t> portNumber(const std::string& text) {
    if (strings::isNumeric(text)) {
        return decimalInt32(text);
    }
    if (strings::isHex(text)) {
        // The hexadecimal reader gives all ones for more than 64 bits; that does not fit.
        const std::uint64_t value = strings::parseHex(text);
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int32_t>(value);
    }
    const std::int64_t value = strings::toInt64(text);
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

std::uint64_t reverseBytes(std::uint64_t value) {
    std::uint64_t reversed = 0;
    for (int byte = 0; byte < 8; ++byte) {
        reversed = (reversed << 8) | (value & 0xFF);
        value >>= 8;
    }
    return reversed;
}

char asciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

} // namespace

std::shared_ptr<Device> DeviceManager::GetDevice(const Property& identifier) const {
    QVK_SCOPE_TRACE();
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
        // which the eight address bytes are stored.
        const std::uint64_t address = strings::hexToInt<std::uint64_t>("0x" + parts[1]);
        return getDeviceByCSMIIdentifiers(*port, reverseBytes(address));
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

std::shared_ptr<Device> DeviceManager::getDeviceByIndex(std::int32_t index) const {
    for (const auto& device : devices) {
        if (device->getInt32(properties::Index()) == index) {
            return device;
        }
    }
    return nullptr;
}

std::shared_ptr<Device> DeviceManager::getDeviceBySerialNumber(const std::string& serialNumber) const {
    for (const auto& device : devices) {
        if (strings::equals(device->getString(properties::SerialNumber()), serialNumber, true)) {
            return device;
        }
    }
    return nullptr;
}

std::shared_ptr<Device> DeviceManager::getDeviceByDevicePath(const std::string& devicePath) const {
    for (const auto& device : devices) {
        if (strings::equals(device->getString(properties::DevicePath()), devicePath, true)) {
            return device;
        }
    }
    return nullptr;
}

std::shared_ptr<Device> DeviceManager::getDeviceByDriveLetter(const std::string& path) const {
    for (const auto& device : devices) {
        for (const auto& partition : device->partitions) {
            if (partition.contains(properties::Path().getKey()) &&
                partition.getString(properties::Path()) == path) {
                return device;
            }
        }
    }
    return nullptr;
}

std::shared_ptr<Device> DeviceManager::getDeviceByDriveId(const std::string& driveId) const {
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
            // The separator in front of the class identifier goes too. A brace with
            // nothing before it leaves no instance identifier: nothing can match.
            if (brace == 0) {
                return nullptr;
            }
            normalised.resize(brace - 1);
        }
    }
    for (char& c : normalised) {
        c = asciiUpper(c);
    }
    for (const auto& device : devices) {
        if (device->getString(properties::PNPString()) == normalised) {
            return device;
        }
    }
    return nullptr;
}

std::shared_ptr<Device> DeviceManager::getDeviceByCSMIIdentifiers(std::int32_t port, std::uint64_t sasAddress) const {
    for (const auto& device : devices) {
        if (!device->getBool(properties::CSMI()) || device->getInt32(properties::SCSIPortNumber()) != port) {
            continue;
        }
        const auto found = device->properties.find(properties::SASAddress().getKey());
        if (found == device->properties.end() || found->second.getSize() != 8) {
            continue;
        }
        const std::uint8_t* bytes = found->second.getData();
        std::uint64_t address = 0;
        for (int byte = 7; byte >= 0; --byte) {
            address = (address << 8) | bytes[byte];
        }
        if (address == sasAddress) {
            return device;
        }
    }
    return nullptr;
}

} // namespace qvk::core
