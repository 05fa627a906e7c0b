/*
 * Feature C1h sets a new maximum LBA. It splits the 64-bit value across dwords 11 and 12 and sends
 * Set Features under a longer device time-out; there is nothing to read back.
 */
#include "qvk/features/nvme_features/NVMeFeature_MaxLBA.h"

#include <utility>

#include "qvk/core/Device.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/features/nvme_features/ProductGates.h"
#include "qvk/features/product_identifiers/ProductLists.h"

namespace qvk::features::nvme_features {

namespace {

constexpr std::int32_t kSetMaxSeconds = 30;
constexpr std::int32_t kLongSetMaxSeconds = 600;

} // namespace

NVMeFeature_MaxLBA::NVMeFeature_MaxLBA(std::shared_ptr<core::Device> device) : NVMeFeature(std::move(device), 0xC1, 0)
{}

core::Status NVMeFeature_MaxLBA::getProperties(core::PropertyMap&)
{
    return core::status::featureNotSupported();
}

core::Status NVMeFeature_MaxLBA::setMaxLBA(std::uint64_t lba)
{
    QVK_LOG_INFO << "LBA value given = " << lba;
    parameters.setUint32(core::properties::DWORD11(), static_cast<std::uint32_t>(lba));
    // Example: 0x1_0000_0010 puts 0x10 in dword 11 and 1 in dword 12.
    parameters.setUint32(core::properties::DWORD12(), static_cast<std::uint32_t>(lba >> 32));
    if (!device) {
        return sendSetFeature();
    }
    const bool longChange = productContainsAny(*device, product_identifiers::product_lists::longMaxLbaTimeoutProduct);
    // The time-out is 600 seconds for products in the long time-out list and 30 seconds otherwise.
    // The scope lasts until the function returns, so the set runs under it.
    const core::Device::TimeoutScope timeout(*device, longChange ? kLongSetMaxSeconds : kSetMaxSeconds);
    return sendSetFeature();
}

} // namespace qvk::features::nvme_features
