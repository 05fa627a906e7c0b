/*
 * Checks that a Block result reports its byte count as text and XML, and that the count survives
 * cloning and an XML round trip.
 */
#include <gtest/gtest.h>

#include "tests/support/XmlText.h"
#include "qvk/protocol_results/protocol_result_block/ProtocolResult_Block.h"

namespace block = qvk::protocol_results::block;

TEST(BlockResult, FormsAndClone)
{
    block::ProtocolResult fresh;
    EXPECT_EQ(fresh.getName(), "Block");
    EXPECT_EQ(fresh.toString(), "Response\nBytes Transferred: 0\n");

    block::ProtocolResult wide;
    // 2^32 is one past the 32-bit range, so the text 4294967296 and the read-back value show the
    // count is kept at 64 bits.
    wide.bytesTransferred = 0x100000000ULL;
    const auto clone = wide.clone();
    EXPECT_EQ(clone->getName(), "Block");
    EXPECT_EQ(clone->toString(), "Response\nBytes Transferred: 4294967296\n");

    const std::string expected =
        "<Object category=\"protocolResult\" name=\"Block\">"
        "<Property category=\"attribute\" displayName=\"bytesTransferred\" name=\"bytesTransferred\" "
        "size=\"8\" type=\"uint64\" value=\"4294967296\"/></Object>";
    const std::string xml = marlux::testing::xmlOf(*clone);
    EXPECT_EQ(xml, expected);
    // Parsing the XML and reading the property back through a property map must return the same
    // value.
    const auto parsed = qvk::core::xml::convert::toXml(xml);
    ASSERT_NE(parsed, nullptr);
    const auto map = qvk::core::xml::convert::toPropertyMap(dynamic_cast<qvk::core::xml::XmlObject&>(*parsed));
    EXPECT_EQ(map.getUint64(qvk::core::Property("bytesTransferred", "bytesTransferred", "uint64")), 0x100000000ULL);
}
