// The maximum address on the simulated drives: the ATA commands of each width and the
// accessible-max-address form, the NVMe vendor features and their scaling, and the gates.
#include "qvk/features/max_address/MaxAddress.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/ProgramMachine.h"
#include "platform/sim/devices/NvmeDrive.h"
#include "platform/win32/Disk.h"
#include "qvk/command_paths/win/scsi/command_path_scsi_msft/CommandPath_SCSI_MSFT.h"
#include "qvk/core/DeviceManager.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/features/product_identifiers/ProductLists.h"
#include "tests/qvk/device_finder_extensions/ExtensionTestSupport.h"
#include "tests/qvk/features/FeatureStacks.h"
#include "wire/nvme/Admin.h"

namespace {

using marlux::testing::ReceivedAta;
using qvk::core::PropertyMap;
using qvk::core::Status;
using qvk::features::max_address::MaxAddress;
namespace properties = qvk::core::properties;
namespace status = qvk::core::status;
namespace lists = qvk::features::product_identifiers::product_lists;

constexpr std::uint64_t kNative = 937703087; // the SATA drive's last sector

// Reads back the native maximum the feature last recorded, through getProperties; any status other
// than success yields 0, so a failed read and a zero maximum look the same to callers.
std::uint64_t nativeOf(MaxAddress& maxAddress)
{
    PropertyMap found;
    return maxAddress.getProperties(found) == status::completedSuccessfully()
               ? found.getUint64(properties::NativeMaxLBA_2())
               : 0;
}

// Adds a view of the ATA commands the simulated drive received, reduced to their command bytes in
// order of arrival.
class AtaMaxAddressTest : public marlux::testing::AtaFeatureStack {
protected:
    std::vector<std::uint8_t> opcodes() const
    {
        std::vector<std::uint8_t> found;
        for (const ReceivedAta& command : received()) {
            found.push_back(command.current.command);
        }
        return found;
    }
};

TEST_F(AtaMaxAddressTest, TheExtendedCommandsReadAndSetTheHostProtectedArea)
{
    MaxAddress maxAddress(device);
    ASSERT_EQ(maxAddress.readNativeMaxLBA(), status::completedSuccessfully());
    EXPECT_EQ(nativeOf(maxAddress), kNative);
    ASSERT_EQ(maxAddress.setMaxAddress(1000000), status::completedSuccessfully());
    // readNativeMaxLBA sends one 0x27 on its own, and setMaxAddress sends another 0x27 before its
    // 0x37, which is why three opcodes are expected.
    EXPECT_EQ(opcodes(), (std::vector<std::uint8_t>{0x27, 0x27, 0x37}));
    const ReceivedAta set = received().back();
    // 1000000 is 0x0F4240, so its bytes 0x40, 0x42 and 0x0F fill the third to fifth fields of the
    // task file; the previous registers stay zero because the address fits in 24 bits.
    EXPECT_EQ(set.current, (wire::ata::TaskFile{0, 0x01, 0x40, 0x42, 0x0F, 0x40, 0x37, 0}));
    EXPECT_EQ(set.previous, (wire::ata::TaskFile{}));
    // The drive model itself now limits access at the new address, not just the command bytes.
    EXPECT_EQ(drive()->accessibleMaxAddress(), 1000000u);
}

TEST_F(AtaMaxAddressTest, WhenTheExtendedReadFailsThe28BitCommandsServe)
{
    // The injected status makes the first extended read fail, so the feature falls back to the
    // 28-bit commands for this read and for the later set.
    machine->act([&](platform::sim::DeviceEffects&) { drive()->injectStatus(0x80, 1); });
    MaxAddress maxAddress(device);
    ASSERT_EQ(maxAddress.readNativeMaxLBA(), status::completedSuccessfully());
    EXPECT_EQ(nativeOf(maxAddress), 0x0FFFFFFFu) << "the most READ NATIVE MAX ADDRESS reports";

    // An address wider than 28 bits is refused before anything is sent.
    machine->clearRequests();
    // 0x10000000 is 2^28, one above 0x0FFFFFFF, the largest address 28 bits can hold.
    EXPECT_EQ(maxAddress.setMaxAddress(0x10000000), status::invalidArguments());
    EXPECT_TRUE(received().empty());

    ASSERT_EQ(maxAddress.setMaxAddress(1000000), status::completedSuccessfully());
    // As with the extended commands, the set first reads the native maximum (0xF8) and then sets
    // the new one (0xF9).
    EXPECT_EQ(opcodes(), (std::vector<std::uint8_t>{0xF8, 0xF9}));
    EXPECT_EQ(received().back().current, (wire::ata::TaskFile{0, 0x01, 0x40, 0x42, 0x0F, 0x40, 0xF9, 0}));
    EXPECT_EQ(drive()->accessibleMaxAddress(), 1000000u);
}

TEST_F(AtaMaxAddressTest, AccessibleMaxAddressDrivesNeverSeeTheHostProtectedAreaCommands)
{
    // With this property set the feature sends only the accessible-max-address command 0x78, for
    // reads and sets alike.
    device->setBool(properties::AccessibleMaxAddressSupported(), true);
    MaxAddress maxAddress(device);
    ASSERT_EQ(maxAddress.readNativeMaxLBA(), status::completedSuccessfully());
    EXPECT_EQ(nativeOf(maxAddress), kNative);
    ASSERT_EQ(maxAddress.setMaxAddress(0x1BE0886F), status::completedSuccessfully());
    const std::vector<ReceivedAta> sent = received();
    // One 0x78 for readNativeMaxLBA, then a 0x78 read and a 0x78 set inside setMaxAddress.
    ASSERT_EQ(sent.size(), 3u);
    for (const ReceivedAta& command : sent) {
        EXPECT_EQ(command.current.command, 0x78);
    }
    // The read and the set differ in the feature byte: 0x00 for the read, 0x01 for the set.
    EXPECT_EQ(sent[1].current.feature, 0x00);
    EXPECT_EQ(sent[2].current.feature, 0x01);
    // 0x1BE0886F splits into the low bytes 0x6F, 0x88 and 0xE0 in the current registers and the
    // top byte 0x1B in the previous lbaLow, which the next line checks.
    EXPECT_EQ(sent[2].current, (wire::ata::TaskFile{0x01, 0, 0x6F, 0x88, 0xE0, 0x40, 0x78, 0}));
    EXPECT_EQ(sent[2].previous.lbaLow, 0x1B);
    EXPECT_EQ(drive()->accessibleMaxAddress(), 0x1BE0886Fu);
}

TEST_F(AtaMaxAddressTest, GatesAsOneTableReadingPassesOnPartitionedDrivesAndRaidMembers)
{
    // Each row names a device change, the status setMaxAddress must return, and whether
    // readNativeMaxLBA still reaches the drive: of these rows only the RAID-member, partitioned
    // and unknown-partition ones let reading through.
    const struct {
        const char* what;
        std::function<void(qvk::core::Device&)> prepare;
        Status set;
        bool readReaches;
    } cases[] = {
        {"not the maker's", [](auto& d) { d.setBool(properties::Vorax(), false); }, status::driveIsNotVoraxSsd(),
         false},
        {"disabled", [](auto& d) { d.setString(properties::ErrorString(), "Locked"); },
         status::driveInDisableLogicalState(), false},
        {"RAID volume", [](auto& d) { d.setBool(properties::RAID(), true); }, status::cannotRunOnRaidVolume(), false},
        {"RAID member", [](auto& d) { d.setBool(properties::RAIDMember(), true); }, status::cannotRunOnRaidMember(),
         true},
        {"partitioned", [](auto& d) { d.partitions.emplace_back(); }, status::driveContainsPartition(), true},
        {"partitions cannot be checked",
         [this](auto&) {
             for (const DWORD code : {IOCTL_DISK_GET_DRIVE_LAYOUT_EX, IOCTL_DISK_GET_DRIVE_LAYOUT}) {
                 // Both drive-layout controls fail, so the partition check has no answer and the
                 // set is refused with unableToCheckPartitions.
                 machine->injectFault({platform::sim::Request::Kind::Control, "", code, 100, ERROR_INVALID_FUNCTION});
             }
         },
         status::unableToCheckPartitions(), true},
    };
    for (const auto& test : cases) {
        // Faults are cleared at the start of each row, so each row runs with only the faults it
        // injects itself.
        machine->clearFaults();
        // Each row works on a copy, so its change never reaches the shared device or the next row.
        auto copy = std::make_shared<qvk::core::Device>(*device);
        test.prepare(*copy);
        // Requests are cleared after prepare, so received() shows only what the feature sends for
        // this row.
        machine->clearRequests();
        MaxAddress maxAddress(copy);
        EXPECT_EQ(maxAddress.setMaxAddress(1000), test.set) << test.what;
        // A refused set sends nothing: the gates are checked before any command goes out.
        EXPECT_TRUE(received().empty()) << test.what;
        const Status read = maxAddress.readNativeMaxLBA();
        EXPECT_EQ(read == status::completedSuccessfully(), test.readReaches) << test.what;
        // A read that passes must also have reached the drive, and a refused read must have sent
        // nothing.
        EXPECT_EQ(!received().empty(), test.readReaches) << test.what;
    }

    // A device with no command-set properties, only the maker's flag: the constructor already
    // records commandSetNotSupported in lastStatus, and with nothing read getProperties has no
    // maximum to return.
    auto neither = std::make_shared<qvk::core::Device>();
    neither->setBool(properties::Vorax(), true);
    MaxAddress none(neither);
    EXPECT_EQ(none.lastStatus, status::commandSetNotSupported());
    EXPECT_EQ(none.canRun(), status::commandSetNotSupported());
    EXPECT_EQ(none.readNativeMaxLBA(), status::commandSetNotSupported());
    PropertyMap found;
    EXPECT_EQ(none.getProperties(found), status::failedToRetrieveData());
}

// The workstation's enterprise RAID members lie behind their controller's port, which has
// no drive layout: whether they hold partitions cannot be told, so their maximum is read but
// never changed.
TEST(MaxAddressOnTheWorkstation, TheEnterpriseRaidMembersMaximumIsReadButNeverSet)
{
    const auto machine = platform::sim::Machine::fromJson(std::string(platform::sim::defaultMachineJson()));
    machine->clock().setVirtual(true);
    const platform::sim::MachineInstall install{machine};
    qvk::core::DeviceManager manager;
    marlux::testing::registerAsTheTool(manager);
    manager.scan();
    // Maps each member's serial number to the simulator's name for its drive, used below to look
    // up the drive model.
    const std::map<std::string, std::string> members{{"PHTT0400C2401P4", "vsxe0"}, {"PHTT0400C2402P4", "vsxe1"}};
    // Counts the members found, so the test fails if the scan misses either one instead of passing
    // with an empty loop.
    std::size_t seen = 0;
    for (const auto& device : manager.devices) {
        const auto member = members.find(device->getString(properties::SerialNumber()));
        if (member == members.end()) {
            continue;
        }
        ++seen;
        ASSERT_TRUE(device->getBool(properties::IsCommandPathNVMeVSXe())) << member->first;
        // The partition state of each member cannot be learned, which is the gate that must refuse
        // the set below.
        ASSERT_EQ(device->isPartitioned(), status::unableToCheckPartitions()) << member->first;
        // As the product identification marks the maker's NVMe drives.
        device->setBool(properties::Vorax(), true);
        device->setBool(properties::VoraxNVMe(), true);
        // The drive model behind this member, so the simulator's side can show whether a maximum
        // reached it.
        const auto drive = std::dynamic_pointer_cast<platform::sim::NvmeDrive>(machine->device(member->second));
        MaxAddress maxAddress(device);
        EXPECT_EQ(maxAddress.readNativeMaxLBA(), status::completedSuccessfully()) << member->first;
        EXPECT_EQ(maxAddress.setMaxAddress(1000), status::unableToCheckPartitions()) << member->first;
        std::optional<std::uint64_t> maximum;
        // An empty vendor maxLba after the refused set shows that no set ever arrived at the
        // drive.
        machine->act([&](platform::sim::DeviceEffects&) { maximum = drive->vendor.maxLba; });
        EXPECT_FALSE(maximum.has_value()) << member->first << " was given the maximum " << maximum.value_or(0);
    }
    // Both members must have been found and checked.
    EXPECT_EQ(seen, members.size());
}

class NvmeMaxAddressTest : public marlux::testing::NvmeFeatureStack {
protected:
    // The drive's disk, as the disk-drive finder adds it: its partitions can be checked.
    NvmeMaxAddressTest()
    {
        device->addCommandPath(
            std::make_shared<qvk::command_paths::scsi::msft::CommandPath>(open(marlux::testing::pqvDisk)));
    }

