/*
 * Tests the SCSI command classes. createFromATA turns an ATA task file into a 12-byte (A1) or
 * 16-byte (85) CDB, and a table of cases checks each such translation together with the warning it
 * logs when a count is cut. Other tests fix the CDB and counts preset by each leaf class, the
 * security-protocol length setter with and without block rounding, and the clone, which shares its
 * CDB storage with the original. Further tests cover the decoded text for each CDB length, the
 * empty CDB, and the XML form with its parsed read-back. Small helpers turn spaced hex into
 * compact text, build raw CDBs, cut the decoded lines out of the text form, and check a result's
 * dynamic class.
 */
#include "qvk/commands/commands_ata/Commands_ATA.h"
#include "qvk/commands/commands_scsi/Commands_SCSI.h"
#include "qvk/core/Status.h"
#include "qvk/core/Strings.h"
#include "qvk/core/PropertyMap.h"
#include "tests/support/XmlText.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace ata = qvk::commands::ata;
namespace scsi = qvk::commands::scsi;

namespace {

using marlux::testing::xmlOf;

// Expected bytes are written with blanks between them for reading.
std::string hex(const std::string& spaced)
{
    std::string out;
    // Drops blanks so a spaced "85 09" compares equal to "8509"; the letter case must match what
    // payloadToHexString writes, since the strings are compared as they are.
    for (char c : spaced) {
        if (c != ' ') {
            out += c;
        }
    }
    return out;
}

std::string cdbHex(const scsi::Command& command)
{
    return qvk::core::strings::payloadToHexString(command.cdb);
}

scsi::Command withCdb(const std::vector<uint8_t>& bytes)
{
    // A plain Command named "Raw" holding arbitrary CDB bytes, used for lengths that no leaf class
    // produces.
    scsi::Command command("Raw");
    command.cdb = qvk::core::Payload(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return command;
}

// The decoded lines between the CDB heading and the flags.
std::string decodedLines(const std::string& text)
{
    // Matches the end of "(Typical N-byte CDB):\n" for any N. find takes the first heading and
    // rfind the last "\nFlags:\n", so the cut ends with the last decoded line's newline; when
    // nothing is decoded, the heading's newline is followed by the blank line and the cut is "".
    const std::string heading = "-byte CDB):\n";
    const auto begin = text.find(heading);
    const auto end = text.rfind("\nFlags:\n");
    if (begin == std::string::npos || end == std::string::npos) {
        // A string no case expects, so a missing marker fails the comparison with readable output
        // instead of cutting at a bad offset.
        return "<missing>";
    }
    return text.substr(begin + heading.size(), end - begin - heading.size());
}

enum class Kind { read, write, nonData };

void expectKind(const scsi::Command& command, Kind kind)
{
    // Checks the exact dynamic class, not just a base, and then that only the flag for that kind
    // is set.
    switch (kind) {
    case Kind::read:
        EXPECT_EQ(typeid(command), typeid(scsi::ReadCommand));
        break;
    case Kind::write:
        EXPECT_EQ(typeid(command), typeid(scsi::WriteCommand));
        break;
    case Kind::nonData:
        EXPECT_EQ(typeid(command), typeid(scsi::NonDataCommand));
        break;
    }
    EXPECT_EQ(command.dataIn, kind == Kind::read);
    EXPECT_EQ(command.dataOut, kind == Kind::write);
    EXPECT_EQ(command.dataNone, kind == Kind::nonData);
}

// The exact warning texts: chop16 for the two count bytes of a 16-byte CDB, chop12 for the single
// count byte of a 12-byte one.
const char* const chop16 = "The ATA-SCSI command wants to send more than 0xFFFF bytes of data. Chopping it down";
const char* const chop12 = "The ATA-SCSI command wants to send more than 0xFF bytes of data. Chopping it down";

// One translation case: a label, a setup that edits a default ata::Command, the expected CDB in
// spaced hex, the expected class, and the transferBlocks copied to the result.
struct SatCase {
    const char* what;
    std::function<void(ata::Command&)> setup;
    const char* cdb;
    Kind kind;
    uint32_t transferBlocks;
    const char* warning; // the one expected log line, or none
};

// Extended rows give 16-byte CDBs starting 85; the others give 12-byte CDBs starting A1. Byte 1
// pairs 06/07, 08/09 and 0C/0D differ only by the extended flag. Byte 2 is 2E for data-in and for
// the row with no flag, 26 for data-out and 20 for non-data. The device position holds 0x40 in
// every row that leaves that register alone.
const SatCase satCases[] = {
    {"48-bit data-in, zero counts, 10000h blocks: count cut to 16 bits",
     [](ata::Command& c) {
         c.extended = c.dataIn = true;
         // A zero sectorCount takes the count from transferBlocks; 0x10000 needs 17 bits, so bytes
         // 5 and 6 come out 00 00 and chop16 is logged once.
         c.transferBlocks = 0x10000;
     },
     "85 09 2E 00 00 00 00 00 00 00 00 00 00 40 00 00", Kind::read, 0x10000, chop16},
    {"48-bit data-in, zero counts, FFFFh blocks",
     [](ata::Command& c) {
         c.extended = c.dataIn = true;
         // 0xFFFF is the largest count that fits the two bytes, so it appears as FF FF with no
         // warning.
         c.transferBlocks = 0xFFFF;
     },
     "85 09 2E 00 00 FF FF 00 00 00 00 00 00 40 00 00", Kind::read, 0xFFFF, nullptr},
    {"28-bit data-out, zero count, 100h blocks: count cut to 8 bits",
     [](ata::Command& c) {
         c.dataOut = true;
         // The 12-byte form has a single count byte 4, so 0x100 becomes 00 and chop12 is logged.
         c.transferBlocks = 0x100;
     },
     "A1 0A 26 00 00 00 00 00 40 00 00 00", Kind::write, 0x100, chop12},
    {"28-bit data-in with a count keeps it",
     [](ata::Command& c) {
         c.dataIn = true;
         // A nonzero sectorCount is used as is: byte 4 is 05 and no warning is logged, even though
         // 1000 is over 0xFF.
         c.currentTaskFile.sectorCount = 5;
         c.transferBlocks = 1000;
     },
     "A1 08 2E 00 05 00 00 00 40 00 00 00", Kind::read, 1000, nullptr},
    {"48-bit non-data carries previous LBA High",
     [](ata::Command& c) {
         c.extended = c.dataNone = true;
         // In non-data form the previous lbaHigh, 0x12, reaches byte 11, and the command 0x27
         // lands in byte 14.
         c.previousTaskFile.lbaHigh = 0x12;
         c.currentTaskFile.command = 0x27;
     },
     "85 07 20 00 00 00 00 00 00 00 00 12 00 40 27 00", Kind::nonData, 0, nullptr},
    {"48-bit data-in drops previous LBA High",
     [](ata::Command& c) {
         c.extended = c.dataIn = true;
         // The same previous lbaHigh with data-in leaves byte 11 at 00; sectorCount 1 lands in
         // byte 6.
         c.previousTaskFile.lbaHigh = 0x12;
         c.currentTaskFile.sectorCount = 1;
         c.transferBlocks = 1;
     },
     "85 09 2E 00 00 00 01 00 00 00 00 00 00 40 00 00", Kind::read, 1, nullptr},
    {"28-bit DMA data-in",
     [](ata::Command& c) {
         c.dma = c.dataIn = true;
         c.currentTaskFile.sectorCount = 1;
     },
     "A1 0C 2E 00 01 00 00 00 40 00 00 00", Kind::read, 0, nullptr},
    {"48-bit DMA data-in",
     [](ata::Command& c) {
         c.extended = c.dma = c.dataIn = true;
         c.currentTaskFile.sectorCount = 1;
     },
     "85 0D 2E 00 00 00 01 00 00 00 00 00 00 40 00 00", Kind::read, 0, nullptr},
    {"DMA data-out",
     [](ata::Command& c) {
         c.dma = c.dataOut = true;
         c.currentTaskFile.sectorCount = 1;
     },
     "A1 0C 26 00 01 00 00 00 40 00 00 00", Kind::write, 0, nullptr},
    {"no direction flag at all", [](ata::Command&) {}, "A1 06 2E 00 00 00 00 00 40 00 00 00", Kind::nonData, 0,
     nullptr},
    {"device diagnostic",
     [](ata::Command& c) {
         c.deviceDiagnostic = c.dataNone = true;
         c.currentTaskFile.command = 0x90;
     },
     "A1 10 20 00 00 00 00 00 40 90 00 00", Kind::nonData, 0, nullptr},
    {"48-bit registers land in their fields; byte 7 becomes CONTROL",
     [](ata::Command& c) {
         c.extended = c.dataIn = true;
         // The brace lists fill the registers in declaration order. In the 16-byte CDB, bytes 3 to
         // 10 interleave previous and current values of the first four registers (99 11, AA 22, BB
         // 33, CC 44). The fifth previous value, DD, is dropped as with data-in above, current 55,
         // 66 and 77 take bytes 12 to 14, and the eighth current value, 88, takes byte 15.
         c.currentTaskFile = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
         c.previousTaskFile = {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x01};
     },
     "85 09 2E 99 11 AA 22 BB 33 CC 44 00 55 66 77 88", Kind::read, 0, nullptr},
    {"28-bit registers land in their fields",
     [](ata::Command& c) {
         c.dataOut = true;
         // In the 12-byte form the first seven current registers fill bytes 3 to 9 in order, byte
         // 10 stays 00, and the eighth, 88, goes to byte 11.
         c.currentTaskFile = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
         c.transferBlocks = 0x22;
     },
     "A1 0A 26 11 22 33 44 55 66 77 00 88", Kind::write, 0x22, nullptr},
};

// A raw CDB and the exact text decodedLines must cut from its text form.
struct DecodeCase {
    const char* what;
    std::vector<uint8_t> cdb;
    const char* lines;
};

// Byte 0 splits into a group code, byte0 >> 5, and a command code, byte0 & 0x1F: 0x3B gives group
// 1 and code 0x1B, and 0xA2 gives 5 and 0x02. Multi-byte fields read high byte first, for example
// ten-byte address bytes 2 to 5 giving 0x00010000. The sixteen-byte case is the CDB that
// ReadLogExtended translates to below.
const DecodeCase decodeCases[] = {
    {"six-byte: only bits 4:0 of byte 1 enter the address",
     {0x08, 0xFF, 0x12, 0x34, 0x10, 0x00},
     "  CDB 0 (Op Code):     0x08 (8)\n"
     "    Command Code:      0x08 (8)\n"
     "    Group Code:        0x0 (0)\n"
     "  CDB 1 (Misc/LBA):    0xFF (255)\n"
     "    Misc CDB Info:     0x7 (7)\n"
     "  CDB 2 (LBA):         0x12 (18)\n"
     "  CDB 3 (LBA):         0x34 (52)\n"
     "    Log Block Addr:    0x1F1234 (2036276)\n"
     "  CDB 4 (Alloc Len):   0x10 (16)\n"
     "  CDB 5 (Control):     0x00 (0)\n"},
    {"ten-byte",
     {0x3B, 0xE7, 0x00, 0x01, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00},
     "  CDB 0 (Op Code):     0x3B (59)\n"
     "    Command Code:      0x1B (27)\n"
     "    Group Code:        0x1 (1)\n"
     "  CDB 1 (Misc/SerAct): 0xE7 (231)\n"
     "    Misc CDB Info:     0x7 (7)\n"
     "    Serv Action:       0x07 (7)\n"
     "  CDB 2 (LBA):         0x00 (0)\n"
     "  CDB 3 (LBA):         0x01 (1)\n"
     "  CDB 4 (LBA):         0x00 (0)\n"
     "  CDB 5 (LBA):         0x00 (0)\n"
     "    Log Block Addr:    0x00010000 (65536)\n"
     "  CDB 6 (Misc Info):   0x00 (0)\n"
     "  CDB 7 (Alloc Len):   0x10 (16)\n"
     "  CDB 8 (Alloc Len):   0x00 (0)\n"
     "    Alloc Length:      0x1000 (4096)\n"
     "  CDB 9 (Control):     0x00 (0)\n"},
    {"twelve-byte",
     {0xA2, 0xE1, 0x12, 0x34, 0x56, 0x78, 0x00, 0x00, 0x02, 0x00, 0x5A, 0x00},
     "  CDB 0 (Op Code):     0xA2 (162)\n"
     "    Command Code:      0x02 (2)\n"
     "    Group Code:        0x5 (5)\n"
     "  CDB 1 (Misc/SerAct): 0xE1 (225)\n"
     "    Misc CDB Info:     0x7 (7)\n"
     "    Serv Action:       0x01 (1)\n"
     "  CDB 2 (LBA):         0x12 (18)\n"
     "  CDB 3 (LBA):         0x34 (52)\n"
     "  CDB 4 (LBA):         0x56 (86)\n"
     "  CDB 5 (LBA):         0x78 (120)\n"
     "    Log Block Addr:    0x12345678 (305419896)\n"
     "  CDB 6 (Alloc Len):   0x00 (0)\n"
     "  CDB 7 (Alloc Len):   0x00 (0)\n"
     "  CDB 8 (Alloc Len):   0x02 (2)\n"
     "  CDB 9 (Alloc Len):   0x00 (0)\n"
     "    Alloc Length:      0x00000200 (512)\n"
     "  CDB 10 (Misc Info):  0x5A (90)\n"
     "  CDB 11 (Control):    0x00 (0)\n"},
    {"sixteen-byte",
     {0x85, 0x09, 0x2E, 0x00, 0x00, 0x00, 0x01, 0x00, 0x04, 0x01, 0x02, 0x00, 0x00, 0x40, 0x2F, 0x00},
     "  CDB 0 (Op Code):     0x85 (133)\n"
     "    Command Code:      0x05 (5)\n"
     "    Group Code:        0x4 (4)\n"
     "  CDB 1 (Misc/SerAct): 0x09 (9)\n"
     "    Misc CDB Info:     0x09 (9)\n"
     "  CDB 2 (LBA):         0x2E (46)\n"
     "  CDB 3 (LBA):         0x00 (0)\n"
     "  CDB 4 (LBA):         0x00 (0)\n"
     "  CDB 5 (LBA):         0x00 (0)\n"
     "  CDB 6 (LBA):         0x01 (1)\n"
     "  CDB 7 (LBA):         0x00 (0)\n"
     "  CDB 8 (LBA):         0x04 (4)\n"
     "  CDB 9 (LBA):         0x01 (1)\n"
     "    Log Block Addr:    0x2E00000001000401 (3314649325761463297)\n"
     "  CDB 10 (Alloc Len):  0x02 (2)\n"
     "  CDB 11 (Alloc Len):  0x00 (0)\n"
     "  CDB 12 (Alloc Len):  0x00 (0)\n"
     "  CDB 13 (Alloc Len):  0x40 (64)\n"
     "    Alloc Length:      0x02000040 (33554496)\n"
     "  CDB 14 (Misc Info):  0x2F (47)\n"
     "  CDB 15 (Control):    0x00 (0)\n"},
    {"thirty-two-byte",
     {0x7F, 0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x8D, 0x8E,
      0x8F, 0x90, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E},
     "  CDB 0 (Op Code):     0x7F (127)\n"
     "    Command Code:      0x1F (31)\n"
     "    Group Code:        0x3 (3)\n"
     "  CDB 1 (Control):     0x80 (128)\n"
     "  CDB 2 (CDB Info):    0x81 (129)\n"
     "  CDB 3 (CDB Info):    0x82 (130)\n"
     "  CDB 4 (CDB Info):    0x83 (131)\n"
     "  CDB 5 (CDB Info):    0x84 (132)\n"
     "  CDB 6 (CDB Info):    0x85 (133)\n"
     "  CDB 7 (Add CDB Len): 0x86 (134)\n"
     "  CDB 8 (Serv Action): 0x87 (135)\n"
     "  CDB 9 (Serv Action): 0x88 (136)\n"
     "    Service Action:    0x8788 (34696)\n"
     "  CDB 10:              0x89 (137)\n"
     "    Misc Info (Low):   0x1 (1)\n"
     "    Forced Unit Acc:   0x1 (1)\n"
     "    Disable Page Out:  0x0 (0)\n"
     "    Misc Info (high):  0x4 (4)\n"
     "  CDB 11 (Misc Info):  0x8A (138)\n"
     "  CDB 12 (LBA):        0x8B (139)\n"
     "  CDB 13 (LBA):        0x8C (140)\n"
     "  CDB 14 (LBA):        0x8D (141)\n"
     "  CDB 15 (LBA):        0x8E (142)\n"
     "  CDB 16 (LBA):        0x8F (143)\n"
     "  CDB 17 (LBA):        0x90 (144)\n"
     "  CDB 18 (LBA):        0x91 (145)\n"
     "  CDB 19 (LBA):        0x92 (146)\n"
     "    Log Block Addr:    0x8B8C8D8E8F909192 (10055567711444963730)\n"
     "  CDB 20 (Misc Info):  0x93 (147)\n"
     "  CDB 21 (Misc Info):  0x94 (148)\n"
     "  CDB 22 (Misc Info):  0x95 (149)\n"
     "  CDB 23 (Misc Info):  0x96 (150)\n"
     "  CDB 24 (Misc Info):  0x97 (151)\n"
     "  CDB 25 (Misc Info):  0x98 (152)\n"
     "  CDB 26 (Misc Info):  0x99 (153)\n"
     "  CDB 27 (Misc Info):  0x9A (154)\n"
     "    Misc CDB Info:     0x939495969798999A (10634289094149577114)\n"
     "  CDB 28 (Alloc Len):  0x9B (155)\n"
     "  CDB 29 (Alloc Len):  0x9C (156)\n"
     "  CDB 30 (Alloc Len):  0x9D (157)\n"
     "  CDB 31 (Alloc Len):  0x9E (158)\n"
     "    Alloc Length:      0x9B9C9D9E (2610732446)\n"},
    {"seven-byte: op code and byte 1 only",
     {0x1A, 0x2B, 0x03, 0x04, 0x05, 0x06, 0x07},
     "  CDB 0 (Op Code):     0x1A (26)\n"
     "    Command Code:      0x1A (26)\n"
     "    Group Code:        0x0 (0)\n"
     "  CDB 1 (Misc/SerAct): 0x2B (43)\n"},
    {"five-byte: nothing decoded", {0x00, 0x01, 0x02, 0x03, 0x04}, ""},
};

// Turns a leaf type into a factory, so leaves of different types fit in one table.
template <class Leaf>
std::function<std::unique_ptr<scsi::Command>()> maker()
{
    return [] { return std::make_unique<Leaf>(); };
}

// One leaf class: its factory, expected name and preset CDB, its direction, and the preset
// transfer counts.
struct LeafCase {
    std::function<std::unique_ptr<scsi::Command>()> make;
    const char* name;
    const char* cdb;
    Kind kind;
    uint32_t transferBlocks;
    uint64_t transferBytes;
};

} // namespace

// Each row edits a default ata::Command, translates it and checks the CDB, class, counts and log
// output.
TEST(ScsiCreateFromAtaTest, TranslationTable)
{
    for (const auto& satCase : satCases) {
        SCOPED_TRACE(satCase.what);
        ata::Command source("Translated");
        satCase.setup(source);
        // The capture starts after setup, so it only records what createFromATA logs.
        marlux::testing::LogCapture log;
        const auto result = scsi::Command::createFromATA(source);
        EXPECT_EQ(cdbHex(*result), hex(satCase.cdb));
        EXPECT_EQ(result->getName(), "Translated");
        EXPECT_EQ(result->getCommandSet(), "SCSI");
        expectKind(*result, satCase.kind);
        EXPECT_EQ(result->transferBlocks, satCase.transferBlocks);
        // Translation never fills transferBytes or lba in these rows; only transferBlocks is
        // carried over.
        EXPECT_EQ(result->transferBytes, 0u);
        EXPECT_EQ(result->lba, 0u);
        const auto records = log.records();
        if (satCase.warning == nullptr) {
            EXPECT_TRUE(records.empty());
        } else {
            // ASSERT stops the row before records[0] is read when nothing was logged.
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0].severity, qvk::core::logging::Severity::warning);
            // Streaming the logged text shows what was written when the message differs.
            EXPECT_EQ(log.withMessage(satCase.warning).size(), 1u) << records[0].text;
        }
    }
}

