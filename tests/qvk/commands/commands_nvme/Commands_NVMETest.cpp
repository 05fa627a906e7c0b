/*
 * Exercises the NVMe command classes through their public fields and helpers. A table of factories
 * fixes each class's defaults: name, the "NVME" command set, six flags, the opcode in dword 0 and
 * any preset transferBytes. The same table is checked against each clone. Other tests pin down the
 * bit-level setters for CNS, commit action, fuse and reserved. They also cover how dataLength
 * picks blocks over bytes, what copyFrom copies and what it shares, and the exact text and XML
 * forms. Every test builds its own command, so none depends on another's state or order.
 */
#include <gtest/gtest.h>

#include <functional>
#include <typeinfo>

#include "qvk/commands/commands_nvme/Commands_NVME.h"
#include "tests/support/XmlText.h"

namespace nvme = qvk::commands::nvme;

namespace {

// One row per class: a factory that builds a fresh instance, the expected name, the six flags in
// the order given below, the opcode expected in dword 0, and the transferBytes the constructor
// presets.
struct ClassCase {
    std::function<std::unique_ptr<nvme::Command>()> make;
    const char* name;
    // dataIn, dataOut, dataNone, dataBi, admin, asynchronous
    bool flags[6];
    uint8_t opcode;
    uint64_t transferBytes;
};

// Only the plain Command, ND, RD and WR rows expect admin false; only AsynchronousEventRequest
// expects asynchronous, and no row expects dataBi. The Base and VS rows set no direction flag,
// while every other row sets exactly one of dataIn, dataOut and dataNone. Identify,
// NamespaceManagement and NamespaceAttachment are the only rows with a preset transferBytes, 4096.
const ClassCase kClasses[] = {
    {[] { return std::make_unique<nvme::Command>("Base"); }, "Base", {0, 0, 0, 0, 0, 0}, 0x00, 0},
    {[] { return std::make_unique<nvme::AdminCommand>(); }, "AdminCommand", {0, 0, 1, 0, 1, 0}, 0x00, 0},
    {[] { return std::make_unique<nvme::NonDataCommand>("ND"); }, "ND", {0, 0, 1, 0, 0, 0}, 0x00, 0},
    {[] { return std::make_unique<nvme::ReadCommand>("RD"); }, "RD", {1, 0, 0, 0, 0, 0}, 0x00, 0},
    {[] { return std::make_unique<nvme::WriteCommand>("WR"); }, "WR", {0, 1, 0, 0, 0, 0}, 0x00, 0},
    {[] { return std::make_unique<nvme::VendorSpecific>("VS"); }, "VS", {0, 0, 0, 0, 1, 0}, 0x00, 0},
    {[] { return std::make_unique<nvme::VUNonDataCommand>(); }, "VUNonDataCommand", {0, 0, 1, 0, 1, 0}, 0xC0, 0},
    {[] { return std::make_unique<nvme::AsynchronousEventRequest>(); },
     "AsynchronousEventRequest",
     {0, 0, 1, 0, 1, 1},
     0x0C,
     0},
    {[] { return std::make_unique<nvme::GetLogPage>(); }, "GetLogPage", {1, 0, 0, 0, 1, 0}, 0x02, 0},
    {[] { return std::make_unique<nvme::Identify>(); }, "Identify", {1, 0, 0, 0, 1, 0}, 0x06, 4096},
    {[] { return std::make_unique<nvme::SetFeatures>(); }, "SetFeatures", {0, 1, 0, 0, 1, 0}, 0x09, 0},
    {[] { return std::make_unique<nvme::GetFeatures>(); }, "GetFeatures", {1, 0, 0, 0, 1, 0}, 0x0A, 0},
    {[] { return std::make_unique<nvme::NamespaceManagement>(); },
     "NamespaceManagement",
     {0, 1, 0, 0, 1, 0},
     0x0D,
     4096},
    {[] { return std::make_unique<nvme::FirmwareCommit>(); }, "FirmwareActivate", {0, 0, 1, 0, 1, 0}, 0x10, 0},
    {[] { return std::make_unique<nvme::FirmwareImageDownload>(); },
     "FirmwareImageDownload",
     {0, 1, 0, 0, 1, 0},
     0x11,
     0},
    {[] { return std::make_unique<nvme::NamespaceAttachment>(); },
     "NamespaceAttachment",
     {0, 1, 0, 0, 1, 0},
     0x15,
     4096},
    {[] { return std::make_unique<nvme::FormatNVM>(); }, "FormatNVM", {0, 0, 1, 0, 1, 0}, 0x80, 0},
    {[] { return std::make_unique<nvme::SecuritySend>(); }, "SecuritySend", {0, 1, 0, 0, 1, 0}, 0x81, 0},
    {[] { return std::make_unique<nvme::SecurityReceive>(); }, "SecurityReceive", {1, 0, 0, 0, 1, 0}, 0x82, 0},
    {[] { return std::make_unique<nvme::Sanitize>(); }, "Sanitize", {0, 0, 1, 0, 1, 0}, 0x84, 0},
};

// Besides the row's own values, this checks what must hold for every class: the command set is
// "NVME", transferBlocks and submissionQueueId are zero, and every dword after dword 0 is zero, so
// a constructor that presets anything beyond the opcode fails here.
void expectClass(const nvme::Command& command, const ClassCase& expected)
{
    EXPECT_EQ(command.getName(), expected.name);
    EXPECT_EQ(command.getCommandSet(), "NVME");
    EXPECT_EQ(command.dataIn, expected.flags[0]);
    EXPECT_EQ(command.dataOut, expected.flags[1]);
    EXPECT_EQ(command.dataNone, expected.flags[2]);
    EXPECT_EQ(command.dataBi, expected.flags[3]);
    EXPECT_EQ(command.admin, expected.flags[4]);
    EXPECT_EQ(command.asynchronous, expected.flags[5]);
    EXPECT_EQ(command.submissionQueueEntry.dword0.opcode, expected.opcode);
    EXPECT_EQ(command.transferBytes, expected.transferBytes);
    EXPECT_EQ(command.transferBlocks, 0u);
    EXPECT_EQ(command.submissionQueueId, 0u);
    // Starts at 1 because dword 0 carries the opcode checked above; the streamed index names the
    // dword that failed.
    for (size_t i = 1; i < nvme::SubmissionQueueEntry::kDwords; ++i) {
        EXPECT_EQ(command.submissionQueueEntry.dword(i), 0u) << "dword " << i;
    }
}

} // namespace

