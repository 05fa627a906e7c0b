// A device feature added the way later ones are (qvk/README.md, "Adding a feature"): a class
// on the feature base that checks it can run, sends through the device and reads what came
// back within its bounds, run on a drive of the simulated machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "qvk/commands/commands_nvme/Commands_NVME.h"
#include "qvk/core/Device.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/features/Feature.h"
#include "qvk/protocol_results/protocol_result_nvme/ProtocolResult_NVME.h"
#include "tests/qvk/features/FeatureStacks.h"
#include "wire/Layout.h"
#include "wire/nvme/Admin.h"
#include "wire/nvme/LogPages.h"

namespace {

using namespace qvk;
namespace properties = core::properties;
namespace status = core::status;

// The opcode used to pick this feature's commands out of the drive's request log.
constexpr BYTE kGetLogPage = wire::nvme::admin_opcode::getLogPage;
// The size of the log structure. It is used both as the transfer length and, divided by four, as
// the dword count in dword 10.
constexpr std::uint32_t kHealthLogBytes = sizeof(wire::nvme::HealthInformationLog);

// Step 2: the class. The composite temperature of one of the maker's NVMe drives, from its
// SMART / Health Information log.
class CompositeTemperature : public features::Feature {
public:
    // Holds the device shared, so a feature built on a copy, as the gate test does, leaves the
    // fixture's device unchanged.
    explicit CompositeTemperature(std::shared_ptr<core::Device> device) : device(std::move(device)) {}

    // The gates, in order; a refusal sends nothing.
    core::Status canRun()
    {
        QVK_SCOPE_TRACE();
        core::Status status = status::completedSuccessfully();
        // The first gate that fails picks the status, so a drive of another maker reports that
        // even when it is also in an error state. Any text in ErrorString counts as an error
        // state.
        if (!device->getBool(properties::Vorax())) {
            status = status::driveIsNotVoraxSsd();
        } else if (!device->getString(properties::ErrorString()).empty()) {
            status = status::driveInDisableLogicalState();
        } else if (!device->supportsCommandSet(constants::COMMAND_SET_NVME)) {
            status = status::commandSetNotSupported();
        }
        // Recorded even on success, which is why a successful read reports two statuses to the
        // hook.
        return recordStatus(status);
    }

    // "Temperature" in degrees Celsius.
    core::Status read(core::Property& temperature)
    {
        QVK_SCOPE_TRACE();
        // A refusal skips the command and the progress update, and read records canRun's status a
        // second time.
        core::Status status = canRun();
        if (status::succeeded(status)) {
            commands::nvme::GetLogPage command;
            // The all-ones namespace identifier asks for the controller-wide log rather than one
            // namespace's.
            command.submissionQueueEntry.namespaceId = 0xFFFFFFFF;
            command.submissionQueueEntry.cdw10 =
                wire::nvme::logPageDword10(wire::nvme::log_id::healthInformation, kHealthLogBytes / 4);
            command.transferBytes = kHealthLogBytes;
            const core::CommandTransaction transaction = device->sendCommandWithoutData(command);
            status = transaction.getStatus();
            const auto* completion =
                dynamic_cast<const protocol_results::nvme::ProtocolResult*>(transaction.getProtocolResult());
            wire::nvme::HealthInformationLog log; // read within the bytes returned
            // Checked in order. A drive-reported problem with a completion gives the drive's own
            // status. A success whose payload is too short for the log gives notEnoughOutputData.
            // Any other failure is passed on as the transaction reported it.
            if (status == status::nvmeCommandReportedProblem() && completion != nullptr) {
                status = completion->getStatus(); // the drive's own status, not the path's summary
            } else if (status::succeeded(status) &&
                       !wire::readFrom(log, transaction.outputPayload.data(), transaction.outputPayload.size())) {
                status = status::notEnoughOutputData();
            } else if (status::succeeded(status)) {
                // The log holds kelvins. For example, 318 less zeroCelsiusInKelvins gives 45.
                // Anything below zero Celsius clamps to 0 before narrowing to 16 bits.
                const int kelvins = log.compositeTemperature;
                // The property is only replaced on success, so on any failure the caller's
                // property stays empty.
                temperature = properties::Temperature();
                temperature.setUint16(
                    static_cast<std::uint16_t>(std::max(kelvins - wire::nvme::zeroCelsiusInKelvins, 0)));
            }
            // Reached whenever a command was sent, whether it failed or not.
            setProgress(100);
        }
        return recordStatus(status);
    }

private:
    std::shared_ptr<core::Device> device;
};

// What a job's hooks would see.
struct Hooks {
    std::vector<int> progress;
    std::vector<core::Status> statuses;