TEST(ScsiCreateFromAtaTest, LeavesOfTheAtaFamilyTranslate)
{
    // IdentifyDevice gives a 28-bit data-in CDB with count 1 and its command byte in byte 9;
    // CheckPowerMode gives the non-data form (06, 20) with its command byte in byte 9.
    EXPECT_EQ(cdbHex(*scsi::Command::createFromATA(ata::IdentifyDevice())), hex("A1 08 2E 00 01 00 00 00 40 EC 00 00"));
    EXPECT_EQ(cdbHex(*scsi::Command::createFromATA(ata::CheckPowerMode())), hex("A1 06 20 00 00 00 00 00 40 E5 00 00"));
    ata::ReadLogExtended readLog;
    readLog.currentTaskFile.lbaLow = 0x04;
    readLog.currentTaskFile.lbaMid = 0x02;
    readLog.previousTaskFile.lbaMid = 0x01;
    const auto translated = scsi::Command::createFromATA(readLog);
    // Current lbaLow 04 lands in byte 8, previous lbaMid 01 in byte 9 and current lbaMid 02 in
    // byte 10; the class presets count 1 in byte 6 and its command 2F in byte 14.
    EXPECT_EQ(cdbHex(*translated), hex("85 09 2E 00 00 00 01 00 04 01 02 00 00 40 2F 00"));
    EXPECT_EQ(translated->getName(), "ReadLogExtended");
    // A log page is 512 bytes whatever the drive's sector size.
    EXPECT_EQ(translated->transferBlocks, 0u);
    EXPECT_EQ(translated->transferBytes, 512u);
}

