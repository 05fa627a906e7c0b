#pragma once

#include <memory>

#include "qvk/interfaces/qvki/interface/Job.h"

namespace qvk::interfaces::qvki {

// "PowerGovernor": reads the power-governor mode of the selected drives (and on ATA
// drives the burst and average power limits), and sets the mode of one drive and its
// RAID members.
class PowerGovernorJob : public Job {
public:
    PowerGovernorJob();
    ~PowerGovernorJob() override;

    std::unique_ptr<Job> clone() const override;
    std::unique_ptr<core::xml::XmlObject> requestTemplate() const override;

protected:
    core::Status getProperties(core::Status& status, core::xml::XmlObject& output) override;
    core::Status setProperty(core::Status& status, const core::Property& property) override;
};

} // namespace qvk::interfaces::qvki
