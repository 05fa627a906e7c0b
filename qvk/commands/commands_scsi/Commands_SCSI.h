#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "qvk/core/Command.h"
#include "qvk/core/Payload.h"
#include "wire/scsi/Cdb.h"

namespace qvk::commands::ata {
class Command;
}

namespace qvk::commands::scsi {

// One SCSI command: its CDB, the direction of its data and the expected amount.
// Copies share the CDB bytes (Payload sharing): a later write through either record's
// cdb is seen by both. CDB bytes are written through cdb.at(), which refuses an
// index at or past the CDB length.
class Command : public core::Command {
public:
    explicit Command(std::string name);

    // Always a plain Command with this record's name, fields and (shared) CDB.
    std::unique_ptr<core::Command> clone() const override;
    std::string toString() const override;
    std::unique_ptr<core::xml::XmlObject> toXmlObject() const override;
    using core::Command::copyFrom;
    // Takes every field of the other record (its CDB shared), the names included.
    virtual void copyFrom(const Command& other);

    // The SAT ATA PASS-THROUGH translation of an ATA command: ATA PASS-THROUGH (16)
    // for a 48-bit command, (12) otherwise, always with CK_COND set so that the
    // device returns the ATA registers in its sense data. A block count too wide
    // for the COUNT field is logged and cut to the field's width.
    static std::unique_ptr<Command> createFromATA(const ata::Command& command);

    // Writes the 4-byte length field of SECURITY PROTOCOL IN/OUT (bytes 6-9) and
    // transferBytes; with INC_512 (byte 4 bit 7) the field counts 512-byte blocks,
    // rounded up. Throws the out-of-bounds Status on a CDB shorter than 10 bytes.
    void setSecurityProtocolTransferLength(uint32_t length);

    core::Payload cdb;
    bool dataIn = false;
    bool dataOut = false;
    bool dataNone = false;
    // Expected data length in logical blocks (times the device's sector size)...
    uint32_t transferBlocks = 0;
    // ...or, when transferBlocks is 0, in bytes.
    uint64_t transferBytes = 0;
    // Carried and serialised; set by no command of this system.
    uint64_t lba = 0;

protected:
    // A new CDB buffer holding the block's bytes.
    template <typename Block>
    void setCdb(const Block& block)
    {
        cdb = core::Payload(&block, sizeof(Block));
    }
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

// INQUIRY (12h), 6 bytes: the user sets EVPD, page code, the allocation length
// (bytes 3-4, big-endian) and transferBytes.
class Inquiry : public ReadCommand {
public:
    Inquiry();
};

// READ CAPACITY (10) (25h), 8 bytes of data.
class ReadCapacity10 : public ReadCommand {
public:
    ReadCapacity10();
};

// READ CAPACITY (16) (9Eh, service action 10h), 32 bytes of data.
class ReadCapacity16 : public ReadCommand {
public:
    ReadCapacity16();
};

// REQUEST SENSE (03h), allocation length 255, one block.
class RequestSense : public ReadCommand {
public:
    RequestSense();
};

// SECURITY PROTOCOL IN (A2h), 12 bytes: the user sets the transfer length first
// (setSecurityProtocolTransferLength), then the protocol (byte 1) and the
// protocol-specific value (bytes 2-3, big-endian).
class SecurityProtocolIn : public ReadCommand {
public:
    SecurityProtocolIn();
};

// SECURITY PROTOCOL OUT (B5h), 12 bytes, filled as SecurityProtocolIn.
class SecurityProtocolOut : public WriteCommand {
public:
    SecurityProtocolOut();
};

// WRITE BUFFER (3Bh), 10 bytes: per firmware chunk the user sets MODE (byte 1 bits
// 4:0), BUFFER ID (byte 2), BUFFER OFFSET (bytes 3-5, big-endian), PARAMETER LIST
// LENGTH (bytes 6-8, big-endian), transferBytes and transferBlocks. The offset field
// is 24 bits wide: an image can only be addressed up to maximumBufferOffset plus
// one chunk, and the sender must refuse larger ones.
class WriteBuffer : public WriteCommand {
public:
    static constexpr uint32_t maximumBufferOffset = 0xFFFFFF;
    static constexpr uint32_t maximumChunkLength = 4096;

    WriteBuffer();
};

} // namespace qvk::commands::scsi
