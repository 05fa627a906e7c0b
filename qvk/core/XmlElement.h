#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qvk::core::xml {

class XmlElement;
class XmlObject;

// Children are owned by their parent; find and clone hand out trees the caller owns.
using XmlElements = std::vector<std::unique_ptr<XmlElement>>;

// One element of the system's XML: a fixed tag, attributes and (in the subclasses)
// owned children. Elements carry no text content. Attributes are written in
// ascending byte order of their names.
class XmlElement {
public:
    using Attributes = std::map<std::string, std::string>;

    // Attribute values can hold drive data and identifiers: they are wiped before
    // the memory is released.
    virtual ~XmlElement();
    // Appends the element's XML text to out (never clears it, adds no white space).
    virtual void write(std::string& out) const = 0;
    // Copies of the matching elements within depth levels (this element is level 1).
    // An empty name or attributeName matches any; an absent attribute reads as "".
    virtual XmlElements find(const std::string& name, const std::string& attributeName,
                             const std::string& attributeValue, uint8_t depth) const;
    virtual std::unique_ptr<XmlElement> clone() const = 0;
    virtual bool isEmpty() const = 0;

    XmlElement(const XmlElement&) = delete;
    XmlElement& operator=(const XmlElement&) = delete;

    std::string getName() const { return name_; }
    // "" when absent; the element is not changed.
    std::string getAttribute(const std::string& attributeName) const;
    // Inserts the attribute with an empty value when absent.
    std::string& attribute(const std::string& attributeName);
    const Attributes& getAttributes() const { return attributes_; }
    // " name=\"value\"" per attribute, values escaped so the document stays well-formed.
    void writeAttributes(std::string& out) const;

protected:
    explicit XmlElement(std::string name);
    // Moves keep the concrete class (only the subclasses expose them) and its tag.
    XmlElement(XmlElement&& other);
    XmlElement& operator=(XmlElement&& other) noexcept;
    // True when this element itself matches the find criteria.
    bool matches(const std::string& name, const std::string& attributeName, const std::string& attributeValue) const;
    void copyAttributesTo(XmlElement& target) const;

private:
    std::string name_;
    Attributes attributes_;
};

// "Property": attributes only, always written self-closing. find tests the property
// itself at any depth, 0 included (the base behaviour).
class XmlProperty : public XmlElement {
public:
    XmlProperty();
    void write(std::string& out) const override;
    std::unique_ptr<XmlElement> clone() const override;
    bool isEmpty() const override;
};

// "List": one ordered sequence of children.
class XmlList : public XmlElement {
public:
    XmlList();
    void write(std::string& out) const override;
    XmlElements find(const std::string& name, const std::string& attributeName, const std::string& attributeValue,
                     uint8_t depth) const override;
    std::unique_ptr<XmlElement> clone() const override;
    bool isEmpty() const override;

    XmlElements children;
};

// "Object": three ordered sequences of children. By convention lists holds XmlList,
// properties XmlProperty and objects XmlObject elements; they are written in the
// order properties, lists, objects.
class XmlObject : public XmlElement {
public:
    XmlObject();
    // The attributes "name", "description" and "value", stored unchanged.
    XmlObject(const std::string& name, const std::string& description, const std::string& value);
    void write(std::string& out) const override;
    XmlElements find(const std::string& name, const std::string& attributeName, const std::string& attributeValue,
                     uint8_t depth) const override;
    std::unique_ptr<XmlElement> clone() const override;
    bool isEmpty() const override;

    // Appends a Property with "name", "description" and the cleaned value (printable
    // ASCII only, trimmed).
    void addProperty(const std::string& name, const std::string& description, const std::string& value);

    XmlElements lists;
    XmlElements properties;
    XmlElements objects;
};

// "Message": an object with another tag (the top of a job document).
class XmlMessage : public XmlElement {
public:
    XmlMessage();
    void write(std::string& out) const override;
    XmlElements find(const std::string& name, const std::string& attributeName, const std::string& attributeValue,
                     uint8_t depth) const override;
    std::unique_ptr<XmlElement> clone() const override;
    bool isEmpty() const override;

    XmlElements lists;
    XmlElements properties;
    XmlElements objects;
};

// A new empty "Object" owned by the caller.
std::unique_ptr<XmlObject> makeObject();

// The XML declaration that starts every document the system writes.
inline constexpr char XML_DECLARATION[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

// The XML declaration followed directly by the element's text.
std::string toXmlDocument(const XmlElement& element);

// Appends " name=\"value\"" with the value escaped as every element writes it.
void writeAttribute(std::string& out, std::string_view name, std::string_view value);

} // namespace qvk::core::xml