TEST(ScsiCommandTest, LeavesPresetTheirCdbAndCounts)
{
    // ReadCapacity16's byte 13, 0x20 = 32, matches its transferBytes of 32. RequestSense asks for
    // 0xFF in byte 4 but presets one block rather than a byte count.
    const LeafCase cases[] = {
        {maker<scsi::Inquiry>(), "Inquiry", "12 00 00 00 00 00", Kind::read, 0, 0},
        {maker<scsi::ReadCapacity10>(), "ReadCapacity10", "25 00 00 00 00 00 00 00 00 00", Kind::read, 0, 8},
        {maker<scsi::ReadCapacity16>(), "ReadCapacity16", "9E 10 00 00 00 00 00 00 00 00 00 00 00 20 00 00", Kind::read,
         0, 32},
        {maker<scsi::RequestSense>(), "RequestSense", "03 00 00 00 FF 00", Kind::read, 1, 0},
        {maker<scsi::SecurityProtocolIn>(), "SecurityProtocolIn", "A2 00 00 00 00 00 00 00 00 00 00 00", Kind::read, 0,
         0},
        {maker<scsi::SecurityProtocolOut>(), "SecurityProtocolOut", "B5 00 00 00 00 00 00 00 00 00 00 00", Kind::write,
         0, 0},
        {maker<scsi::WriteBuffer>(), "WriteBuffer", "3B 00 00 00 00 00 00 00 00 00", Kind::write, 0, 0},
    };
    for (const auto& leaf : cases) {
        SCOPED_TRACE(leaf.name);
        const auto command = leaf.make();
        EXPECT_EQ(command->getName(), leaf.name);
        EXPECT_EQ(command->getCommandSet(), "SCSI");
        EXPECT_EQ(cdbHex(*command), hex(leaf.cdb));
        EXPECT_EQ(command->dataIn, leaf.kind == Kind::read);
        EXPECT_EQ(command->dataOut, leaf.kind == Kind::write);
        EXPECT_FALSE(command->dataNone);
        EXPECT_EQ(command->transferBlocks, leaf.transferBlocks);
        EXPECT_EQ(command->transferBytes, leaf.transferBytes);
    }
    // A bare NonDataCommand starts with an empty CDB and only dataNone set.
    const scsi::NonDataCommand bare("Bare");
    EXPECT_TRUE(bare.dataNone);
    EXPECT_EQ(bare.cdb.size(), 0u);
    EXPECT_EQ(bare.getCommandSet(), "SCSI");
}

