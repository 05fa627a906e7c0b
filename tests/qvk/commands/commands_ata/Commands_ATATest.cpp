/*
 * Checks the ATA command records: each leaf, ATA or SMART, presets its name, command set, both
 * task files, flags and block count; the base record prints and serialises its task files in fixed
 * text and XML; clones of SMART leaves come back as the plain ATA class with the same content; and
 * the address and count helpers fill registers and refuse values wider than their form. Task files
 * are compared as 8-byte arrays and flags as 8-bool arrays, both in field order, so a failure
 * shows which register or flag differs. lba is checked on its own because neither form shows it.
 */
#include "qvk/commands/commands_ata/Commands_ATA.h"
#include "qvk/commands/commands_smart/Commands_SMART.h"
#include "qvk/core/PropertyMap.h"
#include "tests/support/XmlText.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>

namespace ata = qvk::commands::ata;
namespace smart = qvk::commands::smart;

namespace {

using marlux::testing::xmlOf;

using Registers = std::array<uint8_t, 8>;

// Register order is feature, sectorCount, lbaLow, lbaMid, lbaHigh, device, command, reserved; the
// XML task-file hex uses the same order.
Registers bytesOf(const ata::TaskFile& taskFile)
{
    return {taskFile.feature, taskFile.sectorCount, taskFile.lbaLow,  taskFile.lbaMid,
            taskFile.lbaHigh, taskFile.device,      taskFile.command, taskFile.reserved};
}

// Flags in field order: dataIn, dataOut, dataNone, deviceDiagnostic, dma, extended,
// ignoreDriverLimitations, clearPriorStickyAbort.
using Flags = std::array<bool, 8>;

Flags flagsOf(const ata::Command& command)
{
    return {command.dataIn,
            command.dataOut,
            command.dataNone,
            command.deviceDiagnostic,
            command.dma,
            command.extended,
            command.ignoreDriverLimitations,
            command.clearPriorStickyAbort};
}

// One row per leaf: a factory, expected name and command set, both task files as bytes, the flags
// and the preset transferBlocks.
struct LeafCase {
    std::function<std::unique_ptr<ata::Command>()> make;
    const char* name;
    const char* commandSet;
    Registers current;
    Registers previous;
    Flags flags;
    uint32_t transferBlocks;
};

// Single letters keep the flag tables readable; each preset lists flags in flagsOf order.
constexpr bool T = true;
constexpr bool F = false;
// Each preset ends in T because clearPriorStickyAbort defaults to true; the 48 suffix also sets
// extended.
constexpr Flags nonData{F, F, T, F, F, F, F, T};
constexpr Flags nonData48{F, F, T, F, F, T, F, T};
constexpr Flags pioIn{T, F, F, F, F, F, F, T};
constexpr Flags pioIn48{T, F, F, F, F, T, F, T};
constexpr Flags pioOut{F, T, F, F, F, F, F, T};
constexpr Flags pioOut48{F, T, F, F, F, T, F, T};
constexpr Flags dmaIn{T, F, F, F, T, F, F, T};
constexpr Flags dmaOut{F, T, F, F, T, F, F, T};
// Each leaf's previous task file is expected all zero.
constexpr Registers zero{};

// Turns a leaf type into a factory so rows of different types share one LeafCase type.
template <class Leaf>
std::function<std::unique_ptr<ata::Command>()> maker()
{
    return [] { return std::make_unique<Leaf>(); };
}

// Builds a current task file with lbaLow and reserved 0 and device 0x40: reg(0xB0, 0xD8, 0, 0x4F,
// 0xC2) gives {0xD8, 0, 0, 0x4F, 0xC2, 0x40, 0xB0, 0}.
constexpr Registers reg(uint8_t command, uint8_t feature = 0, uint8_t count = 0, uint8_t mid = 0, uint8_t high = 0)
{
    return {feature, count, 0, mid, high, 0x40, command, 0};
}

// The SMART leaves repeat their ATA counterparts' registers, flags and block counts and differ
// only in command set. Count and block count need not match: SMARTReadData and SMARTReadThresholds
// have count 0 yet one block, and SMARTReadLog has neither.
const LeafCase leafCases[] = {
    {maker<ata::CheckPowerMode>(), "CheckPowerMode", "ATA", reg(0xE5), zero, nonData, 0},
    {maker<ata::IdentifyDevice>(), "IdentifyDevice", "ATA", reg(0xEC, 0, 1), zero, pioIn, 1},
    {maker<ata::StandbyImmediate>(), "StandbyImmediate", "ATA", reg(0xE0), zero, nonData, 0},
    {maker<ata::ReadDMA>(), "ReadDMA", "ATA", reg(0xC8), zero, dmaIn, 0},
    {maker<ata::DownloadMicrocode>(), "DownloadMicrocode", "ATA", reg(0x92), zero, pioOut, 0},
    {maker<ata::ReadLogExtended>(), "ReadLogExtended", "ATA", reg(0x2F, 0, 1), zero, pioIn48, 1},
    {maker<ata::WriteLogExtended>(), "WriteLogExtended", "ATA", reg(0x3F, 0, 1), zero, pioOut48, 1},
    {maker<ata::GetNativeMaxAddressExtended>(), "GetNativeMaxAddressExtended", "ATA", reg(0x78), zero, nonData48, 0},
    {maker<ata::ReadNativeMaxAddress>(), "ReadNativeMaxAddress", "ATA", reg(0xF8), zero, nonData, 0},
    {maker<ata::ReadNativeMaxAddressExtended>(), "ReadNativeMaxAddressExtended", "ATA", reg(0x27), zero, nonData48, 0},
    {maker<ata::SetMaxAddress>(), "SetMaxAddress", "ATA", reg(0xF9), zero, nonData, 0},
    {maker<ata::SetMaxAddressExtended>(), "SetMaxAddressExtended", "ATA", reg(0x37), zero, nonData48, 0},
    {maker<ata::SetAccessibleMaxAddressExtended>(), "SetAccessibleMaxAddressExtended", "ATA", reg(0x78, 0x01), zero,
     nonData48, 0},
    {maker<ata::SMARTEnableOperations>(), "SMARTEnableOperations", "ATA", reg(0xB0, 0xD8, 0, 0x4F, 0xC2), zero, nonData,
     0},
    {maker<ata::SMARTDisableOperations>(), "SMARTDisableOperations", "ATA", reg(0xB0, 0xD9, 0, 0x4F, 0xC2), zero,
     nonData, 0},
    {maker<ata::SMARTReadData>(), "SMARTReadData", "ATA", reg(0xB0, 0xD0, 0, 0x4F, 0xC2), zero, pioIn, 1},
    {maker<ata::SMARTReadThresholds>(), "SMARTReadThresholds", "ATA", reg(0xB0, 0xD1, 0, 0x4F, 0xC2), zero, pioIn, 1},
    {maker<ata::SMARTExecuteOfflineImmediate>(), "SMARTExecuteOfflineImmediate", "ATA", reg(0xB0, 0xD4, 0, 0x4F, 0xC2),
     zero, nonData, 0},
    {maker<ata::SMARTReadLog>(), "SMARTReadLog", "ATA", reg(0xB0, 0xD5, 0, 0x4F, 0xC2), zero, pioIn, 0},
    {maker<ata::SMARTWriteLog>(), "SMARTWriteLog", "ATA", reg(0xB0, 0xD6, 1, 0x4F, 0xC2), zero, pioOut, 1},
    {maker<ata::TrustedReceive>(), "TrustedReceive", "ATA", reg(0x5C), zero, pioIn, 0},
    {maker<ata::TrustedReceiveDMA>(), "TrustedReceiveDMA", "ATA", reg(0x5D), zero, dmaIn, 0},
    {maker<ata::TrustedSend>(), "TrustedSend", "ATA", reg(0x5E), zero, pioOut, 0},
    {maker<ata::TrustedSendDMA>(), "TrustedSendDMA", "ATA", reg(0x5F), zero, dmaOut, 0},
    {maker<smart::IdentifyDevice>(), "IdentifyDevice", "SMART", reg(0xEC, 0, 1), zero, pioIn, 1},
    {maker<smart::SMARTReadData>(), "SMARTReadData", "SMART", reg(0xB0, 0xD0, 0, 0x4F, 0xC2), zero, pioIn, 1},
    {maker<smart::SMARTReadThresholds>(), "SMARTReadThresholds", "SMART", reg(0xB0, 0xD1, 0, 0x4F, 0xC2), zero, pioIn,
     1},
};

// Text of a base record named Name with default registers: device 0x40, everything else zero, no
// Previous Task File section because extended is false, and only clearPriorStickyAbort shown True.
const std::string defaultText = "Name\n"
                                "Current Task File:\n"
                                "  Feature / Error  : 0x00 (0)\n"
                                "  Sector Count     : 0x00 (0)\n"
                                "  LBA Low          : 0x00 (0)\n"
                                "  LBA Mid          : 0x00 (0)\n"
                                "  LBA High         : 0x00 (0)\n"
                                "  Device           : 0x40 (64)\n"
                                "  Command / Status : 0x00 (0)\n"
                                "  Unused           : 0x00 (0)\n"
                                "\n"
                                "Flags:\n"
                                "  Data In   (From Drive)    : False\n"
                                "  Data Out    (To Drive)    : False\n"
                                "  Data None                 : False\n"
                                "  Device Diagnostic         : False\n"
                                "  DMA                       : False\n"
                                "  Extended                  : False\n"
                                "  Ignore Driver Limitations : False\n"
                                "  Clear Prior Sticky Abort  : True\n";

} // namespace

