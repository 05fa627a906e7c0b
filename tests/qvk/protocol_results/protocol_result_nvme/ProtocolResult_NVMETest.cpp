/*
 * Checks the NVMe completion queue entry and result. A 16-bit status word carries the phase tag in
 * bit 0, the status code in bits 1 to 8 and the status code type in bits 9 to 11, and getStatus
 * maps only code and type to a Status. Listed codes of types 0 to 3 map to categories 23, 22, 24
 * and 25, and type 1 codes from C0h up are vendor specific. Every other nonzero word falls to a
 * generic problem (category 0, code 25). The breakdown text adds a status message line only on
 * failure, and the result prints the breakdown only when its payload holds a whole 16-byte entry.
 */
#include <gtest/gtest.h>

#include <map>
#include <utility>

#include "qvk/core/StatusCodes.h"
#include "tests/support/XmlText.h"
#include "qvk/protocol_results/protocol_result_nvme/ProtocolResult_NVME.h"
#include "qvk/protocol_results/protocol_result_nvme/StatusCodes_NVME.h"

namespace nvme = qvk::protocol_results::nvme;
using qvk::core::Status;

namespace {

// One row of the expected table: status code type, status code and the exact message.
struct Listed {
    uint8_t sct;
    uint8_t sc;
    const char* message;
};

// Transcribed independently from the NVMe status tables: every listed code.
const Listed kListed[] = {
    // status code type 1, command specific
    {1, 0x00, "Completion Queue Invalid."},
    {1, 0x01, "Invalid Queue Identifier."},
    {1, 0x02, "Invalid Queue Size."},
    {1, 0x03, "Abort Command Limit Exceeded."},
    {1, 0x05, "Asynchronous Event Request Limit Exceeded."},
    {1, 0x06, "Invalid Firmware Slot."},
    {1, 0x07, "Invalid Firmware Image."},
    {1, 0x08, "Invalid Interrupt Vector."},
    {1, 0x09, "Invalid Log Page."},
    {1, 0x0A, "Invalid Format."},
    {1, 0x0B, "Firmware Activation Requires Conventional Reset."},
    {1, 0x0C, "Invalid Queue Deletion."},
    {1, 0x0D, "Feature Identifier Not Saveable."},
    {1, 0x0E, "Feature Not Changeable."},
    {1, 0x0F, "Feature Not Namespace Specific."},
    {1, 0x10, "Firmware Activation Requires NVM Subsystem Reset."},
    {1, 0x11, "Firmware Activation Requires Reset."},
    {1, 0x12, "Firmware Activation Requires Maximum Time Violation."},
    {1, 0x13, "Firmware Activation Prohibited."},
    {1, 0x14, "Overlapping Range."},
    {1, 0x15, "Namespace Insufficient Capacity."},
    {1, 0x16, "Namespace Identifier Unavailable."},
    {1, 0x18, "Namespace Already Attached."},
    {1, 0x19, "Namespace Is Private."},
    {1, 0x1A, "Namespace Not Attached."},
    {1, 0x1B, "Thin Provisioning Not Supported."},
    {1, 0x1C, "Controller List Invalid."},
    {1, 0x1D, "Device Self-test In Progress."},
    {1, 0x1E, "Boot Partition Write Prohibited."},
    {1, 0x1F, "Invalid Controller Identifier."},
    {1, 0x20, "Invalid Secondary Controller State."},
    {1, 0x21, "Invalid Number of Controller Resources."},
    {1, 0x22, "Invalid Resource Identifier."},
    {1, 0x23, "Sanitize Prohibited While Persistent Memory Region is Enabled."},
    {1, 0x24, "ANA Group Identifier Invalid."},
    {1, 0x25, "ANA Attach Failed."},
    {1, 0x28, "Prohibition of Command Execution Not Supported."},
    {1, 0x29, "The specified I/O Command Set is not supported by the controller."},
    // status code type 0, generic
    {0, 0x01, "Invalid Command Opcode"},
    {0, 0x02, "Invalid Field in Command"},
    {0, 0x03, "Command ID Conflict"},
    {0, 0x04, "Data Transfer Error"},
    {0, 0x05, "Commands Aborted due to Power Loss Notification"},
    {0, 0x06, "Internal Error"},
    {0, 0x07, "Command Abort Requested"},
    {0, 0x08, "Command Aborted due to SQ Deletion"},
    {0, 0x09, "Command Aborted due to Failed Fused Command"},
    {0, 0x0A, "Command Aborted due to Missing Fused Command"},
    {0, 0x0B, "Invalid Namespace or Format"},
    {0, 0x0C, "Command Sequence Error"},
    {0, 0x0D, "Invalid SGL Segment Descriptor"},
    {0, 0x0E, "Invalid Number of SGL Descriptors"},
    {0, 0x0F, "Data SGL Length Invalid"},
    {0, 0x10, "Metadata SGL Length Invalid"},
    {0, 0x11, "SGL Descriptor Type Invalid"},
    {0, 0x12, "Invalid Use of Controller Memory Buffer"},
    {0, 0x13, "PRP Offset Invalid"},
    {0, 0x14, "Atomic Write Unit Exceeded"},
    {0, 0x15, "Operation Denied"},
    {0, 0x16, "SGL Offset Invalid"},
    {0, 0x17, "Reserved"},
    {0, 0x18, "Host Identifier Inconsistent Format"},
    {0, 0x19, "Keep Alive Timeout Expired"},
    {0, 0x1A, "Keep Alive Timeout Invalid"},
    {0, 0x1B, "Command Aborted due to Preempt and Abort"},
    {0, 0x1C, "Sanitize Failed"},
    {0, 0x1D, "Sanitize In Progress"},
    {0, 0x1E, "SGL Data Block Granularity Invalid"},
    {0, 0x1F, "Command Not Supported for Queue in CMB"},
    {0, 0x20, "Namespace Is Write Protected"},
    {0, 0x21, "Command Interrupted"},
    {0, 0x22, "Transient Transport Error"},
    {0, 0x80, "LBA Out of Range"},
    {0, 0x81, "Capacity Exceeded"},
    {0, 0x82, "Namespace Not Ready"},
    {0, 0x83, "Reservation Conflict"},
    {0, 0x84, "Format In Progress"},
    // status code type 2, media and data integrity
    {2, 0x80, "Write Fault."},
    {2, 0x81, "Unrecovered Read Error."},
    {2, 0x82, "End-To-End Guard Check Error."},
    {2, 0x83, "End-To-End Application Tag Check Error."},
    {2, 0x84, "End-To-End Reference Tag Check Error."},
    {2, 0x85, "Compare Failure."},
    {2, 0x86, "Access Denied."},
    {2, 0x87, "Deallocated or Unwritten Logical Block."},
    // status code type 3, path related
    {3, 0x00, "Internal Path Error."},
    {3, 0x01, "Asymmetric Access Persistent Loss."},
    {3, 0x02, "Asymmetric Access Inaccessible."},
    {3, 0x03, "Asymmetric Access Transition."},
    {3, 0x60, "Controller Pathing Error."},
    {3, 0x70, "Host Pathing Error."},
    {3, 0x71, "Command Aborted By Host."},
};

// Packs a status word with phase tag 0, shifting the code to bits 1 to 8 and the type to bits 9 to
// 11. For example, type 1 with code 6 gives 0x0C | 0x200 = 0x020C.
uint16_t statusWord(uint8_t sct, uint8_t sc)
{
    return static_cast<uint16_t>(sc << 1 | sct << 9);
}

// An entry with only the status set. The other fields keep their defaults, which the XML test at
// the end shows as zero.
nvme::CompletionQueueEntry entryWith(uint16_t status)
{
    nvme::CompletionQueueEntry entry;
    entry.status = status;
    return entry;
}

void expectStatus(const Status& actual, int32_t category, int32_t code, const std::string& message)
{
    EXPECT_EQ(actual.category(), category);
    EXPECT_EQ(actual.code(), code);
    EXPECT_EQ(actual.message(), message);
}

// Wraps the entry's bytes, 16 of them per the XML test, as a payload so a result can decode it.
qvk::core::Payload payloadOf(const nvme::CompletionQueueEntry& entry)
{
    return qvk::core::Payload(&entry, sizeof(entry));
}

} // namespace

