/*
 * Builds register requests for the mmio command set: a driver function number, one argument, the
 * data-area length and the direction. toString and toXmlObject render these fields, and the
 * Identify preset reads 4096 bytes through a fixed function number.
 */
#include "qvk/commands/commands_mmio/Commands_MMIO.h"

#include "qvk/core/RecordXml.h"
#include "qvk/core/Strings.h"
#include "qvk/core/TransportConstants.h"

namespace qvk::commands::mmio {

namespace {
// Driver function number that Identify puts into controlCode.
constexpr uint16_t kIdentifyFunction = 0x806;
constexpr uint64_t kIdentifyDataBytes = 4096;
} // namespace

Command::Command(std::string name) : core::Command(constants::COMMAND_SET_MMIO, std::move(name)) {}

std::unique_ptr<core::Command> Command::clone() const
{
    // Copy-constructs a plain Command, so a clone of Identify is a base record with the same
    // fields.
    return std::unique_ptr<core::Command>(new Command(*this));
}

void Command::copyFrom(const Command& other)
{
    *this = other;
}

std::string Command::toString() const
{
    std::string out = getName();
    out += "\nControl Code: ";
    out += core::strings::uint64ToString(controlCode);
    out += "\nGeneral Purpose: ";
    out += core::strings::uint64ToString(generalPurpose);
    out += "\nTransfer Bytes: ";
    out += core::strings::uint64ToString(transferBytes);
    return out;
}

std::unique_ptr<core::xml::XmlObject> Command::toXmlObject() const
{
    auto object = core::record_xml::commandObject(*this);
    // The direction flags are not among the stored properties.
    object->properties.push_back(core::record_xml::uint16("controlCode", controlCode));
    object->properties.push_back(core::record_xml::uint32("generalPurpose", generalPurpose));
    object->properties.push_back(core::record_xml::uint64("transferBytes", transferBytes));
    return object;
}

ReadCommand::ReadCommand(std::string name) : Command(std::move(name))
{
    // Read requests set only dataIn, so the path returns the data area.
    dataIn = true;
}

Identify::Identify() : ReadCommand("Identify")
{
    controlCode = kIdentifyFunction;
    transferBytes = kIdentifyDataBytes;
}

} // namespace qvk::commands::mmio
