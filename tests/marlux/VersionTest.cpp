// "version" in all its forms, in-process and in every output form.
#include "marlux/VersionFeature.h"
#include "platform/sim/Machine.h"
#include "tests/marlux/ToolRun.h"

namespace {

using marlux::testing::has;
using marlux::testing::readsAsJson;
using marlux::testing::readsAsXml;
using marlux::testing::runTool;
using platform::sim::Machine;
using platform::sim::MachineInstall;

// The licence text is checked on its own first. The rfind call at position 0 tests for a prefix.
TEST(Version, TitleVersionAndDescriptionAndTheLicenceOnRequest)
{
    const MachineInstall install{Machine::fromJson("{}")};
    const std::string licence = cli::version::VersionFeature::licenceText();
    EXPECT_EQ(licence.rfind("Copyright (C) ", 0), 0u);
    EXPECT_TRUE(has(licence, "\n\nVorax Marlux Firmware Utility 8.0.42\n\n"));

    const auto plain = runTool({"version"});
    EXPECT_EQ(plain.exitCode, 0);
    EXPECT_TRUE(has(plain.out, "Version Information"));
    EXPECT_TRUE(has(plain.out, "Vorax Marlux Firmware Utility"));
    EXPECT_TRUE(has(plain.out, "8.0.42"));
    EXPECT_TRUE(has(plain.out, "Interact and configure Vorax SSDs."));
    EXPECT_FALSE(has(plain.out, "LICENSE AGREEMENT"));
    // The result's rendering and exactly one line end.
    cli::version::VersionFeature feature;
    // The feature is run directly with its first path and no options; the tool's output should be
    // that rendering plus exactly one newline.
    EXPECT_EQ(plain.out, feature.run(feature.getPaths().front(), {})->output() + "\n");

    const auto all = runTool({"version", "-all"});
    EXPECT_EQ(all.exitCode, 0);
    EXPECT_TRUE(has(all.out, "8.0.42"));
    EXPECT_TRUE(has(all.out, "LICENSE AGREEMENT"));

    // The "license" value of "-display" is matched without regard to case, and it shows only the
    // licence, without the description.
    for (const char* word : {"license", "LICENSE", "License"}) {
        const auto only = runTool({"version", "-display", word});
        EXPECT_EQ(only.exitCode, 0);
        EXPECT_TRUE(has(only.out, "LICENSE AGREEMENT")) << word;
        EXPECT_FALSE(has(only.out, "Interact and configure")) << word;
    }
    // Any other "-display" value keeps the heading but leaves out the version number.
    const auto other = runTool({"version", "-display", "Name"});
    EXPECT_EQ(other.exitCode, 0);
    EXPECT_TRUE(has(other.out, "Version Information"));
    EXPECT_FALSE(has(other.out, "8.0.42"));

    // "-all" together with "-display license" is refused with code 201, and nothing of the version
    // is printed.
    const auto both = runTool({"version", "-all", "-display", "license"});
    EXPECT_EQ(both.exitCode, 201);
    EXPECT_FALSE(has(both.out, "8.0.42"));
}

TEST(Version, StructuredFormsAreReadByRealParsers)
{
    const MachineInstall install{Machine::fromJson("{}")};
    const auto json = runTool({"version", "-all", "-output", "json"});
    ASSERT_EQ(json.exitCode, 0);
    EXPECT_TRUE(readsAsJson(json.out));
    EXPECT_TRUE(has(json.out, "8.0.42"));

    const auto xml = runTool({"version", "-output", "nvmxml"});
    ASSERT_EQ(xml.exitCode, 0);
    EXPECT_TRUE(readsAsXml(xml.out));
    EXPECT_TRUE(has(xml.out, "Vorax Marlux Firmware Utility"));
}

TEST(Version, AnotherCommandIdIsNotImplemented)
{
    cli::version::VersionFeature feature;
    // Command id 4 is not one of the feature's paths, so the run returns error code 3 with a
    // message that names the id and the feature.
    const auto result = feature.run(cli::framework::CommandSpec(4, "Version", "version", ""), {});
    EXPECT_EQ(result->getErrorCode(), 3);
    EXPECT_EQ(result->output(), "Error: CommandSpecId 4 of Feature Version is not supported in the current context.");
}

} // namespace
