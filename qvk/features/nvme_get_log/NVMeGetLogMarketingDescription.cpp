/*
 * Reads the maker's marketing description log (DDh) through the base Get Log Page path. It renders
 * the log as one named XML object holding the text form of the returned bytes.
 */
#include "qvk/features/nvme_get_log/NVMeGetLogMarketingDescription.h"

#include <utility>

#include "qvk/core/Strings.h"
#include "qvk/core/XmlConstants.h"
#include "qvk/core/XmlConverter.h"
#include "qvk/core/XmlElement.h"

namespace qvk::features::nvme_get_log {

namespace {

constexpr std::uint8_t kLogId = 0xDD;
constexpr std::uint16_t kNumDWORDs = 127;
constexpr char kObjectName[] = "Marketing Description Log";

} // namespace

NVMeGetLogMarketingDescription::NVMeGetLogMarketingDescription(std::shared_ptr<core::Device> device)
    : NVMeGetLog(std::move(device), kLogId, kNumDWORDs, "MarketingDescription")
{}

NVMeGetLogMarketingDescription::~NVMeGetLogMarketingDescription() = default;

std::unique_ptr<core::xml::XmlObject> NVMeGetLogMarketingDescription::toXmlObject()
{
    auto object = std::make_unique<core::xml::XmlObject>();
    // Unlike the base view, name and key are set even with no data.
    object->attribute(constants::XML_ATTRIBUTE_NAME) = kObjectName;
    object->attribute(constants::XML_ATTRIBUTE_KEY) = kObjectName;
    // Fewer than 4 bytes, including none, leave the object without a string.
    if (logData.size() >= 4) {
        object->properties.push_back(core::xml::convert::toXmlNameValue(
            "Marketing String", core::strings::fromCharArray(logData.data(), logData.size())));
    }
    return object;
}

} // namespace qvk::features::nvme_get_log
