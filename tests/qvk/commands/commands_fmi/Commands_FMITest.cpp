/*
 * Checks the FMI command classes against exact expected values: each class's name, command set,
 * data-direction flags, 8 register bytes and transferBytes, then the text dump, where each bit
 * sits in the register, the XML form, cloning and copying, and UpdateFirmware's packet fields.
 * registerHex turns the raw bytes of mailboxCommand into hex, so each expected register string
 * lists the bytes in memory order rather than as numbers. The tests share no state, and each one
 * builds its own commands.
 */
#include <gtest/gtest.h>

#include <typeinfo>

#include "qvk/commands/commands_fmi/Commands_FMI.h"
#include "tests/support/XmlText.h"

namespace fmi = qvk::commands::fmi;

namespace {

// Walks all sizeof(fmi::MailboxCommand) bytes of the register and writes two uppercase hex digits
// per byte, high nibble first, so the 8 bytes give a 16-character string.
std::string registerHex(const fmi::Command& command)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < sizeof(fmi::MailboxCommand); ++i) {
        out += digits[command.mailboxCommand.bytes()[i] >> 4];
        out += digits[command.mailboxCommand.bytes()[i] & 0xF];
    }
    return out;
}

} // namespace

// Base and plain direction classes leave only the doorbell set (byte 6 is 01). The concrete
// commands add an opcode in byte 4 (Identify 01, GetLogPage 08, both firmware commands 09), and
// ActivateFirmware adds sub-opcode 01 in byte 5. Of the listed classes, only Identify, GetLogPage
// and UpdateFirmware default to 512 transfer bytes.
TEST(FmiCommands, ClassesCarryTheirConstants)
{
    const struct {
        fmi::Command command;
        const char* name;
        bool in, out, none;
        const char* registerBytes;
        uint32_t transferBytes;
    } cases[] = {
        {fmi::Command("Base"), "Base", false, false, false, "0000000000000100", 0},
        {fmi::NonDataCommand("ND"), "ND", false, false, true, "0000000000000100", 0},
        {fmi::ReadCommand("RD"), "RD", true, false, false, "0000000000000100", 0},
        {fmi::WriteCommand("WR"), "WR", false, true, false, "0000000000000100", 0},
        {fmi::Identify(), "Identify", true, false, false, "0000000001000100", 512},
        {fmi::GetLogPage(), "GetLogPage", true, false, false, "0000000008000100", 512},
        {fmi::UpdateFirmware(), "UpdateFirmware", false, true, false, "0000000009000100", 512},
        {fmi::ActivateFirmware(), "ActivateFirmware", false, false, true, "0000000009010100", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.command.getName(), c.name);
        EXPECT_EQ(c.command.getCommandSet(), "FMI");
        EXPECT_EQ(c.command.dataIn, c.in);
        EXPECT_EQ(c.command.dataOut, c.out);
        EXPECT_EQ(c.command.dataNone, c.none);
        // No listed class sets dataBi, so it is checked as false for every case rather than held
        // in the table.
        EXPECT_FALSE(c.command.dataBi);
        EXPECT_EQ(registerHex(c.command), c.registerBytes);
        EXPECT_EQ(c.command.getTransferBytes(), c.transferBytes);
    }
}

// The text is the name, a hex and ASCII dump of the 8 register bytes, a blank line, and each field
// in decimal and zero-padded hex. The hex width follows the field: 8 digits for OpcodeSpecific1, 2
// for Opcode, 1 for the single bits and 4 for OpcodeSpecific2. The four data flags come last.
TEST(FmiCommands, TextFormIsExact)
{
    fmi::Identify identify;
    EXPECT_EQ(identify.toString(), "Identify:\n"
                                   "0000: 00 00 00 00 01 00 01 00  ........\n\n"
                                   "OpcodeSpecific1 : 0 (0x00000000)\n"
                                   "Opcode          : 1 (0x01)\n"
                                   "SubOpcode       : 0 (0x00)\n"
                                   "Doorbell        : 1 (0x1)\n"
                                   "CommandOrigin   : 0 (0x0)\n"
                                   "OpcodeSpecific2 : 0 (0x0000)\n"
                                   "\n"
                                   "Flags:\n"
                                   "  Data In  (From Drive)    : True\n"
                                   "  Data Out (To Drive)      : False\n"
                                   "  Data Bi  (From/To Drive) : False\n"
                                   "  Data None                : False\n");

    fmi::Command wide("Wide");
    wide.mailboxCommand.opcodeSpecific1 = 0xFFFFFFFF;
    wide.mailboxCommand.setCommandOrigin(1);
    wide.mailboxCommand.setOpcodeSpecific2(0x3FFF);
    // OpcodeSpecific2 0x3FFF fills bits 2 to 15 of the word in bytes 6 and 7, origin fills bit 1
    // and the default doorbell fills bit 0, so those bytes read FFFF while opcode and sub-opcode
    // stay 00.
    EXPECT_EQ(registerHex(wide), "FFFFFFFF0000FFFF");
    // On its own, mailboxCommand.toString prints only the field lines, with no name, dump or
    // flags.
    EXPECT_EQ(wide.mailboxCommand.toString(), "OpcodeSpecific1 : 4294967295 (0xFFFFFFFF)\n"
                                              "Opcode          : 0 (0x00)\n"
                                              "SubOpcode       : 0 (0x00)\n"
                                              "Doorbell        : 1 (0x1)\n"
                                              "CommandOrigin   : 1 (0x1)\n"
                                              "OpcodeSpecific2 : 16383 (0x3FFF)\n");
}