TEST(NvmeStatus, EveryStatusWordMapsByTheTables)
{
    // Indexing the table by (type, code) lets every one of the 8 × 256 status words be checked,
    // not only the listed ones.
    std::map<std::pair<int, int>, const char*> listed;
    for (const auto& l : kListed) {
        listed[{l.sct, l.sc}] = l.message;
    }
    // Category by status code type. It is indexed only for listed rows, whose types are 0 to 3.
    const int32_t categoryOf[] = {23, 22, 24, 25};
    for (int sct = 0; sct < 8; ++sct) {
        for (int sc = 0; sc < 256; ++sc) {
            SCOPED_TRACE(testing::Message() << "SCT " << sct << " SC " << sc);
            const auto status = entryWith(statusWord(sct, sc)).getStatus();
            const auto found = listed.find({sct, sc});
            // Order matters. A listed pair wins first, then type 0 code 0 is success, then type 1
            // codes C0h and up are vendor specific under category 22. Every other word, including
            // all of types 4 to 7, is a generic problem.
            if (found != listed.end()) {
                expectStatus(status, categoryOf[sct], sc, found->second);
            } else if (sct == 0 && sc == 0) {
                expectStatus(status, 0, 0, "Completed successfully.");
            } else if (sct == 1 && sc >= 0xC0) {
                expectStatus(status, 22, sc, "Vendor Specific");
            } else {
                expectStatus(status, 0, 25, "NVMe command reported a problem.");
            }
        }
    }
}

