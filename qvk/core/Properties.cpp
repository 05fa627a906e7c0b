#include "qvk/core/Properties.h"

namespace qvk::core::properties {

namespace {

Property definition(const char* key, const char* displayName, const std::string& type, const char* description)
{
    Property property(key, displayName, type);
    if (description[0] != '\0') {
        property.setDescription(description);
    }
    return property;
}

} // namespace

// Each definition is built once; a call returns a copy, which shares its texts and
// takes names of its own only when it is given a description.
#define QVK_PROPERTY(factory, key, displayName, type, description, group)                                              \
    Property factory()                                                                                                 \
    {                                                                                                                  \
        static const Property made = definition(key, displayName, property_types::type(), description);                \
        return made;                                                                                                   \
    }
#include "qvk/core/PropertyCatalogue.inc"
#undef QVK_PROPERTY

const std::vector<Property>& DefaultDriveProperties::list() const
{
    static const std::vector<Property> members{
        ModelNumber(),    SerialNumber(), Firmware(),
        ProductFamily(),  Index(),        NamespaceId(),
        DevicePath(),     Bootloader(),   FirmwareUpdateAvailable(),
        DeviceStatus(),   MaximumLBA(),   SMARTEnabled(),
        SectorDataSize(), Capacity(),     PercentOverProvisioned(),
    };
    return members;
}

} // namespace qvk::core::properties
