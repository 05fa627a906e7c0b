/*
 * Feature C9h, LED activity, sent with namespace 0. Its canRun refuses drives flagged SMI with
 * command-set-not-supported once the base check has passed, then logs the outcome and records it.
 */
#include <utility>

#include "qvk/core/Device.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/features/nvme_features/NVMeFeature_Vendor.h"

namespace qvk::features::nvme_features {

LEDActivity::LEDActivity(std::shared_ptr<core::Device> device) : NVMeFeature(std::move(device), 0xC9, 0) {}

std::string LEDActivity::getName()
{
    return "LED Activity";
}

core::Status LEDActivity::canRun()
{
    core::Status status = NVMeFeature::canRun();
    if (status == core::status::completedSuccessfully() && device->getBool(core::properties::SMI())) {
        status = core::status::commandSetNotSupported();
    }
    QVK_LOG_INFO << status.toString();
    return recordStatus(status);
}

} // namespace qvk::features::nvme_features
