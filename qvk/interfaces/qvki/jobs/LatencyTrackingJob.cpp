/*
 * Runs the latency-tracking job over the devices selected on the base job. getProperties reads
 * each drive's enabled flag for the requested properties. setProperty switches tracking on or off
 * on exactly one drive. runMethod parses each drive's read or write latency statistics into
 * output, using the request's "Type" as the log-specific byte. Each call builds a new
 * LatencyTracking per device, passes its status to setResult and returns it.
 */
#include "qvk/interfaces/qvki/jobs/LatencyTrackingJob.h"

#include <cstdint>

#include "qvk/core/Device.h"
#include "qvk/core/JobConstants.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/XmlConstants.h"
#include "qvk/core/XmlConverter.h"
#include "qvk/core/XmlElement.h"
#include "qvk/features/latency_tracking/LatencyTracking.h"
#include "qvk/interfaces/qvki/jobs/JobOutput.h"
#include "qvk/interfaces/qvki/jobs/JobProperties.h"

namespace qvk::interfaces::qvki {

namespace props = core::properties;
using features::latency_tracking::LatencyTracking;

namespace {

// The Method argument handed to the drive as the log-specific field.
core::Property typeDefinition()
{
    // Only the key of this definition is used, to find "Type" among the requested properties.
    return core::Property("Type", "Type", core::property_types::uint8());
}

// The requested "Type" as the log-specific byte: 0 when absent or empty, nothing when
// its value does not fit a byte (it is refused rather than cut to another field).
bool logSpecificField(const jobs::OrderedProperties& asked, std::uint8_t& field)
{
    field = 0;
    const core::Property* type = asked.find(typeDefinition().getKey());
    if (type == nullptr || type->getSize() == 0) {
        return true;
    }
    // Every byte after the first must be zero. Data 05 00 gives field 5, while 05 01 is refused
    // rather than cut down to 5.
    for (std::uint32_t i = 1; i < type->getSize(); ++i) {
        if (type->getData()[i] != 0) {
            return false;
        }
    }
    field = type->getData()[0];
    return true;
}

} // namespace

LatencyTrackingJob::LatencyTrackingJob() : Job(constants::FEATURE_LATENCY_TRACKING) {}

LatencyTrackingJob::~LatencyTrackingJob() = default;

std::unique_ptr<Job> LatencyTrackingJob::clone() const
{
    return cloneOf(*this);
}

std::unique_ptr<core::xml::XmlObject> LatencyTrackingJob::requestTemplate() const
{
    return job_output::requestTemplate(constants::FEATURE_LATENCY_TRACKING, constants::JOB_TYPE_SET_PROPERTY,
                                       {props::LatencyTrackingEnabled()});
}

core::Status LatencyTrackingJob::getProperties(core::Status& status, core::xml::XmlObject& output)
{
    QVK_SCOPE_TRACE();
    status = core::status::completedSuccessfully();
    jobs::OrderedProperties asked = jobs::requestedProperties(*request);
    // An empty request asks for everything this job reads, which is the single enabled flag.
    if (asked.empty()) {
        asked.add(props::LatencyTrackingEnabled());
    }
    const bool wanted = asked.contains(props::LatencyTrackingEnabled().getKey());
    for (const std::shared_ptr<core::Device>& device : devices) {
        LatencyTracking tracking(device);
        jobs::OrderedProperties results;
        if (wanted) {
            bool enabled = false;
            // Each drive overwrites status, so the status returned and passed to setResult is that
            // of the last drive read. An earlier failure shows only as its failure property in
            // output.
            status = tracking.isEnabled(enabled);
            // On a failed read, readOrFailure puts a string property with the status message under
            // the flag's key.
            results.add(jobs::readOrFailure(core::Property(props::LatencyTrackingEnabled(), enabled), status));
        }
        // The properties of all drives go into output one after another, with no wrapper per
        // drive.
        jobs::appendProperties(output, results);
    }
    setResult(status);
    return status;
}

core::Status LatencyTrackingJob::setProperty(core::Status& status, const core::Property& property)
{
    QVK_SCOPE_TRACE();
    status = core::status::completedSuccessfully();
    // Both no drive and several drives give no-device-selected; switching works on a single drive
    // only.
    if (devices.size() != 1) {
        status = core::status::noDeviceSelected();
    } else {
        const std::shared_ptr<core::Device>& device = devices.front();
        QVK_LOG_DEBUG << "Device SN = " << device->getString(props::SerialNumber());
        LatencyTracking tracking(device);
        // The status stays invalid-property unless the property given is the enabled flag.
        status = core::status::invalidProperty();
        if (property == props::LatencyTrackingEnabled()) {
            QVK_LOG_INFO << "LatencyTrackingEnabled Property given.";
            // Only a true value switches tracking on; anything else switches it off.
            const bool on = property.getSize() > 0 && property.getData()[0] == 1;
            status = on ? tracking.enable() : tracking.disable();
        }
    }
    QVK_LOG_INFO << status.toString();
    setResult(status);
    return status;
}

core::Status LatencyTrackingJob::runMethod(core::Status& status, core::xml::XmlObject& output)
{
    QVK_SCOPE_TRACE();
    // Starts as invalid-arguments so that a refused Type or a missing read/write selector returns
    // exactly that.
    status = core::status::invalidArguments();
    QVK_LOG_INFO << "Number of devices = " << devices.size();
    const core::PropertyMap arguments = core::xml::convert::toPropertyMap(*request);
    std::uint8_t field = 0;
    // Type is read from the "Properties" child, while the read/write selector comes from the
    // property map of the whole request.
    const bool fieldFits = logSpecificField(jobs::requestedProperties(*request), field);
    QVK_LOG_DEBUG << "Type: " << static_cast<unsigned>(field);
    if (!fieldFits) {
        QVK_LOG_ERROR << "Type does not fit the log-specific field.";
    }
    if (!fieldFits || !arguments.contains(props::LatencyStatisticsForReadCommands())) {
        setResult(status);
        return status;
    }
    const bool reads = arguments.getBool(props::LatencyStatisticsForReadCommands().getKey());
    // The callbacks are fetched once and attached to each drive's feature before it parses.
    const JobCallbacks hooks = callbacks();
    for (const std::shared_ptr<core::Device>& device : devices) {
        const std::string serialNumber = device->getString(props::SerialNumber());
        QVK_LOG_DEBUG << "Device SN = " << serialNumber;
        LatencyTracking tracking(device);
        hooks.attachTo(tracking);
        std::unique_ptr<core::xml::XmlObject> statistics = core::xml::makeObject();
        status = reads ? tracking.parseReadLatency(statistics, field) : tracking.parseWriteLatency(statistics, field);
        // A failed parse, or one that leaves no object, is replaced by the status object. Each
        // drive therefore adds exactly one object, keyed by its serial number.
        if (status != core::status::completedSuccessfully() || !statistics) {
            statistics = core::xml::convert::toXmlStatus(status);
        }
        statistics->attribute(constants::XML_ATTRIBUTE_KEY) = serialNumber;
        output.objects.push_back(std::move(statistics));
    }
    // With no devices the loop never runs and invalid-arguments would remain; this reports the
    // missing selection instead.
    if (devices.empty()) {
        status = core::status::noDeviceSelected();
    }
    setResult(status);
    return status;
}

} // namespace qvk::interfaces::qvki
