// SMART end to end: the facade reads the simulated SATA drive through ATA pass-through and
// through the SMART interface, and the simulated NVMe drive through the inbox NVMe
// driver; the records follow the drives' attribute state, and a reset restarts the
// drives' timed-workload attributes.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/sim/devices/AtaDrive.h"
#include "platform/sim/devices/NvmeDrive.h"
#include "platform/win32/Errors.h"
#include "platform/win32/Scsi.h"
#include "platform/win32/Smart.h"
#include "qvk/command_paths/win/ata/command_path_ata_msft/CommandPath_ATA_MSFT.h"
#include "qvk/command_paths/win/ata/command_path_smart_msft/CommandPath_SMART_MSFT.h"
#include "qvk/command_paths/win/nvme/command_path_nvme_msft/CommandPath_NVME_MSFT.h"
#include "qvk/commands/commands_ata/Commands_ATA.h"
#include "qvk/commands/commands_nvme/Commands_NVME.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/features/smart/SMART.h"
#include "qvk/features/smart/SmartAttribute.h"
#include "tests/qvk/command_paths/NvmeStack.h"
#include "tests/qvk/features/SimulatedDrive.h"
#include "tests/qvk/features/smart/SmartTestSupport.h"

namespace {

using marlux::testing::smart::HookRecorder;
using marlux::testing::smart::idsOf;
using marlux::testing::smart::sentCommands;
using qvk::core::Status;
using qvk::features::smart::SMART;
using qvk::features::smart::SmartAttributes;
namespace properties = qvk::core::properties;
namespace status = qvk::core::status;
namespace paths = qvk::command_paths;

// ~0 marks a missing record, so a real raw value of zero is not mistaken for one.
std::uint64_t rawOf(SMART& smart, const std::string& id)
{
    const auto record = smart.getSmartAttribute(id);
    return record ? record->values.getUint64(properties::Raw()) : ~0ull;
}

class SmartOnSimulatedSata : public marlux::testing::InboxStack {
protected:
    // The model behind the SATA path, which tests change to alter the attributes the drive
    // reports.
    std::shared_ptr<platform::sim::AtaDrive> drive = model<platform::sim::AtaDrive>("sata0");

