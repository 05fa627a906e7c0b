/*
 * Reads NVMe feature 06h, the volatile write cache, and reports whether the cache is enabled.
 * canRun adds a product-name exclusion on top of the base gates, and getProperties decodes dword 0
 * of the completed feature read.
 */
#include "qvk/features/nvme_features/NVMeFeature_VolatileWriteCache.h"

#include <utility>

#include "qvk/core/Device.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/features/nvme_features/ProductGates.h"
#include "qvk/features/product_identifiers/ProductLists.h"

namespace qvk::features::nvme_features {

NVMeFeature_VolatileWriteCache::NVMeFeature_VolatileWriteCache(std::shared_ptr<core::Device> device)
    : NVMeFeature(std::move(device), 0x06, 0, NamespaceOfDevice{})
{
    parameters.setUint32(core::properties::NamespaceId(), 0);
}

core::Status NVMeFeature_VolatileWriteCache::canRun()
{
    core::Status status = NVMeFeature::canRun();
    // The exclusion is tested only after the base checks succeed, so a base failure keeps its own
    // status; a product whose name contains any listed entry, in any letter case, is refused.
    if (status == core::status::completedSuccessfully() &&
        productContainsAny(*device, product_identifiers::product_lists::writeCacheExcludedProducts)) {
        status = core::status::writeCacheNotSupported();
    }
    QVK_LOG_INFO << status.toString();
    return recordStatus(status);
}

core::Status NVMeFeature_VolatileWriteCache::getProperties(core::PropertyMap& properties)
{
    // Bit 0 of dword 0 is the enable flag: 0x1 reads as enabled, 0x2 as disabled. With no dword 0
    // there is nothing to decode and retrieval fails.
    const auto value = dword0();
    if (!value) {
        return core::status::failedToRetrieveData();
    }
    properties.setBool(core::properties::VolatileWriteCacheEnabled(), (*value & 1) != 0);
    return core::status::completedSuccessfully();
}

} // namespace qvk::features::nvme_features
