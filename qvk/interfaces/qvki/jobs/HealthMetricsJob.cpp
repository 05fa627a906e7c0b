/*
 * Reports health properties for each selected drive. Without named keys, the fixed default list is
 * asked. Each drive's asked keys seed a PropertyMap that HealthMetrics fills, and inAskedOrder
 * turns the filled map back into a list in request order. A single drive's properties go straight
 * into the output; with several drives, each gets its own object keyed by family and serial
 * number. The request template lists only the defaults marked for it, sorted.
 */
#include "qvk/interfaces/qvki/jobs/HealthMetricsJob.h"

#include <algorithm>
#include <vector>

#include "qvk/core/BrandNames.h"
#include "qvk/core/Device.h"
#include "qvk/core/JobConstants.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/XmlConstants.h"
#include "qvk/core/XmlConverter.h"
#include "qvk/core/XmlElement.h"
#include "qvk/features/health_metrics/HealthMetrics.h"
#include "qvk/interfaces/qvki/jobs/JobOutput.h"
#include "qvk/interfaces/qvki/jobs/JobProperties.h"

namespace qvk::interfaces::qvki {

namespace props = core::properties;

namespace {

// A property definition, plus whether it is shown in the request template; every entry is asked by
// default either way.
struct HealthKey {
    core::Property (*definition)();
    bool inTemplate;
};

// The keys asked when a request names none, in this order.
const HealthKey kDefaultKeys[] = {
    {props::Temperature_2, true},
    {props::PowerOnHours_2, true},
    {props::UnsafeShutdowns_2, true},
    {props::ProgramFailCount, true},
    {props::EraseFailCount, true},
    {props::AverageNandEraseCycles, true},
    {props::MinNandEraseCycles, true},
    {props::MaxNandEraseCycles, true},
    {props::EndToEndErrorDetectionCount, true},
    {props::CrcErrorCount, true},
    {props::ThermalThrottleCount, true},
    {props::ThermalThrottleStatus, true},
    {props::DeviceStatus, true},
    {props::EnduranceAnalyzer, true},
    {props::PercentageUsed, true},
    {props::AvailableSpare_2, true},
    {props::ErrorInfoLogEntries, true},
    {props::HighestLifetimeTemperature, true},
    {props::LowestLifetimeTemperature, true},
    {props::MediaErrors_2, true},
    {props::PowerCycles_2, true},
    {props::SpecifiedPCBMaxOperatingTemp, true},
    {props::SpecifiedPCBMinOperatingTemp, true},
    {props::AvailableSpareBelowThreshold, false},
    {props::TemperatureThresholdExceeded, false},
    {props::ReliabilityDegraded, false},
    {props::ReadOnlyMode, false},
    {props::MemoryBackupDeviceFailed, false},
};

// What the feature filled in, in the order the keys were asked; anything the feature
// added beyond them follows in key order.
jobs::OrderedProperties inAskedOrder(const jobs::OrderedProperties& asked, const core::PropertyMap& filled)
{
    // Example: with A, B, C asked and A, C, X filled, the result is A, C, X; B is absent, and X
    // follows because it was never asked.
    jobs::OrderedProperties ordered;
    for (const core::Property& key : asked) {
        const auto found = filled.find(key.getKey());
        if (found != filled.end()) {
            ordered.add(found->second);
        }
    }
    std::vector<core::Property> rest;
    for (const auto& entry : filled) {
        // Membership is by key, so an extra the feature returned under an asked key is not added
        // twice.
        if (!ordered.contains(entry.first)) {
            rest.push_back(entry.second);
        }
    }
    // Extras are ordered by Property's own comparison, making their order independent of the map's
    // iteration.
    std::sort(rest.begin(), rest.end());
    for (const core::Property& property : rest) {
        ordered.add(property);
    }
    return ordered;
}

} // namespace

HealthMetricsJob::HealthMetricsJob() : Job(constants::FEATURE_HEALTH_METRICS) {}

HealthMetricsJob::~HealthMetricsJob() = default;

std::unique_ptr<Job> HealthMetricsJob::clone() const
{
    return cloneOf(*this);
}

std::unique_ptr<core::xml::XmlObject> HealthMetricsJob::requestTemplate() const
{
    // Only entries marked inTemplate are listed, and sorted, unlike the default ask order; the
    // last five defaults are asked but never shown.
    std::vector<core::Property> listed;
    for (const HealthKey& key : kDefaultKeys) {
        if (key.inTemplate) {
            listed.push_back(key.definition());
        }
    }
    std::sort(listed.begin(), listed.end());
    auto object =
        job_output::requestTemplate(constants::FEATURE_HEALTH_METRICS, constants::JOB_TYPE_GET_PROPERTIES, {});
    for (const core::Property& property : listed) {
        object->properties.push_back(core::xml::convert::toXmlProperty(property));
    }
    return object;
}

core::Status HealthMetricsJob::getProperties(core::Status& status, core::xml::XmlObject& output)
{
    status = core::status::completedSuccessfully();
    for (const std::shared_ptr<core::Device>& device : devices) {
        // Reset per drive, so the returned status is the last drive's, not the worst.
        status = core::status::completedSuccessfully();
        const std::string serialNumber = device->getString(props::SerialNumber());
        QVK_LOG_DEBUG << "Device SN = " << serialNumber;
        jobs::OrderedProperties asked = jobs::requestedProperties(*request);
        if (asked.empty()) {
            for (const HealthKey& key : kDefaultKeys) {
                asked.add(key.definition());
            }
        }
        core::PropertyMap filled;
        // Seeding every asked key means each one appears in the output, even if the feature leaves
        // it unfilled.
        for (const core::Property& property : asked) {
            filled.add(property);
        }
        features::health_metrics::HealthMetrics health(device);
        health.setHealthObject();
        status = health.getHealthProperties(filled);
        std::unique_ptr<core::xml::XmlObject> object = jobs::toAttributeList(inAskedOrder(asked, filled));
        // A single drive's properties go flat into the output; several drives each get an object
        // keyed like "<family> <serial>", with MARKETING_GENERIC standing in for an empty family.
        if (devices.size() == 1) {
            for (auto& property : object->properties) {
                output.properties.push_back(std::move(property));
            }
        } else {
            std::string family = device->getString(props::ProductFamily());
            if (family.empty()) {
                family = constants::MARKETING_GENERIC;
            }
            object->attribute(constants::XML_ATTRIBUTE_KEY) = family + " " + serialNumber;
            output.objects.push_back(std::move(object));
        }
    }
    // With no drives, the output holds only a noDeviceSelected status object.
    if (devices.empty()) {
        status = core::status::noDeviceSelected();
        output.objects.push_back(core::xml::convert::toXmlStatus(status));
    }
    QVK_LOG_INFO << status.toString();
    return status;
}

} // namespace qvk::interfaces::qvki
