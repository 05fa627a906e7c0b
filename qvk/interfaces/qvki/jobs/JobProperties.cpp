/*
 * Moves properties between a request and a response in a fixed order. requestedProperties finds
 * the request's "Properties" child, and attributesOf turns its attribute elements into an
 * OrderedProperties. The jobs look keys up with find, build each drive's results with
 * readOrFailure or failureProperty, and write them back with appendProperties or toAttributeList.
 */
#include "qvk/interfaces/qvki/jobs/JobProperties.h"

#include "qvk/core/JobConstants.h"
#include "qvk/core/Status.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/Strings.h"
#include "qvk/core/XmlConstants.h"
#include "qvk/core/XmlConverter.h"
#include "qvk/core/XmlElement.h"

namespace qvk::interfaces::qvki::jobs {

void OrderedProperties::add(const core::Property& property)
{
    // Replacement needs the exact key, while find ignores ASCII case. Adding "Type" and then
    // "type" keeps both entries, and find("TYPE") returns the first one.
    const std::string key = property.getKey();
    for (core::Property& entry : entries) {
        if (entry.getKey() == key) {
            // Overwriting in place keeps the first position, so a repeated key does not move to
            // the end.
            entry = property;
            return;
        }
    }
    entries.push_back(property);
}

const core::Property* OrderedProperties::find(const std::string& key) const
{
    for (const core::Property& entry : entries) {
        if (core::strings::equals(entry.getKey(), key, true)) {
            return &entry;
        }
    }
    return nullptr;
}

OrderedProperties attributesOf(const core::xml::XmlObject& object)
{
    OrderedProperties properties;
    for (const auto& child : object.properties) {
        // The converter fills in absent attributes; the caller's element stays as it is.
        const std::unique_ptr<core::xml::XmlElement> copy = child->clone();
        // An element the converter cannot turn into a property is dropped without any notice.
        if (std::unique_ptr<core::Property> property = core::xml::convert::toProperty(*copy)) {
            properties.add(*property);
        }
    }
    return properties;
}

const core::xml::XmlObject* requestedPropertiesObject(const core::xml::XmlObject& request)
{
    for (const auto& child : request.objects) {
        // Children that are not objects are skipped. The name must match exactly, unlike the
        // case-free key lookup in find.
        const auto* object = dynamic_cast<const core::xml::XmlObject*>(child.get());
        if (object != nullptr &&
            object->getAttribute(constants::XML_ATTRIBUTE_NAME) == constants::JOB_PROPERTIES_NAME) {
            return object;
        }
    }
    return nullptr;
}

OrderedProperties requestedProperties(const core::xml::XmlObject& request)
{
    const core::xml::XmlObject* requested = requestedPropertiesObject(request);
    return requested != nullptr ? attributesOf(*requested) : OrderedProperties();
}

core::Property failureProperty(const core::Property& definition, const core::Status& status)
{
    core::Property failure(definition.getKey(), definition.getDisplayName(), core::property_types::string());
    failure.setString(status.message());
    return failure;
}

core::Property readOrFailure(const core::Property& read, const core::Status& status)
{
    // Only exact equality with completed-successfully keeps the read value. Any other status
    // replaces it with a string property that holds the status message.
    return status == core::status::completedSuccessfully() ? read : failureProperty(read, status);
}

void appendProperties(core::xml::XmlObject& object, const OrderedProperties& properties)
{
    for (const core::Property& property : properties) {
        object.properties.push_back(core::xml::convert::toXmlProperty(property));
    }
}

std::unique_ptr<core::xml::XmlObject> toAttributeList(const OrderedProperties& properties)
{
    auto object = std::make_unique<core::xml::XmlObject>();
    // appendProperties is the only filler, so an empty set gives an attributeList with no
    // properties.
    object->attribute(constants::XML_ATTRIBUTE_CATEGORY) = constants::XML_CATEGORY_ATTRIBUTE_LIST;
    appendProperties(*object, properties);
    return object;
}

} // namespace qvk::interfaces::qvki::jobs