TEST(ScsiCommandTest, SecurityProtocolTransferLength)
{
    scsi::SecurityProtocolIn bytes;
    bytes.setSecurityProtocolTransferLength(1000);
    // Without the 0x80 bit in byte 4, the length is written as bytes, high byte first in bytes 6
    // to 9 (00 00 03 E8), and transferBytes is 1000.
    EXPECT_EQ(cdbHex(bytes), hex("A2 00 00 00 00 00 00 00 03 E8 00 00"));
    EXPECT_EQ(bytes.transferBytes, 1000u);

    scsi::SecurityProtocolOut blocks;
    blocks.cdb.at(4) = 0x80; // INC_512
    blocks.setSecurityProtocolTransferLength(1000);
    // With that bit set the length counts 512-byte blocks rounded up: 1000 needs 2 blocks (00 00
    // 00 02), so transferBytes is 2 × 512 = 1024.
    EXPECT_EQ(cdbHex(blocks), hex("B5 00 00 00 80 00 00 00 00 02 00 00"));
    EXPECT_EQ(blocks.transferBytes, 1024u);

    // Rounding the largest length up to whole blocks must not wrap to zero.
    blocks.setSecurityProtocolTransferLength(0xFFFFFFFF);
    // 0xFFFFFFFF rounds up to 0x800000 blocks (00 80 00 00), and 0x800000 × 512 = 2^32 needs the
    // 64-bit transferBytes.
    EXPECT_EQ(cdbHex(blocks), hex("B5 00 00 00 80 00 00 80 00 00 00 00"));
    EXPECT_EQ(blocks.transferBytes, 0x100000000ull);
}

