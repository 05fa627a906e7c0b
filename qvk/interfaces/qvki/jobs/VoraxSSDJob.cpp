/*
 * Serves the drive listing: one attribute list per selected drive, plus a full device dump as the
 * Method. Each requested property comes either from the drive's own property map or from a feature
 * job in subJobs. That job is built once in the constructor and rerun on a single drive, with a
 * request asking for that one property. What to list depends on the request: ShowAll (every drive
 * property and every sub-job row), the named properties, or the default drive properties. Each
 * list is keyed by index, family and serial.
 */
#include "qvk/interfaces/qvki/jobs/VoraxSSDJob.h"

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "qvk/core/BrandNames.h"
#include "qvk/core/Device.h"
#include "qvk/core/JobConstants.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/Strings.h"
#include "qvk/core/XmlConstants.h"
#include "qvk/core/XmlConverter.h"
#include "qvk/core/XmlElement.h"
#include "qvk/interfaces/qvki/interface/JobRequest.h"
#include "qvk/interfaces/qvki/jobs/EnduranceAnalyzerJob.h"
#include "qvk/interfaces/qvki/jobs/FirmwareUpdateJob.h"
#include "qvk/interfaces/qvki/jobs/HealthMetricsJob.h"
#include "qvk/interfaces/qvki/jobs/JobOutput.h"
#include "qvk/interfaces/qvki/jobs/JobProperties.h"
#include "qvk/interfaces/qvki/jobs/LatencyTrackingJob.h"
#include "qvk/interfaces/qvki/jobs/MaxAddressJob.h"
#include "qvk/interfaces/qvki/jobs/NVMeFeaturesJob.h"
#include "qvk/interfaces/qvki/jobs/PowerGovernorJob.h"
#include "qvk/interfaces/qvki/jobs/SecurityInformationJob.h"