    // The maker's SMART-enabled drive, its command sets on the given paths.
    std::shared_ptr<qvk::core::Device> makersDrive(bool smartInterface)
    {
        auto ata = std::make_shared<paths::ata::msft::CommandPath>(open(marlux::testing::sataPath));
        auto device =
            smartInterface
                ? marlux::testing::deviceThrough(
                      {{ata, {"ATA"}},
                       {std::make_shared<paths::smart::msft::CommandPath>(open(marlux::testing::sataPath)), {"SMART"}}})
                : marlux::testing::deviceThrough({{ata, {"ATA"}}});
        device->setBool(properties::Vorax(), true);
        device->setBool(properties::SMARTEnabled(), true);
        return device;
    }
};

TEST_F(SmartOnSimulatedSata, ThroughAtaPassThroughTheRecordsFollowTheDrivesAttributes)
{
    const auto device = makersDrive(false);
    SMART smart(device);
    EXPECT_EQ(smart.readSmart(), status::completedSuccessfully());
    // Through pass-through a Read DMA goes out before the two SMART reads, in this order.
    EXPECT_EQ(sentCommands(*device),
              (std::vector<std::string>{"ATA/ReadDMA", "ATA/SMARTReadData", "ATA/SMARTReadThresholds"}));
    // Records come out in ascending id order, one per attribute of the drive.
    EXPECT_EQ(idsOf(smart.getSmartAttributes()), (std::vector<std::string>{"05", "09", "0C", "E2", "E3", "E4"}));
    EXPECT_EQ(rawOf(smart, "09"), 8760u);
    const auto reallocated = smart.getSmartAttribute("05");
    ASSERT_TRUE(reallocated);
    EXPECT_EQ(reallocated->values.getUint32(properties::Threshold()), 10u);
    EXPECT_EQ(reallocated->values.getString(properties::Action()), "Pass");

    // A pre-failure attribute that reaches its threshold fails on the next read.
    machine->act([&](platform::sim::DeviceEffects&) {
        // The current value is set equal to the threshold of 10 read above, so the next read must
        // turn the action to "Fail".
        drive->smartAttributes[0].flags = 0x0033;
        drive->smartAttributes[0].current = 10;
    });
    EXPECT_EQ(smart.readSmart(), status::completedSuccessfully());
    EXPECT_EQ(smart.getSmartAttribute("05")->values.getString(properties::Action()), "Fail");
}

TEST_F(SmartOnSimulatedSata, ThroughTheSmartInterfaceOnlyTheTwoSmartReadsAreSent)
{
    const auto device = makersDrive(true);
    SMART smart(device);
    EXPECT_EQ(smart.readSmart(), status::completedSuccessfully());
    // When the SMART set is present the reads use it, and no ReadDMA is sent.
    EXPECT_EQ(sentCommands(*device), (std::vector<std::string>{"SMART/SMARTReadData", "SMART/SMARTReadThresholds"}));
    // Two SMART receive controls and no ATA pass-through control show which Windows interface
    // carried the reads.
    EXPECT_EQ(controls(SMART_RCV_DRIVE_DATA).size(), 2u);
    EXPECT_TRUE(controls(IOCTL_ATA_PASS_THROUGH_DIRECT).empty());
    EXPECT_EQ(rawOf(smart, "0C"), 112u);
    const auto binaries = smart.getBinaries();
    const auto history = device->history.getEntries();
    ASSERT_EQ(binaries.size(), 2u);
    // Comparing data pointers proves the binary shares the history entry's output buffer.
    EXPECT_EQ(binaries.at("SMART_Attributes").data(), history.at(0).outputPayload.data()) << "shared, not copied";
    EXPECT_EQ(binaries.at("SMART_Thresholds").data(), history.at(1).outputPayload.data());

    // A failed read keeps the sectors of the last good one.
    machine->failNext(SMART_RCV_DRIVE_DATA, 1, ERROR_IO_DEVICE);
    EXPECT_EQ(smart.readSmart().code(), static_cast<std::int32_t>(ERROR_IO_DEVICE));
    // The failed data read ends readSmart before the thresholds read, so only one more control is
    // counted.
    EXPECT_EQ(controls(SMART_RCV_DRIVE_DATA).size(), 3u) << "the thresholds are not asked for";
    EXPECT_EQ(smart.getSmartAttributes().size(), 6u);
    // The binary still points at the first read's buffer, so the failed read replaced nothing.
    EXPECT_EQ(smart.getBinaries().at("SMART_Attributes").data(), history.at(0).outputPayload.data());
}

TEST_F(SmartOnSimulatedSata, AResetRestartsTheTimedWorkloadAttributesAndPutsTheDriveInStandby)
{
    const auto device = makersDrive(false);
    SMART smart(device);
    HookRecorder hook;
    hook.attach(smart);
    EXPECT_EQ(smart.readSmart(), status::completedSuccessfully());
    EXPECT_EQ(rawOf(smart, "E2"), 120u);
    // Shrinking the history to zero and back clears it, so only the reset's commands are listed
    // below.
    device->history.setMaxEntries(0);
    device->history.setMaxEntries(64);
    EXPECT_EQ(smart.resetTimedWorkloadAttributes(), status::completedSuccessfully());
    EXPECT_EQ(sentCommands(*device),
              (std::vector<std::string>{"ATA/SMARTExecuteOfflineImmediate", "ATA/StandbyImmediate"}));
    const auto offline = marlux::testing::sentRecord<qvk::commands::ata::Command>(*device, 0);
    // The reset's task file is checked field for field, exactly as sent.
    EXPECT_EQ(offline.currentTaskFile, (qvk::commands::ata::TaskFile{0xD4, 0, 0x40, 0x4F, 0xC2, 0x40, 0xB0, 0}));
    EXPECT_TRUE(drive->inStandby());
    // The reset reports neither to the hook nor to lastStatus.
    EXPECT_EQ(hook.statuses.size(), 2u) << "canRun and readSmart; the facade records no reset";

    EXPECT_EQ(smart.readSmart(), status::completedSuccessfully());
    for (const char* id : {"E2", "E3", "E4"}) {
        // After the reset the three timed-workload attributes read 0xFFFF, while 09 below keeps
        // its value.
        EXPECT_EQ(rawOf(smart, id), 0xFFFFu) << id;
    }
    EXPECT_EQ(rawOf(smart, "09"), 8760u);
}

class SmartOnSimulatedNvme : public marlux::testing::NvmeStack {
protected:
    std::shared_ptr<platform::sim::NvmeDrive> model = drive("nvme0");
    // One device on the inbox NVMe path, carrying only the "NVME" set.
    std::shared_ptr<qvk::core::Device> device = marlux::testing::deviceThrough(
        {{std::make_shared<paths::nvme::msft::CommandPath>(open(marlux::testing::inboxPort)), {"NVME"}}});

