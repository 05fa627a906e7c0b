#pragma once

#include <memory>
#include <string>

#include "qvk/features/smart/SMARTInterface.h"

namespace qvk::features::smart {

// The SMART feature for a drive of either protocol: it builds ATA SMART for a drive
// reached through "ATA" or "SMART", otherwise NVMe SMART for one reached through
// "NVME", and forwards to it. Without either, its checks answer code 35 and its
// getters give empty results.
class SMART : public SMARTInterface {
public:
    explicit SMART(std::shared_ptr<core::Device> device);
    ~SMART() override;

    // Replaces the implementation by a new one chosen by the device's command sets; the
    // data read through the old one is lost.
    void setSmartObject();

    void setIncludeNVMeSmartHealthLog(bool value) override;
    core::Status readSmart() override;
    SmartAttributes getSmartAttributes() override;
    std::unique_ptr<SmartAttribute> getSmartAttribute(const std::string& id) override;
    core::Status canRun() override;
    // The implementation's result, not recorded here.
    core::Status resetTimedWorkloadAttributes() override;
    Binaries getBinaries() override;

private:
    std::unique_ptr<SMARTInterface> implementation;
};

} // namespace qvk::features::smart
