// The named fields of the NVMe command dwords sit on the bits the standard gives them:
// each case writes a field into a clear and into a full dword and reads it back, so a
// field one bit off or one bit too wide shows in the raw dword.
#include <cstdint>
#include <string>
#include <vector>

#include "wire/Bits.h"
#include "wire/nvme/Admin.h"
#include "wire/nvme/LogPages.h"
#include "wire/nvme/Queue.h"

namespace {

namespace nvme = wire::nvme;

struct FieldCase {
    std::string name;
    std::uint32_t (*of)(std::uint32_t);
    std::uint32_t (*get)(std::uint32_t);
    std::uint32_t value;
    std::uint32_t dword; // the value in its place, nothing else set
    std::uint32_t mask;  // every bit of the field
};

template <const auto& Field>
FieldCase fieldCase(std::string name, std::uint32_t value, std::uint32_t dword, std::uint32_t mask)
{
    return {std::move(name),
            [](std::uint32_t v) { return Field.of(v); },
            [](std::uint32_t d) { return Field.get(d); },
            value,
            dword,
            mask};
}

TEST(NvmeCommandFields, EachFieldSitsOnItsOwnBits)
{
    const std::vector<FieldCase> cases = {
        fieldCase<nvme::identify::cns>("Identify CNS", 0x11, 0x00000011, 0x000000FF),
        fieldCase<nvme::identify::controllerId>("Identify CNTID", 0xABCD, 0xABCD0000, 0xFFFF0000),
        fieldCase<nvme::get_log_page::logId>("Get Log Page LID", 0xCA, 0x000000CA, 0x000000FF),
        fieldCase<nvme::get_log_page::logSpecific>("Get Log Page LSP", 0x7F, 0x00007F00, 0x00007F00),
        fieldCase<nvme::get_log_page::retainEvent>("Get Log Page RAE", 1, 0x00008000, 0x00008000),
        fieldCase<nvme::get_log_page::dwordsLow>("Get Log Page NUMDL", 0x007F, 0x007F0000, 0xFFFF0000),
        fieldCase<nvme::get_log_page::dwordsHigh>("Get Log Page NUMDU", 0x1234, 0x00001234, 0x0000FFFF),
        fieldCase<nvme::get_log_page::logSpecificId>("Get Log Page LSI", 0x0005, 0x00050000, 0xFFFF0000),
        fieldCase<nvme::features::featureId>("Features FID", 0xE2, 0x000000E2, 0x000000FF),
        fieldCase<nvme::features::select>("Get Features SEL", 3, 0x00000300, 0x00000700),
        fieldCase<nvme::features::save>("Set Features SV", 1, 0x80000000, 0x80000000),
        fieldCase<nvme::temperature_threshold::kelvins>("TMPTH", 343, 0x00000157, 0x0000FFFF),
        fieldCase<nvme::temperature_threshold::sensor>("TMPSEL", 0xF, 0x000F0000, 0x000F0000),
        fieldCase<nvme::temperature_threshold::type>("THSEL", 1, 0x00100000, 0x00300000),
        fieldCase<nvme::interrupt_vector_configuration::vector>("Interrupt Vector IV", 0x8001, 0x00008001, 0x0000FFFF),
        fieldCase<nvme::interrupt_vector_configuration::coalescingDisable>("Interrupt Vector CD", 1, 0x00010000,
                                                                           0x00010000),
        fieldCase<nvme::firmware_commit::slot>("Firmware Commit FS", 7, 0x00000007, 0x00000007),
        fieldCase<nvme::firmware_commit::action>("Firmware Commit CA", 3, 0x00000018, 0x00000038),
        fieldCase<nvme::firmware_image_download::dwords>("Firmware Image Download NUMD", 0x0000FFFF, 0x0000FFFF,
                                                         0xFFFFFFFF),
        fieldCase<nvme::firmware_image_download::offset>("Firmware Image Download OFST", 0x12345678, 0x12345678,
                                                         0xFFFFFFFF),
        fieldCase<nvme::namespace_select::select>("Namespace SEL", 0xF, 0x0000000F, 0x0000000F),
        fieldCase<nvme::format_nvm::lbaFormat>("Format LBAF", 0xF, 0x0000000F, 0x0000000F),
        fieldCase<nvme::format_nvm::secureErase>("Format SES", 2, 0x00000400, 0x00000E00),
        fieldCase<nvme::sanitize::action>("Sanitize SANACT", 4, 0x00000004, 0x00000007),
        fieldCase<nvme::security::protocol>("Security SECP", 0x01, 0x01000000, 0xFF000000),
        fieldCase<nvme::security::protocolSpecific>("Security SPSP", 0x07FE, 0x0007FE00, 0x00FFFF00),
        fieldCase<nvme::read_write::blocks>("Read/Write NLB", 0xFFFF, 0x0000FFFF, 0x0000FFFF),
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.of(c.value), c.dword) << c.name;
        EXPECT_EQ(c.get(c.dword), c.value) << c.name;
        EXPECT_EQ(c.of(0xFFFFFFFF), c.mask) << c.name;
        EXPECT_EQ(c.get(~c.mask), 0u) << c.name << ": reads bits beside its own";
        EXPECT_EQ(c.get(c.dword | ~c.mask), c.value) << c.name;
    }
}

