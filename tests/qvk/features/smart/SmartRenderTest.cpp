// SMART records rendered in every output form: values are read by the bytes they hold
// (a one-byte "Raw", an eight-byte "Threshold"), and a key such as "Raw (Bytes)" stays
// a value or an attribute, never an element name.
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "qvk/core/Properties.h"
#include "qvk/core/XmlConverter.h"
#include "qvk/features/smart/NVMeSMART.h"
#include "qvk/interfaces/cli/cliframework/ObjectListResult.h"
#include "qvk/interfaces/cli/cliframework/PropertyListResult.h"
#include "tests/support/JsonText.h"
#include "tests/support/XmlText.h"

namespace {

using cli::framework::ObjectListResult;
using cli::framework::PropertyListResult;
using marlux::testing::jsonValue;
using qvk::core::Payload;
using qvk::core::PropertyMap;
using qvk::features::smart::NVMeSMART;
using qvk::features::smart::SmartAttributes;
namespace properties = qvk::core::properties;

// Records FFh (a one-byte Raw of 2), 102h (an eight-byte Threshold of 10) and 11Fh
// (Raw 1 and "Raw (Bytes)" 512000) of a crafted health log.
SmartAttributes sampleRecords()
{
    // The log is 512 zero bytes except the ones set below. Bytes 1 and 2 are read little-endian:
    // 0x012C = 300. The drive map passed to `decodeHealthLog` stays empty.
    Payload log(512);
    log.at(0) = 0x05; // two critical warnings
    log.at(1) = 0x2C; // 300 K
    log.at(2) = 0x01;
    log.at(3) = 100;
    log.at(4) = 10;
    log.at(32) = 1;
    PropertyMap drive;
    SmartAttributes all = NVMeSMART::decodeHealthLog(log, drive);
    SmartAttributes chosen;
    // Looping over the names outside keeps the order FF, 102, 11F whatever order the decoder
    // returns. A name the decoder does not produce adds nothing, which the size assertion in the
    // test catches. The null check skips empty entries.
    for (const char* name : {"FF", "102", "11F"}) {
        for (auto& record : all) {
            if (record && record->name == name) {
                chosen.push_back(std::move(record));
            }
        }
    }
    return chosen;
}

// Builds one `PropertyListResult` per record under the record's name, so each output form below
// renders the same records.
ObjectListResult asResult(const SmartAttributes& records)
{
    ObjectListResult result;
    result.setName("SMART Attributes");
    for (const auto& record : records) {
        // The pointers refer into `record->values` and are used only inside this pass, while
        // `records` is alive.
        std::vector<const qvk::core::Property*> columns;
        for (const auto& entry : record->values) {
            columns.push_back(&entry.second);
        }
        // The keys are sorted by byte order so the output does not depend on the map's iteration
        // order. The text check below expects "Action" to come first in FF's list.
        std::sort(columns.begin(), columns.end(), [](auto* a, auto* b) { return a->getKey() < b->getKey(); });
        PropertyListResult list;
        for (const auto* column : columns) {
            // Values go in as text from `toString`, so these forms lose the size and type that the
            // property XML shows.
            list.insert(column->getKey(), column->toString());
        }
        result.insert(record->name, list);
    }
    return result;
}

// Reports whether Boost's `read_xml` parses the text. Its parse error derives from
// `std::exception` and is caught here as false.
bool wellFormedXml(const std::string& xml)
{
    try {
        std::istringstream in(xml);
        boost::property_tree::ptree tree;
        boost::property_tree::read_xml(in, tree);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

TEST(SmartRender, ValuesByTheirStoredSizeAndKeysAsValuesInEveryForm)
{
    const SmartAttributes records = sampleRecords();
    ASSERT_EQ(records.size(), 3u);
    // Raw is stored in one byte and Threshold in eight. The XML checks below expect these sizes in
    // the "size" attribute.
    EXPECT_EQ(records[0]->values.getSize(properties::Raw()), 1u);
    EXPECT_EQ(records[1]->values.getSize(properties::Threshold()), 8u);

    // The system's XML of a record: every key is the "name" attribute of a property.
    for (const auto& record : records) {
        const std::string xml = marlux::testing::xmlText(*qvk::core::xml::convert::toXmlAttributeList(record->values));
        EXPECT_TRUE(marlux::testing::readsBackUnchanged(xml));
        // No element is named after a key: keys appear only as attribute values.
        EXPECT_EQ(xml.find("<Raw"), std::string::npos);
        if (record->name == "11F") {
            EXPECT_NE(xml.find("name=\"Raw (Bytes)\""), std::string::npos) << xml;
            EXPECT_NE(xml.find("value=\"512000\""), std::string::npos) << xml;
        }
        if (record->name == "102") {
            // The size attribute gives the stored byte count (8), independent of the reported
            // type.
            EXPECT_NE(xml.find("name=\"Threshold\" size=\"8\" type=\"uint32\" value=\"10\""), std::string::npos) << xml;
        }
        if (record->name == "FF") {
            EXPECT_NE(xml.find("name=\"Raw\" size=\"1\" type=\"uint64\" value=\"2\""), std::string::npos) << xml;
        }
    }

    const ObjectListResult result = asResult(records);

    // The text form writes "- name -" and then one "key: value" line per pair.
    const std::string text = result.outputText();
    EXPECT_NE(text.find("- FF -\nAction: Fail\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Raw: 2\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Threshold: 10\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Raw (Bytes): 512000\n"), std::string::npos) << text;

    // Values went in as strings, yet numeric ones come back as bare JSON numbers while Description
    // keeps its quotes.
    const std::string json = result.outputJson();
    EXPECT_EQ(jsonValue(json, {"FF", "Raw"}), "2") << json;
    EXPECT_EQ(jsonValue(json, {"102", "Threshold"}), "10") << json;
    EXPECT_EQ(jsonValue(json, {"11F", "Raw (Bytes)"}), "512000") << json;
    EXPECT_EQ(jsonValue(json, {"11F", "Description"}), R"("Data Units Read")") << json;

    const std::string csv = result.outputCSV();
    // Each CSV row is "key,value," with a trailing comma.
    EXPECT_NE(csv.find("Raw (Bytes),512000,"), std::string::npos) << csv;
    EXPECT_NE(csv.find("Threshold,10,"), std::string::npos) << csv;

    const std::string esx = result.outputEsxXml();
    EXPECT_TRUE(wellFormedXml(esx)) << esx;
    // In the ESX form the key is the field's name attribute and the value is a string element.
    EXPECT_NE(esx.find("<field name=\"Raw (Bytes)\"><string>512000</string></field>"), std::string::npos) << esx;
    EXPECT_NE(esx.find("<field name=\"Threshold\"><string>10</string></field>"), std::string::npos) << esx;

    // The framework's nvmxml form names its elements after the pairs, made XML-safe.
    const std::string nvmxml = result.outputXml();
    EXPECT_TRUE(wellFormedXml(nvmxml)) << nvmxml;
    // The value survives even though the raw key never appears as an element name.
    EXPECT_EQ(nvmxml.find("<Raw (Bytes)>"), std::string::npos) << nvmxml;
    EXPECT_NE(nvmxml.find(">512000</"), std::string::npos) << nvmxml;
    EXPECT_NE(nvmxml.find("<Threshold>10</Threshold>"), std::string::npos) << nvmxml;
}

} // namespace
