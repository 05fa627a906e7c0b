/*
 * Exercises the generic IOCTL commands: plain Command, Reset, the private miniport request
 * PQVNVMePrivateIoctl and OFANVMeReset. The tests pin control codes and names, buffer sizes and
 * shared storage, the exact text and XML forms, and setTimeout. They also cover how getResult
 * turns a driver return code in the reply buffer into a Status and log line, and transfer-size
 * validation. Clones become plain gi::Command objects that keep the data but lose subclass
 * behaviour. wordAt and setWord read and write 4-byte words at byte offsets, matching the
 * little-endian hex seen in the dumps.
 */
#include "qvk/commands/commands_generic_ioctl/Commands_Generic_IOCTL.h"
#include "qvk/core/CommandTransaction.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/Strings.h"
#include "qvk/core/PropertyMap.h"
#include "tests/support/XmlText.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <typeinfo>

namespace gi = qvk::commands::generic_ioctl;
using qvk::core::CommandTransaction;
using qvk::core::Payload;
using qvk::core::Status;

namespace {

using marlux::testing::xmlOf;

// Copies 4 bytes starting at offset into a uint32_t in host byte order. There is no bounds check,
// so callers keep offset plus 4 within the payload, for example offset 32 in the 37-byte request.
uint32_t wordAt(const Payload& payload, uint32_t offset)
{
    uint32_t value = 0;
    std::memcpy(&value, payload.data() + offset, 4);
    return value;
}

// Overwrites 4 bytes in place, so on a request whose input and output share storage, both views
// change.
void setWord(Payload& payload, uint32_t offset, uint32_t value)
{
    std::memcpy(payload.data() + offset, &value, 4);
}

// Expected dump of a fresh 37-byte private request: 16 bytes per row with a gap after 8, then the
// ASCII column. The last row holds 5 bytes and has no newline; the test string adds the newline
// that follows it.
const std::string requestDump = "0000: 1C 00 00 00 4E 76 6D 65  4D 69 6E 69 00 00 00 00  ....NvmeMini....\n"
                                "0010: 00 00 00 00 00 00 00 00  09 00 00 00 00 00 00 00  ................\n"
                                "0020: 00 00 00 00 00  .....";

} // namespace

// Reset uses IOCTL_STORAGE_RESET_BUS (2969600, which is 0x2D5000) with a 1-byte input and no
// output, and is not a physical-handle command by default. Its text adds a PathId line read from
// that input byte.
TEST(GenericIoctlCommandTest, ResetTextAndFields)
{
    const gi::Reset reset;
    EXPECT_EQ(reset.getCommandSet(), "GenericIOCTL");
    EXPECT_FALSE(reset.isPhysicalHandleCommand);
    EXPECT_EQ(reset.inputBuffer.size(), 1u);
    EXPECT_EQ(reset.outputBuffer.size(), 0u);
    EXPECT_EQ(reset.toString(), "Reset\n"
                                "  Control Code: 2969600 (IOCTL_STORAGE_RESET_BUS)\n"
                                "  Input Payload (Size: 1 Bytes):\n"
                                "0000: 00  .\n"
                                "  Output Payload (Size: 0 Bytes):\n"
                                "\n"
                                "  Bytes Returned: 0\n"
                                "  PathId: 0\n");
}

// Input and output point at the same 37 bytes, so the text prints one combined Input/Output
// Payload section, with no PathId line. Control code 0x4D008 prints as 315400.
TEST(GenericIoctlCommandTest, PrivateRequestLayoutAndText)
{
    gi::PQVNVMePrivateIoctl request("Private");
    EXPECT_EQ(request.controlCode, 0x4D008u);
    EXPECT_EQ(request.inputBuffer.data(), request.outputBuffer.data());
    EXPECT_EQ(request.inputBufferSize, 37u);
    EXPECT_EQ(request.outputBufferSize, 37u);
    EXPECT_EQ(request.toString(), "Private\n"
                                  "  Control Code: 315400 (IOCTL_SCSI_MINIPORT)\n"
                                  "  Input/Output Payload (Size: 37 Bytes):\n" +
                                      requestDump +
                                      "\n"
                                      "  Bytes Returned: 0\n");
}

