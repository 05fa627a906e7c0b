#pragma once

#include <cstdint>
#include <memory>

#include "qvk/core/Status.h"
#include "qvk/features/Feature.h"
#include "qvk/features/sct/SCT.h"

namespace qvk::features::sct::feature_control {

// Reads or sets the state of one SCT feature (fixed at construction) of the maker's
// SATA drives with SCT Feature Control: the power governor's D001h-D004h, latency
// tracking's D804h. The key page is built in the owned transport, whose bytes stay
// between calls.
class FeatureControl : public Feature {
public:
    FeatureControl(std::shared_ptr<core::Device> device, std::uint16_t featureCode);
    ~FeatureControl() override;

    // The drive must be one of the maker's third-generation SATA drives; then the
    // transport's gates. Records nothing on this object.
    virtual core::Status canRun();
    // Sets the state; kept across power cycles unless the VolatileFlag parameter is true.
    virtual core::Status setValue(std::uint16_t value);
    // The state the drive reports; value is written only on success.
    core::Status readValue(std::uint16_t& value);
    core::Status sendFeatureControlSct(std::uint16_t functionCode, std::uint16_t value);

    SCT sct;

private:
    std::shared_ptr<core::Device> device;
};

} // namespace qvk::features::sct::feature_control
