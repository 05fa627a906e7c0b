/*
 * Decodes the NVDIMM mailbox status register held in an FMI result's payload.
 * getMailboxStatusMessage maps its status code to a Status. formatStatusRegister prints the
 * register's fields and adds that Status's message when it is not success. ProtocolResult uses
 * both for its text, and stores the raw bytes in XML.
 */
#include "qvk/protocol_results/protocol_result_fmi/ProtocolResult_FMI.h"

#include <array>
#include <string_view>

#include "qvk/core/RecordXml.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/Strings.h"
#include "wire/Layout.h"

namespace qvk::protocol_results::fmi {

namespace {

// The code given to statuses whose value has no entry in the message table.
constexpr int32_t kUnrecognizedCode = -1;

// Mailbox status codes 1 to 22 in order.
constexpr std::array<std::string_view, 22> kMailboxMessages{
    "An input parameter was invalid.",
    "There was an error in the data transfer.",
    "Internal error",
    "Opcode or sub-opcode did not match a valid command.",
    "Device is currentl busy processing a long operation command.",
    "Passphrase does not match the currently set passphrase.",
    "The authentication check on the image has failed verification.",
    "Operation is not valid in the current security state.",
    "The system time has not been set yet.",
    "Retrieval of set data will result in this error if the set data command has never been called prior to the get.",
    "Command has been aborted.",
    "Execute firmware was called prior to uploading of any new firmware image.",
    "Illegal rollback failure.",
    "Error injection is not currently enabled on the device.",
    "Configuration is locked down. Command failed.",
    "Parameters misaligned. Command failed.",
    "Command not allowed in current mode",
    "Firmware timed out.",
    "Media not ready.",
    "Media has been disabled.",
    "Firmware update already occurred. Platform reboot required before anoth firmware update can be performed.",
    "Firmware could not acquire resources required for the command.",
};

} // namespace

core::Status getMailboxStatusMessage(const uint8_t* data, size_t size)
{
    // A null pointer, or fewer bytes than a whole register, yields the generic FMI problem status
    // without reading anything.
    if (data == nullptr || size < kStatusRegisterBytes) {
        return core::status::fmiCommandReportedProblem();
    }
    // readPrefix decodes the register from the first bytes of data.
    const uint8_t code = wire::readPrefix<wire::fmi::StatusRegister>(data, size).statusCode;
    if (code == 0) {
        return core::status::completedSuccessfully();
    }
    // Codes 1 to 22 index the table at code - 1. For example, code 5 gives the fifth message,
    // while code 23 or above falls through to code -1.
    if (code <= kMailboxMessages.size()) {
        return core::Status(core::StatusCategory::fmiMailbox, code, std::string(kMailboxMessages[code - 1]));
    }
    return core::Status(core::StatusCategory::fmiMailbox, kUnrecognizedCode, "Unrecognized status code value.");
}

std::string formatStatusRegister(const uint8_t* data, size_t size)
{
    // Unlike getMailboxStatusMessage, this reads whatever prefix is given, with no length check of
    // its own.
    const auto statusRegister = wire::readPrefix<wire::fmi::StatusRegister>(data, size);
    std::string out;
    core::strings::appendHexField(out, "  MailboxCompletionBit            : 0x", statusRegister.mailboxCompletion(), 2,
                                  " (");
    core::strings::appendHexField(out, "  NonceFailBit                    : 0x", statusRegister.nonceFail(), 2, " (");
    core::strings::appendHexField(out, "  BackgroundOperationState        : 0x",
                                  statusRegister.backgroundOperationState(), 2, "     (");
    core::strings::appendHexField(out, "  FirmwareMailboxStatusCode       : 0x", statusRegister.statusCode, 2,
                                  "     (");
    // A short register also produces a non-success status here, so its problem message would be
    // printed. toString avoids that by calling this only with a whole register.
    const core::Status status = getMailboxStatusMessage(data, size);
    if (status != core::status::completedSuccessfully()) {
        out += "Firmware MailboxStatus Message :  ";
        out += status.message();
        out += "\n";
    }
    return out;
}

ProtocolResult::ProtocolResult() : core::ProtocolResult("FMI") {}

std::unique_ptr<core::ProtocolResult> ProtocolResult::clone() const
{
    return std::unique_ptr<core::ProtocolResult>(new ProtocolResult(*this));
}

void ProtocolResult::copyFrom(const ProtocolResult& other)
{
    *this = other;
}

std::string ProtocolResult::toString() const
{
    std::string out = "Status Register\n";
    // The breakdown is printed only for a whole register. The raw dump below is printed at any
    // length.
    if (payload.size() >= kStatusRegisterBytes) {
        out += "Status Register Breakdown:\n";
        out += formatStatusRegister(payload.data(), payload.size());
    }
    out += "\n";
    out += "Raw:\n";
    // The third argument is the payload's own size, so the dump is not split into shorter lines.
    out += core::strings::hexDump(payload.data(), payload.size(), static_cast<int32_t>(payload.size()));
    out += "\n";
    return out;
}

std::unique_ptr<core::xml::XmlObject> ProtocolResult::toXmlObject() const
{
    auto object = core::record_xml::resultObject(*this);
    // The register bytes are stored under the name "completionQueue".
    object->properties.push_back(core::record_xml::payload("completionQueue", payload));
    return object;
}

} // namespace qvk::protocol_results::fmi
