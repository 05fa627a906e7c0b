/*
 * Builds and writes the element tree used for XML: a base element holding a name and a
 * string-to-string attribute map, with a Property kind (a leaf), a List kind (children) and Object
 * and Message kinds (properties, lists and objects) that each write themselves, deep-copy
 * themselves and search their subtree. Writing appends to one caller-owned string, and every
 * attribute value goes through writeAttribute's escaping, so any byte string gives a well-formed
 * value. find returns clones of the matches, never pointers into the tree, and each container
 * level uses up one unit of its depth. Attribute values are wiped when an element is destroyed or
 * move-assigned over.
 */
#include "qvk/core/XmlElement.h"

#include <array>
#include <utility>

#include "qvk/core/Memory.h"
#include "qvk/core/Strings.h"
#include "qvk/core/XmlConstants.h"

namespace qvk::core::xml {

namespace {

// Passes the string's current bytes to memory::wipe; it is applied to attribute values before an
// element gives them up.
void wipe(std::string& text)
{
    memory::wipe(text.data(), text.size());
}

// Bytes written as they are: printable ASCII but the five reserved characters, and
// TAB, LF and CR. A table: every byte of every value is looked up.
constexpr std::array<bool, 256> plainBytes = [] {
    // Starts all false, then sets 0x20..0x7F, then clears the five reserved characters, then sets
    // TAB, LF and CR. Later steps override earlier ones.
    std::array<bool, 256> plain{};
    for (std::size_t byte = 0x20; byte < 0x80; ++byte) {
        plain[byte] = true;
    }
    for (const unsigned char reserved : {'&', '<', '>', '"', '\''}) {
        plain[reserved] = false;
    }
    for (const unsigned char kept : {'\t', '\n', '\r'}) {
        plain[kept] = true;
    }
    return plain;
}();

// The cast is needed because char may be signed; without it, a byte such as 0xE9 would index the
// table with a negative value.
bool isPlain(char c)
{
    return plainBytes[static_cast<unsigned char>(c)];
}

// Escapes the five reserved characters, drops the C0 controls that XML 1.0 does not
// allow (keeping TAB, LF and CR) and writes bytes of 0x80 and above as character
// references, so that any byte string yields a well-formed attribute value. Plain
// runs are appended whole: most values have nothing to escape.
void appendEscaped(std::string& out, std::string_view value)
{
    // Example: the bytes a, <, b, 0x01, 0xE9 give "a&lt;b&#233;". The 0x01 byte produces nothing.
    std::size_t i = 0;
    while (i < value.size()) {
        const std::size_t runStart = i;
        while (i < value.size() && isPlain(value[i])) {
            ++i;
        }
        // Appends the plain run, which may be empty; a value with nothing to escape is copied in
        // this one append.
        out.append(value.data() + runStart, i - runStart);
        if (i == value.size()) {
            break;
        }
        // At this point c is not plain, so it is a reserved character, a C0 control or a byte of
        // 0x80 and above.
        const char c = value[i++];
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '&':
            out += "&amp;";
            // continue resumes the outer loop with the next run; only the default case falls
            // through to the high-byte test below.
            continue;
        case '<':
            out += "&lt;";
            continue;
        case '>':
            out += "&gt;";
            continue;
        case '"':
            out += "&quot;";
            continue;
        case '\'':
            out += "&apos;";
            continue;
        default:
            break;
        }
        // The reference is made per byte, not per character: the UTF-8 "é" (0xC3 0xA9) becomes
        // "&#195;&#169;".
        if (byte >= 0x80) {
            out += "&#";
            out += std::to_string(static_cast<unsigned>(byte));
            out += ';';
        }
        // Any other byte is a C0 control that XML does not allow: dropped.
    }
}

// Null entries are skipped and write nothing.
void writeAll(std::string& out, const XmlElements& elements)
{
    for (const auto& element : elements) {
        if (element) {
            element->write(out);
        }
    }
}

// Each non-null element searches its own subtree with the depth it is given; matches are moved
// into found in element order.
void appendFound(XmlElements& found, const XmlElements& elements, const std::string& name,
                 const std::string& attributeName, const std::string& attributeValue, uint8_t depth)
{
    for (const auto& element : elements) {
        if (!element) {
            continue;
        }
        XmlElements below = element->find(name, attributeName, attributeValue, depth);
        for (auto& match : below) {
            found.push_back(std::move(match));
        }
    }
}

// Null entries are copied as null, so the copy keeps the same length and the same positions.
XmlElements cloneAll(const XmlElements& elements)
{
    XmlElements copies;
    copies.reserve(elements.size());
    for (const auto& element : elements) {
        copies.push_back(element ? element->clone() : nullptr);
    }
    return copies;
}

// Object and Message share their layout without sharing a base class.
template <class Element>
void writeObject(const Element& element, std::string& out)
{
    // Children are always written as all properties, then all lists, then all objects, whatever
    // order they were added in.
    out += '<';
    out += element.getName();
    element.writeAttributes(out);
    out += '>';
    writeAll(out, element.properties);
    writeAll(out, element.lists);
    writeAll(out, element.objects);
    out += "</";
    out += element.getName();
    out += '>';
}

template <class Element>
bool objectIsEmpty(const Element& element)
{
    // An attribute with an empty value still counts, so an element that only had attribute()
    // called on it is not empty.
    return element.getAttributes().empty() && element.lists.empty() && element.properties.empty() &&
           element.objects.empty();
}

template <class Element>
void cloneChildren(const Element& from, Element& to)
{
    // Replaces the target's children with deep copies; any children the target had are dropped.
    to.lists = cloneAll(from.lists);
    to.properties = cloneAll(from.properties);
    to.objects = cloneAll(from.objects);
}

} // namespace