namespace qvk::interfaces::qvki {

namespace props = core::properties;

namespace {

// Used as both the name and the key of the Method output.
constexpr char kDeviceDumpName[] = "Vorax SSDs";
// Text of the placeholder given for a named property that nothing produced.
constexpr char kPropertyNotFound[] = "Property not found";
constexpr char kFallbackFamily[] = "SSD";
constexpr char kMakerModelPrefix[] = "VORAX";
// Equals the length of kMakerModelPrefix; familyOf compares exactly that many leading characters.
constexpr std::size_t kShortestModel = 5;

using JobMaker = std::function<std::shared_ptr<Job>()>;

// Each call of the returned maker creates a fresh job, so rows that name the same class get
// separate instances.
template <class JobClass>
JobMaker make()
{
    return [] { return std::make_shared<JobClass>(); };
}

// The jobs that serve one property each, in the order the listing knows them. A row
// without a maker names a job this library does not have yet: it lists nothing.
std::vector<std::pair<core::Property, JobMaker>> subJobRows()
{
    // Several rows use NVMeFeaturesJob; each row ends up with its own instance, whose request
    // names only that row's property.
    return {
        {props::AggregationThreshold(), make<NVMeFeaturesJob>()},
        {props::AggregationTime(), make<NVMeFeaturesJob>()},
        {props::ArbitrationBurst(), make<NVMeFeaturesJob>()},
        {props::CoalescingDisable(), make<NVMeFeaturesJob>()},
        {props::HighPriorityWeightArbitration(), make<NVMeFeaturesJob>()},
        {props::InterruptVector(), make<NVMeFeaturesJob>()},
        {props::IOCompletionQueuesRequested(), make<NVMeFeaturesJob>()},
        {props::IOSubmissionQueuesRequested(), make<NVMeFeaturesJob>()},
        {props::LowPriorityWeightArbitration(), make<NVMeFeaturesJob>()},
        {props::MediumPriorityWeightArbitration(), make<NVMeFeaturesJob>()},
        {props::NativeMaxLBA_2(), make<MaxAddressJob>()},
        {props::NVMePowerState(), make<NVMeFeaturesJob>()},
        {props::SMARTHealthCriticalWarningsConfiguration(), make<NVMeFeaturesJob>()},
        {props::FirmwareActivationNoticesConfiguration(), make<NVMeFeaturesJob>()},
        {props::NamespaceAttributeNoticesConfiguration(), make<NVMeFeaturesJob>()},
        {props::TelemetryLogNoticesConfiguration(), make<NVMeFeaturesJob>()},
        {props::SMBusAddress(), make<NVMeFeaturesJob>()},
        {props::TempThreshold(), make<NVMeFeaturesJob>()},
        {props::DisableThermalThrottle(), make<NVMeFeaturesJob>()},
        {props::TimeLimitedErrorRecovery(), make<NVMeFeaturesJob>()},
        {props::VolatileWriteCacheEnabled(), make<NVMeFeaturesJob>()},
        {props::WriteAtomicityDisableNormal(), make<NVMeFeaturesJob>()},
        {props::PowerGovernorMode(), make<PowerGovernorJob>()},
        {props::LatencyTrackingEnabled(), make<LatencyTrackingJob>()},
        {props::FirmwareUpdateAvailable(), make<FirmwareUpdateJob>()},
        {props::EnduranceAnalyzer(), make<EnduranceAnalyzerJob>()},
        {props::DeviceStatus(), make<HealthMetricsJob>()},
        {props::TCGSecurityState(), make<SecurityInformationJob>()},
    };
}

// The family text of the key attribute: the drive's own, else one read from its model.
std::string familyOf(const core::Device& device)
{
    std::string family = device.getString(props::ProductFamily());
    if (!family.empty()) {
        return family;
    }
    const std::string model = device.getString(props::ModelNumber());
    // The comparison is case-sensitive and needs at least five characters. "VORAX 512" with no
    // family gives MARKETING_GENERIC, while "Vorax 512" or "VRX" gives "SSD".
    if (model.size() >= kShortestModel && model.compare(0, kShortestModel, kMakerModelPrefix) == 0) {
        return constants::MARKETING_GENERIC;
    }
    return kFallbackFamily;
}

std::string keyOf(const core::Device& device)
{
    // For example, Index 2, no family, a model without the prefix and serial S123 give "2 SSD
    // S123".
    return core::strings::uint64ToString(device.properties.getUint32(props::Index())) + " " + familyOf(device) + " " +
           device.getString(props::SerialNumber());
}

// Every property of the drive, ordered by key without regard to case so that a full
// listing reads the same on every run.
std::vector<core::Property> sortedPropertiesOf(const core::Device& device)
{
    std::vector<core::Property> all;
    // Reserving the map's size avoids reallocation, since every entry is copied.
    all.reserve(device.properties.size());
    for (const auto& entry : device.properties) {
        all.push_back(entry.second);
    }
    std::sort(all.begin(), all.end());
    return all;
}

} // namespace

// Each row is built once per job object and reused for every drive and every run. emplace keeps
// the first entry if two rows compare equal.
VoraxSSDJob::VoraxSSDJob() : Job(constants::FEATURE_VORAX_SSD)
{
    for (auto& [descriptor, maker] : subJobRows()) {
        subJobs.emplace(descriptor, maker ? maker() : nullptr);
    }
}

VoraxSSDJob::~VoraxSSDJob() = default;

core::Property VoraxSSDJob::showAll()
{
    return core::Property("ShowAll", "Show All", core::property_types::boolean());
}

std::unique_ptr<Job> VoraxSSDJob::clone() const
{
    return cloneOf(*this);
}

std::unique_ptr<core::xml::XmlObject> VoraxSSDJob::requestTemplate() const
{
    return job_output::requestTemplate(constants::FEATURE_VORAX_SSD, constants::JOB_TYPE_METHOD, {});
}

core::Status VoraxSSDJob::getProperties(core::Status& status, core::xml::XmlObject& output)
{
    QVK_SCOPE_TRACE();
    // Never changed below, so this method always returns success and leaves the job result to the
    // caller.
    status = core::status::completedSuccessfully();
    // The sub-jobs get the listing's request with their own name and one property asked.
    const std::unique_ptr<core::xml::XmlObject> subRequest = cloneObject(*request);
    const jobs::OrderedProperties named = jobs::requestedProperties(*request);
    // ShowAll is read from the request's property map; when absent, the flag is false.
    const bool everything = core::xml::convert::toPropertyMap(*request).getBool(showAll());

    for (const std::shared_ptr<core::Device>& device : devices) {
        jobs::OrderedProperties wanted;
        // ShowAll wins over a named list, and the defaults apply only when neither is given.
        if (everything) {
            for (const core::Property& property : sortedPropertiesOf(*device)) {
                wanted.add(property);
            }
            for (const auto& row : subJobs) {
                wanted.add(row.first);
            }
        } else if (!named.empty()) {
            wanted = named;
        } else {
            for (const core::Property& property : props::defaultDriveProperties) {
                wanted.add(property);
            }
        }
        // A drive flagged Orvanta always gets that entry, whatever was asked.
        if (device->properties.getBool(props::Orvanta())) {
            wanted.add(props::Orvanta());
        }

        jobs::OrderedProperties listed;
        for (const core::Property& asked : wanted) {
            const std::string key = asked.getKey();
            // Skipped before the placeholder check, so a hidden namespace id gets no "Property not
            // found" entry either.
            if (key == props::NamespaceId().getKey() && !device->properties.getBool(props::VoraxNVMe())) {
                QVK_LOG_INFO << "Namespace id hidden for Non-NVMe drive";
                continue;
            }
            const auto row = subJobs.find(asked);
            if (row != subJobs.end()) {
                if (Job* subJob = row->second.get()) {
                    subRequest->attribute(constants::XML_ATTRIBUTE_NAME) = subJob->getName();
                    // The objects are cleared first so the sub-job sees only the one property
                    // added next, not what the listing's request named.
                    subRequest->objects.clear();
                    addRequestedProperty(*subRequest, asked);
                    // The sub-job gets its own copy, so the next rewrite of subRequest cannot
                    // alter a request it still holds.
                    subJob->setRequest(cloneObject(*subRequest));
                    subJob->setDevices({device});
                    core::xml::XmlObject subOutput;
                    core::Status subStatus;
                    // Its status is dropped: only the attributes it wrote reach this drive's list.
                    subJob->run(subStatus, subOutput).ignore(); // a sub-job speaks through what it lists
                    for (const core::Property& property : jobs::attributesOf(subOutput)) {
                        listed.add(property);
                    }
                }
            } else if (const auto found = device->properties.find(key); found != device->properties.end()) {
                // The stored value is never listed for this key; the drive shows the
                // driveNoLongerSupported message as a string instead.
                if (key == props::Orvanta().getKey()) {
                    core::Property orvanta(key, props::Orvanta().getDisplayName(), core::property_types::string());
                    orvanta.setString(core::status::driveNoLongerSupported().message());
                    listed.add(orvanta);
                } else {
                    listed.add(found->second);
                }
            }
            // Only a named request gets placeholders. Under defaults, a property the drive lacks
            // is simply left out. ShowAll together with named properties still adds them.
            if (!named.empty() && !listed.contains(key)) {
                core::Property placeholder(key, asked.getDisplayName(), core::property_types::string());
                placeholder.setString(kPropertyNotFound);
                listed.add(placeholder);
            }
        }
        std::unique_ptr<core::xml::XmlObject> object = jobs::toAttributeList(listed);
        // The key (index, family, serial) tells apart the lists of several drives in one output.
        object->attribute(constants::XML_ATTRIBUTE_KEY) = keyOf(*device);
        output.objects.push_back(std::move(object));
    }
    return status;
}

// Lists every selected drive in full through toXmlDevice, whatever properties the request named.
// The result is not stored through setResult here.
core::Status VoraxSSDJob::runMethod(core::Status& status, core::xml::XmlObject& output)
{
    status = core::status::completedSuccessfully();
    output.attribute(constants::XML_ATTRIBUTE_NAME) = kDeviceDumpName;
    output.attribute(constants::XML_ATTRIBUTE_KEY) = kDeviceDumpName;
    for (const std::shared_ptr<core::Device>& device : devices) {
        output.objects.push_back(core::xml::convert::toXmlDevice(*device));
    }
    QVK_LOG_INFO << status.toString();
    return status;
}

} // namespace qvk::interfaces::qvki
