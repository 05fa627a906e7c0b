/*
 * Interrupt coalescing (feature 08h) packs two 8-bit settings into one dword: the aggregation
 * threshold in bits 7:0 and the aggregation time in bits 15:8. getProperties splits completion
 * dword 0 of a prior get into those halves plus the raw value. Changing one half goes through
 * setHalf, which checks the limit, reads the current setting, merges the new half with the
 * unchanged one and sends Set Features, so the other half is kept. canRun adds a driver check on
 * top of the base one.
 */
#include "qvk/features/nvme_features/NVMeFeature_InterruptCoalescing.h"

#include <utility>

#include "qvk/core/Device.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/StatusCodes.h"

namespace qvk::features::nvme_features {

namespace {

constexpr std::uint16_t kLargestHalf = 255;

} // namespace

NVMeFeature_InterruptCoalescing::NVMeFeature_InterruptCoalescing(std::shared_ptr<core::Device> device)
    : NVMeFeature(std::move(device), 0x08, 0, NamespaceOfDevice{})
{
    // The namespace form is overridden here, so gets go out with namespace 0; setHalf sets it
    // again before each set.
    parameters.setUint32(core::properties::NamespaceId(), 0);
}

core::Status NVMeFeature_InterruptCoalescing::canRun()
{
    core::Status status = NVMeFeature::canRun();
    if (status == core::status::completedSuccessfully() && !device->getBool(core::properties::VoraxNVMe())) {
        // Recorded by the get or set that asked.
        status = core::status::notSupportedWithCurrentDriver();
    }
    return status;
}

core::Status NVMeFeature_InterruptCoalescing::getProperties(core::PropertyMap& properties)
{
    const auto value = dword0();
    if (!value) {
        return core::status::failedToRetrieveData();
    }
    properties.setUint32(core::properties::Raw(), *value);
    properties.setUint32(core::properties::AggregationThreshold(), *value & 0xFF);
    properties.setUint32(core::properties::AggregationTime(), (*value >> 8) & 0xFF);
    return core::status::completedSuccessfully();
}

core::Status NVMeFeature_InterruptCoalescing::setProperty(const core::Property& property)
{
    const auto value = static_cast<std::uint16_t>(propertyValue(property, 4));
    if (property == core::properties::AggregationThreshold()) {
        return setAggregateThreshold(value);
    }
    if (property == core::properties::AggregationTime()) {
        return setAggregateTime(value);
    }
    return core::status::invalidProperty();
}

core::Status NVMeFeature_InterruptCoalescing::setAggregateTime(std::uint16_t time)
{
    return setHalf(QVK_LOG_SITE(), time, true);
}

core::Status NVMeFeature_InterruptCoalescing::setAggregateThreshold(std::uint16_t threshold)
{
    return setHalf(QVK_LOG_SITE(), threshold, false);
}

core::Status NVMeFeature_InterruptCoalescing::setHalf(const core::LogSite& site, std::uint16_t value, bool time)
{
    QVK_LOG_AT(site, info) << (time ? "Aggregate Temp value Input = " : "Aggregate Threshold value Input = ") << value;
    // Rejected before anything is sent, so an out-of-range value leaves the drive untouched: 255
    // passes and 256 fails.
    if (value > kLargestHalf) {
        QVK_LOG_AT(site, info) << (time ? "Aggregate Temp value above limit = "
                                        : "Aggregate Threshold value above limit = ")
                               << kLargestHalf;
        return time ? core::status::invalidAggregateTime() : core::status::invalidAggregateThreshold();
    }
    // The set rewrites both halves, so the current value must be read first. A failed get returns
    // its own status without sending a set.
    const core::Status status = sendGetFeature();
    const auto current = dword0();
    if (status != core::status::completedSuccessfully() || !current) {
        return status;
    }
    const std::uint32_t currentThreshold = *current & 0xFF;
    const std::uint32_t currentTime = (*current >> 8) & 0xFF;
    QVK_LOG_AT(site, info) << "Aggregate Time from device:" << currentTime;
    QVK_LOG_AT(site, info) << "Aggregate Threshold from device:" << currentThreshold;
    // Example: the drive reports 0x0A05 (time 10, threshold 5). Setting time 20 gives 20 << 8 | 5
    // = 0x1405, and setting threshold 7 gives 10 << 8 | 7 = 0x0A07.
    const std::uint32_t updated = time ? (std::uint32_t{value} << 8 | currentThreshold) : (currentTime << 8 | value);
    QVK_LOG_AT(site, info) << "Change Aggregate Time + Threshold value to:" << updated;
    parameters.setUint32(core::properties::DWORD11(), updated);
    parameters.setUint32(core::properties::NamespaceId(), 0);
    return sendSetFeature();
}

} // namespace qvk::features::nvme_features