    // Sets the native maximum the drive reports through its vendor feature, before the feature
    // scales it.
    void giveNative(std::uint64_t units)
    {
        onDrive("nvme1", [&](platform::sim::NvmeDrive& model) { model.vendor.nativeMaxLba = units; });
    }
};

TEST_F(NvmeMaxAddressTest, TheNativeMaximumIsScaledToTheDrivesBlocksAndANewOneBack)
{
    // 0x30000000 is reported as 0x6000000, a factor of 8, which is 4096 / 512: the drive counts in
    // 512-byte units and the feature divides by the block size over 512.
    giveNative(0x30000000);
    // A distinct timeout set beforehand, checked at the end to show the set leaves the path with
    // its own timeout.
    device->getCommandPath(qvk::constants::COMMAND_PATH_NVME_PQV)->setTimeoutNs(7500000000);
    MaxAddress maxAddress(device);
    ASSERT_EQ(maxAddress.readNativeMaxLBA(), status::completedSuccessfully());
    EXPECT_EQ(nativeOf(maxAddress), 0x6000000u) << "4096-byte blocks";

    ASSERT_EQ(maxAddress.setMaxAddress(1000), status::completedSuccessfully());
    const auto sets = received(wire::nvme::admin_opcode::setFeatures);
    ASSERT_EQ(sets.size(), 1u);
    // cdw10 carries the vendor feature identifier and cdw11 the new maximum scaled back: 1000
    // blocks of 4096 bytes become 1000 * 8 = 8000 units.
    EXPECT_EQ(sets[0].entry.cdw10, 0xC1u);
    EXPECT_EQ(sets[0].entry.cdw11, 8000u);
    EXPECT_EQ(sets[0].entry.cdw12, 0u);
    std::uint64_t stored = 0;
    onDrive("nvme1", [&](platform::sim::NvmeDrive& model) { stored = model.vendor.maxLba.value_or(0); });
    EXPECT_EQ(stored, 8000u);
    EXPECT_EQ(device->getCommandPath(qvk::constants::COMMAND_PATH_NVME_PQV)->getTimeoutNs(), 7500000000);

    // With 512-byte blocks the factor is 1, so the address goes out unscaled.
    device->setUint32(properties::SectorDataSize(), 512);
    ASSERT_EQ(maxAddress.setMaxAddress(1000), status::completedSuccessfully());
    EXPECT_EQ(received(wire::nvme::admin_opcode::setFeatures).back().entry.cdw11, 1000u);
}

TEST_F(NvmeMaxAddressTest, AnUnusableSectorSizeOrAnOverflowingAddressIsRefused)
{
    const struct {
        std::optional<std::uint32_t> sectorDataSize;
        // Each row lacks a usable sector size or, in the last, gives an address whose scaled value
        // overflows: 0x2000000000000000 is 2^61, and 2^61 * 8 = 2^64 does not fit in 64 bits.
        std::uint64_t lba;
    } cases[] = {{std::nullopt, 1000}, {0, 1000}, {520, 1000}, {4096, 0x2000000000000000}};
    for (const auto& test : cases) {
        // The property is removed first, so a size from the previous row never carries into a row
        // that sets none.
        device->removeProperty(properties::SectorDataSize());
        if (test.sectorDataSize) {
            device->setUint32(properties::SectorDataSize(), *test.sectorDataSize);
        }
        MaxAddress maxAddress(device);
        EXPECT_EQ(maxAddress.setMaxAddress(test.lba), status::invalidArguments());
    }
    // No row sent anything, so each refusal happens before a command is built.
    EXPECT_TRUE(received().empty());
}

TEST_F(NvmeMaxAddressTest, ProductGatesAsOneTable)
{
    // A listed name with a suffix, to show that a product which contains a name on the list is
    // refused.
    const std::string namespaced(lists::maxAddressNamespaceProducts[1]);
    const std::string gated(lists::maxAddressSectorSizeProduct[0]);
    // Only the gated product with 4096-byte sectors depends on firmware: ABC00455 passes while
    // ABC00454, ABC0045X and 99 are refused, and with 512-byte sectors even firmware 99 passes;
    // the OCP row refuses a product on neither list.
    const struct {
        std::string product;
        bool ocp;
        std::uint32_t sectorSize;
        std::string firmware;
        Status expected;
    } cases[] = {
        {namespaced + " M2", false, 512, "1", status::maxAddressNotSupported()},
        {"Other", true, 512, "1", status::maxAddressNotSupported()},
        {gated, false, 4096, "ABC00455", status::completedSuccessfully()},
        {gated, false, 4096, "ABC00454", status::invalidSectorSizeForMaxAddress()},
        {gated, false, 4096, "ABC0045X", status::invalidSectorSizeForMaxAddress()},
        {gated, false, 4096, "99", status::invalidSectorSizeForMaxAddress()},
        {gated, false, 512, "99", status::completedSuccessfully()},
    };
    for (const auto& test : cases) {
        device->setString(properties::Product(), test.product);
        device->setBool(properties::OCPSupported(), test.ocp);
        device->setUint32(properties::SectorSize(), test.sectorSize);
        device->setString(properties::Firmware(), test.firmware);
        MaxAddress maxAddress(device);
        // readNativeMaxLBA returns the failing gate's status, or success when every gate passes.
        const Status read = maxAddress.readNativeMaxLBA();
        EXPECT_EQ(read, test.expected) << test.product << " " << test.firmware;
    }
}

} // namespace