    void SetUp() override
    {
        // Both flags mark the maker's NVMe drive, which lets the vendor log be read.
        device->setBool(properties::Vorax(), true);
        device->setBool(properties::VoraxNVMe(), true);
    }

    // The log identifiers of the Get Log Page commands sent, in order.
    std::vector<std::uint32_t> logIds() const
    {
        std::vector<std::uint32_t> ids;
        for (const auto& transaction : device->history.getEntries()) {
            // The reference cast throws std::bad_cast if an entry is not an NVMe command, so every
            // history entry must be one. In Get Log Page the low byte of cdw10 is the log
            // identifier.
            const auto& command = dynamic_cast<const qvk::commands::nvme::Command&>(*transaction.getCommand());
            if (command.getName() == "GetLogPage") {
                ids.push_back(command.submissionQueueEntry.cdw10 & 0xFF);
            }
        }
        return ids;
    }
};

TEST_F(SmartOnSimulatedNvme, TheVendorLogThenTheHealthLogAsAsked)
{
    SMART smart(device);
    EXPECT_TRUE(smart.getSmartAttributes().empty());
    EXPECT_EQ(smart.readSmart(), status::completedSuccessfully());
    EXPECT_EQ(logIds(), std::vector<std::uint32_t>{0xCA});
    const auto vendor = marlux::testing::sentRecord<qvk::commands::nvme::Command>(*device, 0);
    // Per NVMe, the upper 16 bits of cdw10 hold a zero-based dword count: 0x0080 + 1 = 129 dwords
    // = 516 bytes, which matches transferBytes. The low byte 0xCA is the log.
    EXPECT_EQ(vendor.submissionQueueEntry.cdw10, 0x008000CAu);
    EXPECT_EQ(vendor.transferBytes, 516u);
    const std::vector<std::string> vendorIds{"AB", "AC", "AD", "B8", "C7", "E2", "E3", "E4", "EA", "F4", "F5"};
    EXPECT_EQ(idsOf(smart.getSmartAttributes()), vendorIds);
    EXPECT_EQ(rawOf(smart, "E4"), 4020u);
    // The check expects 183124 × 2^25 for this attribute's raw bytes.
    EXPECT_EQ(smart.getSmartAttribute("F4")->values.getUint64(properties::RawBytes()), 183124ull << 25);

    machine->act([&](platform::sim::DeviceEffects&) {
        model->health.temperature = 300;
        model->health.dataUnitsRead = 3;
        model->health.criticalWarning = 0x04;
    });
    smart.setIncludeNVMeSmartHealthLog(true);
    EXPECT_EQ(smart.readSmart(), status::completedSuccessfully());
    // The history was not cleared, so the first read's vendor log stays, and this read sends the
    // vendor log and then the health log.
    EXPECT_EQ(logIds(), (std::vector<std::uint32_t>{0xCA, 0xCA, 0x02}));
    const auto health = marlux::testing::sentRecord<qvk::commands::nvme::Command>(*device, 2);
    // Log 0x02, with 0x7F + 1 = 128 dwords = 512 bytes.
    EXPECT_EQ(health.submissionQueueEntry.cdw10, 0x007F0002u);
    const SmartAttributes records = smart.getSmartAttributes();
    // The health log adds 27 records after the vendor ones, starting at id "100".
    ASSERT_EQ(records.size(), vendorIds.size() + 27);
    EXPECT_EQ(idsOf(records)[vendorIds.size()], "100");
    // NVMe reports temperature in kelvin: 300 − 273 = 27.
    EXPECT_EQ(rawOf(smart, "100"), 27u);
    // NVMe data units are 1000 sectors of 512 bytes, so 3 units read give 1,536,000 bytes.
    EXPECT_EQ(smart.getSmartAttribute("11F")->values.getUint64(properties::RawBytes()), 3u * 1000 * 512);
    EXPECT_EQ(rawOf(smart, "FF"), 1u);
    // criticalWarning 0x04, set above, makes "302" fail while "300" still passes.
    EXPECT_EQ(smart.getSmartAttribute("302")->values.getString(properties::Action()), "Fail");
    EXPECT_EQ(smart.getSmartAttribute("300")->values.getString(properties::Action()), "Pass");
    // Two binaries, one per log read.
    EXPECT_EQ(smart.getBinaries().size(), 2u);

    // A drive not flagged as the maker's NVMe drive reads the health log alone.
    device->setBool(properties::VoraxNVMe(), false);
    device->history.setMaxEntries(0);
    device->history.setMaxEntries(64);
    // The health-log flag is still set; without VoraxNVMe only log 0x02 is asked for.
    EXPECT_EQ(smart.readSmart(), status::completedSuccessfully());
    EXPECT_EQ(logIds(), std::vector<std::uint32_t>{0x02});
}

TEST_F(SmartOnSimulatedNvme, AFailedLogStopsTheReadAndKeepsTheDataOfTheLastGoodOne)
{
    SMART smart(device);
    smart.setIncludeNVMeSmartHealthLog(true);
    EXPECT_EQ(smart.readSmart(), status::completedSuccessfully());
    const std::size_t records = smart.getSmartAttributes().size();
    // The injected status makes the next command, the vendor log, fail.
    onDrive("nvme0", [](platform::sim::NvmeDrive& drive) { drive.injectStatus({0x02, {}, 0, 0x06}); });
    const Status failed = smart.readSmart();
    EXPECT_NE(failed, status::completedSuccessfully());
    // The first read sent both logs. The second read failed on the vendor log and stopped before
    // the health log.
    EXPECT_EQ(logIds(), (std::vector<std::uint32_t>{0xCA, 0x02, 0xCA})) << "the health log is not asked for";
    EXPECT_EQ(smart.getSmartAttributes().size(), records);
}

TEST_F(SmartOnSimulatedNvme, AResetRestartsTheTimedWorkloadAttributesOrRecordsTheRefusal)
{
    SMART smart(device);
    // With the maker's NVMe flags set, the reset is a single Set Features with cdw10 0xD5 and
    // cdw11 1.
    EXPECT_EQ(smart.resetTimedWorkloadAttributes(), status::completedSuccessfully());
    ASSERT_EQ(sentCommands(*device), std::vector<std::string>{"NVME/SetFeatures"});
    const auto setFeatures = marlux::testing::sentRecord<qvk::commands::nvme::Command>(*device, 0);
    EXPECT_EQ(setFeatures.submissionQueueEntry.cdw10, 0xD5u);
    EXPECT_EQ(setFeatures.submissionQueueEntry.cdw11, 1u);
    EXPECT_EQ(smart.readSmart(), status::completedSuccessfully());
    for (const char* id : {"E2", "E3", "E4"}) {
        EXPECT_EQ(rawOf(smart, id), 0xFFFFu) << id;
    }
    // After the reset E2 to E4 read 0xFFFF and AB reads 0.
    EXPECT_EQ(rawOf(smart, "AB"), 0u);

    device->setBool(properties::VoraxNVMe(), false);
    EXPECT_EQ(smart.resetTimedWorkloadAttributes(), status::featureNotSupportedByDrive());
    // The two commands are the earlier Set Features and the read's Get Log Page; the refused reset
    // adds none.
    EXPECT_EQ(sentCommands(*device).size(), 2u) << "nothing more sent";
}

} // namespace
