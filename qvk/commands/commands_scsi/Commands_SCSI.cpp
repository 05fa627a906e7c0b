#include "qvk/commands/commands_scsi/Commands_SCSI.h"

#include <initializer_list>
#include <utility>

#include "qvk/commands/RecordXml.h"
#include "qvk/commands/commands_ata/Commands_ATA.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Strings.h"
#include "qvk/core/TransportConstants.h"

namespace qvk::commands::scsi {

namespace {

// Every decoded CDB line: label (ending in "0x"), hexadecimal, decimal.
using core::strings::appendHexField;

uint64_t bigEndian(const uint8_t* bytes, uint32_t count) {
    uint64_t value = 0;
    for (uint32_t index = 0; index < count; ++index) {
        value = (value << 8) | bytes[index];
    }
    return value;
}

// Lines "  CDB <first> (<what>):" to "  CDB <last> ...", one per byte; the labels are
// passed in full so that their padding stays exactly as printed.
void appendBytes(std::string& text, const uint8_t* cdb, uint32_t first,
                 std::initializer_list<const char*> labels) {
    uint32_t index = first;
    for (const char* label : labels) {
        appendHexField(text, label, cdb[index++], 2);
    }
}

void decodeOpCode(std::string& text, const uint8_t* cdb) {
    appendHexField(text, "  CDB 0 (Op Code):     0x", cdb[0], 2);
    appendHexField(text, "    Command Code:      0x", cdb[0] & 0x1F, 2);
    appendHexField(text, "    Group Code:        0x", cdb[0] >> 5, 1);
}

void decode6(std::string& text, const uint8_t* cdb) {
    appendHexField(text, "  CDB 1 (Misc/LBA):    0x", cdb[1], 2);
    appendHexField(text, "    Misc CDB Info:     0x", cdb[1] >> 5, 1);
    appendHexField(text, "  CDB 2 (LBA):         0x", cdb[2], 2);
    appendHexField(text, "  CDB 3 (LBA):         0x", cdb[3], 2);
    appendHexField(text, "    Log Block Addr:    0x",
                (static_cast<uint64_t>(cdb[1] & 0x1F) << 16) | (cdb[2] << 8) | cdb[3], 6);
    appendHexField(text, "  CDB 4 (Alloc Len):   0x", cdb[4], 2);
    appendHexField(text, "  CDB 5 (Control):     0x", cdb[5], 2);
}

void decode10or12(std::string& text, const uint8_t* cdb, uint32_t length) {
    appendHexField(text, "  CDB 1 (Misc/SerAct): 0x", cdb[1], 2);
    appendHexField(text, "    Misc CDB Info:     0x", cdb[1] >> 5, 1);
    appendHexField(text, "    Serv Action:       0x", cdb[1] & 0x1F, 2);
    appendBytes(text, cdb, 2,
                {"  CDB 2 (LBA):         0x", "  CDB 3 (LBA):         0x",
                 "  CDB 4 (LBA):         0x", "  CDB 5 (LBA):         0x"});
    appendHexField(text, "    Log Block Addr:    0x", bigEndian(cdb + 2, 4), 8);
    if (length == 10) {
        appendHexField(text, "  CDB 6 (Misc Info):   0x", cdb[6], 2);
        appendBytes(text, cdb, 7, {"  CDB 7 (Alloc Len):   0x", "  CDB 8 (Alloc Len):   0x"});
        appendHexField(text, "    Alloc Length:      0x", bigEndian(cdb + 7, 2), 4);
        appendHexField(text, "  CDB 9 (Control):     0x", cdb[9], 2);
    } else {
        appendBytes(text, cdb, 6,
                    {"  CDB 6 (Alloc Len):   0x", "  CDB 7 (Alloc Len):   0x",
                     "  CDB 8 (Alloc Len):   0x", "  CDB 9 (Alloc Len):   0x"});
        appendHexField(text, "    Alloc Length:      0x", bigEndian(cdb + 6, 4), 8);
        appendHexField(text, "  CDB 10 (Misc Info):  0x", cdb[10], 2);
        appendHexField(text, "  CDB 11 (Control):    0x", cdb[11], 2);
    }
}

void decode16(std::string& text, const uint8_t* cdb) {
    appendHexField(text, "  CDB 1 (Misc/SerAct): 0x", cdb[1], 2);
    appendHexField(text, "    Misc CDB Info:     0x", cdb[1], 2);
    appendBytes(text, cdb, 2,
                {"  CDB 2 (LBA):         0x", "  CDB 3 (LBA):         0x",
                 "  CDB 4 (LBA):         0x", "  CDB 5 (LBA):         0x",
                 "  CDB 6 (LBA):         0x", "  CDB 7 (LBA):         0x",
                 "  CDB 8 (LBA):         0x", "  CDB 9 (LBA):         0x"});
    appendHexField(text, "    Log Block Addr:    0x", bigEndian(cdb + 2, 8), 16);
    appendBytes(text, cdb, 10,
                {"  CDB 10 (Alloc Len):  0x", "  CDB 11 (Alloc Len):  0x",
                 "  CDB 12 (Alloc Len):  0x", "  CDB 13 (Alloc Len):  0x"});
    appendHexField(text, "    Alloc Length:      0x", bigEndian(cdb + 10, 4), 8);
    appendHexField(text, "  CDB 14 (Misc Info):  0x", cdb[14], 2);
    appendHexField(text, "  CDB 15 (Control):    0x", cdb[15], 2);
}

void decode32(std::string& text, const uint8_t* cdb) {
    appendHexField(text, "  CDB 1 (Control):     0x", cdb[1], 2);
    appendBytes(text, cdb, 2,
                {"  CDB 2 (CDB Info):    0x", "  CDB 3 (CDB Info):    0x",
                 "  CDB 4 (CDB Info):    0x", "  CDB 5 (CDB Info):    0x",
                 "  CDB 6 (CDB Info):    0x"});
    appendHexField(text, "  CDB 7 (Add CDB Len): 0x", cdb[7], 2);
    appendBytes(text, cdb, 8, {"  CDB 8 (Serv Action): 0x", "  CDB 9 (Serv Action): 0x"});
    appendHexField(text, "    Service Action:    0x", bigEndian(cdb + 8, 2), 4);
    appendHexField(text, "  CDB 10:              0x", cdb[10], 2);
    appendHexField(text, "    Misc Info (Low):   0x", cdb[10] & 0x07, 1);
    appendHexField(text, "    Forced Unit Acc:   0x", (cdb[10] >> 3) & 0x01, 1);
    appendHexField(text, "    Disable Page Out:  0x", (cdb[10] >> 4) & 0x01, 1);
    appendHexField(text, "    Misc Info (high):  0x", cdb[10] >> 5, 1);
    appendHexField(text, "  CDB 11 (Misc Info):  0x", cdb[11], 2);
    appendBytes(text, cdb, 12,
                {"  CDB 12 (LBA):        0x", "  CDB 13 (LBA):        0x",
                 "  CDB 14 (LBA):        0x", "  CDB 15 (LBA):        0x",
                 "  CDB 16 (LBA):        0x", "  CDB 17 (LBA):        0x",
                 "  CDB 18 (LBA):        0x", "  CDB 19 (LBA):        0x"});
    appendHexField(text, "    Log Block Addr:    0x", bigEndian(cdb + 12, 8), 16);
    appendBytes(text, cdb, 20,
                {"  CDB 20 (Misc Info):  0x", "  CDB 21 (Misc Info):  0x",
                 "  CDB 22 (Misc Info):  0x", "  CDB 23 (Misc Info):  0x",
                 "  CDB 24 (Misc Info):  0x", "  CDB 25 (Misc Info):  0x",
                 "  CDB 26 (Misc Info):  0x", "  CDB 27 (Misc Info):  0x"});
    appendHexField(text, "    Misc CDB Info:     0x", bigEndian(cdb + 20, 8), 16);
    appendBytes(text, cdb, 28,
                {"  CDB 28 (Alloc Len):  0x", "  CDB 29 (Alloc Len):  0x",
                 "  CDB 30 (Alloc Len):  0x", "  CDB 31 (Alloc Len):  0x"});
    appendHexField(text, "    Alloc Length:      0x", bigEndian(cdb + 28, 4), 8);
}

// The decoded lines are chosen by the CDB length alone, never by the operation code.
std::string decodeCdb(const uint8_t* cdb, uint32_t length) {
    std::string text;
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
        appendHexField(text, "  CDB 1 (Misc/SerAct): 0x", cdb[1], 2);
        break;
    }
    return text;
}

} // namespace

