#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "qvk/core/Logging.h"
#include "qvk/core/Property.h"
#include "qvk/core/Status.h"
#include "qvk/features/Feature.h"

namespace qvk::core {
class Device;
class PropertyMap;
} // namespace qvk::core

namespace qvk::features::smart {
class SMARTInterface;
}

namespace qvk::features::health_metrics {

class HealthMetricsInterface;

// Fills one health property: assigns its descriptor to the output, then the value;
// false when its source held no data. Called on the implementation that owns the map.
using HealthPropertyExtractor = bool (HealthMetricsInterface::*)(core::Property& property);
// Ordered by the upper-cased key, so a lookup ignores the case of the key sought.
using ExtractorMap = std::map<core::Property, HealthPropertyExtractor>;

// A drive's health as named properties (temperatures, wear, error counters, warnings,
// the expected remaining life) and one summary text, the device status.
class HealthMetricsInterface : public Feature {
public:
    explicit HealthMetricsInterface(std::shared_ptr<core::Device> device);
    ~HealthMetricsInterface() override;

    virtual core::Status canRun() = 0;
    // Each entry names a metric by its key; on return it holds the metric, or "Unknown"
    // (the drive was refused) or "Property not found" (no data for it).
    virtual core::Status getHealthProperties(core::PropertyMap& properties) = 0;
    // Writes the status text into the value; key, display name and type stay.
    virtual bool getDeviceStatus(core::Property& property);

    // The expected remaining life in years, two decimals; false when it cannot be computed.
    bool extractEnduranceAnalyzer(core::Property& property);

protected:
    // A member extractor of an implementation, as the map holds it.
    template <class Implementation>
    static HealthPropertyExtractor extractor(bool (Implementation::*member)(core::Property&))
    {
        return static_cast<HealthPropertyExtractor>(member);
    }

    // An implementation's canRun: success when the device has the command set, else
    // code 35; recorded and logged at site.
    core::Status runsOn(const core::LogSite& site, const std::string& commandSet);
    // The walk every implementation's getHealthProperties runs: an empty request gets
    // every descriptor of the map; when the drive is accepted, readSources runs once and
    // each entry is served from the map. The status is logged at site.
    core::Status extractHealthProperties(const core::LogSite& site, core::PropertyMap& properties,
                                         const ExtractorMap& extractors, const core::Status& accepted,
                                         const std::function<void()>& readSources);
    // Writes the part of a SMART attribute's raw value that a health property shows.
    using RawSetter = void (*)(core::Property& property, std::uint64_t raw);
    // Assigns the descriptor, then the value set derives from the raw value of the
    // attribute whose ID is id in the data smart read last; false without that attribute.
    static bool attributeRaw(core::Property& property, const core::Property& descriptor, smart::SMARTInterface& smart,
                             const char* id, RawSetter set);
    static void setUint64Raw(core::Property& property, std::uint64_t raw);
    // Attribute ADh: minimum, maximum and average erase cycles in raw bits 0-15, 16-31, 32-47.
    static void setMinimumEraseCycles(core::Property& property, std::uint64_t raw);
    static void setMaximumEraseCycles(core::Property& property, std::uint64_t raw);
    static void setAverageEraseCycles(core::Property& property, std::uint64_t raw);
    // Attribute EAh: the throttle status in raw bits 0-7 (eight value bytes, as the
    // listing has always shown it), the throttle count in bits 8-31.
    static void setThrottleStatus(core::Property& property, std::uint64_t raw);
    static void setThrottleCount(core::Property& property, std::uint64_t raw);

    // A string property with the entry's key and display name holding text.
    static core::Property textEntry(const core::Property& entry, const std::string& text);
    // The start of every implementation's device-status rule: the device's own status,
    // or its error text. True when the error text decided.
    bool baseDeviceStatus(core::Property& property) const;
    // The end of it: "Expected life exhausted" when the remaining life shows as zero.
    void expectedLifeStatus(core::Property& property);

    std::shared_ptr<core::Device> device;
};

} // namespace qvk::features::health_metrics
