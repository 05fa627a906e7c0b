/*
 * Reads or sets one SCT feature's state through an owned SCT transport. The constructor fixes the
 * feature-control action and zero data pages, and stores the feature code as a parameter.
 * sendFeatureControlSct writes the feature code and function into the key page before sending. For
 * a set it also writes the state and the option flags. readValue asks for the state and takes the
 * transport's returnedValue.
 */
#include "qvk/features/sct/FeatureControl.h"

#include <utility>

#include "qvk/core/Device.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"

namespace qvk::features::sct::feature_control {

namespace {

namespace properties = core::properties;

constexpr std::uint16_t kFeatureControlAction = 4;
constexpr std::uint16_t kSetState = 1;
constexpr std::uint16_t kReturnState = 2;
constexpr std::uint8_t kKeepAcrossPowerCycles = 0x01;
// Offsets in the transport's key-page parameters (key-page bytes 4 onwards).
constexpr std::uint32_t kFeatureCodeAt = 0;
constexpr std::uint32_t kStateAt = 2;
constexpr std::uint32_t kOptionFlagsAt = 4;

core::Status invalidFeatureControlCommand()
{
    return core::Status(core::StatusCategory::feature, 56, "Invalid SCT Feature Control command.");
}

} // namespace

FeatureControl::FeatureControl(std::shared_ptr<core::Device> device, std::uint16_t featureCode)
    : sct(device), device(std::move(device))
{
    sct.setActionCode(kFeatureControlAction);
    // Zero pages, so sendSCT reads no data after the key page.
    sct.setSectors(0);
    parameters.setUint16(properties::FeatureCode(), featureCode);
}

FeatureControl::~FeatureControl() = default;

core::Status FeatureControl::canRun()
{
    QVK_SCOPE_TRACE();
    // The third-generation SATA flag is tested first. The transport then checks the maker flag,
    // RAID, ErrorString and ATA support.
    if (!device || !device->getBool(properties::VoraxGen3SATA())) {
        return core::status::featureNotSupportedByDrive();
    }
    return sct.canRun();
}

core::Status FeatureControl::sendFeatureControlSct(std::uint16_t functionCode, std::uint16_t value)
{
    QVK_SCOPE_TRACE();
    core::Status status = canRun();
    if (status == core::status::completedSuccessfully()) {
        if (!parameters.contains(properties::FeatureCode())) {
            status = invalidFeatureControlCommand();
        } else {
            const std::uint16_t featureCode = parameters.getUint16(properties::FeatureCode());
            QVK_LOG_INFO << "Feature Code = " << featureCode;
            QVK_LOG_INFO << "Function Code = " << functionCode;
            core::Payload& key = sct.keyPageParameters;
            // Key-page parameter bytes 0..1 hold the feature code, low byte first: 0xD804 becomes
            // 0x04, 0xD8.
            key.at(kFeatureCodeAt) = static_cast<std::uint8_t>(featureCode);
            key.at(kFeatureCodeAt + 1) = static_cast<std::uint8_t>(featureCode >> 8);
            sct.setFunctionCode(functionCode);
            // A return-state request leaves bytes 2..4 as an earlier set wrote them, since the
            // transport keeps its bytes between calls.
            if (functionCode == kSetState) {
                QVK_LOG_INFO << "Write Function specified";
                key.at(kStateAt) = static_cast<std::uint8_t>(value);
                key.at(kStateAt + 1) = static_cast<std::uint8_t>(value >> 8);
                const bool volatileState =
                    parameters.contains(properties::VolatileFlag()) && parameters.getBool(properties::VolatileFlag());
                // Absent or false gives 0x01 (kept across power cycles); true gives 0 (volatile).
                key.at(kOptionFlagsAt) = volatileState ? 0 : kKeepAcrossPowerCycles;
            }
            status = sct.sendSCT();
        }
    }
    return recordStatus(status);
}

core::Status FeatureControl::readValue(std::uint16_t& value)
{
    QVK_SCOPE_TRACE();
    const core::Status status = sendFeatureControlSct(kReturnState, 0);
    if (status == core::status::completedSuccessfully()) {
        // returnedValue is built by sendSCT from the registers the key-page command returned.
        value = sct.returnedValue;
    }
    return recordStatus(status);
}

core::Status FeatureControl::setValue(std::uint16_t value)
{
    QVK_SCOPE_TRACE();
    // The status of sendFeatureControlSct is recorded again on this object.
    return recordStatus(sendFeatureControlSct(kSetState, value));
}

} // namespace qvk::features::sct::feature_control
