/*
 * Reads, writes and applies the Identify fields that describe an NVMe drive as a product, along
 * with the LBA format settings of one namespace. Each load takes values from a machine file's JSON
 * object and keeps the defaults for absent keys, and each save writes them back in the same shape.
 * apply then overwrites the matching bytes of a 4096-byte Identify Controller or Identify
 * Namespace buffer that the model has already filled. uuidList builds the separate UUID List
 * structure from the same uuids vector, and apply sets the attribute bit that advertises that list
 * only when the vector is non-empty.
 */
#include "platform/sim/devices/NvmeIdentifyFields.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "wire/Endian.h"

namespace platform::sim {

namespace {

// Both Identify structures and the UUID list are this size; apply leaves any shorter buffer
// untouched rather than index past its end.
constexpr std::size_t identifyBytes = 4096;
// The UUID list is a 32-byte header followed by 32-byte entries, with the UUID at offset 16 of
// each entry, so 127 entries fill 32 + 127 × 32 = 4096 bytes exactly.
constexpr std::size_t maxUuids = 127;
constexpr std::size_t uuidListHeaderBytes = 32;
constexpr std::size_t uuidEntryBytes = 32;
constexpr std::size_t uuidOffsetInEntry = 16;
constexpr DWORD uuidListSupported = 1u << 9; // CTRATT

// Inverse of the packing in load: 0x00010400 gives "1.4.0" and 0x00020001 gives "2.0.1".
std::string versionText(DWORD version)
{
    return std::to_string(version >> 16) + "." + std::to_string((version >> 8) & 0xFF) + "." +
           std::to_string(version & 0xFF);
}

} // namespace

NvmeIdentifyFields NvmeIdentifyFields::load(const JsonReader& drive)
{
    NvmeIdentifyFields fields;
    if (!drive.has("identify")) {
        return fields;
    }
    const JsonReader identify = drive.object("identify");
    if (identify.has("version")) {
        const std::string text = identify.text("version");
        unsigned major = 0;
        unsigned minor = 0;
        unsigned tertiary = 0;
        char end = 0;
        // The trailing %c makes sscanf return 4 when text follows the third number, so only a
        // count of exactly 3 is taken: "1.4.0" passes, while "1.4.0x" (4) and "1.4" (2) are
        // refused.
        if (std::sscanf(text.c_str(), "%u.%u.%u%c", &major, &minor, &tertiary, &end) != 3 || major > 0xFFFF ||
            minor > 0xFF || tertiary > 0xFF) {
            identify.fail("version", "expected major.minor.tertiary, as \"1.4.0\"");
        }
        // Packs into the layout the header gives: 1.4.0 becomes 1 << 16 | 4 << 8 | 0 = 0x00010400.
        fields.version = major << 16 | minor << 8 | tertiary;
    }
    // oacs is read without a default and stays empty unless the key is present, so apply then
    // leaves the model's own value in place.
    if (identify.has("oacs")) {
        fields.oacs = static_cast<WORD>(identify.number("oacs", 0xFFFF));
    }
    // Passing the current member as the default keeps the struct's initial value when a key is
    // absent; the second argument matches each field's width.
    fields.lpa = static_cast<BYTE>(identify.number("lpa", 0xFF, fields.lpa));
    fields.oncs = static_cast<WORD>(identify.number("oncs", 0xFFFF, fields.oncs));
    fields.fna = static_cast<BYTE>(identify.number("fna", 0xFF, fields.fna));
    fields.rpmbs = static_cast<DWORD>(identify.number("rpmbs", 0xFFFFFFFF, fields.rpmbs));
    fields.pels = static_cast<DWORD>(identify.number("pels", 0xFFFFFFFF, fields.pels));
    fields.mtfa = static_cast<WORD>(identify.number("mtfa", 0xFFFF, fields.mtfa));
    if (identify.has("uuids")) {
        const std::vector<std::string> texts = identify.texts("uuids");
        if (texts.size() > maxUuids) {
            identify.fail("uuids", "at most 127 UUIDs");
        }
        for (const std::string& text : texts) {
            std::vector<BYTE> bytes;
            // Each entry must decode to exactly 16 bytes; UUIDs are kept in the given order, and
            // uuidList writes them in that order.
            if (!parseHex(text, bytes) || bytes.size() != 16) {
                identify.fail("uuids", "expected 16 bytes as 32 hexadecimal digits");
            }
            fields.uuids.emplace_back();
            std::copy(bytes.begin(), bytes.end(), fields.uuids.back().begin());
        }
    }
    identify.finish();
    return fields;
}

void NvmeIdentifyFields::save(JsonWriter& drive) const
{
    JsonWriter& identify = drive.object("identify");
    // The version is always written as text, so the next load goes through the sscanf path again.
    identify.set("version", versionText(version));
    // Written only when set, so after a reload the model's own value still applies.
    if (oacs) {
        identify.set("oacs", *oacs);
    }
    identify.set("lpa", lpa);
    identify.set("oncs", oncs);
    identify.set("fna", fna);
    identify.set("rpmbs", rpmbs);
    identify.set("pels", pels);
    if (mtfa != 0) { // machine files written before it stay as they were
        identify.set("mtfa", mtfa);
    }
    // Omitted when empty, matching load, which leaves the vector empty when the key is absent.
    if (!uuids.empty()) {
        std::vector<std::string> texts;
        for (const auto& uuid : uuids) {
            texts.push_back(toHex(uuid.data(), uuid.size()));
        }
        identify.set("uuids", texts);
    }
}

void NvmeIdentifyFields::apply(std::vector<BYTE>& controller) const
{
    if (controller.size() < identifyBytes) {
        return;
    }
    // Multi-byte fields go little-endian to their Identify Controller offsets: version at 80 (4
    // bytes), oacs at 256 (2), rpmbs at 312, pels at 352 and oncs at 520; lpa and fna are single
    // bytes at 261 and 524.
    wire::storeLittleEndian(controller.data() + 80, 4, version);
    if (oacs) {
        wire::storeLittleEndian(controller.data() + 256, 2, *oacs);
    }
    controller[261] = lpa;
    wire::storeLittleEndian(controller.data() + 312, 4, rpmbs);
    wire::storeLittleEndian(controller.data() + 352, 4, pels);
    wire::storeLittleEndian(controller.data() + 520, 2, oncs);
    controller[524] = fna;
    if (!uuids.empty()) {
        // Only ORs the UUID-list bit into the existing dword at 96 and keeps every other bit the
        // model set; with no UUIDs the dword is not touched.
        const DWORD attributes = static_cast<DWORD>(wire::loadLittleEndian(controller.data() + 96, 4));
        wire::storeLittleEndian(controller.data() + 96, 4, attributes | uuidListSupported);
    }
}

NvmeNamespaceFormat NvmeNamespaceFormat::load(const JsonReader& ns)
{
    NvmeNamespaceFormat format;
    if (!ns.has("format")) {
        return format;
    }
    const JsonReader object = ns.object("format");
    // Each key defaults to zero or false on its own, while lbads is set only when given.
    format.metadataSize = static_cast<WORD>(object.number("metadataSize", 0xFFFF, 0));
    format.extended = object.boolean("extended", false);
    format.dpc = static_cast<BYTE>(object.number("dpc", 0xFF, 0));
    format.dps = static_cast<BYTE>(object.number("dps", 0xFF, 0));
    if (object.has("lbads")) {
        format.lbads = static_cast<BYTE>(object.number("lbads", 0xFF));
    }
    object.finish();
    return format;
}

void NvmeNamespaceFormat::save(JsonWriter& ns) const
{
    JsonWriter& object = ns.object("format");
    object.set("metadataSize", metadataSize);
    object.set("extended", extended);
    object.set("dpc", dpc);
    object.set("dps", dps);
    if (lbads) {
        object.set("lbads", *lbads);
    }
}

void NvmeNamespaceFormat::apply(std::vector<BYTE>& data) const
{
    if (data.size() < identifyBytes) {
        return;
    }
    // The low nibble of FLBAS selects the LBA format descriptor. Descriptors start at byte 128 and
    // are 4 bytes each, so format 2 means the metadata size goes to bytes 136–137 and lbads to
    // byte 138.
    const BYTE format = data[26] & 0x0F;
    // Only sets bit 4; false leaves whatever bit the model already set.
    if (extended) {
        data[26] |= 0x10;
    }
    data[28] = dpc;
    data[29] = dps;
    wire::storeLittleEndian(data.data() + 128 + 4 * format, 2, metadataSize);
    if (lbads) {
        data[128 + 4 * format + 2] = *lbads;
    }
}

std::vector<BYTE> NvmeIdentifyFields::uuidList() const
{
    // Unused entries and the first 16 bytes of each entry stay zero. UUID i = 1 lands at 32 + 32 +
    // 16 = 80, and any UUID past the 127th is dropped.
    std::vector<BYTE> list(identifyBytes, 0);
    for (std::size_t i = 0; i < uuids.size() && i < maxUuids; ++i) {
        std::copy(uuids[i].begin(), uuids[i].end(),
                  list.begin() +
                      static_cast<std::ptrdiff_t>(uuidListHeaderBytes + i * uuidEntryBytes + uuidOffsetInEntry));
    }
    return list;
}

} // namespace platform::sim
