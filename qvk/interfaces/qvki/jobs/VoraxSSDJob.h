#pragma once

#include <map>
#include <memory>

#include "qvk/core/Property.h"
#include "qvk/interfaces/qvki/interface/Job.h"

namespace qvk::interfaces::qvki {

// "VoraxSSD": the drive listing. "GetProperties" gives one attribute list per selected
// drive, each property taken from the drive or from the feature job that serves it (run
// here as a sub-job on that drive alone); "Method" gives a full dump of every drive.
class VoraxSSDJob : public Job {
public:
    VoraxSSDJob();
    ~VoraxSSDJob() override;

    std::unique_ptr<Job> clone() const override;
    std::unique_ptr<core::xml::XmlObject> requestTemplate() const override;

    // "ShowAll": every property of each drive and every sub-job row.
    static core::Property showAll();

protected:
    core::Status runMethod(core::Status& status, core::xml::XmlObject& output) override;
    core::Status getProperties(core::Status& status, core::xml::XmlObject& output) override;

private:
    // Ordered by key without regard to case; a row without a job lists nothing.
    std::map<core::Property, std::shared_ptr<Job>> subJobs;
};

} // namespace qvk::interfaces::qvki
