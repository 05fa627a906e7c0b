#pragma once

#include <memory>

#include "qvk/core/Status.h"
#include "qvk/features/Feature.h"

namespace qvk::core {
class Device;
}

namespace qvk::features::smart {
class SMART;
}

namespace qvk::features::endurance_analyzer {

// How many years a drive would last if the workload measured since its timed-workload
// counters were last restarted went on unchanged: SMART attribute E2 (media wear in
// 1/1024 %) against E4 (minutes), on ATA and NVMe drives alike.
class EnduranceAnalyzer : public Feature {
public:
    explicit EnduranceAnalyzer(std::shared_ptr<core::Device> device);
    ~EnduranceAnalyzer() override;

    core::Status canRun();
    // years is written only on success.
    core::Status getLifespan(double& years);
    // Restarts the drive's timed-workload counters.
    core::Status reset();

private:
    std::shared_ptr<core::Device> device;
    std::unique_ptr<smart::SMART> smart;
};

} // namespace qvk::features::endurance_analyzer
