#pragma once

#include <cstdint>
#include <memory>

#include "qvk/core/Logging.h"
#include "qvk/core/Property.h"
#include "qvk/interfaces/qvki/interface/Job.h"

namespace qvk::core {
class PropertyMap;
}

namespace qvk::features::identify {
class Identify;
}
namespace qvk::features::max_address {
class MaxAddress;
}

namespace qvk::interfaces::qvki {

// "MaxAddress": reads the native maximum LBA of the selected drives ("GetProperties") and
// changes the user-addressable capacity of one drive ("Method" with a selector, or
// "SetProperty" of "MaximumLBA"). A drive that changes its capacity only through
// namespace management has its single namespace recreated at the new size instead.
class MaxAddressJob : public Job {
public:
    MaxAddressJob();
    ~MaxAddressJob() override;

    std::unique_ptr<Job> clone() const override;
    std::unique_ptr<core::xml::XmlObject> requestTemplate() const override;

    // The feature bound to the device with its ATA or NVMe implementation; no hooks.
    virtual std::shared_ptr<features::max_address::MaxAddress> createFeature(std::shared_ptr<core::Device> device);

    // The one property "SetProperty" takes: the new maximum as text.
    static core::Property maximumLBA();

    // Sets the maximum of the one selected drive from the first selector of "Capacity",
    // "Native", "Percent", "Value"; appends the drive's status object to output.
    core::Status runner(core::xml::XmlObject& output, const core::PropertyMap& selectors);
    // The same selectors as a namespace size: detaches and deletes the drive's only
    // namespace and creates and attaches one of the new size. Every check comes before
    // the first change; nothing is restored after a failure that follows it.
    core::Status namespaceRunner(const core::PropertyMap& selectors);

protected:
    core::Status runMethod(core::Status& status, core::xml::XmlObject& output) override;
    core::Status getProperties(core::Status& status, core::xml::XmlObject& output) override;
    core::Status setProperty(core::Status& status, const core::Property& property) override;

private:
    // The namespace of the size asked stays; one left detached is attached. Its lines are
    // the namespace runner's, at site.
    core::Status attachUnchanged(const core::LogSite& site, features::identify::Identify& identify,
                                 std::uint32_t namespaceId);
};

} // namespace qvk::interfaces::qvki
