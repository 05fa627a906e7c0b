#pragma once

#include <cstdint>
#include <memory>

#include "qvk/core/Payload.h"
#include "qvk/core/Status.h"
#include "qvk/features/Feature.h"

namespace qvk::core {
class Device;
namespace xml {
class XmlObject;
}
} // namespace qvk::core

namespace qvk::features::latency_tracking {

// Switches a drive's own tracking of command latencies and reads the statistics it
// gathered, for read and for write commands, as XML or as raw bytes.
class LatencyTrackingInterface : public Feature {
public:
    explicit LatencyTrackingInterface(std::shared_ptr<core::Device> device);
    ~LatencyTrackingInterface() override;

    virtual core::Status canRun() = 0;
    // enabled is written only on success.
    virtual core::Status isEnabled(bool& enabled) = 0;
    virtual core::Status enable();
    virtual core::Status disable();
    // logSpecificField chooses the statistics where the drive keeps several.
    virtual core::Status parseReadLatency(std::unique_ptr<core::xml::XmlObject>& out,
                                          std::uint8_t logSpecificField) = 0;
    virtual core::Status parseWriteLatency(std::unique_ptr<core::xml::XmlObject>& out,
                                           std::uint8_t logSpecificField) = 0;
    virtual core::Status getReadLatencyBinary(core::Payload& out) = 0;
    virtual core::Status getWriteLatencyBinary(core::Payload& out) = 0;
    virtual core::Status setLatencyTracking(bool enable) = 0;

protected:
    std::shared_ptr<core::Device> device;
};

// Latency tracking through the protocol the drive speaks: ATA first, then the maker's
// NVMe drives. Every operation checks canRun first; out-arguments are left as they were
// when it refuses.
class LatencyTracking : public LatencyTrackingInterface {
public:
    // Chooses the implementation.
    explicit LatencyTracking(std::shared_ptr<core::Device> device);
    ~LatencyTracking() override;

    void setObject();
    core::Status canRun() override;
    core::Status isEnabled(bool& enabled) override;
    core::Status enable() override;
    core::Status disable() override;
    core::Status parseReadLatency(std::unique_ptr<core::xml::XmlObject>& out, std::uint8_t logSpecificField) override;
    core::Status parseWriteLatency(std::unique_ptr<core::xml::XmlObject>& out, std::uint8_t logSpecificField) override;
    core::Status getReadLatencyBinary(core::Payload& out) override;
    core::Status getWriteLatencyBinary(core::Payload& out) override;
    // As enable or disable.
    core::Status setLatencyTracking(bool enable) override;

private:
    // canRun, then the operation on the implementation.
    template <typename Operation>
    core::Status forward(Operation operation);

    std::unique_ptr<LatencyTrackingInterface> latencyTrackingObject;
};

} // namespace qvk::features::latency_tracking
