/*
 * Tests ObjectResult, a tree in which each object holds named string properties and named child
 * objects that it owns through unique_ptr. Rendering walks the tree: Text writes "key : value"
 * lines and a "- name -" header for each child; NvmXml wraps the top object in an XML declaration
 * and a "brindor" root, with one more tab for each level; Json nests objects; Csv writes pairs and
 * child names on lines; EsxXml gives nothing. The tests cover empty and nested trees, element
 * names, JSON typing and escaping, hidden placeholder values, and that repeated renders give the
 * same text.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "qvk/interfaces/cli/cliframework/ObjectResult.h"

namespace cli::framework {
namespace {

using testing::isValidJson;
using testing::isWellFormedXml;
using testing::render;

// A top object with the property A of value 1 and one child Drive with the property B
// of value x.
std::unique_ptr<ObjectResult> driveTree()
{
    auto top = std::make_unique<ObjectResult>();
    top->insert("A", "1");
    auto drive = std::make_unique<ObjectResult>();
    drive->insert("B", "x");
    // The child is moved in, so the top object owns it from here on.
    top->insert("Drive", std::move(drive));
    return top;
}

TEST(ObjectResult, EmptyTopObject)
{
    ObjectResult top;
    // Even when empty, Text starts with a blank line.
    EXPECT_EQ(render(top, OutputType::Text), "\nNo results\n");
    EXPECT_EQ(render(top, OutputType::NvmXml), "<?xml version=\"1.0\" standalone=\"yes\" ?>\n<brindor>\n</brindor>\n");
    // Braces even when empty: the output is always a JSON document.
    EXPECT_EQ(render(top, OutputType::Json), "{\n}");
    EXPECT_EQ(render(top, OutputType::Csv), "");
    EXPECT_EQ(render(top, OutputType::EsxXml), "");
    EXPECT_TRUE(isValidJson(render(top, OutputType::Json)));
}

TEST(ObjectResult, TreeInEveryForm)
{
    const auto top = driveTree();
    // Text writes properties before children; each child header follows a blank line and is
    // followed by another.
    EXPECT_EQ(render(*top, OutputType::Text), "\nA : 1\n\n- Drive -\n\nB : x\n");
    const std::string xml = render(*top, OutputType::NvmXml);
    // NvmXml puts a blank line before each child element and indents its properties one tab
    // deeper.
    EXPECT_EQ(xml, "<?xml version=\"1.0\" standalone=\"yes\" ?>\n<brindor>\n\t<A>1</A>\n\n\t<Drive>\n\t\t<B>x</B>\n"
                   "\t</Drive>\n</brindor>\n");
    EXPECT_TRUE(isWellFormedXml(xml));
    const std::string json = render(*top, OutputType::Json);
    EXPECT_EQ(json, "{\n\t\"A\":1,\n\t\"Drive\":\n\t{\n\t\t\"B\":\"x\"\n\t}\n}");
    EXPECT_TRUE(isValidJson(json));
    // CSV writes the child's name as a cell ending its parent's line, then the child's pairs
    // followed by an extra comma.
    EXPECT_EQ(render(*top, OutputType::Csv), "A,1,Drive,\nB,x,,\n");
    EXPECT_EQ(render(*top, OutputType::EsxXml), "");
    EXPECT_EQ(render(*top, OutputType::TextTable), render(*top, OutputType::Text));
}

TEST(ObjectResult, BootloaderPlaceholderIsHiddenInTextOnly)
{
    ObjectResult top;
    top.insert("Bootloader", "Property not found");
    top.insert("bootloader", "Property not found");
    top.insert("Empty", "");
    // Text hides the property only when its key is exactly "Bootloader" and its value is "Property
    // not found"; the lowercase key is still shown, and an empty value is shown as "Value not
    // found".
    EXPECT_EQ(render(top, OutputType::Text), "\nbootloader : Property not found\nEmpty : Value not found\n");
    EXPECT_NE(render(top, OutputType::NvmXml).find("<Bootloader>Property not found</Bootloader>"), std::string::npos);
    EXPECT_NE(render(top, OutputType::Json).find("\"Bootloader\":\"Property not found\""), std::string::npos);
    // The other forms keep every property as it is, and CSV leaves the empty value empty.
    EXPECT_EQ(render(top, OutputType::Csv), "Bootloader,Property not found,bootloader,Property not found,Empty,,");
}

TEST(ObjectResult, ElementNames)
{
    ObjectResult top;
    top.insert("Speed (Gb/s)", "6");
    auto slot = std::make_unique<ObjectResult>();
    auto port = std::make_unique<ObjectResult>();
    port->insert("Temp [C]", "<hot & 'dry'>");
    slot->insert("Port:3", std::move(port));
    top.insert("Slot 1/2", std::move(slot));
    const std::string xml = render(top, OutputType::NvmXml);
    // These element names follow other rules than PropertyListResult: a space becomes an
    // underscore, parentheses are dropped, "/" and ":" become "-", and square brackets become
    // underscores ("Temp [C]" gives "Temp__C_"). Values are escaped, the apostrophe included.
    EXPECT_EQ(xml, "<?xml version=\"1.0\" standalone=\"yes\" ?>\n<brindor>\n\t<Speed_Gb-s>6</Speed_Gb-s>\n\n"
                   "\t<Slot_1-2>\n\t\t<Port-3>\n\t\t\t<Temp__C_>&lt;hot &amp; &apos;dry&apos;&gt;</Temp__C_>\n"
                   "\t\t</Port-3>\n\t</Slot_1-2>\n</brindor>\n");
    EXPECT_TRUE(isWellFormedXml(xml));
}

TEST(ObjectResult, NamelessChildDoesNotStartASecondDocument)
{
    ObjectResult top;
    top.insert("", std::make_unique<ObjectResult>());
    const std::string xml = render(top, OutputType::NvmXml);
    // A child with an empty name is written as a "brindor" element without a second XML
    // declaration.
    EXPECT_EQ(xml, "<?xml version=\"1.0\" standalone=\"yes\" ?>\n<brindor>\n\t<brindor>\n\t</brindor>\n</brindor>\n");
    EXPECT_TRUE(isWellFormedXml(xml));
    const std::string json = render(top, OutputType::Json);
    // In JSON the empty name becomes the key "".
    EXPECT_EQ(json, "{\n\t\"\":\n\t{\n\t}\n}");
    EXPECT_TRUE(isValidJson(json));
}

TEST(ObjectResult, JsonTypingAndEscaping)
{
    ObjectResult top;
    const char* values[] = {"42", "0x10", "007", "YES", "True", "-", "a\"b\\c\n"};
    for (const char* value : values) {
        top.insert(std::string("k") + value, value);
    }
    auto child = std::make_unique<ObjectResult>();
    child->insert("v", "1");
    top.insert("child \"q\"", std::move(child));
    const std::string json = render(top, OutputType::Json);
    // Only plain decimal numbers become JSON numbers; "0x10" and "007" stay strings. "True"
    // becomes true while "YES" stays a string. Quotes, backslashes and newlines are escaped in
    // keys as well as in values.
    EXPECT_EQ(
        json,
        "{\n\t\"k42\":42,\n\t\"k0x10\":\"0x10\",\n\t\"k007\":\"007\",\n\t\"kYES\":\"YES\",\n\t\"kTrue\":true,\n"
        "\t\"k-\":\"-\",\n\t\"ka\\\"b\\\\c\\n\":\"a\\\"b\\\\c\\n\",\n\t\"child \\\"q\\\"\":\n\t{\n\t\t\"v\":1\n\t}\n}");
    EXPECT_TRUE(isValidJson(json));
}

TEST(ObjectResult, CommaAfterTheLastPropertyOnlyBeforeChildren)
{
    ObjectResult leaf;
    leaf.insert("a", "1");
    // With no children there is no comma after the last property.
    EXPECT_EQ(render(leaf, OutputType::Json), "{\n\t\"a\":1\n}");
    const auto top = driveTree();
    EXPECT_NE(render(*top, OutputType::Json).find("\"A\":1,\n"), std::string::npos);
}

TEST(ObjectResult, DeepTreeLeavesTheIndentationAsItFoundIt)
{
    ObjectResult top;
    auto level1 = std::make_unique<ObjectResult>();
    auto level2 = std::make_unique<ObjectResult>();
    auto level3 = std::make_unique<ObjectResult>();
    level3->insert("Deep", "yes");
    level2->insert("L3", std::move(level3));
    level1->insert("L2", std::move(level2));
    top.insert("L1", std::move(level1));

    // Rendering again gives the same text, so each nested write restores the indentation it
    // changed.
    const std::string xml = render(top, OutputType::NvmXml);
    const std::string json = render(top, OutputType::Json);
    EXPECT_EQ(render(top, OutputType::NvmXml), xml);
    EXPECT_EQ(render(top, OutputType::Json), json);
    EXPECT_TRUE(isWellFormedXml(xml));
    EXPECT_TRUE(isValidJson(json));
    // The property sits under three children, so with the top level's own tab it is indented by
    // four tabs.
    EXPECT_NE(xml.find("\n\t\t\t\t<Deep>yes</Deep>\n"), std::string::npos);

    ObjectResult empty;
    EXPECT_EQ(render(empty, OutputType::Json), "{\n}"); // nothing left over from the writings above
}

TEST(ObjectResult, MissingChildIsIgnored)
{
    ObjectResult top;
    // An empty unique_ptr is accepted, but nothing is written for it.
    top.insert("Nothing", std::unique_ptr<ObjectResult>());
    EXPECT_EQ(render(top, OutputType::Text), "\nNo results\n");
}

} // namespace
} // namespace cli::framework
