/*
 * Feature D9h, sent with namespace 0, turns the drive's thermal throttling off or on through bit 0
 * of dword 11, and reads the setting back from bit 0 of completion dword 0. canRun narrows the
 * base check to drives whose OEM string is either the one constant or in the thermal-throttle
 * list, then logs and records the outcome. getProperties needs a successful get first.
 */
#include <algorithm>
#include <utility>

#include "qvk/core/Device.h"
#include "qvk/core/Logging.h"
#include "qvk/core/ProductConstants.h"
#include "qvk/core/Properties.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/features/nvme_features/NVMeFeature_Vendor.h"
#include "qvk/features/product_identifiers/ProductLists.h"

namespace qvk::features::nvme_features {

NVMeFeature_DisableThermalThrottle::NVMeFeature_DisableThermalThrottle(std::shared_ptr<core::Device> device)
    : NVMeFeature(std::move(device), 0xD9, 0)
{}

core::Status NVMeFeature_DisableThermalThrottle::canRun()
{
    core::Status status = NVMeFeature::canRun();
    if (status == core::status::completedSuccessfully()) {
        const std::string oem = device->getString(core::properties::OEM());
        const auto& others = product_identifiers::product_lists::thermalThrottleCustomer;
        // An OEM string that is neither the constant nor in the list turns a base success into not
        // supported by the drive. A base failure passes through unchanged.
        if (oem != constants::CUSTOMER_KELM && std::find(others.begin(), others.end(), oem) == others.end()) {
            status = core::status::featureNotSupportedByDrive();
        }
    }
    QVK_LOG_INFO << status.toString();
    return recordStatus(status);
}

core::Status NVMeFeature_DisableThermalThrottle::setProperty(const core::Property& property)
{
    if (!(property == core::properties::DisableThermalThrottle())) {
        return core::status::invalidProperty();
    }
    // True writes dword 11 as 1 and anything else as 0. The set goes out at once, so the status
    // returned is the drive's.
    parameters.setUint32(core::properties::DWORD11(), propertyIsTrue(property) ? 1 : 0);
    parameters.setUint32(core::properties::NamespaceId(), 0);
    return sendSetFeature();
}

core::Status NVMeFeature_DisableThermalThrottle::getProperties(core::PropertyMap& properties)
{
    const auto value = dword0();
    if (!value) {
        return core::status::failedToRetrieveData();
    }
    properties.setBool(core::properties::DisableThermalThrottle(), (*value & 1) != 0);
    return core::status::completedSuccessfully();
}

} // namespace qvk::features::nvme_features
