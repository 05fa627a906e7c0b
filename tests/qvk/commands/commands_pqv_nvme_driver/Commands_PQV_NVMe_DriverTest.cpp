/*
 * Checks that the PQV driver's Reset command and its clone agree: both report the same command
 * set, the same one-line text and the same XML, which holds only a commandName attribute.
 */
#include <gtest/gtest.h>

#include "qvk/commands/commands_pqv_nvme_driver/Commands_PQV_NVMe_Driver.h"
#include "tests/support/XmlText.h"

namespace driver = qvk::commands::pqv_nvme_driver;

TEST(PqvDriverCommands, ResetAndItsCloneHaveTheSameForms)
{
    driver::Reset reset;
    const auto clone = reset.clone();
    const std::string expectedXml =
        "<Object category=\"command\" name=\"Reset\" type=\"nvme::pqv::driver\">"
        "<Property category=\"attribute\" displayName=\"commandName\" name=\"commandName\" size=\"6\" "
        "type=\"string\" value=\"Reset\"/></Object>";
    // Iterating both through the core base-class pointer makes the checks run via virtual calls on
    // the original and on the clone alike.
    for (const qvk::core::Command* command : std::initializer_list<const qvk::core::Command*>{&reset, clone.get()}) {
        EXPECT_EQ(command->getCommandSet(), "nvme::pqv::driver");
        EXPECT_EQ(command->toString(), "Reset\n");
        EXPECT_TRUE(marlux::testing::writesXml(*command, expectedXml));
    }
}
