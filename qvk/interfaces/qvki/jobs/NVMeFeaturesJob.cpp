/*
 * Serves the property requests of the "NVMeFeatures" job. A table built once maps each property to
 * a feature identifier, and each job copies that table when it is constructed. createFeature turns
 * an identifier into the feature class for a drive. getProperties and setProperty look the
 * property up in the job's copy, build the feature, merge the request's parameters into it and
 * send Get or Set Features. getProperties walks every selected drive and appends each drive's
 * results to output. setProperty acts only on the first drive.
 */
#include "qvk/interfaces/qvki/jobs/NVMeFeaturesJob.h"

#include <utility>

#include "qvk/core/Device.h"
#include "qvk/core/JobConstants.h"
#include "qvk/core/Properties.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/XmlConstants.h"
#include "qvk/core/XmlConverter.h"
#include "qvk/core/XmlElement.h"
#include "qvk/features/nvme_features/NVMeFeature.h"
#include "qvk/features/nvme_features/NVMeFeature_InterruptCoalescing.h"
#include "qvk/features/nvme_features/NVMeFeature_LBARangeType.h"
#include "qvk/features/nvme_features/NVMeFeature_NativeMaxLBA.h"
#include "qvk/features/nvme_features/NVMeFeature_OCP.h"
#include "qvk/features/nvme_features/NVMeFeature_OCPErrorInjection.h"
#include "qvk/features/nvme_features/NVMeFeature_OCPReadOnlyWriteMode.h"
#include "qvk/features/nvme_features/NVMeFeature_Standard.h"
#include "qvk/features/nvme_features/NVMeFeature_TempThreshold.h"
#include "qvk/features/nvme_features/NVMeFeature_Vendor.h"
#include "qvk/features/nvme_features/NVMeFeature_VolatileWriteCache.h"
#include "qvk/interfaces/qvki/jobs/JobOutput.h"
#include "qvk/interfaces/qvki/jobs/JobProperties.h"

