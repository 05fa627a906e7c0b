#pragma once

#include <memory>

#include "qvk/interfaces/qvki/interface/Job.h"

namespace qvk::interfaces::qvki {

// "FirmwareActivate": a "Method" request activates the image already in the slot
// "FirmwareSlot" names on exactly one selected drive and its member devices, and answers
// one status object per drive. Progress is published as the feature reports it.
class FirmwareActivateJob : public Job {
public:
    FirmwareActivateJob();

    std::unique_ptr<Job> clone() const override;
    std::unique_ptr<core::xml::XmlObject> requestTemplate() const override;

protected:
    core::Status runMethod(core::Status& status, core::xml::XmlObject& output) override;
};

} // namespace qvk::interfaces::qvki
