// Every opcode the system sends is named once, in wire/, and both the commands and the
// simulated devices take it from there; a wrong value there would pass every test that
// goes through both. This table holds the values the standards give.
#include <cstdint>
#include <string>
#include <vector>

#include "wire/ata/Command.h"
#include "wire/fmi/Mailbox.h"
#include "wire/nvme/Admin.h"
#include "wire/scsi/Cdb.h"

namespace {

// One row of the check: the constant as wire/ names it, beside the value typed in here by hand, so
// the two sides come from different places.
struct Opcode {
    // Streamed into the failure message, because all rows share one EXPECT_EQ and this label is
    // the only way to tell which row failed.
    const char* name;
    std::uint8_t named;
    // The literal from the standard; it never reads from wire/, so a wrong constant cannot agree
    // with itself here.
    std::uint8_t standard;
};

// Uses EXPECT rather than ASSERT, so every wrong row is reported in one run instead of stopping at
// the first.
TEST(Opcodes, HoldTheValuesOfTheStandards)
{
    namespace nvme = wire::nvme::admin_opcode;
    namespace nvm = wire::nvme::nvm_opcode;
    namespace ata = wire::ata::command;
    namespace scsi = wire::scsi::opcode;
    namespace fmi = wire::fmi;
    // Rows are grouped by protocol, and equal values in different groups are expected: NVMe Get
    // Log Page and NVM Read are both 0x02. The SMART and DOWNLOAD MICROCODE rows are sub-command
    // codes that go with ATA SMART (0xB0) and DOWNLOAD MICROCODE (0x92). The vendor rows check
    // only the first value of their range.
    const std::vector<Opcode> table = {
        {"NVMe Get Log Page", nvme::getLogPage, 0x02},
        {"NVMe Identify", nvme::identify, 0x06},
        {"NVMe Set Features", nvme::setFeatures, 0x09},
        {"NVMe Get Features", nvme::getFeatures, 0x0A},
        {"NVMe Asynchronous Event Request", nvme::asynchronousEventRequest, 0x0C},
        {"NVMe Namespace Management", nvme::namespaceManagement, 0x0D},
        {"NVMe Firmware Commit", nvme::firmwareCommit, 0x10},
        {"NVMe Firmware Image Download", nvme::firmwareImageDownload, 0x11},
        {"NVMe Namespace Attachment", nvme::namespaceAttachment, 0x15},
        {"NVMe Format NVM", nvme::formatNvm, 0x80},
        {"NVMe Security Send", nvme::securitySend, 0x81},
        {"NVMe Security Receive", nvme::securityReceive, 0x82},
        {"NVMe Sanitize", nvme::sanitize, 0x84},
        {"NVMe first vendor admin", nvme::firstVendorSpecific, 0xC0},
        {"NVM Flush", nvm::flush, 0x00},
        {"NVM Write", nvm::write, 0x01},
        {"NVM Read", nvm::read, 0x02},
        {"NVM first vendor", nvm::firstVendorSpecific, 0x80},
        {"ATA READ NATIVE MAX ADDRESS EXT", ata::readNativeMaxAddressExt, 0x27},
        {"ATA READ LOG EXT", ata::readLogExt, 0x2F},
        {"ATA SET MAX ADDRESS EXT", ata::setMaxAddressExt, 0x37},
        {"ATA WRITE LOG EXT", ata::writeLogExt, 0x3F},
        {"ATA TRUSTED RECEIVE", ata::trustedReceive, 0x5C},
        {"ATA TRUSTED RECEIVE DMA", ata::trustedReceiveDma, 0x5D},
        {"ATA TRUSTED SEND", ata::trustedSend, 0x5E},
        {"ATA TRUSTED SEND DMA", ata::trustedSendDma, 0x5F},
        {"ATA ACCESSIBLE MAX ADDRESS CONFIGURATION", ata::accessibleMaxAddress, 0x78},
        {"ATA DOWNLOAD MICROCODE", ata::downloadMicrocode, 0x92},
        {"ATA SMART", ata::smart, 0xB0},
        {"ATA READ DMA", ata::readDma, 0xC8},
        {"ATA STANDBY IMMEDIATE", ata::standbyImmediate, 0xE0},
        {"ATA CHECK POWER MODE", ata::checkPowerMode, 0xE5},
        {"ATA IDENTIFY DEVICE", ata::identifyDevice, 0xEC},
        {"ATA READ NATIVE MAX ADDRESS", ata::readNativeMaxAddress, 0xF8},
        {"ATA SET MAX ADDRESS", ata::setMaxAddress, 0xF9},
        {"SMART READ DATA", wire::ata::smart::readData, 0xD0},
        {"SMART READ THRESHOLDS", wire::ata::smart::readThresholds, 0xD1},
        {"SMART EXECUTE OFF-LINE IMMEDIATE", wire::ata::smart::executeOfflineImmediate, 0xD4},
        {"SMART READ LOG", wire::ata::smart::readLog, 0xD5},
        {"SMART WRITE LOG", wire::ata::smart::writeLog, 0xD6},
        {"SMART ENABLE OPERATIONS", wire::ata::smart::enableOperations, 0xD8},
        {"SMART DISABLE OPERATIONS", wire::ata::smart::disableOperations, 0xD9},
        {"SMART RETURN STATUS", wire::ata::smart::returnStatus, 0xDA},
        {"DOWNLOAD MICROCODE with offsets", wire::ata::download_microcode::withOffsets, 0x03},
        {"DOWNLOAD MICROCODE deferred", wire::ata::download_microcode::withOffsetsDeferred, 0x0E},
        {"DOWNLOAD MICROCODE activate", wire::ata::download_microcode::activate, 0x0F},
        {"SCSI TEST UNIT READY", scsi::testUnitReady, 0x00},
        {"SCSI REQUEST SENSE", scsi::requestSense, 0x03},
        {"SCSI INQUIRY", scsi::inquiry, 0x12},
        {"SCSI WRITE BUFFER", scsi::writeBuffer, 0x3B},
        {"FMI Identify", fmi::opcode::identify, 0x01},
        {"FMI Get Log Page", fmi::opcode::getLogPage, 0x08},
        {"FMI Firmware", fmi::opcode::firmware, 0x09},
    };
    for (const auto& opcode : table) {
        // Both sides are std::uint8_t, so the comparison and the printed values are byte-sized,
        // whatever the type of the wire/ constant.
        EXPECT_EQ(opcode.named, opcode.standard) << opcode.name;
    }
}

// dsmFunction packs the sub-opcode into the high byte and the opcode into the low byte of a 16-bit
// value.
TEST(Opcodes, TheMailboxMethodIsSubOpcodeThenOpcode)
{
    wire::fmi::MailboxCommand activate;
    // Firmware is 0x09 per the table above, so it shows up as the low byte.
    activate.opcode = wire::fmi::opcode::firmware;
    activate.subOpcode = wire::fmi::firmware_sub_opcode::activate;
    // With opcode 0x09 in the low byte, 0x0109 holds only when the activate sub-opcode is 0x01:
    // 0x01 << 8 | 0x09.
    EXPECT_EQ(activate.dsmFunction(), 0x0109u);
    // An all-ones sub-opcode shows that the whole byte lands in bits 8 to 15 and that none of it
    // leaks into the opcode byte, which stays 0x09.
    activate.subOpcode = 0xFF;
    EXPECT_EQ(activate.dsmFunction(), 0xFF09u);
}

} // namespace
