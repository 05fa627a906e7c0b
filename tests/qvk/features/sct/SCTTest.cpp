// SCT end to end: feature control and data tables through the ATA pass-through path to
// the simulated SATA drive, whose SCT state shows what the key pages did; the transport's
// chunked data phase and its gates.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/sim/devices/AtaDrive.h"
#include "qvk/command_paths/common/CommandPathSupport.h"
#include "qvk/command_paths/win/ata/command_path_ata_msft/CommandPath_ATA_MSFT.h"
#include "qvk/commands/commands_ata/Commands_ATA.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/features/sct/DataTable.h"
#include "qvk/features/sct/FeatureControl.h"
#include "qvk/features/sct/SCT.h"
#include "tests/qvk/command_paths/InboxStack.h"
#include "tests/qvk/features/SimulatedDrive.h"
#include "tests/support/HookRecorder.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScriptedCommandPath.h"

namespace {

using marlux::testing::HookRecorder;
using marlux::testing::LogCapture;
using qvk::core::Payload;
using qvk::core::Status;
using qvk::features::sct::SCT;
using qvk::features::sct::data_table::DataTable;
using qvk::features::sct::feature_control::FeatureControl;
using Bytes = std::vector<std::uint8_t>;
namespace properties = qvk::core::properties;
namespace status = qvk::core::status;
namespace ata = qvk::commands::ata;

// Copies at most count bytes, clamped to the payload's size. A short payload then gives a short
// vector that fails the comparison, instead of a read past its end.
Bytes bytesOf(const Payload& payload, std::size_t count)
{
    return Bytes(payload.data(), payload.data() + std::min<std::size_t>(count, payload.size()));
}

// The first bytes of a key page, then zeros to its end.
Bytes keyPage(Bytes head)
{
    // A key page is one 512-byte sector; resize pads the given head with zeros.
    head.resize(512, 0);
    return head;
}

class SctOnSimulatedDrive : public marlux::testing::InboxStack {
protected:
    // Tests reach into this model's SCT state directly to see what each key page did to the drive.
    std::shared_ptr<platform::sim::AtaDrive> drive = model<platform::sim::AtaDrive>("sata0");
    // The device sends through the MSFT ATA command path opened on the SATA path, registered for
    // the ATA command set.
    std::shared_ptr<qvk::core::Device> device = marlux::testing::deviceThrough(
        {{std::make_shared<qvk::command_paths::ata::msft::CommandPath>(open(marlux::testing::sataPath)), {"ATA"}}});

    void SetUp() override
    {
        // Feature control needs both flags: with VoraxGen3SATA cleared, its calls are refused
        // before anything is sent (see AFailedOrRefusedReadLeavesTheValue).
        device->setBool(properties::Vorax(), true);
        device->setBool(properties::VoraxGen3SATA(), true);
    }

    // The commands sent, as "<name> <sector count>".
    std::vector<std::string> sent() const
    {
        std::vector<std::string> names;
        for (const auto& transaction : device->history.getEntries()) {
            // A reference dynamic_cast throws std::bad_cast if the history ever holds a non-ATA
            // command, which fails the test loudly.
            const auto& command = dynamic_cast<const ata::Command&>(*transaction.getCommand());
            // The name and sector count together tell the key-page write apart from each chunked
            // read.
            names.push_back(command.getName() + " " + std::to_string(command.currentTaskFile.sectorCount));
        }
        return names;
    }

    Bytes keyPageSent(long index) const
    {
        const auto entries = device->history.getEntries();
        // Negative indices count from the end, so -1 is the last command sent and 0 the first.
        const long at = index < 0 ? static_cast<long>(entries.size()) + index : index;
        // Only the first 512 bytes, the key page, are compared.
        return bytesOf(entries.at(static_cast<std::size_t>(at)).inputPayload, 512);
    }