TEST(NvmeCommands, EveryClassAndItsCloneCarryTheTableValues)
{
    // Each row is checked twice, once on the fresh object and once on its clone, with the same
    // expectations.
    for (const auto& c : kClasses) {
        // Tags every failure inside this iteration with the row's name, since one test covers all
        // rows.
        SCOPED_TRACE(c.name);
        const auto command = c.make();
        expectClass(*command, c);
        // A clone keeps everything but the leaf class.
        const auto clone = command->clone();
        // clone hands back a pointer to a more general type, so it is cast down; ASSERT_NE ends
        // the test before a null pointer would be dereferenced.
        const auto* copy = dynamic_cast<const nvme::Command*>(clone.get());
        ASSERT_NE(copy, nullptr);
        const nvme::Command& cloned = *copy;
        // typeid on a reference to a polymorphic object yields its dynamic type, so this demands
        // exactly nvme::Command for every row, including leaf classes such as Identify.
        EXPECT_EQ(typeid(cloned), typeid(nvme::Command));
        expectClass(*copy, c);
        // The text form holds the name and the whole entry dump, so equal strings mean the clone
        // kept every byte of the entry.
        EXPECT_EQ(copy->toString(), command->toString());
    }
}

TEST(NvmeCommands, SetCnsAndSetCommitActionTouchOnlyTheirBits)
{
    nvme::Identify identify;
    // Every byte of cdw10 is preset so a stray write shows: setCNS(0x01) may only replace the low
    // byte, 0x12 becoming 0x01 while 0xABCDEF stays.
    identify.submissionQueueEntry.cdw10 = 0xABCDEF12;
    identify.setCNS(0x01);
    EXPECT_EQ(identify.submissionQueueEntry.cdw10, 0xABCDEF01u);

    nvme::FirmwareCommit commit;
    commit.submissionQueueEntry.cdw10 = 0xFFFFFFC5; // slot 5, action 0, upper bits set
    commit.setCommitAction(9);                      // only the low three bits count
    // 9 masked to its low three bits is 1, placed at bits 5:3 as 0x08: 0xC5 | 0x08 = 0xCD, while
    // the slot bits and the upper bits stay.
    EXPECT_EQ(commit.submissionQueueEntry.cdw10, 0xFFFFFFCDu);
    // Writing 0 must bring back 0xC5, so the setter clears the field before it sets it instead of
    // only or-ing bits in.
    commit.setCommitAction(0);
    EXPECT_EQ(commit.submissionQueueEntry.cdw10, 0xFFFFFFC5u);
}

TEST(NvmeCommands, DataLengthPrefersBlocksAndNeverWraps)
{
    nvme::Identify identify;
    // The second argument is a block size. With transferBlocks 0 the preset transferBytes, 4096,
    // is returned.
    EXPECT_EQ(nvme::dataLength(identify, 0), 4096u);
    identify.transferBlocks = 2;
    // Once transferBlocks is set it wins over transferBytes; with block size 0 each block counts
    // 512 bytes, so 2 blocks give 1024.
    EXPECT_EQ(nvme::dataLength(identify, 0), 1024u);
    identify.transferBlocks = 8;
    EXPECT_EQ(nvme::dataLength(identify, 4096), 32768u);
    // 0x200000 blocks × 4096 = 2^21 × 2^12 = 2^33, which only a 64-bit product holds; 32-bit
    // arithmetic would give 0.
    identify.transferBlocks = 0x200000;
    EXPECT_EQ(nvme::dataLength(identify, 4096), uint64_t{1} << 33);
}

