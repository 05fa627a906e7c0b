#pragma once

#include <cstdint>
#include <memory>

#include "qvk/features/latency_tracking/LatencyTracking.h"

namespace qvk::features::latency_tracking {

// Latency tracking of the maker's NVMe drives: vendor feature E2h switches it (command
// dword 11 = 1 on, 0 off; completion dword 0 = 1 when on); logs C1h (reads) and C2h
// (writes) hold the statistics, chosen by the log-specific field.
class NVMeLatencyTracking : public LatencyTrackingInterface {
public:
    explicit NVMeLatencyTracking(std::shared_ptr<core::Device> device);
    ~NVMeLatencyTracking() override;

    // Refuses the products without latency tracking and SMI drives. Records nothing.
    core::Status canRun() override;
    core::Status isEnabled(bool& enabled) override;
    core::Status parseReadLatency(std::unique_ptr<core::xml::XmlObject>& out, std::uint8_t logSpecificField) override;
    core::Status parseWriteLatency(std::unique_ptr<core::xml::XmlObject>& out, std::uint8_t logSpecificField) override;
    core::Status getReadLatencyBinary(core::Payload& out) override;
    core::Status getWriteLatencyBinary(core::Payload& out) override;
    core::Status setLatencyTracking(bool enable) override;

    // out is replaced only on success.
    core::Status parse(bool read, std::unique_ptr<core::xml::XmlObject>& out, std::uint8_t logSpecificField);
    // Read with log-specific field 0; out is empty when anything failed.
    core::Status getBinary(bool read, core::Payload& out);
};

} // namespace qvk::features::latency_tracking
