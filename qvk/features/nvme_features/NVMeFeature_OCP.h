#pragma once

#include <cstdint>
#include <memory>

#include "qvk/features/nvme_features/NVMeFeature.h"

// Features of the OCP cloud SSD standard; every one needs "OCPSupported".
namespace qvk::features::nvme_features {

#pragma pack(push, 1)
// Completion dword 0 of Get Features C6h.
union NVME_OCPPLPCHECK_GET_FEATURE {
    struct {
        std::uint16_t intervalMinutes;
        std::uint16_t reserved;
    } bits;
    std::uint32_t asUlong;
};
// Dword 0 (get) and dword 11 (set) of feature C7h: bits 6:0, the power state in watts.
union NVME_DSSDPOWERSTATE_FEATURE {
    std::uint32_t asUlong;
};
#pragma pack(pop)
static_assert(sizeof(NVME_OCPPLPCHECK_GET_FEATURE) == 4);
static_assert(sizeof(NVME_DSSDPOWERSTATE_FEATURE) == 4);

// C3h: clears the PCIe correctable error counters.
class NVMeFeature_PCIeCorrectable : public NVMeFeature {
public:
    explicit NVMeFeature_PCIeCorrectable(std::shared_ptr<core::Device> device);
    core::Status canRun() override;
    // "ClearCounter": true clears (bit 31), false sends 0.
    core::Status setProperty(const core::Property& property) override;
};

// C4h: the state of the IEEE 1667 silo.
class NVMeFeature_IEEESilo : public NVMeFeature {
public:
    explicit NVMeFeature_IEEESilo(std::shared_ptr<core::Device> device);
    core::Status canRun() override;
    core::Status getProperties(core::PropertyMap& properties) override;
};

// C6h: the interval of the PLP health check, in minutes (0 to 15; 0 disables it).
class NVMeFeature_OCPPLPCheck : public NVMeFeature {
public:
    static constexpr std::uint32_t kLongestInterval = 15;

    explicit NVMeFeature_OCPPLPCheck(std::shared_ptr<core::Device> device);
    core::Status canRun() override;
    core::Status getProperties(core::PropertyMap& properties) override;
    virtual core::Status setCheckInterval(std::uint32_t interval);
};

// C7h: the datacenter SSD power state, in watts (0 to 127).
class NVMeFeature_OCPDSSDPowerState : public NVMeFeature {
public:
    static constexpr std::uint32_t kHighestWatts = 127;

    explicit NVMeFeature_OCPDSSDPowerState(std::shared_ptr<core::Device> device);
    core::Status canRun() override;
    core::Status getProperties(core::PropertyMap& properties) override;
    // The property's value as text: "25", "0x19", "1A" (hexadecimal) or "25W".
    core::Status setProperty(const core::Property& property) override;
};

} // namespace qvk::features::nvme_features
