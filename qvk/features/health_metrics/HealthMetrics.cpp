/*
 * Fronts a drive's health metrics. The constructor picks an ATA or NVMe implementation once, and
 * canRun screens the drive before delegating to it. getHealthProperties runs that screen, asks the
 * implementation for the values and, on any failure, turns every requested entry into the text
 * Unknown. Each step records its status, so the last status reflects the most recent call.
 */
#include "qvk/features/health_metrics/HealthMetrics.h"

#include <utility>

#include "qvk/core/Device.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/features/health_metrics/HealthMetrics_ATA.h"
#include "qvk/features/health_metrics/HealthMetrics_NVMe.h"

namespace qvk::features::health_metrics {

HealthMetrics::HealthMetrics(std::shared_ptr<core::Device> device) : HealthMetricsInterface(std::move(device))
{
    setHealthObject();
}

HealthMetrics::~HealthMetrics() = default;

void HealthMetrics::setHealthObject()
{
    QVK_SCOPE_TRACE();
    core::Status status = core::status::completedSuccessfully();
    // Cleared first so that a repeated call on a drive serving neither set leaves no stale
    // implementation behind.
    healthObject_.reset();
    if (device && device->supportsCommandSet(constants::COMMAND_SET_ATA)) {
        QVK_LOG_INFO << "Drive has ATA protocol.";
        healthObject_ = std::make_unique<HealthMetrics_ATA>(device);
    } else if (device && device->supportsCommandSet(constants::COMMAND_SET_NVME)) {
        QVK_LOG_INFO << "Drive has NVMe protocol.";
        healthObject_ = std::make_unique<HealthMetrics_NVMe>(device);
    } else {
        status = core::status::commandSetNotSupported();
    }
    QVK_LOG_INFO << "Status: " << status.toString();
    recordStatus(status).ignore(); // the outcome is only the last status
}

core::Status HealthMetrics::canRun()
{
    QVK_SCOPE_TRACE();
    // This default stands when the drive passes both checks but no implementation was chosen.
    core::Status status = core::status::commandSetNotSupported();
    if (!device || !device->getBool(core::properties::Vorax())) {
        status = core::status::driveIsNotVoraxSsd();
    } else if (device->getBool(core::properties::RAID())) {
        status = core::status::cannotRunOnRaidVolume();
    } else if (healthObject_) {
        status = healthObject_->canRun();
    }
    QVK_LOG_INFO << "Status: " << status.toString();
    return recordStatus(status);
}

core::Status HealthMetrics::getHealthProperties(core::PropertyMap& properties)
{
    QVK_SCOPE_TRACE();
    core::Status status = canRun();
    if (status == core::status::completedSuccessfully() && healthObject_) {
        status = healthObject_->getHealthProperties(properties);
    }
    // Example: on a RAID volume, a request for Temperature comes back as one string entry under
    // the same key holding Unknown. An empty request refused by canRun stays empty.
    if (status != core::status::completedSuccessfully()) {
        core::PropertyMap unknown;
        for (const auto& entry : properties) {
            unknown.add(textEntry(entry.second, "Unknown"));
        }
        properties = std::move(unknown);
    }
    return recordStatus(status);
}

} // namespace qvk::features::health_metrics
