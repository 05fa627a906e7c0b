#include "qvk/core/XmlConverter.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <exception>
#include <optional>
#include <stdexcept>
#include <sstream>
#include <string_view>

#include <boost/property_tree/detail/rapidxml.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "qvk/core/Logging.h"
#include "qvk/core/Memory.h"
#include "qvk/core/Payload.h"
#include "qvk/core/Property.h"
#include "qvk/core/Status.h"
#include "qvk/core/Strings.h"
#include "qvk/core/XmlConstants.h"

namespace qvk::core::xml::convert {

namespace c = qvk::constants;

std::unique_ptr<XmlProperty> toXmlNameValue(const std::string& name, const std::string& value)
{
    auto property = std::make_unique<XmlProperty>();
    property->attribute(c::XML_ATTRIBUTE_NAME) = name;
    property->attribute(c::XML_ATTRIBUTE_VALUE) = value;
    return property;
}

namespace {

// The reader (boost's rapidxml, as read_xml runs it) recurses once per element level
// and builds a tree as deep, so the nesting is measured before it runs. The walk below
// follows the reader's own grammar without recursion: element and attribute names take
// any character the reader takes (quotes and '<' included), markup ends where the
// reader ends it, and the text ends at its first zero byte as the reader's does. Keep
// it in step with the reader.

bool isXmlSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isNameChar(char c)
{
    return c != '\0' && !isXmlSpace(c) && c != '/' && c != '>' && c != '?';
}

bool isAttributeNameChar(char c)
{
    return isNameChar(c) && c != '<' && c != '=' && c != '!';
}

void skipWhile(const char*& p, bool (*test)(char))
{
    while (test(*p)) {
        ++p;
    }
}

bool startsWith(const char* p, std::string_view prefix)
{
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (p[i] != prefix[i]) {
            return false;
        }
    }
    return true;
}

// Moves past the first end at or after p; false when the text ends first.
bool skipPast(const char*& p, std::string_view end)
{
    while (!startsWith(p, end)) {
        if (*p == '\0') {
            return false;
        }
        ++p;
    }
    p += end.size();
    return true;
}

// A document type declaration after "<!DOCTYPE ": it ends at the first '>' outside
// brackets, which nest.
bool skipDoctype(const char*& p)
{
    while (*p != '>') {
        if (*p == '\0') {
            return false;
        }
        if (*p++ != '[') {
            continue;
        }
        for (std::size_t brackets = 1; brackets > 0; ++p) {
            if (*p == '\0') {
                return false;
            }
            brackets += *p == '[' ? 1 : 0;
            brackets -= *p == ']' ? 1 : 0;
        }
    }
    ++p;
    return true;
}

enum class Node { refused, markup, openElement, emptyElement };

// One node, from just after its '<'.
Node scanNode(const char*& p)
{
    if (*p == '?') {
        // The declaration and processing instructions alike end at "?>".
        ++p;
        return skipPast(p, "?>") ? Node::markup : Node::refused;
    }
    if (*p == '!') {
        bool ended = false;
        if (startsWith(p + 1, "--")) {
            p += 3;
            ended = skipPast(p, "-->");
        } else if (startsWith(p + 1, "[CDATA[")) {
            p += 8;
            ended = skipPast(p, "]]>");
        } else if (startsWith(p + 1, "DOCTYPE") && isXmlSpace(p[8])) {
            p += 9;
            ended = skipDoctype(p);
        } else {
            ++p;
            ended = skipPast(p, ">");
        }
        return ended ? Node::markup : Node::refused;
    }
    const char* const name = p;
    skipWhile(p, isNameChar);
    if (p == name) {
        return Node::refused;
    }
    skipWhile(p, isXmlSpace);
    while (isAttributeNameChar(*p)) {
        skipWhile(p, isAttributeNameChar);
        skipWhile(p, isXmlSpace);
        if (*p != '=') {
            return Node::refused;
        }
        ++p;
        skipWhile(p, isXmlSpace);
        const char quote = *p;
        if (quote != '"' && quote != '\'') {
            return Node::refused;
        }
        // No reference the reader expands can hide the closing quote.
        ++p;
        while (*p != quote && *p != '\0') {
            ++p;
        }
        if (*p != quote) {
            return Node::refused;
        }
        ++p;
        skipWhile(p, isXmlSpace);
    }
    if (*p == '>') {
        ++p;
        return Node::openElement;
    }
    if (*p == '/' && p[1] == '>') {
        p += 2;
        return Node::emptyElement;
    }
    return Node::refused;
}

// The deepest element nesting the reader reaches on the text (an empty element counts
// as a level), up to where it would refuse the text; a count beyond limit stops at
// limit + 1.
std::uint32_t readerNestingDepth(const char* p, std::uint32_t limit)
{
    if (startsWith(p, "\xEF\xBB\xBF")) {
        p += 3;
    }
    std::uint32_t depth = 0;
    std::uint32_t deepest = 0;
    for (;;) {
        if (depth == 0) {
            skipWhile(p, isXmlSpace);
            if (*p != '<') {
                return deepest;
            }
        } else if (*p != '<') {
            // Character data runs to the next '<'; text that ends inside an element is refused.
            while (*p != '<' && *p != '\0') {
                ++p;
            }
            if (*p == '\0') {
                return deepest;
            }
            continue;
        } else if (p[1] == '/') {
            p += 2;
            skipWhile(p, isNameChar);
            skipWhile(p, isXmlSpace);
            if (*p != '>') {
                return deepest;
            }
            ++p;
            --depth;
            continue;
        }
        ++p;
        switch (scanNode(p)) {
        case Node::refused:
            return deepest;
        case Node::markup:
            continue;
        case Node::emptyElement:
            deepest = std::max(deepest, depth + 1);
            break;
        case Node::openElement:
            ++depth;
            deepest = std::max(deepest, depth);
            break;
        }
        if (deepest > limit) {
            return deepest;
        }
    }
}

// The writer puts every byte of 0x80 and above as a character reference ("&#233;"),
// which the XML reader would turn into the UTF-8 form of that code point. Turning the
// references to 128..255 back into their byte first gives every value back with the
// bytes it was written from. Other references are left to the reader. Appends to out
// (a std::string or a std::vector<char>).
template <class Text>
void appendReferencedBytesRestored(std::string_view text, Text& out)
{
    std::size_t pos = 0;
    for (;;) {
        const std::size_t amp = text.find("&#", pos);
        if (amp == std::string_view::npos) {
            out.insert(out.end(), text.begin() + static_cast<std::ptrdiff_t>(pos), text.end());
            return;
        }
        out.insert(out.end(), text.begin() + static_cast<std::ptrdiff_t>(pos),
                   text.begin() + static_cast<std::ptrdiff_t>(amp));
        std::size_t i = amp + 2;
        const bool hex = i < text.size() && text[i] == 'x';
        if (hex) {
            ++i;
        }
        // A few digits say every value up to 255 (leading zeros included) and cannot wrap.
        constexpr std::size_t maxDigits = 8;
        std::uint32_t value = 0;
        std::size_t digits = 0;
        for (; i < text.size() && digits < maxDigits; ++i, ++digits) {
            const char ch = text[i];
            std::uint32_t digit = 0;
            if (ch >= '0' && ch <= '9') {
                digit = static_cast<std::uint32_t>(ch - '0');
            } else if (hex && ch >= 'a' && ch <= 'f') {
                digit = static_cast<std::uint32_t>(ch - 'a' + 10);
            } else if (hex && ch >= 'A' && ch <= 'F') {
                digit = static_cast<std::uint32_t>(ch - 'A' + 10);
            } else {
                break;
            }
            value = value * (hex ? 16u : 10u) + digit;
        }
        if (digits > 0 && i < text.size() && text[i] == ';' && value >= 0x80 && value <= 0xFF) {
            out.push_back(static_cast<char>(static_cast<unsigned char>(value)));
            pos = i + 1;
        } else {
            out.push_back('&');
            out.push_back('#');
            pos = amp + 2;
        }
    }
}

// A nesting deeper than the reader may recurse is refused by throwing; text is zero-ended
// at length. Every element the reader counts starts with a '<', so a text with few of
// them needs no walk.
void refuseDeepNesting(const char* text, std::size_t length)
{
    if (static_cast<std::size_t>(std::count(text, text + length, '<')) <= MAX_XML_DEPTH) {
        return;
    }
    if (readerNestingDepth(text, MAX_XML_DEPTH) > MAX_XML_DEPTH) {
        QVK_LOG_ERROR << "XML element nesting deeper than " << MAX_XML_DEPTH << " levels refused";
        throw std::runtime_error("XML nesting too deep");
    }
}

// The text as the reader is given it: references to the bytes 128..255 turned back into
// those bytes (restored holds the new text when there are any). A nesting deeper than the
// reader may recurse is refused by throwing.
const std::string& readerText(const std::string& xmlText, std::string& restored)
{
    const bool referencesBytes = xmlText.find("&#") != std::string::npos;
    if (referencesBytes) {
        restored.reserve(xmlText.size());
        appendReferencedBytesRestored(xmlText, restored);
    }
    const std::string& readable = referencesBytes ? restored : xmlText;
    refuseDeepNesting(readable.c_str(), readable.size());
    return readable;
}

struct ObjectChildren {
    XmlElements* lists = nullptr;
    XmlElements* properties = nullptr;
    XmlElements* objects = nullptr;
};

// Object and Message share their layout without sharing a base class; any other
// element has none of these sequences.
ObjectChildren objectChildren(XmlElement& element)
{
    if (auto* object = dynamic_cast<XmlObject*>(&element)) {
        return {&object->lists, &object->properties, &object->objects};
    }
    if (auto* message = dynamic_cast<XmlMessage*>(&element)) {
        return {&message->lists, &message->properties, &message->objects};
    }
    return {};
}

bool accepts(const std::string& parentTag, const std::string& childTag)
{
    if (parentTag == c::XML_LIST) {
        return childTag == c::XML_OBJECT;
    }
    if (parentTag == c::XML_OBJECT || parentTag == c::XML_MESSAGE) {
        return childTag == c::XML_OBJECT || childTag == c::XML_LIST || childTag == c::XML_PROPERTY;
    }
    return false;
}

std::unique_ptr<XmlElement> convertNode(const boost::property_tree::ptree& node, const std::string& nodeName,
                                        std::uint32_t level)
{
    std::unique_ptr<XmlElement> element;
    if (nodeName == c::XML_MESSAGE) {
        element = std::make_unique<XmlMessage>();
    } else if (nodeName == c::XML_LIST) {
        element = std::make_unique<XmlList>();
    } else if (nodeName == c::XML_OBJECT) {
        element = std::make_unique<XmlObject>();
    } else if (nodeName == c::XML_PROPERTY) {
        element = std::make_unique<XmlProperty>();
    } else {
        return nullptr;
    }

    if (const auto attributes = node.get_child_optional("<xmlattr>")) {
        for (const auto& [name, value] : *attributes) {
            element->attribute(name) = value.data();
        }
    }

    for (const auto& [childName, childNode] : node) {
        if (!accepts(nodeName, childName)) {
            continue;
        }
        if (level >= MAX_XML_DEPTH) {
            QVK_LOG_ERROR << "XML element nesting deeper than " << MAX_XML_DEPTH << " levels dropped";
            break;
        }
        std::unique_ptr<XmlElement> child = convertNode(childNode, childName, level + 1);
        if (!child) {
            continue;
        }
        if (auto* list = dynamic_cast<XmlList*>(element.get())) {
            list->children.push_back(std::move(child));
            continue;
        }
        const ObjectChildren children = objectChildren(*element);
        if (children.lists == nullptr) {
            continue;
        }
        if (childName == c::XML_LIST) {
            children.lists->push_back(std::move(child));
        } else if (childName == c::XML_OBJECT) {
            children.objects->push_back(std::move(child));
        } else {
            children.properties->push_back(std::move(child));
        }
    }
    return element;
}

struct IntegerType {
    std::uint32_t width; // bytes
    bool isSigned;
};

std::optional<IntegerType> integerType(std::string_view type)
{
    static constexpr std::pair<std::string_view, IntegerType> types[] = {
        {"uint8", {1, false}}, {"uint16", {2, false}}, {"uint32", {4, false}}, {"uint64", {8, false}},
        {"sint16", {2, true}}, {"sint32", {4, true}},  {"sint64", {8, true}},
    };
    for (const auto& [name, integer] : types) {
        if (type == name) {
            return integer;
        }
    }
    return std::nullopt;
}

// The value's bits in the low width bytes, read exactly: the texts a number property
// takes from text (decimal digits, or hexadecimal as a bit pattern of the width), and
// for a signed type also a minus sign before decimal digits. Nothing when the text is
// no such number or the number does not fit the type.
std::optional<std::uint64_t> integerBits(IntegerType type, const std::string& text)
{
    const std::uint64_t allOnes = ~std::uint64_t{0} >> (64 - 8 * type.width);
    const std::uint64_t signedMax = allOnes >> 1;
    if (type.isSigned && !text.empty() && text[0] == '-') {
        const std::optional<std::uint64_t> magnitude = strings::toWholeUint64(text.substr(1), 10);
        if (!magnitude || *magnitude > signedMax + 1) {
            return std::nullopt;
        }
        return (std::uint64_t{0} - *magnitude) & allOnes;
    }
    const std::optional<std::uint64_t> number = strings::toPropertyUint64(text);
    const std::uint64_t limit = type.isSigned && strings::isNumeric(text) ? signedMax : allOnes;
    if (!number || *number > limit) {
        return std::nullopt;
    }
    return number;
}

void setInteger(Property& property, std::uint32_t width, std::uint64_t bits)
{
    switch (width) {
    case 1:
        property.setUint8(static_cast<std::uint8_t>(bits));
        break;
    case 2:
        property.setUint16(static_cast<std::uint16_t>(bits));
        break;
    case 4:
        property.setUint32(static_cast<std::uint32_t>(bits));
        break;
    default:
        property.setUint64(bits);
        break;
    }
}

// Bytes from hexadecimal pairs, set as the property's value.
void setHexBytes(Property& property, const std::string& text)
{
    const Payload bytes = strings::hexStringToPayload(text, "");
    property = Property(property, bytes.data(), bytes.size());
}

// The attributes of a property's "attribute" element, in the order they are written,
// each given to sink as a name and a text seen where it is. Only the value is made as
// text; it can hold drive data and is wiped once the sink has it.
template <class Sink>
void forEachAttribute(const Property& property, Sink&& sink)
{
    sink(c::XML_ATTRIBUTE_CATEGORY, std::string_view(c::XML_CATEGORY_ATTRIBUTE));
    if (!property.getDescription().empty()) {
        sink(c::XML_ATTRIBUTE_DESCRIPTION, std::string_view(property.getDescription()));
    }
    sink(c::XML_ATTRIBUTE_DISPLAY_NAME, std::string_view(property.getDisplayName()));
    sink(c::XML_ATTRIBUTE_NAME, std::string_view(property.getKey()));
    char size[24];
    const std::to_chars_result sizeEnd = std::to_chars(std::begin(size), std::end(size), property.getSize());
    sink(c::XML_ATTRIBUTE_SIZE, std::string_view(size, static_cast<std::size_t>(sizeEnd.ptr - size)));
    sink(c::XML_ATTRIBUTE_TYPE, std::string_view(property.getType()));
    std::string value = property.toString();
    sink(c::XML_ATTRIBUTE_VALUE, std::string_view(value));
    memory::wipe(value.data(), value.size());
}

// The attributes an "attribute" Property is read from; an absent one is empty. Views
// into the element or the reader's text, which outlive the reading.
struct PropertyAttributes {
    std::string_view name;
    std::string_view description;
    std::string_view displayName;
    std::string_view type;
    std::string_view value;
    std::string_view category;

