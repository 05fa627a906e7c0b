#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "qvk/core/QueueableCommand.h"

namespace qvk::commands::block {

// A transfer of logical blocks (the "Block" set): it reads or writes transferBlocks blocks
// from lba on, on the caller's thread or, when asynchronous, on the block path's engine,
// which reports the completion through the record's completion callback.
class Command : public core::QueueableCommand {
public:
    explicit Command(std::string name);

    // A record of this class with the same name and fields.
    std::unique_ptr<core::Command> clone() const override;
    std::string toString() const override;
    std::unique_ptr<core::xml::XmlObject> toXmlObject() const override;
    using core::QueueableCommand::copyFrom;
    // Takes every field of the other record, the queueable part and the name included.
    virtual void copyFrom(const Command& other);

    bool dataIn = false;       // read: an asynchronous read gets a buffer of its own
    bool dataOut = false;      // write; otherwise the transfer reads
    bool asynchronous = false; // queued on the path's engine
    uint32_t transferBlocks = 0;
    uint64_t lba = 0;
    // Block size in bytes; 0 takes the device's.
    uint32_t sectorSize = 0;
};

class Read : public Command {
public:
    Read();
};

class Write : public Command {
public:
    Write();
};

} // namespace qvk::commands::block