// OFANVMeReset uses the same miniport control code as the private request. Its buffer holds
// 0xE0002010 at offset 16, the reset marker at 32, zero at 28 and in byte 36, and 9 at 24, the
// same 9 a fresh private request shows in its second dump row.
TEST(GenericIoctlCommandTest, OfaResetCarriesControlCodeAndMarker)
{
    const gi::OFANVMeReset reset;
    EXPECT_EQ(reset.getName(), "OFANVMeReset");
    EXPECT_EQ(reset.controlCode, 0x4D008u);
    EXPECT_EQ(wordAt(reset.inputBuffer, 16), 0xE0002010u);
    EXPECT_EQ(wordAt(reset.inputBuffer, 32), gi::OFA_NVME_RESET_MARKER);
    EXPECT_EQ(wordAt(reset.inputBuffer, 28), 0u);
    EXPECT_EQ(reset.inputBuffer.data()[36], 0u);
    EXPECT_EQ(wordAt(reset.inputBuffer, 24), 9u);
}

// Codes without a name map to Unknown, in both text and XML. A string property's size is its
// length plus one: Unknown has 7 characters and size 8, and IOCTL_STORAGE_RESET_BUS has 23 and
// size 24.
TEST(GenericIoctlCommandTest, UnknownControlCodeIsNamedUnknown)
{
    gi::Command command("Raw");
    EXPECT_EQ(gi::controlCodeToString(0), "Unknown");
    EXPECT_EQ(gi::controlCodeToString(0x2D9640), "IOCTL_STORAGE_REINITIALIZE_MEDIA");
    EXPECT_NE(command.toString().find("  Control Code: 0 (Unknown)\n"), std::string::npos);
    EXPECT_NE(xmlOf(command).find("name=\"controlCodeString\" size=\"8\" type=\"string\" "
                                  "value=\"Unknown\""),
              std::string::npos);
}

// Only the private request stores the timeout, as a 4-byte little-endian value at offset 12, so 5
// reads 05000000. Reset's single input byte stays 00.
TEST(GenericIoctlCommandTest, SetTimeoutWritesOnlyThePrivateRequest)
{
    gi::PQVNVMePrivateIoctl request("Private");
    request.setTimeout(5);
    EXPECT_EQ(qvk::core::strings::bytesToHexString(request.inputBuffer.data() + 12, 4), "05000000");

    gi::Reset reset;
    reset.setTimeout(5);
    EXPECT_EQ(reset.inputBuffer.size(), 1u);
    EXPECT_EQ(reset.inputBuffer.data()[0], 0u);

    // A buffer replaced by one too short for the header is left alone.
    request.inputBuffer = Payload(8);
    // Offset 12 plus 4 needs 16 bytes, so an 8-byte buffer gets no write.
    request.setTimeout(5);
    EXPECT_EQ(qvk::core::strings::payloadToHexString(request.inputBuffer), "0000000000000000");
}