namespace qvk::interfaces::qvki {

namespace nf = features::nvme_features;
namespace props = core::properties;

namespace {

// Built here rather than taken from the shared definitions; a request names it by the key
// "NumberOfErrorInjections".
core::Property numberOfErrorInjections()
{
    return core::Property("NumberOfErrorInjections", "Number of Error Injections", core::property_types::uint32());
}

core::Property enable()
{
    return core::Property("Enable", "Enable", core::property_types::boolean());
}

// Copies the request's own properties into the feature's parameters; a request may so
// set "Select", "NamespaceId", "DWORD11" and the other command fields.
void applyParameters(nf::NVMeFeature& feature, const core::PropertyMap& parameters)
{
    feature.parameters.merge(parameters);
}

// The feature identifier of each property the job serves, built once: every listing job
// makes a score of these jobs, and each keeps its own copy of the table.
const std::map<core::Property, std::int32_t>& featureIdTable()
{
    // A function-local static is initialised once, even when several threads reach it. Several
    // properties share an identifier: the four arbitration properties all map to 0x01 and are read
    // through one class. NativeMaxLBA_2 and Mode both map to 0xC2, which createFeature resolves
    // per drive.
    static const std::map<core::Property, std::int32_t> byProperty = [] {
        const std::pair<core::Property, std::int32_t> table[] = {
            {props::AggregationThreshold(), 0x08},
            {props::AggregationTime(), 0x08},
            {props::ArbitrationBurst(), 0x01},
            {props::CoalescingDisable(), 0x09},
            {props::FirmwareActivationNoticesConfiguration(), 0x0B},
            {props::HighPriorityWeightArbitration(), 0x01},
            {props::InterruptVector(), 0x09},
            {props::IOCompletionQueuesRequested(), 0x07},
            {props::IOSubmissionQueuesRequested(), 0x07},
            {props::LowPriorityWeightArbitration(), 0x01},
            {props::MediumPriorityWeightArbitration(), 0x01},
            {props::NamespaceAttributeNoticesConfiguration(), 0x0B},
            {props::NativeMaxLBA_2(), 0xC2},
            {props::NVMePowerState(), 0x02},
            {props::SMARTHealthCriticalWarningsConfiguration(), 0x0B},
            {props::TelemetryLogNoticesConfiguration(), 0x0B},
            {props::TempThreshold(), 0x04},
            {props::DisableThermalThrottle(), 0xD9},
            {props::TimeLimitedErrorRecovery(), 0x05},
            {props::VolatileWriteCacheEnabled(), 0x06},
            {props::WriteAtomicityDisableNormal(), 0x0A},
            {props::SMBusAddress(), 0xC8},
            {props::ResetCRCError(), 0xD5},
            {props::Mode(), 0xC2},
            {props::ClearCounter(), 0xC3},
            {numberOfErrorInjections(), 0xC0},
            {enable(), 0xC4},
            {props::PLPCheckInterval(), 0xC6},
            {props::DSSDPowerState(), 0xC7},
        };
        // When two properties compare equal, insert keeps the first row and ignores the later one.
        std::map<core::Property, std::int32_t> rows;
        for (const auto& row : table) {
            rows.insert(row);
        }
        return rows;
    }();
    return byProperty;
}

} // namespace

// Each job gets its own copy of the shared table.
NVMeFeaturesJob::NVMeFeaturesJob() : Job(constants::FEATURE_NVME_FEATURES), featureIdByProperty(featureIdTable()) {}

NVMeFeaturesJob::~NVMeFeaturesJob() = default;

std::unique_ptr<Job> NVMeFeaturesJob::clone() const
{
    return cloneOf(*this);
}

std::unique_ptr<core::xml::XmlObject> NVMeFeaturesJob::requestTemplate() const
{
    // The template names FeatureId as its only property.
    return job_output::requestTemplate(constants::FEATURE_NVME_FEATURES, constants::JOB_TYPE_METHOD,
                                       {props::FeatureId()});
}

std::unique_ptr<nf::NVMeFeature> NVMeFeaturesJob::createFeature(std::int32_t featureId,
                                                                std::shared_ptr<core::Device> device)
{
    switch (featureId) {
    case 0x01:
        return std::make_unique<nf::NVMeFeature_Arbitration>(std::move(device));
    case 0x02:
        return std::make_unique<nf::NVMeFeature_PowerManagement>(std::move(device));
    case 0x03:
        return std::make_unique<nf::NVMeFeature_LBARangeType>(std::move(device));
    case 0x04:
        return std::make_unique<nf::NVMeFeature_TempThreshold>(std::move(device));
    case 0x05:
        return std::make_unique<nf::NVMeFeature_ErrorRecovery>(std::move(device));
    case 0x06:
        return std::make_unique<nf::NVMeFeature_VolatileWriteCache>(std::move(device));
    case 0x07:
        return std::make_unique<nf::NVMeFeature_NumberOfQueues>(std::move(device));
    case 0x08:
        return std::make_unique<nf::NVMeFeature_InterruptCoalescing>(std::move(device));
    case 0x09:
        return std::make_unique<nf::NVMeFeature_InterruptVectorConfig>(std::move(device));
    case 0x0A:
        return std::make_unique<nf::NVMeFeature_WriteAtomicity>(std::move(device));
    case 0x0B:
        return std::make_unique<nf::NVMeFeature_AsyncEventConfig>(std::move(device));
    case 0xC0:
        return std::make_unique<nf::NVMeFeature_OCPErrorInjection>(std::move(device));
    case 0xC2:
        // 0xC2 depends on the drive. A non-null device that reports OCPSupported gets the
        // read-only/write-mode class. Any other device, including a null one, gets the native max
        // LBA class.
        if (device && device->getBool(props::OCPSupported())) {
            return std::make_unique<nf::NVMeFeature_OCPReadOnlyWriteMode>(std::move(device));
        }
        return std::make_unique<nf::NVMeFeature_NativeMaxLBA>(std::move(device));
    case 0xC3:
        return std::make_unique<nf::NVMeFeature_PCIeCorrectable>(std::move(device));
    case 0xC4:
        return std::make_unique<nf::NVMeFeature_IEEESilo>(std::move(device));
    case 0xC6:
        return std::make_unique<nf::NVMeFeature_OCPPLPCheck>(std::move(device));
    case 0xC7:
        return std::make_unique<nf::NVMeFeature_OCPDSSDPowerState>(std::move(device));
    case 0xC8:
        return std::make_unique<nf::NVMeFeature_SMBus>(std::move(device));
    case 0xC9:
        return std::make_unique<nf::LEDActivity>(std::move(device));
    case 0xD5:
        return std::make_unique<nf::NVMeFeature_ResetCRCError>(std::move(device));
    case 0xD9:
        return std::make_unique<nf::NVMeFeature_DisableThermalThrottle>(std::move(device));
    default:
        // Any other identifier, such as 0xCB or 0xE2 from the default get list, gets the base
        // class with the identifier's low byte. For example, 0x1C8 would be sent as 0xC8.
        return std::make_unique<nf::NVMeFeature>(std::move(device), static_cast<std::uint8_t>(featureId & 0xFF), 0);
    }
}

std::unique_ptr<nf::NVMeFeature> NVMeFeaturesJob::createFeatureForProperty(const core::Property& property,
                                                                           std::shared_ptr<core::Device> device) const
{
    // A property missing from the table yields null; getProperties skips such a property.
    const auto found = featureIdByProperty.find(property);
    if (found == featureIdByProperty.end()) {
        return nullptr;
    }
    return createFeature(found->second, std::move(device));
}

core::Status NVMeFeaturesJob::getProperties(core::Status& status, core::xml::XmlObject& output)
{
    // With no devices selected the loop never runs and success is returned. Otherwise the returned
    // status is the last one set for the last drive's last feature, so an earlier failure is not
    // carried to the end.
    status = core::status::completedSuccessfully();
    const jobs::OrderedProperties named = jobs::requestedProperties(*request);
    // The whole request as a map, merged into every feature so its command fields reach the drive.
    const core::PropertyMap parameters = core::xml::convert::toPropertyMap(*request);

    for (const std::shared_ptr<core::Device>& device : devices) {
        // Which keys a drive is asked for depends on that drive alone, never on the
        // drives before it in the selection.
        jobs::OrderedProperties wanted = named;
        // With nothing named, only drives reporting VoraxNVMe get the full table; other drives
        // append an empty result set.
        if (named.empty() && device->getBool(props::VoraxNVMe())) {
            // Properties are added in the map's key order.
            for (const auto& row : featureIdByProperty) {
                wanted.add(row.first);
            }
        }
        jobs::OrderedProperties results;
        for (const core::Property& asked : wanted) {
            // A fresh feature is built for each property, so properties that share an identifier
            // each send their own Get Features. For example, the four arbitration properties send
            // four commands.
            std::unique_ptr<nf::NVMeFeature> feature = createFeatureForProperty(asked, device);
            if (!feature) {
                continue;
            }
            applyParameters(*feature, parameters);
            status = feature->sendGetFeature();
            if (status == core::status::completedSuccessfully()) {
                core::PropertyMap decoded;
                status = feature->getProperties(decoded);
                // The decoded map may hold sibling properties of the same feature; only the one
                // asked for is kept.
                const auto found = decoded.find(asked.getKey());
                // A successful read that lacks the asked key adds nothing.
                if (status == core::status::completedSuccessfully() && found != decoded.end()) {
                    results.add(found->second);
                }
            } else if (!named.empty() || status != core::status::featureNotSupportedByDrive()) {
                results.add(jobs::failureProperty(asked, status));
            }
        }
        // Appended for every drive, even when results is empty.
        jobs::appendProperties(output, results);
    }
    return status;
}

core::Status NVMeFeaturesJob::setProperty(core::Status& status, const core::Property& property)
{
    status = core::status::completedSuccessfully();
    // Only the first selected drive is changed.
    const std::shared_ptr<core::Device> device = devices.empty() ? nullptr : devices.front();
    if (!device) {
        status = core::status::noDeviceSelected();
        return status;
    }
    const auto found = featureIdByProperty.find(property);
    // A property outside the table is refused before any command is built.
    if (found == featureIdByProperty.end()) {
        status = core::status::invalidProperty();
        return status;
    }
    // createFeature never returns null, so no check is needed before use.
    std::unique_ptr<nf::NVMeFeature> feature = createFeature(found->second, device);
    // The request's fields are merged before the set, as in getProperties.
    applyParameters(*feature, core::xml::convert::toPropertyMap(*request));
    status = feature->setProperty(property);
    return status;
}

} // namespace qvk::interfaces::qvki