// Each leaf must also start with lba 0.
TEST(AtaCommandTest, EveryLeafPresetsItsRegistersFlagsAndName)
{
    for (const auto& leafCase : leafCases) {
        SCOPED_TRACE(std::string(leafCase.commandSet) + " " + leafCase.name);
        const auto command = leafCase.make();
        EXPECT_EQ(command->getName(), leafCase.name);
        EXPECT_EQ(command->getCommandSet(), leafCase.commandSet);
        EXPECT_EQ(bytesOf(command->currentTaskFile), leafCase.current);
        EXPECT_EQ(bytesOf(command->previousTaskFile), leafCase.previous);
        EXPECT_EQ(flagsOf(*command), leafCase.flags);
        EXPECT_EQ(command->transferBlocks, leafCase.transferBlocks);
        EXPECT_EQ(command->lba, 0u);
    }
}

// The XML holds both task files as hex payloads plus transferBlocks, but no flags or lba; the text
// shows the flags but not transferBlocks.
TEST(AtaCommandTest, DefaultRecordTextAndXml)
{
    const ata::Command command("Name");
    EXPECT_EQ(command.toString(), defaultText);
    EXPECT_EQ(xmlOf(command), "<Object category=\"command\" name=\"Name\" type=\"ATA\">"
                              "<Property category=\"payload\" displayName=\"payload\" name=\"currentTaskFile\" "
                              "size=\"8\" type=\"bytepointer\" value=\"0000000000400000\"/>"
                              "<Property category=\"payload\" displayName=\"payload\" name=\"previousTaskFile\" "
                              "size=\"8\" type=\"bytepointer\" value=\"0000000000000000\"/>"
                              "<Property category=\"attribute\" displayName=\"transferBlocks\" "
                              "name=\"transferBlocks\" size=\"4\" type=\"uint32\" value=\"0\"/>"
                              "</Object>");
}

