/*
 * Collects every status a feature's hook reports, by pointing the feature's hook context at the
 * recorder and its hook at a static function that casts that context back.
 */
#pragma once

#include <vector>

#include "qvk/core/Status.h"
#include "qvk/features/Feature.h"

namespace marlux::testing {

// The statuses a feature's hook was called with.
class HookRecorder {
public:
    void attach(qvk::features::Feature& feature)
    {
        // The raw pointer ties the recorder's life to every later hook call the feature makes.
        feature.hookContext = this;
        feature.statusHook = &HookRecorder::record;
    }
    std::vector<qvk::core::Status> statuses;

private:
    static void record(void* context, const qvk::core::Status& status)
    {
        static_cast<HookRecorder*>(context)->statuses.push_back(status);
    }
};

} // namespace marlux::testing