    // Captureless lambdas convert to the hooks' function pointers, and the Hooks object comes back
    // through hookContext. It must therefore outlive any call on the feature.
    void attachTo(features::Feature& feature)
    {
        feature.hookContext = this;
        feature.progressHook = [](void* context, std::uint8_t percent) {
            static_cast<Hooks*>(context)->progress.push_back(percent);
        };
        feature.statusHook = [](void* context, const core::Status& status) {
            static_cast<Hooks*>(context)->statuses.push_back(status);
        };
    }
};

class FeatureRecipe : public marlux::testing::NvmeFeatureStack {};

TEST_F(FeatureRecipe, ReadsTheDrivesLogThroughItsPathAndReportsToTheHooks)
{
    // 318 kelvins is expected back as 45 degrees Celsius.
    onDrive("nvme1", [](platform::sim::NvmeDrive& drive) { drive.health.temperature = 318; });
    CompositeTemperature feature(device);
    Hooks hooks;
    hooks.attachTo(feature);
    core::Property temperature;
    ASSERT_EQ(feature.read(temperature), status::completedSuccessfully());
    EXPECT_EQ(temperature.getKey(), "Temperature");
    EXPECT_EQ(temperature.getUint32(), 45u);
    EXPECT_EQ(hooks.progress, std::vector<int>{100});
    EXPECT_EQ(hooks.statuses, std::vector<core::Status>(2, status::completedSuccessfully())); // canRun, read
    const auto sent = received(kGetLogPage);
    ASSERT_EQ(sent.size(), 1u);
    // Dword 10 is what logPageDword10 built from the health log identifier and the log's dword
    // count.
    EXPECT_EQ(sent[0].entry.cdw10, 0x007F0002u);
    EXPECT_EQ(sent[0].dataLength, kHealthLogBytes);
}

TEST_F(FeatureRecipe, RefusesBeforeSendingAndPassesTheDrivesStatusOn)
{
    const struct {
        const char* what;
        bool vorax;
        const char* error;
        const char* commandSet;
        core::Status expected;
    } gates[] = {
        {"another maker's drive", false, "", constants::COMMAND_SET_NVME, status::driveIsNotVoraxSsd()},
        {"a drive in an error state", true, "Failed", constants::COMMAND_SET_NVME,
         status::driveInDisableLogicalState()},
        {"no NVMe path", true, "", constants::COMMAND_SET_ATA, status::commandSetNotSupported()},
    };
    for (const auto& gate : gates) {
        // A copy per gate keeps the fixture's device as it was. Its command sets are replaced by
        // one entry naming the gate's set on the device's existing path.
        auto refused = std::make_shared<core::Device>(*device);
        refused->setBool(properties::Vorax(), gate.vorax);
        refused->setString(properties::ErrorString(), gate.error);
        refused->commandSets = {{gate.commandSet, device->commandSets.begin()->second}};
        core::Property temperature;
        EXPECT_EQ(CompositeTemperature(refused).read(temperature), gate.expected) << gate.what;
        EXPECT_EQ(temperature.getSize(), 0u) << gate.what;
    }
    // No gate let a command reach the driver.
    EXPECT_TRUE(received().empty());

    // The drive fails the command: its completion status is the outcome.
    onDrive("nvme1", [](platform::sim::NvmeDrive& drive) { drive.injectStatus({kGetLogPage, {}, 0, 0x06}); });
    core::Property temperature;
    const core::Status failed = CompositeTemperature(device).read(temperature);
    EXPECT_EQ(failed.category(), 23) << failed.toString();
    EXPECT_EQ(failed.code(), 0x06) << failed.toString();
    EXPECT_EQ(temperature.getSize(), 0u);
}

} // namespace
