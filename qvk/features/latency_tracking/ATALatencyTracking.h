#pragma once

#include <cstdint>
#include <memory>

#include "qvk/features/latency_tracking/LatencyTracking.h"

namespace qvk::features::latency_tracking {

// Latency tracking of the maker's SATA drives: SCT feature D804h switches it (1 on, 0
// off); SCT data tables C005h (reads) and C006h (writes) hold a version and four groups
// of 32-bit latency buckets in their first 480 bytes.
class ATALatencyTracking : public LatencyTrackingInterface {
public:
    // The table bytes that are decoded and handed out.
    static constexpr std::uint32_t statisticsBytes = 480;

    explicit ATALatencyTracking(std::shared_ptr<core::Device> device);
    ~ATALatencyTracking() override;

    // The SCT gates, then the products that track latencies. Records nothing.
    core::Status canRun() override;
    core::Status isEnabled(bool& enabled) override;
    // The log-specific field means nothing to these drives.
    core::Status parseReadLatency(std::unique_ptr<core::xml::XmlObject>& out, std::uint8_t logSpecificField) override;
    core::Status parseWriteLatency(std::unique_ptr<core::xml::XmlObject>& out, std::uint8_t logSpecificField) override;
    core::Status getReadLatencyBinary(core::Payload& out) override;
    core::Status getWriteLatencyBinary(core::Payload& out) override;
    core::Status setLatencyTracking(bool enable) override;

    // Always replaces out: an empty root when anything failed.
    core::Status parse(bool read, std::unique_ptr<core::xml::XmlObject>& out);
    // Always replaces out: empty when anything failed.
    core::Status getBinary(bool read, core::Payload& out);

private:
    // The statistics table; success with an empty table when the drive returned none.
    core::Status readTable(bool read, core::Payload& table);
};

} // namespace qvk::features::latency_tracking
