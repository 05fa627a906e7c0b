/*
 * Gives each feature its own System with every hook unset, and keeps the latest progress and
 * status, passing each one on only when its hook and hookContext are both set.
 */
#include "qvk/features/Feature.h"

#include "qvk/core/System.h"

namespace qvk::features {

Feature::Feature()
    : system(createSystem()), hookContext(nullptr), progressHook(nullptr), statusHook(nullptr), cancelQuery(nullptr),
      lastProgress(0)
{}

// Delegating first sets system and clears the hooks before the parameters are copied in.
Feature::Feature(const core::PropertyMap& parameters) : Feature()
{
    this->parameters = parameters;
}

Feature::~Feature() = default;

void Feature::setProgress(std::uint8_t percent)
{
    lastProgress = percent;
    if (progressHook != nullptr && hookContext != nullptr) {
        progressHook(hookContext, percent);
    }
}

std::shared_ptr<core::System> Feature::createSystem()
{
    return std::make_shared<core::System>();
}

core::Status Feature::recordStatus(const core::Status& status)
{
    lastStatus = status;
    if (statusHook != nullptr && hookContext != nullptr) {
        statusHook(hookContext, status);
    }
    return status;
}

} // namespace qvk::features