    // Where the attribute of that name is kept; null for one that is not read.
    std::string_view* slot(std::string_view attributeName)
    {
        for (const auto& [known, kept] : {std::pair<std::string_view, std::string_view*>{c::XML_ATTRIBUTE_NAME, &name},
                                          {c::XML_ATTRIBUTE_DESCRIPTION, &description},
                                          {c::XML_ATTRIBUTE_DISPLAY_NAME, &displayName},
                                          {c::XML_ATTRIBUTE_TYPE, &type},
                                          {c::XML_ATTRIBUTE_VALUE, &value},
                                          {c::XML_ATTRIBUTE_CATEGORY, &category}}) {
            if (attributeName == known) {
                return kept;
            }
        }
        return nullptr;
    }
};

std::unique_ptr<Property> toProperty(const PropertyAttributes& attributes)
{
    if (attributes.category != c::XML_CATEGORY_ATTRIBUTE) {
        return nullptr;
    }
    const std::string_view type = attributes.type;
    const std::string_view value = attributes.value;
    auto property = std::make_unique<Property>(std::string(attributes.name), std::string(attributes.displayName),
                                               std::string(type));
    if (type == "boolean") {
        property->setBool(strings::equals(value, "true", true));
    } else if (const std::optional<IntegerType> integer = integerType(type)) {
        const std::optional<std::uint64_t> bits = integerBits(*integer, std::string(value));
        if (!bits) {
            QVK_LOG_ERROR << "The value of attribute " << attributes.name << " is no " << type
                          << " number; attribute dropped";
            return nullptr;
        }
        setInteger(*property, integer->width, *bits);
    } else if (type == "string" || type == "vectorOfStrings") {
        property->setString(std::string(value));
    } else if (type == "bytepointer" || type == "list_uint64") {
        setHexBytes(*property, std::string(value));
    } else if (type == "hexValue") {
        std::string digits(value);
        strings::replaceAll(digits, "0x", "");
        if (strings::toInt64(digits) == 0) {
            property->setUint8(0);
        } else {
            setHexBytes(*property, digits);
        }
    } else {
        return nullptr;
    }
    if (!attributes.description.empty()) {
        property->setDescription(std::string(attributes.description));
    }
    return property;
}

} // namespace

