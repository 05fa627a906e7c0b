/*
 * Serves the health metrics of ATA drives from a fixed key-to-extractor map built in the
 * constructor. Most extractors decode the raw or normalized value of one SMART attribute, read
 * once per request. The failure log comes from a separate log read, while device status and
 * remaining life reuse the shared helpers. getHealthProperties checks for the ATA command set and
 * hands the map to the shared walk, which triggers the SMART read before any extractor runs.
 */
#include "qvk/features/health_metrics/HealthMetrics_ATA.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "qvk/core/Device.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/Strings.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/features/read_log/ATAReadLog.h"
#include "qvk/features/smart/AtaSMART.h"
#include "qvk/features/smart/SmartAttribute.h"

namespace qvk::features::health_metrics {

namespace {

namespace p = core::properties;

// Read with the log's default sector count; only its leading bytes reach the property.
constexpr std::uint8_t failureLogAddress = 0xB8;
// The failure log's first bytes that are shown.
constexpr std::uint32_t failureLogShownBytes = 20;

void setHexRaw(core::Property& property, std::uint64_t raw)
{
    // Power-on hours and unsafe shutdowns are shown as hexadecimal text rather than as numbers.
    property.setString("0x" + core::strings::toHex(raw, 0));
}

// Raw bits 0-15, a signed 16-bit temperature: a drive below 0 degrees shows as negative.
void setTemperature(core::Property& property, std::uint64_t raw)
{
    // Example: low bits 0x0028 give 40, while 0xFFFB gives -5, widened to 32 bits before the
    // unsigned store so that the sign extends.
    const auto celsius = static_cast<std::int16_t>(static_cast<std::uint16_t>(raw));
    property.setUint32(static_cast<std::uint32_t>(static_cast<std::int32_t>(celsius)));
}

} // namespace

HealthMetrics_ATA::HealthMetrics_ATA(std::shared_ptr<core::Device> device) : HealthMetricsInterface(std::move(device))
{
    using Self = HealthMetrics_ATA;
    // Keys are looked up regardless of letter case. The two base-class members need no cast; the
    // rest go through extractor, which converts an ATA member into the map's pointer type.
    extractors = {
        {p::AverageNandEraseCycles(), extractor(&Self::extractAverageNandEraseCycles)},
        {p::CrcErrorCount(), extractor(&Self::extractCrcErrorCount)},
        {p::DeviceStatus(), &HealthMetricsInterface::getDeviceStatus},
        {p::EndToEndErrorDetectionCount(), extractor(&Self::extractEndToEndErrorDetectionCount)},
        {p::EnduranceAnalyzer(), &HealthMetricsInterface::extractEnduranceAnalyzer},
        {p::EraseFailCount(), extractor(&Self::extractEraseFailCount)},
        {p::FailureLog(), extractor(&Self::extractFailureLog)},
        {p::MaxNandEraseCycles(), extractor(&Self::extractMaxNandEraseCycles)},
        {p::MinNandEraseCycles(), extractor(&Self::extractMinNandEraseCycles)},
        {p::PercentageUsed(), extractor(&Self::extractPercentageUsed)},
        {p::PowerOnHours_2(), extractor(&Self::extractPowerOnHours)},
        {p::ProgramFailCount(), extractor(&Self::extractProgramFailCount)},
        {p::Temperature_2(), extractor(&Self::extractTemperature)},
        {p::ThermalThrottleCount(), extractor(&Self::extractThermalThrottleCount)},
        {p::ThermalThrottleStatus(), extractor(&Self::extractThermalThrottleStatus)},
        {p::UnsafeShutdowns_2(), extractor(&Self::extractUnsafeShutdowns)},
    };
    // Uses this->device because the parameter was moved into the base; the SMART reader shares
    // that same device.
    smartObject = std::make_unique<smart::AtaSMART>(this->device);
}

HealthMetrics_ATA::~HealthMetrics_ATA() = default;

core::Status HealthMetrics_ATA::canRun()
{
    QVK_SCOPE_TRACE();
    return runsOn(QVK_LOG_SITE(), constants::COMMAND_SET_ATA);
}

core::Status HealthMetrics_ATA::getHealthProperties(core::PropertyMap& properties)
{
    QVK_SCOPE_TRACE();
    // canRun is evaluated before the walk, so its status is recorded even when the request is
    // refused; the SMART read happens only for an accepted drive.
    return extractHealthProperties(QVK_LOG_SITE(), properties, extractors, canRun(), [this] {
        // Unreadable SMART data shows as attributes that are not found.
        smartObject->readSmart().ignore();
    });
}

bool HealthMetrics_ATA::getDeviceStatus(core::Property& property)
{
    if (baseDeviceStatus(property)) {
        return true;
    }
    // The failure log is not consulted here: its text is hexadecimal digits, which never
    // mark a failed drive, so reading it could not change the status.
    core::Property scratch("SMARTPrefail", "SMARTPrefail", core::property_types::string());
    // Works on the attributes left by the last SMART read, which the walk runs before this
    // extractor. When several attributes fail, the last one in the list names the message.
    for (const auto& attribute : smartObject->getSmartAttributes()) {
        if (core::strings::equals(attribute->values.getString(p::Action()), "Fail", true)) {
            scratch.setString("SMART Attribute " + attribute->values.getString(p::ID()) + " failed.");
        }
    }
    // The remaining-life check gets a say only when no attribute failed; either way the result is
    // true.
    if (scratch.getSize() != 0) {
        property.setString(scratch.getString());
        return true;
    }
    expectedLifeStatus(property);
    return true;
}

bool HealthMetrics_ATA::extractAverageNandEraseCycles(core::Property& property)
{
    return attributeRaw(property, p::AverageNandEraseCycles(), *smartObject, "AD", setAverageEraseCycles);
}

bool HealthMetrics_ATA::extractCrcErrorCount(core::Property& property)
{
    return attributeRaw(property, p::CrcErrorCount(), *smartObject, "C7", setUint64Raw);
}

bool HealthMetrics_ATA::extractEndToEndErrorDetectionCount(core::Property& property)
{
    return attributeRaw(property, p::EndToEndErrorDetectionCount(), *smartObject, "B8", setUint64Raw);
}

bool HealthMetrics_ATA::extractEraseFailCount(core::Property& property)
{
    return attributeRaw(property, p::EraseFailCount(), *smartObject, "AC", setUint64Raw);
}

bool HealthMetrics_ATA::extractFailureLog(core::Property& property)
{
    property = p::FailureLog();
    read_log::ATAReadLog log(device);
    log.setLogAddress(failureLogAddress);
    log.setSectorCount();
    if (log.sendCommand() != core::status::completedSuccessfully()) {
        return false;
    }
    const core::Payload& data = log.getPayload();
    // At most 20 bytes are shown and a shorter payload is shown whole; an empty payload yields
    // empty text and a false return.
    const std::string text = core::strings::bytesToHexString(data.data(), std::min(data.size(), failureLogShownBytes));
    if (text.empty()) {
        return false;
    }
    property.setString(text);
    return true;
}

bool HealthMetrics_ATA::extractMaxNandEraseCycles(core::Property& property)
{
    // Minimum, maximum and average all come from attribute ADh and differ only in the setter.
    return attributeRaw(property, p::MaxNandEraseCycles(), *smartObject, "AD", setMaximumEraseCycles);
}

bool HealthMetrics_ATA::extractMinNandEraseCycles(core::Property& property)
{
    return attributeRaw(property, p::MinNandEraseCycles(), *smartObject, "AD", setMinimumEraseCycles);
}

bool HealthMetrics_ATA::extractPercentageUsed(core::Property& property)
{
    property = p::PercentageUsed();
    const auto attribute = smartObject->getSmartAttribute("E9");
    if (!attribute) {
        return false;
    }
    // A normalized value above 100 means no wear yet; it never wraps to a huge percentage.
    const std::uint32_t normalized = attribute->values.getUint32(p::Normalized());
    // Example: normalized 97 gives 3 percent, and 100 or above gives 0.
    property.setUint8(static_cast<std::uint8_t>(normalized < 100 ? 100 - normalized : 0));
    return true;
}

bool HealthMetrics_ATA::extractPowerOnHours(core::Property& property)
{
    return attributeRaw(property, p::PowerOnHours_2(), *smartObject, "09", setHexRaw);
}

bool HealthMetrics_ATA::extractProgramFailCount(core::Property& property)
{
    return attributeRaw(property, p::ProgramFailCount(), *smartObject, "AB", setUint64Raw);
}

bool HealthMetrics_ATA::extractTemperature(core::Property& property)
{
    return attributeRaw(property, p::Temperature_2(), *smartObject, "C2", setTemperature);
}

bool HealthMetrics_ATA::extractThermalThrottleCount(core::Property& property)
{
    // Both throttle entries come from the same attribute EAh, split apart by their setters.
    return attributeRaw(property, p::ThermalThrottleCount(), *smartObject, "EA", setThrottleCount);
}

bool HealthMetrics_ATA::extractThermalThrottleStatus(core::Property& property)
{
    return attributeRaw(property, p::ThermalThrottleStatus(), *smartObject, "EA", setThrottleStatus);
}

bool HealthMetrics_ATA::extractUnsafeShutdowns(core::Property& property)
{
    return attributeRaw(property, p::UnsafeShutdowns_2(), *smartObject, "C0", setHexRaw);
}

} // namespace qvk::features::health_metrics
