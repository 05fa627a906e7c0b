#pragma once

#include <memory>

#include "qvk/features/nvme_get_log/NVMeGetLog.h"
#include "wire/nvme/LogPages.h"

namespace qvk::core {
class PropertyMap;
}

namespace qvk::features::nvme_get_log {

// The SMART / Health Information log as the features read it.
using NVME_SMART_HEALTH_INFORMATION = wire::nvme::HealthInformationLog;

// The SMART / Health Information log (02h, 512 bytes). Any NVMe drive may be asked for
// it, not only the maker's.
class NVMeGetLog_SMARTHealthLog : public NVMeGetLog {
public:
    explicit NVMeGetLog_SMARTHealthLog(std::shared_ptr<core::Device> device);
    ~NVMeGetLog_SMARTHealthLog() override;

    static std::unique_ptr<NVMeGetLog_SMARTHealthLog> create(std::shared_ptr<core::Device> device);

    // Success when the drive is reached through "NVME".
    core::Status canRun() override;
    // "SMART and Health Information": each decoded field under its display name.
    std::unique_ptr<core::xml::XmlObject> toXmlObject() override;
    // The twenty decoded fields; empty while fewer than 512 bytes were read.
    std::unique_ptr<core::PropertyMap> decodeSmartHealthInformation() const;
};

} // namespace qvk::features::nvme_get_log