TEST(ScsiCommandTest, SecurityProtocolTransferLengthRefusesShortCdbUnchanged)
{
    scsi::Inquiry inquiry;
    inquiry.cdb.at(4) = 0x80;
    inquiry.transferBytes = 7;
    try {
        // Inquiry's CDB is 6 bytes, too short for bytes 6 to 9, so the setter must throw.
        inquiry.setSecurityProtocolTransferLength(4096);
        // Reached only if nothing was thrown; a throw of a type other than Status escapes the
        // catch and also fails the test.
        FAIL() << "no exception";
    } catch (const qvk::core::Status& status) {
        EXPECT_EQ(status.code(), 14);
        EXPECT_EQ(status.category(), 0);
    }
    // After the throw the CDB, including the 0x80 bit in byte 4, and transferBytes are both
    // unchanged.
    EXPECT_EQ(cdbHex(inquiry), hex("12 00 00 00 80 00"));
    EXPECT_EQ(inquiry.transferBytes, 7u);
}

TEST(ScsiCommandTest, CloneIsPlainCommandSharingTheCdb)
{
    scsi::Inquiry inquiry;
    inquiry.lba = 99;
    inquiry.transferBytes = 0x80;
    const auto clone = inquiry.clone();
    const auto& cloned = *clone;
    ASSERT_EQ(typeid(cloned), typeid(scsi::Command));
    // The static_cast relies on the ASSERT above having confirmed the exact type.
    const auto& copy = static_cast<const scsi::Command&>(*clone);
    EXPECT_EQ(copy.getName(), "Inquiry");
    EXPECT_EQ(copy.getCommandSet(), "SCSI");
    // The same data pointer means the clone shares the CDB storage, so the write to byte 4 below
    // shows through the copy.
    EXPECT_EQ(copy.cdb.data(), inquiry.cdb.data());
    EXPECT_TRUE(copy.dataIn);
    EXPECT_EQ(copy.lba, 99u);
    EXPECT_EQ(copy.transferBytes, 0x80u);
    inquiry.cdb.at(4) = 0x80;
    EXPECT_EQ(copy.cdb.data()[4], 0x80);
    // Text and XML match because name, CDB, flags and counts all carry over to the clone.
    EXPECT_EQ(copy.toString(), inquiry.toString());
    EXPECT_EQ(xmlOf(copy), xmlOf(inquiry));
}

