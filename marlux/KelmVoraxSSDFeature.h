#pragma once

// The customer build's drive feature: only its return-code summary differs.

#include "marlux/VoraxSSDFeature.h"

namespace marlux::voraxssd {

class KelmVoraxSSDFeature : public VoraxSSDFeature {
public:
    KelmVoraxSSDFeature() = default;
    ~KelmVoraxSSDFeature() override = default;

    std::int32_t SummarizeReturnCode(const std::vector<std::int32_t>& codes) override;
};

} // namespace marlux::voraxssd
