// The NVMe drive's health: the SMART / Health Information log (02h) from its counters,
// the maker's SMART attribute log (CAh) from its vendor attributes, the vendor feature
// D5h that restarts the timed-workload attributes, and their machine-file form.
#include <iterator>
#include <string>
#include <tuple>
#include <type_traits>

#include "platform/sim/devices/NvmeDrive.h"
#include "wire/Endian.h"
#include "wire/Layout.h"
#include "wire/nvme/Admin.h"
#include "wire/nvme/LogPages.h"

namespace platform::sim {

namespace {

using namespace nvme_status;
using wire::nvme::HealthInformationLog;

// Each CAh entry holds the id at byte 0, the normalized value at byte 3 and a 6-byte raw value at
// byte 5. The other bytes stay zero.
constexpr std::size_t vendorEntryBytes = 12;
// This raw value marks a timed-workload attribute after a restart.
constexpr std::uint64_t timedWorkloadNotMeasured = 0xFFFF;

// The machine-file keys of the 64-bit counters, with the log's field of each.
struct Counter {
    const char* key;
    std::uint64_t NvmeDrive::Health::*field;
    wire::nvme::Counter128 HealthInformationLog::*logField;
};

// Position i in this table pairs with counterUpperHalves[i] in the log, in loading and in saving.
constexpr Counter counters[] = {
    {"dataUnitsRead", &NvmeDrive::Health::dataUnitsRead, &HealthInformationLog::dataUnitsRead},
    {"dataUnitsWritten", &NvmeDrive::Health::dataUnitsWritten, &HealthInformationLog::dataUnitsWritten},
    {"hostReadCommands", &NvmeDrive::Health::hostReadCommands, &HealthInformationLog::hostReadCommands},
    {"hostWriteCommands", &NvmeDrive::Health::hostWriteCommands, &HealthInformationLog::hostWriteCommands},
    {"controllerBusyTime", &NvmeDrive::Health::controllerBusyTime, &HealthInformationLog::controllerBusyTime},
    {"powerCycles", &NvmeDrive::Health::powerCycles, &HealthInformationLog::powerCycles},
    {"powerOnHours", &NvmeDrive::Health::powerOnHours, &HealthInformationLog::powerOnHours},
    {"unsafeShutdowns", &NvmeDrive::Health::unsafeShutdowns, &HealthInformationLog::unsafeShutdowns},
    {"mediaErrors", &NvmeDrive::Health::mediaErrors, &HealthInformationLog::mediaErrors},
    {"errorLogEntries", &NvmeDrive::Health::errorLogEntries, &HealthInformationLog::errorLogEntries},
};

// These checks keep the counter table and the upper-halves array the same length, and the two
// sensor arrays the same size, so the index loops below stay in bounds.
static_assert(std::size(counters) == std::tuple_size_v<decltype(NvmeDrive::Health::counterUpperHalves)>);
static_assert(std::extent_v<decltype(HealthInformationLog::temperatureSensors)> ==
              std::tuple_size_v<decltype(NvmeDrive::Health::temperatureSensors)>);

// For example, "dataUnitsRead" becomes "dataUnitsReadUpper".
std::string upperKey(const Counter& counter)
{
    return std::string(counter.key) + "Upper";
}

// Keys are numbered from 1, so index 0 gives "temperatureSensor1".
std::string numbered(const char* key, std::size_t index)
{
    return key + std::to_string(index + 1);
}

} // namespace

std::vector<BYTE> NvmeDrive::healthLog() const
{
    namespace threshold = wire::nvme::temperature_threshold;
    namespace warning = wire::nvme::critical_warning;
    // The over-temperature threshold is the plain feature value. The under threshold is read under
    // the key for threshold type 1.
    const DWORD over = featureValue(threshold::featureId);
    const DWORD under = featureValue(featureKey(threshold::featureId, threshold::type.of(1)));
    const bool spareLow = health.availableSpare < health.spareThreshold;
    // Both bounds are inclusive. With over 350 and under 273, a temperature of 350 raises the
    // temperature warning.
    const bool temperature = health.temperature >= over || health.temperature <= under;
    HealthInformationLog log;
    // The computed spare and temperature bits are ORed into the stored warning bits. A bit set in
    // the stored value stays reported even when its condition is gone.
    log.criticalWarning = static_cast<BYTE>(health.criticalWarning | warning::spareBelowThreshold.of(spareLow) |
                                            warning::temperature.of(temperature));
    log.compositeTemperature = health.temperature;
    log.availableSpare = health.availableSpare;
    log.availableSpareThreshold = health.spareThreshold;
    log.percentageUsed = health.percentageUsed;
    log.enduranceGroupCriticalWarning = health.enduranceGroupWarning;
    // Each 128-bit log counter takes its low half from the Health field and its high half from the
    // matching upper half.
    for (std::size_t i = 0; i < std::size(counters); ++i) {
        (log.*counters[i].logField).low = health.*counters[i].field;
        (log.*counters[i].logField).high = health.counterUpperHalves[i];
    }
    log.warningTemperatureTime = health.warningTemperatureTime;
    log.criticalTemperatureTime = health.criticalTemperatureTime;
    for (std::size_t sensor = 0; sensor < health.temperatureSensors.size(); ++sensor) {
        log.temperatureSensors[sensor] = health.temperatureSensors[sensor];
    }
    for (std::size_t level = 0; level < 2; ++level) {
        log.thermalManagementTransitions[level] = health.thermalTransitions[level];
        log.thermalManagementSeconds[level] = health.thermalSeconds[level];
    }
    // The log is returned as the raw bytes of the structure, sizeof(log) long.
    return std::vector<BYTE>(wire::bytesOf(log), wire::bytesOf(log) + sizeof(log));
}

std::optional<std::vector<BYTE>> NvmeDrive::vendorAttributeLog() const
{
    if (!vendorAttributes) {
        return std::nullopt;
    }
    // The log always has room for maxVendorAttributes entries, and unused entries stay zero.
    std::vector<BYTE> data(maxVendorAttributes * vendorEntryBytes, 0);
    for (std::size_t i = 0; i < vendorAttributes->size() && i < maxVendorAttributes; ++i) {
        const VendorAttribute& attribute = (*vendorAttributes)[i];
        BYTE* entry = data.data() + i * vendorEntryBytes;
        entry[0] = attribute.id;
        entry[3] = attribute.normalized;
        // The raw value is stored as 6 little-endian bytes. The loader caps it at 48 bits, so it
        // fits.
        wire::storeLittleEndian(entry + 5, 6, attribute.raw);
    }
    return data;
}

NvmeResult NvmeDrive::restartTimedWorkload(const NvmeCommand& command, DeviceEffects& effects)
{
    const bool save = wire::nvme::features::save.isSet(command.entry.cdw10);
    // Without vendor attributes, or with any dword 11 value but exactly 1, the command is refused.
    if (!vendorAttributes || command.entry.cdw11 != 1) {
        return NvmeResult::refused(genericType, invalidField);
    }
    if (save) {
        return NvmeResult::refused(commandSpecificType, featureNotSaveable);
    }
    for (VendorAttribute& attribute : *vendorAttributes) {
        const bool timedWorkload = attribute.id >= 0xE2 && attribute.id <= 0xE4;
        // Only attributes E2h to E4h are reset, and the drive is marked changed only if one of
        // them actually had a different value.
        if (timedWorkload && attribute.raw != timedWorkloadNotMeasured) {
            attribute.raw = timedWorkloadNotMeasured;
            effects.changed();
        }
    }
    return NvmeResult::completed({});
}

void NvmeDrive::loadHealth(const JsonReader& description)
{
    if (description.has("health")) {
        const JsonReader reader = description.object("health");
        Health& h = health;
        // A missing key keeps the current temperature, spare and wear values and sensor readings.
        // Warnings, counters, times and thermal figures instead fall back to 0.
        h.temperature = static_cast<WORD>(reader.number("temperature", 0xFFFF, h.temperature));
        h.availableSpare = static_cast<BYTE>(reader.number("availableSpare", 100, h.availableSpare));
        h.spareThreshold = static_cast<BYTE>(reader.number("spareThreshold", 100, h.spareThreshold));
        h.percentageUsed = static_cast<BYTE>(reader.number("percentageUsed", 255, h.percentageUsed));
        h.criticalWarning = static_cast<BYTE>(reader.number("criticalWarning", 0x1F, 0));
        h.enduranceGroupWarning = static_cast<BYTE>(reader.number("enduranceGroupWarning", 0x0D, 0));
        for (std::size_t i = 0; i < std::size(counters); ++i) {
            h.*counters[i].field = reader.number(counters[i].key, UINT64_MAX, 0);
            h.counterUpperHalves[i] = reader.number(upperKey(counters[i]), UINT64_MAX, 0);
        }
        h.warningTemperatureTime = static_cast<DWORD>(reader.number("warningTemperatureTime", UINT32_MAX, 0));
        h.criticalTemperatureTime = static_cast<DWORD>(reader.number("criticalTemperatureTime", UINT32_MAX, 0));
        for (std::size_t sensor = 0; sensor < h.temperatureSensors.size(); ++sensor) {
            h.temperatureSensors[sensor] = static_cast<WORD>(
                reader.number(numbered("temperatureSensor", sensor), 0xFFFF, h.temperatureSensors[sensor]));
        }
        for (std::size_t level = 0; level < 2; ++level) {
            h.thermalTransitions[level] =
                static_cast<DWORD>(reader.number(numbered("thermalTransitions", level), UINT32_MAX, 0));
            h.thermalSeconds[level] =
                static_cast<DWORD>(reader.number(numbered("thermalSeconds", level), UINT32_MAX, 0));
        }
        reader.finish();
    }
    if (description.has("vendorAttributes")) {
        const auto entries = description.objects("vendorAttributes");
        if (entries.size() > maxVendorAttributes) {
            // More entries than maxVendorAttributes are refused.
            description.fail("vendorAttributes", "at most 43 attributes");
        }
        // The key alone, even with an empty array, replaces any earlier list and makes the CAh log
        // present.
        vendorAttributes.emplace();
        for (const auto& entry : entries) {
            VendorAttribute attribute;
            attribute.id = static_cast<BYTE>(entry.number("id", 255));
            attribute.normalized = static_cast<BYTE>(entry.number("normalized", 255, 100));
            // Raw values are capped at 48 bits to fit the 6-byte log field.
            attribute.raw = entry.number("raw", 0xFFFFFFFFFFFF, 0);
            entry.finish();
            vendorAttributes->push_back(attribute);
        }
    }
}

void NvmeDrive::saveHealth(JsonWriter& out) const
{
    JsonWriter& h = out.object("health");
    h.set("temperature", health.temperature);
    h.set("availableSpare", health.availableSpare);
    h.set("spareThreshold", health.spareThreshold);
    h.set("percentageUsed", health.percentageUsed);
    h.set("criticalWarning", health.criticalWarning);
    h.set("enduranceGroupWarning", health.enduranceGroupWarning);
    for (std::size_t i = 0; i < std::size(counters); ++i) {
        h.set(counters[i].key, health.*counters[i].field);
        // Upper halves are written only when nonzero. The loader reads a missing one as 0, so the
        // values survive a save and load.
        if (health.counterUpperHalves[i] != 0) {
            h.set(upperKey(counters[i]), health.counterUpperHalves[i]);
        }
    }
    h.set("warningTemperatureTime", health.warningTemperatureTime);
    h.set("criticalTemperatureTime", health.criticalTemperatureTime);
    for (std::size_t sensor = 0; sensor < health.temperatureSensors.size(); ++sensor) {
        h.set(numbered("temperatureSensor", sensor), health.temperatureSensors[sensor]);
    }
    for (std::size_t level = 0; level < 2; ++level) {
        h.set(numbered("thermalTransitions", level), health.thermalTransitions[level]);
        h.set(numbered("thermalSeconds", level), health.thermalSeconds[level]);
    }
    // The list is written whenever it exists, even empty, so the CAh log stays present after a
    // reload.
    if (vendorAttributes) {
        JsonWriter& list = out.array("vendorAttributes");
        for (const VendorAttribute& attribute : *vendorAttributes) {
            JsonWriter& entry = list.addObject();
            entry.set("id", attribute.id);
            entry.set("normalized", attribute.normalized);
            entry.set("raw", attribute.raw);
        }
    }
}

} // namespace platform::sim