std::unique_ptr<XmlProperty> toXmlProperty(const Property& property)
{
    auto element = std::make_unique<XmlProperty>();
    forEachAttribute(property,
                     [&element](const char* name, std::string_view value) { element->attribute(name) = value; });
    return element;
}

std::unique_ptr<XmlObject> toXmlAttributeList(const PropertyMap& properties)
{
    QVK_SCOPE_TRACE();
    auto object = std::make_unique<XmlObject>();
    object->attribute(c::XML_ATTRIBUTE_CATEGORY) = c::XML_CATEGORY_ATTRIBUTE_LIST;
    for (const auto& entry : properties) {
        object->properties.push_back(toXmlProperty(entry.second));
    }
    return object;
}

std::string toXmlAttributeListDocument(const PropertyMap& properties)
{
    QVK_SCOPE_TRACE();
    // About what one property's element takes: the document grows once or not at all.
    constexpr std::size_t typicalElementBytes = 192;
    std::string document;
    document.reserve(sizeof(XML_DECLARATION) + 64 + properties.size() * typicalElementBytes);
    document += XML_DECLARATION;
    document += '<';
    document += c::XML_OBJECT;
    writeAttribute(document, c::XML_ATTRIBUTE_CATEGORY, c::XML_CATEGORY_ATTRIBUTE_LIST);
    document += '>';
    // Written straight from each property, without an element between.
    for (const auto& entry : properties) {
        document += '<';
        document += c::XML_PROPERTY;
        forEachAttribute(entry.second, [&document](const char* name, std::string_view value) {
            writeAttribute(document, name, value);
        });
        document += "/>";
    }
    document += "</";
    document += c::XML_OBJECT;
    document += '>';
    return document;
}

