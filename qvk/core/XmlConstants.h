/*
 * Element tags, attribute names and category words that the converter writes and compares exactly.
 * The four tags name the element kinds it builds, and a child with any other tag is dropped along
 * with its subtree. Each array gathers one group, its count matching the constants above it.
 */
#pragma once

// The XML names shared by every producer and reader of the system's XML: element tags,
// attribute names and the category words that say what an element holds.

#include <array>
#include <string_view>

namespace qvk::constants {

// Element tags (capitalised; readers compare them case-sensitively).
inline constexpr char XML_OBJECT[] = "Object";
inline constexpr char XML_PROPERTY[] = "Property";
// A List takes only Object children; any other child of a List is skipped on reading.
inline constexpr char XML_LIST[] = "List";
// A Message takes the same children as an Object: Objects, Lists and Properties.
inline constexpr char XML_MESSAGE[] = "Message";

// A Property becomes a typed value only when its category is exactly "attribute"; any other
// category drops it.
inline constexpr char XML_ATTRIBUTE_CATEGORY[] = "category";
inline constexpr char XML_ATTRIBUTE_DESCRIPTION[] = "description";
inline constexpr char XML_ATTRIBUTE_DISPLAY_NAME[] = "displayName";
inline constexpr char XML_ATTRIBUTE_IDENTIFIER[] = "identifier";
inline constexpr char XML_ATTRIBUTE_KEY[] = "key";
inline constexpr char XML_ATTRIBUTE_NAME[] = "name";
// Written from the property's size on output, but read back and not used.
inline constexpr char XML_ATTRIBUTE_SIZE[] = "size";
inline constexpr char XML_ATTRIBUTE_MAX_SIZE[] = "maxSize";
// Selects how value is parsed: boolean, the integer widths, strings, hexadecimal bytes or
// hexValue; any other type drops the property.
inline constexpr char XML_ATTRIBUTE_TYPE[] = "type";
inline constexpr char XML_ATTRIBUTE_VALUE[] = "value";

inline constexpr std::array<std::string_view, 10> XmlAttributeNames{
    XML_ATTRIBUTE_CATEGORY, XML_ATTRIBUTE_DESCRIPTION, XML_ATTRIBUTE_DISPLAY_NAME, XML_ATTRIBUTE_IDENTIFIER,
    XML_ATTRIBUTE_KEY,      XML_ATTRIBUTE_NAME,        XML_ATTRIBUTE_SIZE,         XML_ATTRIBUTE_MAX_SIZE,
    XML_ATTRIBUTE_TYPE,     XML_ATTRIBUTE_VALUE};

inline constexpr char XML_CATEGORY_ATTRIBUTE[] = "attribute";
// Given to an Object holding a property map; each partition's Object has it replaced by
// "partition".
inline constexpr char XML_CATEGORY_ATTRIBUTE_LIST[] = "attributeList";
inline constexpr char XML_CATEGORY_COMMAND[] = "command";
inline constexpr char XML_CATEGORY_COMMAND_HISTORY[] = "commandHistory";
inline constexpr char XML_CATEGORY_COMMAND_PATH[] = "commandPath";
inline constexpr char XML_CATEGORY_COMMAND_PATH_LIST[] = "commandPathList";
inline constexpr char XML_CATEGORY_COMMAND_RESULT[] = "commandResult";
inline constexpr char XML_CATEGORY_COMMAND_RESULT_LIST[] = "commandResultList";
// Each commandSet Object carries name and commandPathName properties inside a commandSetList List.
inline constexpr char XML_CATEGORY_COMMAND_SET[] = "commandSet";
inline constexpr char XML_CATEGORY_COMMAND_SET_LIST[] = "commandSetList";
inline constexpr char XML_CATEGORY_CONNECTION[] = "connection";
inline constexpr char XML_CATEGORY_CONNECTION_LIST[] = "connectionList";
inline constexpr char XML_CATEGORY_DEVICE[] = "device";
inline constexpr char XML_CATEGORY_DEVICE_LIST[] = "deviceList";
inline constexpr char XML_CATEGORY_DURATION[] = "duration";
inline constexpr char XML_CATEGORY_END_TIME[] = "endTime";
inline constexpr char XML_CATEGORY_INPUT_PAYLOAD[] = "inputPayload";
// Capitalised, unlike every other category word here.
inline constexpr char XML_CATEGORY_OUTPUT[] = "Output";
inline constexpr char XML_CATEGORY_OUTPUT_PAYLOAD[] = "outputPayload";
inline constexpr char XML_CATEGORY_PARTITION[] = "partition";
inline constexpr char XML_CATEGORY_PARTITION_LIST[] = "partitionList";
// toXmlBytes uses it as the category, display name and name of a byte element whose type is
// "bytepointer".
inline constexpr char XML_CATEGORY_PAYLOAD[] = "payload";
inline constexpr char XML_CATEGORY_PROTOCOL_RESULT[] = "protocolResult";
inline constexpr char XML_CATEGORY_QUIET_TO_XML[] = "quietToXml";
inline constexpr char XML_CATEGORY_START_TIME[] = "startTime";
inline constexpr char XML_CATEGORY_STATUS[] = "status";

// Holds all 26 category words, in alphabetical order of the constant names.
inline constexpr std::array<std::string_view, 26> XmlCategoryNames{
    XML_CATEGORY_ATTRIBUTE,       XML_CATEGORY_ATTRIBUTE_LIST,
    XML_CATEGORY_COMMAND,         XML_CATEGORY_COMMAND_HISTORY,
    XML_CATEGORY_COMMAND_PATH,    XML_CATEGORY_COMMAND_PATH_LIST,
    XML_CATEGORY_COMMAND_RESULT,  XML_CATEGORY_COMMAND_RESULT_LIST,
    XML_CATEGORY_COMMAND_SET,     XML_CATEGORY_COMMAND_SET_LIST,
    XML_CATEGORY_CONNECTION,      XML_CATEGORY_CONNECTION_LIST,
    XML_CATEGORY_DEVICE,          XML_CATEGORY_DEVICE_LIST,
    XML_CATEGORY_DURATION,        XML_CATEGORY_END_TIME,
    XML_CATEGORY_INPUT_PAYLOAD,   XML_CATEGORY_OUTPUT,
    XML_CATEGORY_OUTPUT_PAYLOAD,  XML_CATEGORY_PARTITION,
    XML_CATEGORY_PARTITION_LIST,  XML_CATEGORY_PAYLOAD,
    XML_CATEGORY_PROTOCOL_RESULT, XML_CATEGORY_QUIET_TO_XML,
    XML_CATEGORY_START_TIME,      XML_CATEGORY_STATUS};

} // namespace qvk::constants
