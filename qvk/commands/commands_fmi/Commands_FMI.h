#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "qvk/core/Command.h"

namespace qvk::commands::fmi {

#pragma pack(push, 1)
// The mailbox command register the host writes to an NVDIMM module: 8 bytes,
// little-endian, bit 0 the least significant bit of byte 0.
struct MailboxCommand {
    uint32_t opcodeSpecific1 = 0;        // bits 0-31
    uint8_t opcode = 0;                  // bits 32-39
    uint8_t subOpcode = 0;               // bits 40-47
    uint16_t doorbell : 1 = 1;           // bit 48
    uint16_t commandOrigin : 1 = 0;      // bit 49
    uint16_t opcodeSpecific2 : 14 = 0;   // bits 50-63

    const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(this); }
    uint8_t* bytes() { return reinterpret_cast<uint8_t*>(this); }

    // One line per field: label, decimal and hexadecimal value.
    std::string toString() const;
};
#pragma pack(pop)
static_assert(sizeof(MailboxCommand) == 8);
static_assert(offsetof(MailboxCommand, opcode) == 4);
static_assert(offsetof(MailboxCommand, subOpcode) == 5);

// Bits 0-1 of OpcodeSpecific1 of an UpdateFirmware chunk: the transfer phase.
enum class TransferPhase : uint32_t { First = 0, Middle = 1, Last = 2 };

// One command of the NVDIMM firmware interface. Data sent to the module travel
// beside the command as the payload; a clone is always of this class.
class Command : public core::Command {
public:
    explicit Command(std::string name);
    ~Command() override;

    std::unique_ptr<core::Command> clone() const override;
    std::string toString() const override;
    std::unique_ptr<core::xml::XmlObject> toXmlObject() const override;
    using core::Command::copyFrom;
    // Copies the register, transferBytes and the four flags, then the command set
    // and name.
    virtual void copyFrom(const Command& other);

    uint32_t getTransferBytes() const { return transferBytes; }

    bool dataIn = false;    // module to host
    bool dataOut = false;   // host to module
    bool dataBi = false;
    bool dataNone = false;
    MailboxCommand mailboxCommand;
    // Data bytes that belong to the command; the fmi::msft path carries at most 512.
    uint32_t transferBytes = 0;
};

// "Flags:" and one line per direction flag.
std::string flagsToString(const Command& command);

class NonDataCommand : public Command {
public:
    explicit NonDataCommand(std::string name);
};

class ReadCommand : public Command {
public:
    explicit ReadCommand(std::string name);
};

class WriteCommand : public Command {
public:
    explicit WriteCommand(std::string name);
};

class Identify : public ReadCommand {
public:
    Identify();
};

// The caller sets the SubOpcode (01h reads the firmware image information).
class GetLogPage : public ReadCommand {
public:
    GetLogPage();
};

// One chunk of a firmware image, at most 512 bytes. OpcodeSpecific1 carries the
// transfer phase in bits 0-1 (TransferPhase) and the packet number in bits 16-31;
// the 16-bit packet number addresses at most 65536 chunks (32 MiB of image).
class UpdateFirmware : public WriteCommand {
public:
    UpdateFirmware();

    static constexpr uint32_t kChunkBytes = 512;
    static constexpr uint64_t kMaximumImageBytes = uint64_t{65536} * kChunkBytes;

    void setTransferPhase(TransferPhase phase);
    void setPacketNumber(uint16_t packetNumber);
};

class ActivateFirmware : public NonDataCommand {
public:
    ActivateFirmware();
};

} // namespace qvk::commands::fmi
