#pragma once

// What the jobs share when they read properties from a request and write them into a
// response: properties in the order they were asked for or found, so that a response
// lists them in a stable order and not in the order of a hash map.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "qvk/core/Property.h"

namespace qvk::core {
class Status;
namespace xml {
class XmlObject;
}
} // namespace qvk::core

namespace qvk::interfaces::qvki::jobs {

// Properties in insertion order. add replaces an entry with exactly the same key in
// its place; find matches keys without regard to ASCII case.
class OrderedProperties {
public:
    void add(const core::Property& property);
    // Null when absent.
    const core::Property* find(const std::string& key) const;
    bool contains(const std::string& key) const { return find(key) != nullptr; }

    std::vector<core::Property>::const_iterator begin() const { return entries.begin(); }
    std::vector<core::Property>::const_iterator end() const { return entries.end(); }
    std::size_t size() const { return entries.size(); }
    bool empty() const { return entries.empty(); }

private:
    std::vector<core::Property> entries;
};

// The "attribute" Property children of object as properties, in document order (a
// later one with the same key replaces the earlier one in its place).
OrderedProperties attributesOf(const core::xml::XmlObject& object);
// The first child object of request whose "name" is exactly "Properties"; null when
// there is none.
const core::xml::XmlObject* requestedPropertiesObject(const core::xml::XmlObject& request);
// attributesOf the requested-properties object; empty when the request has none.
OrderedProperties requestedProperties(const core::xml::XmlObject& request);

// What a job reports for a property it failed to read: the same key and display
// name, type "string", the failing status's message as value.
core::Property failureProperty(const core::Property& definition, const core::Status& status);
// What a job reports for a property it read with status: the property as read on
// success, the failure in its place otherwise.
core::Property readOrFailure(const core::Property& read, const core::Status& status);

// Appends one "attribute" Property element per property to object's properties.
void appendProperties(core::xml::XmlObject& object, const OrderedProperties& properties);
// An "attributeList" Object of the properties, in their order.
std::unique_ptr<core::xml::XmlObject> toAttributeList(const OrderedProperties& properties);

} // namespace qvk::interfaces::qvki::jobs