TEST(NvmeStatus, FactoriesMatchTheirTable)
{
    // Each factory carries its type's category together with the code and message of its listed
    // row.
    const struct {
        Status status;
        int32_t category;
        int32_t code;
        const char* message;
    } factories[] = {
        {qvk::core::status::invalidFieldInCommand(), 23, 2, "Invalid Field in Command"},
        {qvk::core::status::compareFailure(), 24, 0x85, "Compare Failure."},
        {qvk::core::status::accessDenied(), 24, 0x86, "Access Denied."},
        {qvk::core::status::deallocatedOrUnwrittenLogicalBlock(), 24, 0x87, "Deallocated or Unwritten Logical Block."},
        {qvk::core::status::internalPathError(), 25, 0, "Internal Path Error."},
        {qvk::core::status::asymmetricAccessPersistentLoss(), 25, 1, "Asymmetric Access Persistent Loss."},
        {qvk::core::status::asymmetricAccessInaccessible(), 25, 2, "Asymmetric Access Inaccessible."},
        {qvk::core::status::asymmetricAccessTransition(), 25, 3, "Asymmetric Access Transition."},
        {qvk::core::status::controllerPathingError(), 25, 0x60, "Controller Pathing Error."},
        {qvk::core::status::hostPathingError(), 25, 0x70, "Host Pathing Error."},
        {qvk::core::status::commandAbortedByHost(), 25, 0x71, "Command Aborted By Host."},
    };
    for (const auto& f : factories) {
        SCOPED_TRACE(f.message);
        expectStatus(f.status, f.category, f.code, f.message);
    }
    // The decoder and the factory must agree on the same word: type 0, code 2 (0x0004).
    EXPECT_EQ(entryWith(statusWord(0, 2)).getStatus(), qvk::core::status::invalidFieldInCommand());
}

TEST(NvmeStatus, OnlyStatusCodeAndTypeDecideFailure)
{
    // Phase tag, retry delay, More and Do Not Retry set: still a success.
    const auto entry = entryWith(0xF001);
    // 0xF001 sets the phase tag (bit 0), retry delay 3 (bits 12 and 13), More (bit 14) and Do Not
    // Retry (bit 15), with code and type both zero.
    EXPECT_FALSE(entry.failed());
    EXPECT_EQ(entry.getStatus(), qvk::core::status::completedSuccessfully());
    EXPECT_TRUE(entryWith(statusWord(0, 2)).failed());
    // Type 3 with code 0 fails, even though code 0 alone would be success.
    EXPECT_TRUE(entryWith(statusWord(3, 0)).failed());
    // Same status code, different type: different outcomes.
    EXPECT_NE(entryWith(statusWord(0, 2)).getStatus(), entryWith(statusWord(3, 2)).getStatus());
}

TEST(NvmeStatus, ShortPayloadIsAProblemWithoutReadingPastIt)
{
    nvme::ProtocolResult result;
    // An empty payload and a 15-byte one, one short of an entry, both give the generic problem.
    // For the 15-byte payload the text then has only the raw dump.
    expectStatus(result.getStatus(), 0, 25, "NVMe command reported a problem.");
    const uint8_t fifteen[15] = {};
    result.payload = qvk::core::Payload(fifteen, sizeof(fifteen));
    expectStatus(result.getStatus(), 0, 25, "NVMe command reported a problem.");
    EXPECT_EQ(result.toString(), "Completion Queue\n\nRaw:\n"
                                 "0000: 00 00 00 00 00 00 00 00  00 00 00 00 00 00 00  ...............\n");

    // A whole 16-byte entry decodes: type 1, code 6 is Invalid Firmware Slot under category 22.
    result.payload = payloadOf(entryWith(statusWord(1, 6)));
    expectStatus(result.getStatus(), 22, 6, "Invalid Firmware Slot.");
}

