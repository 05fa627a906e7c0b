/*
 * On Windows the re-SKU marketing query is only logged as unsupported, and the device and the
 * marketing string stay unchanged.
 */
#include "qvk/core/Logging.h"
#include "qvk/features/product_identifiers/product_identifiers_voraxssd/ProductIdentifier_VoraxSSD.h"

namespace qvk::features::product_identifiers::vorax_ssd {

void UpdateMarketingStringForReSKU(core::Device&, std::string&)
{
    QVK_LOG_INFO << "Re-SKU Command not supported on Windows";
}

} // namespace qvk::features::product_identifiers::vorax_ssd
