#pragma once

#include <memory>

#include "qvk/features/health_metrics/HealthMetricsInterface.h"

namespace qvk::features::health_metrics {

// Health metrics of a drive through the protocol it speaks (ATA first). Only the
// maker's drives that are not RAID volumes are served; every entry of a refused
// request reads "Unknown".
class HealthMetrics : public HealthMetricsInterface {
public:
    explicit HealthMetrics(std::shared_ptr<core::Device> device);
    ~HealthMetrics() override;

    // Chooses the implementation from the device's command sets; the outcome is only
    // recorded as the last status.
    void setHealthObject();
    core::Status canRun() override;
    core::Status getHealthProperties(core::PropertyMap& properties) override;

    // Empty when the drive has neither protocol.
    HealthMetricsInterface* healthObject() const { return healthObject_.get(); }

private:
    std::unique_ptr<HealthMetricsInterface> healthObject_;
};

} // namespace qvk::features::health_metrics
