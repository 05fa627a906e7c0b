/*
 * Holds the helpers that the per-protocol health implementations share. A common request walk
 * serves each entry through a member-function map, and SMART decoders slice a 64-bit raw field
 * into the part that is shown. The first and last steps of the device-status rule wrap each
 * implementation's own checks. The expected-life text is computed here once through the endurance
 * analyzer and serves both as a property and as the exhausted test.
 */
#include "qvk/features/health_metrics/HealthMetricsInterface.h"

#include <cstdlib>
#include <iomanip>
#include <sstream>
#include <string>
#include <utility>

#include "qvk/core/Device.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/features/endurance_analyzer/EnduranceAnalyzer.h"
#include "qvk/features/smart/SMARTInterface.h"
#include "qvk/features/smart/SmartAttribute.h"

namespace qvk::features::health_metrics {

namespace {

const char propertyNotFound[] = "Property not found";
const char expectedLifeExhausted[] = "Expected life exhausted";

} // namespace

// Only the key and display name carry over, and the type becomes string whatever the entry's was,
// so a numeric metric can hold a message.
core::Property HealthMetricsInterface::textEntry(const core::Property& entry, const std::string& text)
{
    core::Property replaced(entry.getKey(), entry.getDisplayName(), core::property_types::string());
    replaced.setString(text);
    return replaced;
}

HealthMetricsInterface::HealthMetricsInterface(std::shared_ptr<core::Device> device) : device(std::move(device)) {}

HealthMetricsInterface::~HealthMetricsInterface() = default;

bool HealthMetricsInterface::getDeviceStatus(core::Property& property)
{
    // With no device the status reads as empty text, yet the call still reports success.
    property.setString(device ? device->getString(core::properties::DeviceStatus()) : std::string());
    return true;
}

bool HealthMetricsInterface::baseDeviceStatus(core::Property& property) const
{
    property.setString(device->getString(core::properties::DeviceStatus()));
    const std::string error = device->getString(core::properties::ErrorString());
    if (!error.empty()) {
        property.setString(error);
        return true;
    }
    return false;
}

void HealthMetricsInterface::expectedLifeStatus(core::Property& property)
{
    core::Property scratch = core::properties::EnduranceAnalyzer();
    // The test reads the rounded text, not the raw years: 0.004 years formats as 0.00, parses as
    // 0.0 and marks the life exhausted. A failed analysis leaves the property as it was.
    if (extractEnduranceAnalyzer(scratch) && std::strtod(scratch.getString().c_str(), nullptr) <= 0.0) {
        property.setString(expectedLifeExhausted);
    }
}

bool HealthMetricsInterface::extractEnduranceAnalyzer(core::Property& property)
{
    property = core::properties::EnduranceAnalyzer();
    endurance_analyzer::EnduranceAnalyzer analyzer(device);
    double years = 0.0;
    const core::Status status = analyzer.getLifespan(years);
    if (status != core::status::completedSuccessfully()) {
        property.setString(status.message());
        return false;
    }
    std::ostringstream text;
    // The classic locale keeps the text the same whatever locale the program set, so 12.5 years
    // always reads 12.50.
    text.imbue(std::locale::classic());
    text << std::fixed << std::setprecision(2) << years;
    property.setString(text.str());
    return true;
}

bool HealthMetricsInterface::attributeRaw(core::Property& property, const core::Property& descriptor,
                                          smart::SMARTInterface& smart, const char* id, RawSetter set)
{
    // The descriptor is set even when the attribute is missing, so a false return still leaves the
    // right key in place.
    property = descriptor;
    const auto attribute = smart.getSmartAttribute(id);
    if (!attribute) {
        return false;
    }
    set(property, attribute->values.getUint64(core::properties::Raw()));
    return true;
}

void HealthMetricsInterface::setUint64Raw(core::Property& property, std::uint64_t raw)
{
    property.setUint64(raw);
}

void HealthMetricsInterface::setMinimumEraseCycles(core::Property& property, std::uint64_t raw)
{
    // The cast keeps bits 0-15, so raw 0x0000006400C8000A gives 10 here, 200 as the maximum and
    // 100 as the average.
    property.setUint16(static_cast<std::uint16_t>(raw));
}

void HealthMetricsInterface::setMaximumEraseCycles(core::Property& property, std::uint64_t raw)
{
    property.setUint16(static_cast<std::uint16_t>(raw >> 16));
}

void HealthMetricsInterface::setAverageEraseCycles(core::Property& property, std::uint64_t raw)
{
    property.setUint16(static_cast<std::uint16_t>(raw >> 32));
}

void HealthMetricsInterface::setThrottleStatus(core::Property& property, std::uint64_t raw)
{
    property.setUint64(raw & 0xFF);
}

void HealthMetricsInterface::setThrottleCount(core::Property& property, std::uint64_t raw)
{
    // Raw 0x00000305 gives a count of 3 here and a status of 5 above; bits 32 and up are dropped.
    property.setUint32(static_cast<std::uint32_t>(raw >> 8) & 0xFFFFFF);
}

core::Status HealthMetricsInterface::runsOn(const core::LogSite& site, const std::string& commandSet)
{
    core::Status status = core::status::completedSuccessfully();
    if (!device || !device->supportsCommandSet(commandSet)) {
        status = core::status::commandSetNotSupported();
    }
    QVK_LOG_AT(site, info) << "Status: " << status.toString();
    return recordStatus(status);
}

core::Status HealthMetricsInterface::extractHealthProperties(const core::LogSite& site, core::PropertyMap& properties,
                                                             const ExtractorMap& extractors,
                                                             const core::Status& accepted,
                                                             const std::function<void()>& readSources)
{
    // An empty request means all: it is filled with every descriptor in the map, in the map's
    // order, even when the drive is refused.
    if (properties.empty()) {
        for (const auto& entry : extractors) {
            properties.add(entry.first);
        }
    }
    if (accepted == core::status::completedSuccessfully()) {
        // The sources are read once before any extractor runs, so every entry, the device status
        // included, sees the same fresh data.
        readSources();
        // Rebuilt rather than changed in place: an extractor writes its entry under the
        // descriptor's key, which may differ from the requested one in letter case.
        core::PropertyMap served;
        for (const auto& [key, requested] : properties) {
            core::Property entry = requested;
            // A key-only probe is enough because the map orders by upper-cased key, so a request
            // differing only in letter case finds the same extractor.
            const auto found = extractors.find(core::Property(key, std::string(), core::property_types::string()));
            // The member pointer is called on this, which works because each implementation passes
            // the map it built from its own members.
            if (found == extractors.end() || !(this->*found->second)(entry)) {
                // An unknown key and a source without data both end here, keeping the key and
                // display name the entry now has.
                entry = textEntry(entry, propertyNotFound);
            }
            served.add(entry);
        }
        properties = std::move(served);
    }
    QVK_LOG_AT(site, info) << "Status: " << accepted.toString();
    return recordStatus(accepted);
}

} // namespace qvk::features::health_metrics
