/*
 * Tests the two list results in every output form. PropertyListResult is a named list of key/value
 * pairs kept in the order they were inserted; ObjectListResult holds named PropertyListResults,
 * and its Text, Json, Csv, EsxXml and TextTable forms are built from those items. Besides the
 * forms, the tests show how keys become XML element names, how values are typed in JSON, how
 * lookup and copying behave, and how the text table sizes its columns.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "qvk/interfaces/cli/cliframework/ObjectListResult.h"
#include "qvk/interfaces/cli/cliframework/PropertyListResult.h"

namespace cli::framework {
namespace {

using testing::isValidJson;
using testing::isWellFormedXml;
using testing::render;

// Header that opens every EsxXml rendering, the empty ones included.
const std::string ESX = ESX_HEADER;

TEST(PropertyListResult, EmptyList)
{
    PropertyListResult list;
    EXPECT_EQ(render(list, OutputType::Text), "No results\n");
    EXPECT_EQ(render(list, OutputType::NvmXml), "<Root></Root>\n");
    // The JSON of a single list is an indented object without a trailing newline, and still valid
    // JSON when empty.
    EXPECT_EQ(render(list, OutputType::Json), "\t{\n\t}");
    EXPECT_EQ(render(list, OutputType::Csv), "");
    EXPECT_EQ(render(list, OutputType::EsxXml), ESX + "<list type=\"structure\"></list></output>");
    EXPECT_TRUE(isValidJson(render(list, OutputType::Json)));
}

TEST(PropertyListResult, AllForms)
{
    PropertyListResult list;
    list.setName("Version Information");
    list.insert("Name", "Tool");
    list.insert("Build Number", "42");
    list.insert("Ready", "TRUE");

    // Text writes "key: value" lines in insertion order; the list's name is not shown.
    EXPECT_EQ(render(list, OutputType::Text), "Name: Tool\nBuild Number: 42\nReady: TRUE\n");
    const std::string xml = render(list, OutputType::NvmXml);
    EXPECT_EQ(xml,
              "<Version_Information>\n\t<Name>Tool</Name>\n\t<Build_Number>42</Build_Number>\n\t<Ready>TRUE</Ready>\n"
              "</Version_Information>\n");
    EXPECT_TRUE(isWellFormedXml(xml));
    const std::string json = render(list, OutputType::Json);
    // JSON writes "42" as a number and "TRUE" as true; the list's name does not appear.
    EXPECT_EQ(json, "\t{\n\t\t\"Name\":\"Tool\",\n\t\t\"Build Number\":42,\n\t\t\"Ready\":true\n\t}");
    EXPECT_TRUE(isValidJson(json));
    // CSV puts every pair on one line, each cell followed by a comma.
    EXPECT_EQ(render(list, OutputType::Csv), "Name,Tool,Build Number,42,Ready,TRUE,");
    const std::string esx = render(list, OutputType::EsxXml);
    EXPECT_EQ(
        esx, ESX +
                 "<list type=\"structure\">"
                 "<structure typeName=\"KeyValue\"><field name=\"Attribute Name\"><string>Name</string></field>"
                 "<field name=\"Value\"><string>Tool</string></field></structure>"
                 "<structure typeName=\"KeyValue\"><field name=\"Attribute Name\"><string>Build Number</string></field>"
                 "<field name=\"Value\"><string>42</string></field></structure>"
                 "<structure typeName=\"KeyValue\"><field name=\"Attribute Name\"><string>Ready</string></field>"
                 "<field name=\"Value\"><string>TRUE</string></field></structure>"
                 "</list></output>");
    EXPECT_TRUE(isWellFormedXml(esx));
    // TextTable gives a single list the same text as Text.
    EXPECT_EQ(render(list, OutputType::TextTable), render(list, OutputType::Text));
}

TEST(PropertyListResult, OutsideTextStaysInsideItsForm)
{
    PropertyListResult list;
    list.setName("Drive (1)");
    list.insert("Model \"A\"", "x<y>&\"z\"\r\nnext,row");
    list.insert("Speed (Gb/s)", "6");
    const std::string xml = render(list, OutputType::NvmXml);
    // Each character not allowed in an element name becomes an underscore ("Drive (1)" gives
    // "Drive__1_"); values are escaped as entities, but the "\r\n" is kept.
    EXPECT_EQ(xml, "<Drive__1_>\n\t<Model__A_>x&lt;y&gt;&amp;&quot;z&quot;\r\nnext,row</Model__A_>\n"
                   "\t<Speed__Gb_s_>6</Speed__Gb_s_>\n</Drive__1_>\n");
    EXPECT_TRUE(isWellFormedXml(xml));
    EXPECT_TRUE(isWellFormedXml(render(list, OutputType::EsxXml)));
    // The list's JSON is an object meant to sit inside a larger document, so it is checked as the
    // value of a key.
    EXPECT_TRUE(isValidJson("{\"x\":" + render(list, OutputType::Json) + "}"));
    // CSV replaces "\r\n" with two spaces and leaves the quotes and the comma in the value as they
    // are.
    EXPECT_EQ(render(list, OutputType::Csv), "Model \"A\",x<y>&\"z\"  next,row,Speed (Gb/s),6,");
}

TEST(PropertyListResult, LookupIgnoresCaseAndTakesTheFirst)
{
    PropertyListResult list;
    list.insert("Index", "0");
    list.insert("index", "1");
    // Lookup ignores case and returns the first match; a missing key gives an empty string rather
    // than an error.
    EXPECT_EQ(list["INDEX"], "0");
    EXPECT_EQ(list["Missing"], "");

    PropertyListResult copy(list);
    copy.insert("Extra", "x");
    // Inserting into the copy leaves the original with its two entries.
    EXPECT_EQ(list.size(), 2U);
    EXPECT_EQ(copy["extra"], "x");
    EXPECT_EQ(copy.propertiesBegin()->second, list.propertiesBegin()->second); // values are shared
}

// Two items with the same keys; "longer" is the widest cell, which sets the width of the Name
// column in the table test.
ObjectListResult twoItems()
{
    ObjectListResult objects;
    PropertyListResult first;
    first.insert("Index", "0");
    first.insert("Name", "a");
    objects.insert("A", first);
    PropertyListResult second;
    second.insert("Index", "10");
    second.insert("Name", "longer");
    objects.insert("B", second);
    return objects;
}

TEST(ObjectListResult, EmptyList)
{
    ObjectListResult objects;
    EXPECT_EQ(objects.getCount(), 0U);
    // Unlike PropertyListResult, the empty Text form here has no trailing newline.
    EXPECT_EQ(render(objects, OutputType::Text), "No results");
    EXPECT_EQ(render(objects, OutputType::TextTable), "No results");
    EXPECT_EQ(render(objects, OutputType::NvmXml), "<RootList></RootList>\n");
    EXPECT_EQ(render(objects, OutputType::Json), "{\n}\n");
    EXPECT_EQ(render(objects, OutputType::Csv), "");
    EXPECT_EQ(render(objects, OutputType::EsxXml), ESX + "<list type=\"structure\"></list></output>");
}

TEST(ObjectListResult, AllForms)
{
    ObjectListResult objects = twoItems();
    // Each item in Text starts with a "- name -" line and ends with a blank line.
    EXPECT_EQ(render(objects, OutputType::Text), "- A -\nIndex: 0\nName: a\n\n- B -\nIndex: 10\nName: longer\n\n");
    const std::string xml = render(objects, OutputType::NvmXml);
    EXPECT_EQ(xml, "<RootList>\n<A>\n\t<Index>0</Index>\n\t<Name>a</Name>\n</A>\n<B>\n\t<Index>10</Index>\n"
                   "\t<Name>longer</Name>\n</B>\n</RootList>\n");
    EXPECT_TRUE(isWellFormedXml(xml));
    const std::string json = render(objects, OutputType::Json);
    EXPECT_EQ(json, "{\n\t\"A\":\n\t{\n\t\t\"Index\":0,\n\t\t\"Name\":\"a\"\n\t},\n\t\"B\":\n\t{\n\t\t\"Index\":10,\n"
                    "\t\t\"Name\":\"longer\"\n\t}\n}\n");
    EXPECT_TRUE(isValidJson(json));
    // In CSV each item's name has its own line, then its pairs, then one extra comma.
    EXPECT_EQ(render(objects, OutputType::Csv), "A,\nIndex,0,Name,a,,\nB,\nIndex,10,Name,longer,,\n");
    const std::string esx = render(objects, OutputType::EsxXml);
    // With several items each EsxXml structure has the type name "Root" and one field per key; the
    // item names are not written.
    EXPECT_EQ(esx, ESX + "<list type=\"structure\">"
                         "<structure typeName=\"Root\"><field name=\"Index\"><string>0</string></field>"
                         "<field name=\"Name\"><string>a</string></field></structure>"
                         "<structure typeName=\"Root\"><field name=\"Index\"><string>10</string></field>"
                         "<field name=\"Name\"><string>longer</string></field></structure>"
                         "</list></output>");
    EXPECT_TRUE(isWellFormedXml(esx));
}

TEST(ObjectListResult, OneItemWritesItsOwnKeyValueList)
{
    ObjectListResult objects;
    PropertyListResult list;
    list.insert("Name", "Tool");
    objects.insert("Version Information", list);
    EXPECT_EQ(list.getName(), "Version Information"); // insert renames the caller's list
    list.insert("Late", "x");                         // and keeps the copy made then
    // With one item EsxXml uses the KeyValue layout of a single PropertyListResult, and the pair
    // inserted after the item was added is missing.
    EXPECT_EQ(render(objects, OutputType::EsxXml),
              ESX + "<list type=\"structure\"><structure typeName=\"KeyValue\"><field name=\"Attribute Name\">"
                    "<string>Name</string></field><field name=\"Value\"><string>Tool</string></field></structure>"
                    "</list></output>");
    EXPECT_EQ(render(objects, OutputType::NvmXml),
              "<RootList>\n<Version_Information>\n\t<Name>Tool</Name>\n</Version_Information>\n</RootList>\n");
}

TEST(ObjectListResult, TextTable)
{
    ObjectListResult objects = twoItems();
    // Columns come from the first item's keys, each as wide as its widest cell plus one space:
    // Index is 5+1 = 6, and Name is as wide as "longer", 6+1 = 7.
    EXPECT_EQ(render(objects, OutputType::TextTable), "Index Name   \n0     a      \n10    longer \n");

    // A row with more cells than the first item writes the extra cells as they are.
    PropertyListResult third;
    third.insert("Index", "2");
    third.insert("Name", "b");
    third.insert("Extra", "cell");
    objects.insert("C", third);
    // The extra cell gets its own length plus one space ("cell "), with no heading.
    EXPECT_EQ(render(objects, OutputType::TextTable),
              "Index Name   \n0     a      \n10    longer \n2     b      cell \n");
}

} // namespace
} // namespace cli::framework
