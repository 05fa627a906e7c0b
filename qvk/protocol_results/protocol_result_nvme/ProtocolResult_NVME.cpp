/*
 * Decodes an NVMe completion queue entry from a result's payload. CompletionQueueEntry::getStatus
 * chooses a decoder by the Status Code Type. Generic, command-specific and media codes are looked
 * up in sparse tables, path codes go through a switch, and anything unknown becomes the generic
 * NVMe problem status. ProtocolResult::getStatus and toString each read the entry from the payload
 * first, and fall back to that problem status, or to a raw dump alone, when the read fails.
 */
#include "qvk/protocol_results/protocol_result_nvme/ProtocolResult_NVME.h"

#include <string_view>

#include "qvk/core/RecordXml.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/Strings.h"
#include "qvk/protocol_results/protocol_result_nvme/StatusCodes_NVME.h"

namespace qvk::protocol_results::nvme {

namespace {

// One table row: a status code and its message.
struct CodeMessage {
    uint8_t code;
    std::string_view message;
};

// The values of the Status Code Type field. Types 4 to 7 have no decoder here.
constexpr uint8_t kTypeGeneric = 0;
constexpr uint8_t kTypeCommandSpecific = 1;
constexpr uint8_t kTypeMedia = 2;
constexpr uint8_t kTypePath = 3;

// Command-specific codes from here upward that are not in the table are reported as vendor
// specific instead of as a generic problem.
constexpr uint8_t kCommandSpecificVendorFirst = 0xC0;

// The table is sparse. Missing codes such as 0x04 or 0x17 are neither vendor specific nor listed,
// so they map to nvmeCommandReportedProblem. Code 0 of this type is an error, not success.
constexpr CodeMessage kCommandSpecific[] = {
    {0x00, "Completion Queue Invalid."},
    {0x01, "Invalid Queue Identifier."},
    {0x02, "Invalid Queue Size."},
    {0x03, "Abort Command Limit Exceeded."},
    {0x05, "Asynchronous Event Request Limit Exceeded."},
    {0x06, "Invalid Firmware Slot."},
    {0x07, "Invalid Firmware Image."},
    {0x08, "Invalid Interrupt Vector."},
    {0x09, "Invalid Log Page."},
    {0x0A, "Invalid Format."},
    {0x0B, "Firmware Activation Requires Conventional Reset."},
    {0x0C, "Invalid Queue Deletion."},
    {0x0D, "Feature Identifier Not Saveable."},
    {0x0E, "Feature Not Changeable."},
    {0x0F, "Feature Not Namespace Specific."},
    {0x10, "Firmware Activation Requires NVM Subsystem Reset."},
    {0x11, "Firmware Activation Requires Reset."},
    {0x12, "Firmware Activation Requires Maximum Time Violation."},
    {0x13, "Firmware Activation Prohibited."},
    {0x14, "Overlapping Range."},
    {0x15, "Namespace Insufficient Capacity."},
    {0x16, "Namespace Identifier Unavailable."},
    {0x18, "Namespace Already Attached."},
    {0x19, "Namespace Is Private."},
    {0x1A, "Namespace Not Attached."},
    {0x1B, "Thin Provisioning Not Supported."},
    {0x1C, "Controller List Invalid."},
    {0x1D, "Device Self-test In Progress."},
    {0x1E, "Boot Partition Write Prohibited."},
    {0x1F, "Invalid Controller Identifier."},
    {0x20, "Invalid Secondary Controller State."},
    {0x21, "Invalid Number of Controller Resources."},
    {0x22, "Invalid Resource Identifier."},
    {0x23, "Sanitize Prohibited While Persistent Memory Region is Enabled."},
    {0x24, "ANA Group Identifier Invalid."},
    {0x25, "ANA Attach Failed."},
    {0x28, "Prohibition of Command Execution Not Supported."},
    {0x29, "The specified I/O Command Set is not supported by the controller."},
};

// There is no entry for 0, because genericStatus returns success for it before any lookup.
constexpr CodeMessage kGeneric[] = {
    {0x01, "Invalid Command Opcode"},
    {0x02, "Invalid Field in Command"},
    {0x03, "Command ID Conflict"},
    {0x04, "Data Transfer Error"},
    {0x05, "Commands Aborted due to Power Loss Notification"},
    {0x06, "Internal Error"},
    {0x07, "Command Abort Requested"},
    {0x08, "Command Aborted due to SQ Deletion"},
    {0x09, "Command Aborted due to Failed Fused Command"},
    {0x0A, "Command Aborted due to Missing Fused Command"},
    {0x0B, "Invalid Namespace or Format"},
    {0x0C, "Command Sequence Error"},
    {0x0D, "Invalid SGL Segment Descriptor"},
    {0x0E, "Invalid Number of SGL Descriptors"},
    {0x0F, "Data SGL Length Invalid"},
    {0x10, "Metadata SGL Length Invalid"},
    {0x11, "SGL Descriptor Type Invalid"},
    {0x12, "Invalid Use of Controller Memory Buffer"},
    {0x13, "PRP Offset Invalid"},
    {0x14, "Atomic Write Unit Exceeded"},
    {0x15, "Operation Denied"},
    {0x16, "SGL Offset Invalid"},
    {0x17, "Reserved"},
    {0x18, "Host Identifier Inconsistent Format"},
    {0x19, "Keep Alive Timeout Expired"},
    {0x1A, "Keep Alive Timeout Invalid"},
    {0x1B, "Command Aborted due to Preempt and Abort"},
    {0x1C, "Sanitize Failed"},
    {0x1D, "Sanitize In Progress"},
    {0x1E, "SGL Data Block Granularity Invalid"},
    {0x1F, "Command Not Supported for Queue in CMB"},
    {0x20, "Namespace Is Write Protected"},
    {0x21, "Command Interrupted"},
    {0x22, "Transient Transport Error"},
    {0x80, "LBA Out of Range"},
    {0x81, "Capacity Exceeded"},
    {0x82, "Namespace Not Ready"},
    {0x83, "Reservation Conflict"},
    {0x84, "Format In Progress"},
};

// Only 0x80 to 0x84 have messages here. mediaStatus maps 0x85 to 0x87 to named statuses.
constexpr CodeMessage kMedia[] = {
    {0x80, "Write Fault."},
    {0x81, "Unrecovered Read Error."},
    {0x82, "End-To-End Guard Check Error."},
    {0x83, "End-To-End Application Tag Check Error."},
    {0x84, "End-To-End Reference Tag Check Error."},
};

// A linear scan that returns the first row with the code, or nullptr when there is none.
template <size_t N>
const CodeMessage* lookup(const CodeMessage (&table)[N], uint8_t code)
{
    for (const auto& entry : table) {
        if (entry.code == code) {
            return &entry;
        }
    }
    return nullptr;
}

// The table is checked before the vendor range, so a listed code keeps its own message.
core::Status commandSpecificStatus(uint8_t sc)
{
    if (const auto* entry = lookup(kCommandSpecific, sc)) {
        return core::Status(core::StatusCategory::nvmeCommandSpecific, sc, std::string(entry->message));
    }
    if (sc >= kCommandSpecificVendorFirst) {
        return core::Status(core::StatusCategory::nvmeCommandSpecific, sc, "Vendor Specific");
    }
    return core::status::nvmeCommandReportedProblem();
}

core::Status genericStatus(uint8_t sc)
{
    // Generic type with code 0 is the only combination that decodes to success.
    if (sc == 0) {
        return core::status::completedSuccessfully();
    }
    if (const auto* entry = lookup(kGeneric, sc)) {
        return core::Status(core::StatusCategory::nvmeGeneric, sc, std::string(entry->message));
    }
    return core::status::nvmeCommandReportedProblem();
}

core::Status mediaStatus(uint8_t sc)
{
    if (const auto* entry = lookup(kMedia, sc)) {
        return core::Status(core::StatusCategory::nvmeMedia, sc, std::string(entry->message));
    }
    switch (sc) {
    case 0x85:
        return core::status::compareFailure();
    case 0x86:
        return core::status::accessDenied();
    case 0x87:
        return core::status::deallocatedOrUnwrittenLogicalBlock();
    default:
        return core::status::nvmeCommandReportedProblem();
    }
}

// Each listed path code maps to its own named status. Other codes get the generic problem status.
core::Status pathStatus(uint8_t sc)
{
    switch (sc) {
    case 0x00:
        return core::status::internalPathError();
    case 0x01:
        return core::status::asymmetricAccessPersistentLoss();
    case 0x02:
        return core::status::asymmetricAccessInaccessible();
    case 0x03:
        return core::status::asymmetricAccessTransition();
    case 0x60:
        return core::status::controllerPathingError();
    case 0x70:
        return core::status::hostPathingError();
    case 0x71:
        return core::status::commandAbortedByHost();
    default:
        return core::status::nvmeCommandReportedProblem();
    }
}

// Every separator ends in the same column whatever the field's digit count.
std::string separatorFor(int digits)
{
    // digits must be 9 or fewer, or the cast count wraps. For example, 8 digits give 1 space, 4
    // give 5 and 1 gives 8.
    return std::string(static_cast<size_t>(9 - digits), ' ') + "(";
}

void appendField(std::string& out, const char* label, uint64_t value, int digits)
{
    core::strings::appendHexField(out, label, value, digits, separatorFor(digits));
}

} // namespace

// Type 0 selects the generic decoder, 1 command-specific, 2 media and 3 path.
core::Status CompletionQueueEntry::getStatus() const
{
    const uint8_t sc = statusCode();
    switch (statusCodeType()) {
    case kTypeCommandSpecific:
        return commandSpecificStatus(sc);
    case kTypeGeneric:
        return genericStatus(sc);
    case kTypePath:
        return pathStatus(sc);
    case kTypeMedia:
        return mediaStatus(sc);
    default:
        return core::status::nvmeCommandReportedProblem();
    }
}

std::string CompletionQueueEntry::toString() const
{
    std::string out;
    appendField(out, "  DWord 0:             0x", dword0, 8);
    appendField(out, "  DWord 1:             0x", dword1, 8);
    appendField(out, "  SQ Head Pointer:     0x", sqHeadPointer, 4);
    appendField(out, "  SQ Identifier:       0x", sqIdentifier, 4);
    appendField(out, "  Command Identifier:  0x", commandIdentifier, 4);
    appendField(out, "  Phase Tag:           0x", phaseTag(), 1);
    appendField(out, "  Status Code:         0x", statusCode(), 2);
    appendField(out, "  Status Code Type:    0x", statusCodeType(), 1);
    // The message line comes only for a non-success status, and sits between Status Code Type and
    // Command Retry Delay.
    const core::Status status = getStatus();
    if (status != core::status::completedSuccessfully()) {
        out += "  Status Message:     ";
        out += status.message();
        out += "\n";
    }
    appendField(out, "  Command Retry Delay: 0x", commandRetryDelay(), 1);
    appendField(out, "  More:                0x", more(), 1);
    appendField(out, "  Do Not Retry:        0x", doNotRetry(), 1);
    return out;
}

ProtocolResult::ProtocolResult() : core::ProtocolResult("NVME") {}

std::unique_ptr<core::ProtocolResult> ProtocolResult::clone() const
{
    return std::unique_ptr<core::ProtocolResult>(new ProtocolResult(*this));
}

void ProtocolResult::copyFrom(const ProtocolResult& other)
{
    *this = other;
}

core::Status ProtocolResult::getStatus() const
{
    CompletionQueueEntry entry;
    // When readFrom refuses the payload, the result is the generic problem status rather than
    // success.
    if (!entry.readFrom(payload.data(), payload.size())) {
        return core::status::nvmeCommandReportedProblem();
    }
    return entry.getStatus();
}

std::string ProtocolResult::toString() const
{
    std::string out = "Completion Queue\n";
    CompletionQueueEntry entry;
    // The breakdown appears only when the entry could be read. The raw dump follows either way.
    if (entry.readFrom(payload.data(), payload.size())) {
        out += "Completion Queue Breakdown:\n";
        out += entry.toString();
    }
    out += "\n";
    out += "Raw:\n";
    // Passing the payload size as the third argument puts all its bytes in one dump line.
    out += core::strings::hexDump(payload.data(), payload.size(), static_cast<int>(payload.size()));
    out += "\n";
    return out;
}

std::unique_ptr<core::xml::XmlObject> ProtocolResult::toXmlObject() const
{
    auto object = core::record_xml::resultObject(*this);
    // The XML keeps the raw entry bytes, not the decoded fields.
    object->properties.push_back(core::record_xml::payload("completionQueue", payload));
    return object;
}

} // namespace qvk::protocol_results::nvme
