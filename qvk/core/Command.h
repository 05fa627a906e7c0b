#pragma once

#include <memory>
#include <string>

namespace qvk::core {

namespace xml {
class XmlObject;
}

// One device command. The command set ("ATA", "NVME", "SCSI", "FMI", ...) tells the
// device which command path carries it.
//
// Commands are prototypes: `clone` returns a new object of the concrete class that
// behaves like this one. Every level with fields of its own adds a `copyFrom` for its
// own class; it and `clone` go through the class's copy assignment and copy
// constructor, so a field added later is copied without being named. A derived class
// that adds a `copyFrom` should also say `using Command::copyFrom;` (or its parent's)
// so the inherited overloads stay visible.
class Command {
public:
    Command(std::string commandSet, std::string name);
    virtual ~Command();

    std::string getCommandSet() const;
    std::string getName() const;

    virtual std::unique_ptr<Command> clone() const = 0;
    // A readable dump of the command.
    virtual std::string toString() const = 0;
    // An "Object" element describing the command; the caller owns it.
    virtual std::unique_ptr<xml::XmlObject> toXmlObject() const = 0;
    // Copies the command set and the name.
    virtual void copyFrom(const Command& other);

protected:
    Command(const Command& other) = default;
    Command& operator=(const Command& other) = default;

private:
    std::string commandSet;
    std::string name;
};

} // namespace qvk::core
