// The Windows reset request of the NVMe controller reset: a bus reset of the drive's
// adapter port, or the driver-private controller reset of a member behind the
// enterprise RAID driver.
#include <cstdint>
#include <memory>

#include "platform/win32/Scsi.h"
#include "qvk/commands/commands_generic_ioctl/Commands_Generic_IOCTL.h"
#include "qvk/core/CommandTransaction.h"
#include "qvk/core/Device.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/features/nvme_reset/NVMeReset.h"
#include "wire/Endian.h"

namespace qvk::features::nvme_reset {

core::Status NVMeReset::reset()
{
    QVK_LOG_DEBUG << "Issue adapter reset.";
    core::Status status = core::status::nvmeResetFailed();
    if (!device || device->getBool(core::properties::IsDualPort())) {
        QVK_LOG_INFO << "Reset skipped due to VSXe NVMe RAID and/or Dual Port drive";
        return status;
    }
    QVK_LOG_INFO << "OS Check: WINDOWS=true";
    if (checkGenericIoctlSupport(*device) != core::status::completedSuccessfully()) {
        QVK_LOG_INFO << "NVME Reset not in supported IOCTL";
        return status;
    }
    std::shared_ptr<commands::generic_ioctl::Command> request;
    if (device->getBool(core::properties::IsCommandPathNVMeVSXe())) {
        auto controllerReset = std::make_shared<commands::generic_ioctl::OFANVMeReset>();
        // The driver reads the member disk from ReturnCode and answers in it.
        auto* header = controllerReset->inputBuffer.safeCast<SRB_IO_CONTROL>();
        wire::storeLittleEndian(reinterpret_cast<std::uint8_t*>(&header->ReturnCode), sizeof(header->ReturnCode),
                                device->getUint32(core::properties::VSXeDiskId()));
        request = controllerReset;
    } else {
        auto busReset = std::make_shared<commands::generic_ioctl::Reset>();
        busReset->inputBuffer.at(0) = static_cast<std::uint8_t>(device->getInt32(core::properties::PathID()) & 0xFF);
        request = busReset;
    }
    const core::CommandTransaction sent = device->sendCommandWithoutData(*request);
    status = sent.getStatus();
    resetSent_ = status == core::status::completedSuccessfully() || sent.answerLost();
    QVK_LOG_INFO << "Reset command sent: " << status.toString();
    return status;
}

} // namespace qvk::features::nvme_reset