// ---- XmlElement ----

XmlElement::XmlElement(std::string name) : name_(std::move(name)) {}

XmlElement::~XmlElement()
{
    // Each remaining attribute value is wiped before the map frees it.
    for (auto& attribute : attributes_) {
        wipe(attribute.second);
    }
}

XmlElement::XmlElement(XmlElement&& other) : name_(other.name_), attributes_(std::move(other.attributes_)) {}

XmlElement& XmlElement::operator=(XmlElement&& other) noexcept
{
    if (this != &other) {
        // Only this element's old values are wiped and replaced; its name stays as it was.
        for (auto& attribute : attributes_) {
            wipe(attribute.second);
        }
        attributes_ = std::move(other.attributes_);
    }
    return *this;
}

XmlElements XmlElement::find(const std::string& name, const std::string& attributeName,
                             const std::string& attributeValue, uint8_t /*depth*/) const
{
    XmlElements found;
    // The depth is not used here: only this element is compared, and a match is returned as a
    // clone. A Property child is therefore matched even when its parent passes depth 0.
    if (matches(name, attributeName, attributeValue)) {
        found.push_back(clone());
    }
    return found;
}

std::string XmlElement::getAttribute(const std::string& attributeName) const
{
    const auto it = attributes_.find(attributeName);
    // An absent key gives an empty string and, unlike attribute(), adds nothing to the map.
    return it == attributes_.end() ? std::string() : it->second;
}

std::string& XmlElement::attribute(const std::string& attributeName)
{
    // operator[] inserts an empty value for an absent key, so even a read through this adds the
    // attribute. That attribute is then written out and makes isEmpty false.
    return attributes_[attributeName];
}

void XmlElement::writeAttributes(std::string& out) const
{
    for (const auto& [attributeName, value] : attributes_) {
        writeAttribute(out, attributeName, value);
    }
}

bool XmlElement::matches(const std::string& name, const std::string& attributeName,
                         const std::string& attributeValue) const
{
    // An empty name matches any element name; an empty attributeName skips the attribute test.
    if (!name.empty() && name != name_) {
        return false;
    }
    if (!attributeName.empty()) {
        const auto it = attributes_.find(attributeName);
        // With attributeName "category" and an empty attributeValue, both an element with no
        // category and one with category="" match.
        return it == attributes_.end() ? attributeValue.empty() : it->second == attributeValue;
    }
    return true;
}

void XmlElement::copyAttributesTo(XmlElement& target) const
{
    // Replaces the target's whole attribute map with a copy of this one.
    target.attributes_ = attributes_;
}

// ---- XmlProperty ----

XmlProperty::XmlProperty() : XmlElement(constants::XML_PROPERTY) {}

void XmlProperty::write(std::string& out) const
{
    out += '<';
    out += getName();
    writeAttributes(out);
    // Written self-closing, because a Property has no children.
    out += "/>";
}

std::unique_ptr<XmlElement> XmlProperty::clone() const
{
    auto copy = std::make_unique<XmlProperty>();
    copyAttributesTo(*copy);
    return copy;
}

bool XmlProperty::isEmpty() const
{
    return getAttributes().empty();
}

// ---- XmlList ----

XmlList::XmlList() : XmlElement(constants::XML_LIST) {}

void XmlList::write(std::string& out) const
{
    out += '<';
    out += getName();
    writeAttributes(out);
    out += '>';
    writeAll(out, children);
    out += "</";
    out += getName();
    out += '>';
}

