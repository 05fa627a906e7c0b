// The activation alone, on the simulated drives: the commit the request names, the default
// action, the refusals before anything is sent.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/sim/devices/NvmeDrive.h"
#include "qvk/command_paths/win/fmi/command_path_fmi_msft/CommandPath_FMI_MSFT.h"
#include "qvk/command_paths/win/nvme/command_path_nvme_msft/CommandPath_NVME_MSFT.h"
#include "qvk/command_paths/win/nvme/command_path_nvme_pqv/CommandPath_NVME_PQV.h"
#include "qvk/commands/commands_nvme/Commands_NVME.h"
#include "qvk/core/Command.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/features/firmware_update/FirmwareActivate.h"
#include "tests/qvk/command_paths/NvmeStack.h"
#include "tests/qvk/features/firmware_update/SenderStack.h"

namespace {

using qvk::core::PropertyMap;
using qvk::core::Status;
using qvk::features::firmware_update::FirmwareActivate;
namespace properties = qvk::core::properties;
namespace status = qvk::core::status;

// The message a successful activation returns, on either driver.
constexpr char restartNote[] = "Completed successfully. Restart system to apply firmware change.";

class ActivateOnNvme : public marlux::testing::NvmeStack {
protected:
    std::shared_ptr<qvk::core::Device> device;

    // Rebuilds the device for each row, either on the inbox driver's path or on the PQV path. It
    // sets IsCommandPathNVMeMSFT to match the chosen path, so a row sees only its own history.
    void use(bool inbox)
    {
        std::shared_ptr<qvk::core::CommandPath> path;
        if (inbox) {
            path = std::make_shared<qvk::command_paths::nvme::msft::CommandPath>(open(marlux::testing::inboxPort));
        } else {
            path = std::make_shared<qvk::command_paths::nvme::pqv::CommandPath>(open(marlux::testing::pqvPort));
        }
        device = marlux::testing::deviceOn(path, qvk::constants::COMMAND_SET_NVME);
        device->setBool(properties::IsCommandPathNVMeMSFT(), inbox);
    }

    // The commit's command dword 10 of each Firmware Commit sent.
    std::vector<std::uint32_t> commits() const
    {
        // Empty when no Firmware Commit went out, which is what every refused row expects.
        std::vector<std::uint32_t> found;
        for (const auto& transaction : marlux::testing::sentNamed(*device, "FirmwareActivate")) {
            found.push_back(dynamic_cast<const qvk::commands::nvme::Command&>(*transaction.getCommand())
                                .submissionQueueEntry.cdw10);
        }
        return found;
    }
};

TEST_F(ActivateOnNvme, TheCommitTheRequestNamesOrActionTwo)
{
    const struct {
        const char* name;
        bool inbox;
        int slot;   // -1: not given
        int action; // -1: not given
        Status expected;
        const char* message;
        // 0x11 is Firmware Commit dword 10 with slot 1 in bits 2:0 and commit action 2 in bits
        // 5:3. The inbox row names neither and still sends exactly this.
        std::vector<std::uint32_t> commits;
    } cases[] = {
        {"inbox, no action: action 2 with the restart note",
         true,
         -1,
         -1,
         status::completedSuccessfully(),
         restartNote,
         {0x11}},
        {"inbox, an action given", true, -1, 1, status::commitActionNotAllowedOnMsftDriver(), nullptr, {}},
        {"maker's driver, action 2 as given", false, 1, 2, status::completedSuccessfully(), restartNote, {0x11}},
        {"maker's driver, action 5", false, 1, 5, Status(qvk::core::StatusCategory::feature, 174, ""), nullptr, {}},
        {"maker's driver, slot 9", false, 9, 2, Status(qvk::core::StatusCategory::feature, 175, ""), nullptr, {}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        use(test.inbox);
        PropertyMap parameters;
        // Values not given stay out of the map entirely, rather than being set, so the activation
        // applies its own defaults.
        if (test.slot >= 0) {
            parameters.setUint8(properties::FirmwareSlot(), static_cast<std::uint8_t>(test.slot));
        }
        if (test.action >= 0) {
            parameters.setUint8(properties::CommitAction(), static_cast<std::uint8_t>(test.action));
        }
        FirmwareActivate activate(device, parameters);
        // The sender is chosen before activating, as every activation in these tests does.
        activate.setSendFWObject();
        marlux::testing::Reports reports;
        reports.attach(activate);
        const Status result = activate.activateFirmware();
        // Refusals for a commit action on the inbox driver, action 5 and slot 9 all come before
        // any commit, so their commits lists are empty.
        EXPECT_EQ(result, test.expected);
        if (test.message != nullptr) {
            EXPECT_EQ(result.message(), test.message);
        }
        EXPECT_EQ(commits(), test.commits);
        // Only the checks reach the hook; nothing is downloaded or reset.
        EXPECT_EQ(reports.statuses.size(), 1u);
        // An activation never downloads an image, whether it is refused or succeeds.
        EXPECT_TRUE(marlux::testing::sentNamed(*device, "FirmwareImageDownload").empty());
    }
}

class ActivateOnNvdimm : public marlux::testing::InboxStack {};

TEST_F(ActivateOnNvdimm, NoCommitActionMeansNoActivation)
{
    // An FMI command set on the NVDIMM path of the inbox stack.
    auto path = std::make_shared<qvk::command_paths::fmi::msft::CommandPath>(open(marlux::testing::nvdimmPath));
    auto device = marlux::testing::deviceOn(path, qvk::constants::COMMAND_SET_FMI);
    // An empty parameter map gives no commit action. The FMI activation then reports
    // featureNotImplemented and sends nothing.
    FirmwareActivate withoutAction(device, {});
    withoutAction.setSendFWObject();
    EXPECT_EQ(withoutAction.activateFirmware(), status::featureNotImplemented());
    EXPECT_TRUE(marlux::testing::sentNamed(*device, "ActivateFirmware").empty());

    PropertyMap parameters;
    // With commit action 1, exactly one ActivateFirmware goes out; only the count is checked, not
    // the module's answer.
    parameters.setUint8(properties::CommitAction(), 1);
    FirmwareActivate withAction(device, parameters);
    withAction.setSendFWObject();
    withAction.activateFirmware().ignore(); // what the module answers is its own
    EXPECT_EQ(marlux::testing::sentNamed(*device, "ActivateFirmware").size(), 1u);
}

} // namespace