TEST(ScsiCommandTest, TextFormOfAnInquiry)
{
    scsi::Inquiry inquiry;
    inquiry.cdb.at(4) = 0x80;
    // The text form has the name, a dump row with its character column (all dots here), a blank
    // line, and a heading naming the CDB length. Next come the decoded lines, then the flags,
    // which for SCSI are only the three direction flags. The six-byte address is printed with six
    // hex digits.
    EXPECT_EQ(inquiry.toString(), "Inquiry\n"
                                  "0000: 12 00 00 00 80 00  ......\n"
                                  "\n"
                                  "SCSI Command Descriptor Block (Typical 6-byte CDB):\n"
                                  "  CDB 0 (Op Code):     0x12 (18)\n"
                                  "    Command Code:      0x12 (18)\n"
                                  "    Group Code:        0x0 (0)\n"
                                  "  CDB 1 (Misc/LBA):    0x00 (0)\n"
                                  "    Misc CDB Info:     0x0 (0)\n"
                                  "  CDB 2 (LBA):         0x00 (0)\n"
                                  "  CDB 3 (LBA):         0x00 (0)\n"
                                  "    Log Block Addr:    0x000000 (0)\n"
                                  "  CDB 4 (Alloc Len):   0x80 (128)\n"
                                  "  CDB 5 (Control):     0x00 (0)\n"
                                  "\n"
                                  "Flags:\n"
                                  "  Data In   (From Drive)    : True\n"
                                  "  Data Out    (To Drive)    : False\n"
                                  "  Data None                 : False\n");
}

