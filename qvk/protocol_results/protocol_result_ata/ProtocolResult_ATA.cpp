/*
 * Holds the two ATA task files a command returned and turns them into text and XML.
 * checkErrorResult reads the Status byte of the current task file to judge success.
 */
#include "qvk/protocol_results/protocol_result_ata/ProtocolResult_ATA.h"

#include "qvk/commands/commands_ata/TaskFileText.h"
#include "qvk/core/Logging.h"
#include "qvk/core/RecordXml.h"
#include "qvk/core/StatusCodes.h"

namespace qvk::protocol_results::ata {

ProtocolResult::ProtocolResult() : core::ProtocolResult("ATA") {}

std::unique_ptr<core::ProtocolResult> ProtocolResult::clone() const
{
    // The copy constructor copies both task files and the base state.
    return std::unique_ptr<core::ProtocolResult>(new ProtocolResult(*this));
}

void ProtocolResult::copyFrom(const ProtocolResult& other)
{
    *this = other;
}

std::string ProtocolResult::toString() const
{
    std::string text = "Response\n";
    text += "Current Task File:\n";
    text += commands::ata::taskFileToString(currentTaskFile);
    text += "\n";
    text += "Previous Task File:\n";
    text += commands::ata::taskFileToString(previousTaskFile);
    text += "\n";
    return text;
}

// Each task file goes into the XML as its raw bytes, sizeof(wire::ata::TaskFile) each.
std::unique_ptr<core::xml::XmlObject> ProtocolResult::toXmlObject() const
{
    auto object = core::record_xml::resultObject(*this);
    object->properties.push_back(
        core::record_xml::bytes("currentTaskFile", &currentTaskFile, sizeof(wire::ata::TaskFile)));
    object->properties.push_back(
        core::record_xml::bytes("previousTaskFile", &previousTaskFile, sizeof(wire::ata::TaskFile)));
    return object;
}

core::Status ProtocolResult::checkErrorResult() const
{
    // The command field of a returned task file holds the Status register. Either the ERR bit or
    // the BSY bit counts as a failure, even when the other is clear.
    if ((currentTaskFile.command & (wire::ata::statusError | wire::ata::statusBusy)) != 0) {
        QVK_LOG_ERROR << "Task file reported an error (bit 0 or 7)";
        return core::Status(10, "ATA command reported a problem.");
    }
    QVK_LOG_DEBUG << "Task file did not report an error";
    return core::status::completedSuccessfully();
}

} // namespace qvk::protocol_results::ata