std::unique_ptr<XmlObject> toXmlStatus(const Status& status)
{
    auto object = std::make_unique<XmlObject>();
    object->attribute(c::XML_ATTRIBUTE_CATEGORY) = c::XML_CATEGORY_STATUS;
    object->properties.push_back(toXmlNameValue("Category", strings::int64ToString(status.category())));
    object->properties.push_back(toXmlNameValue("Code", strings::int64ToString(status.code())));
    object->properties.push_back(toXmlNameValue("Message", status.message()));
    return object;
}

std::unique_ptr<XmlProperty> toXmlPayload(const Payload& payload)
{
    return toXmlBytes(payload.data(), payload.size());
}

std::unique_ptr<XmlProperty> toXmlBytes(const void* data, std::uint32_t count)
{
    // No bytes to read behind a null pointer, whatever count claims.
    if (data == nullptr) {
        count = 0;
    }
    auto property = std::make_unique<XmlProperty>();
    property->attribute(c::XML_ATTRIBUTE_CATEGORY) = c::XML_CATEGORY_PAYLOAD;
    property->attribute(c::XML_ATTRIBUTE_DISPLAY_NAME) = c::XML_CATEGORY_PAYLOAD;
    property->attribute(c::XML_ATTRIBUTE_NAME) = c::XML_CATEGORY_PAYLOAD;
    property->attribute(c::XML_ATTRIBUTE_SIZE) = strings::uint64ToString(count);
    property->attribute(c::XML_ATTRIBUTE_TYPE) = "bytepointer";
    property->attribute(c::XML_ATTRIBUTE_VALUE) = strings::bytesToHexString(data, count);
    return property;
}