Command::Command(std::string name) : core::Command(constants::COMMAND_SET_SCSI, std::move(name)) {}

Command::~Command() = default;

std::unique_ptr<core::Command> Command::clone() const {
    auto copy = std::make_unique<Command>(getName());
    copy->copyFrom(*this);
    return copy;
}

void Command::copyFrom(const Command& other) {
    cdb = other.cdb;
    dataIn = other.dataIn;
    dataOut = other.dataOut;
    dataNone = other.dataNone;
    lba = other.lba;
    transferBlocks = other.transferBlocks;
    transferBytes = other.transferBytes;
    core::Command::copyFrom(other);
}

void Command::makeCdb(uint32_t length, uint8_t operationCode) {
    cdb = core::Payload(length);
    cdb.at(0) = operationCode;
}

std::string Command::toString() const {
    std::string text = getName();
    text += "\n";
    text += core::strings::hexDump(cdb.data(), cdb.size(), 8);
    text += "\n";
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

std::unique_ptr<core::xml::XmlObject> Command::toXmlObject() const {
    auto object = record_xml::commandObject(*this);
    object->properties.push_back(record_xml::payload("cdb", cdb));
    object->properties.push_back(record_xml::uint64("lba", lba));
    object->properties.push_back(record_xml::uint32("transferBlocks", transferBlocks));
    object->properties.push_back(record_xml::uint64("transferBytes", transferBytes));
    return object;
}

std::unique_ptr<Command> Command::createFromATA(const ata::Command& ataCommand) {
    const ata::TaskFile& current = ataCommand.currentTaskFile;
    const ata::TaskFile& previous = ataCommand.previousTaskFile;
    const bool dataPhase = ataCommand.dataIn || ataCommand.dataOut;

    core::Payload bytes;
    if (ataCommand.extended) {
        bytes = core::Payload(16);
        uint8_t* cdb = bytes.data();
        cdb[0] = 0x85;
        cdb[1] = 0x01;  // EXTEND
        cdb[3] = previous.feature;
        cdb[4] = current.feature;
        cdb[5] = previous.sectorCount;
        cdb[6] = current.sectorCount;
        cdb[7] = previous.lbaLow;
        cdb[8] = current.lbaLow;
        cdb[9] = previous.lbaMid;
        cdb[10] = current.lbaMid;
        cdb[11] = ataCommand.dataNone ? previous.lbaHigh : 0x00;
        cdb[12] = current.lbaHigh;
        cdb[13] = current.device;
        cdb[14] = current.command;
        cdb[15] = current.reserved;
        if (dataPhase && previous.sectorCount == 0 && current.sectorCount == 0) {
            if (ataCommand.transferBlocks > 0xFFFF) {
                QVK_LOG_WARNING << "The ATA-SCSI command wants to send more than 0xFFFF bytes "
                                   "of data. Chopping it down";
            }
            cdb[6] = static_cast<uint8_t>(ataCommand.transferBlocks);
            cdb[5] = static_cast<uint8_t>(ataCommand.transferBlocks >> 8);
        }
    } else {
        bytes = core::Payload(12);
        uint8_t* cdb = bytes.data();
        cdb[0] = 0xA1;
        cdb[3] = current.feature;
        cdb[4] = current.sectorCount;
        cdb[5] = current.lbaLow;
        cdb[6] = current.lbaMid;
        cdb[7] = current.lbaHigh;
        cdb[8] = current.device;
        cdb[9] = current.command;
        cdb[11] = current.reserved;
        if (dataPhase && current.sectorCount == 0) {
            if (ataCommand.transferBlocks > 0xFF) {
                QVK_LOG_WARNING << "The ATA-SCSI command wants to send more than 0xFF bytes of "
                                   "data. Chopping it down";
            }
            cdb[4] = static_cast<uint8_t>(ataCommand.transferBlocks);
        }
    }

    // PROTOCOL (byte 1 bits 4:1): DMA, PIO Data-In, PIO Data-Out, Execute Device
    // Diagnostic or Non-data, the first that applies.
    uint8_t* cdb = bytes.data();
    if (ataCommand.dma) {
        cdb[1] |= 0x0C;
    } else if (ataCommand.dataIn) {
        cdb[1] |= 0x08;
    } else if (ataCommand.dataOut) {
        cdb[1] |= 0x0A;
    } else if (ataCommand.deviceDiagnostic) {
        cdb[1] |= 0x10;
    } else {
        cdb[1] |= 0x06;
    }

    if (ataCommand.dataOut) {
        cdb[2] |= 0x06;  // T_DIR to the device, BYT_BLOK, T_LENGTH in COUNT
    } else if (!ataCommand.dataNone) {
        cdb[2] |= 0x0E;  // T_DIR from the device, BYT_BLOK, T_LENGTH in COUNT
    }
    cdb[2] |= 0x20;  // CK_COND: the registers come back in the sense data

    std::unique_ptr<Command> result;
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
    return result;
}

void Command::setSecurityProtocolTransferLength(uint32_t length) {
    // The bounds test comes first so that a short CDB is refused with nothing changed.
    uint8_t& lastByte = cdb.at(9);
    // 64-bit arithmetic: rounding a length near 4 GiB up to whole blocks must not wrap.
    uint64_t field = length;
    uint64_t bytes = length;
    if ((cdb.at(4) & 0x80) != 0) {
        field = (static_cast<uint64_t>(length) + 511) / 512;
        bytes = field * 512;
    }
    cdb.at(6) = static_cast<uint8_t>(field >> 24);
    cdb.at(7) = static_cast<uint8_t>(field >> 16);
    cdb.at(8) = static_cast<uint8_t>(field >> 8);
    lastByte = static_cast<uint8_t>(field);
    transferBytes = bytes;
}

NonDataCommand::NonDataCommand(std::string name) : Command(std::move(name)) {
    dataNone = true;
    transferBlocks = 0;
    transferBytes = 0;
}
NonDataCommand::~NonDataCommand() = default;

ReadCommand::ReadCommand(std::string name) : Command(std::move(name)) { dataIn = true; }
ReadCommand::~ReadCommand() = default;

WriteCommand::WriteCommand(std::string name) : Command(std::move(name)) { dataOut = true; }
WriteCommand::~WriteCommand() = default;

Inquiry::Inquiry() : ReadCommand("Inquiry") { makeCdb(6, 0x12); }
Inquiry::~Inquiry() = default;

ReadCapacity10::ReadCapacity10() : ReadCommand("ReadCapacity10") {
    makeCdb(10, 0x25);
    transferBytes = 8;
}
ReadCapacity10::~ReadCapacity10() = default;

ReadCapacity16::ReadCapacity16() : ReadCommand("ReadCapacity16") {
    makeCdb(16, 0x9E);
    cdb.at(1) = 0x10;
    cdb.at(13) = 0x20;
    transferBytes = 32;
}
ReadCapacity16::~ReadCapacity16() = default;

RequestSense::RequestSense() : ReadCommand("RequestSense") {
    makeCdb(6, 0x03);
    cdb.at(4) = 0xFF;
    transferBlocks = 1;
}
RequestSense::~RequestSense() = default;

SecurityProtocolIn::SecurityProtocolIn() : ReadCommand("SecurityProtocolIn") {
    makeCdb(12, 0xA2);
}
SecurityProtocolIn::~SecurityProtocolIn() = default;

SecurityProtocolOut::SecurityProtocolOut() : WriteCommand("SecurityProtocolOut") {
    makeCdb(12, 0xB5);
}
SecurityProtocolOut::~SecurityProtocolOut() = default;

WriteBuffer::WriteBuffer() : WriteCommand("WriteBuffer") { makeCdb(10, 0x3B); }
WriteBuffer::~WriteBuffer() = default;

} // namespace qvk::commands::scsi
