#pragma once

#include <memory>

#include "qvk/interfaces/qvki/interface/Job.h"

namespace qvk::interfaces::qvki {

// "HealthMetrics": the health values of the selected drives (temperatures, hours,
// failure counts, wear, spare, warnings, the drive's status and its endurance).
class HealthMetricsJob : public Job {
public:
    HealthMetricsJob();
    ~HealthMetricsJob() override;

    std::unique_ptr<Job> clone() const override;
    std::unique_ptr<core::xml::XmlObject> requestTemplate() const override;

protected:
    core::Status getProperties(core::Status& status, core::xml::XmlObject& output) override;
};

} // namespace qvk::interfaces::qvki
