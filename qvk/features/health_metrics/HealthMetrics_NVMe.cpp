/*
 * Maps each health property to a member that reads it from one of three sources the object owns:
 * the SMART / Health log, the temperature statistics log and the vendor SMART attributes.
 * getHealthProperties asks each source to read the drive, ignoring failures, and hands the map to
 * the shared extraction routine. Each extractor first copies its descriptor into the property and
 * fills a value only when its source holds a whole structure, otherwise returning false.
 * getDeviceStatus reuses the critical-warning extractors on whatever the health log last read.
 */
#include "qvk/features/health_metrics/HealthMetrics_NVMe.h"

#include <cstddef>
#include <utility>

#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/Strings.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/features/nvme_get_log/NVMeGetLog_SMARTHealthLog.h"
#include "qvk/features/nvme_get_log/NVMeGetLog_TempStatistics.h"
#include "qvk/features/smart/NVMeSMART.h"
#include "wire/Endian.h"
#include "wire/Layout.h"
#include "wire/nvme/Admin.h"
#include "wire/nvme/LogPages.h"

namespace qvk::features::health_metrics {

namespace {

namespace p = core::properties;
using Health = nvme_get_log::NVME_SMART_HEALTH_INFORMATION;
using Temperatures = nvme_get_log::NVME_TEMPERATURE_STATISTICS;
namespace critical = wire::nvme::critical_warning;

// "0x", the upper half and the lower half of a 16-byte counter in hexadecimal. The lower
// half is filled to 16 digits when the upper one shows, so the text is the counter's own.
std::string counterText(const std::uint8_t* bytes)
{
    const auto counter = wire::readPrefix<wire::nvme::Counter128>(bytes, sizeof(wire::nvme::Counter128));
    const std::uint64_t lower = counter.low;
    const std::uint64_t upper = counter.high;
    // The upper half takes only the digits it needs, while the lower half is padded when the upper
    // is non-zero. With upper 1 and lower 2 the lower part is written as 0000000000000002, so the
    // result reads as one 128-bit hexadecimal number.
    return "0x" + core::strings::toHex(upper, 0) + core::strings::toHex(lower, upper != 0 ? 16 : 0);
}

} // namespace

// DeviceStatus and EnduranceAnalyzer map straight to base-class members, which need no extractor()
// wrapping.
HealthMetrics_NVMe::HealthMetrics_NVMe(std::shared_ptr<core::Device> device) : HealthMetricsInterface(std::move(device))
{
    using Self = HealthMetrics_NVMe;
    extractors = {
        {p::Temperature_2(), extractor(&Self::extractTemperature)},
        {p::AvailableSpare_2(), extractor(&Self::extractAvailableSpare)},
        {p::PercentageUsed(), extractor(&Self::extractPercentageUsed)},
        {p::PowerCycles_2(), extractor(&Self::extractPowerCycles)},
        {p::PowerOnHours_2(), extractor(&Self::extractPowerOnHours)},
        {p::UnsafeShutdowns_2(), extractor(&Self::extractUnsafeShutdowns)},
        {p::MediaErrors_2(), extractor(&Self::extractMediaErrors)},
        {p::ErrorInfoLogEntries(), extractor(&Self::extractErrorInfoLogEntries)},
        {p::HighestLifetimeTemperature(), extractor(&Self::extractHighestLifetimeTemperature)},
        {p::LowestLifetimeTemperature(), extractor(&Self::extractLowestLifetimeTemperature)},
        {p::SpecifiedPCBMaxOperatingTemp(), extractor(&Self::extractSpecifiedPCBMaxOperatingTemp)},
        {p::SpecifiedPCBMinOperatingTemp(), extractor(&Self::extractSpecifiedPCBMinOperatingTemp)},
        {p::ProgramFailCount(), extractor(&Self::extractProgramFailCount)},
        {p::EraseFailCount(), extractor(&Self::extractEraseFailCount)},
        {p::AverageNandEraseCycles(), extractor(&Self::extractAverageNandEraseCycles)},
        {p::MinNandEraseCycles(), extractor(&Self::extractMinNandEraseCycles)},
        {p::MaxNandEraseCycles(), extractor(&Self::extractMaxNandEraseCycles)},
        {p::EndToEndErrorDetectionCount(), extractor(&Self::extractEndToEndErrorDetectionCount)},
        {p::CrcErrorCount(), extractor(&Self::extractCrcErrorCount)},
        {p::ThermalThrottleStatus(), extractor(&Self::extractThermalThrottleStatus)},
        {p::ThermalThrottleCount(), extractor(&Self::extractThermalThrottleCount)},
        {p::DeviceStatus(), &HealthMetricsInterface::getDeviceStatus},
        {p::EnduranceAnalyzer(), &HealthMetricsInterface::extractEnduranceAnalyzer},
        {p::AvailableSpareBelowThreshold(), extractor(&Self::extractAvailableSpareBelowThreshold)},
        {p::TemperatureThresholdExceeded(), extractor(&Self::extractTemperatureThresholdExceeded)},
        {p::ReliabilityDegraded(), extractor(&Self::extractReliabilityDegraded)},
        {p::ReadOnlyMode(), extractor(&Self::extractReadOnlyMode)},
        {p::MemoryBackupDeviceFailed(), extractor(&Self::extractMemoryBackupDeviceFailed)},
    };
    // Built from this->device rather than the constructor parameter, since that parameter was
    // handed to the base with std::move.
    healthLog = std::make_unique<nvme_get_log::NVMeGetLog_SMARTHealthLog>(this->device);
    temperatureLog = std::make_unique<nvme_get_log::NVMeGetLog_TempStatistics>(this->device);
    smartObject = std::make_unique<smart::NVMeSMART>(this->device);
}

HealthMetrics_NVMe::~HealthMetrics_NVMe() = default;

core::Status HealthMetrics_NVMe::canRun()
{
    QVK_SCOPE_TRACE();
    return runsOn(QVK_LOG_SITE(), constants::COMMAND_SET_NVME);
}

core::Status HealthMetrics_NVMe::getHealthProperties(core::PropertyMap& properties)
{
    QVK_SCOPE_TRACE();
    // The lambda fills the three sources. Each extractor then reads only what those sources hold,
    // so one failed read leaves just its own properties without values.
    return extractHealthProperties(QVK_LOG_SITE(), properties, extractors, canRun(), [this] {
        // A source that cannot be read shows as one without data.
        healthLog->sendCommand().ignore();
        temperatureLog->sendCommand().ignore();
        smartObject->readSmart().ignore();
    });
}

// Reads the health log without issuing a command, so it depends on an earlier read. If that log
// holds no whole structure, every warning extractor returns false and the status falls through to
// the expected-life text.
bool HealthMetrics_NVMe::getDeviceStatus(core::Property& property)
{
    if (baseDeviceStatus(property)) {
        return true;
    }
    // Checked in this order, and the first raised warning wins. With both the spare and read-only
    // bits set, the status is the spare warning's display name.
    static const HealthPropertyExtractor warnings[] = {
        extractor(&HealthMetrics_NVMe::extractAvailableSpareBelowThreshold),
        extractor(&HealthMetrics_NVMe::extractTemperatureThresholdExceeded),
        extractor(&HealthMetrics_NVMe::extractReliabilityDegraded),
        extractor(&HealthMetrics_NVMe::extractReadOnlyMode),
        extractor(&HealthMetrics_NVMe::extractMemoryBackupDeviceFailed),
    };
    for (const HealthPropertyExtractor warning : warnings) {
        // A scratch property is used because each extractor overwrites its argument with its own
        // descriptor. The caller's property stays untouched until a warning is found.
        core::Property scratch;
        if ((this->*warning)(scratch) && scratch.getUint32() == 1) {
            property.setString(scratch.getDisplayName());
            return true;
        }
    }
    // No error text and no warning leaves the status decided at identification; the method reports
    // success on every path.
    expectedLifeStatus(property);
    return true;
}

const std::uint8_t* HealthMetrics_NVMe::logBytes(const nvme_get_log::NVMeGetLog& log, std::size_t structureSize)
{
    const core::Payload& data = log.getPayload();
    // This size check guards every fixed-offset read in the helpers below. A payload shorter than
    // the structure yields null rather than a partial read.
    return data.size() >= structureSize ? data.data() : nullptr;
}

// Counters are 16 bytes wide, more than a 64-bit setter can hold, so they are stored as text.
bool HealthMetrics_NVMe::healthCounter(core::Property& property, const core::Property& descriptor, std::size_t offset)
{
    property = descriptor;
    const std::uint8_t* log = logBytes(*healthLog, sizeof(Health));
    if (log == nullptr) {
        return false;
    }
    property.setString(counterText(log + offset));
    return true;
}

bool HealthMetrics_NVMe::healthByte(core::Property& property, const core::Property& descriptor, std::size_t offset)
{
    property = descriptor;
    const std::uint8_t* log = logBytes(*healthLog, sizeof(Health));
    if (log == nullptr) {
        return false;
    }
    property.setUint8(log[offset]);
    return true;
}

// All five warnings come from the one critical-warning byte, each testing its own mask. For
// example, a byte of 0x05 tested with mask 0x04 gives true and with 0x02 gives false.
bool HealthMetrics_NVMe::criticalWarning(core::Property& property, const core::Property& descriptor, std::uint8_t mask)
{
    property = descriptor;
    const std::uint8_t* log = logBytes(*healthLog, sizeof(Health));
    if (log == nullptr) {
        return false;
    }
    property.setBool((log[offsetof(Health, criticalWarning)] & mask) != 0);
    return true;
}

bool HealthMetrics_NVMe::temperatureStatistic(core::Property& property, const core::Property& descriptor,
                                              std::size_t offset)
{
    property = descriptor;
    const std::uint8_t* log = logBytes(*temperatureLog, sizeof(Temperatures));
    if (log == nullptr) {
        return false;
    }
    // Each statistic is an 8-byte little-endian field of the temperature log, stored as read with
    // no unit conversion.
    property.setUint64(wire::loadLittleEndian(log + offset, 8));
    return true;
}

bool HealthMetrics_NVMe::extractTemperature(core::Property& property)
{
    property = p::Temperature_2();
    const std::uint8_t* log = logBytes(*healthLog, sizeof(Health));
    if (log == nullptr) {
        return false;
    }
    // The composite temperature is two little-endian bytes in kelvins. A reading of
    // zeroCelsiusInKelvins + 35 is stored as 35.
    const auto kelvins =
        static_cast<std::int32_t>(wire::loadLittleEndian(log + offsetof(Health, compositeTemperature), 2));
    property.setUint32(static_cast<std::uint32_t>(kelvins - wire::nvme::zeroCelsiusInKelvins));
    return true;
}

bool HealthMetrics_NVMe::extractAvailableSpare(core::Property& property)
{
    return healthByte(property, p::AvailableSpare_2(), offsetof(Health, availableSpare));
}

bool HealthMetrics_NVMe::extractPercentageUsed(core::Property& property)
{
    return healthByte(property, p::PercentageUsed(), offsetof(Health, percentageUsed));
}

bool HealthMetrics_NVMe::extractPowerCycles(core::Property& property)
{
    return healthCounter(property, p::PowerCycles_2(), offsetof(Health, powerCycles));
}

bool HealthMetrics_NVMe::extractPowerOnHours(core::Property& property)
{
    return healthCounter(property, p::PowerOnHours_2(), offsetof(Health, powerOnHours));
}

bool HealthMetrics_NVMe::extractUnsafeShutdowns(core::Property& property)
{
    return healthCounter(property, p::UnsafeShutdowns_2(), offsetof(Health, unsafeShutdowns));
}

bool HealthMetrics_NVMe::extractMediaErrors(core::Property& property)
{
    return healthCounter(property, p::MediaErrors_2(), offsetof(Health, mediaErrors));
}

bool HealthMetrics_NVMe::extractErrorInfoLogEntries(core::Property& property)
{
    return healthCounter(property, p::ErrorInfoLogEntries(), offsetof(Health, errorLogEntries));
}

bool HealthMetrics_NVMe::extractHighestLifetimeTemperature(core::Property& property)
{
    return temperatureStatistic(property, p::HighestLifetimeTemperature(), offsetof(Temperatures, highestTemperature));
}

bool HealthMetrics_NVMe::extractLowestLifetimeTemperature(core::Property& property)
{
    return temperatureStatistic(property, p::LowestLifetimeTemperature(), offsetof(Temperatures, lowestTemperature));
}

bool HealthMetrics_NVMe::extractSpecifiedPCBMaxOperatingTemp(core::Property& property)
{
    return temperatureStatistic(property, p::SpecifiedPCBMaxOperatingTemp(),
                                offsetof(Temperatures, maximumOperatingTemperature));
}

bool HealthMetrics_NVMe::extractSpecifiedPCBMinOperatingTemp(core::Property& property)
{
    return temperatureStatistic(property, p::SpecifiedPCBMinOperatingTemp(),
                                offsetof(Temperatures, minimumOperatingTemperature));
}

bool HealthMetrics_NVMe::extractProgramFailCount(core::Property& property)
{
    // attributeRaw finds the vendor attribute by its ID text and lets the setter decode its raw
    // value. One ID can feed several properties through different setters: "AD" gives the average,
    // minimum and maximum erase cycles, and "EA" gives both the throttle status and the throttle
    // count.
    return attributeRaw(property, p::ProgramFailCount(), *smartObject, "AB", setUint64Raw);
}

bool HealthMetrics_NVMe::extractEraseFailCount(core::Property& property)
{
    return attributeRaw(property, p::EraseFailCount(), *smartObject, "AC", setUint64Raw);
}

bool HealthMetrics_NVMe::extractAverageNandEraseCycles(core::Property& property)
{
    return attributeRaw(property, p::AverageNandEraseCycles(), *smartObject, "AD", setAverageEraseCycles);
}

bool HealthMetrics_NVMe::extractMinNandEraseCycles(core::Property& property)
{
    return attributeRaw(property, p::MinNandEraseCycles(), *smartObject, "AD", setMinimumEraseCycles);
}

bool HealthMetrics_NVMe::extractMaxNandEraseCycles(core::Property& property)
{
    return attributeRaw(property, p::MaxNandEraseCycles(), *smartObject, "AD", setMaximumEraseCycles);
}

bool HealthMetrics_NVMe::extractEndToEndErrorDetectionCount(core::Property& property)
{
    return attributeRaw(property, p::EndToEndErrorDetectionCount(), *smartObject, "B8", setUint64Raw);
}

bool HealthMetrics_NVMe::extractCrcErrorCount(core::Property& property)
{
    return attributeRaw(property, p::CrcErrorCount(), *smartObject, "C7", setUint64Raw);
}

bool HealthMetrics_NVMe::extractThermalThrottleStatus(core::Property& property)
{
    return attributeRaw(property, p::ThermalThrottleStatus(), *smartObject, "EA", setThrottleStatus);
}

bool HealthMetrics_NVMe::extractThermalThrottleCount(core::Property& property)
{
    return attributeRaw(property, p::ThermalThrottleCount(), *smartObject, "EA", setThrottleCount);
}

bool HealthMetrics_NVMe::extractAvailableSpareBelowThreshold(core::Property& property)
{
    // These five also back getDeviceStatus, whose list keeps the same order as the methods here.
    return criticalWarning(property, p::AvailableSpareBelowThreshold(), critical::spareBelowThreshold.mask);
}

bool HealthMetrics_NVMe::extractTemperatureThresholdExceeded(core::Property& property)
{
    return criticalWarning(property, p::TemperatureThresholdExceeded(), critical::temperature.mask);
}

bool HealthMetrics_NVMe::extractReliabilityDegraded(core::Property& property)
{
    return criticalWarning(property, p::ReliabilityDegraded(), critical::reliabilityDegraded.mask);
}

bool HealthMetrics_NVMe::extractReadOnlyMode(core::Property& property)
{
    return criticalWarning(property, p::ReadOnlyMode(), critical::readOnly.mask);
}

bool HealthMetrics_NVMe::extractMemoryBackupDeviceFailed(core::Property& property)
{
    return criticalWarning(property, p::MemoryBackupDeviceFailed(), critical::volatileMemoryBackupFailed.mask);
}

} // namespace qvk::features::health_metrics