// getResult reads the driver return code from offset 20 of the output buffer. If the send
// succeeded and the code is nonzero, the result becomes Status(3, code, text) and one log line is
// written; code 5 gives the insufficient-output-buffer message. A failure already in the
// transaction, such as operating-system error 31, is kept and nothing is logged. Code 0 leaves
// success.
TEST(GenericIoctlCommandTest, DriverReturnCodeBecomesTheStatus)
{
    struct Case {
        const char* what;
        uint32_t returnCode;
        Status sent;
        Status expected;
        bool logged;
    };
    const Status osError(1, 31, "A device attached to the system is not functioning.");
    const Case cases[] = {
        {"driver error on a successful send", 5, Status(), Status(3, 5, "IOCTL error. Insufficient output buffer."),
         true},
        {"an operating-system error stays", 5, osError, osError, false},
        {"return code 0 leaves success", 0, Status(), Status(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        gi::PQVNVMePrivateIoctl request("Private");
        setWord(request.outputBuffer, 20, c.returnCode);
        CommandTransaction sent;
        sent.setStatus(c.sent);
        // Built inside the loop, so each case counts only the messages its own getResult writes.
        marlux::testing::LogCapture log;
        const CommandTransaction result = request.getResult(sent);
        EXPECT_EQ(result.getStatus(), c.expected);
        EXPECT_EQ(result.getStatus().message(), c.expected.message());
        EXPECT_EQ(log.withMessage("Driver failure reported: 5 = IOCTL error. Insufficient output "
                                  "buffer.")
                      .size(),
                  c.logged ? 1u : 0u);
    }
}

// A 20-byte request buffer ends where the 4-byte return code at offset 20 would start, so
// getResult reports notEnoughOutputData even though the send succeeded.
TEST(GenericIoctlCommandTest, ShortRequestBufferIsNeverASuccess)
{
    gi::PQVNVMePrivateIoctl request("Private");
    request.inputBuffer = Payload(20);
    const CommandTransaction result = request.getResult(CommandTransaction());
    EXPECT_EQ(result.getStatus(), qvk::core::status::notEnoughOutputData());
}

// The clone is a plain gi::Command. Even with 7 written at offset 20 of the shared buffer, its
// getResult returns the success it was given, so the return-code check exists only in
// PQVNVMePrivateIoctl.
TEST(GenericIoctlCommandTest, BaseAndClonesKeepTheTransaction)
{
    gi::PQVNVMePrivateIoctl request("Private");
    setWord(request.inputBuffer, 20, 7);
    const auto clone = request.clone();
    const auto& cloned = *clone;
    ASSERT_EQ(typeid(cloned), typeid(gi::Command));
    const auto& copy = static_cast<const gi::Command&>(*clone);
    EXPECT_EQ(copy.getResult(CommandTransaction()).getStatus(), Status());
}

// The clone shares the Reset's buffer storage (same data pointer) and keeps the name, command set,
// control code, sizes and bytesReturned, but not Reset's own text.
TEST(GenericIoctlCommandTest, CloneOfResetIsPlainCommandSharingBuffers)
{
    gi::Reset reset;
    reset.inputBuffer.at(0) = 3;
    reset.bytesReturned = 1;
    reset.isPhysicalHandleCommand = true;
    const auto clone = reset.clone();
    const auto& cloned = *clone;
    ASSERT_EQ(typeid(cloned), typeid(gi::Command));
    const auto& copy = static_cast<const gi::Command&>(*clone);
    EXPECT_EQ(copy.getName(), "Reset");
    EXPECT_EQ(copy.getCommandSet(), "GenericIOCTL");
    EXPECT_EQ(copy.controlCode, 0x2D5000u);
    EXPECT_EQ(copy.inputBuffer.data(), reset.inputBuffer.data());
    EXPECT_EQ(copy.inputBufferSize, 1u);
    EXPECT_EQ(copy.outputBufferSize, 0u);
    EXPECT_EQ(copy.bytesReturned, 1u);
    // A copy goes to the same handle as its source.
    EXPECT_TRUE(copy.isPhysicalHandleCommand);
    // The plain clone's text ends at Bytes Returned and has no PathId line, while the source Reset
    // still prints PathId 3 from the input byte set above.
    const std::string text = copy.toString();
    EXPECT_EQ(text.substr(text.size() - std::string("  Bytes Returned: 1\n").size()), "  Bytes Returned: 1\n");
    EXPECT_EQ(text.find("PathId"), std::string::npos);
    EXPECT_NE(reset.toString().find("  PathId: 3\n"), std::string::npos);
}

// The seven properties come in a fixed order: control code, its name, both sizes, bytesReturned,
// then the input and output payloads as hex. The empty output payload has size 0 and an empty
// value.
TEST(GenericIoctlCommandTest, XmlFormHasSevenPropertiesInOrder)
{
    gi::Reset reset;
    reset.bytesReturned = 0;
    EXPECT_EQ(xmlOf(reset), "<Object category=\"command\" name=\"Reset\" type=\"GenericIOCTL\">"
                            "<Property category=\"attribute\" displayName=\"controlCode\" name=\"controlCode\" "
                            "size=\"4\" type=\"uint32\" value=\"2969600\"/>"
                            "<Property category=\"attribute\" displayName=\"controlCodeString\" "
                            "name=\"controlCodeString\" size=\"24\" type=\"string\" "
                            "value=\"IOCTL_STORAGE_RESET_BUS\"/>"
                            "<Property category=\"attribute\" displayName=\"inputBufferSize\" "
                            "name=\"inputBufferSize\" size=\"4\" type=\"uint32\" value=\"1\"/>"
                            "<Property category=\"attribute\" displayName=\"outputBufferSize\" "
                            "name=\"outputBufferSize\" size=\"4\" type=\"uint32\" value=\"0\"/>"
                            "<Property category=\"attribute\" displayName=\"bytesReturned\" "
                            "name=\"bytesReturned\" size=\"4\" type=\"uint32\" value=\"0\"/>"
                            "<Property category=\"payload\" displayName=\"payload\" name=\"inputBuffer\" "
                            "size=\"1\" type=\"bytepointer\" value=\"00\"/>"
                            "<Property category=\"payload\" displayName=\"payload\" name=\"outputBuffer\" "
                            "size=\"0\" type=\"bytepointer\" value=\"\"/>"
                            "</Object>");

    // Parsing the written XML and reading it into a property map gives back the written values, so
    // the form round-trips.
    const auto parsed = qvk::core::xml::convert::toXml(xmlOf(reset));
    ASSERT_NE(parsed, nullptr);
    const auto values = qvk::core::xml::convert::toPropertyMap(*parsed);
    EXPECT_EQ(values.getUint32("controlCode"), 0x2D5000u);
    EXPECT_EQ(values.getString("controlCodeString"), "IOCTL_STORAGE_RESET_BUS");
    EXPECT_EQ(values.getUint32("inputBufferSize"), 1u);
}

// validateTransferSizes compares each declared size with its own buffer's length, 37 here. Equal
// or smaller sizes pass; 38 or 0xFFFFFFFF gives invalidTransferSize.
TEST(GenericIoctlCommandTest, SizesBeyondTheirBuffersAreRefused)
{
    struct Case {
        const char* what;
        uint32_t inputSize;
        uint32_t outputSize;
        bool valid;
    };
    const Case cases[] = {
        {"sizes equal to the buffers", 37, 37, true},
        {"smaller sizes", 0, 10, true},
        {"input size past its buffer", 38, 37, false},
        {"output size past its buffer", 37, 0xFFFFFFFF, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        gi::PQVNVMePrivateIoctl request("Private");
        request.inputBufferSize = c.inputSize;
        request.outputBufferSize = c.outputSize;
        EXPECT_EQ(request.validateTransferSizes(), c.valid ? Status() : qvk::core::status::invalidTransferSize());
    }
}

// Declared sizes print as stated, but the dump covers only the bytes the payload holds: 2 for the
// input, and none for the absent output, which leaves an empty line.
TEST(GenericIoctlCommandTest, TextNeverReadsPastAPayload)
{
    gi::Command command("Raw");
    command.inputBuffer = Payload(2);
    command.inputBufferSize = 4096;
    command.outputBufferSize = 4096; // no output buffer at all
    EXPECT_EQ(command.toString(), "Raw\n"
                                  "  Control Code: 0 (Unknown)\n"
                                  "  Input Payload (Size: 4096 Bytes):\n"
                                  "0000: 00 00  ..\n"
                                  "  Output Payload (Size: 4096 Bytes):\n"
                                  "\n"
                                  "  Bytes Returned: 0\n");

    // An empty Reset input still prints PathId 0 instead of reading a missing byte.
    gi::Reset emptied;
    emptied.inputBuffer = Payload();
    EXPECT_NE(emptied.toString().find("  PathId: 0\n"), std::string::npos);
}