TEST(NvmeCommandFields, WritingAFieldKeepsTheOthersAndDropsWhatDoesNotFit)
{
    const wire::Bits<3, 3> action;
    EXPECT_EQ(action.with(0xFFFFFFFF, 0), 0xFFFFFFC7u);
    EXPECT_EQ(action.with(0x00000005, 2), 0x00000015u);
    EXPECT_EQ(action.of(0xF), 0x38u); // 8 does not fit in 3 bits
    EXPECT_TRUE(nvme::features::save.isSet(0x80000000));
    EXPECT_FALSE(nvme::features::save.isSet(0x7FFFFFFF));

    const wire::Bits<0, 32> whole;
    EXPECT_EQ(whole.with(0x12345678, 0xCAFEF00D), 0xCAFEF00Du);
    const wire::Bits<0, 2, std::uint8_t> lowBits;
    EXPECT_EQ(lowBits.get(0x81), 1u);
}

TEST(NvmeCommandFields, CommandsAreBuiltFromTheirFields)
{
    // Slot 2, activate at the next reset; and the controller's choice of slot, replace
    // and activate now.
    EXPECT_EQ(nvme::firmware_commit::dword10(2, nvme::firmware_commit::activateAtReset), 0x12u);
    EXPECT_EQ(nvme::firmware_commit::dword10(0, nvme::firmware_commit::activateNow), 0x18u);
    // The 512-byte firmware slot log: 128 dwords, 0-based.
    EXPECT_EQ(nvme::logPageDword10(nvme::log_id::firmwareSlot, 128), 0x007F0003u);
    EXPECT_EQ(nvme::logPageDword11(128), 0u);
    EXPECT_EQ(nvme::logPageDword10(0x07, 0x10001), 0x00000007u);
    EXPECT_EQ(nvme::logPageDword11(0x10001), 1u);
    // A 128 KiB piece of an image at 1.5 MiB: 32768 dwords (0-based) at dword 393216; and
    // read back in bytes.
    namespace download = nvme::firmware_image_download;
    EXPECT_EQ(download::dword10(0x8000), 0x00007FFFu);
    EXPECT_EQ(download::dword11(0x60000), 0x00060000u);
    EXPECT_EQ(download::pieceBytes(0x00007FFF), 0x20000u);
    EXPECT_EQ(download::offsetBytes(0x00060000), 0x180000u);
    // The widest piece and offset do not wrap in bytes.
    EXPECT_EQ(download::pieceBytes(0xFFFFFFFF), 0x400000000u);
    EXPECT_EQ(download::offsetBytes(0xFFFFFFFF), 0x3FFFFFFFCu);
    EXPECT_EQ(download::dword10(1), 0u);
}

TEST(NvmeFirmwareFields, FirmwareUpdatesAndActiveFirmwareInfoBits)
{
    namespace frmw = nvme::firmware_updates;
    namespace afi = nvme::active_firmware_info;
    EXPECT_EQ(frmw::offset, 260u);
    // MTFA follows WCTEMP (266) and CCTEMP (268); 214-215 are reserved.
    EXPECT_EQ(nvme::firmware_activation_time::offset, 270u);
    EXPECT_EQ(nvme::firmware_activation_time::milliseconds, 100u);
    // Slot 1 read-only, seven slots, activation without reset: 0001 1111.
    EXPECT_EQ(frmw::slot1ReadOnly.of(1) | frmw::slots.of(7) | frmw::activationWithoutReset.of(1), 0x1F);
    EXPECT_EQ(frmw::slots.get(0x0C), 6);
    EXPECT_EQ(frmw::slots.get(0xF1), 0);
    EXPECT_FALSE(frmw::activationWithoutReset.isSet(0xEF));
    EXPECT_TRUE(frmw::activationWithoutReset.isSet(0x10));
    // Slot 2 running, slot 3 at the next reset; bits 3 and 7 are reserved.
    EXPECT_EQ(afi::activeSlot.of(2) | afi::nextResetSlot.of(3), 0x32);
    EXPECT_EQ(afi::activeSlot.get(0x8A), 2);
    EXPECT_EQ(afi::nextResetSlot.get(0x8A), 0);
    EXPECT_EQ(afi::nextResetSlot.get(0x7F), 7);
}

TEST(NvmeCommandFields, OpcodesAndTheirTransferBits)
{
    EXPECT_EQ(nvme::admin_opcode::firmwareImageDownload, 0x11);
    EXPECT_EQ(nvme::admin_opcode::firmwareCommit, 0x10);
    // Bits 1:0 give the direction: download to the controller, log page from it.
    EXPECT_EQ(nvme::opcodeTransfer.get(nvme::admin_opcode::firmwareImageDownload), 1);
    EXPECT_EQ(nvme::opcodeTransfer.get(nvme::admin_opcode::getLogPage), 2);
    EXPECT_EQ(nvme::opcodeTransfer.get(nvme::admin_opcode::firmwareCommit), 0);
    EXPECT_EQ(nvme::opcodeTransfer.get(nvme::nvm_opcode::write), 1);
    EXPECT_EQ(nvme::opcodeTransfer.get(nvme::nvm_opcode::read), 2);
}

TEST(NvmeCompletion, StatusIsReadFromTheEntryBytes)
{
    // Command specific (1), Firmware Activation Requires NVM Subsystem Reset (10h), phase
    // tag set: the half-word 0x0221 at bytes 14-15.
    std::uint8_t bytes[16] = {0x78, 0x56, 0x34, 0x12};
    bytes[14] = 0x21;
    bytes[15] = 0x02;
    nvme::CompletionEntry entry;
    ASSERT_TRUE(entry.readFrom(bytes, sizeof(bytes)));
    EXPECT_EQ(entry.dword0, 0x12345678u);
    EXPECT_EQ(entry.statusCodeType(), nvme::status_type::commandSpecific);
    EXPECT_EQ(entry.statusCode(), nvme::firmware_status::activationRequiresSubsystemReset);
    EXPECT_EQ(entry.phaseTag(), 1);
    EXPECT_TRUE(entry.failed());
    EXPECT_FALSE(entry.readFrom(bytes, 15));
}

} // namespace