std::unique_ptr<XmlList> toXmlCommandSetList(const std::map<std::string, std::string>& commandSets)
{
    auto list = std::make_unique<XmlList>();
    list->attribute(c::XML_ATTRIBUTE_CATEGORY) = c::XML_CATEGORY_COMMAND_SET_LIST;
    for (const auto& [commandSet, pathName] : commandSets) {
        auto object = std::make_unique<XmlObject>();
        object->attribute(c::XML_ATTRIBUTE_CATEGORY) = c::XML_CATEGORY_COMMAND_SET;
        object->properties.push_back(toXmlNameValue("name", commandSet));
        object->properties.push_back(toXmlNameValue("commandPathName", pathName));
        list->children.push_back(std::move(object));
    }
    return list;
}

std::unique_ptr<XmlList> toXmlPartitionList(const std::vector<PropertyMap>& partitions)
{
    auto list = std::make_unique<XmlList>();
    list->attribute(c::XML_ATTRIBUTE_CATEGORY) = c::XML_CATEGORY_PARTITION_LIST;
    for (const PropertyMap& partition : partitions) {
        std::unique_ptr<XmlObject> object = toXmlAttributeList(partition);
        object->attribute(c::XML_ATTRIBUTE_CATEGORY) = c::XML_CATEGORY_PARTITION;
        list->children.push_back(std::move(object));
    }
    return list;
}

