#include "qvk/features/nvme_get_log/NVMeGetLog_SMARTHealthLog.h"

#include <utility>

#include "qvk/core/Device.h"
#include "qvk/core/Logging.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/TransportConstants.h"

namespace qvk::features::nvme_get_log {

namespace {

constexpr std::uint8_t kLogId = 0x02;
constexpr std::uint16_t kNumDWORDs = 127;
constexpr char kLogName[] = "SmartHealthInfo";

} // namespace

NVMeGetLog_SMARTHealthLog::NVMeGetLog_SMARTHealthLog(std::shared_ptr<core::Device> device)
    : NVMeGetLog(std::move(device), kLogId, kNumDWORDs, kLogName)
{}

NVMeGetLog_SMARTHealthLog::~NVMeGetLog_SMARTHealthLog() = default;

std::unique_ptr<NVMeGetLog_SMARTHealthLog> NVMeGetLog_SMARTHealthLog::create(std::shared_ptr<core::Device> device)
{
    return std::make_unique<NVMeGetLog_SMARTHealthLog>(std::move(device));
}

core::Status NVMeGetLog_SMARTHealthLog::canRun()
{
    QVK_SCOPE_TRACE();
    core::Status status = core::status::completedSuccessfully();
    if (!device || !device->supportsCommandSet(constants::COMMAND_SET_NVME)) {
        status = core::status::commandSetNotSupported();
    }
    return recordStatus(status);
}

} // namespace qvk::features::nvme_get_log
