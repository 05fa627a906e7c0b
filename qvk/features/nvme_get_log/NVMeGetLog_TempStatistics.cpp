/*
 * Reads the maker's temperature statistics log page C5h through the NVMeGetLog base and shows the
 * NVME_TEMPERATURE_STATISTICS layout as an XML object of eight name-value pairs. canRun narrows
 * the base checks by drive type. toXmlObject decodes logData as it stands, and always sets the
 * name and key, so callers get a named object even when nothing was read.
 */
#include "qvk/features/nvme_get_log/NVMeGetLog_TempStatistics.h"

#include <string>
#include <utility>

#include "qvk/core/Device.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/XmlConstants.h"
#include "qvk/core/XmlConverter.h"
#include "qvk/core/XmlElement.h"

namespace qvk::features::nvme_get_log {

namespace {

constexpr std::uint8_t kLogId = 0xC5;
constexpr std::uint16_t kNumDWORDs = 27;
constexpr char kObjectName[] = "Temp Statistics";

} // namespace

NVMeGetLog_TempStatistics::NVMeGetLog_TempStatistics(std::shared_ptr<core::Device> device)
    : NVMeGetLog(std::move(device), kLogId, kNumDWORDs, "TemperatureStatistics")
{}

NVMeGetLog_TempStatistics::~NVMeGetLog_TempStatistics() = default;

core::Status NVMeGetLog_TempStatistics::canRun()
{
    core::Status status = NVMeGetLog::canRun();
    // Only a base success is narrowed: a drive flagged SMI or OCP, either one, is refused with
    // featureNotSupportedByDrive, while any base failure passes through unchanged.
    if (status == core::status::completedSuccessfully() &&
        (device->getBool(core::properties::SMI()) || device->getBool(core::properties::OCPSupported()))) {
        // Recorded by sendCommand.
        status = core::status::featureNotSupportedByDrive();
    }
    return status;
}

std::unique_ptr<core::xml::XmlObject> NVMeGetLog_TempStatistics::toXmlObject()
{
    auto object = std::make_unique<core::xml::XmlObject>();
    object->attribute(constants::XML_ATTRIBUTE_NAME) = kObjectName;
    object->attribute(constants::XML_ATTRIBUTE_KEY) = kObjectName;
    // Nothing was read: the object carries only its name and key.
    if (logData.size() == 0) {
        return object;
    }
    // A short buffer, e.g. 100 bytes, is logged and also left without children, so no field is
    // read past its end.
    if (logData.size() < sizeof(NVME_TEMPERATURE_STATISTICS)) {
        QVK_LOG_ERROR << "Temperature statistics of " << logData.size() << " bytes; the log holds "
                      << sizeof(NVME_TEMPERATURE_STATISTICS);
        return object;
    }
    const auto& log = *logData.safeCast<NVME_TEMPERATURE_STATISTICS>();
    const auto add = [&](const char* name, const std::string& value) {
        object->properties.push_back(core::xml::convert::toXmlNameValue(name, value));
    };
    add("Current Temperature", std::to_string(log.currentTemperature));
    add("Overtemp shutdown Flag for Last Drive Overheat", std::to_string(log.overtempShutdownLastOverheat));
    add("Overtemp shutdown Flag for Life Drive Overheat", std::to_string(log.overtempShutdownLifeOverheat));
    add("Highest Temperature", std::to_string(log.highestTemperature));
    add("Lowest Temperature", std::to_string(log.lowestTemperature));
    add("Maximum operating temperature", std::to_string(log.maximumOperatingTemperature));
    add("Minimum operating temperature", std::to_string(log.minimumOperatingTemperature));
    // estimatedOffset is signed, so a negative offset prints with its minus sign; the other fields
    // print as unsigned 64-bit numbers.
    add("Estimated offset in Celsius", std::to_string(log.estimatedOffset));
    return object;
}

} // namespace qvk::features::nvme_get_log
