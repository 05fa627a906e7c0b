#pragma once

// The XML text of the records under test (command records, protocol results) and the
// check that a written form is exact and reads back into the same text.

#include <gtest/gtest.h>

#include <string>

#include "qvk/core/XmlConverter.h"
#include "qvk/core/XmlElement.h"

namespace marlux::testing {

inline std::string xmlText(const qvk::core::xml::XmlElement& element)
{
    std::string text;
    element.write(text);
    return text;
}

// The text of the record's toXmlObject.
template <typename Record>
std::string xmlOf(const Record& record)
{
    return xmlText(*record.toXmlObject());
}

// Reading the text and writing it again gives the same text.
inline ::testing::AssertionResult readsBackUnchanged(const std::string& xml)
{
    const auto parsed = qvk::core::xml::convert::toXml(xml);
    if (!parsed) {
        return ::testing::AssertionFailure() << "not read back:\n" << xml;
    }
    const std::string again = xmlText(*parsed);
    if (again != xml) {
        return ::testing::AssertionFailure() << "read back as:\n" << again << "\nfrom:\n" << xml;
    }
    return ::testing::AssertionSuccess();
}

// The record writes exactly the expected text, and that text reads back unchanged.
template <typename Record>
::testing::AssertionResult writesXml(const Record& record, const std::string& expected)
{
    const std::string xml = xmlOf(record);
    if (xml != expected) {
        return ::testing::AssertionFailure() << "written:\n" << xml << "\nexpected:\n" << expected;
    }
    return readsBackUnchanged(xml);
}

} // namespace marlux::testing
