/*
 * Builds the records of the NVDIMM firmware interface command set. Each record holds a mailbox
 * register image and a byte count, and each leaf constructor sets the opcode, the sub-opcode, one
 * direction flag and a default transfer length. toString prints the name, a hex dump of the
 * register, a field-by-field decoding and the direction flags. toXmlObject keeps only the raw
 * register bytes and the length beside the common command properties. UpdateFirmware packs its
 * phase and packet number into OpcodeSpecific1 through separate masks, so the two setters can be
 * called in either order.
 */
#include "qvk/commands/commands_fmi/Commands_FMI.h"

#include "qvk/core/RecordXml.h"
#include "qvk/core/Strings.h"
#include "qvk/core/TransportConstants.h"
#include "wire/fmi/Mailbox.h"

namespace qvk::commands::fmi {

namespace {

// Data size given to Identify and GetLogPage; the header keeps its own 512 for firmware chunks.
constexpr uint32_t kMailboxDataBytes = 512;

// Bits 0-1 hold the phase and bits 16-31 (mask FFFF0000h) the packet number. Phase Last (2) with
// packet 5 gives 00050002h.
constexpr uint32_t kTransferPhaseMask = 0x3;
constexpr uint32_t kPacketNumberShift = 16;
constexpr uint32_t kPacketNumberMask = 0xFFFFu << kPacketNumberShift;

// Prints one line: the label, the decimal value, and the value in hex padded to the given number
// of digits.
void appendField(std::string& out, const char* label, uint64_t value, int32_t digits)
{
    out += label;
    out += core::strings::uint64ToString(value);
    out += " (0x";
    out += core::strings::toHex(value, digits);
    out += ")\n";
}

} // namespace

std::string MailboxCommand::toString() const
{
    std::string out;
    // The digit counts only set the printed hex width, so Opcode 6 reads "6 (0x06)".
    appendField(out, "OpcodeSpecific1 : ", opcodeSpecific1, 8);
    appendField(out, "Opcode          : ", opcode, 2);
    appendField(out, "SubOpcode       : ", subOpcode, 2);
    appendField(out, "Doorbell        : ", doorbell(), 1);
    appendField(out, "CommandOrigin   : ", commandOrigin(), 1);
    appendField(out, "OpcodeSpecific2 : ", opcodeSpecific2(), 4);
    return out;
}

Command::Command(std::string name) : core::Command(constants::COMMAND_SET_FMI, std::move(name)) {}

std::unique_ptr<core::Command> Command::clone() const
{
    // Copy-constructs a plain Command, so the copy keeps the mailbox bytes, flags and length of a
    // leaf.
    return std::unique_ptr<core::Command>(new Command(*this));
}

void Command::copyFrom(const Command& other)
{
    *this = other;
}

std::string Command::toString() const
{
    std::string out = getName();
    out += ":\n";
    out += core::strings::hexDump(mailboxCommand.bytes(), sizeof(MailboxCommand), 8);
    out += "\n\n";
    out += mailboxCommand.toString();
    out += "\n";
    out += flagsToString(*this);
    return out;
}

std::unique_ptr<core::xml::XmlObject> Command::toXmlObject() const
{
    auto object = core::record_xml::commandObject(*this);
    // The register goes out whole as bytes under "fmiCmd"; the decoded fields and direction flags
    // are not written separately.
    object->properties.push_back(core::record_xml::bytes("fmiCmd", mailboxCommand.bytes(), sizeof(MailboxCommand)));
    object->properties.push_back(core::record_xml::uint32("transferBytes", transferBytes));
    return object;
}

std::string flagsToString(const Command& command)
{
    std::string out = "Flags:\n";
    core::strings::appendBoolField(out, "  Data In  (From Drive)    : ", command.dataIn);
    core::strings::appendBoolField(out, "  Data Out (To Drive)      : ", command.dataOut);
    core::strings::appendBoolField(out, "  Data Bi  (From/To Drive) : ", command.dataBi);
    core::strings::appendBoolField(out, "  Data None                : ", command.dataNone);
    return out;
}

NonDataCommand::NonDataCommand(std::string name) : Command(std::move(name))
{
    // Each intermediate class sets exactly one direction flag and leaves the other three false.
    dataNone = true;
}

ReadCommand::ReadCommand(std::string name) : Command(std::move(name))
{
    dataIn = true;
}

WriteCommand::WriteCommand(std::string name) : Command(std::move(name))
{
    dataOut = true;
}

Identify::Identify() : ReadCommand("Identify")
{
    mailboxCommand.opcode = wire::fmi::opcode::identify;
    transferBytes = kMailboxDataBytes;
}

GetLogPage::GetLogPage() : ReadCommand("GetLogPage")
{
    mailboxCommand.opcode = wire::fmi::opcode::getLogPage;
    transferBytes = kMailboxDataBytes;
}

UpdateFirmware::UpdateFirmware() : WriteCommand("UpdateFirmware")
{
    mailboxCommand.opcode = wire::fmi::opcode::firmware;
    mailboxCommand.subOpcode = wire::fmi::firmware_sub_opcode::update;
    // One chunk per command. The phase and packet number stay 0 (First, packet 0) until the caller
    // sets them.
    transferBytes = kChunkBytes;
}

void UpdateFirmware::setTransferPhase(TransferPhase phase)
{
    // Clears only the two phase bits and ORs in the new phase, which is masked first so a stray
    // high bit cannot reach the packet number.
    mailboxCommand.opcodeSpecific1 =
        (mailboxCommand.opcodeSpecific1 & ~kTransferPhaseMask) | (static_cast<uint32_t>(phase) & kTransferPhaseMask);
}

void UpdateFirmware::setPacketNumber(uint16_t packetNumber)
{
    // Packet 3 becomes 00030000h; bits 0-15, the phase included, are kept.
    mailboxCommand.opcodeSpecific1 = (mailboxCommand.opcodeSpecific1 & ~kPacketNumberMask) |
                                     (static_cast<uint32_t>(packetNumber) << kPacketNumberShift);
}

ActivateFirmware::ActivateFirmware() : NonDataCommand("ActivateFirmware")
{
    mailboxCommand.opcode = wire::fmi::opcode::firmware;
    // Shares the firmware opcode with UpdateFirmware; only the sub-opcode tells them apart, and
    // activation carries no data.
    mailboxCommand.subOpcode = wire::fmi::firmware_sub_opcode::activate;
}

} // namespace qvk::commands::fmi
