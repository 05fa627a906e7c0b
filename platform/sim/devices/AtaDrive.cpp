/*
 * Simulates an ATA drive. load builds it from a JSON description and save writes those keys back.
 * execute checks each command's data phase against the protocol its opcode implies, then
 * dispatches by opcode to a handler. Handlers read and change the drive's fields (identity, SMART
 * attributes, logs, maximum addresses, firmware staging) and call effects.changed() when state
 * that save writes has changed. Some state lives only between calls and is never saved:
 * nativeMaxRead_ marks that the previous command was READ NATIVE MAX ADDRESS, standby_ holds the
 * power mode and volatileMaxAddress_ a temporary limit; reset clears all three and runs any
 * deferred firmware.
 */
#include "platform/sim/devices/AtaDrive.h"

#include <algorithm>
#include <numeric>
#include <utility>

#include "platform/sim/devices/AtaDriveResults.h"
#include "platform/sim/devices/tcg/SecurityProtocol.h"
#include "platform/sim/devices/tcg/Tper.h"
#include "wire/Endian.h"
#include "wire/ata/Command.h"

namespace platform::sim {

namespace {

namespace opcode = wire::ata::command;
namespace smart_feature = wire::ata::smart;
namespace download = wire::ata::download_microcode;

using ata_drive::refused;
using ata_drive::succeeded;

// The IDNF bit of the Error register, combined with ABRT when an address lies beyond the allowed
// maximum.
constexpr BYTE errorIdNotFound = 0x10;
// Log pages, IDENTIFY data, trusted transfers and download segments all count in 512-byte units,
// whatever the media's sector size.
constexpr std::size_t blockBytes = 512;
// 256 words make the 512-byte IDENTIFY page.
constexpr std::size_t identifyWords = 256;
// Largest 28-bit LBA; IDENTIFY words 60-61 and READ NATIVE MAX ADDRESS saturate at it.
constexpr std::uint64_t max28 = 0x0FFFFFFF;
// Cap for the native maximum, the largest 48-bit LBA.
constexpr std::uint64_t max48 = 0xFFFFFFFFFFFF;
constexpr BYTE sctCommandLog = wire::ata::log_address::sctCommandStatus; // key pages
// Reads of this log come from the SCT data stream, never from logs.
constexpr BYTE sctDataLog = wire::ata::log_address::sctDataTransfer;
// Host-specific logs 80h-9Fh always exist with 16 pages each and read as zeros until written.
constexpr BYTE firstHostLog = 0x80;
constexpr BYTE lastHostLog = 0x9F;
constexpr std::uint32_t hostLogPages = 16;

// A 16-bit block count split over Sector Count (low byte) and LBA Low (high byte), as the trusted
// and download commands use it; e.g. sectorCount 0x02 and lbaLow 0x01 give 0x0102, 258 blocks.
std::uint32_t count16(const wire::ata::TaskFile& registers)
{
    return registers.sectorCount | std::uint32_t{registers.lbaLow} << 8;
}

// Bits 24-27 come from the low nibble of Device; its upper nibble is dropped.
std::uint64_t address28(const wire::ata::TaskFile& registers)
{
    return std::uint64_t{registers.lbaLow} | std::uint64_t{registers.lbaMid} << 8 |
           std::uint64_t{registers.lbaHigh} << 16 | std::uint64_t{registers.device & 0x0Fu} << 24;
}

// Bytes 3, 4 and 5 of the address come from the previous registers' LBA Low, Mid and High.
std::uint64_t address48(const AtaCommand& command)
{
    return std::uint64_t{command.registers.lbaLow} | std::uint64_t{command.registers.lbaMid} << 8 |
           std::uint64_t{command.registers.lbaHigh} << 16 | std::uint64_t{command.previous.lbaLow} << 24 |
           std::uint64_t{command.previous.lbaMid} << 32 | std::uint64_t{command.previous.lbaHigh} << 40;
}

// Device gets bit 6 (LBA mode) with address bits 24-27; e.g. 0x0FFFFFFF leaves Device 0x4F.
void putAddress28(AtaResult& result, std::uint64_t address)
{
    result.registers.lbaLow = static_cast<BYTE>(address);
    result.registers.lbaMid = static_cast<BYTE>(address >> 8);
    result.registers.lbaHigh = static_cast<BYTE>(address >> 16);
    result.registers.device = static_cast<BYTE>(0x40 | ((address >> 24) & 0x0F));
}

// Device is left as it was; the upper three bytes go into the previous registers.
void putAddress48(AtaResult& result, std::uint64_t address)
{
    result.registers.lbaLow = static_cast<BYTE>(address);
    result.registers.lbaMid = static_cast<BYTE>(address >> 8);
    result.registers.lbaHigh = static_cast<BYTE>(address >> 16);
    result.previous.lbaLow = static_cast<BYTE>(address >> 24);
    result.previous.lbaMid = static_cast<BYTE>(address >> 32);
    result.previous.lbaHigh = static_cast<BYTE>(address >> 40);
}

// Words are little-endian: word n occupies bytes 2n and 2n+1.
void putWord(std::vector<BYTE>& data, std::size_t word, WORD value)
{
    wire::storeLittleEndian(&data[2 * word], 2, value);
}

// An IDENTIFY text: two characters a word, the first in the high byte, padded with blanks.
void putText(std::vector<BYTE>& data, std::size_t firstWord, std::size_t words, const std::string& text)
{
    for (std::size_t i = 0; i < 2 * words; ++i) {
        // i ^ 1 swaps each byte pair, so the text "AB" is stored as 'B','A' and reads back as "AB"
        // from the high byte down; text longer than 2 * words is cut off.
        data[2 * firstWord + (i ^ 1)] = static_cast<BYTE>(i < text.size() ? text[i] : ' ');
    }
}

// Byte 511 makes the 512 bytes add up to 0 modulo 256.
void putChecksum(std::vector<BYTE>& data)
{
    const unsigned sum = std::accumulate(data.begin(), data.end() - 1, 0u);
    // e.g. a sum of 0x1234 leaves 0x34, so byte 511 becomes 0xCC; when the low byte is already 0
    // the result 0x100 wraps to 0 in the cast.
    data.back() = static_cast<BYTE>(0x100 - (sum & 0xFF));
}

// The inverse of the parsing in load, so save writes back the text load accepts.
const char* checksumName(AtaDrive::IdentifyChecksum checksum)
{
    switch (checksum) {
    case AtaDrive::IdentifyChecksum::Bad:
        return "bad";
    case AtaDrive::IdentifyChecksum::Unsigned:
        return "unsigned";
    case AtaDrive::IdentifyChecksum::Zero:
        return "zero";
    default:
        return "valid";
    }
}

bool isHostLog(BYTE address)
{
    return address >= firstHostLog && address <= lastHostLog;
}

} // namespace

// Absent keys take the defaults given here, and an invalid value is reported through fail on the
// reader that holds it.
std::shared_ptr<Device> AtaDrive::load(const JsonReader& description)
{
    auto drive = std::make_shared<AtaDrive>(description.text("id"));
    drive->loadCommon(description);
    drive->identity = DeviceIdentity::load(description);
    // Any text other than the four names is rejected rather than treated as valid.
    const std::string checksum = description.text("identifyChecksum", "valid");
    if (checksum == "valid") {
        drive->identifyChecksum = IdentifyChecksum::Valid;
    } else if (checksum == "bad") {
        drive->identifyChecksum = IdentifyChecksum::Bad;
    } else if (checksum == "unsigned") {
        drive->identifyChecksum = IdentifyChecksum::Unsigned;
    } else if (checksum == "zero") {
        drive->identifyChecksum = IdentifyChecksum::Zero;
    } else {
        description.fail("identifyChecksum", "expected \"valid\", \"bad\", \"unsigned\" or \"zero\"");
    }
    // Both default to present; they gate the HPA and ACCESSIBLE MAX ADDRESS commands in
    // maximumAddress and their IDENTIFY bits.
    drive->hostProtectedArea = description.boolean("hostProtectedArea", true);
    drive->accessibleMaxAddressFeature = description.boolean("accessibleMaxAddress", true);
    if (description.has("maxAddress")) {
        // As elsewhere in load, the second argument of number is the largest value accepted, here
        // the native maximum address.
        drive->maxAddress = description.number("maxAddress", drive->nativeMaxAddress());
    }
    drive->smartEnabled = description.boolean("smartEnabled", true);
    // Defaults to 256 blocks; IDENTIFY word 235 reports it and downloadMicrocode refuses larger
    // segments.
    drive->maximumDownloadBlocks = static_cast<WORD>(description.number("maxDownloadBlocks", 0xFFFF, 256));
    if (drive->maximumDownloadBlocks < minimumDownloadBlocks) {
        description.fail("maxDownloadBlocks", "at least 1");
    }
    if (description.has("identifyWords")) {
        const JsonReader words = description.object("identifyWords");
        for (const std::string& key : words.keys()) {
            // Keys of at most three digits parse; anything else maps to 256, which the range check
            // rejects; e.g. "83" gives word 83, while "0x53" or "1000" fails.
            const std::size_t word = key.find_first_not_of("0123456789") == std::string::npos && key.size() <= 3
                                         ? static_cast<std::size_t>(std::stoul(key))
                                         : identifyWords;
            // Word 255 is the checksum's, which the model computes.
            if (word >= identifyWords - 1) {
                words.fail(key, "a word number from 0 to 254");
            }
            // identifyData applies these after its own words, so an override replaces any computed
            // word from 0 to 254.
            drive->identifyOverrides[word] = static_cast<WORD>(words.number(key, 0xFFFF));
        }
        words.finish();
    }
    const auto attributes = description.objects("smartAttributes");
    // SMART data holds 12-byte entries from byte 2; thirty of them end at byte 361, just before
    // the status bytes at 362.
    if (attributes.size() > maxSmartAttributes) {
        description.fail("smartAttributes", "at most 30 attributes");
    }
    for (const auto& entry : attributes) {
        SmartAttribute attribute;
        attribute.id = static_cast<BYTE>(entry.number("id", 255));
        attribute.flags = static_cast<WORD>(entry.number("flags", 0xFFFF, 0));
        attribute.current = static_cast<BYTE>(entry.number("current", 255, 100));
        // worst defaults to the attribute's current value.
        attribute.worst = static_cast<BYTE>(entry.number("worst", 255, attribute.current));
        // Capped at 48 bits because smartData stores the raw value in 6 bytes.
        attribute.raw = entry.number("raw", 0xFFFFFFFFFFFF, 0);
        attribute.threshold = static_cast<BYTE>(entry.number("threshold", 255, 0));
        entry.finish();
        drive->smartAttributes.push_back(attribute);
    }
    for (const auto& entry : description.objects("logs")) {
        const auto address = static_cast<BYTE>(entry.number("address", 255));
        std::vector<BYTE> data = entry.hex("data");
        // readLog serves logs by page and the directory counts their pages, so data must be whole
        // pages.
        if (data.empty() || data.size() % blockBytes != 0) {
            entry.fail("data", "whole pages of 512 bytes");
        }
        // Address 0 is the directory, which readLog builds from logs and the host-log range.
        if (address == 0) {
            entry.fail("address", "the log directory is the drive's own");
        }
        entry.finish();
        // A later entry with the same address replaces an earlier one.
        drive->logs[address] = std::move(data);
    }
    drive->loadSct(description);
    drive->security_ = loadSecurity(description);
    drive->deferred_ = ActivatedFirmware::load(description, "deferredFirmware");
    drive->checksImages = description.boolean("checksImages", true);
    drive->bricked = description.boolean("bricked", false);
    return drive;
}

// Writes the keys load reads; maxAddress only when set, checksImages and bricked only when they
// differ from load's defaults. Standby, the volatile limit and injected status are not written.
void AtaDrive::save(JsonWriter& out) const
{
    Device::save(out);
    identity.save(out);
    out.set("identifyChecksum", checksumName(identifyChecksum));
    out.set("hostProtectedArea", hostProtectedArea);
    out.set("accessibleMaxAddress", accessibleMaxAddressFeature);
    if (maxAddress) {
        out.set("maxAddress", *maxAddress);
    }
    out.set("smartEnabled", smartEnabled);
    out.set("maxDownloadBlocks", maximumDownloadBlocks);
    if (!identifyOverrides.empty()) {
        JsonWriter& words = out.object("identifyWords");
        for (const auto& [word, value] : identifyOverrides) {
            words.set(std::to_string(word), value);
        }
    }
    JsonWriter& attributes = out.array("smartAttributes");
    for (const SmartAttribute& attribute : smartAttributes) {
        JsonWriter& entry = attributes.addObject();
        entry.set("id", attribute.id);
        entry.set("flags", attribute.flags);
        entry.set("current", attribute.current);
        entry.set("worst", attribute.worst);
        entry.set("raw", attribute.raw);
        entry.set("threshold", attribute.threshold);
    }
    JsonWriter& logList = out.array("logs");
    // Host logs filled by writeLog live in logs as well, so they are saved with the loaded ones.
    for (const auto& [address, data] : logs) {
        JsonWriter& entry = logList.addObject();
        entry.set("address", address);
        entry.set("data", toHex(data.data(), data.size()));
    }
    saveSct(out);
    saveSecurity(security_.get(), out);
    if (deferred_) {
        deferred_->save(out, "deferredFirmware");
    }
    if (!checksImages) {
        out.set("checksImages", false);
    }
    if (bricked) {
        out.set("bricked", true);
    }
}

// Highest LBA of the media, capped at 48 bits, and 0 without media or sectors; e.g. 1000 sectors
// give 999.
std::uint64_t AtaDrive::nativeMaxAddress() const
{
    const Media* storage = media();
    const std::uint64_t sectors = storage == nullptr ? 0 : storage->sectors;
    return sectors == 0 ? 0 : std::min(sectors - 1, max48);
}

// A volatile limit from SET MAX ADDRESS wins until reset or a non-volatile set; otherwise the
// stored maxAddress is clamped to the native maximum.
std::uint64_t AtaDrive::accessibleMaxAddress() const
{
    if (volatileMaxAddress_) {
        return *volatileMaxAddress_;
    }
    return maxAddress ? std::min(*maxAddress, nativeMaxAddress()) : nativeMaxAddress();
}

// Each of the next count commands returns success with bits ORed into Status and is not executed;
// execute counts them down.
void AtaDrive::injectStatus(BYTE bits, unsigned count)
{
    injectedBits_ = bits;
    injectedCount_ = count;
}

// Builds the 512-byte IDENTIFY DEVICE page from identity, media size and feature flags, then
// applies the overrides, then the signature and checksum that identifyChecksum asks for.
std::vector<BYTE> AtaDrive::identifyData() const
{
    std::vector<BYTE> data(identifyWords * 2, 0);
    // Zero yields an all-zero page, without the signature as well.
    if (identifyChecksum == IdentifyChecksum::Zero) {
        return data;
    }
    // The count is the accessible maximum plus one, so a SET MAX limit shows here; e.g. a maximum
    // of 999 reports 1000 sectors, and no media reports 0.
    const std::uint64_t sectors = media() == nullptr || media()->sectors == 0 ? 0 : accessibleMaxAddress() + 1;
    const DWORD logicalSector = media() == nullptr ? blockBytes : media()->sectorSize;
    putWord(data, 0, 0x0040); // fixed device
    putWord(data, 1, 0x3FFF);
    putWord(data, 3, 16);
    putWord(data, 6, 63);
    putText(data, 10, 10, identity.serial);
    putText(data, 23, 4, identity.firmware);
    putText(data, 27, 20, identity.model);
    putWord(data, 47, 0x8010);
    putWord(data, 48, security_ ? 0x4001 : 0x4000); // trusted computing
    putWord(data, 49, 0x0F00);                      // LBA, DMA, IORDY
    putWord(data, 50, 0x4000);
    putWord(data, 53, 0x0007);
    // Words 60-61 carry the 28-bit count, saturated for larger drives; words 100-103 carry the
    // full value.
    putWord(data, 60, static_cast<WORD>(std::min(sectors, max28)));
    putWord(data, 61, static_cast<WORD>(std::min(sectors, max28) >> 16));
    putWord(data, 63, 0x0407);
    putWord(data, 64, 0x0003);
    putWord(data, 75, 0x001F);
    putWord(data, 76, 0x010E); // SATA 1.5, 3 and 6 Gb/s, NCQ
    putWord(data, 80, 0x07F0); // ATA/ATAPI-4 to ACS-3
    // Bit 10 of words 82 and 85 reports the Host Protected Area feature set as supported and
    // enabled.
    const WORD hpaBit = hostProtectedArea ? 0x0400 : 0;
    putWord(data, 82, static_cast<WORD>(0x7069 | hpaBit)); // SMART, power management, caches, buffers, NOP
    putWord(data, 83, 0x7401);                             // DOWNLOAD MICROCODE, 48-bit, cache flushes
    putWord(data, 84, 0x4023);                             // SMART error log and self-test, general-purpose logging
    // Bit 0 of word 85 follows smartEnabled, so SMART ENABLE and DISABLE show up here.
    putWord(data, 85, static_cast<WORD>((0x7068 | hpaBit) | (smartEnabled ? 0x0001 : 0)));
    putWord(data, 86, 0x3401);
    putWord(data, 87, 0x4023);
    putWord(data, 88, 0x407F);
    // e.g. 1000 sectors give word 100 = 1000 and words 101-103 = 0.
    for (std::size_t word = 0; word < 4; ++word) {
        putWord(data, 100 + word, static_cast<WORD>(sectors >> (16 * word)));
    }
    // For logical sectors larger than 512 bytes, bit 12 of word 106 says words 117-118 hold the
    // size in words; e.g. 4096 bytes give 2048.
    if (logicalSector > blockBytes) {
        putWord(data, 106, 0x5000);
        const DWORD words = logicalSector / 2;
        putWord(data, 117, static_cast<WORD>(words));
        putWord(data, 118, static_cast<WORD>(words >> 16));
    } else {
        putWord(data, 106, 0x4000);
    }
    // 0x0100 appears only when accessibleMaxAddressFeature is set, the same flag that lets
    // maximumAddress accept ACCESSIBLE MAX ADDRESS.
    const WORD amaBit = accessibleMaxAddressFeature ? 0x0100 : 0;
    putWord(data, 119, static_cast<WORD>(0x4010 | amaBit)); // DOWNLOAD MICROCODE with offsets
    putWord(data, 120, static_cast<WORD>(0x4010 | amaBit));
    putWord(data, 206, 0x0031); // SCT Command Transport with feature control and data tables
    putWord(data, 217, 0x0001); // no rotation
    // Words 234-235 give the minimum and maximum blocks per DOWNLOAD MICROCODE segment, the limits
    // downloadMicrocode enforces.
    putWord(data, 234, minimumDownloadBlocks);
    putWord(data, 235, maximumDownloadBlocks);
    // Applied after every computed word and before the checksum, so the checksum covers the
    // overrides.
    for (const auto& [word, value] : identifyOverrides) {
        putWord(data, word, value);
    }
    // Unsigned leaves word 255 zero: no signature and no checksum.
    if (identifyChecksum == IdentifyChecksum::Unsigned) {
        return data;
    }
    // 0xA5 in byte 510 is the signature that marks byte 511 as a checksum.
    data[510] = 0xA5;
    putChecksum(data);
    // Bad starts from a correct checksum and adds one, so the page sums to 1 modulo 256.
    if (identifyChecksum == IdentifyChecksum::Bad) {
        ++data[511];
    }
    return data;
}

// The data phase follows from the opcode alone, or from the count or feature for trusted, DOWNLOAD
// MICROCODE and SMART. An opcode not listed is Unknown and execute refuses it, so a new command
// needs a case here as well as in execute.
AtaDrive::Protocol AtaDrive::protocolOf(const AtaCommand& command)
{
    switch (command.registers.command) {
    case opcode::checkPowerMode:
    case opcode::standbyImmediate:
    case opcode::readNativeMaxAddress:
    case opcode::setMaxAddress:
    case opcode::readNativeMaxAddressExt:
    case opcode::setMaxAddressExt:
    case opcode::accessibleMaxAddress:
        return Protocol::NonData;
    case opcode::identifyDevice:
    case opcode::readLogExt:
        return Protocol::PioIn;
    case opcode::writeLogExt:
        return Protocol::PioOut;
    case opcode::readDma:
        return Protocol::DmaIn;
    case opcode::trustedReceive:
        // A count of zero blocks has no data phase, so each trusted command then becomes non-data.
        return count16(command.registers) == 0 ? Protocol::NonData : Protocol::PioIn;
    case opcode::trustedReceiveDma:
        return count16(command.registers) == 0 ? Protocol::NonData : Protocol::DmaIn;
    case opcode::trustedSend:
        return count16(command.registers) == 0 ? Protocol::NonData : Protocol::PioOut;
    case opcode::trustedSendDma:
        return count16(command.registers) == 0 ? Protocol::NonData : Protocol::DmaOut;
    case opcode::downloadMicrocode:
        // Activation carries no image; every other subcommand sends a segment.
        return command.registers.feature == download::activate ? Protocol::NonData : Protocol::PioOut;
    case opcode::smart:
        switch (command.registers.feature) {
        case smart_feature::readData:
        case smart_feature::readThresholds:
        case smart_feature::readLog:
            return Protocol::PioIn;
        case smart_feature::writeLog:
            return Protocol::PioOut;
        default:
            return Protocol::NonData;
        }
    default:
        return Protocol::Unknown;
    }
}

AtaResult AtaDrive::execute(const AtaCommand& command, DeviceEffects& effects)
{
    // The flag is read and cleared before anything else, so SET MAX ADDRESS sees it only right
    // after READ NATIVE MAX ADDRESS; any command between them, even a refused or injected one,
    // breaks the pair.
    const bool followsReadNative = nativeMaxRead_;
    nativeMaxRead_ = false;
    // e.g. injectStatus(bits, 2) makes the next two commands return success with those bits set,
    // without running them.
    if (injectedCount_ > 0) {
        --injectedCount_;
        AtaResult result = succeeded();
        result.registers.command |= injectedBits_;
        return result;
    }
    const Protocol protocol = protocolOf(command);
    // The data phase the command has must be the one the host set up; a non-data command
    // completes whatever buffer the host offered.
    const bool in = protocol == Protocol::PioIn || protocol == Protocol::DmaIn;
    const bool out = protocol == Protocol::PioOut || protocol == Protocol::DmaOut;
    // An unknown opcode, or a data phase that disagrees with the host's direction, is refused
    // before any state changes.
    if (protocol == Protocol::Unknown || (in && command.direction != DataDirection::In) ||
        (out && command.direction != DataDirection::Out)) {
        return refused();
    }
    const BYTE code = command.registers.command;
    // A bricked drive takes only DOWNLOAD MICROCODE, through which run can clear bricked.
    if (bricked && code != opcode::downloadMicrocode) {
        return refused();
    }
    // Any command besides the two power-mode commands wakes the drive from standby.
    if (code != opcode::checkPowerMode && code != opcode::standbyImmediate) {
        standby_ = false;
    }

    AtaResult result;
    switch (code) {
    case opcode::checkPowerMode:
        result = succeeded();
        // Sector Count 00h reports standby and FFh active or idle.
        result.registers.sectorCount = standby_ ? 0x00 : 0xFF;
        break;
    case opcode::standbyImmediate:
        standby_ = true;
        result = succeeded();
        break;
    case opcode::identifyDevice:
        result = identify();
        break;
    case opcode::readDma:
        result = readDma(command);
        break;
    case opcode::readLogExt:
        // The page number is LBA Mid with the previous LBA Mid as its high byte, and the count is
        // built the same way from Sector Count; e.g. lbaMid 2 and previous lbaMid 1 give page 258.
        result =
            readLog(command.registers.lbaLow, command.registers.lbaMid | std::uint32_t{command.previous.lbaMid} << 8,
                    command.registers.sectorCount | std::uint32_t{command.previous.sectorCount} << 8);
        break;
    case opcode::writeLogExt:
        result = writeLog(
            command.registers.lbaLow, command.registers.lbaMid | std::uint32_t{command.previous.lbaMid} << 8,
            command.registers.sectorCount | std::uint32_t{command.previous.sectorCount} << 8, command, effects);
        break;
    case opcode::smart:
        result = smart(command, effects);
        break;
    case opcode::trustedReceive:
    case opcode::trustedReceiveDma:
    case opcode::trustedSend:
    case opcode::trustedSendDma:
        result = trusted(command, effects);
        break;
    case opcode::downloadMicrocode:
        result = downloadMicrocode(command, effects);
        break;
    default:
        // Every opcode protocolOf accepts that the cases above do not handle is a maximum-address
        // command.
        result = maximumAddress(command, followsReadNative, effects);
        break;
    }
    // A successful data-in whose data exceeds the host's buffer is refused; e.g. IDENTIFY with
    // dataInLength 256 gets 512 bytes and fails. The handler has already run, so any state it
    // changed stays changed.
    if (in && !result.failed()) {
        if (command.dataInLength < result.data.size()) {
            return refused(); // the host has no room for the data phase
        }
        // Only DMA data-in keeps registerFis; non-data and data-out results keep the default.
        result.registerFis = protocol == Protocol::DmaIn;
    }
    return result;
}

// A hardware reset drops standby, the read-native pairing and any volatile maximum, runs deferred
// firmware and discards a partial download.
void AtaDrive::reset(DeviceEffects& effects)
{
    standby_ = false;
    nativeMaxRead_ = false;
    volatileMaxAddress_.reset();
    if (deferred_) {
        // std::exchange empties deferred_ before run, so the saved image runs once and save no
        // longer writes it.
        run(*std::exchange(deferred_, std::nullopt), effects);
    }
    staging_.clear();
}

AtaResult AtaDrive::identify()
{
    return succeeded(identifyData());
}

// READ DMA uses 28-bit addressing, and Sector Count 0 means 256 sectors.
AtaResult AtaDrive::readDma(const AtaCommand& command)
{
    const std::uint64_t first = address28(command.registers);
    const std::uint64_t count = command.registers.sectorCount == 0 ? 256 : command.registers.sectorCount;
    // Refused with ABRT and IDNF if any block lies past the accessible maximum; e.g. first 990
    // with count 20 ends at 1009, beyond a maximum of 999.
    if (media() == nullptr || first + count - 1 > accessibleMaxAddress()) {
        return refused(ataErrorAbort | errorIdNotFound);
    }
    // Every block reads as its own address, so a test sees which blocks came back.
    const std::size_t size = media()->sectorSize;
    std::vector<BYTE> data(count * size, 0);
    for (std::uint64_t block = 0; block < count; ++block) {
        // The address fills the first 8 bytes of each block, little-endian; the rest of the block
        // stays zero.
        wire::storeLittleEndian(data.data() + block * size, 8, first + block);
    }
    return succeeded(std::move(data));
}

// Serves a log by page: the directory is built here, a stored log is copied, and an unwritten host
// log reads as 16 zero pages; any other address is refused.
AtaResult AtaDrive::readLog(BYTE address, std::uint32_t page, std::uint32_t count)
{
    if (address == sctDataLog) {
        return sctReadData(count); // from where the last read ended
    }
    std::vector<BYTE> log;
    if (address == 0) {
        // The directory: word n holds the page count of log n.
        log.assign(blockBytes, 0);
        // Word 0 holds the directory version, 1.
        putWord(log, 0, 0x0001);
        for (BYTE host = firstHostLog; host <= lastHostLog; ++host) {
            putWord(log, host, hostLogPages);
        }
        // Stored logs come after the host range, so their own page counts win, including a host
        // log loaded with other than 16 pages.
        for (const auto& [logAddress, data] : logs) {
            putWord(log, logAddress, static_cast<WORD>(data.size() / blockBytes));
        }
    } else if (const auto found = logs.find(address); found != logs.end()) {
        log = found->second;
    } else if (isHostLog(address)) {
        log.assign(hostLogPages * blockBytes, 0);
    } else {
        return refused();
    }
    const std::uint64_t pages = log.size() / blockBytes;
    // page is widened so page + count cannot wrap; e.g. a 16-page log accepts page 14 with count 2
    // but not count 3, and count 0 is always refused.
    if (count == 0 || std::uint64_t{page} + count > pages) {
        return refused();
    }
    return succeeded(std::vector<BYTE>(log.begin() + static_cast<std::ptrdiff_t>(page * blockBytes),
                                       log.begin() + static_cast<std::ptrdiff_t>((page + count) * blockBytes)));
}

AtaResult AtaDrive::writeLog(BYTE address, std::uint32_t page, std::uint32_t count, const AtaCommand& command,
                             DeviceEffects& effects)
{
    if (address == sctCommandLog) {
        // A write to the SCT command log is taken as a key page and is not stored.
        return sctKeyPage(page, count, command, effects);
    }
    // Only host logs 80h-9Fh are writable, only within their 16 pages, and only with at least
    // count pages of data supplied.
    if (!isHostLog(address) || count == 0 || std::uint64_t{page} + count > hostLogPages ||
        command.dataOut.size() < std::size_t{count} * blockBytes) {
        return refused();
    }
    std::vector<BYTE>& log = logs[address];
    // The first write creates the log at its full 16 pages, so unwritten pages read as zeros; a
    // loaded host log of another size is resized to 16.
    log.resize(hostLogPages * blockBytes, 0);
    std::copy_n(command.dataOut.begin(), std::size_t{count} * blockBytes,
                log.begin() + static_cast<std::ptrdiff_t>(page * blockBytes));
    // logs is saved, so every stored write counts as a change.
    effects.changed();
    return succeeded();
}

// Builds SMART READ DATA: word 0 is 0x0010, 12-byte attribute entries start at byte 2, then fixed
// offline and capability bytes, with the checksum in byte 511.
std::vector<BYTE> AtaDrive::smartData() const
{
    std::vector<BYTE> data(blockBytes, 0);
    putWord(data, 0, 0x0010);
    for (std::size_t i = 0; i < smartAttributes.size() && i < maxSmartAttributes; ++i) {
        const SmartAttribute& attribute = smartAttributes[i];
        // Entry i starts at byte 2 + 12i: id, flags little-endian, current, worst, then the raw
        // value in bytes 5-10; byte 11 stays zero.
        BYTE* entry = data.data() + 2 + 12 * i;
        entry[0] = attribute.id;
        entry[1] = static_cast<BYTE>(attribute.flags);
        entry[2] = static_cast<BYTE>(attribute.flags >> 8);
        entry[3] = attribute.current;
        entry[4] = attribute.worst;
        wire::storeLittleEndian(entry + 5, 6, attribute.raw);
    }
    data[362] = 0x82; // off-line data collection completed
    // Byte 363 is the self-test status, which executeOfflineImmediate sets to 0.
    data[363] = selfTestStatus_;
    data[367] = 0x7B;
    putWord(data, 184, 0x0003); // bytes 368-369: SMART capability
    data[370] = 0x01;
    data[372] = 2;
    data[373] = 10;
    putChecksum(data);
    return data;
}

// Each threshold sits at the start of the 12-byte entry in the same position as its attribute in
// smartData, with the id before it.
std::vector<BYTE> AtaDrive::smartThresholds() const
{
    std::vector<BYTE> data(blockBytes, 0);
    putWord(data, 0, 0x0010);
    for (std::size_t i = 0; i < smartAttributes.size() && i < maxSmartAttributes; ++i) {
        data[2 + 12 * i] = smartAttributes[i].id;
        data[3 + 12 * i] = smartAttributes[i].threshold;
    }
    putChecksum(data);
    return data;
}

AtaResult AtaDrive::smart(const AtaCommand& command, DeviceEffects& effects)
{
    const wire::ata::TaskFile& registers = command.registers;
    // The LBA Mid/High signature is checked before the feature, so even ENABLE OPERATIONS without
    // it is refused.
    if (registers.lbaMid != smart_feature::signatureMid || registers.lbaHigh != smart_feature::signatureHigh) {
        return refused();
    }
    const BYTE feature = registers.feature;
    if (feature == smart_feature::enableOperations || feature == smart_feature::disableOperations) {
        const bool enable = feature == smart_feature::enableOperations;
        // changed() fires only when the flag actually flips, since save writes smartEnabled.
        if (smartEnabled != enable) {
            smartEnabled = enable;
            effects.changed();
        }
        return succeeded();
    }
    // With SMART disabled, only enable and disable are accepted.
    if (!smartEnabled) {
        return refused();
    }
    switch (feature) {
    case smart_feature::readData:
        return succeeded(smartData());
    case smart_feature::readThresholds:
        return succeeded(smartThresholds());
    case smart_feature::readLog:
        // SMART READ LOG always starts at page 0 with an 8-bit count and shares readLog's rules,
        // including the directory and the SCT data log.
        return readLog(registers.lbaLow, 0, registers.sectorCount);
    case smart_feature::writeLog:
        // As with WRITE LOG EXT, a write to the SCT command log becomes a key page.
        return writeLog(registers.lbaLow, 0, registers.sectorCount, command, effects);
    case smart_feature::executeOfflineImmediate: {
        const BYTE subroutine = registers.lbaLow;
        // Subroutine 40h restarts the timed workload instead of a self-test.
        if (subroutine == 0x40) {
            restartTimedWorkload(effects);
            return succeeded();
        }
        // Only 00h, 01h, 02h and 7Fh are accepted; each finishes at once, so the status never
        // shows a test in progress.
        if (subroutine != 0x00 && subroutine != 0x01 && subroutine != 0x02 && subroutine != 0x7F) {
            return refused();
        }
        selfTestStatus_ = 0x00; // completed without error (or aborted by the host)
        return succeeded();
    }
    case smart_feature::returnStatus: {
        AtaResult result = succeeded();
        // Exceeded when a pre-fail attribute (flag bit 0) with a nonzero threshold is at or below
        // it; e.g. current 5 with threshold 10 trips it, and threshold 0 never does.
        const bool exceeded = std::any_of(smartAttributes.begin(), smartAttributes.end(), [](const auto& attribute) {
            return (attribute.flags & 0x0001) != 0 && attribute.threshold != 0 &&
                   attribute.current <= attribute.threshold;
        });
        result.registers.lbaMid = exceeded ? smart_feature::exceededMid : smart_feature::signatureMid;
        result.registers.lbaHigh = exceeded ? smart_feature::exceededHigh : smart_feature::signatureHigh;
        return result;
    }
    default:
        return refused();
    }
}

// Forwards TRUSTED SEND and RECEIVE, PIO or DMA, to the security object; without one every trusted
// command is refused.
AtaResult AtaDrive::trusted(const AtaCommand& command, DeviceEffects& effects)
{
    if (!security_) {
        return refused(); // no security protocol
    }
    const BYTE protocol = command.registers.feature;
    // SP Specific is LBA Mid, with LBA High as its high byte; the length is the 16-bit block count
    // times 512, e.g. count 2 gives 1024 bytes.
    const WORD spSpecific = static_cast<WORD>(command.registers.lbaMid | command.registers.lbaHigh << 8);
    const std::size_t length = std::size_t{count16(command.registers)} * blockBytes;
    const BYTE code = command.registers.command;
    SecurityResult outcome = SecurityResult::Ok;
    std::vector<BYTE> data;
    if (code == opcode::trustedSend || code == opcode::trustedSendDma) {
        // Send passes exactly length bytes and is refused when the host supplied fewer.
        if (command.dataOut.size() < length) {
            return refused();
        }
        outcome = security_->securityProtocolOut(
            protocol, spSpecific, std::vector<BYTE>(command.dataOut.begin(), command.dataOut.begin() + length));
    } else {
        outcome = security_->securityProtocolIn(protocol, spSpecific, static_cast<DWORD>(length), data);
        // Receive pads or cuts the answer to the full length the host asked for.
        data.resize(length, 0);
    }
    // changed() follows the security object's own report, not the outcome, so a failed call that
    // altered durable state is still signalled.
    if (security_->lastCallChangedDurableState()) {
        effects.changed();
    }
    return outcome == SecurityResult::Ok ? succeeded(std::move(data)) : refused();
}

// Segments are staged by byte offset: the segment at offset 0 starts a new image and fixes the
// subcommand, and the last one runs the image at once or saves it as deferred until activation or
// reset.
AtaResult AtaDrive::downloadMicrocode(const AtaCommand& command, DeviceEffects& effects)
{
    const BYTE subcommand = command.registers.feature;
    // Activation needs a saved image; it runs it and drops any partial download.
    if (subcommand == download::activate) {
        if (!deferred_) {
            return refused();
        }
        run(*std::exchange(deferred_, std::nullopt), effects);
        staging_.clear();
        AtaResult result = succeeded();
        result.registers.sectorCount = download::activated;
        return result;
    }
    if (subcommand != download::withOffsets && subcommand != download::withOffsetsDeferred) {
        return refused();
    }
    const std::uint32_t blocks = count16(command.registers);
    // The offset is a block number from LBA Mid and High times 512; e.g. lbaMid 0x10 gives byte
    // 8192.
    const std::size_t offset =
        std::size_t{command.registers.lbaMid | std::uint32_t{command.registers.lbaHigh} << 8} * blockBytes;
    const bool firstSegment = offset == 0;
    // The segment at offset 0 discards any partial image and any saved deferred one, and records
    // the subcommand for the rest of this download.
    if (firstSegment) {
        staging_.clear();
        stagingMode_ = subcommand;
        if (deferred_) {
            deferred_.reset(); // a new download takes the place of the saved one
            effects.changed();
        }
    }
    // Later segments must use the first segment's subcommand; a mismatch, a count outside the
    // advertised limits or too little data discards the whole staging.
    const bool sameMode = stagingMode_ == subcommand;
    if (blocks < minimumDownloadBlocks || blocks > maximumDownloadBlocks || !sameMode ||
        command.dataOut.size() < std::size_t{blocks} * blockBytes) {
        staging_.clear();
        return refused();
    }
    const auto segment = command.dataOut.first(std::size_t{blocks} * blockBytes);
    const FirmwareStaging::Step step =
        checksImages ? staging_.append(offset, segment) : staging_.place(offset, segment);
    if (step == FirmwareStaging::Step::More) {
        AtaResult result = succeeded();
        result.registers.sectorCount = download::expectingMore;
        return result;
    }
    if (step != FirmwareStaging::Step::Complete) {
        staging_.clear();
        return refused();
    }
    // The image is matched against this drive's family, variant and current firmware; staging is
    // cleared whether or not it yields firmware.
    const std::optional<ActivatedFirmware> firmware = staging_.activation(
        {FirmwareProtocol::Ata, identity.family, identity.variant, identity.firmware}, checksImages);
    staging_.clear();
    if (!firmware) {
        return refused();
    }
    AtaResult result = succeeded();
    // A deferred image is saved, so changed() fires even though nothing runs yet.
    if (subcommand == download::withOffsetsDeferred) {
        deferred_ = firmware; // saved in flash, as the subcommand asks
        effects.changed();
        result.registers.sectorCount = download::savedForActivation;
        return result;
    }
    run(*firmware, effects);
    result.registers.sectorCount = download::activated;
    return result;
}

// Running changes the reported firmware revision and sets bricked from the image, so a broken
// image leaves only DOWNLOAD MICROCODE usable.
void AtaDrive::run(const ActivatedFirmware& firmware, DeviceEffects& effects)
{
    identity.firmware = firmware.revision;
    bricked = firmware.broken;
    effects.changed();
}

// Handles the HPA commands and ACCESSIBLE MAX ADDRESS CONFIGURATION, each limited to addresses at
// or below the native maximum.
AtaResult AtaDrive::maximumAddress(const AtaCommand& command, bool followsReadNative, DeviceEffects& effects)
{
    const BYTE code = command.registers.command;
    const std::uint64_t native = nativeMaxAddress();
    const bool hpaCommand = code == opcode::readNativeMaxAddress || code == opcode::setMaxAddress ||
                            code == opcode::readNativeMaxAddressExt || code == opcode::setMaxAddressExt;
    // HPA commands need hostProtectedArea, and ACCESSIBLE MAX ADDRESS needs
    // accessibleMaxAddressFeature.
    if (hpaCommand ? !hostProtectedArea : !accessibleMaxAddressFeature) {
        return refused();
    }
    AtaResult result = succeeded();
    switch (code) {
    case opcode::readNativeMaxAddress:
        // Arms the pairing that execute reads and clears on the next command.
        nativeMaxRead_ = true;
        // The 28-bit form saturates at 0x0FFFFFFF on larger media.
        putAddress28(result, std::min(native, max28));
        return result;
    case opcode::readNativeMaxAddressExt:
        nativeMaxRead_ = true;
        putAddress48(result, native);
        return result;
    case opcode::setMaxAddress:
    case opcode::setMaxAddressExt: {
        // SET MAX ADDRESS must follow the READ NATIVE MAX ADDRESS of its own width at once.
        const bool extended = code == opcode::setMaxAddressExt;
        // Refused unless the previous command was a READ NATIVE MAX ADDRESS, and unless
        // command.extended matches the opcode's width.
        if (!followsReadNative || extended != command.extended) {
            return refused();
        }
        const std::uint64_t address = extended ? address48(command) : address28(command.registers);
        // Above the native maximum, the command is refused with ABRT and IDNF.
        if (address > native) {
            return refused(ataErrorAbort | errorIdNotFound);
        }
        // Sector Count bit 0 makes the limit non-volatile: it is stored in maxAddress, saved, and
        // clears any volatile limit; otherwise it lasts only until reset.
        if ((command.registers.sectorCount & 0x01) != 0) {
            maxAddress = address;
            volatileMaxAddress_.reset();
            effects.changed();
        } else {
            volatileMaxAddress_ = address;
        }
        if (extended) {
            putAddress48(result, address);
        } else {
            putAddress28(result, address);
        }
        return result;
    }
    default:
        break;
    }
    // ACCESSIBLE MAX ADDRESS CONFIGURATION: Feature 00h reads, 01h sets (non-volatile).
    if (!command.extended) {
        return refused();
    }
    // Only 48-bit commands reach this point; feature 00h answers with the native maximum, not the
    // current accessible one.
    switch (command.registers.feature) {
    case 0x00:
        putAddress48(result, native);
        return result;
    case 0x01: {
        const std::uint64_t address = address48(command);
        if (address > native) {
            return refused(ataErrorAbort | errorIdNotFound);
        }
        // Like a non-volatile SET MAX, this replaces maxAddress and drops any volatile limit, but
        // it needs no READ NATIVE MAX ADDRESS before it.
        maxAddress = address;
        volatileMaxAddress_.reset();
        effects.changed();
        return result;
    }
    default:
        return refused();
    }
}

} // namespace platform::sim
