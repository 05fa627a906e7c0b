/*
 * Defines one function for each catalogue group, named by the group's three-digit number, which
 * applies that group of the shared catalogue to a device.
 */
#include "qvk/features/product_identifiers/ProductGroups.h"

#include "qvk/features/product_identifiers/ProductCatalogue.h"

namespace qvk::features::product_identifiers::vorax_ssd {

// The number goes to group(), which throws out_of_range if the catalogue holds fewer groups than
// the list names.
#define QVK_DEFINE_PRODUCT_GROUP(padded, number)                                                                       \
    void matchProductGroup##padded(core::Device& device)                                                               \
    {                                                                                                                  \
        matchProductGroup(device, productCatalogue().group(number));                                                   \
    }
QVK_PRODUCT_GROUPS(QVK_DEFINE_PRODUCT_GROUP)
#undef QVK_DEFINE_PRODUCT_GROUP

} // namespace qvk::features::product_identifiers::vorax_ssd
