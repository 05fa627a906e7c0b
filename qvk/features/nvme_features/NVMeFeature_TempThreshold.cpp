/*
 * Reads and sets the temperature threshold feature (04h). The drive holds the threshold in
 * kelvins. getProperties converts it from dword 0 to Celsius, and setTempThreshold converts back
 * into dword 11, refusing values above 80 °C. setProperty routes the "TempThreshold" property into
 * setTempThreshold.
 */
#include "qvk/features/nvme_features/NVMeFeature_TempThreshold.h"

#include <utility>

#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/StatusCodes.h"
#include "wire/nvme/Admin.h"

namespace qvk::features::nvme_features {

namespace {

constexpr std::uint16_t kHighestThreshold = 80;

} // namespace

NVMeFeature_TempThreshold::NVMeFeature_TempThreshold(std::shared_ptr<core::Device> device)
    : NVMeFeature(std::move(device), 0x04, 0, NamespaceOfDevice{})
{
    parameters.setUint32(core::properties::NamespaceId(), 0);
}

core::Status NVMeFeature_TempThreshold::getProperties(core::PropertyMap& properties)
{
    const auto value = dword0();
    if (!value) {
        return core::status::failedToRetrieveData();
    }
    properties.setUint32(core::properties::Raw(), *value);
    // The kelvin field is read through the wire layout and offset by zeroCelsiusInKelvins as a
    // signed value, so thresholds below freezing come out negative.
    properties.setInt32(core::properties::TempThreshold(),
                        static_cast<std::int32_t>(wire::nvme::temperature_threshold::kelvins.get(*value)) -
                            wire::nvme::zeroCelsiusInKelvins);
    return core::status::completedSuccessfully();
}

core::Status NVMeFeature_TempThreshold::setProperty(const core::Property& property)
{
    if (!(property == core::properties::TempThreshold())) {
        return core::status::invalidProperty();
    }
    // The property value is cut to 16 bits before the range check.
    return setTempThreshold(static_cast<std::uint16_t>(propertyValue(property, 4)));
}

core::Status NVMeFeature_TempThreshold::setTempThreshold(std::uint16_t celsius)
{
    QVK_LOG_INFO << "Temp Threshold value given = " << celsius;
    // celsius is unsigned, so the accepted range is 0 to 80.
    if (celsius > kHighestThreshold) {
        return core::status::invalidTemperatureThreshold();
    }
    // Only the low 16 bits carry the kelvin value; every other dword 11 bit is written as zero.
    parameters.setUint32(core::properties::DWORD11(),
                         static_cast<std::uint16_t>(celsius + wire::nvme::zeroCelsiusInKelvins));
    parameters.setUint32(core::properties::NamespaceId(), 0);
    return sendSetFeature();
}

} // namespace qvk::features::nvme_features
