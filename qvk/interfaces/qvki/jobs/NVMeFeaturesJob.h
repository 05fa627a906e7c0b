#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "qvk/core/Property.h"
#include "qvk/interfaces/qvki/interface/Job.h"

namespace qvk::core {
class PropertyMap;
}

namespace qvk::features::nvme_features {
class NVMeFeature;
}

namespace qvk::interfaces::qvki {

// "NVMeFeatures": reads named feature properties ("GetProperties"), changes one
// ("SetProperty"), or runs raw Get or Set Features ("Method") on the selected drives.
class NVMeFeaturesJob : public Job {
public:
    NVMeFeaturesJob();
    ~NVMeFeaturesJob() override;

    std::unique_ptr<Job> clone() const override;
    std::unique_ptr<core::xml::XmlObject> requestTemplate() const override;

    // The feature class that serves the identifier on this drive; never null.
    static std::unique_ptr<features::nvme_features::NVMeFeature> createFeature(std::int32_t featureId,
                                                                               std::shared_ptr<core::Device> device);
    // createFeature of the identifier the property's key maps to; null for a key the
    // job does not know.
    std::unique_ptr<features::nvme_features::NVMeFeature>
    createFeatureForProperty(const core::Property& property, std::shared_ptr<core::Device> device) const;

    // Raw Get Features: one object per feature, keyed by the drive's serial number.
    core::Status getFeatureRunner(core::xml::XmlObject& output, const std::string& featureId,
                                  const std::shared_ptr<core::Device>& device, const core::PropertyMap& parameters,
                                  const JobCallbacks& hooks);
    // Raw Set Features with the request's parameters and the data of "InputFile".
    core::Status setFeatureRunner(core::xml::XmlObject& output, const std::string& featureId,
                                  const std::shared_ptr<core::Device>& device, const core::PropertyMap& parameters,
                                  const JobCallbacks& hooks);

    // The largest "InputFile" the set worker reads.
    static constexpr std::uint32_t kLargestInputFile = 1024 * 1024;

protected:
    // Raw Get or Set Features by "SetGetType" and "FeatureId" (see the runners).
    core::Status runMethod(core::Status& status, core::xml::XmlObject& output) override;
    // The named feature properties; with none named, every property the job knows on
    // each of the maker's NVMe drives.
    core::Status getProperties(core::Status& status, core::xml::XmlObject& output) override;
    // Through the feature class that owns the property, on the first drive.
    core::Status setProperty(core::Status& status, const core::Property& property) override;

private:
    // Ordered by key without regard to case.
    std::map<core::Property, std::int32_t> featureIdByProperty;
};

} // namespace qvk::interfaces::qvki
