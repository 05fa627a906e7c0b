#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "qvk/core/Command.h"
#include "wire/fmi/Mailbox.h"

namespace qvk::commands::fmi {

// The mailbox command register the host writes to an NVDIMM module. A fresh one
// is all zero except Doorbell, which is 1.
struct MailboxCommand : wire::fmi::MailboxCommand {
    MailboxCommand() { setDoorbell(1); }

    // One line per field: label, decimal and hexadecimal value.
    std::string toString() const;
};
static_assert(sizeof(MailboxCommand) == sizeof(wire::fmi::MailboxCommand));

// Bits 0-1 of OpcodeSpecific1 of an UpdateFirmware chunk: the transfer phase.
enum class TransferPhase : uint32_t { First = 0, Middle = 1, Last = 2 };

// One command of the NVDIMM firmware interface. Data sent to the module travel
// beside the command as the payload; a clone is always of this class.
class Command : public core::Command {
public:
    explicit Command(std::string name);

    std::unique_ptr<core::Command> clone() const override;
    std::string toString() const override;
    std::unique_ptr<core::xml::XmlObject> toXmlObject() const override;
    using core::Command::copyFrom;
    // Takes every field of the other command, the command set and name included.
    virtual void copyFrom(const Command& other);

    uint32_t getTransferBytes() const { return transferBytes; }

    bool dataIn = false;  // module to host
    bool dataOut = false; // host to module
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