XmlElements XmlList::find(const std::string& name, const std::string& attributeName, const std::string& attributeValue,
                          uint8_t depth) const
{
    // At depth 0, neither the list nor its children are examined.
    if (depth == 0) {
        return {};
    }
    XmlElements found = XmlElement::find(name, attributeName, attributeValue, depth);
    // Example: with depth 1, the list itself is compared and its children get depth 0. A Property
    // child is still compared, but a List, Object or Message child returns nothing.
    appendFound(found, children, name, attributeName, attributeValue, depth - 1);
    return found;
}

std::unique_ptr<XmlElement> XmlList::clone() const
{
    auto copy = std::make_unique<XmlList>();
    copyAttributesTo(*copy);
    copy->children = cloneAll(children);
    return copy;
}

bool XmlList::isEmpty() const
{
    return getAttributes().empty() && children.empty();
}

// ---- XmlObject ----

XmlObject::XmlObject() : XmlElement(constants::XML_OBJECT) {}

XmlObject::XmlObject(const std::string& name, const std::string& description, const std::string& value)
    : XmlElement(constants::XML_OBJECT)
{
    // All three attributes are set even when they are empty, so an empty description is still
    // written as description="".
    attribute(constants::XML_ATTRIBUTE_NAME) = name;
    attribute(constants::XML_ATTRIBUTE_DESCRIPTION) = description;
    attribute(constants::XML_ATTRIBUTE_VALUE) = value;
}

void XmlObject::write(std::string& out) const
{
    writeObject(*this, out);
}

XmlElements XmlObject::find(const std::string& name, const std::string& attributeName,
                            const std::string& attributeValue, uint8_t depth) const
{
    if (depth == 0) {
        return {};
    }
    XmlElements found = XmlElement::find(name, attributeName, attributeValue, depth);
    // Matches come back as the element itself, then objects, lists and properties; this is not the
    // order write uses.
    appendFound(found, objects, name, attributeName, attributeValue, depth - 1);
    appendFound(found, lists, name, attributeName, attributeValue, depth - 1);
    appendFound(found, properties, name, attributeName, attributeValue, depth - 1);
    return found;
}

std::unique_ptr<XmlElement> XmlObject::clone() const
{
    auto copy = std::make_unique<XmlObject>();
    copyAttributesTo(*copy);
    cloneChildren(*this, *copy);
    return copy;
}

bool XmlObject::isEmpty() const
{
    return objectIsEmpty(*this);
}

void XmlObject::addProperty(const std::string& name, const std::string& description, const std::string& value)
{
    auto property = std::make_unique<XmlProperty>();
    property->attribute(constants::XML_ATTRIBUTE_NAME) = name;
    property->attribute(constants::XML_ATTRIBUTE_DESCRIPTION) = description;
    // Only the value goes through cleanString; the name and the description are stored as given.
    property->attribute(constants::XML_ATTRIBUTE_VALUE) = strings::cleanString(value);
    properties.push_back(std::move(property));
}

// ---- XmlMessage ----

XmlMessage::XmlMessage() : XmlElement(constants::XML_MESSAGE) {}

void XmlMessage::write(std::string& out) const
{
    writeObject(*this, out);
}

XmlElements XmlMessage::find(const std::string& name, const std::string& attributeName,
                             const std::string& attributeValue, uint8_t depth) const
{
    if (depth == 0) {
        return {};
    }
    XmlElements found = XmlElement::find(name, attributeName, attributeValue, depth);
    appendFound(found, objects, name, attributeName, attributeValue, depth - 1);
    appendFound(found, lists, name, attributeName, attributeValue, depth - 1);
    appendFound(found, properties, name, attributeName, attributeValue, depth - 1);
    return found;
}

std::unique_ptr<XmlElement> XmlMessage::clone() const
{
    auto copy = std::make_unique<XmlMessage>();
    copyAttributesTo(*copy);
    cloneChildren(*this, *copy);
    return copy;
}

bool XmlMessage::isEmpty() const
{
    return objectIsEmpty(*this);
}

// ---- free functions ----

std::unique_ptr<XmlObject> makeObject()
{
    return std::make_unique<XmlObject>();
}

std::string toXmlDocument(const XmlElement& element)
{
    // The declaration is followed directly by the element, with no separator added here.
    std::string document = XML_DECLARATION;
    element.write(document);
    return document;
}

void writeAttribute(std::string& out, std::string_view name, std::string_view value)
{
    // The leading space separates the attribute from the tag name or from the previous attribute.
    // The name is written as given; only the value is escaped.
    out += ' ';
    out += name;
    out += "=\"";
    appendEscaped(out, value);
    out += '"';
}

} // namespace qvk::core::xml
