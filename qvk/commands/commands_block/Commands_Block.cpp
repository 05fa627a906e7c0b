/*
 * Defines block-level records in the block command set. Each record carries a start LBA, a block
 * count, a sector size and a direction, and can be printed or written to XML. Read and Write
 * differ only in the direction flag they set.
 */
#include "qvk/commands/commands_block/Commands_Block.h"

#include "qvk/core/RecordXml.h"
#include "qvk/core/Strings.h"
#include "qvk/core/TransportConstants.h"

namespace qvk::commands::block {

Command::Command(std::string name) : core::QueueableCommand(constants::COMMAND_SET_BLOCK, std::move(name)) {}

std::unique_ptr<core::Command> Command::clone() const
{
    return std::unique_ptr<core::Command>(new Command(*this));
}

void Command::copyFrom(const Command& other)
{
    *this = other;
}

std::string Command::toString() const
{
    // Prints LBA, block count and sector size, then the direction and asynchronous flags. The XML
    // form below carries the three numbers but none of the flags.
    std::string out = getName();
    out += "\nLBA: ";
    out += core::strings::uint64ToString(lba);
    out += "\nTransfer Blocks: ";
    out += core::strings::uint64ToString(transferBlocks);
    out += "\nSector Size: ";
    out += core::strings::uint64ToString(sectorSize);
    out += "\n";
    core::strings::appendBoolField(out, "Data In: ", dataIn);
    core::strings::appendBoolField(out, "Data Out: ", dataOut);
    core::strings::appendBoolField(out, "Asynchronous: ", asynchronous);
    return out;
}

std::unique_ptr<core::xml::XmlObject> Command::toXmlObject() const
{
    auto object = core::record_xml::commandObject(*this);
    object->properties.push_back(core::record_xml::uint64("lba", lba));
    object->properties.push_back(core::record_xml::uint32("transferBlocks", transferBlocks));
    object->properties.push_back(core::record_xml::uint32("sectorSize", sectorSize));
    return object;
}

Read::Read() : Command("Read")
{
    dataIn = true;
}

Write::Write() : Command("Write")
{
    dataOut = true;
}

} // namespace qvk::commands::block
