/*
 * Defines the driver-level records of the pqv NVMe path: a base that files them under the pqv
 * driver command set, and Reset, whose clone, text and XML forms carry nothing but its name.
 */
#include "qvk/commands/commands_pqv_nvme_driver/Commands_PQV_NVMe_Driver.h"

#include "qvk/core/RecordXml.h"
#include "qvk/core/TransportConstants.h"

namespace qvk::commands::pqv_nvme_driver {

// Every record built here carries the pqv driver command set, whatever its name.
Command::Command(std::string name) : core::Command(constants::COMMAND_SET_NVME_PQV_DRIVER, std::move(name)) {}

Reset::Reset() : Command("Reset") {}

std::unique_ptr<core::Command> Reset::clone() const
{
    // Copying as Reset keeps the leaf's own toString and toXmlObject on the clone.
    return std::unique_ptr<core::Command>(new Reset(*this));
}

std::string Reset::toString() const
{
    return getName() + "\n";
}

std::unique_ptr<core::xml::XmlObject> Reset::toXmlObject() const
{
    auto object = core::record_xml::commandObject(*this);
    // The XML adds only the name, since a Reset has no command bytes or data to record.
    object->properties.push_back(core::record_xml::string("commandName", getName()));
    return object;
}

} // namespace qvk::commands::pqv_nvme_driver
