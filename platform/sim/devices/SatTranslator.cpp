/*
 * Translates SCSI commands for an ATA drive into ATA commands and turns the drive's answers back
 * into SCSI data or sense. ATA PASS-THROUGH forwards the caller's registers after checking
 * protocol, direction and length. INQUIRY and READ CAPACITY issue IDENTIFY DEVICE each time and
 * derive identity and capacity from its words. SECURITY PROTOCOL IN/OUT become TRUSTED
 * RECEIVE/SEND, and WRITE BUFFER becomes DOWNLOAD MICROCODE with offsets. options_ chooses
 * fixed-format sense and whether a pass-through's request for a check condition on success is
 * honoured.
 */
#include "platform/sim/devices/SatTranslator.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/sim/devices/ScsiResponses.h"
#include "wire/Layout.h"
#include "wire/scsi/Cdb.h"
#include "wire/ata/Command.h"
#include "wire/Endian.h"

namespace platform::sim {

namespace {

namespace scsi = wire::scsi;

constexpr std::size_t identifySize = 512;
// Block counts in this file are 512-byte units whatever the drive's logical sector size.
constexpr std::size_t blockSize = 512;
constexpr BYTE ascNoAdditionalSense = 0x00;
constexpr BYTE ascqPassThroughInformation = 0x1D; // ATA PASS-THROUGH INFORMATION AVAILABLE

ScsiResult invalidField()
{
    return illegalRequest(scsi_asc::invalidFieldInCdb);
}

std::uint16_t identifyWord(const std::vector<BYTE>& data, std::size_t word)
{
    // Word n is bytes 2n and 2n+1, little-endian; identify trims the data to exactly 512 bytes, so
    // words 0–255 are in range.
    return wire::loadLe16(&data[2 * word]);
}

// An IDENTIFY text: two characters a word, the first in the high byte.
std::string identifyText(const std::vector<BYTE>& data, std::size_t firstWord, std::size_t words)
{
    std::string text;
    for (std::size_t word = firstWord; word < firstWord + words; ++word) {
        // High byte first: a word 0x4142 is stored as 42 41 and gives "AB". Padding is kept.
        text += static_cast<char>(data[2 * word + 1]);
        text += static_cast<char>(data[2 * word]);
    }
    return text;
}

std::uint64_t totalSectors(const std::vector<BYTE>& identify)
{
    // The 48-bit count in words 100–103 is used only when word 83 bit 10 is set. The loop runs
    // from 103 down so word 100 ends up least significant.
    const bool lba48 = (identifyWord(identify, 83) & 0x0400) != 0;
    std::uint64_t sectors = 0;
    if (lba48) {
        for (std::size_t word = 103; word >= 100; --word) {
            sectors = sectors << 16 | identifyWord(identify, word);
        }
    }
    // A zero 48-bit count, or none, falls back to the 28-bit count in words 60–61, word 60 low.
    if (sectors == 0) {
        sectors = std::uint64_t{identifyWord(identify, 61)} << 16 | identifyWord(identify, 60);
    }
    return sectors;
}

std::uint32_t logicalSectorSize(const std::vector<BYTE>& identify)
{
    const std::uint16_t word106 = identifyWord(identify, 106);
    // Word 106 counts only when bits 15:14 are 01, and bit 12 set means words 117–118 hold the
    // logical sector size in words. For example, 2048 words gives 4096 bytes; under 256 words, or
    // any other case, gives 512.
    if ((word106 & 0xC000) == 0x4000 && (word106 & 0x1000) != 0) {
        const std::uint32_t words =
            static_cast<std::uint32_t>(identifyWord(identify, 118)) << 16 | identifyWord(identify, 117);
        if (words >= 256) {
            return 2 * words;
        }
    }
    return blockSize;
}

// ATA Information: the translation layer, the device signature and the IDENTIFY data.
std::vector<BYTE> ataInformationPage(const std::vector<BYTE>& identifyData)
{
    // 60 header bytes, then 512 IDENTIFY bytes. The page length leaves out the first 4 bytes: 568.
    std::vector<BYTE> out(60 + identifySize, 0);
    // Writes text padded with spaces to the field width and cut to it if longer.
    const auto put = [&out](std::size_t offset, const char* text, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) {
            out[offset + i] = static_cast<BYTE>(i < std::strlen(text) ? text[i] : ' ');
        }
    };
    out[1] = 0x89;
    out[2] = static_cast<BYTE>((out.size() - 4) >> 8);
    out[3] = static_cast<BYTE>(out.size() - 4);
    put(8, "ATA", 8);
    put(16, "SAT", 16);
    put(32, "1.0", 4);
    out[36] = 0x34; // the device's signature: a register device-to-host FIS
    out[40] = 0x01; // LBA low
    out[42] = 0x01; // sector count
    // Byte 56 names the command whose data follows at byte 60; callers pass exactly 512 bytes, so
    // the copy fills the page to its end.
    out[56] = wire::ata::command::identifyDevice;
    std::copy(identifyData.begin(), identifyData.end(), out.begin() + 60);
    return out;
}

} // namespace

