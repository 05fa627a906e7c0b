// The NVMe drive's health: the SMART / Health Information log (02h) from its counters,
// the maker's SMART attribute log (CAh) from its vendor attributes, the vendor feature
// D5h that restarts the timed-workload attributes, and their machine-file form.
#include <iterator>
#include <string>
#include <tuple>

#include "platform/sim/devices/NvmeDrive.h"
#include "wire/Endian.h"
#include "wire/nvme/Admin.h"

namespace platform::sim {

namespace {

using namespace nvme_status;

constexpr std::size_t healthLogBytes = 512;
constexpr std::size_t vendorEntryBytes = 12;
constexpr BYTE featureTemperatureThreshold = 0x04;
constexpr DWORD underThresholdSelect = 0x00100000; // command dword 11: THSEL 01b
constexpr std::uint64_t timedWorkloadNotMeasured = 0xFFFF;

void put(std::vector<BYTE>& data, std::size_t offset, std::size_t size, std::uint64_t value)
{
    wire::storeLittleEndian(data.data() + offset, size, value);
}

// The machine-file keys of the 64-bit counters, with where each lies in the log.
struct Counter {
    const char* key;
    std::uint64_t NvmeDrive::Health::*field;
    std::size_t offset;
};

constexpr Counter counters[] = {
    {"dataUnitsRead", &NvmeDrive::Health::dataUnitsRead, 32},
    {"dataUnitsWritten", &NvmeDrive::Health::dataUnitsWritten, 48},
    {"hostReadCommands", &NvmeDrive::Health::hostReadCommands, 64},
    {"hostWriteCommands", &NvmeDrive::Health::hostWriteCommands, 80},
    {"controllerBusyTime", &NvmeDrive::Health::controllerBusyTime, 96},
    {"powerCycles", &NvmeDrive::Health::powerCycles, 112},
    {"powerOnHours", &NvmeDrive::Health::powerOnHours, 128},
    {"unsafeShutdowns", &NvmeDrive::Health::unsafeShutdowns, 144},
    {"mediaErrors", &NvmeDrive::Health::mediaErrors, 160},
    {"errorLogEntries", &NvmeDrive::Health::errorLogEntries, 176},
};

static_assert(std::size(counters) == std::tuple_size_v<decltype(NvmeDrive::Health::counterUpperHalves)>);

std::string upperKey(const Counter& counter)
{
    return std::string(counter.key) + "Upper";
}

std::string numbered(const char* key, std::size_t index)
{
    return key + std::to_string(index + 1);
}

} // namespace

std::vector<BYTE> NvmeDrive::healthLog() const
{
    std::vector<BYTE> data(healthLogBytes, 0);
    const DWORD over = featureValue(featureTemperatureThreshold);
    const DWORD under = featureValue(featureKey(featureTemperatureThreshold, underThresholdSelect));
    const bool spareLow = health.availableSpare < health.spareThreshold;
    const bool temperature = health.temperature >= over || health.temperature <= under;
    data[0] = static_cast<BYTE>(health.criticalWarning | (spareLow ? 0x01 : 0) | (temperature ? 0x02 : 0));
    put(data, 1, 2, health.temperature);
    data[3] = health.availableSpare;
    data[4] = health.spareThreshold;
    data[5] = health.percentageUsed;
    data[6] = health.enduranceGroupWarning;
    for (std::size_t i = 0; i < std::size(counters); ++i) {
        put(data, counters[i].offset, 8, health.*counters[i].field);
        put(data, counters[i].offset + 8, 8, health.counterUpperHalves[i]);
    }
    put(data, 192, 4, health.warningTemperatureTime);
    put(data, 196, 4, health.criticalTemperatureTime);
    for (std::size_t sensor = 0; sensor < health.temperatureSensors.size(); ++sensor) {
        put(data, 200 + 2 * sensor, 2, health.temperatureSensors[sensor]);
    }
    for (std::size_t level = 0; level < 2; ++level) {
        put(data, 216 + 4 * level, 4, health.thermalTransitions[level]);
        put(data, 224 + 4 * level, 4, health.thermalSeconds[level]);
    }
    return data;
}

std::optional<std::vector<BYTE>> NvmeDrive::vendorAttributeLog() const
{
    if (!vendorAttributes) {
        return std::nullopt;
    }
    std::vector<BYTE> data(maxVendorAttributes * vendorEntryBytes, 0);
    for (std::size_t i = 0; i < vendorAttributes->size() && i < maxVendorAttributes; ++i) {
        const VendorAttribute& attribute = (*vendorAttributes)[i];
        BYTE* entry = data.data() + i * vendorEntryBytes;
        entry[0] = attribute.id;
        entry[3] = attribute.normalized;
        wire::storeLittleEndian(entry + 5, 6, attribute.raw);
    }
    return data;
}

NvmeResult NvmeDrive::restartTimedWorkload(const NvmeCommand& command, DeviceEffects& effects)
{
    const bool save = wire::nvme::features::save.isSet(command.entry.cdw10);
    if (!vendorAttributes || command.entry.cdw11 != 1) {
        return NvmeResult::refused(genericType, invalidField);
    }
    if (save) {
        return NvmeResult::refused(commandSpecificType, featureNotSaveable);
    }
    for (VendorAttribute& attribute : *vendorAttributes) {
        const bool timedWorkload = attribute.id >= 0xE2 && attribute.id <= 0xE4;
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
            description.fail("vendorAttributes", "at most 43 attributes");
        }
        vendorAttributes.emplace();
        for (const auto& entry : entries) {
            VendorAttribute attribute;
            attribute.id = static_cast<BYTE>(entry.number("id", 255));
            attribute.normalized = static_cast<BYTE>(entry.number("normalized", 255, 100));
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
