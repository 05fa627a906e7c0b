// The protocol decoders on raw bytes as a device or driver returns them: SCSI sense data
// and its dumps, NVMe completion entries, the FMI mailbox status register and ATA result
// registers; and on the records a transport builds from such bytes: the CDB decoder and
// the SAT translation of an ATA command. Every form of each is written and read back.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "qvk/commands/commands_ata/Commands_ATA.h"
#include "qvk/commands/commands_scsi/Commands_SCSI.h"
#include "qvk/core/Payload.h"
#include "qvk/core/XmlConverter.h"
#include "qvk/core/XmlElement.h"
#include "qvk/protocol_results/protocol_result_ata/ProtocolResult_ATA.h"
#include "qvk/protocol_results/protocol_result_fmi/ProtocolResult_FMI.h"
#include "qvk/protocol_results/protocol_result_nvme/ProtocolResult_NVME.h"
#include "qvk/protocol_results/protocol_result_scsi/ProtocolResult_SCSI.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

namespace results = qvk::protocol_results;
using qvk::core::Payload;

// The text and XML forms of a record, of its clone too; the XML reads back unchanged.
template <typename Record>
void writeEveryForm(const Record& record)
{
    const std::string text = record.toString();
    std::string xml;
    record.toXmlObject()->write(xml);
    const auto back = qvk::core::xml::convert::toXml(xml);
    FUZZ_CHECK(back != nullptr);
    std::string again;
    back->write(again);
    FUZZ_CHECK(again == xml);
    const auto clone = record.clone();
    FUZZ_CHECK(clone->toString() == text);
}

// Reads fixed-size fields from the front of the input, zeros past its end.
class Fields {
public:
    Fields(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    template <typename T>
    T take()
    {
        T value{};
        const std::size_t count = std::min(sizeof(T), size_ - std::min(position_, size_));
        if (count > 0) {
            std::memcpy(&value, data_ + position_, count);
        }
        position_ += sizeof(T);
        return value;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

void decodeSense(const Payload& bytes, const std::uint8_t* data, std::size_t size)
{
    const results::scsi::SenseData sense(bytes);
    results::scsi::senseDataToString(sense);
    results::scsi::SenseData::fixedFormatToString(data, static_cast<std::uint32_t>(size));
    results::scsi::SenseData::descriptorFormatToString(data, static_cast<std::uint32_t>(size));
    results::scsi::ProtocolResult result;
    result.sense = bytes;
    writeEveryForm(result);
}

void decodeCompletion(const Payload& bytes, const std::uint8_t* data, std::size_t size)
{
    results::nvme::CompletionQueueEntry entry;
    if (entry.readFrom(data, size)) {
        entry.getStatus().toString();
        entry.toString();
    }
    results::nvme::ProtocolResult result;
    result.payload = bytes;
    result.getStatus().toString();
    writeEveryForm(result);
}

void decodeMailboxStatus(const Payload& bytes, const std::uint8_t* data, std::size_t size)
{
    results::fmi::formatStatusRegister(data, size);
    results::fmi::getMailboxStatusMessage(data, size).toString();
    results::fmi::ProtocolResult result;
    result.payload = bytes;
    writeEveryForm(result);
}

void decodeAtaResult(Fields fields)
{
    results::ata::ProtocolResult result;
    result.currentTaskFile = fields.take<qvk::commands::ata::TaskFile>();
    result.previousTaskFile = fields.take<qvk::commands::ata::TaskFile>();
    result.checkErrorResult().toString();
    writeEveryForm(result);
}

void decodeCdb(const Payload& bytes)
{
    qvk::commands::scsi::Command command("Fuzzed");
    command.cdb = bytes;
    writeEveryForm(command);
}

void translateAta(Fields fields)
{
    qvk::commands::ata::Command command("Fuzzed");
    command.currentTaskFile = fields.take<qvk::commands::ata::TaskFile>();
    command.previousTaskFile = fields.take<qvk::commands::ata::TaskFile>();
    const auto flags = fields.take<std::uint8_t>();
    command.dataIn = (flags & 0x01) != 0;
    command.dataOut = (flags & 0x02) != 0;
    command.dataNone = (flags & 0x04) != 0;
    command.deviceDiagnostic = (flags & 0x08) != 0;
    command.dma = (flags & 0x10) != 0;
    command.extended = (flags & 0x20) != 0;
    command.transferBlocks = fields.take<std::uint32_t>();
    command.lba = fields.take<std::uint64_t>();
    writeEveryForm(command);
    const auto translated = qvk::commands::scsi::Command::createFromATA(command);
    FUZZ_CHECK(translated != nullptr);
    writeEveryForm(*translated);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    marlux::fuzz::buildEveryLogRecord();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > UINT32_MAX) {
        return 0;
    }
    const Payload bytes(data, static_cast<std::uint32_t>(size));
    decodeSense(bytes, data, size);
    decodeCompletion(bytes, data, size);
    decodeMailboxStatus(bytes, data, size);
    decodeAtaResult(Fields(data, size));
    decodeCdb(bytes);
    translateAta(Fields(data, size));
    return 0;
}
