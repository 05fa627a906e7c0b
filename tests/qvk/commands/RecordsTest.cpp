// What every record and result family has in common: the text and XML forms of the
// simplest ones, and clones that keep every field.
#include <gtest/gtest.h>

#include <functional>
#include <typeinfo>

#include "qvk/commands/commands_ata/Commands_ATA.h"
#include "qvk/commands/commands_fmi/Commands_FMI.h"
#include "qvk/commands/commands_generic_ioctl/Commands_Generic_IOCTL.h"
#include "qvk/commands/commands_mmio/Commands_MMIO.h"
#include "qvk/commands/commands_nvme/Commands_NVME.h"
#include "qvk/commands/commands_pqv_nvme_driver/Commands_PQV_NVMe_Driver.h"
#include "qvk/commands/commands_scsi/Commands_SCSI.h"
#include "qvk/commands/commands_smart/Commands_SMART.h"
#include "qvk/protocol_results/protocol_result_ata/ProtocolResult_ATA.h"
#include "qvk/protocol_results/protocol_result_block/ProtocolResult_Block.h"
#include "qvk/protocol_results/protocol_result_fmi/ProtocolResult_FMI.h"
#include "qvk/protocol_results/protocol_result_mmio/ProtocolResult_MMIO.h"
#include "qvk/protocol_results/protocol_result_nvme/ProtocolResult_NVME.h"
#include "qvk/protocol_results/protocol_result_scsi/ProtocolResult_SCSI.h"
#include "tests/support/XmlText.h"

namespace {

namespace commands = qvk::commands;
namespace results = qvk::protocol_results;
using marlux::testing::xmlOf;
using qvk::core::Payload;

// What a record shows of itself; `rest` holds the fields neither form shows.
struct Forms {
    // Filled from getName(); all five fields take part in the defaulted equality, so one differing
    // character in any of them fails a comparison.
    std::string name;
    // Stays empty for records without getCommandSet(), which is how each protocol result here is
    // compared.
    std::string commandSet;
    std::string text;
    std::string xml;
    // Whatever the case's own extractor returns, such as direction flags or buffer addresses;
    // empty when no extractor is given.
    std::string rest;

