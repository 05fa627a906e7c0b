#include <gtest/gtest.h>

#include <vector>

#include "tests/support/XmlText.h"
#include "qvk/protocol_results/protocol_result_fmi/ProtocolResult_FMI.h"

namespace fmi = qvk::protocol_results::fmi;

namespace {

// Transcribed independently from the mailbox status table.
const char* const kMailboxMessages[] = {
    "An input parameter was invalid.",
    "There was an error in the data transfer.",
    "Internal error",
    "Opcode or sub-opcode did not match a valid command.",
    "Device is currentl busy processing a long operation command.",
    "Passphrase does not match the currently set passphrase.",
    "The authentication check on the image has failed verification.",
    "Operation is not valid in the current security state.",
    "The system time has not been set yet.",
    "Retrieval of set data will result in this error if the set data command has never been called prior to the get.",
    "Command has been aborted.",
    "Execute firmware was called prior to uploading of any new firmware image.",
    "Illegal rollback failure.",
    "Error injection is not currently enabled on the device.",
    "Configuration is locked down. Command failed.",
    "Parameters misaligned. Command failed.",
    "Command not allowed in current mode",
    "Firmware timed out.",
    "Media not ready.",
    "Media has been disabled.",
    "Firmware update already occurred. Platform reboot required before anoth firmware update can be performed.",
    "Firmware could not acquire resources required for the command.",
};

fmi::ProtocolResult resultOf(std::vector<uint8_t> bytes)
{
    fmi::ProtocolResult result;
    result.payload = qvk::core::Payload(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return result;
}

} // namespace

TEST(FmiResult, MailboxStatusOfEveryCode)
{
    for (int code = 0; code < 256; ++code) {
        SCOPED_TRACE(code);
        const uint8_t reg[8] = {1, static_cast<uint8_t>(code), 0, 0, 0, 0, 0, 0};
        const auto status = fmi::getMailboxStatusMessage(reg, sizeof(reg));
        if (code == 0) {
            EXPECT_EQ(status.category(), 0);
            EXPECT_EQ(status.code(), 0);
            EXPECT_EQ(status.message(), "Completed successfully.");
        } else if (code <= 22) {
            EXPECT_EQ(status.category(), 27);
            EXPECT_EQ(status.code(), code);
            EXPECT_EQ(status.message(), kMailboxMessages[code - 1]);
        } else {
            EXPECT_EQ(status.category(), 27);
            EXPECT_EQ(status.code(), -1);
            EXPECT_EQ(status.message(), "Unrecognized status code value.");
        }
    }
}

TEST(FmiResult, BreakdownIsExact)
{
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
         "Firmware MailboxStatus Message :  Execute firmware was called prior to uploading of any new firmware image.\n"},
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
    EXPECT_EQ(resultOf({1, 0, 0, 0, 0, 0, 0, 0}).toString(),
              "Status Register\n"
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
    // Bytes missing from a short register read as zero.
    const uint8_t one[1] = {0x01};
    EXPECT_EQ(fmi::getMailboxStatusMessage(one, sizeof(one)).code(), 0);
    EXPECT_EQ(fmi::getMailboxStatusMessage(nullptr, 0).code(), 0);
}

TEST(FmiResult, CloneSharesTheBytesAndXmlReadsBack)
{
    auto result = resultOf({1, 0, 0, 0, 0, 0, 0, 0});
    const auto clone = result.clone();
    auto* copy = dynamic_cast<fmi::ProtocolResult*>(clone.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->getName(), "FMI");
    copy->payload.at(1) = 0x05;
    EXPECT_EQ(result.payload.at(1), 0x05);

    const std::string expected =
        "<Object category=\"protocolResult\" name=\"FMI\">"
        "<Property category=\"payload\" displayName=\"payload\" name=\"completionQueue\" size=\"8\" "
        "type=\"bytepointer\" value=\"0105000000000000\"/></Object>";
    EXPECT_TRUE(marlux::testing::writesXml(result, expected));
}
