#pragma once

#include <cstdint>
#include <memory>

#include "qvk/core/Logging.h"
#include "qvk/features/nvme_features/NVMeFeature.h"

namespace qvk::features::nvme_features {

// 08h: the aggregation threshold and time; only on the maker's own driver.
class NVMeFeature_InterruptCoalescing : public NVMeFeature {
public:
    explicit NVMeFeature_InterruptCoalescing(std::shared_ptr<core::Device> device);
    core::Status canRun() override;
    core::Status getProperties(core::PropertyMap& properties) override;
    // "AggregationThreshold" or "AggregationTime".
    core::Status setProperty(const core::Property& property) override;
    // Each reads the setting and writes it back with its half changed (at most 255).
    core::Status setAggregateTime(std::uint16_t time);
    core::Status setAggregateThreshold(std::uint16_t threshold);

private:
    // Either setter, which logs at site.
    core::Status setHalf(const core::LogSite& site, std::uint16_t value, bool time);
};

} // namespace qvk::features::nvme_features
