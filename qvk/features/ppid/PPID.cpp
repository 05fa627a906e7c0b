/*
 * Chooses a PPID implementation for the device when constructed, ATA before NVMe. getPPID and
 * setPPID reach that implementation only after canRun succeeds, and canRun applies the drive-wide
 * checks here before asking the chosen implementation.
 */
#include "qvk/features/ppid/PPID.h"

#include <utility>

#include "qvk/core/Device.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/features/ppid/PPID_ATA.h"
#include "qvk/features/ppid/PPID_NVMe.h"

namespace qvk::features::ppid {

PPIDInterface::PPIDInterface(std::shared_ptr<core::Device> device) : device(std::move(device)) {}

PPIDInterface::~PPIDInterface() = default;

PPID::PPID(std::shared_ptr<core::Device> device) : PPIDInterface(std::move(device))
{
    // The choice is made once here; a later change to the device's command sets is not seen.
    setPPIDObject();
}

PPID::~PPID() = default;

void PPID::setPPIDObject()
{
    QVK_SCOPE_TRACE();
    ppidObject.reset();
    if (device && device->supportsCommandSet(constants::COMMAND_SET_ATA)) {
        QVK_LOG_INFO << "Drive has ATA protocol.";
        ppidObject = std::make_unique<PPID_ATA>(device);
    } else if (device && device->supportsCommandSet(constants::COMMAND_SET_NVME)) {
        QVK_LOG_INFO << "Drive has NVMe protocol.";
        ppidObject = std::make_unique<PPID_NVMe>(device);
    } else {
        QVK_LOG_INFO << "Drive has an unsupported protocol.";
    }
}

core::Status PPID::canRun()
{
    QVK_SCOPE_TRACE();
    // The first failure wins: a drive without the Vorax flag, then a RAID volume, then a non-empty
    // ErrorString, then the implementation's own canRun; with none chosen the result is
    // commandSetNotSupported.
    if (!device || !device->getBool(core::properties::Vorax())) {
        return core::status::driveIsNotVoraxSsd();
    }
    if (device->getBool(core::properties::RAID())) {
        return core::status::cannotRunOnRaidVolume();
    }
    if (!device->getString(core::properties::ErrorString()).empty()) {
        return core::status::driveInDisableLogicalState();
    }
    return ppidObject ? ppidObject->canRun() : core::status::commandSetNotSupported();
}

core::Status PPID::getPPID(std::string& ppid)
{
    QVK_SCOPE_TRACE();
    const core::Status status = canRun();
    // Success means canRun reached a chosen implementation, so ppidObject is not null here; on
    // failure ppid is not touched.
    return status == core::status::completedSuccessfully() ? ppidObject->getPPID(ppid) : status;
}

core::Status PPID::setPPID(std::string ppid)
{
    QVK_SCOPE_TRACE();
    const core::Status status = canRun();
    return status == core::status::completedSuccessfully() ? ppidObject->setPPID(std::move(ppid)) : status;
}

} // namespace qvk::features::ppid