std::unique_ptr<XmlElement> toXml(const std::string& xmlText)
{
    QVK_SCOPE_TRACE();
    try {
        std::string restored;
        const std::string& readable = readerText(xmlText, restored);
        std::istringstream in;
        in.str(readable);
        boost::property_tree::ptree tree;
        boost::property_tree::read_xml(in, tree, 0);
        if (tree.empty()) {
            return nullptr;
        }
        const auto& first = *tree.begin();
        return convertNode(first.second, first.first, 1);
    } catch (const std::exception&) {
        QVK_LOG_ERROR << "Unable to convert the given xml string to an XmlElement";
        QVK_LOG_ERROR << xmlText;
        return nullptr;
    }
}

std::unique_ptr<XmlElement> fromPropertyTree(const boost::property_tree::ptree& node, const std::string& nodeName)
{
    return convertNode(node, nodeName, 1);
}

PropertyMap toPropertyMap(XmlElement& object)
{
    QVK_SCOPE_TRACE();
    PropertyMap map;
    XmlElements* const properties = objectChildren(object).properties;
    if (properties == nullptr) {
        return map;
    }
    for (const std::unique_ptr<XmlElement>& element : *properties) {
        if (!element) {
            continue;
        }
        if (std::unique_ptr<Property> property = toProperty(*element)) {
            map.add(*property);
        }
    }
    return map;
}

