#include "platform/sim/devices/SatTranslator.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "wire/Layout.h"
#include "wire/scsi/Cdb.h"

namespace platform::sim {

namespace {

namespace scsi = wire::scsi;

constexpr std::size_t identifySize = 512;
constexpr std::size_t blockSize = 512;
constexpr BYTE ascNoAdditionalSense = 0x00;
constexpr BYTE ascqPassThroughInformation = 0x1D;  // ATA PASS-THROUGH INFORMATION AVAILABLE

ScsiResult invalidField() { return ScsiResult::checkCondition(scsi::sense_key::illegalRequest, scsi_asc::invalidFieldInCdb, 0); }

// The CDB as a layout, when it is long enough for it.
template <typename Layout>
bool cdbAs(const ScsiCommand& command, Layout& layout)
{
    return wire::readFrom(layout, command.cdb.data(), command.cdb.size());
}

std::uint16_t identifyWord(const std::vector<BYTE>& data, std::size_t word)
{
    return static_cast<std::uint16_t>(data[2 * word] | data[2 * word + 1] << 8);
}

// An IDENTIFY text: two characters a word, the first in the high byte.
std::string identifyText(const std::vector<BYTE>& data, std::size_t firstWord, std::size_t words)
{
    std::string text;
    for (std::size_t word = firstWord; word < firstWord + words; ++word) {
        text += static_cast<char>(data[2 * word + 1]);
        text += static_cast<char>(data[2 * word]);
    }
    return text;
}

void putText(std::vector<BYTE>& out, std::size_t offset, const std::string& text, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i) {
        out[offset + i] = static_cast<BYTE>(i < text.size() ? text[i] : ' ');
    }
}

// Answers with at most what the CDB allocates and the host takes.
ScsiResult dataIn(std::vector<BYTE> data, std::size_t allocation, const ScsiCommand& command)
{
    data.resize(std::min({data.size(), allocation, command.dataInLength}));
    ScsiResult result;
    result.data = std::move(data);
    return result;
}

std::uint64_t totalSectors(const std::vector<BYTE>& identify)
{
    const bool lba48 = (identifyWord(identify, 83) & 0x0400) != 0;
    std::uint64_t sectors = 0;
    if (lba48) {
        for (std::size_t word = 103; word >= 100; --word) {
            sectors = sectors << 16 | identifyWord(identify, word);
        }
    }
    if (sectors == 0) {
        sectors = std::uint64_t{identifyWord(identify, 61)} << 16 | identifyWord(identify, 60);
    }
    return sectors;
}

std::uint32_t logicalSectorSize(const std::vector<BYTE>& identify)
{
    const std::uint16_t word106 = identifyWord(identify, 106);
    if ((word106 & 0xC000) == 0x4000 && (word106 & 0x1000) != 0) {
        const std::uint32_t words = static_cast<std::uint32_t>(identifyWord(identify, 118)) << 16 | identifyWord(identify, 117);
        if (words >= 256) {
            return 2 * words;
        }
    }
    return blockSize;
}

// The ATA registers through SCSI: descriptor-format sense with the ATA Status Return descriptor.
ScsiResult ataRegisters(BYTE senseKey, BYTE qualifier, const AtaResult& ata, bool extended)
{
    scsi::DescriptorSense header;
    header.byte0 = scsi::response_code::descriptorCurrent;
    header.byte1 = senseKey;
    header.additionalSenseCode = ascNoAdditionalSense;
    header.additionalSenseCodeQualifier = qualifier;
    header.additionalLength = sizeof(scsi::AtaStatusReturnDescriptor);
    scsi::AtaStatusReturnDescriptor descriptor;
    descriptor.setRegisters(ata.registers, ata.previous, extended);
    ScsiResult result;
    result.status = scsi::status::checkCondition;
    result.sense.assign(wire::bytesOf(header), wire::bytesOf(header) + sizeof(header));
    result.sense.insert(result.sense.end(), wire::bytesOf(descriptor), wire::bytesOf(descriptor) + sizeof(descriptor));
    return result;
}

}  // namespace

