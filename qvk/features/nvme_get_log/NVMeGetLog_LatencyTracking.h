#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "qvk/features/nvme_get_log/NVMeGetLog.h"

namespace qvk::features::nvme_get_log {

// The maker's latency statistics of read (C1h) or write (C2h) commands: buckets of
// command counts by latency, in the layout of the log's version (4.0, 4.1 to 4.8, 1000).
class NVMeGetLog_LatencyTracking : public NVMeGetLog {
public:
    NVMeGetLog_LatencyTracking(std::shared_ptr<core::Device> device, bool read);
    ~NVMeGetLog_LatencyTracking() override;

    // The base gates, then not on OCP or SMI drives.
    core::Status canRun() override;
    // The buckets by version; a status object inside when the data fall short.
    std::unique_ptr<core::xml::XmlObject> toXmlObject() override;
    // A copy of the log cut to its version's length; empty for an unknown version or
    // data shorter than that length.
    core::Payload getBinary() const;
    // The name of bucket k (1 to 1216) of versions 4.1 to 4.8: its latency range.
    static std::string bucketName(std::uint32_t k);

    // The statistics the caller asked for (the log-specific field it sends); names them.
    std::uint8_t logSpecificField = 0;

private:
    bool read;
};

} // namespace qvk::features::nvme_get_log
