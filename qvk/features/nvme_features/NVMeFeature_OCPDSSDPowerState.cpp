/*
 * Feature C7h, the OCP datacenter SSD power state, holds a wattage in bits 6:0: of dword 11 on a
 * set and of completion dword 0 on a get. The constructor fixes namespace 0 and asks for sets to
 * be saved. getProperties reports the wattage as a sentence chosen by the Select parameter.
 * setProperty runs canRun, parses the text through wattsOf, checks the result against 127 and
 * sends it.
 */
#include <optional>
#include <string>
#include <utility>

#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/Strings.h"
#include "qvk/features/nvme_features/NVMeFeature_OCP.h"

namespace qvk::features::nvme_features {

namespace {

constexpr std::uint32_t kWattsMask = 0x7F;

// "25" is decimal, "0x19" and "1A" hexadecimal, "25W" a number with its unit. Anything
// else is no power state.
std::optional<std::uint64_t> wattsOf(const std::string& text)
{
    // Whatever the exact parse accepts wins; the digits-plus-unit form is tried only when it
    // fails.
    if (const auto exact = core::strings::toExactUint64(text)) {
        return exact;
    }
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        ++digits;
    }
    // At most 19 decimal digits always fit in 64 bits, so the conversion below cannot overflow.
    if (digits == 0 || digits > 19) {
        return std::nullopt;
    }
    const std::string unit = text.substr(digits);
    // Example: "25W" has 2 digits and the unit "W", giving 25; "25 W" leaves " W" and is refused.
    if (unit != "W" && unit != "w") {
        return std::nullopt;
    }
    return core::strings::toWholeUint64(text.substr(0, digits), 10);
}

} // namespace

NVMeFeature_OCPDSSDPowerState::NVMeFeature_OCPDSSDPowerState(std::shared_ptr<core::Device> device)
    : NVMeFeature(std::move(device), 0xC7, 0, NamespaceOfDevice{})
{
    parameters.setUint32(core::properties::NamespaceId(), 0);
    // Save asks the drive to keep the new power state across resets.
    parameters.setBool(core::properties::Save(), true);
}

core::Status NVMeFeature_OCPDSSDPowerState::canRun()
{
    const core::Status status = canRunOcp();
    QVK_LOG_INFO << status.toString();
    return recordStatus(status);
}

core::Status NVMeFeature_OCPDSSDPowerState::getProperties(core::PropertyMap& properties)
{
    if (completionResult.size() < sizeof(NVME_DSSDPOWERSTATE_FEATURE)) {
        return core::status::failedToRetrieveData();
    }
    const std::uint32_t watts = completionResult.safeCast<NVME_DSSDPOWERSTATE_FEATURE>()->asUlong & kWattsMask;
    // Select is the field the get was sent with: 0 current, 1 default, 2 saved, 3 capabilities.
    // For 3 the wattage is not used.
    const std::uint32_t select = parameters.getUint8(core::properties::Select());
    QVK_LOG_INFO << "Selection: " << select;
    QVK_LOG_INFO << "DSSD Power State : " << watts;
    std::string text;
    switch (select) {
    case 0:
        text = "The DSSD Power State is currently " + std::to_string(watts) + " watts.";
        break;
    case 1:
        text = "The DSSD Power State factory default is " + std::to_string(watts) + "  watts";
        break;
    case 2:
        text = "The DSSD Power State saved state is " + std::to_string(watts) + " watts";
        break;
    case 3:
        text = "This feature is saveable, changeable, and not namespace specific.";
        break;
    default:
        text = "Property not found";
        break;
    }
    properties.setString(core::properties::DSSDPowerState(), text);
    return core::status::completedSuccessfully();
}

core::Status NVMeFeature_OCPDSSDPowerState::setProperty(const core::Property& property)
{
    const std::string text = property.getString();
    QVK_LOG_DEBUG << "Power State in Watts = " << text;
    // canRun runs first and records its outcome, so a drive without OCP support is refused before
    // the text is parsed.
    const core::Status status = canRun();
    if (status != core::status::completedSuccessfully()) {
        return status;
    }
    // A value above 127 would be cut to its low bits and set another power state.
    const auto watts = wattsOf(text);
    if (!watts || *watts > kHighestWatts) {
        QVK_LOG_ERROR << "Not a power state of 0 to " << kHighestWatts << " watts: \"" << text << "\"";
        return core::status::invalidProperty();
    }
    parameters.setUint32(core::properties::DWORD11(), static_cast<std::uint32_t>(*watts) & kWattsMask);
    return sendSetFeature();
}

} // namespace qvk::features::nvme_features
