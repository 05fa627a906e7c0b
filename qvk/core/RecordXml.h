#pragma once

// The XML pieces every command record and protocol result is written with. Defined
// in the core so that records and results share them without depending on each other.

#include <cstdint>
#include <memory>
#include <string>

#include "qvk/core/Command.h"
#include "qvk/core/Payload.h"
#include "qvk/core/Property.h"
#include "qvk/core/ProtocolResult.h"
#include "qvk/core/XmlConverter.h"
#include "qvk/core/XmlElement.h"

namespace qvk::core::record_xml {

// "command" Object: the record's name, and its command set as type.
inline std::unique_ptr<core::xml::XmlObject> commandObject(const core::Command& command)
{
    auto object = std::make_unique<core::xml::XmlObject>();
    object->attribute("category") = "command";
    object->attribute("name") = command.getName();
    object->attribute("type") = command.getCommandSet();
    return object;
}

// "protocolResult" Object with the result's name.
inline std::unique_ptr<core::xml::XmlObject> resultObject(const core::ProtocolResult& result)
{
    auto object = std::make_unique<core::xml::XmlObject>();
    object->attribute("category") = "protocolResult";
    object->attribute("name") = result.getName();
    return object;
}

// The "payload" Property of count bytes, carrying a name.
inline std::unique_ptr<core::xml::XmlProperty> bytes(const char* name, const void* data, uint32_t count)
{
    auto element = core::xml::convert::toXmlBytes(data, count);
    element->attribute("name") = name;
    return element;
}

inline std::unique_ptr<core::xml::XmlProperty> payload(const char* name, const core::Payload& value)
{
    auto element = core::xml::convert::toXmlPayload(value);
    element->attribute("name") = name;
    return element;
}

// "attribute" Properties whose key and display name are both key.
inline std::unique_ptr<core::xml::XmlProperty> uint16(const char* key, uint16_t value)
{
    core::Property property(key, key, core::property_types::uint16());
    property.setUint16(value);
    return core::xml::convert::toXmlProperty(property);
}

inline std::unique_ptr<core::xml::XmlProperty> uint32(const char* key, uint32_t value)
{
    core::Property property(key, key, core::property_types::uint32());
    property.setUint32(value);
    return core::xml::convert::toXmlProperty(property);
}

inline std::unique_ptr<core::xml::XmlProperty> uint64(const char* key, uint64_t value)
{
    core::Property property(key, key, core::property_types::uint64());
    property.setUint64(value);
    return core::xml::convert::toXmlProperty(property);
}

inline std::unique_ptr<core::xml::XmlProperty> string(const char* key, const std::string& value)
{
    core::Property property(key, key, core::property_types::string());
    property.setString(value);
    return core::xml::convert::toXmlProperty(property);
}

} // namespace qvk::core::record_xml
