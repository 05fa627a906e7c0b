#pragma once

#include <memory>

#include "qvk/interfaces/qvki/interface/Job.h"

namespace qvk::interfaces::qvki {

// "LatencyTracking": whether the selected drives track command latencies, switching the
// tracking of one drive, and each drive's read or write latency statistics.
class LatencyTrackingJob : public Job {
public:
    LatencyTrackingJob();
    ~LatencyTrackingJob() override;

    std::unique_ptr<Job> clone() const override;
    std::unique_ptr<core::xml::XmlObject> requestTemplate() const override;

protected:
    core::Status runMethod(core::Status& status, core::xml::XmlObject& output) override;
    core::Status getProperties(core::Status& status, core::xml::XmlObject& output) override;
    core::Status setProperty(core::Status& status, const core::Property& property) override;
};

} // namespace qvk::interfaces::qvki
