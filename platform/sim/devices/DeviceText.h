// Texts a device reports (model, serial number, firmware revision) in machine files. A
// revision can come from a firmware image and need not be UTF-8: such a text is written
// as "<key>Hex" in hexadecimal and read back from either form.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/sim/core/Json.h"

namespace platform::sim {

// The text of key (or of "<key>Hex"), at most maxLength bytes; fallback when neither is there.
std::string loadDeviceText(const JsonReader& description, std::string_view key, std::size_t maxLength,
                           const std::string& fallback);
void saveDeviceText(JsonWriter& out, std::string_view key, const std::string& text);

// What a drive or module reports of itself in IDENTIFY data, and what its firmware images
// name as their target.
struct DeviceIdentity {
    std::string model;    // 40 characters
    std::string serial;   // 20 characters
    std::string firmware; // the running revision, 8 characters
    std::string family;   // default: the model
    std::string variant;

    static DeviceIdentity load(const JsonReader& description);
    void save(JsonWriter& out) const;
};

} // namespace platform::sim
