#pragma once

#include <memory>
#include <string>

#include "qvk/core/Logging.h"
#include "qvk/core/ProductIdentifier.h"

namespace qvk::features::product_identifiers::vorax_ssd {

// Decides for every scanned drive whether it is one of the maker's, which product and
// marketing name it carries, and the capabilities and capacity derived from that. It
// keeps no state: one registered instance serves every device.
class ProductIdentifier : public core::ProductIdentifier {
public:
    ProductIdentifier() = default;
    ~ProductIdentifier() override;

    // The status of the native maximum LBA read; everything else the identification
    // decides is recorded in the device's properties.
    core::Status identify(core::Device& device) override;
    std::unique_ptr<core::ProductIdentifier> clone() const override;
    using core::ProductIdentifier::copyFrom;
    virtual void copyFrom(const ProductIdentifier& other);

    // The catalogue's 130 groups in order, every one of them.
    void matchProductGroups(core::Device& device);
    // The product code and form factor of an 18-character serial number of an older
    // drive make it a drive of the second brand, with the family of its code.
    void detectSerialNumber(core::Device& device);

private:
    // The capability, vendor-area and capacity properties; the status of the native
    // maximum LBA read. The steps of identify, which log at site.
    core::Status deriveProperties(const core::LogSite& site, core::Device& device, const std::string& product,
                                  bool smi);
};

// A re-branded drive's marketing name, where the platform can ask the drive for it.
void UpdateMarketingStringForReSKU(core::Device& device, std::string& marketingString);

} // namespace qvk::features::product_identifiers::vorax_ssd