ScsiResult SatTranslator::execute(const ScsiCommand& command, DeviceEffects& effects)
{
    if (command.cdb.empty()) {
        // An empty CDB gets invalid field in CDB, while an unknown opcode gets invalid operation
        // code.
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
    case scsi::opcode::requestSense:
        return requestSense(command);
    case scsi::opcode::securityProtocolIn:
    case scsi::opcode::securityProtocolOut:
        return securityProtocol(command, effects);
    case scsi::opcode::writeBuffer:
        return writeBuffer(command, effects);
    default:
        return illegalRequest(scsi_asc::invalidOperationCode);
    }
}

// Builds descriptor-format sense with ASC 0, the given qualifier and an ATA Status Return
// descriptor holding the drive's registers. extended goes to setRegisters with both register sets.
// Fixed format is derived from it only when options_ asks.
ScsiResult SatTranslator::ataRegisters(BYTE senseKey, BYTE qualifier, const AtaResult& ata, bool extended) const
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
    // Made at its full size at once: GCC 12 takes a range insert behind a short vector for
    // an over-read.
    result.sense.resize(sizeof(header) + sizeof(descriptor));
    std::copy_n(wire::bytesOf(header), sizeof(header), result.sense.begin());
    std::copy_n(wire::bytesOf(descriptor), sizeof(descriptor), result.sense.begin() + sizeof(header));
    if (options_.fixedFormatSense) {
        result.sense = fixedFormatSense(result.sense);
    }
    return result;
}

ScsiResult SatTranslator::passThrough(const ScsiCommand& command, DeviceEffects& effects)
{
    AtaCommand ata;
    scsi::AtaPassThroughHeader header;
    std::uint32_t feature = 0;
    std::uint32_t count = 0;
    // The 12-byte form has no previous registers, so ata.extended keeps its default and feature
    // and count are 8 bits.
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
        // With EXTEND, the previous fields give the high byte: previousSectorCount 0x01 and
        // sectorCount 0x00 make a count of 256.
        feature = ata.extended ? std::uint32_t{cdb.previousFeature} << 8 | cdb.feature : cdb.feature;
        count = ata.extended ? std::uint32_t{cdb.previousSectorCount} << 8 | cdb.sectorCount : cdb.sectorCount;
    }

    const BYTE protocol = header.protocol();
    const bool data = protocol == scsi::ata_protocol::pioDataIn || protocol == scsi::ata_protocol::pioDataOut ||
                      protocol == scsi::ata_protocol::dma;
    // Only PIO data-in, PIO data-out, DMA and non-data are accepted.
    if (!data && protocol != scsi::ata_protocol::nonData) {
        return invalidField(); // resets, diagnostics and queued protocols are not translated
    }
    const BYTE lengthField = header.lengthField();
    // A zero length field means no data and must agree with the protocol. Value 3 is refused. PIO
    // data-in needs the from-device bit set, and PIO data-out needs it clear.
    if (data == (lengthField == 0) || lengthField == 3 ||
        (protocol == scsi::ata_protocol::pioDataIn && !header.fromDevice()) ||
        (protocol == scsi::ata_protocol::pioDataOut && header.fromDevice())) {
        return invalidField();
    }
    if (data) {
        // Length field 1 takes the unit count from feature, otherwise from the sector count.
        // lengthInBlocks makes units 512-byte blocks: a count of 8 gives 4096 bytes.
        const std::size_t units = lengthField == 1 ? feature : count;
        const std::size_t length = header.lengthInBlocks() ? units * blockSize : units;
        ata.direction = header.fromDevice() ? DataDirection::In : DataDirection::Out;
        // The transfer the CDB describes must go the same way as the host's buffer.
        if (ata.direction != command.direction) {
            return invalidField();
        }
        if (ata.direction == DataDirection::Out) {
            if (command.dataOut.size() < length) {
                return invalidField();
            }
            ata.dataOut = command.dataOut.first(length);
        } else {
            // Reads are capped at the host's buffer, unlike writes, which must supply the full
            // length.
            ata.dataInLength = std::min(length, command.dataInLength);
        }
    }

    AtaResult answer = drive_.execute(ata, effects);
    if (answer.failed()) {
        // A drive error becomes ABORTED COMMAND with the registers, whether or not a check
        // condition was asked for.
        return ataRegisters(scsi::sense_key::abortedCommand, 0, answer, ata.extended);
    }
    // Never returns more than ata.dataInLength asked for.
    answer.data.resize(std::min(answer.data.size(), ata.dataInLength));
    // When the CDB asks for a check condition and options_ doesn't suppress it, success reports
    // RECOVERED ERROR with the pass-through information qualifier and the registers, and still
    // returns the data.
    ScsiResult result =
        header.checkCondition() && !options_.ignoreCheckCondition
            ? ataRegisters(scsi::sense_key::recoveredError, ascqPassThroughInformation, answer, ata.extended)
            : ScsiResult{};
    result.data = std::move(answer.data);
    return result;
}

