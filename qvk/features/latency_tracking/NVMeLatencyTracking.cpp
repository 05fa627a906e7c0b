/*
 * Controls latency tracking on NVMe drives with a vendor feature and reads the statistics from
 * vendor logs. canRun refuses products on an exclusion list and devices with the SMI property set,
 * and every other operation runs only after it passes. isEnabled and setLatencyTracking send Get
 * and Set Features for feature E2h. parse and getBinary build an NVMeGetLog_LatencyTracking for
 * reads or writes, check that it can run, send it and take its XML or its bytes. Only
 * setLatencyTracking and parse record their status.
 */
#include "qvk/features/latency_tracking/NVMeLatencyTracking.h"

#include <utility>

#include "qvk/core/Device.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/XmlElement.h"
#include "qvk/features/nvme_features/NVMeFeature.h"
#include "qvk/features/nvme_features/ProductGates.h"
#include "qvk/features/nvme_get_log/NVMeGetLog_LatencyTracking.h"
#include "qvk/features/product_identifiers/ProductLists.h"

namespace qvk::features::latency_tracking {

namespace {

using nvme_features::NVMeFeature;
using nvme_get_log::NVMeGetLog_LatencyTracking;

constexpr std::uint8_t kLatencyTrackingFeature = 0xE2;

} // namespace

NVMeLatencyTracking::NVMeLatencyTracking(std::shared_ptr<core::Device> device)
    : LatencyTrackingInterface(std::move(device))
{}

NVMeLatencyTracking::~NVMeLatencyTracking() = default;

core::Status NVMeLatencyTracking::canRun()
{
    // Returns without recording, so the callers that do record (setLatencyTracking and parse)
    // carry this answer into the last status.
    if (nvme_features::productContainsAny(*device,
                                          product_identifiers::product_lists::nvmeLatencyTrackingExcludedProducts) ||
        device->getBool(core::properties::SMI())) {
        return core::status::featureNotSupportedByDrive();
    }
    return core::status::completedSuccessfully();
}

core::Status NVMeLatencyTracking::isEnabled(bool& enabled)
{
    QVK_SCOPE_TRACE();
    core::Status status = canRun();
    if (status == core::status::completedSuccessfully()) {
        // A fresh feature object is built on each call, so nothing from an earlier Get or Set is
        // kept.
        NVMeFeature feature(device, kLatencyTrackingFeature, 0);
        status = feature.sendGetFeature();
        const core::Payload& completion = feature.getCompletionResult();
        // The completion entry is 16 bytes; anything shorter holds no dword 0.
        if (status == core::status::completedSuccessfully() && completion.size() >= sizeof(int)) {
            // Dword 0 is read from the first sizeof(int) bytes, and only the value 1 reads as
            // enabled. A short completion leaves enabled unchanged while still returning success.
            enabled = *completion.safeCast<int>() == 1;
        }
    }
    return status;
}

core::Status NVMeLatencyTracking::setLatencyTracking(bool enable)
{
    QVK_SCOPE_TRACE();
    core::Status status = canRun();
    if (status == core::status::completedSuccessfully()) {
        NVMeFeature feature(device, kLatencyTrackingFeature, 0);
        feature.parameters.setInt32(core::properties::DWORD11(), enable ? 1 : 0);
        status = feature.sendSetFeature();
    }
    return recordStatus(status);
}

core::Status NVMeLatencyTracking::parse(bool read, std::unique_ptr<core::xml::XmlObject>& out,
                                        std::uint8_t logSpecificField)
{
    QVK_SCOPE_TRACE();
    core::Status status = canRun();
    if (status == core::status::completedSuccessfully()) {
        NVMeGetLog_LatencyTracking log(device, read);
        // The field is stored on the log object before its canRun, and copied into the command
        // parameters only once that canRun passes.
        log.logSpecificField = logSpecificField;
        status = log.canRun();
        if (status == core::status::completedSuccessfully()) {
            log.parameters.setUint8(core::properties::LogSpecificField(), logSpecificField);
            // sendCommand runs only when the log's own canRun succeeded, and toXmlObject then
            // decodes what it fetched.
            status = log.sendCommand();
        }
        if (status == core::status::completedSuccessfully()) {
            out = log.toXmlObject();
        }
    }
    return recordStatus(status);
}

core::Status NVMeLatencyTracking::getBinary(bool read, core::Payload& out)
{
    QVK_SCOPE_TRACE();
    out = core::Payload();
    core::Status status = canRun();
    if (status == core::status::completedSuccessfully()) {
        NVMeGetLog_LatencyTracking log(device, read);
        status = log.canRun();
        if (status == core::status::completedSuccessfully()) {
            status = log.sendCommand();
        }
        if (status == core::status::completedSuccessfully()) {
            out = log.getBinary();
        }
    }
    return status;
}

core::Status NVMeLatencyTracking::parseReadLatency(std::unique_ptr<core::xml::XmlObject>& out,
                                                   std::uint8_t logSpecificField)
{
    // read = true selects the read-command log; the same parse serves both directions.
    return parse(true, out, logSpecificField);
}

core::Status NVMeLatencyTracking::parseWriteLatency(std::unique_ptr<core::xml::XmlObject>& out,
                                                    std::uint8_t logSpecificField)
{
    return parse(false, out, logSpecificField);
}

core::Status NVMeLatencyTracking::getReadLatencyBinary(core::Payload& out)
{
    return getBinary(true, out);
}

core::Status NVMeLatencyTracking::getWriteLatencyBinary(core::Payload& out)
{
    return getBinary(false, out);
}

} // namespace qvk::features::latency_tracking
