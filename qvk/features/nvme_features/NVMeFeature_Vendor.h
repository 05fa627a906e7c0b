#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "qvk/features/nvme_features/NVMeFeature.h"

// The maker's vendor features, each gated on the drives that have it.
namespace qvk::features::nvme_features {

// C8h: the drive's SM bus address.
class NVMeFeature_SMBus : public NVMeFeature {
public:
    explicit NVMeFeature_SMBus(std::shared_ptr<core::Device> device);
    core::Status canRun() override;
    // "SMBusAddress" only: checks the address, then sends it.
    core::Status setProperty(const core::Property& property) override;
    core::Status getProperties(core::PropertyMap& properties) override;
    // Puts an address of 1 to 255 into bits 9:1 of "DWORD11"; sends nothing.
    core::Status setSMBusAddress(std::uint16_t address);
};

// C9h: LED activity, passed through raw; not on SMI drives.
class LEDActivity : public NVMeFeature {
public:
    explicit LEDActivity(std::shared_ptr<core::Device> device);
    std::string getName() override;
    core::Status canRun() override;
};

// D5h: resets the drive's CRC error count; only on the products that have it.
class NVMeFeature_ResetCRCError : public NVMeFeature {
public:
    explicit NVMeFeature_ResetCRCError(std::shared_ptr<core::Device> device);
    core::Status canRun() override;
    // "ResetCRCError" true only.
    core::Status setProperty(const core::Property& property) override;
};

// D9h: switches thermal throttling off (1) or on (0); only for two customers.
class NVMeFeature_DisableThermalThrottle : public NVMeFeature {
public:
    explicit NVMeFeature_DisableThermalThrottle(std::shared_ptr<core::Device> device);
    core::Status canRun() override;
    core::Status setProperty(const core::Property& property) override;
    core::Status getProperties(core::PropertyMap& properties) override;
};

} // namespace qvk::features::nvme_features
