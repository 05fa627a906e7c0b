/*
 * Reads the standard NVMe SMART / Health Information log (02h, 512 bytes) and decodes it into a
 * property map. canRun replaces the base gate with a command-set test only.
 * decodeSmartHealthInformation overlays the log's structure on the data held from the last read
 * and fills one property per field. toXmlObject renders that map as named properties.
 */
#include "qvk/features/nvme_get_log/NVMeGetLog_SMARTHealthLog.h"

#include <algorithm>
#include <utility>

#include "qvk/core/Device.h"
#include "qvk/core/Logging.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/Properties.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/core/XmlConstants.h"
#include "qvk/core/XmlConverter.h"
#include "qvk/core/XmlElement.h"
#include "wire/Layout.h"
#include "wire/nvme/Admin.h"
#include "wire/nvme/LogPages.h"

namespace qvk::features::nvme_get_log {

namespace {

constexpr std::uint8_t kLogId = 0x02;
// (127 + 1) × 4 = 512 bytes.
constexpr std::uint16_t kNumDWORDs = 127;
constexpr char kLogName[] = "SmartHealthInfo";
constexpr char kObjectName[] = "SMART and Health Information";

// A property defined locally for the spare threshold field.
core::Property availableSpareThreshold()
{
    return core::Property("AvailableSpareThreshold", "Available Spare Threshold Percentage",
                          core::property_types::uint8());
}

// A 16-byte counter, most significant byte first, so that its text form reads as the
// counter in hexadecimal.
void addCounter(core::PropertyMap& map, const core::Property& definition, const wire::nvme::Counter128& counter)
{
    const std::uint8_t* bytes = wire::bytesOf(counter);
    std::uint8_t reversed[sizeof(counter)];
    // Byte 15 goes first: a counter of 5, stored as 05 followed by 15 zero bytes, becomes 15 zero
    // bytes followed by 05.
    for (std::size_t i = 0; i < sizeof(counter); ++i) {
        reversed[i] = bytes[sizeof(counter) - 1 - i];
    }
    map.add(core::Property(definition, reversed, sizeof(reversed)));
}

} // namespace

NVMeGetLog_SMARTHealthLog::NVMeGetLog_SMARTHealthLog(std::shared_ptr<core::Device> device)
    : NVMeGetLog(std::move(device), kLogId, kNumDWORDs, kLogName)
{}

NVMeGetLog_SMARTHealthLog::~NVMeGetLog_SMARTHealthLog() = default;

std::unique_ptr<NVMeGetLog_SMARTHealthLog> NVMeGetLog_SMARTHealthLog::create(std::shared_ptr<core::Device> device)
{
    return std::make_unique<NVMeGetLog_SMARTHealthLog>(std::move(device));
}

core::Status NVMeGetLog_SMARTHealthLog::canRun()
{
    QVK_SCOPE_TRACE();
    core::Status status = core::status::completedSuccessfully();
    // Unlike the base, this does not require the maker's drive flag: any device reached through
    // NVMe passes, and a null device is refused.
    if (!device || !device->supportsCommandSet(constants::COMMAND_SET_NVME)) {
        status = core::status::commandSetNotSupported();
    }
    return recordStatus(status);
}

std::unique_ptr<core::PropertyMap> NVMeGetLog_SMARTHealthLog::decodeSmartHealthInformation() const
{
    auto map = std::make_unique<core::PropertyMap>();
    // Shorter data, including none before a read, gives an empty map and so an XML object with no
    // properties.
    if (logData.size() < sizeof(NVME_SMART_HEALTH_INFORMATION)) {
        return map;
    }
    // The size test above ensures the whole structure lies inside the data before it is viewed.
    const auto& log = *logData.safeCast<NVME_SMART_HEALTH_INFORMATION>();
    namespace p = core::properties;
    namespace critical = wire::nvme::critical_warning;
    // The whole warning byte is kept as CriticalWarnings, and each named bit is also stored as its
    // own boolean.
    const std::uint8_t warning = log.criticalWarning;
    map->setUint8(p::AvailableSpare(), log.availableSpare);
    map->setUint8(availableSpareThreshold(), log.availableSpareThreshold);
    map->setBool(p::AvailableSpareWarning(), critical::spareBelowThreshold.isSet(warning));
    addCounter(*map, p::ControllerBusyTime(), log.controllerBusyTime);
    map->setUint8(p::CriticalWarnings(), warning);
    addCounter(*map, p::DataUnitsRead(), log.dataUnitsRead);
    addCounter(*map, p::DataUnitsWritten(), log.dataUnitsWritten);
    addCounter(*map, p::HostReadCommands(), log.hostReadCommands);
    addCounter(*map, p::HostWriteCommands(), log.hostWriteCommands);
    addCounter(*map, p::MediaErrors(), log.mediaErrors);
    addCounter(*map, p::NumErrorInfoLogEntries(), log.errorLogEntries);
    map->setUint8(p::PercentageUsed(), log.percentageUsed);
    addCounter(*map, p::PowerCycles(), log.powerCycles);
    addCounter(*map, p::PowerOnHours(), log.powerOnHours);
    map->setBool(p::ReadOnlyWarning(), critical::readOnly.isSet(warning));
    map->setBool(p::ReliabilityWarning(), critical::reliabilityDegraded.isSet(warning));
    // The value is widened to int so that subtracting the 0 °C offset can go negative and be
    // clamped to 0 by std::max rather than wrapping.
    const int kelvins = log.compositeTemperature;
    if (kelvins < wire::nvme::zeroCelsiusInKelvins) {
        // The value is unsigned: a negative one would read as a huge temperature.
        QVK_LOG_ERROR << "Composite temperature of " << kelvins << " K lies below 0 degrees C; shown as 0";
    }
    map->setUint16(p::Temperature(),
                   static_cast<std::uint16_t>(std::max(kelvins - wire::nvme::zeroCelsiusInKelvins, 0)));
    map->setBool(p::TemperatureWarning(), critical::temperature.isSet(warning));
    addCounter(*map, p::UnsafeShutdowns(), log.unsafeShutdowns);
    map->setBool(p::VolatileMemoryWarning(), critical::volatileMemoryBackupFailed.isSet(warning));
    return map;
}

std::unique_ptr<core::xml::XmlObject> NVMeGetLog_SMARTHealthLog::toXmlObject()
{
    auto object = std::make_unique<core::xml::XmlObject>();
    object->attribute(constants::XML_ATTRIBUTE_NAME) = kObjectName;
    const std::unique_ptr<core::PropertyMap> decoded = decodeSmartHealthInformation();
    // Properties appear in the map's own iteration order, each named by its display name.
    for (const auto& [key, property] : *decoded) {
        auto element = core::xml::convert::toXmlProperty(property);
        element->attribute(constants::XML_ATTRIBUTE_NAME) = property.getDisplayName();
        object->properties.push_back(std::move(element));
    }
    return object;
}

} // namespace qvk::features::nvme_get_log