ScsiResult SatTranslator::execute(const ScsiCommand& command, DeviceEffects& effects)
{
    if (command.cdb.empty()) {
        return invalidField();
    }
    switch (command.cdb[0]) {
    case scsi::opcode::ataPassThrough12:
    case scsi::opcode::ataPassThrough16:
        return passThrough(command, effects);
    case scsi::opcode::inquiry:
        return inquiry(command, effects);
    case scsi::opcode::readCapacity10:
    case scsi::opcode::serviceActionIn16:
        return readCapacity(command, effects);
    default:
        return ScsiResult::checkCondition(scsi::sense_key::illegalRequest, scsi_asc::invalidOperationCode, 0);
    }
}

ScsiResult SatTranslator::passThrough(const ScsiCommand& command, DeviceEffects& effects)
{
    AtaCommand ata;
    scsi::AtaPassThroughHeader header;
    std::uint32_t feature = 0;
    std::uint32_t count = 0;
    if (command.cdb[0] == scsi::opcode::ataPassThrough12) {
        scsi::AtaPassThrough12 cdb;
        if (!cdbAs(command, cdb)) {
            return invalidField();
        }
        header = cdb.header;
        ata.registers = cdb.registers();
        feature = cdb.feature;
        count = cdb.sectorCount;
    } else {
        scsi::AtaPassThrough16 cdb;
        if (!cdbAs(command, cdb)) {
            return invalidField();
        }
        header = cdb.header;
        ata.registers = cdb.registers();
        ata.previous = cdb.previousRegisters();
        ata.extended = header.extend();
        feature = ata.extended ? std::uint32_t{cdb.previousFeature} << 8 | cdb.feature : cdb.feature;
        count = ata.extended ? std::uint32_t{cdb.previousSectorCount} << 8 | cdb.sectorCount : cdb.sectorCount;
    }

    const BYTE protocol = header.protocol();
    const bool data = protocol == scsi::ata_protocol::pioDataIn || protocol == scsi::ata_protocol::pioDataOut ||
                      protocol == scsi::ata_protocol::dma;
    if (!data && protocol != scsi::ata_protocol::nonData) {
        return invalidField();  // resets, diagnostics and queued protocols are not translated
    }
    const BYTE lengthField = header.lengthField();
    if (data == (lengthField == 0) || lengthField == 3 ||
        (protocol == scsi::ata_protocol::pioDataIn && !header.fromDevice()) ||
        (protocol == scsi::ata_protocol::pioDataOut && header.fromDevice())) {
        return invalidField();
    }
    if (data) {
        const std::size_t units = lengthField == 1 ? feature : count;
        const std::size_t length = header.lengthInBlocks() ? units * blockSize : units;
        ata.direction = header.fromDevice() ? DataDirection::In : DataDirection::Out;
        if (ata.direction != command.direction) {
            return invalidField();
        }
        if (ata.direction == DataDirection::Out) {
            if (command.dataOut.size() < length) {
                return invalidField();
            }
            ata.dataOut = command.dataOut.first(length);
        } else {
            ata.dataInLength = std::min(length, command.dataInLength);
        }
    }

    AtaResult answer = drive_.execute(ata, effects);
    if (answer.failed()) {
        return ataRegisters(scsi::sense_key::abortedCommand, 0, answer, ata.extended);
    }
    answer.data.resize(std::min(answer.data.size(), ata.dataInLength));
    ScsiResult result = header.checkCondition()
                            ? ataRegisters(scsi::sense_key::recoveredError, ascqPassThroughInformation, answer,
                                           ata.extended)
                            : ScsiResult{};
    result.data = std::move(answer.data);
    return result;
}

bool SatTranslator::identify(std::vector<BYTE>& data, DeviceEffects& effects)
{
    AtaCommand command;
    command.registers.command = ata_command::identifyDevice;
    command.direction = DataDirection::In;
    command.dataInLength = identifySize;
    AtaResult answer = drive_.execute(command, effects);
    if (answer.failed() || answer.data.size() < identifySize) {
        return false;
    }
    data = std::move(answer.data);
    data.resize(identifySize);
    return true;
}