    bool operator==(const Forms&) const = default;
};

// Lets gtest print both sides of a failed EXPECT_EQ on Forms, one form per line, instead of raw
// object bytes.
std::ostream& operator<<(std::ostream& out, const Forms& forms)
{
    return out << forms.name << " / " << forms.commandSet << "\n"
               << forms.text << "\n"
               << forms.xml << "\n"
               << forms.rest;
}

// Builds the comparable view of any record: name, text and XML always, the command set only where
// the type has getCommandSet(), and the extra fields only when rest is set. The
// requires-expression is decided at compile time, so result types without a command set still
// compile and leave that field empty.
template <typename Record>
Forms formsOf(const Record& record, const std::function<std::string(const Record&)>& rest = {})
{
    Forms forms{record.getName(), "", record.toString(), xmlOf(record), rest ? rest(record) : ""};
    if constexpr (requires { record.getCommandSet(); }) {
        forms.commandSet = record.getCommandSet();
    }
    return forms;
}

// Turns an address into decimal text so Forms can compare where two objects keep their bytes;
// equal text means the same storage, not merely equal contents.
std::string pointer(const void* address)
{
    return std::to_string(reinterpret_cast<std::uintptr_t>(address));
}

// --- The simplest records: exact forms, and a clone that shows the same -------------------

struct FormsCase {
    // Label shown by SCOPED_TRACE when a case fails.
    const char* what;
    // The record as built, its clone, and the hand-written forms; the test needs record ==
    // expected and clone == record.
    Forms record;
    Forms clone;
    Forms expected;
};

template <typename Family>
FormsCase formsCase(const char* what, const Family& record, const char* commandSet, const char* text,
                    const std::string& xml)
{
    // The clone is taken before either view is built, so it is checked against the original's
    // actual forms, not against the hand-written ones alone.
    const auto clone = record.clone();
    // expected.rest stays empty because no extractor is passed, so these families compare only
    // name, command set, text and XML.
    return {what, formsOf(record), formsOf(*clone), {record.getName(), commandSet, text, xml, ""}};
}

// The MMIO request's direction flags, which neither form shows.
std::string mmioFlags(const commands::mmio::Command& command)
{
    // std::to_string of a bool gives 0 or 1, so dataIn then dataOut makes two digits: a default
    // Identify is expected to give "10", and wideMmioIdentify, which sets dataOut, gives "11".
    return std::to_string(command.dataIn) + std::to_string(command.dataOut);
}

// MMIO form of formsCase: the clone comes back as the root type and is cast to the MMIO command so
// mmioFlags can read its direction flags, and the expected command set is fixed to MMIO.
FormsCase mmioCase(const char* what, const commands::mmio::Command& record, const char* text, const std::string& xml,
                   const char* flags)
{
    const auto clone = record.clone();
    return {what,
            formsOf<commands::mmio::Command>(record, mmioFlags),
            formsOf<commands::mmio::Command>(static_cast<const commands::mmio::Command&>(*clone), mmioFlags),
            {record.getName(), "MMIO", text, xml, flags}};
}

// Pushes each shown field past a boundary: generalPurpose to the largest 32-bit value and
// transferBytes one past it, so a 32-bit truncation in either form would show as a wrong number.
commands::mmio::Identify wideMmioIdentify()
{
    commands::mmio::Identify identify;
    identify.generalPurpose = 0xFFFFFFFF;
    identify.transferBytes = 0x100000000ULL;
    identify.dataOut = true;
    return identify;
}

// A block result whose only set field is the transferred byte count.
results::block::ProtocolResult blockResult(uint64_t bytes)
{
    results::block::ProtocolResult result;
    result.bytesTransferred = bytes;
    return result;
}

// Payload of count bytes holding 0, 1, 2 and so on, so the hex dump's offsets and values line up;
// with count 0 the payload is a default-constructed one instead of a zero-length copy from a
// pointer.
results::mmio::ProtocolResult mmioResult(uint8_t count)
{
    std::vector<uint8_t> head(count);
    for (uint8_t i = 0; i < count; ++i) {
        head[i] = i;
    }
    results::mmio::ProtocolResult result;
    result.payload = count == 0 ? Payload() : Payload(head.data(), count);
    return result;
}

// XML text of one attribute Property; key fills both displayName and name, and the attributes are
// written in the order the expected xmlOf output uses.
std::string attribute(const char* key, const char* type, const char* size, const char* value)
{
    return std::string("<Property category=\"attribute\" displayName=\"") + key + "\" name=\"" + key + "\" size=\"" +
           size + "\" type=\"" + type + "\" value=\"" + value + "\"/>";
}

// Each case is checked three ways: its forms equal the hand-written ones, its XML reads back
// unchanged, and its clone's forms equal the original's.
TEST(Records, SimplestRecordsHaveExactFormsThatTheirClonesShare)
{
    // Both MMIO Identify cases share this opening tag; only the attribute values differ between
    // them.
    const std::string mmioObject = "<Object category=\"command\" name=\"Identify\" type=\"MMIO\">";
    // The 37-byte MMIO result dumps as three lines, bytes 0x00 to 0x0F, 0x10 to 0x1F and five
    // bytes from offset 0x20, with a gap after eight bytes and dots for non-printing bytes. The
    // empty result's text is a lone newline, while its XML still holds a payload property of size
    // 0.
    const FormsCase cases[] = {
        mmioCase("MMIO identify", commands::mmio::Identify(),
                 "Identify\nControl Code: 2054\nGeneral Purpose: 0\nTransfer Bytes: 4096",
                 mmioObject + attribute("controlCode", "uint16", "2", "2054") +
                     attribute("generalPurpose", "uint32", "4", "0") +
                     attribute("transferBytes", "uint64", "8", "4096") + "</Object>",
                 "10"),
        mmioCase("MMIO identify, widest values", wideMmioIdentify(),
                 "Identify\nControl Code: 2054\nGeneral Purpose: 4294967295\nTransfer Bytes: 4294967296",
                 mmioObject + attribute("controlCode", "uint16", "2", "2054") +
                     attribute("generalPurpose", "uint32", "4", "4294967295") +
                     attribute("transferBytes", "uint64", "8", "4294967296") + "</Object>",
                 "11"),
        formsCase("pqv driver reset", commands::pqv_nvme_driver::Reset(), "nvme::pqv::driver", "Reset\n",
                  "<Object category=\"command\" name=\"Reset\" type=\"nvme::pqv::driver\">" +
                      attribute("commandName", "string", "6", "Reset") + "</Object>"),
        formsCase("block result, fresh", results::block::ProtocolResult(), "", "Response\nBytes Transferred: 0\n",
                  "<Object category=\"protocolResult\" name=\"Block\">" +
                      attribute("bytesTransferred", "uint64", "8", "0") + "</Object>"),
        formsCase("block result, beyond 32 bits", blockResult(0x100000000ULL), "",
                  "Response\nBytes Transferred: 4294967296\n",
                  "<Object category=\"protocolResult\" name=\"Block\">" +
                      attribute("bytesTransferred", "uint64", "8", "4294967296") + "</Object>"),
        formsCase("MMIO result: the request head, 16 bytes a line", mmioResult(37), "",
                  "0000: 00 01 02 03 04 05 06 07  08 09 0A 0B 0C 0D 0E 0F  ................\n"
                  "0010: 10 11 12 13 14 15 16 17  18 19 1A 1B 1C 1D 1E 1F  ................\n"
                  "0020: 20 21 22 23 24  .!\"#$\n",
                  "<Object category=\"protocolResult\" name=\"MMIO\"><Property category=\"payload\" "
                  "displayName=\"payload\" name=\"payload\" size=\"37\" type=\"bytepointer\" "
                  "value=\"000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F2021222324\"/>"
                  "</Object>"),
        formsCase("MMIO result, empty", mmioResult(0), "", "\n",
                  "<Object category=\"protocolResult\" name=\"MMIO\"><Property category=\"payload\" "
                  "displayName=\"payload\" name=\"payload\" size=\"0\" type=\"bytepointer\" value=\"\"/>"
                  "</Object>"),
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Exact forms first, then the XML must read back unchanged, and last the clone must match
        // the record in every form.
        EXPECT_EQ(c.record, c.expected);
        EXPECT_TRUE(marlux::testing::readsBackUnchanged(c.record.xml));
        EXPECT_EQ(c.clone, c.record);
    }
}

// --- Every family: a clone keeps every field ------------------------------------------

struct CloneCase {
    // Name shown by SCOPED_TRACE for the case.
    const char* family;
    // run fills the record and clone views and reports whether the clone has exactly the family's
    // class; the closure hides each case's Family and Root types behind one signature so all cases
    // fit one array.
    std::function<void(Forms& record, Forms& clone, bool& sameClass)> run;
};

// A filled record (a leaf where the family has leaves), its clone, and whether the
// clone is of the family's clone class.
template <typename Family, typename Root>
CloneCase cloneCase(const char* family, std::function<std::unique_ptr<Family>()> make,
                    std::function<std::string(const Family&)> rest = {})
{
    // make and rest are captured by value, so the closure stays valid after cloneCase returns and
    // can run later in the test loop.
    return {family, [make, rest](Forms& record, Forms& clone, bool& sameClass) {
                const std::unique_ptr<Family> original = make();
                // clone() returns the root type, so the copy must be cast back to Family before
                // formsOf<Family> can read the family's fields.
                const std::unique_ptr<Root> copy = original->clone();
                const auto* typed = dynamic_cast<const Family*>(copy.get());
                const Root& cloned = *copy;
                // typeid on a reference to a polymorphic object gives its dynamic type, so
                // sameClass holds only when the clone is exactly Family, not a subclass such as
                // the leaf that make() built.
                sameClass = typed != nullptr && typeid(cloned) == typeid(Family);
                record = formsOf<Family>(*original, rest);
                // When the cast fails, clone keeps its empty default, so the later comparison
                // fails along with sameClass.
                if (typed != nullptr) {
                    clone = formsOf<Family>(*typed, rest);
                }
            }};
}

std::unique_ptr<commands::ata::Command> filledAta()
{
    // Built as a SMART leaf but filled through the ATA base, so the ATA clone check also covers a
    // leaf from another command set.
    auto leaf = std::make_unique<commands::smart::IdentifyDevice>(); // a leaf of another command set
    commands::ata::Command& command = *leaf;
    // Each register byte differs, so a swapped or dropped byte shows up in the task-file forms.
    command.currentTaskFile = {1, 2, 3, 4, 5, 6, 7, 8};
    command.previousTaskFile = {9, 10, 11, 12, 13, 14, 15, 16};
    command.dataIn = command.dataOut = command.dataNone = command.deviceDiagnostic = true;
    command.dma = command.extended = command.ignoreDriverLimitations = true;
    // A default record shows clearPriorStickyAbort as true, so false here, with every other flag
    // true, shows each flag is carried over rather than reset.
    command.clearPriorStickyAbort = false;
    command.transferBlocks = 0x12345678;
    // lba appears in neither form, so it is compared through this case's rest extractor.
    command.lba = 0xABCDEF012345ULL;
    return leaf;
}

// An empty callback whose address the completion stores and nvmeCompletion compares.
void noteCompletion(qvk::core::QueueableCommand::Completion*) {}

std::unique_ptr<commands::nvme::Command> filledNvme()
{
    auto leaf = std::make_unique<commands::nvme::FirmwareCommit>();
    commands::nvme::Command& command = *leaf;
    // Bytes 1, 2, 3 and so on through the whole entry, so any misplaced byte in the clone changes
    // the text and XML.
    for (size_t i = 0; i < sizeof(command.submissionQueueEntry); ++i) {
        command.submissionQueueEntry.bytes()[i] = static_cast<uint8_t>(i + 1);
    }
    command.dataIn = command.dataOut = command.dataNone = command.dataBi = command.asynchronous = true;
    command.admin = false;
    command.transferBlocks = 7;
    command.transferBytes = 0x100000001ULL;
    command.submissionQueueId = 3;
    // static so its address stays valid after filledNvme returns and is the same on every call.
    static int context;
    command.completion.context = &context;
    command.completion.callback = noteCompletion;
    command.completion.statusCode = -5;
    command.completion.data = Payload(16);
    command.completion.bytesTransferred = 512;
    command.completion.duration = 1.5;
    return leaf;
}

// Puts the completion fields, which neither form shows, on one line; context, callback and data go
// in as addresses, so the test expects clone and original to hold the same ones.
std::string nvmeCompletion(const commands::nvme::Command& command)
{
    const auto& c = command.completion;
    return pointer(c.context) + " " + pointer(reinterpret_cast<const void*>(c.callback)) + " " +
           std::to_string(c.statusCode) + " " + pointer(c.data.data()) + " " + std::to_string(c.bytesTransferred) +
           " " + std::to_string(c.duration);
}

std::unique_ptr<commands::scsi::Command> filledScsi()
{
    auto leaf = std::make_unique<commands::scsi::WriteBuffer>();
    commands::scsi::Command& command = *leaf;
    // A single set CDB byte is enough to change the forms if the clone drops it.
    command.cdb.at(2) = 0x5A;
    command.dataIn = command.dataNone = true;
    command.dataOut = false;
    command.transferBlocks = 9;
    command.transferBytes = 0x200000000ULL;
    command.lba = 77;
    return leaf;
}

// FMI leaf with mailbox fields set through the field and both setters, and a mixed set of
// direction flags.
std::unique_ptr<commands::fmi::Command> filledFmi()
{
    auto leaf = std::make_unique<commands::fmi::UpdateFirmware>();
    commands::fmi::Command& command = *leaf;
    command.mailboxCommand.opcodeSpecific1 = 0x01020304;
    command.mailboxCommand.setCommandOrigin(1);
    command.mailboxCommand.setOpcodeSpecific2(0x1234);
    command.dataIn = command.dataBi = command.dataNone = true;
    command.dataOut = false;
    command.transferBytes = 300;
    return leaf;
}

// Generic IOCTL leaf with the physical-handle flag set and a 12-byte output buffer.
std::unique_ptr<commands::generic_ioctl::Command> filledGenericIoctl()
{
    auto leaf = std::make_unique<commands::generic_ioctl::OFANVMeReset>();
    commands::generic_ioctl::Command& command = *leaf;
    command.isPhysicalHandleCommand = true;
    command.outputBuffer = Payload(12);
    command.outputBufferSize = 12;
    command.bytesReturned = 5;
    return leaf;
}

// The widest MMIO Identify with dataIn cleared, so its direction flags read "01".
std::unique_ptr<commands::mmio::Command> filledMmio()
{
    auto leaf = std::make_unique<commands::mmio::Identify>(wideMmioIdentify());
    leaf->dataIn = false;
    return leaf;
}

template <typename Result>
std::string sharedBytes(const Result& result)
{
    // Address of a result's payload bytes, for results whose forms do not show where that payload
    // lives.
    return pointer(result.payload.data());
}

// Copies an initializer list into a Payload; std::data gives a pointer to the list's elements.
Payload bytes(std::initializer_list<uint8_t> values)
{
    return Payload(std::data(values), values.size());
}

// One case per family: each builds a filled record, clones it, and must get the family's own class
// back with forms equal to the original's.
TEST(Records, AClonePreservesEveryFieldOfEveryFamily)
{
    using qvk::core::Command;
    using qvk::core::ProtocolResult;
    // The ATA and SCSI extractors compare lba and the CDB buffer's address, and the FMI, MMIO and
    // NVMe results compare where their payload bytes live, since neither form shows these.
    const CloneCase cases[] = {
        cloneCase<commands::ata::Command, Command>("ATA", filledAta,
                                                   [](const auto& c) { return std::to_string(c.lba); }),
        cloneCase<commands::nvme::Command, Command>("NVMe", filledNvme, nvmeCompletion),
        cloneCase<commands::scsi::Command, Command>("SCSI", filledScsi,
                                                    [](const auto& c) { return pointer(c.cdb.data()); }),
        cloneCase<commands::fmi::Command, Command>("FMI", filledFmi),
        cloneCase<commands::generic_ioctl::Command, Command>("generic IOCTL", filledGenericIoctl,
                                                             [](const auto& c) {
                                                                 // Compares the physical-handle flag and the input
                                                                 // and output buffer addresses as one line.
                                                                 return std::to_string(c.isPhysicalHandleCommand) +
                                                                        " " + pointer(c.inputBuffer.data()) + " " +
                                                                        pointer(c.outputBuffer.data());
                                                             }),
        cloneCase<commands::mmio::Command, Command>("MMIO", filledMmio, mmioFlags),
        cloneCase<commands::pqv_nvme_driver::Reset, Command>(
            "pqv driver", [] { return std::make_unique<commands::pqv_nvme_driver::Reset>(); }),
        cloneCase<results::ata::ProtocolResult, ProtocolResult>(
            "ATA result",
            [] {
                auto result = std::make_unique<results::ata::ProtocolResult>();
                result->currentTaskFile = {0x04, 0x01, 0x02, 0x03, 0x04, 0xE0, 0x51, 0x00};
                result->previousTaskFile = {0x00, 0x10, 0x20, 0x30, 0x40, 0x00, 0x00, 0x07};
                return result;
            }),
        cloneCase<results::block::ProtocolResult, ProtocolResult>(
            "block result", [] { return std::make_unique<results::block::ProtocolResult>(blockResult(99)); }),
        cloneCase<results::fmi::ProtocolResult, ProtocolResult>(
            "FMI result",
            [] {
                auto result = std::make_unique<results::fmi::ProtocolResult>();
                result->payload = bytes({0x01, 0x05, 0, 0, 0, 0, 0, 0});
                return result;
            },
            sharedBytes<results::fmi::ProtocolResult>),
        cloneCase<results::mmio::ProtocolResult, ProtocolResult>(
            "MMIO result", [] { return std::make_unique<results::mmio::ProtocolResult>(mmioResult(9)); },
            sharedBytes<results::mmio::ProtocolResult>),
        cloneCase<results::nvme::ProtocolResult, ProtocolResult>(
            "NVMe result",
            [] {
                auto result = std::make_unique<results::nvme::ProtocolResult>();
                result->payload = bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0x0D, 0x82});
                return result;
            },
            sharedBytes<results::nvme::ProtocolResult>),
        cloneCase<results::scsi::ProtocolResult, ProtocolResult>(
            "SCSI result",
            [] {
                auto result = std::make_unique<results::scsi::ProtocolResult>();
                result->sense = bytes({0x72, 0x05, 0x24, 0x00, 0, 0, 0, 0});
                return result;
            },
            [](const auto& r) { return pointer(r.sense.data()); }),
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.family);
        Forms record;
        Forms clone;
        // Starts false, so sameClass is true only when run has set it.
        bool sameClass = false;
        c.run(record, clone, sameClass);
        EXPECT_TRUE(sameClass);
        EXPECT_EQ(clone, record);
    }
}

} // namespace
