// The ATA drive's SCT Command Transport and its vendor off-line subroutine. A key page
// written to log E0h starts an SCT command; one that brings data leaves it to be read
// from log E1h, in as many reads as the host likes, and a new key page drops what was
// left unread. Feature control knows the maker's power and latency-tracking codes; a
// state set with the option to keep it is durable, any other lasts until the machine is
// read again, as a real drive keeps it until power-off. Data tables are whole pages by
// identifier.
#include <algorithm>

#include "platform/sim/devices/AtaDrive.h"
#include "platform/sim/devices/AtaDriveResults.h"
#include "wire/Endian.h"

namespace platform::sim {

namespace {

using ata_drive::refused;
using ata_drive::succeeded;

// One SCT key page, and the unit in which data is read back from log E1h.
constexpr std::size_t pageBytes = 512;
// Word 0 of a key page holds the action and word 1 the function. Function 1 means SET STATE under
// feature control but read table under data tables, so the function is judged only after the
// action.
constexpr WORD actionFeatureControl = 4;
constexpr WORD actionDataTable = 5;
constexpr WORD functionSetState = 1;
constexpr WORD functionReturnState = 2;
constexpr WORD functionReturnOptions = 3;
constexpr WORD functionReadTable = 1;
constexpr BYTE optionKeepAcrossPowerCycles = 0x01;
constexpr std::uint64_t timedWorkloadNotMeasured = 0xFFFF;

// A feature the drive knows: its state before any is set, the largest state the host may set or a
// machine file may give, and whether SET STATE is taken at all.
struct SctFeature {
    WORD code;
    WORD defaultState;
    WORD maximum;
    bool settable;
};

// The power readings are read only, so SET STATE refuses them; their maximum of FFFFh lets a
// machine file give any reading.
constexpr SctFeature sctFeatureTable[] = {
    {AtaDrive::sctPowerMode, 0, 2, true},
    {AtaDrive::sctBurstPower, 5500, 0xFFFF, false},
    {AtaDrive::sctAveragePower, 3000, 0xFFFF, false},
    {AtaDrive::sctLatencyTracking, 0, 1, true},
};

// A linear search of the four entries. It returns null for a code the drive lacks, which each
// caller turns into a refusal, a none or a load failure.
const SctFeature* findSctFeature(WORD code)
{
    const auto* found = std::find_if(std::begin(sctFeatureTable), std::end(sctFeatureTable),
                                     [code](const SctFeature& feature) { return feature.code == code; });
    return found == std::end(sctFeatureTable) ? nullptr : found;
}

// Reads the words of a key page little-endian: bytes 4 and 5 hold word 2, the feature code or
// table identifier.
WORD word(std::span<const BYTE> page, std::size_t index)
{
    return wire::loadLe16(&page[2 * index]);
}

// A key of the machine file's "features": the feature code in four hexadecimal digits.
std::optional<WORD> featureCodeOf(const std::string& key)
{
    std::vector<BYTE> bytes;
    if (key.size() != 4 || !parseHex(key, bytes)) {
        return std::nullopt;
    }
    // The key is read high byte first, so "D001" gives D001h, the power-mode code; saveSct writes
    // keys the same way.
    return wire::loadBe16(bytes.data());
}

} // namespace

std::map<WORD, std::vector<BYTE>> AtaDrive::defaultSctTables()
{
    // Both tables start as the same page: byte 0 is 1 and the other 511 bytes are zero.
    std::vector<BYTE> empty(pageBytes, 0);
    empty[0] = 1; // major version
    return {{sctReadLatencyTable, empty}, {sctWriteLatencyTable, empty}};
}

std::optional<WORD> AtaDrive::sctFeatureState(WORD code) const
{
    // The state comes from the first place that has it: the setting for this power cycle, then the
    // durable one, then the table default.
    const SctFeature* feature = findSctFeature(code);
    if (feature == nullptr) {
        return std::nullopt;
    }
    if (const auto current = sctVolatileFeatures_.find(code); current != sctVolatileFeatures_.end()) {
        return current->second;
    }
    const auto saved = sctFeatures.find(code);
    return saved != sctFeatures.end() ? saved->second : feature->defaultState;
}

AtaResult AtaDrive::sctKeyPage(std::uint32_t page, std::uint32_t count, const AtaCommand& command,
                               DeviceEffects& effects)
{
    // Any key page, even one refused below, drops the data the previous one left unread.
    sctData_.clear();
    sctDataRead_ = 0;
    // Only a single page written at page 0 of E0h is a key page; a buffer shorter than a page is
    // refused too.
    if (page != 0 || count != 1 || command.dataOut.size() < pageBytes) {
        return refused();
    }
    const std::span<const BYTE> key = command.dataOut.first(pageBytes);
    const WORD action = word(key, 0);
    const WORD function = word(key, 1);
    // A table read copies the whole table for E1h to hand out; function 1 is the only one taken
    // for tables.
    if (action == actionDataTable) {
        const auto table = sctTables.find(word(key, 2));
        if (function != functionReadTable || table == sctTables.end()) {
            return refused();
        }
        sctData_ = table->second;
        return succeeded();
    }
    const WORD code = word(key, 2);
    const SctFeature* feature = findSctFeature(code);
    if (action != actionFeatureControl || feature == nullptr) {
        return refused();
    }
    AtaResult result = succeeded();
    switch (function) {
    case functionSetState: {
        const WORD state = word(key, 3);
        if (!feature->settable || state > feature->maximum) {
            return refused();
        }
        // Byte 8, the low byte of word 4, holds the options. Keeping the state drops any setting
        // for this power cycle, so the durable one shows, and marks durable state changed. Without
        // the option only the volatile map changes, so nothing is saved.
        if ((key[8] & optionKeepAcrossPowerCycles) != 0) {
            sctVolatileFeatures_.erase(code);
            sctFeatures[code] = state;
            effects.changed();
        } else {
            sctVolatileFeatures_[code] = state;
        }
        return result;
    }
    case functionReturnState: {
        // The code was found in the table, so a state always exists. It comes back split: a state
        // of 5500 (157Ch) gives Sector Count 7Ch and LBA Low 15h.
        const WORD state = *sctFeatureState(code);
        result.registers.sectorCount = static_cast<BYTE>(state);
        result.registers.lbaLow = static_cast<BYTE>(state >> 8);
        return result;
    }
    case functionReturnOptions:
        // Reports the keep option as set unless a setting for this power cycle alone is in force.
        result.registers.sectorCount = sctVolatileFeatures_.count(code) == 0 ? optionKeepAcrossPowerCycles : 0;
        return result;
    default:
        return refused();
    }
}

AtaResult AtaDrive::sctReadData(std::uint32_t count)
{
    // What the last key page left, minus what was read; this is zero when nothing is left.
    const std::size_t left = sctData_.size() - sctDataRead_;
    // Reads take whole pages of what remains. With one page left, a count of 2 is refused and the
    // page is lost, while a count of 1 returns it.
    if (count == 0 || std::size_t{count} * pageBytes > left) {
        sctData_.clear(); // the command ends aborted
        sctDataRead_ = 0;
        return refused();
    }
    const auto first = sctData_.begin() + static_cast<std::ptrdiff_t>(sctDataRead_);
    std::vector<BYTE> data(first, first + static_cast<std::ptrdiff_t>(std::size_t{count} * pageBytes));
    sctDataRead_ += data.size();
    // Once everything is read the buffer empties, so a further read of E1h is refused.
    if (sctDataRead_ == sctData_.size()) {
        sctData_.clear();
        sctDataRead_ = 0;
    }
    return succeeded(std::move(data));
}

void AtaDrive::restartTimedWorkload(DeviceEffects& effects)
{
    // Only attributes E2h to E4h change. changed() is called only for a value that actually moves,
    // so running the subroutine a second time saves nothing.
    for (SmartAttribute& attribute : smartAttributes) {
        const bool timedWorkload = attribute.id >= 0xE2 && attribute.id <= 0xE4;
        if (timedWorkload && attribute.raw != timedWorkloadNotMeasured) {
            attribute.raw = timedWorkloadNotMeasured;
            effects.changed();
        }
    }
}

void AtaDrive::loadSct(const JsonReader& description)
{
    // Every part is optional; what is absent leaves the fields as they were, such as the default
    // tables.
    if (description.has("sct")) {
        const JsonReader sct = description.object("sct");
        if (sct.has("features")) {
            const JsonReader features = sct.object("features");
            for (const auto& key : features.keys()) {
                const std::optional<WORD> code = featureCodeOf(key);
                const SctFeature* feature = code ? findSctFeature(*code) : nullptr;
                if (feature == nullptr) {
                    features.fail(key, "not an SCT feature code of the drive (four hexadecimal digits)");
                }
                // The state is bounded by the feature's maximum, so a power mode above 2 fails the
                // load. The read-only readings may be given here even though SET STATE refuses
                // them.
                sctFeatures[*code] = static_cast<WORD>(features.number(key, feature->maximum));
            }
            features.finish();
        }
        for (const auto& entry : sct.objects("tables")) {
            // A table whose identifier matches a default replaces that page, and a later entry
            // with the same identifier overwrites an earlier one.
            const auto id = static_cast<WORD>(entry.number("id", 0xFFFF));
            std::vector<BYTE> data = entry.hex("data");
            if (data.empty() || data.size() % pageBytes != 0) {
                entry.fail("data", "whole pages of 512 bytes");
            }
            entry.finish();
            sctTables[id] = std::move(data);
        }
        sct.finish();
    }
}

void AtaDrive::saveSct(JsonWriter& out) const
{
    // Only durable feature states are written, so settings for this power cycle are gone when the
    // machine is read again. Every table is written, the defaults included.
    JsonWriter& sct = out.object("sct");
    JsonWriter& features = sct.object("features");
    for (const auto& [code, state] : sctFeatures) {
        const BYTE bytes[2] = {static_cast<BYTE>(code >> 8), static_cast<BYTE>(code)};
        features.set(toHex(bytes, 2), state);
    }
    JsonWriter& tables = sct.array("tables");
    for (const auto& [id, data] : sctTables) {
        JsonWriter& entry = tables.addObject();
        entry.set("id", id);
        entry.set("data", toHex(data.data(), data.size()));
    }
}

} // namespace platform::sim
