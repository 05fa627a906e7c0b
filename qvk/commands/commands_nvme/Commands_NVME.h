#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "qvk/core/QueueableCommand.h"
#include "wire/nvme/Queue.h"

namespace qvk::commands::nvme {

// Dword 0 of a submission-queue entry: opcode, FUSE and reserved bits, command
// identifier.
using CommandDword0 = wire::nvme::CommandDword0;

// The OPC, FUSE, Reserved and CID lines of the entry dump.
std::string commandDword0ToString(const CommandDword0& dword0);

// The 64-byte submission-queue entry exactly as the controller receives it.
struct SubmissionQueueEntry : wire::nvme::SubmissionEntry {
    // "NVMe Admin Command:" and one line per field, hexadecimal and decimal.
    std::string toString() const;
};
static_assert(sizeof(SubmissionQueueEntry) == sizeof(wire::nvme::SubmissionEntry));

// One NVMe command: the submission-queue entry plus what the entry does not say
// itself (direction, admin or I/O queue, asynchronous completion, data length and
// an optional submission queue). The data travel beside the record as the payload
// of sendCommand.
//
// Transports recognise commands by name, never by class: a clone is always of this
// class, so the name strings of the leaves are binding.
class Command : public core::QueueableCommand {
public:
    explicit Command(std::string name);

    // A record of this class with the same name and content.
    std::unique_ptr<core::Command> clone() const override;
    std::string toString() const override;
    std::unique_ptr<core::xml::XmlObject> toXmlObject() const override;
    using core::QueueableCommand::copyFrom;
    // Takes every field of the other record, the queueable part (sharing its
    // completion payload) and the name and command set included.
    virtual void copyFrom(const Command& other);

    SubmissionQueueEntry submissionQueueEntry;
    bool dataIn = false;  // drive to host
    bool dataOut = false; // host to drive
    bool dataNone = false;
    bool dataBi = false;       // both ways
    bool admin = false;        // admin queue; otherwise an I/O queue
    bool asynchronous = false; // completes asynchronously (event request)
    // Data length in logical blocks of the device; wins over transferBytes when set.
    uint32_t transferBlocks = 0;
    // Data length in bytes; transports carry 32-bit lengths, so builders keep it at
    // or below FFFFFFFFh.
    uint64_t transferBytes = 0;
    // 0 leaves the choice of queue to the transport.
    uint16_t submissionQueueId = 0;
};

// The data length every NVMe transport moves for a command: transferBlocks times
// the sector size (512 when the device reports 0) when transferBlocks is set, else
// transferBytes. Computed in 64 bits, so the product never wraps.
uint64_t dataLength(const Command& command, uint32_t sectorSize);

class AdminCommand : public Command {
public:
    AdminCommand();
};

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

// Admin, no direction of its own.
class VendorSpecific : public Command {
public:
    explicit VendorSpecific(std::string name);
};

class VUNonDataCommand : public VendorSpecific {
public:
    VUNonDataCommand();
};

class AsynchronousEventRequest : public NonDataCommand {
public:
    AsynchronousEventRequest();
};

class GetLogPage : public ReadCommand {
public:
    GetLogPage();
};

// NSID is written directly; the CNS value through setCNS.
class Identify : public ReadCommand {
public:
    Identify();
    // CDW10 bits 7:0; bits 31:8 keep their value.
    virtual void setCNS(uint8_t cns);
};

class SetFeatures : public WriteCommand {
public:
    SetFeatures();
};

class GetFeatures : public ReadCommand {
public:
    GetFeatures();
};

class NamespaceManagement : public WriteCommand {
public:
    NamespaceManagement();
};

// Named "FirmwareActivate". CDW10 bits 2:0 hold the firmware slot (written
// directly), bits 5:3 the commit action (setCommitAction).
class FirmwareCommit : public NonDataCommand {
public:
    FirmwareCommit();
    // CDW10 bits 5:3 become the low three bits of the action; other bits stay.
    virtual void setCommitAction(uint8_t action);
};

// One chunk of an image: CDW10 = dwords in the chunk minus 1, CDW11 = offset of the
// chunk in dwords, transferBytes = the chunk's length. The 32-bit dword offset
// addresses images of up to 16 GiB.
class FirmwareImageDownload : public WriteCommand {
public:
    FirmwareImageDownload();
};

class NamespaceAttachment : public WriteCommand {
public:
    NamespaceAttachment();
};

class FormatNVM : public NonDataCommand {
public:
    FormatNVM();
};

class SecuritySend : public WriteCommand {
public:
    SecuritySend();
};

class SecurityReceive : public ReadCommand {
public:
    SecurityReceive();
};

class Sanitize : public NonDataCommand {
public:
    Sanitize();
};

} // namespace qvk::commands::nvme
