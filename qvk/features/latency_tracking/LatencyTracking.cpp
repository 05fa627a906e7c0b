/*
 * Dispatches latency tracking to a protocol-specific implementation chosen when the object is
 * built. setObject picks the ATA class when the device supports the ATA command set, otherwise the
 * NVMe class when the device's VoraxNVMe property is set, and otherwise leaves no implementation.
 * Each operation goes through forward, which calls canRun first and only then the implementation.
 * A missing implementation therefore yields commandSetNotSupported without touching out-arguments.
 */
#include "qvk/features/latency_tracking/LatencyTracking.h"

#include <utility>

#include "qvk/core/Device.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/core/XmlElement.h"
#include "qvk/features/latency_tracking/ATALatencyTracking.h"
#include "qvk/features/latency_tracking/NVMeLatencyTracking.h"

namespace qvk::features::latency_tracking {

LatencyTrackingInterface::LatencyTrackingInterface(std::shared_ptr<core::Device> device) : device(std::move(device)) {}

LatencyTrackingInterface::~LatencyTrackingInterface() = default;

// Both base switches go through setLatencyTracking, so an implementation need override only that
// method.
core::Status LatencyTrackingInterface::enable()
{
    return setLatencyTracking(true);
}

core::Status LatencyTrackingInterface::disable()
{
    return setLatencyTracking(false);
}

LatencyTracking::LatencyTracking(std::shared_ptr<core::Device> device) : LatencyTrackingInterface(std::move(device))
{
    setObject();
}

LatencyTracking::~LatencyTracking() = default;

void LatencyTracking::setObject()
{
    QVK_SCOPE_TRACE();
    core::Status status = core::status::completedSuccessfully();
    // Resetting before choosing means a repeated setObject on a device that matches neither
    // protocol leaves no stale implementation behind.
    latencyTrackingObject.reset();
    if (device && device->supportsCommandSet(constants::COMMAND_SET_ATA)) {
        QVK_LOG_INFO << "Drive has ATA protocol.";
        latencyTrackingObject = std::make_unique<ATALatencyTracking>(device);
    } else if (device && device->getBool(core::properties::VoraxNVMe())) {
        QVK_LOG_INFO << "Drive has NVMe protocol.";
        latencyTrackingObject = std::make_unique<NVMeLatencyTracking>(device);
    } else {
        // No device, or neither protocol: the status is recorded and logged, and every later
        // canRun answers commandSetNotSupported.
        status = core::status::commandSetNotSupported();
    }
    recordStatus(status).ignore(); // setObject reports through the last status and the hook
    QVK_LOG_INFO << "Status: " << status.toString();
}

core::Status LatencyTracking::canRun()
{
    QVK_SCOPE_TRACE();
    const core::Status status =
        latencyTrackingObject ? latencyTrackingObject->canRun() : core::status::commandSetNotSupported();
    recordStatus(status).ignore(); // returned below
    QVK_LOG_INFO << "Status: " << status.toString();
    return status;
}

template <typename Operation>
core::Status LatencyTracking::forward(Operation operation)
{
    // canRun records on this object. The operation's own result is recorded here only by the
    // callers that wrap forward in recordStatus: isEnabled, enable, disable and
    // setLatencyTracking.
    core::Status status = canRun();
    if (status == core::status::completedSuccessfully() && latencyTrackingObject) {
        status = operation(*latencyTrackingObject);
    }
    return status;
}

core::Status LatencyTracking::isEnabled(bool& enabled)
{
    QVK_SCOPE_TRACE();
    return recordStatus(forward([&](LatencyTrackingInterface& object) { return object.isEnabled(enabled); }));
}

core::Status LatencyTracking::enable()
{
    QVK_SCOPE_TRACE();
    // Reaches the implementation's enable, which in the base class calls that implementation's
    // setLatencyTracking(true).
    return recordStatus(forward([](LatencyTrackingInterface& object) { return object.enable(); }));
}

core::Status LatencyTracking::disable()
{
    QVK_SCOPE_TRACE();
    return recordStatus(forward([](LatencyTrackingInterface& object) { return object.disable(); }));
}

core::Status LatencyTracking::setLatencyTracking(bool enable)
{
    QVK_SCOPE_TRACE();
    return recordStatus(
        forward([enable](LatencyTrackingInterface& object) { return object.setLatencyTracking(enable); }));
}

core::Status LatencyTracking::parseReadLatency(std::unique_ptr<core::xml::XmlObject>& out,
                                               std::uint8_t logSpecificField)
{
    // The log-specific field is passed through unchanged, and the implementation decides whether
    // it matters.
    return forward([&](LatencyTrackingInterface& object) { return object.parseReadLatency(out, logSpecificField); });
}

core::Status LatencyTracking::parseWriteLatency(std::unique_ptr<core::xml::XmlObject>& out,
                                                std::uint8_t logSpecificField)
{
    return forward([&](LatencyTrackingInterface& object) { return object.parseWriteLatency(out, logSpecificField); });
}

core::Status LatencyTracking::getReadLatencyBinary(core::Payload& out)
{
    return forward([&](LatencyTrackingInterface& object) { return object.getReadLatencyBinary(out); });
}

core::Status LatencyTracking::getWriteLatencyBinary(core::Payload& out)
{
    return forward([&](LatencyTrackingInterface& object) { return object.getWriteLatencyBinary(out); });
}

} // namespace qvk::features::latency_tracking