std::unique_ptr<Property> toProperty(XmlElement& element)
{
    PropertyAttributes attributes;
    attributes.name = element.attribute(c::XML_ATTRIBUTE_NAME);
    attributes.description = element.attribute(c::XML_ATTRIBUTE_DESCRIPTION);
    attributes.displayName = element.attribute(c::XML_ATTRIBUTE_DISPLAY_NAME);
    attributes.type = element.attribute(c::XML_ATTRIBUTE_TYPE);
    element.attribute(c::XML_ATTRIBUTE_SIZE); // read but not used
    attributes.value = element.attribute(c::XML_ATTRIBUTE_VALUE);
    attributes.category = element.attribute(c::XML_ATTRIBUTE_CATEGORY);
    return toProperty(attributes);
}

namespace {

// Every key is kept when keys is null.
std::optional<AttributeListText> readAttributeListOf(std::string_view xmlText,
                                                     const std::span<const std::string_view>* keys)
{
    QVK_SCOPE_TRACE();
    namespace rapidxml = boost::property_tree::detail::rapidxml;
    std::vector<char> text;
    // The reader's copy holds every value: wiped however the reading ends.
    struct Wipe {
        std::vector<char>& text;
        ~Wipe() { memory::wipe(text.data(), text.size()); }
    } wipe{text};
    try {
        // The reader read_xml runs, with the flags toXml gives it, on a zero-ended copy that
        // it changes in place (the copy is what readerText gives, made in one pass); only
        // the nodes that toXml and toPropertyMap read are visited.
        text.reserve(xmlText.size() + 1);
        appendReferencedBytesRestored(xmlText, text);
        text.push_back('\0');
        refuseDeepNesting(text.data(), text.size() - 1);
        rapidxml::xml_document<char> document;
        document.parse<rapidxml::parse_comment_nodes>(text.data());

        // The tree's first node is the first element or comment: text beside them goes to
        // the tree's own data.
        const rapidxml::xml_node<char>* root = document.first_node();
        while (root != nullptr && root->type() != rapidxml::node_element && root->type() != rapidxml::node_comment) {
            root = root->next_sibling();
        }
        if (root == nullptr || root->type() != rapidxml::node_element) {
            return std::nullopt;
        }
        AttributeListText list;
        list.rootTag.assign(root->name(), root->name_size());
        const bool holdsProperties = list.rootTag == c::XML_OBJECT || list.rootTag == c::XML_MESSAGE;
        if (!holdsProperties && list.rootTag != c::XML_LIST && list.rootTag != c::XML_PROPERTY) {
            return std::nullopt;
        }
        if (!holdsProperties) {
            return list;
        }
        const auto wanted = [keys](std::string_view key) {
            return keys == nullptr || std::any_of(keys->begin(), keys->end(), [key](std::string_view kept) {
                       return strings::equals(key, kept, true);
                   });
        };
        for (const rapidxml::xml_node<char>* child = root->first_node(); child != nullptr;
             child = child->next_sibling()) {
            if (child->type() != rapidxml::node_element ||
                std::string_view(child->name(), child->name_size()) != c::XML_PROPERTY) {
                continue;
            }
            // A later attribute of the same name replaces an earlier one.
            PropertyAttributes attributes;
            for (const rapidxml::xml_attribute<char>* attribute = child->first_attribute(); attribute != nullptr;
                 attribute = attribute->next_attribute()) {
                if (std::string_view* kept =
                        attributes.slot(std::string_view(attribute->name(), attribute->name_size()))) {
                    *kept = std::string_view(attribute->value(), attribute->value_size());
                }
            }
            if (!wanted(attributes.name)) {
                continue;
            }
            if (std::unique_ptr<Property> property = toProperty(attributes)) {
                list.properties.add(*property);
            }
        }
        return list;
    } catch (const std::exception&) {
        QVK_LOG_ERROR << "Unable to convert the given xml string to an XmlElement";
        QVK_LOG_ERROR << xmlText;
        return std::nullopt;
    }
}

} // namespace

std::optional<AttributeListText> readAttributeList(std::string_view xmlText)
{
    return readAttributeListOf(xmlText, nullptr);
}

std::optional<AttributeListText> readAttributeList(std::string_view xmlText, std::span<const std::string_view> keys)
{
    return readAttributeListOf(xmlText, &keys);
}

} // namespace qvk::core::xml::convert
