/*
 * Checks that an MMIO result prints its payload as a hex dump, 16 bytes per line with ASCII at the
 * end, and prints a lone line feed when empty. It also checks that a clone shares the payload and
 * that the XML form holds it as one property.
 */
#include <gtest/gtest.h>

#include "qvk/core/XmlElement.h"
#include "qvk/protocol_results/protocol_result_mmio/ProtocolResult_MMIO.h"

namespace mmio = qvk::protocol_results::mmio;

TEST(MmioResult, RequestHeadDumpsSixteenBytesALine)
{
    // 37 bytes give two full lines and a five-byte tail. Bytes 0x20 to 0x24 are printable and show
    // as their ASCII characters, while lower bytes show as dots.
    uint8_t head[37];
    for (uint8_t i = 0; i < sizeof(head); ++i) {
        head[i] = i;
    }
    mmio::ProtocolResult result;
    result.payload = qvk::core::Payload(head, sizeof(head));
    EXPECT_EQ(result.toString(),
              "0000: 00 01 02 03 04 05 06 07  08 09 0A 0B 0C 0D 0E 0F  ................\n"
              "0010: 10 11 12 13 14 15 16 17  18 19 1A 1B 1C 1D 1E 1F  ................\n"
              "0020: 20 21 22 23 24  .!\"#$\n");

    const auto clone = result.clone();
    auto* copy = dynamic_cast<mmio::ProtocolResult*>(clone.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->getName(), "MMIO");
    EXPECT_EQ(copy->payload.data(), result.payload.data());

    const auto object = result.toXmlObject();
    EXPECT_EQ(object->getAttribute("category"), "protocolResult");
    EXPECT_EQ(object->getAttribute("name"), "MMIO");
    // An attribute that was never set reads back as empty.
    EXPECT_EQ(object->getAttribute("type"), "");
    ASSERT_EQ(object->properties.size(), 1u);
    EXPECT_TRUE(object->lists.empty());
    EXPECT_TRUE(object->objects.empty());
    EXPECT_EQ(object->properties[0]->getAttribute("name"), "payload");
    EXPECT_EQ(object->properties[0]->getAttribute("size"), "37");
    EXPECT_EQ(object->properties[0]->getAttribute("value").substr(0, 10), "0001020304");
}

TEST(MmioResult, EmptyPayloadGivesALineFeed)
{
    EXPECT_EQ(mmio::ProtocolResult().toString(), "\n");
}
