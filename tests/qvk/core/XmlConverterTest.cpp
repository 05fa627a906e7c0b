/*
 * Exercises the XML converter in both directions. It writes properties, statuses, payloads,
 * command paths and devices into XmlElement trees and checks the exact text. It reads text back
 * into trees, checking which elements survive, how character references decode and where nesting
 * depth is refused. It turns trees into Property and PropertyMap values with per-type parsing and
 * range checks. It also checks that the one-pass attribute-list reader, whole or filtered by keys,
 * agrees with going through the trees. Expected strings are compared whole, so attribute order,
 * element order and log wording all matter.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "qvk/core/Device.h"
#include "qvk/core/Payload.h"
#include "qvk/core/Property.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/Status.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/Strings.h"
#include "qvk/core/XmlConverter.h"
#include "qvk/core/XmlElement.h"
#include "tests/qvk/core/DeviceTestDoubles.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PropertyRows.h"

namespace {

namespace convert = qvk::core::xml::convert;
using qvk::core::Payload;
using qvk::core::Property;
using qvk::core::PropertyMap;
using qvk::core::Status;
using qvk::core::xml::XmlElement;
using qvk::core::xml::XmlObject;
using qvk::core::xml::XmlProperty;

// Serializes through the element's own write method into a fresh string, so tests can compare
// whole documents as plain strings.
std::string written(const XmlElement& element)
{
    std::string out;
    element.write(out);
    return out;
}

// A null data pointer yields an empty vector instead of being read, so properties without data
// compare equal to an empty byte list.
std::vector<std::uint8_t> bytesOf(const Property& property)
{
    const std::uint8_t* data = property.getData();
    return data == nullptr ? std::vector<std::uint8_t>{} : std::vector<std::uint8_t>(data, data + property.getSize());
}

// Builds a Property element with fixed key "Key" and display name "Key Name". Type, value and
// category come from the caller; the default category is the one toPropertyMap keeps, while
// "attributeList" is skipped in the map test below.
std::unique_ptr<XmlProperty> attributeElement(const std::string& type, const std::string& value,
                                              const std::string& category = "attribute")
{
    auto element = std::make_unique<XmlProperty>();
    element->attribute("category") = category;
    element->attribute("name") = "Key";
    element->attribute("displayName") = "Key Name";
    element->attribute("type") = type;
    element->attribute("value") = value;
    return element;
}

// Attributes come out sorted by name, not in the order they were set. For a string, size counts
// the terminating zero: "ABC123" is 6 characters, so size is 7.
TEST(XmlConverterTest, PropertiesAreWrittenWithEveryAttributeInNameOrder)
{
    Property serial(Property("SerialNumber", "Serial Number", "string"), std::string("ABC123"));
    EXPECT_EQ("<Property category=\"attribute\" displayName=\"Serial Number\" name=\"SerialNumber\" "
              "size=\"7\" type=\"string\" value=\"ABC123\"/>",
              written(*convert::toXmlProperty(serial)));

    Property temperature(Property("Temperature", "Temperature", "uint16"), std::uint16_t{35});
    // The description attribute appears only once one is set; the serial number above has none and
    // writes no description.
    temperature.setDescription("Celsius");
    EXPECT_EQ("<Property category=\"attribute\" description=\"Celsius\" displayName=\"Temperature\" "
              "name=\"Temperature\" size=\"2\" type=\"uint16\" value=\"35\"/>",
              written(*convert::toXmlProperty(temperature)));

    // An empty map still gives an open and a close tag rather than a self-closing element.
    EXPECT_EQ("<Object category=\"attributeList\"></Object>", written(*convert::toXmlAttributeList(PropertyMap())));
}

TEST(XmlConverterTest, StatusesAndPayloadsHaveTheirFixedForms)
{
    struct Case {
        Status status;
        const char* expected;
    };
    // Each status becomes exactly three properties, Category, Code and Message, without categories
    // or types. The code is written signed, as the -1 case shows.
    const Case cases[] = {
        {Status(), "<Object category=\"status\"><Property name=\"Category\" value=\"0\"/>"
                   "<Property name=\"Code\" value=\"0\"/>"
                   "<Property name=\"Message\" value=\"Completed successfully.\"/></Object>"},
        {qvk::core::status::requestOutOfBounds(),
         "<Object category=\"status\"><Property name=\"Category\" value=\"0\"/>"
         "<Property name=\"Code\" value=\"14\"/>"
         "<Property name=\"Message\" value=\"Request is out of bounds.\"/></Object>"},
        {Status(27, -1, "Unrecognized status code value."),
         "<Object category=\"status\"><Property name=\"Category\" value=\"27\"/>"
         "<Property name=\"Code\" value=\"-1\"/>"
         "<Property name=\"Message\" value=\"Unrecognized status code value.\"/></Object>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, written(*convert::toXmlStatus(c.status)));
    }

    // Each byte becomes two upper-case hex digits: 0x01, 0xAB gives "01AB" with size 2.
    const std::uint8_t bytes[] = {0x01, 0xAB};
    EXPECT_EQ("<Property category=\"payload\" displayName=\"payload\" name=\"payload\" size=\"2\" "
              "type=\"bytepointer\" value=\"01AB\"/>",
              written(*convert::toXmlBytes(bytes, 2)));
    const auto empty = convert::toXmlPayload(Payload());
    EXPECT_EQ("0", empty->getAttribute("size"));
    EXPECT_EQ("", empty->getAttribute("value"));
    // A count without bytes behind it reads nothing.
    EXPECT_EQ("0", convert::toXmlBytes(nullptr, 4096)->getAttribute("size"));
}

// Nanoseconds become whole seconds, rounded up. 2500000000 ns is 2.5 s and gives 3, and 1 ns gives
// 1. Zero and negatives give 0. Anything at or past 4294967295 seconds, int64 max included, stays
// at 4294967295 instead of wrapping.
TEST(XmlConverterTest, CommandPathTimeoutsAreWholeSecondsRoundedUpWithoutWrap)
{
    struct Case {
        std::int64_t nanoseconds;
        const char* expected;
    };
    const Case cases[] = {
        {5000000000, "5"},
        {2500000000, "3"},
        {1, "1"},
        {0, "0"},
        {-1, "0"},
        {4294967295000000000, "4294967295"},
        {std::numeric_limits<std::int64_t>::max(), "4294967295"},
    };
    // A single fake path is reused, with only its timeout changed per case, so the name property
    // stays fixed in every expected string.
    qvk::core::testing::FakePath path("ata::msft", {"ATA"});
    for (const Case& c : cases) {
        path.setTimeoutNs(c.nanoseconds);
        const auto element = convert::toXmlCommandPath(path);
        EXPECT_EQ(std::string("<Object category=\"commandPath\"><Property name=\"name\" value=\"ata::msft\"/>"
                              "<Property name=\"timeout\" value=\"") +
                      c.expected + "\"/></Object>",
                  written(*element))
            << c.nanoseconds;
    }
}

TEST(XmlConverterTest, DeviceShowsItsListsBeforeItsAttributes)
{
    // The expected text puts the command-set, command-path and partition lists first and the
    // device's own attributeList last. The fake path's default timeout shows as 5 seconds; "S1"
    // and "C:" each have size 3 with their terminating zero.
    qvk::core::Device device;
    device.addCommandPath(std::make_shared<qvk::core::testing::FakePath>("ata::msft", std::set<std::string>{"ATA"}));
    device.setCommandSet("ATA", "ata::msft");
    device.properties.add(Property(Property("SerialNumber", "Serial Number", "string"), std::string("S1")));
    PropertyMap partition;
    partition.add(Property(Property("Path", "Path", "string"), std::string("C:")));
    device.partitions.push_back(partition);

    EXPECT_EQ(
        "<Object category=\"device\">"
        "<List category=\"commandSetList\"><Object category=\"commandSet\">"
        "<Property name=\"name\" value=\"ATA\"/><Property name=\"commandPathName\" value=\"ata::msft\"/>"
        "</Object></List>"
        "<List category=\"commandPathList\"><Object category=\"commandPath\">"
        "<Property name=\"name\" value=\"ata::msft\"/><Property name=\"timeout\" value=\"5\"/>"
        "</Object></List>"
        "<List category=\"partitionList\"><Object category=\"partition\">"
        "<Property category=\"attribute\" displayName=\"Path\" name=\"Path\" size=\"3\" type=\"string\" value=\"C:\"/>"
        "</Object></List>"
        "<Object category=\"attributeList\">"
        "<Property category=\"attribute\" displayName=\"Serial Number\" name=\"SerialNumber\" size=\"3\" "
        "type=\"string\" value=\"S1\"/>"
        "</Object></Object>",
        written(*convert::toXmlDevice(device)));
}

TEST(XmlConverterTest, MalformedTextIsLoggedWithItsText)
{
    // The capture collects log records while it is in scope, and only error-severity records are
    // kept for the check.
    marlux::testing::LogCapture log;
    EXPECT_EQ(nullptr, convert::toXml("<Object><Property></Object>"));
    const auto records = log.records();
    std::vector<std::string> errors;
    for (const auto& record : records) {
        if (record.severity == qvk::core::logging::Severity::error) {
            errors.push_back(record.text);
        }
    }
    // ASSERT stops here so the two indexed reads below cannot run past a shorter vector.
    ASSERT_EQ(2u, errors.size());
    EXPECT_NE(std::string::npos, errors[0].find(" toXml: Unable to convert the given xml string to an XmlElement"));
    EXPECT_NE(std::string::npos, errors[1].find(" toXml: <Object><Property></Object>"));
}

TEST(XmlConverterTest, ReadingTextKeepsOnlyTheElementsOfTheModel)
{
    struct Case {
        const char* name;
        std::string text;
        const char* expected; // nullptr: no tree
    };
    // Only Object, List, Message and Property survive, each where the model allows it. A Property
    // straight under a List is dropped, and so is a Message inside a Message. Text content goes,
    // duplicate attributes keep the last value, and only the first top-level element is read. A
    // leading comment, an unknown root, empty text or broken markup give no tree, though a leading
    // declaration is skipped.
    const Case cases[] = {
        {"nested", "<Object name=\"a\"><List><Object><Property value=\"1\"/></Object></List></Object>",
         "<Object name=\"a\"><List><Object><Property value=\"1\"/></Object></List></Object>"},
        {"declaration", "<?xml version=\"1.0\" encoding=\"utf-8\"?><List category=\"x\"></List>",
         "<List category=\"x\"></List>"},
        {"property in list", "<List><Property name=\"p\"/><Object/></List>", "<List><Object></Object></List>"},
        {"message below top", "<Message><Message/><Property/></Message>", "<Message><Property/></Message>"},
        {"text content", "<Object>text<Property name=\"p\">inner</Property></Object>",
         "<Object><Property name=\"p\"/></Object>"},
        {"later duplicate wins", "<Property a=\"1\" a=\"2\"/>", "<Property a=\"2\"/>"},
        {"only first top node", "<Object/><List/>", "<Object></Object>"},
        {"comment first", "<!-- note --><Object/>", nullptr},
        {"unknown tag", "<Thing/>", nullptr},
        {"empty", "", nullptr},
        {"malformed", "<Object><Property></Object>", nullptr},
        {"unterminated attribute", "<Object name=\"a", nullptr},
    };
    for (const Case& c : cases) {
        const std::unique_ptr<XmlElement> tree = convert::toXml(c.text);
        if (c.expected == nullptr) {
            EXPECT_EQ(nullptr, tree) << c.name;
        } else {
            // ASSERT keeps a refused tree from being dereferenced by the comparison below.
            ASSERT_NE(nullptr, tree) << c.name;
            EXPECT_EQ(c.expected, written(*tree)) << c.name;
        }
    }
}

// Each level is a construct the reader nests one element deeper and a naive count of
// tags might not: names and attribute names with quotes or '<', comments, processing
// instructions and declarations whose ends overlap their starts or hold '>', and their
// closing counterparts. Text after a zero byte is not read at all.
TEST(XmlConverterTest, NestingIsMeasuredAsTheReaderNests)
{
    // The open text is repeated once per level before the matching run of close texts, so the
    // nesting comes only from the construct under test.
    struct Case {
        const char* name;
        std::string open;
        std::string close;
    };
    const Case cases[] = {
        {"quote in name", "<x\">", "</x\">"},
        {"apostrophe in name", "<x'>", "</x'>"},
        {"quote in attribute name", "<x a\"b='1'>", "</x>"},
        {"apostrophe in attribute name", "<x a'b=\"1\">", "</x>"},
        {"angle bracket in name", "<x<y>", "</x<y>"},
        {"markup in attribute value", "<x a='</x><!--'>", "</x>"},
        {"short comment", "<x><!--> </x> -->", "</x>"},
        {"shorter comment", "<x><!---> </x> -->", "</x>"},
        {"bare instruction", "<x><?> </x> ?>", "</x>"},
        {"declaration bracket", "<x><!DOCTYPE d [ > </x> ]>", "</x>"},
        {"unknown declaration", "<x><!ELEMENT </x> >", "</x>"},
        {"character data section", "<x><![CDATA[ </x> ]]>", "</x>"},
        {"closing tag with blanks", "<x >", "</x\t>"},
        {"empty element beside", "<y/><x>", "</x>"},
    };
    // Three depths are tried: exactly the limit, which is accepted; one past it, which is refused;
    // and a depth far past it, which shows refusal does not depend on how far the text overshoots.
    const std::size_t deepest = convert::MAX_XML_DEPTH;
    for (const Case& c : cases) {
        for (const std::size_t levels : {deepest, deepest + 1, std::size_t{40000}}) {
            // The Object root is one level; every other level is the construct.
            std::string text = "<Object>";
            // Counting from 1 because the Object root is itself a level; levels - 1 repetitions
            // make exactly levels deep.
            for (std::size_t i = 1; i < levels; ++i) {
                text += c.open;
            }
            for (std::size_t i = 1; i < levels; ++i) {
                text += c.close;
            }
            text += "</Object>";
            // A fresh capture per text ties the single expected refusal line to this text alone.
            marlux::testing::LogCapture log;
            const std::unique_ptr<XmlElement> tree = convert::toXml(text);
            EXPECT_EQ(levels <= deepest, tree != nullptr) << c.name << " " << levels;
            // Exactly one refusal line when too deep, so the reader stops at the first overshoot
            // instead of logging once per extra level.
            EXPECT_EQ(levels > deepest ? 1u : 0u,
                      log.withMessage("XML element nesting deeper than 128 levels refused").size())
                << c.name << " " << levels;
        }
    }
    // An empty element is a level of its own.
    std::string text;
    // deepest opened Objects plus one self-closing Object reach one level past the limit, so the
    // text is refused even though that last element holds nothing.
    for (std::size_t i = 0; i < deepest; ++i) {
        text += "<Object>";
    }
    EXPECT_EQ(nullptr, convert::toXml(text + "<Object/>" + text));
    // A zero byte followed by 120000 '<' characters: the whole text is still accepted, since
    // nothing after the zero byte is parsed.
    const std::string tail = std::string(1, '\0') + std::string(3 * 40000, '<');
    EXPECT_NE(nullptr, convert::toXml("<Object/>" + tail));
}

// Text the reader refuses part way is refused however deep it was about to go.
TEST(XmlConverterTest, NestingDepthIsBounded)
{
    struct Case {
        std::size_t levels;
        bool accepted;
    };
    const Case cases[] = {{convert::MAX_XML_DEPTH, true}, {convert::MAX_XML_DEPTH + 1, false}, {200000, false}};
    for (const Case& c : cases) {
        std::string text;
        for (std::size_t i = 0; i < c.levels; ++i) {
            // Even levels carry an attribute value holding '>' and a comment holding an Object
            // tag, and neither may count as a level; odd levels are plain Lists.
            text += i % 2 == 0 ? "<Object a='>'><!-- <Object> -->" : "<List>";
        }
        // Counts i down from levels - 1 to 0, so closing tags mirror the openings in reverse and
        // every Object and List pairs up.
        for (std::size_t i = c.levels; i-- > 0;) {
            text += i % 2 == 0 ? "</Object>" : "</List>";
        }
        const std::unique_ptr<XmlElement> tree = convert::toXml(text);
        EXPECT_EQ(c.accepted, tree != nullptr) << c.levels;
    }
}

// The tree mixes a Message root, an attribute list whose value holds all five reserved characters,
// a status whose message holds '&', and a list. It must serialize identically after a document
// round trip through text.
TEST(XmlConverterTest, WrittenTreesReadBackEqual)
{
    PropertyMap map;
    map.add(Property(Property("Model", "Model", "string"), std::string("a<b & \"c\" 'd'>")));
    map.add(Property(Property("Flag", "Flag", "boolean"), true));
    auto root = std::make_unique<qvk::core::xml::XmlMessage>();
    root->attribute("name") = "VoraxSSD";
    root->objects.push_back(convert::toXmlAttributeList(map));
    root->objects.push_back(convert::toXmlStatus(Status(10, 237, "Max address & more")));
    auto list = std::make_unique<qvk::core::xml::XmlList>();
    list->children.push_back(std::make_unique<XmlObject>("n", "", "v"));
    root->lists.push_back(std::move(list));

    const std::string text = qvk::core::xml::toXmlDocument(*root);
    const auto read = convert::toXml(text);
    ASSERT_NE(nullptr, read);
    EXPECT_EQ(written(*root), written(*read));
}

// The writer puts bytes of 0x80 and above as character references; the reader gives
// back those very bytes, not their UTF-8 forms, and leaves other text as it is.
TEST(XmlConverterTest, ValueBytesReadBackAsWritten)
{
    std::string every;
    // Every byte from 0x20 to 0xFF, so all bytes of 0x80 and above go through the reference path;
    // control bytes below 0x20 are not part of this string.
    for (int byte = 0x20; byte <= 0xFF; ++byte) {
        every += static_cast<char>(byte);
    }
    const Property original(Property("Model", "Model", "string"), every);
    const auto read = convert::toXml(written(*convert::toXmlProperty(original)));
    ASSERT_NE(nullptr, read);
    const std::unique_ptr<Property> back = convert::toProperty(*read);
    ASSERT_NE(nullptr, back);
    // Bytes are compared rather than strings, so the terminating zero is checked too.
    EXPECT_EQ(bytesOf(original), bytesOf(*back));

    struct Case {
        const char* value; // as it stands in the document
        std::string expected;
    };
    // The eight-digit "&#00000233;" still reads as one raw byte, while the nine-digit form reads
    // as the reader's UTF-8. References up to 0x7F are one byte whichever way they are read.
    const Case cases[] = {
        {"&#233;", "\xE9"},           {"&#xe9;&#xE9;&#00000233;", "\xE9\xE9\xE9"},
        {"\xC3\xA9", "\xC3\xA9"},                             // text already in UTF-8 stays so
        {"&amp;#233;", "&#233;"},                             // an escaped ampersand is no reference
        {"&#65;&#x7F;", "A\x7F"},     {"&#256;", "\xC4\x80"}, // beyond one byte: the reader's UTF-8
        {"&#000000233;", "\xC3\xA9"},                         // too many digits to be the writer's
    };
    for (const Case& c : cases) {
        const auto element = convert::toXml(std::string("<Property value=\"") + c.value + "\"/>");
        ASSERT_NE(nullptr, element) << c.value;
        EXPECT_EQ(c.expected, element->getAttribute("value")) << c.value;
    }
}

TEST(XmlConverterTest, PropertyMapTakesOnlyAttributePropertiesOfSupportedTypes)
{
    // Four properties and one child Object. The "attributeList" one is skipped, uint128 is
    // unsupported, and the two uint32 elements share a key so the later 9 replaces 7. The child
    // Object is ignored even with category "attribute", since only Property children count.
    XmlObject object;
    object.properties.push_back(attributeElement("string", "x", "attributeList"));
    object.properties.push_back(attributeElement("uint128", "5"));
    object.properties.push_back(attributeElement("uint32", "7"));
    object.properties.push_back(attributeElement("uint32", "9"));
    object.objects.push_back(std::make_unique<XmlObject>());
    object.objects.back()->attribute("category") = "attribute";

    const PropertyMap map = convert::toPropertyMap(object);
    ASSERT_EQ(1u, map.size());
    // The lookup "key" finds the property named "Key".
    EXPECT_EQ(9u, map.getUint32("key"));
    // The skipped elements were read with the inserting accessor.
    for (int i = 0; i < 2; ++i) {
        for (const char* name : {"name", "description", "displayName", "type", "size", "value", "category"}) {
            EXPECT_EQ(1u, object.properties[i]->getAttributes().count(name)) << name;
        }
    }
    // A payload element's category is "payload", so it contributes nothing to the map.
    EXPECT_TRUE(convert::toPropertyMap(*convert::toXmlBytes(nullptr, 0)).empty());
}

TEST(XmlConverterTest, PropertyValuesAreReadByType)
{
    using Bytes = std::vector<std::uint8_t>;
    struct Case {
        const char* type;
        const char* value;
        Bytes expected;
    };
    // Boolean values match "true" in any case, so "1" reads as false. Integers are stored
    // little-endian: sint16 -2 gives FE FF and sint32 "0x10" gives 10 00 00 00. Strings gain a
    // terminating zero, and "~" stays literal. Bytepointer hex takes either case. A list_uint64 of
    // "123" yields no bytes, and so does hexValue with an odd count of digits, "0xABC".
    const Case cases[] = {
        {"boolean", "TRUE", {1}},
        {"boolean", "True", {1}},
        {"boolean", "1", {0}},
        {"uint8", "255", {0xFF}},
        {"uint16", "65535", {0xFF, 0xFF}},
        {"sint16", "-2", {0xFE, 0xFF}},
        {"sint32", "0x10", {0x10, 0, 0, 0}},
        {"uint64", "1", {1, 0, 0, 0, 0, 0, 0, 0}},
        {"string", "ab", {'a', 'b', 0}},
        {"vectorOfStrings", "a~b", {'a', '~', 'b', 0}},
        {"bytepointer", "01aBff", {0x01, 0xAB, 0xFF}},
        {"list_uint64", "123", {}},
        {"hexValue", "0x0000", {0}},
        {"hexValue", "0x00FF", {0x00, 0xFF}},
        {"hexValue", "0xABC", {}},
    };
    for (const Case& c : cases) {
        auto element = attributeElement(c.type, c.value);
        element->attribute("description") = "unit";
        const std::unique_ptr<Property> property = convert::toProperty(*element);
        ASSERT_NE(nullptr, property) << c.type << " " << c.value;
        EXPECT_EQ(c.expected, bytesOf(*property)) << c.type << " " << c.value;
        // Type, key, display name and description carry over unchanged whatever the value parsed
        // to.
        EXPECT_EQ(c.type, property->getType());
        EXPECT_EQ("Key", property->getKey());
        EXPECT_EQ("Key Name", property->getDisplayName());
        EXPECT_EQ("unit", property->getDescription());
    }
    // Unknown type names give no property at all; "Boolean" is refused although "boolean" is
    // accepted, so type names are case-sensitive even where values are not.
    for (const char* type : {"uint128", "ulong", "vectorOfPayloads", "Boolean", ""}) {
        EXPECT_EQ(nullptr, convert::toProperty(*attributeElement(type, "1"))) << type;
    }
}

// Every integer type reads exactly: a number that does not fit its type is refused
// with a log line, never wrapped or clipped into another number.
TEST(XmlConverterTest, IntegerValuesThatDoNotFitAreRefused)
{
    using Bytes = std::vector<std::uint8_t>;
    // An empty optional marks a case whose property must be refused.
    const std::optional<Bytes> refused;
    struct Case {
        const char* type;
        const char* value;
        std::optional<Bytes> expected;
    };
    // An empty value reads as 0, and a 0x prefix switches to hex. A leading space, a plus sign,
    // trailing letters, a lone or doubled minus and a negative hex value are all refused. A signed
    // type takes a hex bit pattern that fits its width, so 0xFFFE reads as -2 for sint16, but
    // 0x10000 is refused.
    const Case cases[] = {
        {"uint8", "255", Bytes{0xFF}},
        {"uint8", "0xff", Bytes{0xFF}},
        {"uint8", "", Bytes{0}},
        {"uint8", "256", refused},
        {"uint8", "0x100", refused},
        {"uint8", "-1", refused},
        {"uint16", "70000", refused},
        {"uint32", "4294967295", Bytes{0xFF, 0xFF, 0xFF, 0xFF}},
        {"uint32", "4294967297", refused},
        {"uint32", "12z", refused},
        {"uint32", " 12", refused},
        {"uint32", "+12", refused},
        {"uint64", "9223372036854775808", Bytes{0, 0, 0, 0, 0, 0, 0, 0x80}},
        {"uint64", "18446744073709551615", Bytes(8, 0xFF)},
        {"uint64", "0xFFFFFFFFFFFFFFFF", Bytes(8, 0xFF)},
        {"uint64", "18446744073709551616", refused},
        {"sint16", "-32768", Bytes{0x00, 0x80}},
        {"sint16", "32767", Bytes{0xFF, 0x7F}},
        {"sint16", "0xFFFE", Bytes{0xFE, 0xFF}},
        {"sint16", "32768", refused},
        {"sint16", "-32769", refused},
        {"sint16", "0x10000", refused},
        {"sint16", "-", refused},
        {"sint16", "--1", refused},
        {"sint16", "-0x1", refused},
        {"sint32", "-2147483648", Bytes{0, 0, 0, 0x80}},
        {"sint32", "2147483648", refused},
        {"sint64", "-9223372036854775808", Bytes{0, 0, 0, 0, 0, 0, 0, 0x80}},
        {"sint64", "9223372036854775807", Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
        {"sint64", "9223372036854775808", refused},
        {"sint64", "-9223372036854775809", refused},
    };
    for (const Case& c : cases) {
        // One capture per case, so the log-line count below belongs to this value alone.
        marlux::testing::LogCapture log;
        const std::unique_ptr<Property> property = convert::toProperty(*attributeElement(c.type, c.value));
        const std::string what = std::string(c.type) + " '" + c.value + "'";
        EXPECT_EQ(c.expected.has_value(), property != nullptr) << what;
        if (property != nullptr && c.expected) {
            EXPECT_EQ(*c.expected, bytesOf(*property)) << what;
        }
        // A refusal logs exactly one line naming the attribute's key and the type; an accepted
        // value logs none.
        EXPECT_EQ(c.expected ? 0u : 1u, log.withMessage(std::string("The value of attribute Key is no ") + c.type +
                                                        " number; attribute dropped")
                                            .size())
            << what;
    }
}

TEST(XmlConverterTest, PropertiesSurviveARoundTrip)
{
    const std::uint8_t raw[] = {0x00, 0x7F, 0x80, 0xFF};
    // Covers both booleans, a uint32 above the signed range, a string with reserved characters,
    // and raw bytes from 0x00 to 0xFF. Each must survive writing, parsing and conversion back with
    // the same bytes and display name.
    const Property cases[] = {
        Property(Property("A", "A", "boolean"), false),
        Property(Property("B", "B", "boolean"), true),
        Property(Property("C", "C", "uint32"), std::uint32_t{4000000000u}),
        Property(Property("D", "D", "uint16"), std::uint16_t{65535}),
        Property(Property("E", "E", "string"), std::string("drive <one> & two")),
        Property(Property("F", "F", "bytepointer"), raw, sizeof(raw)),
        Property(Property("G", "G", "list_uint64"), raw, sizeof(raw)),
    };
    for (const Property& original : cases) {
        const auto element = convert::toXmlProperty(original);
        const auto read = convert::toXml(written(*element));
        ASSERT_NE(nullptr, read) << original.getKey();
        const std::unique_ptr<Property> back = convert::toProperty(*read);
        ASSERT_NE(nullptr, back) << original.getKey();
        EXPECT_EQ(bytesOf(original), bytesOf(*back)) << original.getKey();
        EXPECT_EQ(original.getDisplayName(), back->getDisplayName());
    }
}

// A map with every form the writer has to get right: each value type, a description,
// the five reserved characters, control bytes and bytes of 0x80 and above.
PropertyMap everyForm()
{
    const std::uint8_t raw[] = {0x00, 0x7F, 0x80, 0xFF};
    PropertyMap map;
    map.add(Property(Property("Model", "Model Number", "string"), std::string("a<b & \"c\" 'd'> \x01\t\xE9")));
    map.add(Property(Property("Empty", "Empty", "string"), std::string()));
    map.add(Property(Property("Flag", "Flag", "boolean"), true));
    Property count("Count", "Count", "uint64");
    // 18446744073709551615 is the uint64 maximum, set through setUint64 after construction.
    count.setUint64(18446744073709551615u);
    map.add(count);
    // The sint16 is built from the bit pattern 0xFFFE, which reads as -2.
    map.add(Property(Property("Small", "Small", "sint16"), std::uint16_t{0xFFFE}));
    map.add(Property(Property("Raw", "Raw", "bytepointer"), raw, sizeof(raw)));
    // Hex takes only the two middle bytes, 0x7F and 0x80.
    map.add(Property(Property("Hex", "Hex", "hexValue"), raw + 1, 2));
    // uint128 is written but refused when read back, which is why the one-pass test expects one
    // property fewer than this map holds.
    map.add(Property(Property("Huge", "Huge", "uint128"), raw, sizeof(raw)));
    Property temperature(Property("Temperature", "Temperature", "uint32"), std::uint32_t{35});
    temperature.setDescription("Celsius");
    map.add(temperature);
    return map;
}

TEST(XmlConverterTest, AnAttributeListIsWrittenAsItsTreeIsWritten)
{
    // The direct text writer must produce exactly what writing the tree produces, both for the map
    // with every form and for an empty map.
    for (const PropertyMap& map : {everyForm(), PropertyMap()}) {
        EXPECT_EQ(convert::toXmlAttributeListDocument(map),
                  qvk::core::xml::toXmlDocument(*convert::toXmlAttributeList(map)));
    }
}

// What the trees make of a text, in the form the one-pass reader gives it.
std::optional<convert::AttributeListText> readThroughTheTrees(const std::string& text)
{
    const std::unique_ptr<XmlElement> root = convert::toXml(text);
    if (!root) {
        return std::nullopt;
    }
    // rootTag is the root element's name; the properties come from the same toPropertyMap the tree
    // tests use.
    return convert::AttributeListText{root->getName(), convert::toPropertyMap(*root)};
}

// The one-pass reader keeps every rule of the reader and the two trees: what the text
// holds, which elements count, which text is refused.
TEST(XmlConverterTest, AnAttributeListReadInOnePassIsWhatTheTreesGive)
{
    const std::string property =
        R"(<Property category="attribute" name="K" displayName="Key" type="string" value="v"/>)";
    const std::string object = "<Object>" + property + "</Object>";
    std::string deep;
    // MAX_XML_DEPTH + 1 wraps give nesting one level past the limit, which both readers must
    // refuse.
    for (std::uint32_t i = 0; i <= convert::MAX_XML_DEPTH; ++i) {
        deep = "<Object>" + deep + "</Object>";
    }
    // The test asks only that both readers agree on each text, whether they accept or refuse it.
    // The cases cover lower-case tags, a capitalized category, an out-of-range uint8, an
    // unsupported type and a byte-order mark. They also cover trailing content, a truncated final
    // '>', a mismatched close and an over-deep nest.
    const std::string cases[] = {
        convert::toXmlAttributeListDocument(everyForm()),
        object,
        "<Message>" + property + "</Message>",
        "<List>" + property + "</List>",
        property,
        "<Thing>" + property + "</Thing>",
        // Only the root's own Property children, and among those only "attribute" ones.
        "<Object><Object>" + property + "</Object><List><Object>" + property + "</Object></List></Object>",
        R"(<Object><property category="attribute" name="K" type="string" value="v"/></Object>)",
        R"(<Object><Property category="Attribute" name="K" type="string" value="v"/></Object>)",
        R"(<Object><Property category="attribute" name="K" type="uint8" value="256"/></Object>)",
        R"(<Object><Property category="attribute" name="K" type="uint128" value="1"/></Object>)",
        // A later attribute and a later property of the same name win.
        R"(<Object><Property category="attribute" name="K" type="string" value="1" value="2"/></Object>)",
        R"(<Object><Property category="attribute" name="K" type="string" value="1"/>)"
        R"(<Property category="attribute" name="K" type="uint8" value="3"/></Object>)",
        // References, the writer's and the reader's own.
        R"(<Object><Property category="attribute" name="K" type="string" value="&#233;&#x41;&amp;&lt;&#0;&#256;&unknown;"/></Object>)",
        // What stands around the root.
        "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY a 'b'>]><!-- n -->" + object,
        "<!-- n -->" + object,
        "<![CDATA[x]]>" + object,
        "\xEF\xBB\xBF" + object,
        object + "<List/>",
        object + " trailing text",
        object.substr(0, object.size() - 1),
        "<Object>" + property + "</Thing>",
        "<Object>text" + property + "<!-- c --></Object>",
        std::string("<Object>\0") + property + "</Object>",
        deep,
        "",
        "not xml",
    };
    for (const std::string& text : cases) {
        const std::optional<convert::AttributeListText> trees = readThroughTheTrees(text);
        const std::optional<convert::AttributeListText> onePass = convert::readAttributeList(text);
        // ASSERT because the content comparison needs both readings present, or both absent.
        ASSERT_EQ(trees.has_value(), onePass.has_value()) << text;
        if (trees) {
            EXPECT_EQ(trees->rootTag, onePass->rootTag) << text;
            // Both maps go through the same propertyRows helper, so they are compared in one
            // common form.
            EXPECT_EQ(marlux::testing::propertyRows(trees->properties),
                      marlux::testing::propertyRows(onePass->properties))
                << text;
        }
    }
    // Not a vacuous comparison: the writer's document reads back whole.
    EXPECT_EQ(convert::readAttributeList(cases[0])->properties.size(), everyForm().size() - 1); // no uint128
}

// Reading for some keys alone gives what the whole reading gives for the properties with
// those keys in any case, and refuses what the whole reading refuses.
TEST(XmlConverterTest, AnAttributeListReadForSomeKeysKeepsJustThoseOfTheWholeReading)
{
    // Builds a Property with category "attribute" and no display name, so only key, type and value
    // vary between entries.
    const auto property = [](const std::string& key, const std::string& type, const std::string& value) {
        return R"(<Property category="attribute" name=")" + key + R"(" type=")" + type + R"(" value=")" + value +
               R"("/>)";
    };
    // Model and MODEL are two spellings of one key, and Models and Mode differ only by a suffix,
    // so those two must not match. Lower-case "model" carries "x", which no uint8 accepts. Model
    // appears twice, so the later "e" matters.
    const std::string mixed = "<Object>" + property("Model", "string", "a") + property("MODEL", "string", "b") +
                              property("Models", "string", "c") + property("model", "uint8", "x") +
                              property("Temperature", "uint32", "35") + property("Mode", "string", "d") +
                              property("Model", "string", "e") + "</Object>";
    std::string deep;
    for (std::uint32_t i = 0; i <= convert::MAX_XML_DEPTH; ++i) {
        deep = "<Object>" + deep + "</Object>";
    }
    const std::string texts[] = {
        convert::toXmlAttributeListDocument(everyForm()),
        mixed,
        "<List>" + property("Model", "string", "a") + "</List>",
        mixed.substr(0, mixed.size() - 1),
        deep,
        "",
    };
    // "Raw" is present only in the everyForm document, so at least one wanted key is missing from
    // some texts.
    const std::vector<std::string_view> keys = {"model", "Temperature", "Raw"};
    for (const std::string& text : texts) {
        const std::optional<convert::AttributeListText> whole = convert::readAttributeList(text);
        // The second argument limits the reading to properties whose keys are in the list.
        const std::optional<convert::AttributeListText> some = convert::readAttributeList(text, keys);
        ASSERT_EQ(whole.has_value(), some.has_value()) << text;
        if (!whole) {
            continue;
        }
        EXPECT_EQ(whole->rootTag, some->rootTag) << text;
        // The expectation is rebuilt from the whole reading by keeping entries whose key equals a
        // wanted key through strings::equals; the keyed reading must match it row for row.
        PropertyMap kept;
        for (const auto& [key, value] : whole->properties) {
            for (const std::string_view wanted : keys) {
                if (qvk::core::strings::equals(key, std::string(wanted), true)) {
                    kept.add(value);
                }
            }
        }
        EXPECT_EQ(marlux::testing::propertyRows(kept), marlux::testing::propertyRows(some->properties)) << text;
    }
    // Not vacuous: two spellings of the key and the number are kept (the third is no
    // number), the rest is not.
    EXPECT_EQ(convert::readAttributeList(mixed, keys)->properties.size(), 3u);
}

} // namespace