// The preset registers D5, 00, 4F, C2, 40, B0 with E1 written to LBA Low give the hex
// D500E14FC240B000 in the currentTaskFile property.
TEST(AtaCommandTest, XmlReadsBack)
{
    ata::SMARTReadLog command;
    command.currentTaskFile.lbaLow = 0xE1;
    command.transferBlocks = 3;
    const auto parsed = qvk::core::xml::convert::toXml(xmlOf(command));
    ASSERT_NE(parsed, nullptr);
    EXPECT_EQ(parsed->getAttribute("type"), "ATA");
    EXPECT_EQ(qvk::core::xml::convert::toPropertyMap(*parsed).getUint32("transferBlocks"), 3u);
    const auto current = parsed->find("Property", "name", "currentTaskFile", 2);
    ASSERT_EQ(current.size(), 1u);
    EXPECT_EQ(current[0]->getAttribute("value"), "D500E14FC240B000");
}

// An extended record prints the previous task file between the current one and the flags; its
// device byte defaults to 0, unlike the current one's 0x40.
TEST(AtaCommandTest, ExtendedRecordPrintsPreviousTaskFileBeforeFlags)
{
    ata::ReadLogExtended command;
    command.previousTaskFile.lbaMid = 0xAB;
    EXPECT_EQ(command.toString(), "ReadLogExtended\n"
                                  "Current Task File:\n"
                                  "  Feature / Error  : 0x00 (0)\n"
                                  "  Sector Count     : 0x01 (1)\n"
                                  "  LBA Low          : 0x00 (0)\n"
                                  "  LBA Mid          : 0x00 (0)\n"
                                  "  LBA High         : 0x00 (0)\n"
                                  "  Device           : 0x40 (64)\n"
                                  "  Command / Status : 0x2F (47)\n"
                                  "  Unused           : 0x00 (0)\n"
                                  "\n"
                                  "Previous Task File:\n"
                                  "  Feature / Error  : 0x00 (0)\n"
                                  "  Sector Count     : 0x00 (0)\n"
                                  "  LBA Low          : 0x00 (0)\n"
                                  "  LBA Mid          : 0xAB (171)\n"
                                  "  LBA High         : 0x00 (0)\n"
                                  "  Device           : 0x00 (0)\n"
                                  "  Command / Status : 0x00 (0)\n"
                                  "  Unused           : 0x00 (0)\n"
                                  "\n"
                                  "Flags:\n"
                                  "  Data In   (From Drive)    : True\n"
                                  "  Data Out    (To Drive)    : False\n"
                                  "  Data None                 : False\n"
                                  "  Device Diagnostic         : False\n"
                                  "  DMA                       : False\n"
                                  "  Extended                  : True\n"
                                  "  Ignore Driver Limitations : False\n"
                                  "  Clear Prior Sticky Abort  : True\n");
}

