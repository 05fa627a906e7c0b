// The program's own folder: "FirmwareModules" beside the executable is searched first,
// whatever the working directory holds.
#include <filesystem>
#include <memory>
#include <string>

#include "qvk/core/Device.h"
#include "qvk/core/Properties.h"
#include "qvk/features/firmware_update/FirmwareUpdate.h"
#include "tests/support/TemporaryFolder.h"

namespace {

using qvk::features::firmware_update::FirmwareUpdate;
namespace properties = qvk::core::properties;

TEST(FirmwareModulesOfTheProgram, ComeFromBesideTheExecutableNeverFromTheWorkingDirectory)
{
    // A planted module in the working directory's "FirmwareModules" must not count.
    marlux::testing::TemporaryFolder workingDirectory("marlux-cwd");
    std::filesystem::create_directory(workingDirectory.path() / "FirmwareModules");
    std::filesystem::copy_file(std::string(FIRMWARE_TEST_MODULE_DIR) + "/general9.so",
                               workingDirectory.path() / "FirmwareModules" / "general9.so");
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(workingDirectory.path());

    auto device = std::make_shared<qvk::core::Device>();
    device->setBool(properties::Vorax(), true);
    FirmwareUpdate update(device, {});
    std::filesystem::current_path(previous);

    // general7 lies in FirmwareModules beside this test program.
    EXPECT_EQ(update.getMappingAttributes().getUint64(properties::Status()), 65u);
    ASSERT_EQ(update.getFirmwareBinaries().size(), 2u);
    EXPECT_EQ(update.getFirmwareBinaries()[0].size(), 1024u);
    EXPECT_EQ(update.getFirmwareBinaries()[1].size(), 3000u);
}

} // namespace
