#pragma once

#include <memory>

#include "qvk/interfaces/qvki/interface/Job.h"

namespace qvk::features::firmware_update {
class StoreModules;
}

namespace qvk::interfaces::qvki {

// "FirmwareUpdate": a "Method" request updates every selected drive and its member
// devices, one after the other, and answers one status object per drive; a
// "GetProperties" request reports "FirmwareUpdateAvailable" per drive of the maker.
// Progress is published while the images go out. Every firmware update job of the
// running program consults the same store modules, so each module is loaded once.
class FirmwareUpdateJob : public Job {
public:
    FirmwareUpdateJob();
    ~FirmwareUpdateJob() override;

    std::unique_ptr<Job> clone() const override;
    std::unique_ptr<core::xml::XmlObject> requestTemplate() const override;

protected:
    core::Status runMethod(core::Status& status, core::xml::XmlObject& output) override;
    core::Status getProperties(core::Status& status, core::xml::XmlObject& output) override;

private:
    std::shared_ptr<features::firmware_update::StoreModules> storeModules;
};

} // namespace qvk::interfaces::qvki
