#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "qvk/core/Command.h"

namespace qvk::commands::mmio {

// A register request for the pqv driver's "mmio::pqv" path: a driver function,
// one 32-bit argument, the length of the data area and the direction.
class Command : public core::Command {
public:
    explicit Command(std::string name);

    // A record of this class with the same name and fields.
    std::unique_ptr<core::Command> clone() const override;
    std::string toString() const override;
    std::unique_ptr<core::xml::XmlObject> toXmlObject() const override;
    using core::Command::copyFrom;
    // Takes every field of the other request, the command set and name included.
    virtual void copyFrom(const Command& other);

    bool dataIn = false;         // the path returns the request's data area
    bool dataOut = false;        // the path copies the input payload into it
    uint32_t generalPurpose = 0; // the function's argument
    // Length of the data area; the path carries the low 32 bits.
    uint64_t transferBytes = 0;
    // Driver function number: the request code is E0000000h + 4 x controlCode.
    uint16_t controlCode = 0;
};

class ReadCommand : public Command {
public:
    explicit ReadCommand(std::string name);
};

// 4096 bytes of identify data (request code E0002018h).
class Identify : public ReadCommand {
public:
    Identify();
};

} // namespace qvk::commands::mmio