TEST(ScsiCommandTest, DecodedLinesFollowTheCdbLength)
{
    // The six-byte address takes byte 1 & 0x1F, so 0xFF gives 0x1F, followed by 0x12 and 0x34:
    // 0x1F1234. In the ten-byte case, byte 1 0xE7 splits into 0xE7 >> 5 = 7 and 0xE7 & 0x1F = 7.
    // In the thirty-two-byte case, byte 10 0x89 splits into low bits 1, bit 3 = 1, bit 4 = 0 and
    // bits 7:5 = 4.
    for (const auto& decodeCase : decodeCases) {
        SCOPED_TRACE(decodeCase.what);
        EXPECT_EQ(decodedLines(withCdb(decodeCase.cdb).toString()), decodeCase.lines);
    }
}

TEST(ScsiCommandTest, EmptyCdbPrintsHeadingAndFlagsOnly)
{
    // With no CDB bytes the dump row is empty, which leaves two newlines, and the heading says
    // 0-byte with no decoded lines before the flags.
    EXPECT_EQ(scsi::ReadCommand("Empty").toString(), "Empty\n"
                                                     "\n"
                                                     "\n"
                                                     "SCSI Command Descriptor Block (Typical 0-byte CDB):\n"
                                                     "\n"
                                                     "Flags:\n"
                                                     "  Data In   (From Drive)    : True\n"
                                                     "  Data Out    (To Drive)    : False\n"
                                                     "  Data None                 : False\n");
}

