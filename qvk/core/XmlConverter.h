#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/property_tree/ptree_fwd.hpp>

#include "qvk/core/PropertyMap.h"
#include "qvk/core/XmlElement.h"

namespace qvk::core {
class CommandPath;
class Device;
class Payload;
class Status;
} // namespace qvk::core

// Conversions between the core records and XML element trees. Every element turned
// out carries a "category" attribute that names what it holds; only "attribute"
// properties are read back. Everything returned is owned by the caller.
//
// The functions that take a command path or a device live in the core runtime
// library (qvk_core); the others are part of the base library.
namespace qvk::core::xml::convert {

// "attribute" Property: category, description (only when not empty), displayName,
// name (the key), size (value bytes), type and value (the value as text by type).
std::unique_ptr<XmlProperty> toXmlProperty(const Property& property);
// "attributeList" Object with one toXmlProperty per entry, in the map's order.
std::unique_ptr<XmlObject> toXmlAttributeList(const PropertyMap& properties);
// The text toXmlDocument(*toXmlAttributeList(properties)) gives, written without the tree.
std::string toXmlAttributeListDocument(const PropertyMap& properties);
// A Property with only the attributes name and value (the status and path forms use it).
std::unique_ptr<XmlProperty> toXmlNameValue(const std::string& name, const std::string& value);
// "status" Object with the Properties Category, Code and Message (name and value only).
std::unique_ptr<XmlObject> toXmlStatus(const Status& status);
// "payload" Property: the bytes as upper-case hex, their count as size.
std::unique_ptr<XmlProperty> toXmlPayload(const Payload& payload);
std::unique_ptr<XmlProperty> toXmlBytes(const void* data, std::uint32_t count);
// "commandSetList" List of "commandSet" Objects (name, commandPathName), by set name.
std::unique_ptr<XmlList> toXmlCommandSetList(const std::map<std::string, std::string>& commandSets);
// "partitionList" List of "partition" Objects, one attribute list per partition.
std::unique_ptr<XmlList> toXmlPartitionList(const std::vector<PropertyMap>& partitions);

// "commandPath" Object: name, and timeout in whole seconds rounded up.
std::unique_ptr<XmlObject> toXmlCommandPath(const CommandPath& commandPath);
// "commandPathList" List of toXmlCommandPath, by path name.
std::unique_ptr<XmlList> toXmlCommandPathList(const std::map<std::string, std::shared_ptr<CommandPath>>& commandPaths);
// "device" Object: command-set, command-path and partition lists, and the device's
// attribute list.
std::unique_ptr<XmlObject> toXmlDevice(const Device& device);

// Reads XML text into a tree; only the first top-level node is converted. Malformed or
// too deeply nested text is logged and gives null; nothing is thrown. A character
// reference to 128..255 reads as that one byte, the form in which the writer puts it.
std::unique_ptr<XmlElement> toXml(const std::string& xmlText);
// One node of a property tree with its subtree, by node name ("Object", "List",
// "Property", "Message"); any other name gives null.
std::unique_ptr<XmlElement> fromPropertyTree(const boost::property_tree::ptree& node, const std::string& nodeName);
// One property per "attribute" Property child of an Object or Message (a later
// one with the same key replaces the earlier one); lists and objects are not visited.
// Reading fills in every absent attribute of the children with an empty value.
PropertyMap toPropertyMap(XmlElement& object);
// The property an "attribute" Property describes, its value read by type; null for
// another category, an unsupported type or an integer value that is no number of its
// type (logged). Absent attributes are added, empty.
std::unique_ptr<Property> toProperty(XmlElement& element);

// An XML text read as an attribute list: the root element's tag and what toPropertyMap
// gives for it.
struct AttributeListText {
    std::string rootTag;
    PropertyMap properties;
};
// What toXml and then toPropertyMap give, read in one pass with the same reader and the
// same rules, without building either tree: nothing where toXml gives null (malformed
// text is logged as toXml logs it).
std::optional<AttributeListText> readAttributeList(std::string_view xmlText);
// The same with only the properties whose key equals one of keys without regard to ASCII
// case: the whole text is still read, and refused, as above.
std::optional<AttributeListText> readAttributeList(std::string_view xmlText, std::span<const std::string_view> keys);

// Deepest element nesting that toXml and fromPropertyTree convert.
inline constexpr std::uint32_t MAX_XML_DEPTH = 128;

} // namespace qvk::core::xml::convert
