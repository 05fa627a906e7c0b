#pragma once

#include <memory>

#include "qvk/interfaces/qvki/interface/Job.h"

namespace qvk::interfaces::qvki {

// "EnduranceAnalyzer": the expected life in years of the selected drives under the
// workload measured since their timed-workload counters were restarted, and restarting
// those counters on one drive.
class EnduranceAnalyzerJob : public Job {
public:
    EnduranceAnalyzerJob();
    ~EnduranceAnalyzerJob() override;

    std::unique_ptr<Job> clone() const override;
    std::unique_ptr<core::xml::XmlObject> requestTemplate() const override;

protected:
    core::Status runMethod(core::Status& status, core::xml::XmlObject& output) override;
    core::Status getProperties(core::Status& status, core::xml::XmlObject& output) override;
};

} // namespace qvk::interfaces::qvki
