/*
 * Tests the XML element tree: its four node kinds, their attribute maps, serialization by write
 * into a caller's string, escaping of attribute values, search with find, and deep copies through
 * clone and moves. Small helpers build named nodes and flatten find results into "Tag:name"
 * strings, so each case compares one vector. Serialized text is checked byte for byte, which pins
 * down attribute order, child order (properties, then lists, then objects) and escaping. One test
 * parses the output with Boost.PropertyTree to confirm it is well-formed XML and reads back the
 * values that went in.
 */
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "qvk/core/XmlElement.h"

namespace qvk::core::xml {
namespace {

// Starts from an empty string because write appends to what the buffer already holds, so the
// result is just this element's text.
std::string written(const XmlElement& element)
{
    std::string out;
    element.write(out);
    return out;
}

// The name attribute is the only one set, so the node serializes as <Property name="..."/>, and
// namesOf can read that name back later.
std::unique_ptr<XmlProperty> property(const std::string& name)
{
    auto element = std::make_unique<XmlProperty>();
    element->attribute("name") = name;
    return element;
}

// Same as property but for an object; list below does the same for a list.
std::unique_ptr<XmlObject> object(const std::string& name)
{
    auto element = std::make_unique<XmlObject>();
    element->attribute("name") = name;
    return element;
}

std::unique_ptr<XmlList> list(const std::string& name)
{
    auto element = std::make_unique<XmlList>();
    element->attribute("name") = name;
    return element;
}

// Turns each result into tag plus name, so an object named o1 becomes "Object:o1". A whole result,
// order included, then compares as one vector.
std::vector<std::string> namesOf(const XmlElements& elements)
{
    std::vector<std::string> names;
    for (const auto& element : elements) {
        names.push_back(element->getName() + ":" + element->getAttribute("name"));
    }
    return names;
}

TEST(XmlElement, EmptyElements)
{
    EXPECT_EQ(written(XmlObject()), "<Object></Object>");
    EXPECT_EQ(written(XmlList()), "<List></List>");
    EXPECT_EQ(written(XmlMessage()), "<Message></Message>");
    // Of the four node kinds, only Property is written as a self-closing tag; the others keep a
    // separate end tag even with nothing inside.
    EXPECT_EQ(written(XmlProperty()), "<Property/>");
    EXPECT_EQ(written(*makeObject()), "<Object></Object>");
    // The XML declaration is prefixed with no newline before the root element.
    EXPECT_EQ(toXmlDocument(XmlProperty()), "<?xml version=\"1.0\" encoding=\"utf-8\"?><Property/>");
}

TEST(XmlElement, WritesTheWorkedExampleAsOneRun)
{
    // The constructor arguments fill name, description and value in that order. Attributes are
    // written sorted, so description comes out first even when it is empty.
    XmlObject statistics("Temp Statistics", "", "");
    // addProperty adds a child that carries all three attributes, empty ones included.
    statistics.addProperty("Current Temperature", "", "35");
    EXPECT_EQ(written(statistics), "<Object description=\"\" name=\"Temp Statistics\" value=\"\">"
                                   "<Property description=\"\" name=\"Current Temperature\" value=\"35\"/></Object>");
}

TEST(XmlElement, ChildrenInPropertiesListsObjectsOrderAppendsToBuffer)
{
    // Children are pushed in the reverse of write order, which shows that write groups them by
    // kind and not by insertion.
    XmlMessage message;
    message.objects.push_back(object("o"));
    message.lists.push_back(list("l"));
    message.properties.push_back(property("p"));
    // attribute() on a missing name inserts it with an empty value, which is why x="" appears in
    // the output.
    message.lists.back()->attribute("x");
    // lists holds base-class pointers, so the cast is needed to reach XmlList's children.
    static_cast<XmlList&>(*message.lists.back()).children.push_back(object("c"));
    // The non-empty start shows that write appends rather than replaces.
    std::string out = "prefix";
    message.write(out);
    EXPECT_EQ(out, "prefix<Message><Property name=\"p\"/><List name=\"l\" x=\"\"><Object name=\"c\"></Object>"
                   "</List><Object name=\"o\"></Object></Message>");
}

TEST(XmlElement, AttributesInByteOrderOfTheirNames)
{
    // Names are sorted by raw byte value, so uppercase "Code" (0x43) comes before "category"
    // (0x63).
    XmlProperty element;
    element.attribute("value") = "3";
    element.attribute("name") = "2";
    element.attribute("category") = "1";
    element.attribute("Code") = "0";
    EXPECT_EQ(written(element), "<Property Code=\"0\" category=\"1\" name=\"2\" value=\"3\"/>");
}

TEST(XmlElement, GetAttributeAddsNothingAttributeInsertsEmpty)
{
    XmlObject element;
    // getAttribute only reads: the missing name is not added, so the element stays empty until
    // attribute() inserts it.
    EXPECT_EQ(element.getAttribute("missing"), "");
    EXPECT_TRUE(element.isEmpty());
    EXPECT_EQ(element.attribute("missing"), "");
    EXPECT_EQ(written(element), "<Object missing=\"\"></Object>");
}

TEST(XmlElement, EscapesValuesIntoWellFormedText)
{
    // The five markup characters become named entities. Bytes below 0x20 other than tab, newline
    // and carriage return are dropped, while 0x7F passes through. Each byte at 0x80 or above
    // becomes its own decimal reference, so UTF-8 C3 A9 gives &#195;&#169;. Existing entities are
    // escaped again ("&lt;" becomes "&amp;lt;"), and the length-8 string keeps the embedded NUL so
    // that dropping it is actually tested.
    const struct {
        std::string value;
        std::string escaped;
    } cases[] = {
        {"a<b & c", "a&lt;b &amp; c"},
        {"\"", "&quot;"},
        {"'>", "&apos;&gt;"},
        {"&lt;", "&amp;lt;"},
        {"plain text 0-9 ~!", "plain text 0-9 ~!"},
        {"a\x01"
         "b\x1F"
         "c\x7F",
         "abc\x7F"},
        {"tab\tlf\ncr\r", "tab\tlf\ncr\r"},
        {"caf\xC3\xA9", "caf&#195;&#169;"},
        {std::string("nul\0byte", 8), "nulbyte"},
    };
    for (const auto& c : cases) {
        XmlProperty element;
        element.attribute("value") = c.value;
        EXPECT_EQ(written(element), "<Property value=\"" + c.escaped + "\"/>") << c.value;
    }
}

// Values are escaped in runs of plain bytes; each byte must still come out as it does
// alone: every byte value, and escapes at the start, the end and next to each other.
TEST(XmlElement, EveryByteIsEscapedAsItIsAloneWhereverItStands)
{
    // Reference model for escaping one byte in isolation. For example, 0xFF gives "&#255;", 0x01
    // gives "", and a tab is kept as it is.
    const auto alone = [](unsigned char byte) -> std::string {
        switch (byte) {
        case '&':
            return "&amp;";
        case '<':
            return "&lt;";
        case '>':
            return "&gt;";
        case '"':
            return "&quot;";
        case '\'':
            return "&apos;";
        case '\t':
        case '\n':
        case '\r':
            return std::string(1, static_cast<char>(byte));
        default:
            break;
        }
        if (byte < 0x20) {
            return "";
        }
        if (byte >= 0x80) {
            return "&#" + std::to_string(byte) + ";";
        }
        return std::string(1, static_cast<char>(byte));
    };
    std::string everyByte;
    std::string everyByteEscaped;
    // All 256 byte values in order interleave plain runs with every kind of escape, so the
    // writer's run handling must agree with the per-byte model everywhere.
    for (unsigned byte = 0; byte < 256; ++byte) {
        everyByte += static_cast<char>(byte);
        everyByteEscaped += alone(static_cast<unsigned char>(byte));
    }
    // Doubling the string puts 0xFF directly before 0x00 to check that seam. The short cases place
    // escapes first, last and side by side, and an empty value still gives value="".
    const struct {
        std::string value;
        std::string escaped;
    } cases[] = {
        {everyByte, everyByteEscaped},
        {everyByte + everyByte, everyByteEscaped + everyByteEscaped},
        {"&<>\"'", "&amp;&lt;&gt;&quot;&apos;"},
        {"<run>", "&lt;run&gt;"},
        {"\x80run\xFF", "&#128;run&#255;"},
        {"\x01run\x02", "run"},
        {"", ""},
    };
    for (const auto& c : cases) {
        XmlProperty element;
        element.attribute("value") = c.value;
        EXPECT_EQ(written(element), "<Property value=\"" + c.escaped + "\"/>") << c.escaped;
    }
}

TEST(XmlElement, DocumentsWithHostileValuesParseAndReadBack)
{
    const std::vector<std::string> printable = {"a<b & c", "\"", "it's", "&lt;", "x>y", ""};
    // The constructor arguments carry markup and quotes too, so the root's own attributes are
    // escaped and read back as well.
    XmlObject root("Drive & Co", "<desc>", "'quoted'");
    for (std::size_t i = 0; i < printable.size(); ++i) {
        auto element = property("p" + std::to_string(i));
        element->attribute("value") = printable[i];
        root.properties.push_back(std::move(element));
    }
    auto hostile = property("hostile");
    // Control bytes are dropped and 0xFF and 0x80 become character references. Only the printable
    // prefix "ctlbyte" and the suffix " end" are compared; the middle is left to the parser's
    // decoding of those references.
    hostile->attribute("value") = "ctl\x02\x1B"
                                  "byte\xFF\x80 end";
    root.properties.push_back(std::move(hostile));

    std::istringstream in(toXmlDocument(root));
    boost::property_tree::ptree tree;
    // read_xml throws on malformed input, so this assertion is what checks that the output is
    // well-formed.
    ASSERT_NO_THROW(boost::property_tree::read_xml(in, tree));
    const auto& top = tree.get_child("Object");
    // Boost.PropertyTree stores attributes under the "<xmlattr>" child of the element.
    EXPECT_EQ(top.get<std::string>("<xmlattr>.name"), "Drive & Co");
    EXPECT_EQ(top.get<std::string>("<xmlattr>.description"), "<desc>");
    EXPECT_EQ(top.get<std::string>("<xmlattr>.value"), "'quoted'");
    std::size_t index = 0;
    // The "<xmlattr>" entry is also a child of top, so anything other than Property is skipped.
    // Properties come back in the order they were pushed, which lets index pair each one with
    // printable.
    for (const auto& [tag, child] : top) {
        if (tag != "Property") {
            continue;
        }
        const std::string value = child.get<std::string>("<xmlattr>.value");
        if (index < printable.size()) {
            EXPECT_EQ(value, printable[index]);
        } else {
            EXPECT_EQ(value.substr(0, 7), "ctlbyte");
            EXPECT_EQ(value.substr(value.size() - 4), " end");
        }
        ++index;
    }
    // Confirms that all properties were parsed: the six printable ones plus the hostile one.
    EXPECT_EQ(index, printable.size() + 1);
}

TEST(XmlElement, AddPropertyCleansOnlyTheValue)
{
    // The object's own constructor arguments keep their tabs and spaces, which shows the cleaning
    // belongs to addProperty alone.
    XmlObject element("n\tame", " d ", " v\t");
    // Name and description are stored as given. A value of two spaces cleans down to "".
    element.addProperty(" na\tme ", "de\nsc", "  ");
    element.addProperty("n", "", " a\tb\nc ");
    ASSERT_EQ(element.properties.size(), 2u);
    EXPECT_EQ(element.getAttribute("name"), "n\tame");
    EXPECT_EQ(element.getAttribute("value"), " v\t");
    EXPECT_EQ(element.properties[0]->getAttribute("name"), " na\tme ");
    EXPECT_EQ(element.properties[0]->getAttribute("description"), "de\nsc");
    EXPECT_EQ(element.properties[0]->getAttribute("value"), "");
    // The spaces, tab and newline in " a\tb\nc " are all removed, leaving "abc".
    EXPECT_EQ(element.properties[1]->getAttribute("value"), "abc");
    EXPECT_EQ(written(*element.properties[1]), "<Property description=\"\" name=\"n\" value=\"abc\"/>");
}

// isEmpty becomes false on the first attribute, even one with an empty value, or on any child in
// properties, lists, objects or children.
TEST(XmlElement, IsEmpty)
{
    XmlObject object;
    EXPECT_TRUE(object.isEmpty());
    object.properties.push_back(std::make_unique<XmlProperty>());
    EXPECT_FALSE(object.isEmpty());

    XmlObject withAttribute;
    withAttribute.attribute("a") = "";
    EXPECT_FALSE(withAttribute.isEmpty());

    XmlMessage message;
    EXPECT_TRUE(message.isEmpty());
    message.lists.push_back(std::make_unique<XmlList>());
    EXPECT_FALSE(message.isEmpty());

    XmlList list;
    EXPECT_TRUE(list.isEmpty());
    list.children.push_back(std::make_unique<XmlObject>());
    EXPECT_FALSE(list.isEmpty());

    XmlProperty property;
    EXPECT_TRUE(property.isEmpty());
    property.attribute("x");
    EXPECT_FALSE(property.isEmpty());
}

// root
//   properties: p1 (key=K), p2
//   lists: l1 holding o2, which holds p3 (key=K)
//   objects: o1 holding l2 and p4 (key=K)
std::unique_ptr<XmlObject> sampleTree()
{
    // Every node gets a name attribute from the helpers; p2 alone among the properties has no key
    // attribute.
    auto root = object("root");
    root->properties.push_back(property("p1"));
    root->properties.back()->attribute("key") = "K";
    root->properties.push_back(property("p2"));
    auto l1 = list("l1");
    auto o2 = object("o2");
    o2->properties.push_back(property("p3"));
    o2->properties.back()->attribute("key") = "K";
    l1->children.push_back(std::move(o2));
    root->lists.push_back(std::move(l1));
    auto o1 = object("o1");
    o1->lists.push_back(list("l2"));
    o1->properties.push_back(property("p4"));
    o1->properties.back()->attribute("key") = "K";
    root->objects.push_back(std::move(o1));
    return root;
}

TEST(XmlElement, FindByDepth)
{
    const auto root = sampleTree();
    // Depth n reaches nodes n levels down, with root at level 1, and each node reached is tested
    // together with its own properties. So depth 1 yields root, p1 and p2, while o2 (inside l1)
    // needs depth 3. Results list a node, then its objects' subtrees, then its lists', then its
    // properties, as the 255 case shows. Tag matching is case-sensitive, and depth is a uint8_t,
    // so 255 is its largest value.
    const struct {
        std::string name;
        std::string attributeName;
        std::string attributeValue;
        uint8_t depth;
        std::vector<std::string> found;
    } cases[] = {
        {"", "", "", 0, {}},
        // Properties test themselves whatever depth reaches them.
        {"", "", "", 1, {"Object:root", "Property:p1", "Property:p2"}},
        {"",
         "",
         "",
         255,
         {"Object:root", "Object:o1", "List:l2", "Property:p4", "List:l1", "Object:o2", "Property:p3", "Property:p1",
          "Property:p2"}},
        {"Property", "key", "K", 1, {"Property:p1"}},
        {"Property", "key", "K", 2, {"Property:p4", "Property:p1"}},
        {"Property", "key", "K", 3, {"Property:p4", "Property:p3", "Property:p1"}},
        {"Property", "name", "p1", 1, {"Property:p1"}},
        {"List", "", "", 1, {}},
        {"List", "name", "l1", 2, {"List:l1"}},
        {"List", "", "", 3, {"List:l2", "List:l1"}},
        // An absent attribute reads as the empty text.
        {"Property", "key", "", 3, {"Property:p2"}},
        {"property", "", "", 255, {}},
        {"Object", "name", "o2", 2, {}},
        {"Object", "name", "o2", 3, {"Object:o2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + c.attributeName + "=" + c.attributeValue + " depth " + std::to_string(c.depth));
        EXPECT_EQ(namesOf(root->find(c.name, c.attributeName, c.attributeValue, c.depth)), c.found);
    }

    const auto alone = property("p");
    // A lone property matches itself even at depth 0, while the list below yields nothing at depth
    // 0.
    EXPECT_EQ(namesOf(alone->find("Property", "", "", 0)), std::vector<std::string>{"Property:p"});
    XmlList emptyList;
    EXPECT_TRUE(emptyList.find("", "", "", 0).empty());
}

TEST(XmlElement, FindReturnsIndependentCopies)
{
    auto root = sampleTree();
    // Depth 2 reaches o1, a child of root.
    XmlElements found = root->find("Object", "name", "o1", 2);
    ASSERT_EQ(found.size(), 1u);
    // The copy is changed to show that it shares nothing with the tree: the copy keeps p4 and l2
    // under the new name, while root's o1 keeps its old name.
    found[0]->attribute("name") = "changed";
    EXPECT_EQ(written(*found[0]), "<Object name=\"changed\"><Property key=\"K\" name=\"p4\"/>"
                                  "<List name=\"l2\"></List></Object>");
    EXPECT_EQ(root->objects[0]->getAttribute("name"), "o1");
}

TEST(XmlElement, CloneOutlivesTheOriginal)
{
    auto root = sampleTree();
    const std::string text = written(*root);
    // The copy is taken before root is destroyed and must still write the same text afterwards, so
    // clone copies the whole subtree.
    std::unique_ptr<XmlElement> copy = root->clone();
    root.reset();
    EXPECT_EQ(written(*copy), text);

    XmlMessage message;
    message.attribute("type") = "job";
    message.objects.push_back(sampleTree());
    EXPECT_EQ(written(*message.clone()), written(message));
    // Cloning through the base pointer keeps the node kind, so the copy still reports "Message".
    EXPECT_EQ(message.clone()->getName(), "Message");
}

TEST(XmlElement, MovesKeepTheTree)
{
    auto tree = sampleTree();
    const std::string text = written(*tree);
    // The moved-from object stays usable: getName still answers "Object".
    XmlObject moved = std::move(*tree);
    EXPECT_EQ(tree->getName(), "Object");
    EXPECT_EQ(written(moved), text);
    XmlObject target;
    target.attribute("old") = "value";
    // Move assignment replaces the target's attributes entirely, so the old attribute is gone from
    // the written text.
    target = std::move(moved);
    EXPECT_EQ(written(target), text);
    EXPECT_EQ(target.getName(), "Object");
}

TEST(XmlElement, NullChildrenAreSkipped)
{
    // Null entries in any child vector are not written and are not returned by find. Find at depth
    // 255 counts only root and the list, and a clone writes the same text.
    XmlObject root;
    root.properties.push_back(nullptr);
    root.objects.push_back(nullptr);
    auto l = std::make_unique<XmlList>();
    l->children.push_back(nullptr);
    root.lists.push_back(std::move(l));
    EXPECT_EQ(written(root), "<Object><List></List></Object>");
    EXPECT_EQ(root.find("", "", "", 255).size(), 2u);
    EXPECT_EQ(written(*root.clone()), written(root));
}

} // namespace
} // namespace qvk::core::xml
