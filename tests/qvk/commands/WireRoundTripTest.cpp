// What a record encodes, the wire layouts read back the same: the bytes a simulated
// device will decode carry exactly the record's registers, entry fields and CDB fields.
#include <gtest/gtest.h>

#include <functional>

#include "qvk/commands/commands_ata/Commands_ATA.h"
#include "qvk/commands/commands_fmi/Commands_FMI.h"
#include "qvk/commands/commands_nvme/Commands_NVME.h"
#include "qvk/commands/commands_scsi/Commands_SCSI.h"
#include "qvk/protocol_results/protocol_result_nvme/ProtocolResult_NVME.h"
#include "qvk/protocol_results/protocol_result_scsi/ProtocolResult_SCSI.h"
#include "wire/Layout.h"
#include "wire/fmi/Mailbox.h"
#include "wire/nvme/Queue.h"
#include "wire/scsi/Cdb.h"
#include "wire/scsi/Sense.h"

namespace {

namespace ata = qvk::commands::ata;
namespace fmi = qvk::commands::fmi;
namespace nvme = qvk::commands::nvme;
namespace scsi = qvk::commands::scsi;
namespace protocol = wire::scsi::ata_protocol;

// --- ATA commands through SAT: the ATA PASS-THROUGH CDB carries the task files ----------

struct SatCase {
    const char* what;
    std::function<std::unique_ptr<ata::Command>()> make;
    // The PROTOCOL value expected in the pass-through CDB header for this command.
    uint8_t protocol;
};

// Makes a default leaf, lets an optional callback adjust its fields, and returns it as the ATA
// base so all rows share one factory type.
template <typename Leaf>
std::unique_ptr<ata::Command> leaf(std::function<void(Leaf&)> fill = {})
{
    auto command = std::make_unique<Leaf>();
    if (fill) {
        fill(*command);
    }
    return command;
}

TEST(WireRoundTrip, AtaPassThroughCdbsCarryTheRecordsRegisters)
{
    // WRITE LOG EXT has count 0 and 0x0102 blocks, so the expected COUNT is 0x02 with 0x01 in the
    // previous task file; SMART READ DATA keeps its preset count 0, so its preset single block
    // fills it.
    const SatCase cases[] = {
        {"IDENTIFY DEVICE", [] { return leaf<ata::IdentifyDevice>(); }, protocol::pioDataIn},
        {"CHECK POWER MODE", [] { return leaf<ata::CheckPowerMode>(); }, protocol::nonData},
        {"READ DMA at a 28-bit address",
         [] {
             return leaf<ata::ReadDMA>([](auto& c) {
                 ata::setAddress28(c, 0x0ABCDEF1);
                 c.currentTaskFile.sectorCount = 8;
             });
         },
         protocol::dma},
        {"DOWNLOAD MICROCODE chunk",
         [] {
             return leaf<ata::DownloadMicrocode>([](auto& c) {
                 c.currentTaskFile.feature = 0x0E;
                 ata::setCount16(c, 0x0120);
                 c.currentTaskFile.lbaMid = 0x34;
                 c.currentTaskFile.lbaHigh = 0x12;
             });
         },
         protocol::pioDataOut},
        {"READ LOG EXT page",
         [] {
             return leaf<ata::ReadLogExtended>([](auto& c) {
                 c.currentTaskFile.lbaLow = 0x30;
                 c.currentTaskFile.lbaMid = 0x02;
                 c.previousTaskFile.lbaMid = 0x01;
             });
         },
         protocol::pioDataIn},
        {"SET MAX ADDRESS EXT at a 48-bit address",
         [] {
             return leaf<ata::SetMaxAddressExtended>([](auto& c) {
                 ata::setAddress48(c, 0xA1B2C3D4E5F6ULL);
                 c.currentTaskFile.sectorCount = 1;
             });
         },
         protocol::nonData},
        {"SMART READ DATA: the count comes from the block count", [] { return leaf<ata::SMARTReadData>(); },
         protocol::pioDataIn},
        {"WRITE LOG EXT without a count",
         [] {
             return leaf<ata::WriteLogExtended>([](auto& c) {
                 c.currentTaskFile.sectorCount = 0;
                 c.transferBlocks = 0x0102;
             });
         },
         protocol::pioDataOut},
        {"TRUSTED SEND DMA",
         [] {
             return leaf<ata::TrustedSendDMA>([](auto& c) {
                 c.currentTaskFile.feature = 0x01;
                 ata::setCount16(c, 2);
             });
         },
         protocol::dma},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto record = c.make();
        // createFromATA builds the SCSI command that carries the ATA record; the checks below read
        // its CDB through the wire layouts rather than through the record's accessors.
        const auto translated = scsi::Command::createFromATA(*record);
        const uint8_t* bytes = translated->cdb.data();
        // Expected registers start as copies of the record's task files and are adjusted below to
        // what the CDB should carry.
        ata::TaskFile current = record->currentTaskFile;
        ata::TaskFile previous = record->previousTaskFile;
        current.reserved = 0; // travels as CONTROL, not as a register
        // A data command without a count gets its block count in the COUNT field.
        const bool dataPhase = record->dataIn || record->dataOut;
        // The count is filled only when no count byte the form uses is set; an extended command
        // with a previous count is left alone. Only the low byte of transferBlocks fits the
        // current count, and for extended commands the next byte goes to the previous count.
        if (dataPhase && current.sectorCount == 0 && (!record->extended || previous.sectorCount == 0)) {
            current.sectorCount = static_cast<uint8_t>(record->transferBlocks);
            if (record->extended) {
                previous.sectorCount = static_cast<uint8_t>(record->transferBlocks >> 8);
            }
        }
        // Extended records are expected in the 16-byte CDB and others in the 12-byte one, with the
        // header's extend bit matching.
        if (record->extended) {
            wire::scsi::AtaPassThrough16 cdb{};
            // ASSERT_TRUE ends this case at once if the CDB cannot be read into the layout, since
            // every field check after it would be meaningless.
            ASSERT_TRUE(wire::readFrom(cdb, bytes, translated->cdb.size()));
            EXPECT_EQ(cdb.header.operationCode, wire::scsi::opcode::ataPassThrough16);
            EXPECT_TRUE(cdb.header.extend());
            EXPECT_EQ(cdb.header.protocol(), c.protocol);
            // fromDevice must follow dataIn, and checkCondition is expected set in every case.
            EXPECT_EQ(cdb.header.fromDevice(), record->dataIn);
            EXPECT_TRUE(cdb.header.checkCondition());
            EXPECT_EQ(cdb.registers(), current);
            // The previous device, command and reserved bytes are not expected back from the CDB,
            // so they are zeroed before comparing.
            previous.device = previous.command = previous.reserved = 0;
            if (!record->dataNone) {
                previous.lbaHigh = 0; // the highest address byte goes only with non-data commands
            }
            EXPECT_EQ(cdb.previousRegisters(), previous);
        } else {
            // 12-byte form: only the current registers travel, so the previous task file is not
            // checked.
            wire::scsi::AtaPassThrough12 cdb{};
            ASSERT_TRUE(wire::readFrom(cdb, bytes, translated->cdb.size()));
            EXPECT_EQ(cdb.header.operationCode, wire::scsi::opcode::ataPassThrough12);
            EXPECT_FALSE(cdb.header.extend());
            EXPECT_EQ(cdb.header.protocol(), c.protocol);
            EXPECT_EQ(cdb.header.fromDevice(), record->dataIn);
            EXPECT_TRUE(cdb.header.checkCondition());
            EXPECT_EQ(cdb.registers(), current);
        }
    }
}

// --- NVMe records: the entry bytes through the wire entry ----------------------------

struct NvmeCase {
    const char* what;
    std::function<std::unique_ptr<nvme::Command>()> make;
    uint8_t opcode;
    uint32_t namespaceId;
    // Expected dword 10 after the record's setters have run.
    uint32_t cdw10;
    uint32_t cdw11;
};

TEST(WireRoundTrip, NvmeEntriesDecodeToTheRecordsFields)
{
    // Firmware Commit shows a setter merging into a filled dword: cdw10 starts at 2 and
    // setCommitAction(3) must give 0x1A, that is 2 | 3 << 3, so the slot bits survive.
    const NvmeCase cases[] = {
        {"Identify controller",
         [] {
             auto identify = std::make_unique<nvme::Identify>();
             identify->setCNS(1);
             return identify;
         },
         0x06, 0, 1, 0},
        {"Identify namespace 5",
         [] {
             auto identify = std::make_unique<nvme::Identify>();
             identify->submissionQueueEntry.namespaceId = 5;
             identify->setCNS(0);
             return identify;
         },
         0x06, 5, 0, 0},
        {"Firmware Commit slot 2, action 3",
         [] {
             auto commit = std::make_unique<nvme::FirmwareCommit>();
             commit->submissionQueueEntry.cdw10 = 2;
             commit->setCommitAction(3);
             return commit;
         },
         0x10, 0, 0x1A, 0},
        {"Firmware Image Download chunk",
         [] {
             auto download = std::make_unique<nvme::FirmwareImageDownload>();
             download->submissionQueueEntry.cdw10 = 1023;
             download->submissionQueueEntry.cdw11 = 0x40000;
             return download;
         },
         0x11, 0, 1023, 0x40000},
        {"Get Log Page, all namespaces",
         [] {
             auto log = std::make_unique<nvme::GetLogPage>();
             log->submissionQueueEntry.namespaceId = 0xFFFFFFFF;
             log->submissionQueueEntry.cdw10 = 0x007F0002;
             return log;
         },
         0x02, 0xFFFFFFFF, 0x007F0002, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto record = c.make();
        wire::nvme::SubmissionEntry entry;
        // The record's entry bytes are read into the wire layout, so the fields are checked as a
        // device would decode them.
        ASSERT_TRUE(wire::readFrom(entry, record->submissionQueueEntry.bytes(), sizeof(entry)));
        EXPECT_EQ(entry.dword0.opcode, c.opcode);
        EXPECT_EQ(entry.namespaceId, c.namespaceId);
        EXPECT_EQ(entry.cdw10, c.cdw10);
        EXPECT_EQ(entry.cdw11, c.cdw11);
        // dword(n) must agree with the named fields; dword 0 is expected to equal the opcode
        // alone, so the rest of dword 0 stays zero in these entries.
        EXPECT_EQ(entry.dword(0), c.opcode);
        EXPECT_EQ(entry.dword(10), c.cdw10);
    }
}

// --- SCSI records: the CDB fields a target reads -------------------------------------

TEST(WireRoundTrip, ScsiCdbsDecodeToTheRecordsFields)
{
    scsi::SecurityProtocolIn in;
    // With INC_512 clear, the 1000 bytes are expected back unchanged as the CDB transfer length.
    in.setSecurityProtocolTransferLength(1000);
    // Byte 1 is expected to read back as the security protocol and byte 3 as the low byte of the
    // protocol-specific field, giving 7.
    in.cdb.at(1) = 0x01;
    in.cdb.at(3) = 0x07;
    const auto security = wire::readPrefix<wire::scsi::SecurityProtocol>(in.cdb.data(), in.cdb.size());
    EXPECT_EQ(security.operationCode, wire::scsi::opcode::securityProtocolIn);
    EXPECT_EQ(security.securityProtocol, 0x01);
    EXPECT_EQ(security.securityProtocolSpecific, 7u);
    EXPECT_FALSE(security.inc512());
    EXPECT_EQ(security.transferLength, in.transferBytes);

    scsi::SecurityProtocolOut blocks;
    // The INC_512 bit is set before the length is written; the check then expects transferBytes to
    // equal the CDB length times 512.
    blocks.cdb.at(4) = wire::scsi::SecurityProtocol::inc512Bit;
    blocks.setSecurityProtocolTransferLength(1000);
    const auto counted = wire::readPrefix<wire::scsi::SecurityProtocol>(blocks.cdb.data(), blocks.cdb.size());
    EXPECT_TRUE(counted.inc512());
    EXPECT_EQ(counted.transferLength * 512ull, blocks.transferBytes);

    // A default READ CAPACITY (16) must carry its service action and an allocation length equal to
    // transferBytes.
    const scsi::ReadCapacity16 capacity;
    const auto readCapacity = wire::readPrefix<wire::scsi::ReadCapacity16>(capacity.cdb.data(), capacity.cdb.size());
    EXPECT_EQ(readCapacity.operationCode, wire::scsi::opcode::serviceActionIn16);
    EXPECT_EQ(readCapacity.serviceAction, wire::scsi::ReadCapacity16::readCapacityServiceAction);
    EXPECT_EQ(readCapacity.allocationLength, capacity.transferBytes);

    const scsi::RequestSense sense;
    // A default REQUEST SENSE is expected to ask for 0xFF bytes.
    EXPECT_EQ(wire::readPrefix<wire::scsi::RequestSense>(sense.cdb.data(), sense.cdb.size()).allocationLength, 0xFF);

    scsi::WriteBuffer chunk;
    // Offset bytes 3 to 5 read 01 20 00, giving 0x012000; byte 7 is the middle byte of the
    // three-byte length in bytes 6 to 8, giving 0x1000.
    chunk.cdb.at(1) = wire::scsi::WriteBuffer::modeDownloadSaveOffsets;
    chunk.cdb.at(3) = 0x01;
    chunk.cdb.at(4) = 0x20;
    chunk.cdb.at(7) = 0x10;
    const auto writeBuffer = wire::readPrefix<wire::scsi::WriteBuffer>(chunk.cdb.data(), chunk.cdb.size());
    EXPECT_EQ(writeBuffer.mode(), wire::scsi::WriteBuffer::modeDownloadSaveOffsets);
    EXPECT_EQ(writeBuffer.bufferOffset, 0x012000u);
    EXPECT_EQ(writeBuffer.parameterListLength, 0x1000u);
}

// --- FMI records: the mailbox register a module reads ---------------------------------

TEST(WireRoundTrip, FmiChunksCarryPhaseAndPacketInTheRegister)
{
    // Expected opcodeSpecific1 holds the packet number in the upper 16 bits and the phase in the
    // lower ones, with First, Middle and Last reading 0, 1 and 2: packet 0xFFFF in the Last phase
    // gives 0xFFFF0002.
    const struct {
        fmi::TransferPhase phase;
        uint16_t packet;
        uint32_t opcodeSpecific1;
    } cases[] = {
        {fmi::TransferPhase::First, 0, 0x00000000},
        {fmi::TransferPhase::Middle, 1, 0x00010001},
        {fmi::TransferPhase::Last, 0xFFFF, 0xFFFF0002},
    };
    for (const auto& c : cases) {
        fmi::UpdateFirmware update;
        update.setTransferPhase(c.phase);
        update.setPacketNumber(c.packet);
        wire::fmi::MailboxCommand mailbox;
        // Setting phase and packet must leave opcode 0x09, sub-opcode 0 and the doorbell at 1 in
        // every case.
        ASSERT_TRUE(wire::readFrom(mailbox, update.mailboxCommand.bytes(), sizeof(mailbox)));
        EXPECT_EQ(mailbox.opcodeSpecific1, c.opcodeSpecific1);
        EXPECT_EQ(mailbox.opcode, 0x09);
        EXPECT_EQ(mailbox.subOpcode, 0x00);
        EXPECT_EQ(mailbox.doorbell(), 1);
    }
}

// --- Device answers: what a device writes through the wire, the results read ----------

TEST(WireRoundTrip, CompletionsAndSenseWrittenThroughTheWireReadBackInTheResults)
{
    // Each row gives the status code type and code written into the entry, then the category and
    // code the NVMe result must report for them.
    const struct {
        uint8_t type;
        uint8_t code;
        int32_t category;
        int32_t statusCode;
    } completions[] = {{0, 0x00, 0, 0}, {0, 0x02, 23, 2}, {1, 0x06, 22, 6}, {2, 0x81, 24, 0x81}, {3, 0x71, 25, 0x71}};
    for (const auto& c : completions) {
        wire::nvme::CompletionEntry entry;
        entry.status = 0x8001; // DNR and phase tag stay untouched
        entry.setStatus(c.type, c.code);
        // Checked before decoding, so a setStatus that clobbers the neighbouring bits fails here
        // rather than in the result.
        EXPECT_EQ(entry.doNotRetry(), 1);
        EXPECT_EQ(entry.phaseTag(), 1);
        qvk::protocol_results::nvme::ProtocolResult result;
        // The raw completion bytes become the result payload, so getStatus decodes exactly what a
        // device would write.
        result.payload = qvk::core::Payload(wire::bytesOf(entry), sizeof(entry));
        const auto status = result.getStatus();
        EXPECT_EQ(status.category(), c.category) << int{c.type} << "/" << int{c.code};
        EXPECT_EQ(status.code(), c.statusCode) << int{c.type} << "/" << int{c.code};
    }

    wire::scsi::FixedSense fixed;
    fixed.byte0 = wire::scsi::response_code::fixedCurrent;
    fixed.byte2 = wire::scsi::sense_key::illegalRequest;
    // additionalLength counts the bytes after byte 7, so it is the struct size minus 8; the
    // expected 10 means the fixed layout is 18 bytes.
    fixed.additionalLength = sizeof(fixed) - 8;
    fixed.additionalSenseCode = 0x24;
    const qvk::protocol_results::scsi::SenseData read(qvk::core::Payload(wire::bytesOf(fixed), sizeof(fixed)));
    // fixedCurrent is expected to read back as response code 0x70.
    EXPECT_EQ(read.responseCode, 0x70);
    EXPECT_EQ(read.senseKey, wire::scsi::sense_key::illegalRequest);
    EXPECT_EQ(read.additionalSenseCode, 0x24);
    EXPECT_EQ(read.additionalSenseLength, 10);
}

} // namespace