TEST(NvmeResult, BreakdownTextIsExact)
{
    nvme::CompletionQueueEntry entry;
    entry.dword0 = 0x12345678;
    entry.sqHeadPointer = 0x10;
    entry.sqIdentifier = 1;
    entry.commandIdentifier = 0xABC;
    entry.status = 0x820D; // phase 1, SC 06h, SCT 1, DNR
    // Each field is printed with hex and decimal. The status message line sits right after the
    // type because this status is a failure.
    const std::string breakdown = "  DWord 0:             0x12345678 (305419896)\n"
                                  "  DWord 1:             0x00000000 (0)\n"
                                  "  SQ Head Pointer:     0x0010     (16)\n"
                                  "  SQ Identifier:       0x0001     (1)\n"
                                  "  Command Identifier:  0x0ABC     (2748)\n"
                                  "  Phase Tag:           0x1        (1)\n"
                                  "  Status Code:         0x06       (6)\n"
                                  "  Status Code Type:    0x1        (1)\n"
                                  "  Status Message:     Invalid Firmware Slot.\n"
                                  "  Command Retry Delay: 0x0        (0)\n"
                                  "  More:                0x0        (0)\n"
                                  "  Do Not Retry:        0x1        (1)\n";
    EXPECT_EQ(entry.toString(), breakdown);

    nvme::ProtocolResult result;
    result.payload = payloadOf(entry);
    // The raw dump shows the entry little-endian: dword 0 as 78 56 34 12, and status 0x820D as 0D
    // 82 in the last two bytes.
    EXPECT_EQ(result.toString(), "Completion Queue\nCompletion Queue Breakdown:\n" + breakdown +
                                     "\nRaw:\n"
                                     "0000: 78 56 34 12 00 00 00 00  10 00 01 00 BC 0A 0D 82  xV4.............\n");
}

TEST(NvmeResult, StatusMessageLineFollowsTheStatusNotTheCode)
{
    // Type 0 code 0 and 0x8001 (phase tag and Do Not Retry only) are successes with no line. The
    // unlisted pairs (2,0) and (7,5) still get a line with the generic message.
    const struct {
        uint16_t status;
        const char* line; // nullptr: no line
    } cases[] = {
        {statusWord(0, 0), nullptr},
        {0x8001, nullptr},
        {statusWord(2, 0), "  Status Message:     NVMe command reported a problem.\n"},
        {statusWord(3, 0), "  Status Message:     Internal Path Error.\n"},
        {statusWord(7, 5), "  Status Message:     NVMe command reported a problem.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        const std::string text = entryWith(c.status).toString();
        if (c.line == nullptr) {
            EXPECT_EQ(text.find("Status Message"), std::string::npos);
        } else {
            const auto at = text.find(c.line);
            ASSERT_NE(at, std::string::npos);
            // Right after the status code type line.
            const auto previous = text.rfind('\n', at - 2);
            EXPECT_EQ(text.compare(previous + 1, 19, "  Status Code Type:"), 0);
        }
    }
}

TEST(NvmeResult, EmptyResultCloneAndXml)
{
    nvme::ProtocolResult empty;
    EXPECT_EQ(empty.getName(), "NVME");
    // An empty payload gives the heading, a blank line and a raw section with nothing in it.
    EXPECT_EQ(empty.toString(), "Completion Queue\n\nRaw:\n\n");

    nvme::ProtocolResult result;
    result.payload = payloadOf(entryWith(statusWord(0, 2)));
    const auto clone = result.clone();
    auto* copy = dynamic_cast<nvme::ProtocolResult*>(clone.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->getName(), "NVME");
    // The clone points at the same payload bytes.
    EXPECT_EQ(copy->payload.data(), result.payload.data());

    // Status word 0x0004 is stored little-endian, so it shows as 0400 in the last two bytes, and
    // all other fields are zero.
    const std::string expected =
        "<Object category=\"protocolResult\" name=\"NVME\">"
        "<Property category=\"payload\" displayName=\"payload\" name=\"completionQueue\" size=\"16\" "
        "type=\"bytepointer\" value=\"00000000000000000000000000000400\"/></Object>";
    EXPECT_TRUE(marlux::testing::writesXml(result, expected));
}
