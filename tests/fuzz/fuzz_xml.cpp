// XML text to the element tree: reading, find, clone, the property maps and properties,
// writing and reading back. The nesting the converter lets through is compared with the
// nesting the XML reader itself builds, and the one-pass attribute-list reader and writer
// with the trees.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "qvk/core/Property.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/XmlConverter.h"
#include "qvk/core/XmlElement.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/support/PropertyRows.h"

namespace {

namespace convert = qvk::core::xml::convert;
using boost::property_tree::ptree;
using qvk::core::xml::XmlElement;

std::string written(const XmlElement& element)
{
    std::string out;
    element.write(out);
    return out;
}

// Element levels below node; the reader's attribute, text and comment nodes are none.
std::size_t elementDepth(const ptree& node)
{
    std::size_t deepest = 0;
    for (const auto& [name, child] : node) {
        if (name != "<xmlattr>" && name != "<xmltext>" && name != "<xmlcomment>") {
            deepest = std::max(deepest, 1 + elementDepth(child));
        }
    }
    return deepest;
}

// Whether the converter must give a tree: the reader reads the text, its first node is
// one of the model's elements and no element lies deeper than the converter allows.
bool readable(const std::string& text)
{
    ptree document;
    try {
        std::istringstream in(text);
        boost::property_tree::read_xml(in, document, 0);
    } catch (const std::exception&) {
        return false;
    }
    if (document.empty()) {
        return false;
    }
    const std::string& root = document.begin()->first;
    const bool model = root == "Object" || root == "List" || root == "Property" || root == "Message";
    return model && elementDepth(document) <= convert::MAX_XML_DEPTH;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    marlux::fuzz::buildEveryLogRecord();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::unique_ptr<XmlElement> tree = convert::toXml(text);
    // The reader's own recursion stays shallow enough for inputs of a few kilobytes.
    if (size <= 4096) {
        FUZZ_CHECK((tree != nullptr) == readable(text));
    }
    // Read in one pass, the text gives what the trees give, and is written as they write it.
    const std::optional<convert::AttributeListText> onePass = convert::readAttributeList(text);
    FUZZ_CHECK(onePass.has_value() == (tree != nullptr));
    if (onePass) {
        FUZZ_CHECK(onePass->rootTag == tree->getName());
        const std::unique_ptr<XmlElement> copy = tree->clone();
        FUZZ_CHECK(marlux::testing::propertyRows(onePass->properties) ==
                   marlux::testing::propertyRows(convert::toPropertyMap(*copy)));
        FUZZ_CHECK(convert::toXmlAttributeListDocument(onePass->properties) ==
                   qvk::core::xml::toXmlDocument(*convert::toXmlAttributeList(onePass->properties)));
    }
    if (!tree) {
        return 0;
    }

    const std::string once = written(*tree);
    FUZZ_CHECK(written(*tree->clone()) == once);
    for (const std::unique_ptr<XmlElement>& element : tree->find("", "", "", 255)) {
        for (const auto& entry : convert::toPropertyMap(*element)) {
            entry.second.toString();
        }
        if (const std::unique_ptr<qvk::core::Property> property = convert::toProperty(*element)) {
            property->toString();
        }
    }
    tree->find("Property", "name", tree->getAttribute("name"), static_cast<std::uint8_t>(size));

    // What the writer puts out reads back into the very same text.
    for (const std::string& document : {once, qvk::core::xml::toXmlDocument(*tree)}) {
        const std::unique_ptr<XmlElement> back = convert::toXml(document);
        FUZZ_CHECK(back != nullptr);
        FUZZ_CHECK(written(*back) == once);
    }
    return 0;
}
