#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "qvk/features/health_metrics/HealthMetricsInterface.h"

namespace qvk::features::nvme_get_log {
class NVMeGetLog;
class NVMeGetLog_SMARTHealthLog;
class NVMeGetLog_TempStatistics;
} // namespace qvk::features::nvme_get_log

namespace qvk::features::smart {
class NVMeSMART;
}

namespace qvk::features::health_metrics {

// Health metrics of an NVMe drive from the SMART / Health Information log (02h), the
// maker's temperature statistics log (C5h) and vendor attribute log (CAh). Its device
// status is the drive's error text, else the first critical warning it raises, else the
// status found at identification.
class HealthMetrics_NVMe : public HealthMetricsInterface {
public:
    explicit HealthMetrics_NVMe(std::shared_ptr<core::Device> device);
    ~HealthMetrics_NVMe() override;

    core::Status canRun() override;
    core::Status getHealthProperties(core::PropertyMap& properties) override;
    bool getDeviceStatus(core::Property& property) override;

private:
    bool extractTemperature(core::Property& property);
    bool extractAvailableSpare(core::Property& property);
    bool extractPercentageUsed(core::Property& property);
    bool extractPowerCycles(core::Property& property);
    bool extractPowerOnHours(core::Property& property);
    bool extractUnsafeShutdowns(core::Property& property);
    bool extractMediaErrors(core::Property& property);
    bool extractErrorInfoLogEntries(core::Property& property);
    bool extractHighestLifetimeTemperature(core::Property& property);
    bool extractLowestLifetimeTemperature(core::Property& property);
    bool extractSpecifiedPCBMaxOperatingTemp(core::Property& property);
    bool extractSpecifiedPCBMinOperatingTemp(core::Property& property);
    bool extractProgramFailCount(core::Property& property);
    bool extractEraseFailCount(core::Property& property);
    bool extractAverageNandEraseCycles(core::Property& property);
    bool extractMinNandEraseCycles(core::Property& property);
    bool extractMaxNandEraseCycles(core::Property& property);
    bool extractEndToEndErrorDetectionCount(core::Property& property);
    bool extractCrcErrorCount(core::Property& property);
    bool extractThermalThrottleStatus(core::Property& property);
    bool extractThermalThrottleCount(core::Property& property);
    bool extractAvailableSpareBelowThreshold(core::Property& property);
    bool extractTemperatureThresholdExceeded(core::Property& property);
    bool extractReliabilityDegraded(core::Property& property);
    bool extractReadOnlyMode(core::Property& property);
    bool extractMemoryBackupDeviceFailed(core::Property& property);

    // The kept log's bytes when it holds at least its whole structure; null otherwise.
    static const std::uint8_t* logBytes(const nvme_get_log::NVMeGetLog& log, std::size_t structureSize);
    bool healthCounter(core::Property& property, const core::Property& descriptor, std::size_t offset);
    bool healthByte(core::Property& property, const core::Property& descriptor, std::size_t offset);
    bool criticalWarning(core::Property& property, const core::Property& descriptor, std::uint8_t mask);
    bool temperatureStatistic(core::Property& property, const core::Property& descriptor, std::size_t offset);

    std::unique_ptr<nvme_get_log::NVMeGetLog_SMARTHealthLog> healthLog;
    std::unique_ptr<nvme_get_log::NVMeGetLog_TempStatistics> temperatureLog;
    std::unique_ptr<smart::NVMeSMART> smartObject;
    ExtractorMap extractors;
};

} // namespace qvk::features::health_metrics
