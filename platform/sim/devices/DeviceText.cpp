/*
 * Reads and writes the texts a device reports in its machine-file object. Each text is stored
 * either as a plain string or, when its bytes are not UTF-8, as a hexadecimal "<key>Hex" form, so
 * that such bytes survive a save and reload. DeviceIdentity loads and saves its five texts through
 * these two functions.
 */
#include "platform/sim/devices/DeviceText.h"

#include <vector>

namespace platform::sim {

std::string loadDeviceText(const JsonReader& description, std::string_view key, std::size_t maxLength,
                           const std::string& fallback)
{
    const std::string hexKey = std::string(key) + "Hex";
    std::string text = fallback;
    // The plain key takes precedence; the Hex form is read only when the plain key is absent.
    if (description.has(key)) {
        text = description.text(key);
    } else if (description.has(hexKey)) {
        const std::vector<BYTE> bytes = description.hex(hexKey);
        text.assign(bytes.begin(), bytes.end());
    }
    // The limit applies to whichever form was read, and the failure names that key.
    if (text.size() > maxLength) {
        description.fail(description.has(key) ? key : std::string_view(hexKey),
                         "at most " + std::to_string(maxLength) + " bytes");
    }
    return text;
}

void saveDeviceText(JsonWriter& out, std::string_view key, const std::string& text)
{
    // UTF-8 text stays readable under the plain key; anything else, such as a revision byte 0xFF,
    // goes to "<key>Hex", which loadDeviceText reads back.
    if (isUtf8(text)) {
        out.set(key, text);
    } else {
        out.set(std::string(key) + "Hex", toHex(reinterpret_cast<const BYTE*>(text.data()), text.size()));
    }
}

DeviceIdentity DeviceIdentity::load(const JsonReader& description)
{
    DeviceIdentity identity;
    identity.model = loadDeviceText(description, "model", 40, "");
    identity.serial = loadDeviceText(description, "serial", 20, "");
    identity.firmware = loadDeviceText(description, "firmware", 8, "");
    // Loaded after the model so that a missing family falls back to the model just read.
    identity.family = loadDeviceText(description, "family", 40, identity.model);
    identity.variant = loadDeviceText(description, "variant", 16, "");
    return identity;
}

void DeviceIdentity::save(JsonWriter& out) const
{
    saveDeviceText(out, "model", model);
    saveDeviceText(out, "serial", serial);
    saveDeviceText(out, "firmware", firmware);
    saveDeviceText(out, "family", family);
    saveDeviceText(out, "variant", variant);
}

} // namespace platform::sim