// Spot checks on two leaves: the name must open the text (rfind at position 0), and a non-extended
// leaf has no previous task file section.
TEST(AtaCommandTest, LeafTextShowsItsRegistersAndFlags)
{
    const std::string checkPower = ata::CheckPowerMode().toString();
    EXPECT_NE(checkPower.find("  Command / Status : 0xE5 (229)\n"), std::string::npos);
    EXPECT_NE(checkPower.find("  Data None                 : True\n"), std::string::npos);
    EXPECT_EQ(checkPower.rfind("CheckPowerMode\n", 0), 0u);

    const std::string readData = ata::SMARTReadData().toString();
    for (const char* line :
         {"  Feature / Error  : 0xD0 (208)\n", "  LBA Mid          : 0x4F (79)\n", "  LBA High         : 0xC2 (194)\n",
          "  Command / Status : 0xB0 (176)\n", "  Data In   (From Drive)    : True\n"}) {
        EXPECT_NE(readData.find(line), std::string::npos) << line;
    }
    EXPECT_EQ(readData.find("Previous Task File"), std::string::npos);
}

// clone() of a SMART leaf is expected to yield exactly ata::Command, yet the name and SMART
// command set go with it, so text and XML stay identical to the source's.
TEST(AtaCommandTest, CloneOfSmartVariantIsPlainRecordWithSameContent)
{
    smart::SMARTReadThresholds source;
    source.lba = 0x123456789ull;
    source.transferBlocks = 7;
    source.previousTaskFile.sectorCount = 3;
    const auto clone = source.clone();
    const auto& cloned = *clone;
    ASSERT_EQ(typeid(cloned), typeid(ata::Command));
    const auto& copy = static_cast<const ata::Command&>(*clone);
    EXPECT_EQ(copy.getCommandSet(), "SMART");
    EXPECT_EQ(copy.getName(), "SMARTReadThresholds");
    EXPECT_EQ(bytesOf(copy.currentTaskFile), bytesOf(source.currentTaskFile));
    EXPECT_EQ(bytesOf(copy.previousTaskFile), bytesOf(source.previousTaskFile));
    EXPECT_EQ(flagsOf(copy), flagsOf(source));
    EXPECT_EQ(copy.transferBlocks, 7u);
    EXPECT_EQ(copy.lba, 0x123456789ull);
    EXPECT_EQ(copy.toString(), source.toString());
    EXPECT_EQ(xmlOf(copy), xmlOf(source));
    EXPECT_EQ(xmlOf(copy).rfind("<Object category=\"command\" name=\"SMARTReadThresholds\" type=\"SMART\">", 0), 0u);
}