bool SatTranslator::identify(std::vector<BYTE>& data, DeviceEffects& effects)
{
    AtaCommand command;
    command.registers.command = wire::ata::command::identifyDevice;
    command.direction = DataDirection::In;
    command.dataInLength = identifySize;
    AtaResult answer = drive_.execute(command, effects);
    // Refuses a short answer and trims a long one to exactly 512 bytes, so word readers stay in
    // range.
    if (answer.failed() || answer.data.size() < identifySize) {
        return false;
    }
    data = std::move(answer.data);
    data.resize(identifySize);
    return true;
}

ScsiResult SatTranslator::inquiry(const ScsiCommand& command, DeviceEffects& effects)
{
    std::vector<BYTE> identifyData;
    if (!identify(identifyData, effects)) {
        // A failed IDENTIFY becomes ABORTED COMMAND with no additional sense, here and in
        // readCapacity.
        return ScsiResult::checkCondition(scsi::sense_key::abortedCommand, 0, 0);
    }
    // Firmware is words 23–26 (8 characters), model is words 27–46 (40) and serial is words 10–19
    // (20), padding kept. Firmware "12345678" gives revision "5678", and "ABCD    " gives "ABCD".
    const std::string firmware = identifyText(identifyData, 23, 4);
    ScsiIdentity identity;
    identity.vendor = "ATA";
    identity.product = identifyText(identifyData, 27, 20);
    // The last four characters of the firmware revision, or the first four when those are blank.
    identity.revision = firmware.substr(4, 4) == "    " ? firmware.substr(0, 4) : firmware.substr(4, 4);
    identity.serial = identifyText(identifyData, 10, 10);
    // Words 108–111 form the world wide name, with word 108 most significant; it is zero when the
    // drive reports none.
    for (std::size_t word = 108; word <= 111; ++word) {
        identity.worldWideName = identity.worldWideName << 16 | identifyWord(identifyData, word);
    }
    // The ATA Information page goes to the shared builder as an extra VPD page.
    return platform::sim::inquiry(command, identity, {ataInformationPage(identifyData)});
}

ScsiResult SatTranslator::readCapacity(const ScsiCommand& command, DeviceEffects& effects)
{
    std::vector<BYTE> identifyData;
    if (!identify(identifyData, effects)) {
        return ScsiResult::checkCondition(scsi::sense_key::abortedCommand, 0, 0);
    }
    const std::uint64_t sectors = totalSectors(identifyData);
    // The last LBA is sectors - 1, and a drive reporting no sectors gives 0 rather than wrapping.
    return platform::sim::readCapacity(command, sectors == 0 ? 0 : sectors - 1, logicalSectorSize(identifyData));
}

