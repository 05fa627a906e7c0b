#pragma once

#include <cstdint>
#include <memory>

#include "qvk/features/nvme_features/NVMeFeature.h"

namespace qvk::features::nvme_features {

// C1h: sets a new maximum LBA, counted in 512-byte units.
class NVMeFeature_MaxLBA : public NVMeFeature {
public:
    explicit NVMeFeature_MaxLBA(std::shared_ptr<core::Device> device);
    // Nothing to decode: code 34.
    core::Status getProperties(core::PropertyMap& properties) override;
    // Sends Set Features C1h, allowing the drive the time the change takes; each
    // command path gets its own time-out back afterwards.
    core::Status setMaxLBA(std::uint64_t lba);
};

} // namespace qvk::features::nvme_features
