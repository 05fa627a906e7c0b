#pragma once

#include <memory>

#include "qvk/core/Payload.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/features/nvme_get_log/NVMeGetLog.h"
#include "qvk/features/smart/SmartAttribute.h"

namespace qvk::features::nvme_get_log {

// The maker's vendor SMART attribute log of NVMe drives (CAh, 516 bytes): 43 entries of
// 12 bytes with the one-byte attribute identifiers of ATA SMART.
class NVMeGetLog_SMARTAttribute : public NVMeGetLog {
public:
    explicit NVMeGetLog_SMARTAttribute(std::shared_ptr<core::Device> device);
    ~NVMeGetLog_SMARTAttribute() override;

    static std::unique_ptr<NVMeGetLog_SMARTAttribute> create(std::shared_ptr<core::Device> device);

    // The records of the data held, in entry order; nothing before a successful read.
    smart::SmartAttributes getSmartAttributes() const;
    // "SMART Attributes" with one "SMART Attribute" object per record, keyed by its ID.
    std::unique_ptr<core::xml::XmlObject> toXmlObject() override;

    // The records of a log: every whole 12-byte entry whose identifier is not 0.
    static smart::SmartAttributes decodeAttributes(const core::Payload& log, const core::PropertyMap& deviceProperties);
};

} // namespace qvk::features::nvme_get_log
