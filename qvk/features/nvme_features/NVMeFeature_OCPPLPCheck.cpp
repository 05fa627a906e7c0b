/*
 * Reads and sets the OCP PLP health check interval (C6h). getProperties turns the interval from
 * the get completion into one sentence whose wording depends on the "Select" parameter.
 * setCheckInterval first checks OCP support through canRun, then validates the new interval,
 * places it in dword 11 and issues the set.
 */
#include <string>
#include <utility>

#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/features/nvme_features/NVMeFeature_OCP.h"

namespace qvk::features::nvme_features {

NVMeFeature_OCPPLPCheck::NVMeFeature_OCPPLPCheck(std::shared_ptr<core::Device> device)
    : NVMeFeature(std::move(device), 0xC6, 0, NamespaceOfDevice{})
{
    parameters.setUint32(core::properties::NamespaceId(), 0);
    // Save is on from construction, so setCheckInterval's sets carry it without touching it
    // themselves.
    parameters.setBool(core::properties::Save(), true);
}

core::Status NVMeFeature_OCPPLPCheck::canRun()
{
    const core::Status status = canRunOcp();
    QVK_LOG_INFO << status.toString();
    return recordStatus(status);
}

core::Status NVMeFeature_OCPPLPCheck::getProperties(core::PropertyMap& properties)
{
    // A completion shorter than the get structure cannot be read, so no property is reported.
    if (completionResult.size() < sizeof(NVME_OCPPLPCHECK_GET_FEATURE)) {
        return core::status::failedToRetrieveData();
    }
    const std::uint32_t interval = completionResult.safeCast<NVME_OCPPLPCHECK_GET_FEATURE>()->bits.intervalMinutes;
    const std::uint32_t select = parameters.getUint8(core::properties::Select());
    QVK_LOG_INFO << "Selection: " << select;
    QVK_LOG_INFO << "PLP Interval Value: " << interval;
    const std::string minutes = std::to_string(interval) + " minute(s).";
    std::string text;
    // Select 0, 1 and 2 report the current, default and saved interval, with 0 shown as disabled.
    // Select 3 yields the capability sentence only for a value of exactly 5. Any other select
    // returns success without setting the property.
    switch (select) {
    case 0:
        text =
            interval > 0 ? "PLP Health Check Interval is currently " + minutes : "PLP Health Check currently disabled.";
        break;
    case 1:
        text = interval > 0 ? "PLP Health Check Interval factory default is " + minutes
                            : "PLP Health Check factory default is disabled.";
        break;
    case 2:
        text = interval > 0 ? "PLP Health Check Interval saved state is " + minutes
                            : "PLP Health Check saved state is disabled.";
        break;
    case 3:
        text =
            interval == 5 ? "This feature is saveable, changeable and not namespace specific." : "Property not found";
        break;
    default:
        return core::status::completedSuccessfully();
    }
    properties.setString(core::properties::PLPCheckInterval(), text);
    return core::status::completedSuccessfully();
}

core::Status NVMeFeature_OCPPLPCheck::setCheckInterval(std::uint32_t interval)
{
    QVK_LOG_INFO << "Input interval = " << interval;
    // Support is checked first, so an unsupported drive gets canRun's status even for an
    // out-of-range interval.
    const core::Status status = canRun();
    if (status != core::status::completedSuccessfully()) {
        return status;
    }
    if (interval > kLongestInterval) {
        core::Status refused = core::status::invalidArguments();
        refused.setMessage(refused.message() + " Maximum allowed interval interval is " +
                           std::to_string(kLongestInterval) + " minutes.");
        return refused;
    }
    // The interval occupies bits 31:16 of dword 11, so 60 minutes becomes 0x003C0000; the lower 16
    // bits are written as zero.
    parameters.setUint32(core::properties::DWORD11(), interval << 16);
    return sendSetFeature();
}

} // namespace qvk::features::nvme_features
