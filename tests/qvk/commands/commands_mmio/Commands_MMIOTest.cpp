/*
 * Checks the MMIO Identify command: its fields, its text (one line per field with no trailing
 * newline), and its XML with uint16, uint32 and uint64 properties of sizes 2, 4 and 8. It also
 * checks that clone yields a base mmio::Command that keeps every field.
 */
#include <gtest/gtest.h>

#include <typeinfo>

#include "qvk/commands/commands_mmio/Commands_MMIO.h"
#include "tests/support/XmlText.h"

namespace mmio = qvk::commands::mmio;

// Control code 2054 is 0x806. Identify has dataIn set and a default of 4096 transfer bytes.
TEST(MmioCommands, IdentifyTextAndXml)
{
    mmio::Identify identify;
    EXPECT_EQ(identify.getCommandSet(), "MMIO");
    EXPECT_TRUE(identify.dataIn);
    EXPECT_FALSE(identify.dataOut);
    EXPECT_EQ(identify.toString(), "Identify\nControl Code: 2054\nGeneral Purpose: 0\nTransfer Bytes: 4096");

    const std::string expected =
        "<Object category=\"command\" name=\"Identify\" type=\"MMIO\">"
        "<Property category=\"attribute\" displayName=\"controlCode\" name=\"controlCode\" size=\"2\" "
        "type=\"uint16\" value=\"2054\"/>"
        "<Property category=\"attribute\" displayName=\"generalPurpose\" name=\"generalPurpose\" size=\"4\" "
        "type=\"uint32\" value=\"0\"/>"
        "<Property category=\"attribute\" displayName=\"transferBytes\" name=\"transferBytes\" size=\"8\" "
        "type=\"uint64\" value=\"4096\"/></Object>";
    EXPECT_TRUE(marlux::testing::writesXml(identify, expected));
}

// Values at each field's limit show the clone copies without truncation: generalPurpose 0xFFFFFFFF
// prints 4294967295, and transferBytes 0x100000000 prints 4294967296, past 32 bits. The changed
// dataOut is kept too.
TEST(MmioCommands, CloneKeepsFieldsAsABaseRecord)
{
    mmio::Identify identify;
    identify.generalPurpose = 0xFFFFFFFF;
    identify.transferBytes = 0x100000000ULL;
    identify.dataOut = true;
    const auto clone = identify.clone();
    const auto& cloned = *clone;
    ASSERT_EQ(typeid(cloned), typeid(mmio::Command));
    const auto& copy = static_cast<const mmio::Command&>(*clone);
    EXPECT_EQ(copy.getName(), "Identify");
    EXPECT_TRUE(copy.dataIn);
    EXPECT_TRUE(copy.dataOut);
    EXPECT_EQ(copy.controlCode, 0x806);
    EXPECT_EQ(copy.toString(), "Identify\nControl Code: 2054\nGeneral Purpose: 4294967295\nTransfer Bytes: 4294967296");
}
