#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "qvk/features/nvme_features/NVMeFeature.h"

namespace qvk::features::nvme_features {

#pragma pack(push, 1)
// Completion dword 0 of Get Features C0h: bits 6:0, the number of injections.
union NVME_OCP_ERROR_INJECTION_FEATURE {
    std::uint32_t asUlong;
};
// One configured error injection.
struct OCP_ERROR_INJECTION_TYPE {
    std::uint8_t flags; // bit 0 enabled, bit 1 single instance
    std::uint8_t reserved;
    std::uint16_t type;
    std::uint8_t typeSpecific[28];
};
#pragma pack(pop)
static_assert(sizeof(NVME_OCP_ERROR_INJECTION_FEATURE) == 4);
static_assert(sizeof(OCP_ERROR_INJECTION_TYPE) == 32);
static_assert(offsetof(OCP_ERROR_INJECTION_TYPE, type) == 2);
static_assert(offsetof(OCP_ERROR_INJECTION_TYPE, typeSpecific) == 4);

// C0h: lists the error injections configured on the drive. Setting them is the other
// management tool's business: a set is refused.
class NVMeFeature_OCPErrorInjection : public NVMeFeature {
public:
    explicit NVMeFeature_OCPErrorInjection(std::shared_ptr<core::Device> device);
    core::Status canRun() override;
    // An "Error Injection Info" object holding the count and one object per injection.
    core::Status toXmlObject(std::unique_ptr<core::xml::XmlObject>& object) override;
    // Always code 17; nothing is sent.
    core::Status sendSetFeature() override;
    static std::string getErrorTypeName(std::uint16_t type);
};

} // namespace qvk::features::nvme_features
