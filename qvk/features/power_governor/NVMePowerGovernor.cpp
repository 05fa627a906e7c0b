/*
 * Runs the power governor of the maker's NVMe drives through NVMeFeature on feature C6h. getMode
 * issues Get Features and takes the mode from the completion result, and setMode puts the mode in
 * dword 11 of a Set Features. Each call builds its own NVMeFeature. getMode and setMode pass
 * through canRun first, while burst and average power are refused outright.
 */
#include "qvk/features/power_governor/NVMePowerGovernor.h"

#include <algorithm>
#include <utility>

#include "qvk/core/Device.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/features/nvme_features/NVMeFeature.h"
#include "qvk/features/product_identifiers/ProductLists.h"

namespace qvk::features::power_governor {

namespace {

namespace product_lists = product_identifiers::product_lists;
using nvme_features::NVMeFeature;

constexpr std::uint8_t kPowerGovernorFeature = 0xC6;

constexpr const char* kEightLaneTexts[] = {"40W for 8 Lane Slot power", "35W for 8 Lane Slot power",
                                           "25W for 8 Lane Slot power"};
constexpr const char* kBaseTexts[] = {"25W", "20W", "10W"};

// Whether product equals any name in a product list.
template <typename Names>
bool productIs(const std::string& product, const Names& names)
{
    return std::find(names.begin(), names.end(), product) != names.end();
}

} // namespace

NVMePowerGovernor::NVMePowerGovernor(std::shared_ptr<core::Device> device) : PowerGovernorInterface(std::move(device))
{}

NVMePowerGovernor::~NVMePowerGovernor() = default;

core::Status NVMePowerGovernor::canRun()
{
    core::Status status = NVMeFeature(device, kPowerGovernorFeature, 0).canRun();
    // There C6h is the PLP health check interval: a mode written to it would switch the
    // check off, and its value read as a mode would mean nothing.
    if (status == core::status::completedSuccessfully() && device->getBool(core::properties::OCPSupported())) {
        // Only a base success is overridden, so whatever reason NVMeFeature gives for refusing
        // still reaches the caller.
        status = core::status::featureNotSupportedByDrive();
    }
    return status;
}

core::Status NVMePowerGovernor::getMode(std::uint32_t& mode)
{
    QVK_SCOPE_TRACE();
    core::Status status = canRun();
    if (status == core::status::completedSuccessfully()) {
        NVMeFeature feature(device, kPowerGovernorFeature, 0);
        status = feature.sendGetFeature();
        const core::Payload& completion = feature.getCompletionResult();
        // mode is written only when the completion result holds at least four bytes; its first
        // dword is the mode.
        if (status == core::status::completedSuccessfully() && completion.size() >= sizeof(std::uint32_t)) {
            mode = *completion.safeCast<std::uint32_t>();
        }
    }
    return status;
}

core::Status NVMePowerGovernor::setMode(std::uint32_t mode)
{
    QVK_SCOPE_TRACE();
    core::Status status = setModeGate(QVK_LOG_SITE(), mode);
    if (status == core::status::completedSuccessfully()) {
        NVMeFeature feature(device, kPowerGovernorFeature, 0);
        // Modes that passed setModeGate are 0 to 2, so the signed cast keeps the value.
        feature.parameters.setInt32(core::properties::DWORD11(), static_cast<std::int32_t>(mode));
        status = feature.sendSetFeature();
    }
    return status;
}

std::string NVMePowerGovernor::parseMode(std::uint32_t mode)
{
    QVK_SCOPE_TRACE();
    const std::string product = device ? device->getString(core::properties::Product()) : std::string();
    std::string text;
    if (mode > highestMode) {
        text = "Unknown";
    } else if (productIs(product, product_lists::powerGovernorEightLaneProduct)) {
        text = kEightLaneTexts[mode];
    } else if (productIs(product, product_lists::powerGovernorBaseProduct)) {
        text = kBaseTexts[mode];
    }
    QVK_LOG_INFO << "DESCRIPTION= " << text;
    return text;
}

core::Status NVMePowerGovernor::getBurstPower(std::uint16_t&)
{
    QVK_SCOPE_TRACE();
    // Returned without canRun, and power is never written.
    return core::status::featureNotSupported();
}

core::Status NVMePowerGovernor::getAveragePower(std::uint16_t&)
{
    QVK_SCOPE_TRACE();
    return core::status::featureNotSupported();
}

} // namespace qvk::features::power_governor