// Bytes 6 and 7 form a little-endian 16-bit word: doorbell in bit 0, command origin in bit 1 and
// opcodeSpecific2 in bits 2 to 15. For example, 0x0040 shifted left by two is 0x0100, so byte 7
// reads 01, and doorbell 1 makes byte 6 read 01. Doorbell is set to 0 explicitly because commands
// start with it at 1.
TEST(FmiCommands, RegisterBitFieldsSitOnTheirBits)
{
    const struct {
        uint8_t doorbell;
        uint8_t commandOrigin;
        uint16_t opcodeSpecific2;
        const char* registerBytes;
    } cases[] = {
        {0, 0, 0, "0000000000000000"},      {0, 1, 0, "0000000000000200"},      {0, 0, 1, "0000000000000400"},
        {0, 0, 0x2000, "0000000000000080"}, {1, 0, 0x0040, "0000000000000101"},
    };
    for (const auto& c : cases) {
        fmi::Command command("Bits");
        command.mailboxCommand.setDoorbell(c.doorbell);
        command.mailboxCommand.setCommandOrigin(c.commandOrigin);
        command.mailboxCommand.setOpcodeSpecific2(c.opcodeSpecific2);
        EXPECT_EQ(registerHex(command), c.registerBytes);
    }
}

// The register appears as one bytepointer property, fmiCmd, of size 8, holding the same hex that
// registerHex produces, followed by transferBytes as a uint32.
TEST(FmiCommands, XmlFormIsExactAndReadsBack)
{
    EXPECT_TRUE(marlux::testing::writesXml(
        fmi::Identify(), "<Object category=\"command\" name=\"Identify\" type=\"FMI\">"
                         "<Property category=\"payload\" displayName=\"payload\" name=\"fmiCmd\" size=\"8\" "
                         "type=\"bytepointer\" value=\"0000000001000100\"/>"
                         "<Property category=\"attribute\" displayName=\"transferBytes\" name=\"transferBytes\" "
                         "size=\"4\" type=\"uint32\" value=\"512\"/></Object>"));
}

// The clone's dynamic type is the base fmi::Command, yet its name and full text (registers and
// flags) match the UpdateFirmware. copyFrom onto a Command with another name brings over the name,
// the registers and the transferBytes of 100.
TEST(FmiCommands, CloneAndCopyFromKeepContentButNotTheLeaf)
{
    fmi::UpdateFirmware update;
    update.transferBytes = 100;
    update.mailboxCommand.setOpcodeSpecific2(7);
    const auto clone = update.clone();
    const auto& cloned = *clone;
    EXPECT_EQ(typeid(cloned), typeid(fmi::Command));
    EXPECT_EQ(clone->getName(), "UpdateFirmware");
    EXPECT_EQ(clone->toString(), update.toString());

    fmi::Command target("Other");
    target.copyFrom(update);
    EXPECT_EQ(target.toString(), update.toString());
    EXPECT_EQ(target.getTransferBytes(), 100u);
}

TEST(FmiCommands, UpdateFirmwareChunkFieldsLandInOpcodeSpecific1)
{
    fmi::UpdateFirmware update;
    update.setTransferPhase(fmi::TransferPhase::Last);
    update.setPacketNumber(2);
    // Last with packet 2 gives opcodeSpecific1 0x00020002, with the phase in the low 16 bits and
    // the packet number in the high 16 bits, stored as bytes 02 00 02 00.
    EXPECT_EQ(registerHex(update), "0200020009000100");
    update.setTransferPhase(fmi::TransferPhase::Middle);
    update.setPacketNumber(0xFFFF);
    // Middle is phase 1, and the largest 16-bit packet number 0xFFFF fills the high half.
    EXPECT_EQ(update.mailboxCommand.opcodeSpecific1, 0xFFFF0001u);
    // 65536 times 512 is 33554432 bytes.
    EXPECT_EQ(fmi::UpdateFirmware::kMaximumImageBytes, 65536u * 512u);
}
