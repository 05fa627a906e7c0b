/*
 * Decodes the maker's vendor SMART attribute log (CAh) into SMART attribute records and renders
 * them as XML. decodeAttributes is static and works on any payload plus the device's properties,
 * which supply the attribute descriptions. getSmartAttributes applies it to the data of the last
 * read, and toXmlObject turns each record into a child object.
 */
#include "qvk/features/nvme_get_log/NVMeGetLog_SMARTAttribute.h"

#include <cstdint>
#include <string>
#include <utility>

#include "qvk/core/Device.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/Strings.h"
#include "qvk/core/XmlConstants.h"
#include "qvk/core/XmlConverter.h"
#include "qvk/core/XmlElement.h"
#include "qvk/features/smart/AtaSMART.h"
#include "wire/Endian.h"

namespace qvk::features::nvme_get_log {

namespace {

namespace properties = core::properties;

constexpr std::uint8_t kLogId = 0xCA;
// (128 + 1) × 4 = 516 bytes, 43 entries of 12.
constexpr std::uint16_t kNumDWORDs = 128;
constexpr char kLogName[] = "SmartAttributes";

// In each entry, byte 0 holds the identifier, byte 3 the normalized value, and bytes 5 to 10 a
// 6-byte little-endian raw value.
constexpr std::uint32_t kEntryBytes = 12;
constexpr std::uint32_t kNormalizedOffset = 3;
constexpr std::uint32_t kRawOffset = 5;
constexpr std::uint32_t kRawBytes = 6;
// These counters count units of 32 MiB.
constexpr unsigned kByteCounterShift = 25;
constexpr std::uint8_t kByteCounters[] = {0xF4, 0xF5, 0xF8};

constexpr char kObjectName[] = "SMART Attributes";
constexpr char kRecordName[] = "SMART Attribute";

bool countsBytes(std::uint8_t id)
{
    for (const std::uint8_t counter : kByteCounters) {
        if (counter == id) {
            return true;
        }
    }
    return false;
}

} // namespace

NVMeGetLog_SMARTAttribute::NVMeGetLog_SMARTAttribute(std::shared_ptr<core::Device> device)
    : NVMeGetLog(std::move(device), kLogId, kNumDWORDs, kLogName)
{}

NVMeGetLog_SMARTAttribute::~NVMeGetLog_SMARTAttribute() = default;

std::unique_ptr<NVMeGetLog_SMARTAttribute> NVMeGetLog_SMARTAttribute::create(std::shared_ptr<core::Device> device)
{
    return std::make_unique<NVMeGetLog_SMARTAttribute>(std::move(device));
}

smart::SmartAttributes NVMeGetLog_SMARTAttribute::getSmartAttributes() const
{
    QVK_SCOPE_TRACE();
    // Without a device, descriptions are looked up against an empty property map.
    return decodeAttributes(logData, device ? device->properties : core::PropertyMap());
}

smart::SmartAttributes NVMeGetLog_SMARTAttribute::decodeAttributes(const core::Payload& log,
                                                                   const core::PropertyMap& deviceProperties)
{
    smart::SmartAttributes records;
    // A payload with no buffer yields no records.
    if (log.data() == nullptr) {
        return records;
    }
    // The loop steps over whole entries only: a 516-byte log gives 43 entries, and a 520-byte one
    // leaves its last 8 bytes unread. offset never passes the size, so the unsigned subtraction
    // cannot wrap.
    for (std::uint32_t offset = 0; log.size() - offset >= kEntryBytes; offset += kEntryBytes) {
        const std::uint8_t* entry = log.data() + offset;
        const std::uint8_t id = entry[0];
        // Empty slots with identifier 0 are skipped; continue still advances offset to the next
        // entry.
        if (id == 0) {
            continue;
        }
        // The identifier is formatted as two hex digits, and that text becomes the record's ID and
        // the key for its description.
        const std::string idText = core::strings::toHex(std::uint64_t{id}, 2);
        const std::uint64_t raw = wire::loadLittleEndian(entry + kRawOffset, kRawBytes);

        auto record = std::make_unique<smart::SmartAttribute>(idText, deviceProperties);
        record->setString(properties::ID(), idText);
        record->setString(properties::Description(),
                          smart::AtaSMART::getAttributeDescription(deviceProperties, idText));
        record->setUint64(properties::Raw(), raw);
        record->setInt(properties::Normalized(), entry[kNormalizedOffset]);
        // Every record is marked "Pass"; no threshold is checked here.
        record->setString(properties::Action(), "Pass");
        if (countsBytes(id)) {
            // Shifting by 25 multiplies by 32 MiB: a raw count of 3 gives 100663296 bytes.
            record->setUint64(properties::RawBytes(), raw << kByteCounterShift);
        }
        records.push_back(std::move(record));
    }
    return records;
}

std::unique_ptr<core::xml::XmlObject> NVMeGetLog_SMARTAttribute::toXmlObject()
{
    QVK_SCOPE_TRACE();
    auto object = std::make_unique<core::xml::XmlObject>();
    object->attribute(constants::XML_ATTRIBUTE_NAME) = kObjectName;
    for (const auto& record : getSmartAttributes()) {
        std::unique_ptr<core::xml::XmlObject> child = core::xml::convert::toXmlAttributeList(record->values);
        child->attribute(constants::XML_ATTRIBUTE_NAME) = kRecordName;
        child->attribute(constants::XML_ATTRIBUTE_KEY) = record->name;
        object->objects.push_back(std::move(child));
    }
    return object;
}

} // namespace qvk::features::nvme_get_log
