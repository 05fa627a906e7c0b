#pragma once

#include <memory>

#include "qvk/interfaces/qvki/interface/Job.h"

namespace qvk::interfaces::qvki {

// "SecurityInformation": the eDrive flag, the TCG security state and the four ATA
// Security flags of the selected drives.
class SecurityInformationJob : public Job {
public:
    SecurityInformationJob();
    ~SecurityInformationJob() override;

    std::unique_ptr<Job> clone() const override;
    std::unique_ptr<core::xml::XmlObject> requestTemplate() const override;

protected:
    core::Status getProperties(core::Status& status, core::xml::XmlObject& output) override;
};

} // namespace qvk::interfaces::qvki
