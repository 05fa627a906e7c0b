#include <gtest/gtest.h>

#include "TestSupport.h"

namespace cli::framework {
namespace {

// The validity checks must be able to fail, or the tests that lean on them prove nothing.
TEST(TestSupport, CheckersRefuseBrokenDocuments)
{
    for (const char* xml :
         {"<a>&</a>", "<a b=\"\"\"/>", "<a><?xml version=\"1.0\"?><b/></a>", "<a>x</b>", "<a (b)>x</a>", "<a>\x01</a>",
          "<a>\xFF</a>", "<1a>x</1a>", "<a></a><b></b>", "<a>&#x1;</a>", "", "<a x=\"1\" x=\"2\"/>", "<a x=\"<\"/>"}) {
        EXPECT_FALSE(testing::isWellFormedXml(xml)) << xml;
    }
    EXPECT_TRUE(testing::isWellFormedXml("<?xml version=\"1.0\"?>\n<a:b x='&apos;&#xC3;'>\t<c/>&amp;</a:b>\n"));
    for (const char* json : {"", "{", "{\"a\":-}", "{\"a\":True}", "{\"\xFF\":1}", "{\"a\":\"\t\"}"}) {
        EXPECT_FALSE(testing::isValidJson(json)) << json;
    }
}

} // namespace
} // namespace cli::framework
