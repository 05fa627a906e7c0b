/*
 * Lets a caller reset the drive's CRC error count through vendor feature D5h, on listed products
 * only. canRun adds the product check to the base check. setProperty accepts just one property
 * with a true value, then sends the set whose value was fixed at construction.
 */
#include <utility>

#include "qvk/core/Device.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/features/nvme_features/NVMeFeature_Vendor.h"
#include "qvk/features/nvme_features/ProductGates.h"
#include "qvk/features/product_identifiers/ProductLists.h"

namespace qvk::features::nvme_features {

namespace {

// What the drive takes as "reset the count".
constexpr std::uint32_t kResetValue = 2;

} // namespace

NVMeFeature_ResetCRCError::NVMeFeature_ResetCRCError(std::shared_ptr<core::Device> device)
    : NVMeFeature(std::move(device), 0xD5, kResetValue)
{}

core::Status NVMeFeature_ResetCRCError::canRun()
{
    core::Status status = NVMeFeature::canRun();
    namespace lists = product_identifiers::product_lists;
    // A product passes if it matches an entry of the exact-name list or contains an entry of the
    // second list.
    if (status == core::status::completedSuccessfully() && !productIsAny(*device, lists::resetCrcExactProducts) &&
        !productContainsAny(*device, lists::resetCrcContainedProducts)) {
        status = core::status::featureNotSupportedByDrive();
    }
    return status;
}

core::Status NVMeFeature_ResetCRCError::setProperty(const core::Property& property)
{
    // A false value is refused the same way as a foreign property, and nothing is sent; canRun is
    // not consulted here.
    if (!(property == core::properties::ResetCRCError()) || !propertyIsTrue(property)) {
        return core::status::invalidProperty();
    }
    return sendSetFeature();
}

} // namespace qvk::features::nvme_features