TEST(ScsiCommandTest, XmlForm)
{
    scsi::Inquiry inquiry;
    inquiry.cdb.at(4) = 0x80;
    inquiry.transferBytes = 0x80;
    inquiry.lba = 0x1122334455667788ull;
    // The CDB appears as 6 bytes written as 12 hex digits, and lba 0x1122334455667788 appears in
    // decimal as 1234605616436508552; unlike the NVMe form this one has lba but no submission
    // queue id, and no flags.
    EXPECT_EQ(xmlOf(inquiry), "<Object category=\"command\" name=\"Inquiry\" type=\"SCSI\">"
                              "<Property category=\"payload\" displayName=\"payload\" name=\"cdb\" size=\"6\" "
                              "type=\"bytepointer\" value=\"120000008000\"/>"
                              "<Property category=\"attribute\" displayName=\"lba\" name=\"lba\" size=\"8\" "
                              "type=\"uint64\" value=\"1234605616436508552\"/>"
                              "<Property category=\"attribute\" displayName=\"transferBlocks\" "
                              "name=\"transferBlocks\" size=\"4\" type=\"uint32\" value=\"0\"/>"
                              "<Property category=\"attribute\" displayName=\"transferBytes\" "
                              "name=\"transferBytes\" size=\"8\" type=\"uint64\" value=\"128\"/>"
                              "</Object>");

    // Parses the written text back, then reads the typed attributes by name; each value must come
    // back as it was set.
    const auto parsed = qvk::core::xml::convert::toXml(xmlOf(inquiry));
    ASSERT_NE(parsed, nullptr);
    const auto values = qvk::core::xml::convert::toPropertyMap(*parsed);
    EXPECT_EQ(values.getUint64("lba"), 0x1122334455667788ull);
    EXPECT_EQ(values.getUint32("transferBlocks"), 0u);
    EXPECT_EQ(values.getUint64("transferBytes"), 0x80u);
    // The CDB is not an attribute, so it is found as its own Property element and compared as hex
    // text.
    const auto cdb = parsed->find("Property", "name", "cdb", 2);
    ASSERT_EQ(cdb.size(), 1u);
    EXPECT_EQ(cdb[0]->getAttribute("value"), "120000008000");
}