TEST(NvmeCommands, CopyFromSharesTheCompletionPayloadAndCopiesEverything)
{
    nvme::FirmwareImageDownload source;
    source.submissionQueueEntry.cdw10 = 0x7F;
    source.submissionQueueEntry.cdw11 = 0x80;
    source.transferBytes = 512;
    source.transferBlocks = 3;
    source.submissionQueueId = 5;
    // A four-byte completion payload, so at(0) below is in range on both objects.
    source.completion.data = qvk::core::Payload(4);

    // The target starts with another name and a plain class, so each copied value is visible as a
    // change.
    nvme::Command target("Other");
    target.copyFrom(source);
    // The name comes from the source even though the target's class does not change.
    EXPECT_EQ(target.getName(), "FirmwareImageDownload");
    EXPECT_EQ(target.toString(), source.toString());
    EXPECT_EQ(target.submissionQueueId, 5u);
    EXPECT_EQ(target.transferBlocks, 3u);
    // A byte written through the target's payload shows up in the source, so copyFrom shares the
    // payload storage rather than duplicating it.
    target.completion.data.at(0) = 0x5A;
    EXPECT_EQ(source.completion.data.at(0), 0x5A);
}

TEST(NvmeCommands, TextFormIsExact)
{
    nvme::Identify identify;
    identify.submissionQueueEntry.namespaceId = 1;
    identify.submissionQueueEntry.dword0.commandId = 0x0102;
    identify.submissionQueueEntry.prpEntry1 = 0x123456789AULL;
    identify.setCNS(1);

    // A row of eight zero bytes with its character column. Each dump row is an offset, eight hex
    // bytes, two blanks, then one character per byte, with '.' for bytes that are not printable;
    // row 0018 shows 0x78, 0x56 and 0x34 as x, V and 4.
    const std::string zeros = "00 00 00 00 00 00 00 00  ........\n";
    // Row 0000 traced: opcode 06, byte 1 zero, commandId 0x0102 stored low byte first as 02 01,
    // and namespaceId 1 at offset 4. Row 0018 holds prpEntry1 low byte first, and row 0028 holds
    // cdw10 = 1 from setCNS. The decoded part prints each field in hex and decimal and splits PRP
    // 1 into its low dword 0x3456789A and high dword 0x12; the flags come from Identify's table
    // row.
    const std::string expected = "Identify\n"
                                 "0000: 06 00 02 01 01 00 00 00  ........\n"
                                 "0008: " +
                                 zeros + "0010: " + zeros +
                                 "0018: 9A 78 56 34 12 00 00 00  .xV4....\n"
                                 "0020: " +
                                 zeros +
                                 "0028: 01 00 00 00 00 00 00 00  ........\n"
                                 "0030: " +
                                 zeros +
                                 "0038: 00 00 00 00 00 00 00 00  ........"
                                 "\n\n"
                                 "NVMe Admin Command:\n"
                                 "  DWord 0:           0x01020006 (16908294)\n"
                                 "    OPC:             0x00000006 (6)\n"
                                 "    FUSE:            0x00000000 (0)\n"
                                 "    Reserved:        0x00000000 (0)\n"
                                 "    CID:             0x00000102 (258)\n"
                                 "  DWord 1 (NSID):    0x00000001 (1)\n"
                                 "  Reserved:          0x00000000 (0)\n"
                                 "    DWord 2 (RSVD):  0x00000000 (0)\n"
                                 "    DWord 3 (RSVD):  0x00000000 (0)\n"
                                 "  Metadata Pointer:  0x00000000 (0)\n"
                                 "    DWord 4 (MPTR):  0x00000000 (0)\n"
                                 "    DWord 5 (MPTR):  0x00000000 (0)\n"
                                 "  PRP Entry 1:       0x123456789A (78187493530)\n"
                                 "    DWord 6 (PRP1):  0x3456789A (878082202)\n"
                                 "    DWord 7 (PRP1):  0x00000012 (18)\n"
                                 "  PRP Entry 2:       0x00000000 (0)\n"
                                 "    DWord 8 (PRP2):  0x00000000 (0)\n"
                                 "    DWord 9 (PRP2):  0x00000000 (0)\n"
                                 "  DWord 10 (NDP):    0x00000001 (1)\n"
                                 "  DWord 11 (NDM):    0x00000000 (0)\n"
                                 "  DWord 12:          0x00000000 (0)\n"
                                 "  DWord 13:          0x00000000 (0)\n"
                                 "  DWord 14:          0x00000000 (0)\n"
                                 "  DWord 15:          0x00000000 (0)\n"
                                 "\n"
                                 "Flags:\n"
                                 "  Data In   (From Drive)    : True\n"
                                 "  Data Out    (To Drive)    : False\n"
                                 "  Data None                 : False\n"
                                 "  Data Bi   (In and Out)    : False\n"
                                 "  Admin                     : True\n"
                                 "  Asynchronous              : False\n";
    EXPECT_EQ(identify.toString(), expected);
}

