#pragma once

#include <cstdint>
#include <memory>

#include "qvk/core/PropertyMap.h"
#include "qvk/core/Status.h"

namespace qvk::core {
class System;
}

namespace qvk::features {

// The base of every device feature: its input parameters, operating-system facts,
// the hooks through which a running job follows it, and the status of its last
// operation. Every concrete feature holds, after these, the device it works on.
//
// Every public operation of a feature opens a scope trace, computes its status,
// and ends with `return recordStatus(status);`.
class Feature {
public:
    using ProgressHook = void (*)(void* context, std::uint8_t percent);
    using StatusHook = void (*)(void* context, const core::Status& status);
    using CancelQuery = bool (*)(void* context);

    Feature();
    explicit Feature(const core::PropertyMap& parameters);
    virtual ~Feature();

    // Stores percent and tells the progress hook, when both it and the context are set.
    void setProgress(std::uint8_t percent);

    // A new System for one feature.
    static std::shared_ptr<core::System> createSystem();

    // Keyed by the feature property names.
    core::PropertyMap parameters;
    std::shared_ptr<core::System> system;
    // Handed back as the first argument of every hook; the job interface stores the job here.
    void* hookContext;
    ProgressHook progressHook;
    StatusHook statusHook;
    // Whether the job was asked to stop.
    CancelQuery cancelQuery;
    std::uint8_t lastProgress;
    core::Status lastStatus;

protected:
    // Keeps status as the last status, tells the status hook when both it and the
    // context are set, and returns status.
    core::Status recordStatus(const core::Status& status);
};

} // namespace qvk::features
