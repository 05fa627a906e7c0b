// Each inbox path's test against each drive of the simulated stack: a path passes on the
// stacks that carry its protocol to the drive and fails on the others.
#include "platform/win32/Errors.h"
#include "qvk/command_paths/win/ata/command_path_ata_msft/CommandPath_ATA_MSFT.h"
#include "qvk/command_paths/win/ata/command_path_ata_scsi_msft/CommandPath_ATA_SCSI_MSFT.h"
#include "qvk/command_paths/win/ata/command_path_smart_msft/CommandPath_SMART_MSFT.h"
#include "qvk/command_paths/win/fmi/command_path_fmi_msft/CommandPath_FMI_MSFT.h"
#include "qvk/command_paths/win/scsi/command_path_scsi_msft/CommandPath_SCSI_MSFT.h"
#include "qvk/core/PropertyMap.h"
#include "tests/qvk/command_paths/InboxStack.h"

namespace {

using marlux::testing::InboxStack;
using Connection = std::shared_ptr<qvk::core::Connection>;
using Factory = std::unique_ptr<qvk::core::CommandPath> (*)(Connection);

template <typename Path>
std::unique_ptr<qvk::core::CommandPath> make(Connection connection)
{
    return std::make_unique<Path>(std::move(connection));
}

class InboxPathsTest : public InboxStack {};

TEST_F(InboxPathsTest, EachPathPassesItsTestOnlyWhereItsProtocolReachesTheDrive)
{
    const char* drives[] = {marlux::testing::sataPath, marlux::testing::sataBehindSasPath, marlux::testing::sasPath,
                            marlux::testing::nvdimmPath};
    const struct {
        const char* name;
        Factory factory;
        bool passes[4]; // SATA on an ATA port, SATA behind SAS, SAS, NVDIMM
    } paths[] = {
        {"ata::msft", &make<qvk::command_paths::ata::msft::CommandPath>, {true, false, false, false}},
        {"ata::scsi_msft", &make<qvk::command_paths::ata::scsi_msft::CommandPath>, {true, true, false, false}},
        {"smart::msft", &make<qvk::command_paths::smart::msft::CommandPath>, {true, false, false, false}},
        // SCSI pass-through reaches SATA drives too, through the translation layers.
        {"scsi::msft", &make<qvk::command_paths::scsi::msft::CommandPath>, {true, true, true, false}},
        {"fmi::msft", &make<qvk::command_paths::fmi::msft::CommandPath>, {false, false, false, true}},
    };
    qvk::core::PropertyMap properties;
    for (const auto& path : paths) {
        for (std::size_t drive = 0; drive < std::size(drives); ++drive) {
            const auto tested = path.factory(open(drives[drive]));
            EXPECT_EQ(tested->getName(), path.name);
            EXPECT_EQ(tested->test(properties), path.passes[drive]) << path.name << " on " << drives[drive];
        }
    }
}

} // namespace
