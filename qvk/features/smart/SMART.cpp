/*
 * Chooses the SMART implementation for a drive by the protocols the device supports and forwards
 * each call to it. ATA or SMART support wins over NVMe when a drive reports both. When no
 * implementation exists, status calls answer commandSetNotSupported and getters return empty
 * results. canRun and readSmart record their statuses on this object, while
 * resetTimedWorkloadAttributes passes the implementation's result through unrecorded.
 */
#include "qvk/features/smart/SMART.h"

#include <utility>

#include "qvk/core/Device.h"
#include "qvk/core/Logging.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/features/smart/AtaSMART.h"
#include "qvk/features/smart/NVMeSMART.h"

namespace qvk::features::smart {

// The base takes the moved pointer, and setSmartObject then reads it back through the device
// member.
SMART::SMART(std::shared_ptr<core::Device> device) : SMARTInterface(std::move(device))
{
    setSmartObject();
}

SMART::~SMART() = default;

void SMART::setSmartObject()
{
    QVK_SCOPE_TRACE();
    core::Status status = core::status::completedSuccessfully();
    // Dropped first, so a drive with no known command set is left with no implementation.
    implementation.reset();
    if (device->supportsCommandSet(constants::COMMAND_SET_ATA) ||
        device->supportsCommandSet(constants::COMMAND_SET_SMART)) {
        QVK_LOG_INFO << "Drive has ATA protocol.";
        implementation = std::make_unique<AtaSMART>(device);
    } else if (device->supportsCommandSet(constants::COMMAND_SET_NVME)) {
        QVK_LOG_INFO << "Drive has NVMe protocol.";
        implementation = std::make_unique<NVMeSMART>(device);
    } else {
        status = core::status::commandSetNotSupported();
    }
    QVK_LOG_INFO << "Status: " << status.toString();
    // The constructor cannot return a status, so the status is only recorded.
    recordStatus(status).ignore(); // a constructor step: the status stays as the last status
}

void SMART::setIncludeNVMeSmartHealthLog(bool value)
{
    // Without an implementation the setting is dropped, and it is also not carried over when
    // setSmartObject replaces the implementation.
    if (implementation) {
        implementation->setIncludeNVMeSmartHealthLog(value);
    }
}

core::Status SMART::readSmart()
{
    QVK_SCOPE_TRACE();
    // canRun records its own status, and the final status is recorded again below.
    core::Status status = canRun();
    if (status == core::status::completedSuccessfully() && implementation) {
        status = implementation->readSmart();
    }
    return recordStatus(status);
}

SmartAttributes SMART::getSmartAttributes()
{
    return implementation ? implementation->getSmartAttributes() : SmartAttributes();
}

std::unique_ptr<SmartAttribute> SMART::getSmartAttribute(const std::string& id)
{
    return implementation ? implementation->getSmartAttribute(id) : nullptr;
}

core::Status SMART::canRun()
{
    QVK_SCOPE_TRACE();
    core::Status status = implementation ? implementation->canRun() : core::status::commandSetNotSupported();
    QVK_LOG_INFO << "Status: " << status.toString();
    return recordStatus(status);
}

core::Status SMART::resetTimedWorkloadAttributes()
{
    QVK_SCOPE_TRACE();
    return implementation ? implementation->resetTimedWorkloadAttributes() : core::status::commandSetNotSupported();
}

SMARTInterface::Binaries SMART::getBinaries()
{
    return implementation ? implementation->getBinaries() : Binaries();
}

} // namespace qvk::features::smart
