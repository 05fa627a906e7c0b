/*
 * Checks FMI results, whose payload is an eight-byte status register. In byte 0, bit 0 is the
 * mailbox completion bit, bit 1 is nonce fail and bit 2 is background operation state; byte 1 is
 * the mailbox status code. getMailboxStatusMessage turns the code into a Status and fails with
 * code 54 when fewer than eight bytes are present. formatStatusRegister prints the fields and adds
 * a message line when the status is not success. toString includes that breakdown only for an
 * eight-byte payload, and a clone shares the bytes.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tests/support/XmlText.h"
#include "qvk/protocol_results/protocol_result_fmi/ProtocolResult_FMI.h"

namespace fmi = qvk::protocol_results::fmi;

namespace {

// Builds a result whose payload holds the given bytes; the length is narrowed to 32 bits.
fmi::ProtocolResult resultOf(std::vector<uint8_t> bytes)
{
    fmi::ProtocolResult result;
    result.payload = qvk::core::Payload(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return result;
}

} // namespace

// The ends of the table and of the byte, and the messages whose quirks are kept.
TEST(FmiResult, MailboxStatusAtTheBoundaries)
{
    // Every nonzero code gets category 27. Listed codes 1 to 22 keep their value as the status
    // code, while 23 (one past the table) and 255 (top of the byte) give -1. Messages are compared
    // verbatim.
    const struct {
        uint8_t code;
        int32_t category;
        int32_t status;
        const char* message;
    } cases[] = {
        {0, 0, 0, "Completed successfully."},
        {1, 27, 1, "An input parameter was invalid."},
        {3, 27, 3, "Internal error"},
        {5, 27, 5, "Device is currentl busy processing a long operation command."},
        {17, 27, 17, "Command not allowed in current mode"},
        {21, 27, 21,
         "Firmware update already occurred. Platform reboot required before anoth firmware update can be "
         "performed."},
        {22, 27, 22, "Firmware could not acquire resources required for the command."},
        {23, 27, -1, "Unrecognized status code value."},
        {255, 27, -1, "Unrecognized status code value."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // The completion bit is set in byte 0, the code under test sits in byte 1, and the rest is
        // zero.
        const uint8_t reg[8] = {1, c.code, 0, 0, 0, 0, 0, 0};
        const auto status = fmi::getMailboxStatusMessage(reg, sizeof(reg));
        EXPECT_EQ(status.category(), c.category);
        EXPECT_EQ(status.code(), c.status);
        EXPECT_EQ(status.message(), c.message);
    }
}

// A register that did not arrive whole is a failure, never a success read from zeros.
TEST(FmiResult, ShortRegisterIsAFailure)
{
    const uint8_t reg[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    // Sizes 0 to 7 all fail with code 54, even though the bytes present would read as success.
    for (size_t size : {0, 1, 2, 7}) {
        SCOPED_TRACE(size);
        const auto status = fmi::getMailboxStatusMessage(reg, size);
        EXPECT_EQ(status, qvk::core::Status(54, ""));
        EXPECT_EQ(status.message(), "FMI command reported a problem.");
    }
    EXPECT_EQ(fmi::getMailboxStatusMessage(nullptr, 8).code(), 54);
    // With size 2 the fields still come from the two bytes present, but the message line reports
    // the short-register failure.
    EXPECT_EQ(fmi::formatStatusRegister(reg, 2), "  MailboxCompletionBit            : 0x01 (1)\n"
                                                 "  NonceFailBit                    : 0x00 (0)\n"
                                                 "  BackgroundOperationState        : 0x00     (0)\n"
                                                 "  FirmwareMailboxStatusCode       : 0x00     (0)\n"
                                                 "Firmware MailboxStatus Message :  FMI command reported a problem.\n");
}

TEST(FmiResult, BreakdownIsExact)
{
    // 0xFF in byte 0 shows each of the three flag fields as 1, and 0x06 clears the completion bit
    // while setting the other two. Code 0 produces no message line; 0x0C and the unlisted 0x17
    // each do.
    const struct {
        uint8_t reg[8];
        const char* text;
    } cases[] = {
        {{0x01, 0, 0, 0, 0, 0, 0, 0},
         "  MailboxCompletionBit            : 0x01 (1)\n"
         "  NonceFailBit                    : 0x00 (0)\n"
         "  BackgroundOperationState        : 0x00     (0)\n"
         "  FirmwareMailboxStatusCode       : 0x00     (0)\n"},
        // Bits 3-7 and 16-63 change nothing.
        {{0xFF, 0x0C, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         "  MailboxCompletionBit            : 0x01 (1)\n"
         "  NonceFailBit                    : 0x01 (1)\n"
         "  BackgroundOperationState        : 0x01     (1)\n"
         "  FirmwareMailboxStatusCode       : 0x0C     (12)\n"
         "Firmware MailboxStatus Message :  Execute firmware was called prior to uploading of any new firmware "
         "image.\n"},
        {{0x06, 0x17, 0, 0, 0, 0, 0, 0},
         "  MailboxCompletionBit            : 0x00 (0)\n"
         "  NonceFailBit                    : 0x01 (1)\n"
         "  BackgroundOperationState        : 0x01     (1)\n"
         "  FirmwareMailboxStatusCode       : 0x17     (23)\n"
         "Firmware MailboxStatus Message :  Unrecognized status code value.\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fmi::formatStatusRegister(c.reg, sizeof(c.reg)), c.text);
    }
}

TEST(FmiResult, TextFormByPayloadLength)
{
    // An eight-byte payload gets the breakdown between the heading and the raw dump. The four-byte
    // payload in the next check and an empty one get only the blank line and the raw dump.
    EXPECT_EQ(resultOf({1, 0, 0, 0, 0, 0, 0, 0}).toString(), "Status Register\n"
                                                             "Status Register Breakdown:\n"
                                                             "  MailboxCompletionBit            : 0x01 (1)\n"
                                                             "  NonceFailBit                    : 0x00 (0)\n"
                                                             "  BackgroundOperationState        : 0x00     (0)\n"
                                                             "  FirmwareMailboxStatusCode       : 0x00     (0)\n"
                                                             "\n"
                                                             "Raw:\n"
                                                             "0000: 01 00 00 00 00 00 00 00  ........\n");
    EXPECT_EQ(resultOf({1, 0x0C, 0, 0}).toString(), "Status Register\n\nRaw:\n0000: 01 0C 00 00  ....\n");
    EXPECT_EQ(fmi::ProtocolResult().toString(), "Status Register\n\nRaw:\n\n");
}

TEST(FmiResult, CloneSharesTheBytesAndXmlReadsBack)
{
    auto result = resultOf({1, 0, 0, 0, 0, 0, 0, 0});
    const auto clone = result.clone();
    auto* copy = dynamic_cast<fmi::ProtocolResult*>(clone.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->getName(), "FMI");
    // Writing through the clone changes the original, so the clone shares the payload bytes; the
    // XML below therefore shows 05 in byte 1.
    copy->payload.at(1) = 0x05;
    EXPECT_EQ(result.payload.at(1), 0x05);

    const std::string expected =
        "<Object category=\"protocolResult\" name=\"FMI\">"
        "<Property category=\"payload\" displayName=\"payload\" name=\"completionQueue\" size=\"8\" "
        "type=\"bytepointer\" value=\"0105000000000000\"/></Object>";
    // The payload is serialized under the name completionQueue as 16 hex digits.
    EXPECT_TRUE(marlux::testing::writesXml(result, expected));
}