// Setting lba changes neither form; copyFrom carries lba over along with the name, so target ends
// up named Name.
TEST(AtaCommandTest, LbaIsCarriedButNeverShown)
{
    ata::Command command("Name");
    const std::string text = command.toString();
    const std::string xml = xmlOf(command);
    command.lba = 0xFFFFFFFFFFFFull;
    EXPECT_EQ(command.toString(), text);
    EXPECT_EQ(xmlOf(command), xml);

    ata::Command target("Other");
    target.copyFrom(command);
    EXPECT_EQ(target.lba, 0xFFFFFFFFFFFFull);
    EXPECT_EQ(target.getName(), "Name");
}

// 0x0ABCDEF1 puts F1 in LBA Low, DE in Mid and BC in High, and its top nibble 0xA joins device
// 0x40 as 0x4A.
TEST(AtaCommandTest, AddressFormsFillTheirRegisters)
{
    ata::Command command("Name");
    ASSERT_TRUE(ata::setAddress28(command, 0x0ABCDEF1));
    EXPECT_EQ(bytesOf(command.currentTaskFile), (Registers{0, 0, 0xF1, 0xDE, 0xBC, 0x4A, 0, 0}));
    EXPECT_EQ(command.lba, 0x0ABCDEF1u);

    ata::Command wide("Name");
    // 0xA1B2C3D4E5F6 splits three bytes per task file, the low ones in current and the high ones
    // in previous, with device left at 0x40.
    ASSERT_TRUE(ata::setAddress48(wide, 0xA1B2C3D4E5F6ull));
    EXPECT_EQ(bytesOf(wide.currentTaskFile), (Registers{0, 0, 0xF6, 0xE5, 0xD4, 0x40, 0, 0}));
    EXPECT_EQ(bytesOf(wide.previousTaskFile), (Registers{0, 0, 0xC3, 0xB2, 0xA1, 0, 0, 0}));
    EXPECT_EQ(wide.lba, 0xA1B2C3D4E5F6ull);

    // For this leaf setCount16 puts the low byte in sectorCount and the high byte in lbaLow:
    // 0x1234 gives 0x34 and 0x12.
    ata::DownloadMicrocode download;
    ata::setCount16(download, 0x1234);
    EXPECT_EQ(download.currentTaskFile.sectorCount, 0x34);
    EXPECT_EQ(download.currentTaskFile.lbaLow, 0x12);
}

// 0x0FFFFFFF, the largest 28-bit address, is accepted; one more is refused and leaves registers
// and lba as they were. The 48-bit form likewise refuses 2^48 without touching the previous task
// file or lba.
TEST(AtaCommandTest, AddressesBeyondTheirFormAreRefusedUnchanged)
{
    ata::Command command("Name");
    ata::setAddress28(command, 0x0FFFFFFF);
    const Registers before = bytesOf(command.currentTaskFile);
    EXPECT_FALSE(ata::setAddress28(command, 0x10000000));
    EXPECT_EQ(bytesOf(command.currentTaskFile), before);
    EXPECT_EQ(command.lba, 0x0FFFFFFFu);

    ata::Command wide("Name");
    EXPECT_FALSE(ata::setAddress48(wide, 0x1000000000000ull));
    EXPECT_EQ(bytesOf(wide.previousTaskFile), zero);
    EXPECT_EQ(wide.lba, 0u);
}
