/*
 * Routes identify requests to a protocol implementation chosen when the facade is built: ATA when
 * the device supports that command set, else NVMe, else none. identify, canRun and toXmlObject
 * forward to that implementation. Every status they yield passes through report, which logs it and
 * records it as the feature's last status. Without an implementation, canRun gives
 * commandSetNotSupported and toXmlObject gives an empty object.
 */
#include "qvk/features/identify/Identify.h"

#include <utility>

#include "qvk/core/Device.h"
#include "qvk/core/Logging.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/features/identify/ATAIdentify.h"
#include "qvk/features/identify/NVMeIdentify.h"

namespace qvk::features::identify {

// The facade starts with an empty parameter map, and setIdentifyObject passes that same map to the
// implementation it creates.
Identify::Identify(std::shared_ptr<core::Device> device) : IdentifyInterface(std::move(device), core::PropertyMap())
{
    setIdentifyObject();
}

Identify::~Identify() = default;

core::Status Identify::report(const core::Status& status)
{
    QVK_LOG_INFO << "Status: " << status.toString();
    return recordStatus(status);
}

void Identify::setIdentifyObject()
{
    QVK_SCOPE_TRACE();
    // Reset first so that a device with neither command set leaves the pointer null rather than
    // keeping an older implementation.
    identifyObject_.reset();
    core::Status status = core::status::completedSuccessfully();
    if (device && device->supportsCommandSet(constants::COMMAND_SET_ATA)) {
        QVK_LOG_INFO << "Drive has ATA protocol.";
        identifyObject_ = std::make_unique<ata::Identify>(device, parameters);
    } else if (device && device->supportsCommandSet(constants::COMMAND_SET_NVME)) {
        QVK_LOG_INFO << "Drive has NVMe protocol.";
        identifyObject_ = std::make_unique<nvme::Identify>(device, parameters);
    } else {
        status = core::status::commandSetNotSupported();
    }
    report(status).ignore(); // kept as the last status; construction has no result
}

core::Status Identify::identify()
{
    QVK_SCOPE_TRACE();
    core::Status status = canRun();
    if (status == core::status::completedSuccessfully() && identifyObject_) {
        status = identifyObject_->identify();
    }
    return report(status);
}

core::Status Identify::canRun()
{
    QVK_SCOPE_TRACE();
    return report(identifyObject_ ? identifyObject_->canRun() : core::status::commandSetNotSupported());
}

std::unique_ptr<core::xml::XmlObject> Identify::toXmlObject()
{
    return identifyObject_ ? identifyObject_->toXmlObject() : core::xml::makeObject();
}

} // namespace qvk::features::identify
