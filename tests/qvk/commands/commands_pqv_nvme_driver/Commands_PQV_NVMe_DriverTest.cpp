#include <gtest/gtest.h>

#include "qvk/commands/commands_pqv_nvme_driver/Commands_PQV_NVMe_Driver.h"
#include "qvk/core/XmlConverter.h"
#include "qvk/core/XmlElement.h"

namespace driver = qvk::commands::pqv_nvme_driver;

TEST(PqvDriverCommands, ResetAndItsCloneHaveTheSameForms)
{
    driver::Reset reset;
    const auto clone = reset.clone();
    const std::string expectedXml =
        "<Object category=\"command\" name=\"Reset\" type=\"nvme::pqv::driver\">"
        "<Property category=\"attribute\" displayName=\"commandName\" name=\"commandName\" size=\"6\" "
        "type=\"string\" value=\"Reset\"/></Object>";
    for (const qvk::core::Command* command : std::initializer_list<const qvk::core::Command*>{&reset, clone.get()}) {
        EXPECT_EQ(command->getCommandSet(), "nvme::pqv::driver");
        EXPECT_EQ(command->toString(), "Reset\n");
        std::string xml;
        command->toXmlObject()->write(xml);
        EXPECT_EQ(xml, expectedXml);
    }
    const auto parsed = qvk::core::xml::convert::toXml(expectedXml);
    ASSERT_NE(parsed, nullptr);
    std::string again;
    parsed->write(again);
    EXPECT_EQ(again, expectedXml);
}
