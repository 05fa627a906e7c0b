#pragma once

#include <memory>

#include "qvk/features/nvme_get_log/NVMeGetLog.h"

namespace qvk::features::nvme_get_log {

// The SMART / Health Information log (02h, 512 bytes). Any NVMe drive may be asked for
// it, not only the maker's.
class NVMeGetLog_SMARTHealthLog : public NVMeGetLog {
public:
    explicit NVMeGetLog_SMARTHealthLog(std::shared_ptr<core::Device> device);
    ~NVMeGetLog_SMARTHealthLog() override;

    static std::unique_ptr<NVMeGetLog_SMARTHealthLog> create(std::shared_ptr<core::Device> device);

    // Success when the drive is reached through "NVME".
    core::Status canRun() override;
};

} // namespace qvk::features::nvme_get_log