ScsiResult SatTranslator::inquiry(const ScsiCommand& command, DeviceEffects& effects)
{
    scsi::Inquiry cdb;
    if (!cdbAs(command, cdb) || (!cdb.vitalProductData() && cdb.pageCode != 0)) {
        return invalidField();
    }
    std::vector<BYTE> identifyData;
    if (!identify(identifyData, effects)) {
        return ScsiResult::checkCondition(scsi::sense_key::abortedCommand, 0, 0);
    }
    const std::string model = identifyText(identifyData, 27, 20);
    const std::string firmware = identifyText(identifyData, 23, 4);
    // The last four characters of the firmware revision, or the first four when those are blank.
    const std::string revision = firmware.substr(4, 4) == "    " ? firmware.substr(0, 4) : firmware.substr(4, 4);
    std::vector<BYTE> out;
    if (!cdb.vitalProductData()) {
        out.assign(36, 0);
        out[2] = 0x06;  // SPC-4
        out[3] = 0x02;  // response data format
        out[4] = static_cast<BYTE>(out.size() - 5);
        putText(out, 8, "ATA", 8);
        putText(out, 16, model, 16);
        putText(out, 32, revision, 4);
    } else if (cdb.pageCode == 0x00) {
        out = {0x00, 0x00, 0x00, 3, 0x00, 0x80, 0x89};
    } else if (cdb.pageCode == 0x80) {
        out.assign(4 + 20, 0);
        out[1] = 0x80;
        out[3] = 20;
        putText(out, 4, identifyText(identifyData, 10, 10), 20);
    } else if (cdb.pageCode == 0x89) {
        // ATA Information: the translation layer, the device signature and the IDENTIFY data.
        out.assign(60 + identifySize, 0);
        out[1] = 0x89;
        out[2] = static_cast<BYTE>((out.size() - 4) >> 8);
        out[3] = static_cast<BYTE>(out.size() - 4);
        putText(out, 8, "ATA", 8);
        putText(out, 16, "SAT", 16);
        putText(out, 32, "1.0", 4);
        out[36] = 0x34;  // the device's signature: a register device-to-host FIS
        out[40] = 0x01;  // LBA low
        out[42] = 0x01;  // sector count
        out[56] = ata_command::identifyDevice;
        std::copy(identifyData.begin(), identifyData.end(), out.begin() + 60);
    } else {
        return invalidField();
    }
    return dataIn(std::move(out), cdb.allocationLength, command);
}

ScsiResult SatTranslator::readCapacity(const ScsiCommand& command, DeviceEffects& effects)
{
    scsi::ReadCapacity10 cdb10;
    scsi::ReadCapacity16 cdb16;
    const bool sixteen = command.cdb[0] == scsi::opcode::serviceActionIn16;
    if (sixteen ? !cdbAs(command, cdb16) || (cdb16.serviceAction & 0x1F) != scsi::ReadCapacity16::readCapacityServiceAction
                : !cdbAs(command, cdb10)) {
        return sixteen && command.cdb.size() >= sizeof(cdb16)
                   ? ScsiResult::checkCondition(scsi::sense_key::illegalRequest, scsi_asc::invalidOperationCode, 0)
                   : invalidField();
    }
    std::vector<BYTE> identifyData;
    if (!identify(identifyData, effects)) {
        return ScsiResult::checkCondition(scsi::sense_key::abortedCommand, 0, 0);
    }
    const std::uint64_t sectors = totalSectors(identifyData);
    const std::uint64_t lastLba = sectors == 0 ? 0 : sectors - 1;
    if (!sixteen) {
        constexpr std::size_t size = 8;
        std::vector<BYTE> out(size);
        wire::storeBigEndian(out.data(), 4, std::min<std::uint64_t>(lastLba, 0xFFFFFFFF));
        wire::storeBigEndian(out.data() + 4, 4, logicalSectorSize(identifyData));
        return dataIn(std::move(out), size, command);
    }
    std::vector<BYTE> out(32);
    wire::storeBigEndian(out.data(), 8, lastLba);
    wire::storeBigEndian(out.data() + 8, 4, logicalSectorSize(identifyData));
    return dataIn(std::move(out), cdb16.allocationLength, command);
}

}  // namespace platform::sim
