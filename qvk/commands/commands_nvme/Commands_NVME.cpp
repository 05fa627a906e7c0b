/*
 * Builds NVMe command records around a submission queue entry of sixteen dwords. Each leaf
 * constructor sets the opcode in dword 0, the admin and direction flags, and for some commands a
 * default byte count. toString prints a hex dump of the entry, then each dword with 64-bit pointer
 * pairs also shown joined, then the flags. dataLength gives a transfer's byte size, preferring a
 * block count over a byte count.
 */
#include "qvk/commands/commands_nvme/Commands_NVME.h"

#include "qvk/core/RecordXml.h"
#include "qvk/core/Strings.h"
#include "qvk/core/TransportConstants.h"
#include "wire/nvme/Admin.h"

namespace qvk::commands::nvme {

namespace {

// Block size used by dataLength when the caller passes 0.
constexpr uint32_t kDefaultSectorSize = 512;
constexpr uint32_t kIdentifyDataBytes = 4096;
constexpr uint32_t kNamespaceDataBytes = 4096;

namespace opcode = wire::nvme::admin_opcode;

// Every label is 23 characters wide so the values line up.
void appendValue(std::string& out, const char* label, uint64_t value)
{
    // Prints the value as at least 8 hex digits.
    core::strings::appendHexField(out, label, value, 8);
}

uint64_t join(uint32_t low, uint32_t high)
{
    // Widened before the shift, since a 32-bit shift by 32 is undefined. low 00001000h with high 1
    // gives 0000000100001000h.
    return static_cast<uint64_t>(high) << 32 | low;
}

} // namespace

std::string commandDword0ToString(const CommandDword0& dword0)
{
    std::string out;
    // Breaks the raw dword 0 into opcode, fuse bits, reserved bits and command identifier.
    appendValue(out, "    OPC:             0x", dword0.opcode);
    appendValue(out, "    FUSE:            0x", dword0.fuse());
    appendValue(out, "    Reserved:        0x", dword0.reserved());
    appendValue(out, "    CID:             0x", dword0.commandId);
    return out;
}

std::string SubmissionQueueEntry::toString() const
{
    std::string out = "NVMe Admin Command:\n";
    appendValue(out, "  DWord 0:           0x", dword(0));
    out += commandDword0ToString(dword0);
    appendValue(out, "  DWord 1 (NSID):    0x", dword(1));
    // Each 64-bit pair is printed first joined (high dword first), then as its two dwords.
    appendValue(out, "  Reserved:          0x", join(dword(2), dword(3)));
    appendValue(out, "    DWord 2 (RSVD):  0x", dword(2));
    appendValue(out, "    DWord 3 (RSVD):  0x", dword(3));
    appendValue(out, "  Metadata Pointer:  0x", join(dword(4), dword(5)));
    appendValue(out, "    DWord 4 (MPTR):  0x", dword(4));
    appendValue(out, "    DWord 5 (MPTR):  0x", dword(5));
    appendValue(out, "  PRP Entry 1:       0x", join(dword(6), dword(7)));
    appendValue(out, "    DWord 6 (PRP1):  0x", dword(6));
    appendValue(out, "    DWord 7 (PRP1):  0x", dword(7));
    appendValue(out, "  PRP Entry 2:       0x", join(dword(8), dword(9)));
    appendValue(out, "    DWord 8 (PRP2):  0x", dword(8));
    appendValue(out, "    DWord 9 (PRP2):  0x", dword(9));
    appendValue(out, "  DWord 10 (NDP):    0x", dword(10));
    appendValue(out, "  DWord 11 (NDM):    0x", dword(11));
    appendValue(out, "  DWord 12:          0x", dword(12));
    appendValue(out, "  DWord 13:          0x", dword(13));
    appendValue(out, "  DWord 14:          0x", dword(14));
    appendValue(out, "  DWord 15:          0x", dword(15));
    return out;
}

Command::Command(std::string name) : core::QueueableCommand(constants::COMMAND_SET_NVME, std::move(name)) {}

std::unique_ptr<core::Command> Command::clone() const
{
    // Copy-constructs a plain Command, keeping the entry and flags of any leaf.
    return std::unique_ptr<core::Command>(new Command(*this));
}

void Command::copyFrom(const Command& other)
{
    *this = other;
}

std::string Command::toString() const
{
    std::string out = getName();
    out += "\n";
    out += core::strings::hexDump(submissionQueueEntry.bytes(), sizeof(SubmissionQueueEntry), 8);
    out += "\n\n";
    out += submissionQueueEntry.toString();
    out += "\n";
    out += "Flags:\n";
    core::strings::appendBoolField(out, "  Data In   (From Drive)    : ", dataIn);
    core::strings::appendBoolField(out, "  Data Out    (To Drive)    : ", dataOut);
    core::strings::appendBoolField(out, "  Data None                 : ", dataNone);
    core::strings::appendBoolField(out, "  Data Bi   (In and Out)    : ", dataBi);
    core::strings::appendBoolField(out, "  Admin                     : ", admin);
    core::strings::appendBoolField(out, "  Asynchronous              : ", asynchronous);
    return out;
}

std::unique_ptr<core::xml::XmlObject> Command::toXmlObject() const
{
    auto object = core::record_xml::commandObject(*this);
    // The entry goes out as raw bytes. The flags are not added here, but transfer lengths and
    // queue id are.
    object->properties.push_back(
        core::record_xml::bytes("nvmeCmd", submissionQueueEntry.bytes(), sizeof(SubmissionQueueEntry)));
    object->properties.push_back(core::record_xml::uint32("transferBlocks", transferBlocks));
    object->properties.push_back(core::record_xml::uint64("transferBytes", transferBytes));
    object->properties.push_back(core::record_xml::uint16("submissionQueueId", submissionQueueId));
    return object;
}

uint64_t dataLength(const Command& command, uint32_t sectorSize)
{
    // A block count wins over transferBytes. 8 blocks at sector size 0 give 4096 bytes, and at
    // 4096 give 32768. The 64-bit multiply keeps 65536 blocks × 65536 bytes from wrapping at 2^32.
    if (command.transferBlocks != 0) {
        const uint32_t blockSize = sectorSize == 0 ? kDefaultSectorSize : sectorSize;
        return static_cast<uint64_t>(command.transferBlocks) * blockSize;
    }
    return command.transferBytes;
}

AdminCommand::AdminCommand() : Command("AdminCommand")
{
    // The opcode is left as the entry was constructed, for the caller to set.
    admin = true;
    dataNone = true;
}

NonDataCommand::NonDataCommand(std::string name) : Command(std::move(name))
{
    dataNone = true;
}

ReadCommand::ReadCommand(std::string name) : Command(std::move(name))
{
    dataIn = true;
}

WriteCommand::WriteCommand(std::string name) : Command(std::move(name))
{
    dataOut = true;
}

VendorSpecific::VendorSpecific(std::string name) : Command(std::move(name))
{
    // Only the admin flag is set here; each leaf picks the direction.
    admin = true;
}

VUNonDataCommand::VUNonDataCommand() : VendorSpecific("VUNonDataCommand")
{
    dataNone = true;
    // Uses the first opcode of the vendor-specific range.
    submissionQueueEntry.dword0.opcode = opcode::firstVendorSpecific;
}

AsynchronousEventRequest::AsynchronousEventRequest() : NonDataCommand("AsynchronousEventRequest")
{
    admin = true;
    // The only preset marked asynchronous: an event request completes when the controller reports
    // one, not in turn.
    asynchronous = true;
    submissionQueueEntry.dword0.opcode = opcode::asynchronousEventRequest;
}

GetLogPage::GetLogPage() : ReadCommand("GetLogPage")
{
    admin = true;
    submissionQueueEntry.dword0.opcode = opcode::getLogPage;
}

Identify::Identify() : ReadCommand("Identify")
{
    admin = true;
    submissionQueueEntry.dword0.opcode = opcode::identify;
    // Identify returns one 4096-byte data structure whatever the CNS.
    transferBytes = kIdentifyDataBytes;
}

void Identify::setCNS(uint8_t cns)
{
    // Replaces only the CNS field of cdw10, keeping the other bits.
    submissionQueueEntry.cdw10 = wire::nvme::identify::cns.with(submissionQueueEntry.cdw10, cns);
}

SetFeatures::SetFeatures() : WriteCommand("SetFeatures")
{
    admin = true;
    submissionQueueEntry.dword0.opcode = opcode::setFeatures;
}

GetFeatures::GetFeatures() : ReadCommand("GetFeatures")
{
    admin = true;
    submissionQueueEntry.dword0.opcode = opcode::getFeatures;
}

NamespaceManagement::NamespaceManagement() : WriteCommand("NamespaceManagement")
{
    admin = true;
    submissionQueueEntry.dword0.opcode = opcode::namespaceManagement;
    // Namespace management and attachment both carry one 4096-byte data structure.
    transferBytes = kNamespaceDataBytes;
}

// The record's name is "FirmwareActivate", which is what toString and getName show.
FirmwareCommit::FirmwareCommit() : NonDataCommand("FirmwareActivate")
{
    admin = true;
    submissionQueueEntry.dword0.opcode = opcode::firmwareCommit;
}

void FirmwareCommit::setCommitAction(uint8_t action)
{
    // Replaces only the commit-action field of cdw10.
    submissionQueueEntry.cdw10 = wire::nvme::firmware_commit::action.with(submissionQueueEntry.cdw10, action);
}

FirmwareImageDownload::FirmwareImageDownload() : WriteCommand("FirmwareImageDownload")
{
    admin = true;
    // No default length; the caller sizes each image piece.
    submissionQueueEntry.dword0.opcode = opcode::firmwareImageDownload;
}

NamespaceAttachment::NamespaceAttachment() : WriteCommand("NamespaceAttachment")
{
    admin = true;
    submissionQueueEntry.dword0.opcode = opcode::namespaceAttachment;
    transferBytes = kNamespaceDataBytes;
}

FormatNVM::FormatNVM() : NonDataCommand("FormatNVM")
{
    admin = true;
    submissionQueueEntry.dword0.opcode = opcode::formatNvm;
}

SecuritySend::SecuritySend() : WriteCommand("SecuritySend")
{
    admin = true;
    submissionQueueEntry.dword0.opcode = opcode::securitySend;
}

SecurityReceive::SecurityReceive() : ReadCommand("SecurityReceive")
{
    admin = true;
    submissionQueueEntry.dword0.opcode = opcode::securityReceive;
}

Sanitize::Sanitize() : NonDataCommand("Sanitize")
{
    admin = true;
    // Sanitize moves no data, so it is non-data like FormatNVM.
    submissionQueueEntry.dword0.opcode = opcode::sanitize;
}

} // namespace qvk::commands::nvme
