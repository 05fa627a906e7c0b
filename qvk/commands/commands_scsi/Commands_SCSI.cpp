/*
 * Builds SCSI command records, each holding a CDB payload, the direction of its data and the
 * expected length. A leaf constructor fills a wire-layout block and copies it into the CDB through
 * setCdb; the user then writes further bytes through cdb.at(). toString prints the name, a hex
 * dump and a field-by-field decoding whose layout is chosen by the CDB length alone. createFromATA
 * turns an ATA record's task files into an ATA PASS-THROUGH CDB and picks the read, write or
 * non-data leaf from the ATA record's direction flags.
 */
#include "qvk/commands/commands_scsi/Commands_SCSI.h"

#include <initializer_list>
#include <utility>

#include "qvk/commands/commands_ata/Commands_ATA.h"
#include "qvk/core/Logging.h"
#include "qvk/core/RecordXml.h"
#include "qvk/core/Strings.h"
#include "qvk/core/TransportConstants.h"
#include "wire/Endian.h"
#include "wire/Layout.h"

namespace qvk::commands::scsi {

namespace {

// Every decoded CDB line: label (ending in "0x"), hexadecimal, decimal.
using core::strings::appendHexField;

// Lines "  CDB <first> (<what>):" to "  CDB <last> ...", one per byte; the labels are
// passed in full so that their padding stays exactly as printed.
void appendBytes(std::string& text, const uint8_t* cdb, uint32_t first, std::initializer_list<const char*> labels)
{
    // The index starts at first and moves on once per label, so first 2 with four labels prints
    // cdb[2] to cdb[5]; the caller keeps first plus the label count within the CDB length.
    uint32_t index = first;
    for (const char* label : labels) {
        appendHexField(text, label, cdb[index++], 2);
    }
}

void decodeOpCode(std::string& text, const uint8_t* cdb)
{
    // The whole byte comes first, then the command code and group code split out by the wire
    // helpers, the group code as a single hex digit.
    appendHexField(text, "  CDB 0 (Op Code):     0x", cdb[0], 2);
    appendHexField(text, "    Command Code:      0x", wire::scsi::commandCode(cdb[0]), 2);
    appendHexField(text, "    Group Code:        0x", wire::scsi::groupCode(cdb[0]), 1);
}

void decode6(std::string& text, const uint8_t* cdb)
{
    // The combined address line is printed with six hex digits from the block's accessor, after
    // the per-byte lines it is built from.
    const auto fields = wire::readPrefix<wire::scsi::Cdb6>(cdb, sizeof(wire::scsi::Cdb6));
    appendHexField(text, "  CDB 1 (Misc/LBA):    0x", fields.byte1, 2);
    appendHexField(text, "    Misc CDB Info:     0x", fields.miscInfo(), 1);
    appendHexField(text, "  CDB 2 (LBA):         0x", cdb[2], 2);
    appendHexField(text, "  CDB 3 (LBA):         0x", cdb[3], 2);
    appendHexField(text, "    Log Block Addr:    0x", fields.logicalBlockAddress(), 6);
    appendHexField(text, "  CDB 4 (Alloc Len):   0x", fields.length, 2);
    appendHexField(text, "  CDB 5 (Control):     0x", fields.control, 2);
}

// The 10- and 12-byte shapes share bytes 0 to 5.
void decode10or12(std::string& text, const uint8_t* cdb, uint32_t length)
{
    // The 10-byte layout is read even for a 12-byte CDB because bytes 0 to 5 lie the same in both;
    // for 12 bytes the rest is read again through the 12-byte layout.
    const auto head = wire::readPrefix<wire::scsi::Cdb10>(cdb, sizeof(wire::scsi::Cdb10));
    appendHexField(text, "  CDB 1 (Misc/SerAct): 0x", head.byte1, 2);
    appendHexField(text, "    Misc CDB Info:     0x", head.miscHigh(), 1);
    appendHexField(text, "    Serv Action:       0x", head.serviceAction(), 2);
    appendBytes(text, cdb, 2,
                {"  CDB 2 (LBA):         0x", "  CDB 3 (LBA):         0x", "  CDB 4 (LBA):         0x",
                 "  CDB 5 (LBA):         0x"});
    appendHexField(text, "    Log Block Addr:    0x", head.logicalBlockAddress, 8);
    // decodeCdb only sends lengths 10 and 12 here, so the else branch is always the 12-byte shape.
    if (length == 10) {
        appendHexField(text, "  CDB 6 (Misc Info):   0x", head.miscInfo, 2);
        appendBytes(text, cdb, 7, {"  CDB 7 (Alloc Len):   0x", "  CDB 8 (Alloc Len):   0x"});
        appendHexField(text, "    Alloc Length:      0x", head.length, 4);
        appendHexField(text, "  CDB 9 (Control):     0x", head.control, 2);
    } else {
        const auto fields = wire::readPrefix<wire::scsi::Cdb12>(cdb, sizeof(wire::scsi::Cdb12));
        appendBytes(text, cdb, 6,
                    {"  CDB 6 (Alloc Len):   0x", "  CDB 7 (Alloc Len):   0x", "  CDB 8 (Alloc Len):   0x",
                     "  CDB 9 (Alloc Len):   0x"});
        appendHexField(text, "    Alloc Length:      0x", fields.length, 8);
        appendHexField(text, "  CDB 10 (Misc Info):  0x", fields.miscInfo, 2);
        appendHexField(text, "  CDB 11 (Control):    0x", fields.control, 2);
    }
}

void decode16(std::string& text, const uint8_t* cdb)
{
    // The 16-byte shape has an eight-byte address (16 hex digits) and a four-byte allocation
    // length (8 hex digits), each printed after its separate bytes.
    const auto fields = wire::readPrefix<wire::scsi::Cdb16>(cdb, sizeof(wire::scsi::Cdb16));
    appendHexField(text, "  CDB 1 (Misc/SerAct): 0x", fields.byte1, 2);
    appendHexField(text, "    Misc CDB Info:     0x", fields.byte1, 2);
    appendBytes(text, cdb, 2,
                {"  CDB 2 (LBA):         0x", "  CDB 3 (LBA):         0x", "  CDB 4 (LBA):         0x",
                 "  CDB 5 (LBA):         0x", "  CDB 6 (LBA):         0x", "  CDB 7 (LBA):         0x",
                 "  CDB 8 (LBA):         0x", "  CDB 9 (LBA):         0x"});
    appendHexField(text, "    Log Block Addr:    0x", fields.logicalBlockAddress, 16);
    appendBytes(text, cdb, 10,
                {"  CDB 10 (Alloc Len):  0x", "  CDB 11 (Alloc Len):  0x", "  CDB 12 (Alloc Len):  0x",
                 "  CDB 13 (Alloc Len):  0x"});
    appendHexField(text, "    Alloc Length:      0x", fields.length, 8);
    appendHexField(text, "  CDB 14 (Misc Info):  0x", fields.miscInfo, 2);
    appendHexField(text, "  CDB 15 (Control):    0x", fields.control, 2);
}

void decode32(std::string& text, const uint8_t* cdb)
{
    // In the 32-byte layout byte 1 is the control byte, and the combined service action, address,
    // misc info and length lines each follow the bytes they span.
    const auto fields = wire::readPrefix<wire::scsi::Cdb32>(cdb, sizeof(wire::scsi::Cdb32));
    appendHexField(text, "  CDB 1 (Control):     0x", fields.control, 2);
    appendBytes(text, cdb, 2,
                {"  CDB 2 (CDB Info):    0x", "  CDB 3 (CDB Info):    0x", "  CDB 4 (CDB Info):    0x",
                 "  CDB 5 (CDB Info):    0x", "  CDB 6 (CDB Info):    0x"});
    appendHexField(text, "  CDB 7 (Add CDB Len): 0x", fields.additionalLength, 2);
    appendBytes(text, cdb, 8, {"  CDB 8 (Serv Action): 0x", "  CDB 9 (Serv Action): 0x"});
    appendHexField(text, "    Service Action:    0x", fields.serviceAction, 4);
    appendHexField(text, "  CDB 10:              0x", fields.byte10, 2);
    // Byte 10 is printed whole and then split into its bit groups, each a single hex digit.
    appendHexField(text, "    Misc Info (Low):   0x", fields.miscLow(), 1);
    appendHexField(text, "    Forced Unit Acc:   0x", fields.forceUnitAccess(), 1);
    appendHexField(text, "    Disable Page Out:  0x", fields.disablePageOut(), 1);
    appendHexField(text, "    Misc Info (high):  0x", fields.miscHigh(), 1);
    appendHexField(text, "  CDB 11 (Misc Info):  0x", fields.miscInfo, 2);
    appendBytes(text, cdb, 12,
                {"  CDB 12 (LBA):        0x", "  CDB 13 (LBA):        0x", "  CDB 14 (LBA):        0x",
                 "  CDB 15 (LBA):        0x", "  CDB 16 (LBA):        0x", "  CDB 17 (LBA):        0x",
                 "  CDB 18 (LBA):        0x", "  CDB 19 (LBA):        0x"});
    appendHexField(text, "    Log Block Addr:    0x", fields.logicalBlockAddress, 16);
    appendBytes(text, cdb, 20,
                {"  CDB 20 (Misc Info):  0x", "  CDB 21 (Misc Info):  0x", "  CDB 22 (Misc Info):  0x",
                 "  CDB 23 (Misc Info):  0x", "  CDB 24 (Misc Info):  0x", "  CDB 25 (Misc Info):  0x",
                 "  CDB 26 (Misc Info):  0x", "  CDB 27 (Misc Info):  0x"});
    appendHexField(text, "    Misc CDB Info:     0x", fields.miscCdbInfo, 16);
    appendBytes(text, cdb, 28,
                {"  CDB 28 (Alloc Len):  0x", "  CDB 29 (Alloc Len):  0x", "  CDB 30 (Alloc Len):  0x",
                 "  CDB 31 (Alloc Len):  0x"});
    appendHexField(text, "    Alloc Length:      0x", fields.length, 8);
}

// PROTOCOL: DMA, PIO Data-In, PIO Data-Out, Execute Device Diagnostic or Non-data, the
// first that applies. Byte 2: the direction, the length in blocks of the COUNT field,
// and CK_COND so that the device returns the ATA registers in its sense data.
void setAtaPassThroughHeader(wire::scsi::AtaPassThroughHeader& header, const ata::Command& command)
{
    namespace protocol = wire::scsi::ata_protocol;
    namespace transfer = wire::scsi::ata_transfer;
    // The first true flag picks the protocol: a command with both dma and dataIn gets DMA, and one
    // with no flag set gets non-data.
    header.setProtocol(command.dma                ? protocol::dma
                       : command.dataIn           ? protocol::pioDataIn
                       : command.dataOut          ? protocol::pioDataOut
                       : command.deviceDiagnostic ? protocol::executeDeviceDiagnostic
                                                  : protocol::nonData);
    // Bits are ORed in, so a bit set earlier, such as the extend bit of the 16-byte form, stays. A
    // write gets only the length bits; anything neither write nor dataNone also gets fromDevice; a
    // dataNone command gets no length bits at all.
    if (command.dataOut) {
        header.transferByte |= transfer::lengthInBlocks | transfer::lengthInCount;
    } else if (!command.dataNone) {
        header.transferByte |= transfer::fromDevice | transfer::lengthInBlocks | transfer::lengthInCount;
    }
    // Set on every translated command, whatever its direction.
    header.transferByte |= transfer::checkCondition;
}

// The decoded lines are chosen by the CDB length alone, never by the operation code.
std::string decodeCdb(const uint8_t* cdb, uint32_t length)
{
    std::string text;
    // A CDB shorter than six bytes gives no decoded lines at all.
    if (length < 6) {
        return text;
    }
    decodeOpCode(text, cdb);
    switch (length) {
    case 6:
        decode6(text, cdb);
        break;
    case 10:
    case 12:
        decode10or12(text, cdb, length);
        break;
    case 16:
        decode16(text, cdb);
        break;
    case 32:
        decode32(text, cdb);
        break;
    default:
        // Any other length, for example 8, prints only the operation code and byte 1.
        appendHexField(text, "  CDB 1 (Misc/SerAct): 0x", cdb[1], 2);
        break;
    }
    return text;
}

} // namespace

Command::Command(std::string name) : core::Command(constants::COMMAND_SET_SCSI, std::move(name)) {}

std::unique_ptr<core::Command> Command::clone() const
{
    // The copy constructor runs, not the leaf's constructor, so the clone holds the CDB as it is
    // now rather than the leaf's defaults.
    return std::unique_ptr<core::Command>(new Command(*this));
}

void Command::copyFrom(const Command& other)
{
    *this = other;
}

std::string Command::toString() const
{
    std::string text = getName();
    text += "\n";
    text += core::strings::hexDump(cdb.data(), cdb.size(), 8);
    text += "\n";
    // The heading states the actual CDB size, for example "Typical 12-byte CDB" for a
    // SecurityProtocolIn.
    text += "\nSCSI Command Descriptor Block (Typical ";
    text += core::strings::uint64ToString(cdb.size());
    text += "-byte CDB):\n";
    text += decodeCdb(cdb.data(), cdb.size());
    text += "\nFlags:\n";
    core::strings::appendBoolField(text, "  Data In   (From Drive)    : ", dataIn);
    core::strings::appendBoolField(text, "  Data Out    (To Drive)    : ", dataOut);
    core::strings::appendBoolField(text, "  Data None                 : ", dataNone);
    return text;
}

std::unique_ptr<core::xml::XmlObject> Command::toXmlObject() const
{
    auto object = core::record_xml::commandObject(*this);
    // The CDB bytes, lba and both length fields are added to the common command object.
    object->properties.push_back(core::record_xml::payload("cdb", cdb));
    object->properties.push_back(core::record_xml::uint64("lba", lba));
    object->properties.push_back(core::record_xml::uint32("transferBlocks", transferBlocks));
    object->properties.push_back(core::record_xml::uint64("transferBytes", transferBytes));
    return object;
}

std::unique_ptr<Command> Command::createFromATA(const ata::Command& ataCommand)
{
    const ata::TaskFile& current = ataCommand.currentTaskFile;
    const ata::TaskFile& previous = ataCommand.previousTaskFile;
    const bool dataPhase = ataCommand.dataIn || ataCommand.dataOut;

    core::Payload bytes;
    // A 48-bit ATA command needs the previous task file as well, which only the 16-byte
    // pass-through carries.
    if (ataCommand.extended) {
        wire::scsi::AtaPassThrough16 cdb;
        cdb.setRegisters(current, previous);
        // The highest address byte goes only with a non-data command.
        if (!ataCommand.dataNone) {
            cdb.previousLbaHigh = 0x00;
        }
        // The control byte of the CDB is taken from the current task file's reserved field.
        cdb.control = current.reserved;
        // The COUNT field is filled from transferBlocks only when the task files give no count
        // themselves and the command moves data.
        if (dataPhase && previous.sectorCount == 0 && current.sectorCount == 0) {
            if (ataCommand.transferBlocks > 0xFFFF) {
                QVK_LOG_WARNING << "The ATA-SCSI command wants to send more than 0xFFFF bytes "
                                   "of data. Chopping it down";
            }
            // Example: transferBlocks 0x12345 logs the warning and gives sectorCount 0x45 and
            // previousSectorCount 0x23; the top part is lost.
            cdb.sectorCount = static_cast<uint8_t>(ataCommand.transferBlocks);
            cdb.previousSectorCount = static_cast<uint8_t>(ataCommand.transferBlocks >> 8);
        }
        // Set before setAtaPassThroughHeader, whose ORs keep it.
        cdb.header.setExtend(true);
        setAtaPassThroughHeader(cdb.header, ataCommand);
        // The CDB is copied byte for byte from the wire struct into a new payload.
        bytes = core::Payload(&cdb, sizeof(cdb));
    } else {
        wire::scsi::AtaPassThrough12 cdb;
        cdb.setRegisters(current);
        cdb.control = current.reserved;
        if (dataPhase && current.sectorCount == 0) {
            if (ataCommand.transferBlocks > 0xFF) {
                QVK_LOG_WARNING << "The ATA-SCSI command wants to send more than 0xFF bytes of "
                                   "data. Chopping it down";
            }
            // Example: transferBlocks 0x100 logs the warning and leaves sectorCount 0x00.
            cdb.sectorCount = static_cast<uint8_t>(ataCommand.transferBlocks);
        }
        setAtaPassThroughHeader(cdb.header, ataCommand);
        bytes = core::Payload(&cdb, sizeof(cdb));
    }

    std::unique_ptr<Command> result;
    // dataIn is tested first, so a record with both direction flags becomes a ReadCommand; a
    // non-data result keeps transferBlocks 0 from its constructor.
    if (ataCommand.dataIn) {
        result = std::make_unique<ReadCommand>(ataCommand.getName());
        result->transferBlocks = ataCommand.transferBlocks;
    } else if (ataCommand.dataOut) {
        result = std::make_unique<WriteCommand>(ataCommand.getName());
        result->transferBlocks = ataCommand.transferBlocks;
    } else {
        result = std::make_unique<NonDataCommand>(ataCommand.getName());
    }
    result->cdb = bytes;
    if (ataCommand.transferBlockBytes != 0 && result->transferBlocks != 0) {
        // Blocks of a fixed size, not the device's sectors.
        result->transferBytes = uint64_t{result->transferBlocks} * ataCommand.transferBlockBytes;
        result->transferBlocks = 0;
    }
    return result;
}

void Command::setSecurityProtocolTransferLength(uint32_t length)
{
    using wire::scsi::SecurityProtocol;
    // The offset of the length field inside the SECURITY PROTOCOL layout, used both for the bounds
    // test and for the store.
    constexpr uint32_t lengthOffset = offsetof(SecurityProtocol, transferLength);
    // The bounds test comes first so that a short CDB is refused with nothing changed.
    cdb.at(lengthOffset + sizeof(SecurityProtocol::transferLength) - 1);
    // 64-bit arithmetic: rounding a length near 4 GiB up to whole blocks must not wrap.
    uint64_t field = length;
    uint64_t bytes = length;
    // Example: length 1000 with INC_512 set gives field 2 and 1024 bytes; without it both stay
    // 1000. Length FFFFFFFFh with INC_512 gives field 800000h and 4 GiB, which needs the 64-bit
    // bytes.
    if ((cdb.at(offsetof(SecurityProtocol, flags)) & SecurityProtocol::inc512Bit) != 0) {
        field = (static_cast<uint64_t>(length) + 511) / 512;
        bytes = field * 512;
    }
    // The field is written big-endian over its full width, so field 2 becomes the bytes 00 00 00
    // 02.
    wire::storeBigEndian(cdb.data() + lengthOffset, sizeof(SecurityProtocol::transferLength), field);
    // transferBytes always follows the field, rounded up to whole blocks when INC_512 is set.
    transferBytes = bytes;
}

NonDataCommand::NonDataCommand(std::string name) : Command(std::move(name))
{
    // Both lengths are cleared so that a non-data command asks for no data.
    dataNone = true;
    transferBlocks = 0;
    transferBytes = 0;
}

ReadCommand::ReadCommand(std::string name) : Command(std::move(name))
{
    // Only the direction is set; the leaf or the user supplies the CDB and length.
    dataIn = true;
}

WriteCommand::WriteCommand(std::string name) : Command(std::move(name))
{
    dataOut = true;
}

Inquiry::Inquiry() : ReadCommand("Inquiry")
{
    // A default INQUIRY block; the user fills in EVPD, page code, allocation length and
    // transferBytes afterwards.
    setCdb(wire::scsi::Inquiry{});
}

ReadCapacity10::ReadCapacity10() : ReadCommand("ReadCapacity10")
{
    setCdb(wire::scsi::ReadCapacity10{});
    // READ CAPACITY (10) always returns 8 bytes, so the length is fixed here in bytes.
    transferBytes = 8;
}

ReadCapacity16::ReadCapacity16() : ReadCommand("ReadCapacity16")
{
    wire::scsi::ReadCapacity16 block;
    // Set before setCdb because setCdb copies the block; a later change to the block would not
    // reach the CDB.
    block.allocationLength = 32;
    setCdb(block);
    transferBytes = block.allocationLength;
}

RequestSense::RequestSense() : ReadCommand("RequestSense")
{
    wire::scsi::RequestSense block;
    block.allocationLength = 0xFF;
    setCdb(block);
    // The length is one block, times the device's sector size, not the 255 bytes of the allocation
    // length.
    transferBlocks = 1;
}

SecurityProtocolIn::SecurityProtocolIn() : ReadCommand("SecurityProtocolIn")
{
    wire::scsi::SecurityProtocol block;
    // Only the operation code distinguishes IN from OUT; the length is set later through
    // setSecurityProtocolTransferLength.
    block.operationCode = wire::scsi::opcode::securityProtocolIn;
    setCdb(block);
}

SecurityProtocolOut::SecurityProtocolOut() : WriteCommand("SecurityProtocolOut")
{
    wire::scsi::SecurityProtocol block;
    block.operationCode = wire::scsi::opcode::securityProtocolOut;
    setCdb(block);
}

WriteBuffer::WriteBuffer() : WriteCommand("WriteBuffer")
{
    // The per-chunk fields are written by the user after construction.
    setCdb(wire::scsi::WriteBuffer{});
}

} // namespace qvk::commands::scsi