ScsiResult SatTranslator::securityProtocol(const ScsiCommand& command, DeviceEffects& effects)
{
    scsi::SecurityProtocol cdb;
    if (!cdbAs(command, cdb)) {
        return invalidField();
    }
    const bool in = cdb.operationCode == scsi::opcode::securityProtocolIn;
    const std::uint32_t length = cdb.transferLength;
    // TRUSTED RECEIVE/SEND count 512-byte blocks: a byte length must be a whole number of them.
    if ((!cdb.inc512() && length % blockSize != 0) || (cdb.inc512() ? length : length / blockSize) > 0xFFFF) {
        return invalidField();
    }
    const std::uint32_t blocks = cdb.inc512() ? length : length / blockSize;
    const std::size_t bytes = std::size_t{blocks} * blockSize;
    AtaCommand ata;
    ata.registers.command = in ? wire::ata::command::trustedReceive : wire::ata::command::trustedSend;
    ata.registers.feature = cdb.securityProtocol;
    // Low byte of the block count in sector count, high byte in LBA low; the 16-bit
    // protocol-specific value is split over LBA mid (low) and LBA high.
    ata.registers.sectorCount = static_cast<BYTE>(blocks);
    ata.registers.lbaLow = static_cast<BYTE>(blocks >> 8);
    ata.registers.lbaMid = static_cast<BYTE>(cdb.securityProtocolSpecific);
    ata.registers.lbaHigh = static_cast<BYTE>(cdb.securityProtocolSpecific >> 8);
    ata.registers.device = 0x40;
    // A zero-block command sends and receives nothing and skips the direction and size checks.
    if (blocks > 0) {
        ata.direction = in ? DataDirection::In : DataDirection::Out;
        // Unlike pass-through, a receive needs a host buffer that holds the full byte count.
        if (ata.direction != command.direction || (!in && command.dataOut.size() < bytes) ||
            (in && command.dataInLength < bytes)) {
            return invalidField();
        }
        ata.dataOut = in ? std::span<const BYTE>() : command.dataOut.first(bytes);
        ata.dataInLength = in ? bytes : 0;
    }
    AtaResult answer = drive_.execute(ata, effects);
    if (answer.failed()) {
        return invalidField(); // the drive does not take this protocol or parameter
    }
    ScsiResult result;
    result.data = std::move(answer.data);
    // Trimmed to the host's buffer in case the drive returns more.
    result.data.resize(std::min(result.data.size(), command.dataInLength));
    return result;
}

ScsiResult SatTranslator::writeBuffer(const ScsiCommand& command, DeviceEffects& effects)
{
    scsi::WriteBuffer cdb;
    if (!cdbAs(command, cdb)) {
        return invalidField();
    }
    const std::uint32_t offset = cdb.bufferOffset;
    const std::uint32_t length = cdb.parameterListLength;
    // DOWNLOAD MICROCODE addresses whole blocks, up to 16 bits of them.
    if (cdb.mode() != scsi::WriteBuffer::modeDownloadSaveOffsets || cdb.bufferId != 0 || length == 0 ||
        offset % blockSize != 0 || length % blockSize != 0 || offset / blockSize > 0xFFFF ||
        length / blockSize > 0xFFFF || command.direction != DataDirection::Out || command.dataOut.size() < length) {
        return invalidField();
    }
    const std::uint32_t blocks = length / blockSize;
    const std::uint32_t blockOffset = offset / blockSize;
    AtaCommand ata;
    ata.registers.command = wire::ata::command::downloadMicrocode;
    ata.registers.feature = wire::ata::download_microcode::withOffsets;
    // Packed as in the trusted commands: block count in sector count and LBA low, block offset in
    // LBA mid and LBA high.
    ata.registers.sectorCount = static_cast<BYTE>(blocks);
    ata.registers.lbaLow = static_cast<BYTE>(blocks >> 8);
    ata.registers.lbaMid = static_cast<BYTE>(blockOffset);
    ata.registers.lbaHigh = static_cast<BYTE>(blockOffset >> 8);
    ata.registers.device = 0x40;
    ata.direction = DataDirection::Out;
    ata.dataOut = command.dataOut.first(length);
    // A rejected download is reported against the parameter list, that is, the microcode data,
    // rather than the CDB.
    if (drive_.execute(ata, effects).failed()) {
        return illegalRequest(scsi_asc::invalidFieldInParameterList);
    }
    return ScsiResult{};
}

} // namespace platform::sim
