/*
 * Reads the OCP error injection feature (C0h) and turns it into an XML tree. The constructor asks
 * for a 4096-byte data transfer. toXmlObject takes the injection count from completion dword 0 and
 * walks the returned buffer in 32-byte entries. It hands each entry to entryObject, which names
 * the type through getErrorTypeName and splits the type-specific bytes by type range. Setting the
 * feature is refused outright.
 */
#include "qvk/features/nvme_features/NVMeFeature_OCPErrorInjection.h"

#include <cstring>
#include <utility>

#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/Strings.h"
#include "qvk/core/XmlConstants.h"
#include "qvk/core/XmlConverter.h"
#include "qvk/core/XmlElement.h"
#include "wire/Endian.h"

namespace qvk::features::nvme_features {

namespace {

// Stride between entries in the returned buffer; the header's static_assert pins it at 32 bytes.
constexpr std::uint32_t kEntryBytes = sizeof(OCP_ERROR_INJECTION_TYPE);
// Covers the largest count dword 0 can report: 127 entries of 32 bytes is 4064 bytes, which fits
// in 4096.
constexpr std::uint32_t kTransferBytes = 4096;
// The same 4096 bytes expressed as 4-byte dwords.
constexpr std::uint16_t kNumDWORDs = 1024;
// Used as both the name and the key of the info object.
constexpr char kInfoName[] = "Error Injection Info";

// Indexed by type minus kFirstDevicePanic, so the ten entries match types 0x0001 through 0x000A in
// order.
constexpr const char* kDevicePanicNames[] = {
    "Device Panic - CPU/Controller Hang",
    "Device Panic - NAND Hang",
    "Device Panic - PLP Defect",
    "Device Panic - Logical Firmware Error",
    "Device Panic - DRAM Corruption Critical Path",
    "Device Panic - DRAM Corruption Non-Critical Path",
    "Device Panic - NAND Corruption",
    "Device Panic - SRAM Corruption",
    "Device Panic - HW Malfunction",
    "Device Panic - No More NAND Spares Available",
};
// Indexed by type minus kFirstZonedNamespace, so only the first ten zoned types get a name.
constexpr const char* kZonedNamespaceNames[] = {
    "Zoned Namespace - Zone Capacity Change",
    "Zoned Namespace - Finish Zone Recommended",
    "Zoned Namespace - Reset Zone Recommended",
    "Zoned Namespace - Zone Active Excursion",
    "Zoned Namespace - Read-Only Zone Transition",
    "Zoned Namespace - Offline Zone Transition",
    "Zoned Namespace - Read Fatal",
    "Zoned Namespace - Program Fatal",
    "Zoned Namespace - Erase Fatal",
    "Zoned Namespace - Offline to Capacity Threshold",
};
constexpr std::uint16_t kFirstDevicePanic = 0x0001;
constexpr std::uint16_t kLastDevicePanic = 0x000A;
// The zoned range used for field decoding spans all of 0x7F00-0x7FFF, wider than the ten named
// types. Types from 0x7F0A upward are decoded as zoned entries yet named "Reserved".
constexpr std::uint16_t kFirstZonedNamespace = 0x7F00;
constexpr std::uint16_t kLastZonedNamespace = 0x7FFF;

std::unique_ptr<core::xml::XmlProperty> property(const std::string& name, const std::string& value)
{
    return core::xml::convert::toXmlNameValue(name, value);
}

// Builds one "Error Injection <index>" object; the type's range decides how the 28 type-specific
// bytes are read.
std::unique_ptr<core::xml::XmlObject> entryObject(const OCP_ERROR_INJECTION_TYPE& entry, std::uint32_t index)
{
    auto object = std::make_unique<core::xml::XmlObject>();
    object->attribute(constants::XML_ATTRIBUTE_NAME) = "Error Injection " + std::to_string(index);
    const std::uint16_t type = entry.type;
    // Bit 0 of flags, reported as 0 or 1.
    object->properties.push_back(property("Error Injection Enabled", std::to_string(entry.flags & 1)));
    // Bit 1 of flags, reported as 0 or 1.
    object->properties.push_back(property("Single Instance", std::to_string((entry.flags >> 1) & 1)));
    object->properties.push_back(
        property("Error Injection Type",
                 std::to_string(type) + " (" + NVMeFeature_OCPErrorInjection::getErrorTypeName(type) + ")"));
    if (type >= kFirstDevicePanic && type <= kLastDevicePanic) {
        // The first two type-specific bytes, little-endian: bytes 0x10 0x00 read as 16.
        object->properties.push_back(property("Number of Reads to Trigger Device Panic",
                                              std::to_string(wire::loadLittleEndian(entry.typeSpecific, 2))));
    } else if (type >= kFirstZonedNamespace && type <= kLastZonedNamespace) {
        // Zoned layout: byte 0 holds the flags, byte 1 the capacity threshold, and bytes 4-11 the
        // little-endian zone start LBA; bytes 2-3 are not reported.
        const std::uint8_t flags = entry.typeSpecific[0];
        object->properties.push_back(property("ZNS Specifc Flags - Specified Zone", std::to_string(flags & 1)));
        object->properties.push_back(
            property("ZNS Specific Flags - Capacity Threshold Valid", std::to_string((flags >> 1) & 1)));
        object->properties.push_back(property("Capacity Threshold", std::to_string(entry.typeSpecific[1])));
        object->properties.push_back(
            property("Zone Start LBA", std::to_string(wire::loadLittleEndian(entry.typeSpecific + 4, 8))));
    } else {
        // Any other type falls back to a hex dump of all 28 bytes.
        object->properties.push_back(
            property("Error Injection Type Specific Data",
                     core::strings::bytesToHexString(entry.typeSpecific, sizeof(entry.typeSpecific))));
    }
    return object;
}

} // namespace

NVMeFeature_OCPErrorInjection::NVMeFeature_OCPErrorInjection(std::shared_ptr<core::Device> device)
    : NVMeFeature(std::move(device), 0xC0, 0, NamespaceOfDevice{})
{
    parameters.setUint32(core::properties::NamespaceId(), 0);
    parameters.setUint16(core::properties::NumDWORDs(), kNumDWORDs);
    parameters.setUint32(core::properties::TransferBytes(), kTransferBytes);
}

core::Status NVMeFeature_OCPErrorInjection::canRun()
{
    const core::Status status = canRunOcp();
    QVK_LOG_INFO << status.toString();
    return recordStatus(status);
}

// Index arithmetic example: 0x0003 gives index 2, "Device Panic - PLP Defect", and 0x7F01 gives
// "Zoned Namespace - Finish Zone Recommended". Anything outside the two named ranges, including 0,
// gives "Reserved".
std::string NVMeFeature_OCPErrorInjection::getErrorTypeName(std::uint16_t type)
{
    if (type >= kFirstDevicePanic && type <= kLastDevicePanic) {
        return kDevicePanicNames[type - kFirstDevicePanic];
    }
    // The upper bound comes from the array size, so adding a name widens the named range.
    if (type >= kFirstZonedNamespace && type < kFirstZonedNamespace + std::size(kZonedNamespaceNames)) {
        return kZonedNamespaceNames[type - kFirstZonedNamespace];
    }
    return "Reserved";
}

core::Status NVMeFeature_OCPErrorInjection::toXmlObject(std::unique_ptr<core::xml::XmlObject>& object)
{
    QVK_SCOPE_TRACE();
    core::Status status = core::status::completedSuccessfully();
    // The caller's object is always replaced, and the info object is appended whatever the status,
    // so a failing call still hands back a partial tree.
    object = core::xml::makeObject();
    auto info = std::make_unique<core::xml::XmlObject>();
    info->attribute(constants::XML_ATTRIBUTE_NAME) = kInfoName;
    info->attribute(constants::XML_ATTRIBUTE_KEY) = kInfoName;
    std::uint32_t count = 0;
    if (completionResult.size() >= sizeof(NVME_OCP_ERROR_INJECTION_FEATURE)) {
        // Only bits 6:0 are the count, so it is at most 127.
        count = completionResult.safeCast<NVME_OCP_ERROR_INJECTION_FEATURE>()->asUlong & 0x7F;
        QVK_LOG_INFO << "Number of Error Injections = " << count;
        // Added before the data size check, so the count appears even when the entries then fail.
        info->properties.push_back(property("Number of Error Injections ", std::to_string(count)));
    } else {
        status = core::status::failedToRetrieveData();
    }
    if (status == core::status::completedSuccessfully()) {
        // Every reported entry must lie wholly inside the data buffer: a count of 3 needs 96
        // bytes. A shorter buffer fails the call with no entry objects.
        if (data.size() < count * kEntryBytes) {
            status = core::status::failedToRetrieveData();
        } else {
            for (std::uint32_t i = 0; i < count; ++i) {
                // Entry i starts at byte i*32, and i becomes the suffix of its object's name.
                info->objects.push_back(entryObject(*data.safeCast<OCP_ERROR_INJECTION_TYPE>(i * kEntryBytes), i));
            }
        }
    }
    object->objects.push_back(std::move(info));
    return status;
}

// No command is issued; every call returns the same status.
core::Status NVMeFeature_OCPErrorInjection::sendSetFeature()
{
    return core::status::useSetErrorInjection();
}

} // namespace qvk::features::nvme_features
