/*
 * Checks the ATA protocol result. checkErrorResult judges failure from bits 0 and 7 of the current
 * task file's command/status byte and logs one matching line per call, at error severity on
 * failure and debug otherwise. A fresh result prints and serializes two all-zero eight-byte task
 * files, current then previous. A clone reproduces both task files in its text and XML.
 */
#include "qvk/protocol_results/protocol_result_ata/ProtocolResult_ATA.h"
#include "tests/support/LogCapture.h"
#include "tests/support/XmlText.h"

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

using qvk::protocol_results::ata::ProtocolResult;
using Severity = qvk::core::logging::Severity;

namespace {

using marlux::testing::xmlOf;

// The eight lines toString prints for an all-zero task file, one per byte in field order with hex
// and decimal. The fresh-result test expects it once under each heading.
const std::string zeroTaskFile = "  Feature / Error  : 0x00 (0)\n"
                                 "  Sector Count     : 0x00 (0)\n"
                                 "  LBA Low          : 0x00 (0)\n"
                                 "  LBA Mid          : 0x00 (0)\n"
                                 "  LBA High         : 0x00 (0)\n"
                                 "  Device           : 0x00 (0)\n"
                                 "  Command / Status : 0x00 (0)\n"
                                 "  Unused           : 0x00 (0)\n";

} // namespace

TEST(AtaProtocolResultTest, ErrorDecisionReadsOnlyErrAndBsy)
{
    struct Case {
        uint8_t status;
        uint8_t error;
        int32_t code;
    };
    // Code 10 appears only when status bit 0 (0x51) or bit 7 (0x80, 0xD0) is set. Bit 3 (0x58),
    // bits 4 to 6 (0x70) and a nonzero error byte with a clean status (0x50, 0x04) all stay at 0.
    const Case cases[] = {
        {0x50, 0x00, 0}, {0x51, 0x04, 10}, {0x80, 0x00, 10}, {0xD0, 0x00, 10},
        {0x58, 0x00, 0}, {0x70, 0x00, 0},  {0x50, 0x04, 0},  {0x00, 0x00, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.status));
        ProtocolResult result;
        result.currentTaskFile.command = c.status;
        result.currentTaskFile.feature = c.error;
        // 0xFF sets bits 0 and 7 of the previous task file, yet the success cases still expect
        // code 0, so only the current task file is read.
        result.previousTaskFile.command = 0xFF;
        // Created inside the loop so each case expects exactly one line from its own call.
        marlux::testing::LogCapture log;
        const auto status = result.checkErrorResult();
        EXPECT_EQ(status.code(), c.code);
        EXPECT_EQ(status.category(), 0);
        if (c.code == 10) {
            EXPECT_EQ(status.message(), "ATA command reported a problem.");
            const auto lines = log.withMessage("Task file reported an error (bit 0 or 7)");
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].severity, Severity::error);
        } else {
            EXPECT_EQ(status.message(), "Completed successfully.");
            const auto lines = log.withMessage("Task file did not report an error");
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].severity, Severity::debug);
        }
    }
}

TEST(AtaProtocolResultTest, FreshResultTextAndXml)
{
    const ProtocolResult result;
    EXPECT_EQ(result.getName(), "ATA");
    EXPECT_EQ(result.toString(),
              "Response\nCurrent Task File:\n" + zeroTaskFile + "\nPrevious Task File:\n" + zeroTaskFile + "\n");
    EXPECT_EQ(xmlOf(result), "<Object category=\"protocolResult\" name=\"ATA\">"
                             "<Property category=\"payload\" displayName=\"payload\" name=\"currentTaskFile\" "
                             "size=\"8\" type=\"bytepointer\" value=\"0000000000000000\"/>"
                             "<Property category=\"payload\" displayName=\"payload\" name=\"previousTaskFile\" "
                             "size=\"8\" type=\"bytepointer\" value=\"0000000000000000\"/>"
                             "</Object>");
}

TEST(AtaProtocolResultTest, CloneCarriesBothTaskFiles)
{
    ProtocolResult result;
    // Bytes go in field order, so 0x51 is the command/status byte. The XML shows the task file as
    // 0401020304E05100 and the text shows 0x51 (81).
    result.currentTaskFile = {0x04, 0x01, 0x02, 0x03, 0x04, 0xE0, 0x51, 0x00};
    result.previousTaskFile = {0x00, 0x10, 0x20, 0x30, 0x40, 0x00, 0x00, 0x00};
    const auto clone = result.clone();
    const auto& cloned = *clone;
    ASSERT_EQ(typeid(cloned), typeid(ProtocolResult));
    EXPECT_EQ(clone->getName(), "ATA");
    EXPECT_EQ(clone->toString(), result.toString());
    EXPECT_EQ(xmlOf(*clone), xmlOf(result));
    EXPECT_NE(xmlOf(result).find("name=\"currentTaskFile\" size=\"8\" type=\"bytepointer\" "
                                 "value=\"0401020304E05100\""),
              std::string::npos);
    EXPECT_NE(xmlOf(result).find("name=\"previousTaskFile\" size=\"8\" type=\"bytepointer\" "
                                 "value=\"0010203040000000\""),
              std::string::npos);
    EXPECT_NE(result.toString().find("  Command / Status : 0x51 (81)\n"), std::string::npos);
}
