#pragma once

#include <memory>

#include "qvk/features/nvme_get_log/NVMeGetLog.h"

namespace qvk::features::nvme_get_log {

// The maker's marketing description log (DDh, 512 bytes): the drive's marketing name,
// single-byte characters up to the first NUL.
class NVMeGetLogMarketingDescription : public NVMeGetLog {
public:
    explicit NVMeGetLogMarketingDescription(std::shared_ptr<core::Device> device);
    ~NVMeGetLogMarketingDescription() override;

    // "Marketing Description Log" with the "Marketing String" once 4 bytes or more were read.
    std::unique_ptr<core::xml::XmlObject> toXmlObject() override;
};

} // namespace qvk::features::nvme_get_log