TEST(NvmeCommands, EntryDumpOfAnIoCommandStillSaysAdmin)
{
    nvme::ReadCommand read("Read");
    read.submissionQueueEntry.dword0.opcode = 0x02;
    // fuse 3 and reserved 0x3F fill byte 1 as 0x03 | 0x3F << 2 = 0xFF, so with opcode 0x02 dword 0
    // reads 0x0000FF02.
    read.submissionQueueEntry.dword0.setFuse(3);
    read.submissionQueueEntry.dword0.setReserved(0x3F);
    const std::string dump = read.submissionQueueEntry.toString();
    // rfind with start position 0 only matches at the front, making this a prefix check: the entry
    // dump of a ReadCommand still opens with the admin heading.
    EXPECT_EQ(dump.rfind("NVMe Admin Command:\n  DWord 0:           0x0000FF02 (65282)\n", 0), 0u);
    // commandDword0ToString prints the four dword-0 fields alone, indented, each in hex and
    // decimal.
    EXPECT_EQ(nvme::commandDword0ToString(read.submissionQueueEntry.dword0), "    OPC:             0x00000002 (2)\n"
                                                                             "    FUSE:            0x00000003 (3)\n"
                                                                             "    Reserved:        0x0000003F (63)\n"
                                                                             "    CID:             0x00000000 (0)\n");
}

TEST(NvmeCommands, DwordZeroBitFieldsSitOnTheirBits)
{
    const struct {
        uint8_t fuse;
        uint8_t reserved;
        uint8_t byte1;
    } cases[] = {{1, 0, 0x01}, {2, 0, 0x02}, {0, 1, 0x04}, {0, 0x20, 0x80}};
    for (const auto& c : cases) {
        nvme::Command command("Bits");
        command.submissionQueueEntry.dword0.setFuse(c.fuse);
        command.submissionQueueEntry.dword0.setReserved(c.reserved);
        // The byte view and the dword view must agree: with opcode and commandId zero, dword 0
        // equals byte 1 shifted left by 8, so bytes() lays the dword out low byte first.
        EXPECT_EQ(command.submissionQueueEntry.bytes()[1], c.byte1);
        EXPECT_EQ(command.submissionQueueEntry.dword(0), uint32_t{c.byte1} << 8);
    }
}

TEST(NvmeCommands, XmlFormIsExactAndReadsBack)
{
    nvme::Identify identify;
    identify.setCNS(1);
    // The payload property is the whole entry as hex digits, 64 bytes. Byte 0 holds opcode 06, and
    // the 01 after 40 zero-free positions of the second half sits at byte 40, which is cdw10 from
    // setCNS. transferBytes shows Identify's 4096, and the sizes 4, 8 and 2 match the uint32,
    // uint64 and uint16 types.
    const std::string expected =
        "<Object category=\"command\" name=\"Identify\" type=\"NVME\">"
        "<Property category=\"payload\" displayName=\"payload\" name=\"nvmeCmd\" size=\"64\" "
        "type=\"bytepointer\" value=\"" +
        std::string("0600000000000000000000000000000000000000000000000000000000000000") +
        "0000000000000000010000000000000000000000000000000000000000000000\"/>"
        "<Property category=\"attribute\" displayName=\"transferBlocks\" name=\"transferBlocks\" "
        "size=\"4\" type=\"uint32\" value=\"0\"/>"
        "<Property category=\"attribute\" displayName=\"transferBytes\" name=\"transferBytes\" "
        "size=\"8\" type=\"uint64\" value=\"4096\"/>"
        "<Property category=\"attribute\" displayName=\"submissionQueueId\" name=\"submissionQueueId\" "
        "size=\"2\" type=\"uint16\" value=\"0\"/>"
        "</Object>";
    EXPECT_TRUE(marlux::testing::writesXml(identify, expected));

    // The flags are not part of the XML form.
    nvme::Identify other;
    other.setCNS(1);
    // Each assignment moves a flag away from Identify's table defaults, so any serialized flag
    // would change the string.
    other.dataIn = false;
    other.dataBi = true;
    other.asynchronous = true;
    EXPECT_EQ(marlux::testing::xmlOf(other), expected);
}