    // A data table of the drive: page n filled with n + 1.
    Bytes addTable(std::uint16_t id, std::size_t pages)
    {
        // Filling page n with n + 1 leaves no zero byte, so zeros in a buffer mark pages that were
        // never copied in.
        Bytes table(pages * 512);
        for (std::size_t i = 0; i < table.size(); ++i) {
            table[i] = static_cast<std::uint8_t>(i / 512 + 1);
        }
        // A later call with the same id replaces the table.
        machine->act([&](platform::sim::DeviceEffects&) { drive->sctTables[id] = table; });
        return table;
    }
};

TEST_F(SctOnSimulatedDrive, FeatureControlReadsAndSetsTheDrivesState)
{
    FeatureControl control(device, 0xD804);
    HookRecorder hook;
    hook.attach(control);
    // 0xBEEF is overwritten with 0, the state the drive reports for a feature never set.
    std::uint16_t state = 0xBEEF;
    EXPECT_EQ(control.readValue(state), status::completedSuccessfully());
    EXPECT_EQ(state, 0);
    // On a first read, every key-page byte after the sixth is zero.
    EXPECT_EQ(keyPageSent(-1), keyPage({0x04, 0x00, 0x02, 0x00, 0x04, 0xD8}));
    EXPECT_EQ(sent(), std::vector<std::string>{"SMARTWriteLog 1"});
    // A feature-control read is this one command: the key page, sent as a one-block data-out
    // transfer.
    const auto write = marlux::testing::sentRecord<ata::Command>(*device, -1);
    EXPECT_EQ(write.currentTaskFile, (ata::TaskFile{0xD6, 0x01, 0xE0, 0x4F, 0xC2, 0x40, 0xB0, 0}));
    EXPECT_TRUE(write.dataOut);
    EXPECT_EQ(write.transferBlocks, 1u);
    EXPECT_EQ(hook.statuses.size(), 2u) << "sendFeatureControlSct and readValue";

    EXPECT_EQ(control.setValue(1), status::completedSuccessfully());
    EXPECT_EQ(keyPageSent(-1), keyPage({0x04, 0x00, 0x01, 0x00, 0x04, 0xD8, 0x01, 0x00, 0x01}));
    // The persistent set lands in the drive's feature map under its feature code.
    EXPECT_EQ(drive->sctFeatures.at(0xD804), 1) << "kept across power cycles";
    // setValue reports twice as well, which brings the count to 4.
    EXPECT_EQ(hook.statuses.size(), 4u);

    // The state and option bytes of the set stay in the key page of the next read.
    EXPECT_EQ(control.readValue(state), status::completedSuccessfully());
    // The read returns the value the set stored.
    EXPECT_EQ(state, 1);
    // Byte 2 marks a read again, while bytes 6 to 8 still hold the set's 1, 0, 1.
    EXPECT_EQ(keyPageSent(-1), keyPage({0x04, 0x00, 0x02, 0x00, 0x04, 0xD8, 0x01, 0x00, 0x01}));

    const Status canRun = control.canRun();
    // canRun passes because SetUp marked the drive as both Vorax and Gen3 SATA.
    EXPECT_EQ(canRun, status::completedSuccessfully());
    EXPECT_EQ(hook.statuses.size(), 6u) << "canRun records nothing on the object";
}

TEST_F(SctOnSimulatedDrive, AVolatileStateLastsThisPowerCycleOnly)
{
    FeatureControl mode(device, 0xD001);
    // With VolatileFlag set, the value never enters sctFeatures, yet a fresh object reads 2 back.
    // The drive therefore holds it apart from the persistent map.
    mode.parameters.setBool(properties::VolatileFlag(), true);
    EXPECT_EQ(mode.setValue(2), status::completedSuccessfully());
    // This key page differs from the persistent set's in its last byte: 0x00 instead of 0x01.
    EXPECT_EQ(keyPageSent(-1), keyPage({0x04, 0x00, 0x01, 0x00, 0x01, 0xD0, 0x02, 0x00, 0x00}));
    EXPECT_EQ(drive->sctFeatures.count(0xD001), 0u);
    std::uint16_t value = 0;
    // A new object shares no state with mode, so the value can only come from the drive.
    EXPECT_EQ(FeatureControl(device, 0xD001).readValue(value), status::completedSuccessfully());
    EXPECT_EQ(value, 2);
}

TEST_F(SctOnSimulatedDrive, TheReturnedValueIsLbaLowOverSectorCount)
{
    // 0x1234 has distinct high and low bytes, so a swapped or lost byte on the way back would
    // show.
    machine->act([&](platform::sim::DeviceEffects&) { drive->sctFeatures[0xD003] = 0x1234; });
    std::uint16_t power = 0;
    FeatureControl burst(device, 0xD003);
    EXPECT_EQ(burst.readValue(power), status::completedSuccessfully());
    EXPECT_EQ(power, 0x1234);
    // The transport's returnedValue holds the same value that readValue gave.
    EXPECT_EQ(burst.sct.returnedValue, 0x1234);
}

TEST_F(SctOnSimulatedDrive, AFailedOrRefusedReadLeavesTheValue)
{
    std::uint16_t value = 0x5555;
    // The drive knows no feature 0xD002, so the key page fails and the ATA path reports the
    // problem.
    FeatureControl unknown(device, 0xD002);
    HookRecorder hook;
    hook.attach(unknown);
    EXPECT_EQ(unknown.readValue(value), qvk::command_paths::status::ataCommandReportedProblem());
    // A failed read leaves the caller's value as it was.
    EXPECT_EQ(value, 0x5555);
    EXPECT_EQ(hook.statuses.size(), 2u);
    // A set of a read-only feature fails the same way and changes nothing.
    EXPECT_EQ(FeatureControl(device, 0xD004).setValue(1), qvk::command_paths::status::ataCommandReportedProblem());

    // Clearing VoraxGen3SATA makes feature control refuse, so neither call below sends a command.
    device->setBool(properties::VoraxGen3SATA(), false);
    const std::size_t before = device->history.getEntries().size();
    FeatureControl refused(device, 0xD804);
    // Clearing the hook first limits the count to this object's calls, two for each call.
    hook.statuses.clear();
    hook.attach(refused);
    EXPECT_EQ(refused.readValue(value), status::featureNotSupportedByDrive());
    EXPECT_EQ(refused.setValue(1), status::featureNotSupportedByDrive());
    EXPECT_EQ(value, 0x5555);
    EXPECT_EQ(device->history.getEntries().size(), before) << "nothing sent";
    EXPECT_EQ(hook.statuses.size(), 4u);

    device->setBool(properties::VoraxGen3SATA(), true);
    FeatureControl withoutCode(device, 0xD804);
    // Without FeatureCode the call fails with its own status, not a transport one, sends nothing,
    // and leaves value at 0x5555.
    withoutCode.parameters.remove(properties::FeatureCode());
    EXPECT_EQ(withoutCode.readValue(value), Status(10, 56, "Invalid SCT Feature Control command."));
    EXPECT_EQ(device->history.getEntries().size(), before);
}

TEST_F(SctOnSimulatedDrive, ADataTableIsOnePageReadFromLogE1h)
{
    device->setBool(properties::VoraxGen3SATA(), false); // tables need no such drive
    DataTable table(device);
    HookRecorder hook;
    hook.attach(table);
    // Before setTableId there is no table id, and readDataTable fails with its own status without
    // sending anything.
    EXPECT_EQ(table.readDataTable(), Status(10, 55, "Invalid SCT Data Table command."));
    EXPECT_TRUE(device->history.getEntries().empty());

    table.setTableId(0xC005);
    EXPECT_EQ(table.canRun(), status::completedSuccessfully());
    EXPECT_EQ(table.readDataTable(), status::completedSuccessfully());
    // The key page is the first command and the data read the second.
    EXPECT_EQ(keyPageSent(0), keyPage({0x05, 0x00, 0x01, 0x00, 0x05, 0xC0}));
    EXPECT_EQ(sent(), (std::vector<std::string>{"SMARTWriteLog 1", "SMARTReadLog 1"}));
    const auto read = marlux::testing::sentRecord<ata::Command>(*device, 1);
    // The read moves one block in, against the feature-control write's one block out.
    EXPECT_EQ(read.currentTaskFile, (ata::TaskFile{0xD5, 0x01, 0xE1, 0x4F, 0xC2, 0x40, 0xB0, 0}));
    EXPECT_TRUE(read.dataIn);
    EXPECT_EQ(read.transferBlocks, 1u);
    // The drive's table 0xC005 is one page, so the buffer is exactly 512 bytes and must match the
    // drive's copy.
    ASSERT_EQ(table.sct.dataBuffer.size(), 512u);
    EXPECT_EQ(bytesOf(table.sct.dataBuffer, 512), drive->sctTables.at(0xC005));
    EXPECT_EQ(hook.statuses.size(), 2u);
}

TEST_F(SctOnSimulatedDrive, TheDataPhaseIsReadInChunksOfTheTransferSize)
{
    // Each case gives the pages to read, the TransferSize parameter, the reads expected and the
    // "Sectors remaining" values logged before each read. For example, 600 pages at the default go
    // 255, 255, 90 and log 600, 345, 90.
    const struct {
        std::uint32_t sectors;
        int transferSize; // -1: no parameter
        std::vector<std::string> reads;
        std::vector<std::string> remaining;
    } cases[] = {
        {600, -1, {"SMARTReadLog 255", "SMARTReadLog 255", "SMARTReadLog 90"}, {"600", "345", "90"}},
        {40, 16, {"SMARTReadLog 16", "SMARTReadLog 16", "SMARTReadLog 8"}, {"40", "24", "8"}},
        {300, 0, {"SMARTReadLog 255", "SMARTReadLog 45"}, {"300", "45"}}, // 0 reads as 255
    };
    for (const auto& test : cases) {
        // A fresh table of this case's size replaces the last case's table under the same id.
        const Bytes data = addTable(0xC0FF, test.sectors);
        DataTable table(device);
        table.setTableId(0xC0FF);
        table.sct.setSectors(test.sectors);
        if (test.transferSize >= 0) {
            table.sct.parameters.setUint8(properties::TransferSize(), static_cast<std::uint8_t>(test.transferSize));
        }
        device->history.setMaxEntries(0); // forget the cases before
        device->history.setMaxEntries(64);
        // The capture starts here, so each remaining count is seen once for this case.
        LogCapture log;
        EXPECT_EQ(table.readDataTable(), status::completedSuccessfully()) << test.sectors;
        std::vector<std::string> expected{"SMARTWriteLog 1"};
        expected.insert(expected.end(), test.reads.begin(), test.reads.end());
        EXPECT_EQ(sent(), expected) << test.sectors;
        for (const std::string& left : test.remaining) {
            // Each count before a read is logged exactly once.
            EXPECT_EQ(log.withMessage("Sectors remaining = " + left).size(), 1u) << test.sectors << " " << left;
        }
        // The whole table arrives in order; bytesOf clamps the buffer to the table's size.
        EXPECT_EQ(bytesOf(table.sct.dataBuffer, data.size()), data) << test.sectors;
    }
}

TEST_F(SctOnSimulatedDrive, AFailedReadKeepsTheChunksBeforeItAndStops)
{
    const Bytes data = addTable(0xC0FF, 300);
    DataTable table(device);
    table.setTableId(0xC0FF);
    table.sct.setSectors(600); // the drive has only 300 pages: the second read is refused
    LogCapture log;
    // The first chunk (pages 0 to 254) succeeds. The second (255 to 509) passes the end of the
    // 300-page table, so the drive refuses it and no third read is tried.
    EXPECT_EQ(table.readDataTable(), qvk::command_paths::status::ataCommandReportedProblem());
    EXPECT_EQ(sent(), (std::vector<std::string>{"SMARTWriteLog 1", "SMARTReadLog 255", "SMARTReadLog 255"}));
    EXPECT_EQ(log.withMessage("Read SMART Log command failed.").size(), 1u);
    // The buffer already has room for all 600 pages, and the failed chunk does not shrink it.
    ASSERT_EQ(table.sct.dataBuffer.size(), 600u * 512);
    const Bytes held = bytesOf(table.sct.dataBuffer, 600 * 512);
    EXPECT_EQ(Bytes(held.begin(), held.begin() + 255 * 512), Bytes(data.begin(), data.begin() + 255 * 512));
    // Everything past the first chunk is zero; since addTable writes no zero byte, none of the
    // refused chunk's data entered the buffer.
    EXPECT_EQ(Bytes(held.begin() + 255 * 512, held.end()), Bytes(345 * 512, 0));

    // A table the drive lacks fails at the key page: nothing is read, no buffer is made.
    DataTable missing(device);
    missing.setTableId(0xC0FE);
    // 0xC0FE was never added, so the key-page write fails and the data phase never starts.
    EXPECT_EQ(missing.readDataTable(), qvk::command_paths::status::ataCommandReportedProblem());
    EXPECT_EQ(missing.sct.dataBuffer.size(), 0u);
}

TEST(SctTransport, CanRunGatesInOrderAndARefusalSendsNothing)
{
    // Each row also carries the failures of the rows below it, so the expected status shows which
    // check runs first. Not Vorax comes before RAID, RAID before a failed drive, and a failed
    // drive before a missing ATA command set.
    const struct {
        const char* what;
        bool vorax, raid, error;
        std::initializer_list<const char*> commandSets;
        Status expected;
    } cases[] = {
        {"not the maker's", false, true, true, {}, status::driveIsNotVoraxSsd()},
        {"RAID volume", true, true, true, {}, status::cannotRunOnRaidVolume()},
        {"failed drive", true, false, true, {}, status::driveInDisableLogicalState()},
        {"no ATA", true, false, false, {"SMART", "NVME"}, status::commandSetNotSupported()},
    };
    for (const auto& test : cases) {
        auto device = std::make_shared<qvk::core::Device>();
        device->history.setMaxEntries(8);
        for (const char* commandSet : test.commandSets) {
            // Declaring SMART and NVMe but not ATA leaves the transport without the command set it
            // needs.
            device->setCommandSet(commandSet, "absent");
        }
        device->setBool(properties::Vorax(), test.vorax);
        device->setBool(properties::RAID(), test.raid);
        if (test.error) {
            // An ErrorString of "Failed" marks the drive as failed for canRun.
            device->setString(properties::ErrorString(), "Failed");
        }
        SCT sct(device);
        HookRecorder hook;
        hook.attach(sct);
        LogCapture log;
        EXPECT_EQ(sct.sendSCT(), test.expected) << test.what;
        EXPECT_EQ(sct.lastStatus, test.expected) << test.what;
        // The hook sees the refusal twice, and lastStatus keeps it.
        EXPECT_EQ(hook.statuses, (std::vector<Status>{test.expected, test.expected})) << test.what;
        EXPECT_EQ(log.withMessage("canRun status = " + test.expected.toString()).size(), 1u) << test.what;
        // The refusal comes before any command reaches the history.
        EXPECT_TRUE(device->history.getEntries().empty()) << test.what;
    }
}

// The real ATA paths attach the registers to every completed command and return the
// pages they asked for; only a stand-in path can leave the registers out or return short
// data.
TEST(SctTransport, WithoutRegistersOrWithShortDataItSaysSo)
{
    auto device = std::make_shared<qvk::core::Device>();
    device->history.setMaxEntries(8);
    device->setBool(properties::Vorax(), true);
    // The lambda captures this by reference, so changing returned later changes what every
    // following scripted answer carries.
    std::uint32_t returned = 512;
    marlux::testing::serveThroughScript(*device, {"ATA"}, [&](const qvk::core::Command&, const Payload&) {
        // The null third member leaves the ATA registers out of each answer.
        return marlux::testing::ScriptedCommandPath::Answer{Status(), Payload(returned), nullptr};
    });
    SCT sct(device);
    // 0x0102 is 258, the number the log line below quotes, so the value left in place is visible.
    sct.returnedValue = 0x0102;
    sct.setSectors(2);
    LogCapture log;
    // 1024 bytes is exactly two 512-byte pages, matching setSectors(2).
    returned = 1024;
    EXPECT_EQ(sct.sendSCT(), status::completedSuccessfully());
    EXPECT_EQ(sct.returnedValue, 0x0102);
    EXPECT_EQ(log.withMessage("The key page command returned no ATA registers; the returned value stays 258").size(),
              1u);
    EXPECT_EQ(log.withMessage("Sector size = 512").size(), 1u);

    returned = 1000; // not the two pages asked for
    // 1000 bytes is 24 short of 2 × 512. The data phase fails with the data-amount status, and the
    // log names both numbers.
    EXPECT_EQ(sct.sendSCT(), status::unexpectedDataAmount());
    EXPECT_EQ(log.withMessage("The SMART Read Log command returned 1000 bytes for 2 sectors").size(), 1u);

    // A zero-page read still succeeds, leaving an empty buffer and one log line.
    sct.setSectors(0);
    EXPECT_EQ(sct.sendSCT(), status::completedSuccessfully());
    EXPECT_EQ(sct.dataBuffer.size(), 0u);
    EXPECT_EQ(log.withMessage("Number sectors to read = 0").size(), 1u);
    // The data phase's lines are the command's.
    EXPECT_EQ(log.sitesOf("Number sectors to read = 0"), std::set<std::string>{"SCT.cpp sendSCT"});

    // 0x800000 pages × 512 bytes = 2^32 bytes, which is refused as an invalid transfer size.
    sct.setSectors(0x800000); // 4 GiB of pages: more than a buffer holds
    EXPECT_EQ(sct.sendSCT(), status::invalidTransferSize());
}

} // namespace
