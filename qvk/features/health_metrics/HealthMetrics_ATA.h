#pragma once

#include <memory>

#include "qvk/features/health_metrics/HealthMetricsInterface.h"

namespace qvk::features::smart {
class AtaSMART;
}

namespace qvk::features::health_metrics {

// Health metrics of an ATA drive from its SMART attributes and its failure log (B8h).
// Its device status is the drive's error text, else the last SMART attribute that
// failed, else the status found at identification.
class HealthMetrics_ATA : public HealthMetricsInterface {
public:
    explicit HealthMetrics_ATA(std::shared_ptr<core::Device> device);
    ~HealthMetrics_ATA() override;

    core::Status canRun() override;
    core::Status getHealthProperties(core::PropertyMap& properties) override;
    // Uses the SMART data getHealthProperties read.
    bool getDeviceStatus(core::Property& property) override;

private:
    bool extractAverageNandEraseCycles(core::Property& property);
    bool extractCrcErrorCount(core::Property& property);
    bool extractEndToEndErrorDetectionCount(core::Property& property);
    bool extractEraseFailCount(core::Property& property);
    bool extractFailureLog(core::Property& property);
    bool extractMaxNandEraseCycles(core::Property& property);
    bool extractMinNandEraseCycles(core::Property& property);
    bool extractPercentageUsed(core::Property& property);
    bool extractPowerOnHours(core::Property& property);
    bool extractProgramFailCount(core::Property& property);
    bool extractTemperature(core::Property& property);
    bool extractThermalThrottleCount(core::Property& property);
    bool extractThermalThrottleStatus(core::Property& property);
    bool extractUnsafeShutdowns(core::Property& property);

    std::unique_ptr<smart::AtaSMART> smartObject;
    ExtractorMap extractors;
};

} // namespace qvk::features::health_metrics
