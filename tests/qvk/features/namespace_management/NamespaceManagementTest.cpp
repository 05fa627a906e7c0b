// Namespace management end to end: the feature on a device of the simulated NVMe drive
// behind the maker's driver, whose namespaces, capacity and controller show what the
// commands did; the order of the parameter checks and the completion statuses.
#include <cstdint>
#include <functional>
#include <string>

#include "qvk/command_paths/win/generic_ioctl/command_path_generic_ioctl/CommandPath_Generic_IOCTL.h"
#include "qvk/core/BrandNames.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/features/namespace_management/NamespaceManagement.h"
#include "tests/qvk/features/FeatureStacks.h"
#include "tests/support/HookRecorder.h"
#include "wire/Endian.h"
#include "wire/nvme/Admin.h"

namespace {

using qvk::core::PropertyMap;
using qvk::core::Status;
using qvk::features::namespace_management::NamespaceManagement;
namespace properties = qvk::core::properties;
namespace status = qvk::core::status;

// The two admin opcodes whose requests sentCount and the checks below count.
constexpr BYTE opManagement = wire::nvme::admin_opcode::namespaceManagement;
constexpr BYTE opAttachment = wire::nvme::admin_opcode::namespaceAttachment;
constexpr std::uint64_t kBlocks = 195353046; // namespace 1 of the drive, 4096-byte blocks

// Reads a little-endian field of size bytes at offset from a captured data buffer, returning 0
// rather than reading past a buffer too short to hold it.
std::uint64_t le(const std::vector<BYTE>& bytes, std::size_t offset, std::size_t size)
{
    return bytes.size() >= offset + size ? wire::loadLittleEndian(bytes.data() + offset, size) : 0;
}

// Builds a status of the feature category with the given code and text, the form the namespace
// feature uses for its own messages.
Status feature(std::int32_t code, const char* message)
{
    return Status(qvk::core::StatusCategory::feature, code, message);
}

class NamespaceManagementTest : public marlux::testing::NvmeFeatureStack {
protected:
    void SetUp() override
    {
        // The drive model is set up inside act: namespace management enabled, room for four
        // namespaces, and controller 7.
        machine->act([&](platform::sim::DeviceEffects&) {
            nvme()->namespaceManagement = true;
            nvme()->maxNamespaces = 4;
            // The capacity is namespace 1's kBlocks plus 64 more 4096-byte blocks, so creates have
            // exactly 64 blocks to allocate while namespace 1 exists.
            nvme()->capacity = kBlocks * 4096 + 64 * 4096; // 64 blocks not yet allocated
            nvme()->controllerId = 7;
        });
        device->setBool(properties::NamespaceManagementSupported(), true);
        // The device's controller ID matches the model's, so attach and detach name a controller
        // the drive accepts.
        device->setUint16(properties::NVMeControllerID(), 7);
        // The namespace's disk answers whether it holds partitions.
        device->addCommandPath(
            std::make_shared<qvk::command_paths::generic_ioctl::CommandPath>(open(marlux::testing::pqvDisk)));
    }

    // Parameters naming one namespace, for attach, detach and delete.
    PropertyMap namespaceOf(std::uint32_t id)
    {
        PropertyMap parameters;
        parameters.setUint32(properties::NamespaceId_2(), id);
        return parameters;
    }

    // Parameters for a create: the size in blocks and the LBA format index.
    PropertyMap sized(std::uint64_t size, std::uint8_t format)
    {
        PropertyMap parameters;
        parameters.setUint64(properties::Size(), size);
        parameters.setUint8(properties::LBAFormat_2(), format);
        return parameters;
    }

    // Counts the management and attachment commands received, for checking that a refused
    // operation sent none.
    std::size_t sentCount() { return received(opManagement).size() + received(opAttachment).size(); }
};

TEST_F(NamespaceManagementTest, ASingleNamespaceDriveIsResized)
{
    // Detach and delete on namespace 1; the hook receives one status per operation, hence two.
    NamespaceManagement old(device, namespaceOf(1));
    marlux::testing::HookRecorder hook;
    hook.attach(old);
    ASSERT_EQ(old.detachNamespace(), status::completedSuccessfully());
    EXPECT_FALSE(nvme()->findNamespace(1)->attached);
    ASSERT_EQ(old.deleteNamespace(), status::completedSuccessfully());
    EXPECT_EQ(nvme()->findNamespace(1), nullptr);
    EXPECT_EQ(hook.statuses.size(), 2u);

    PropertyMap parameters = sized(1000, 1);
    parameters.setUint8(properties::MultiPathIoCapabilities(), 0);
    NamespaceManagement made(device, parameters);
    // After the delete the drive's whole capacity is free, and the new namespace is given
    // identifier 1 again.
    ASSERT_EQ(made.createNamespace(), status::completedSuccessfully());
    EXPECT_EQ(made.getCreatedNamespaceId(), 1u);
    // The created identifier is copied into the parameters because attachNamespace takes its
    // namespace from them.
    made.parameters.setUint32(properties::NamespaceId_2(), made.getCreatedNamespaceId());
    ASSERT_EQ(made.attachNamespace(), status::completedSuccessfully());
    const auto* ns = nvme()->findNamespace(1);
    ASSERT_NE(ns, nullptr);
    EXPECT_TRUE(ns->attached);
    EXPECT_EQ(ns->media.sectors, 1000u);
    // The drive's LBA format 1 gives 4096-byte sectors.
    EXPECT_EQ(ns->media.sectorSize, 4096u);

    const auto management = received(opManagement);
    ASSERT_EQ(management.size(), 2u);
    EXPECT_EQ(management[0].entry.namespaceId, 1u);
    // Delete goes to namespace 1 with 1 in cdw10 and a 4096-byte data transfer.
    EXPECT_EQ(management[0].entry.cdw10, 1u) << "delete";
    EXPECT_EQ(management[0].dataLength, 4096u);
    // Create is sent to namespace 0 with 0 in cdw10; NSZE at byte 0 and NCAP at byte 8 both carry
    // 1000 because no capacity parameter was given, and byte 26 carries the format.
    EXPECT_EQ(management[1].entry.namespaceId, 0u);
    EXPECT_EQ(management[1].entry.cdw10, 0u) << "create";
    EXPECT_EQ(le(management[1].dataOut, 0, 8), 1000u) << "NSZE";
    EXPECT_EQ(le(management[1].dataOut, 8, 8), 1000u) << "NCAP is the size";
    EXPECT_EQ(management[1].dataOut.at(26), 1) << "FLBAS";
    const auto attachment = received(opAttachment);
    ASSERT_EQ(attachment.size(), 2u);
    EXPECT_EQ(attachment[0].entry.cdw10, 1u) << "detach";
    EXPECT_EQ(attachment[1].entry.cdw10, 0u) << "attach";
    EXPECT_EQ(attachment[1].dataLength, 4096u);
    // The controller list sent with attach: an entry count of 1 at offset 0, then controller 7 at
    // offset 2.
    EXPECT_EQ(le(attachment[1].dataOut, 0, 2), 1u);
    EXPECT_EQ(le(attachment[1].dataOut, 2, 2), 7u);
}

TEST_F(NamespaceManagementTest, TheCreatedNamespaceIsTheOneTheControllerNamed)
{
    // 48 of the 64 unallocated blocks; the second create of 48 finds only 16 left and fails with
    // status 82.
    NamespaceManagement made(device, sized(48, 1)); // of the 64 blocks left
    ASSERT_EQ(made.createNamespace(), status::completedSuccessfully());
    EXPECT_EQ(made.getCreatedNamespaceId(), 2u) << "namespace 1 is taken";
    // createNamespace does not attach the namespace it made.
    EXPECT_FALSE(nvme()->findNamespace(2)->attached);
    EXPECT_TRUE(nvme()->findNamespace(1)->attached) << "namespace 1 is left alone";
    EXPECT_EQ(made.createNamespace(), feature(82, "More free space is required to create the namespace."));
    // A failed create leaves the last created identifier in place.
    EXPECT_EQ(made.getCreatedNamespaceId(), 2u);
}

TEST_F(NamespaceManagementTest, ParametersAndGatesAreCheckedInOrderBeforeAnythingIsSent)
{
    // Each row changes a copy of the device and empty parameters, runs one operation and expects
    // the status of the first check that fails; rows that combine two faults show which is checked
    // first.
    struct Case {
        const char* what;
        std::function<void(qvk::core::Device&, PropertyMap&)> change;
        std::function<Status(NamespaceManagement&)> operation;
        Status expected;
    };
    const auto create = [](NamespaceManagement& f) { return f.createNamespace(); };
    const auto remove = [](NamespaceManagement& f) { return f.deleteNamespace(); };
    const auto attach = [](NamespaceManagement& f) { return f.attachNamespace(); };
    const auto detach = [](NamespaceManagement& f) { return f.detachNamespace(); };
    const auto none = [](qvk::core::Device&, PropertyMap&) {};
    const auto raid = [](qvk::core::Device& d, PropertyMap&) { d.setBool(properties::RAID(), true); };
    const Status tooLarge = feature(237, "Cannot create a namespace with a capacity larger than it's size.");
    // The first two rows show that for a create the missing size wins over the RAID gate, while
    // for a delete the RAID gate wins over the missing identifier; the next rows show that a
    // capacity above the size is refused even for a delete with no identifier.
    const Case cases[] = {
        {"create without a size, on a RAID volume", raid, create, feature(78, "No namespace size given.")},
        {"delete without an identifier, on a RAID volume", raid, remove, status::cannotRunOnRaidVolume()},
        {"delete without an identifier", none, remove, status::noNamespaceIdGiven()},
        {"delete without an identifier, capacity above size",
         [](qvk::core::Device&, PropertyMap& p) {
             p.setUint64(properties::Size(), 8);
             p.setUint64(properties::Capacity_2(), 9);
         },
         remove, tooLarge},
        {"create with capacity one above size",
         [](qvk::core::Device&, PropertyMap& p) {
             p.setUint64(properties::Size(), 8);
             p.setUint64(properties::Capacity_2(), 9);
         },
         create, tooLarge},
        {"attach without an identifier", none, attach, status::noNamespaceIdGiven()},
        {"a RAID member",
         [](qvk::core::Device& d, PropertyMap& p) {
             d.setBool(properties::RAIDMember(), true);
             p.setUint64(properties::Size(), 8);
         },
         create, status::cannotRunOnRaidMember()},
        {"another maker's drive",
         [](qvk::core::Device& d, PropertyMap& p) {
             d.setBool(properties::Vorax(), false);
             p.setUint32(properties::NamespaceId_2(), 1);
         },
         attach, status::driveIsNotVoraxSsd()},
        {"the inbox NVMe driver outside the pre-installation environment",
         [](qvk::core::Device& d, PropertyMap& p) {
             d.setBool(properties::IsCommandPathNVMeMSFT(), true);
             p.setUint64(properties::Size(), 8);
         },
         create, status::notSupportedWithCurrentDriver()},
        {"a drive in an error state",
         [](qvk::core::Device& d, PropertyMap& p) {
             d.setString(properties::ErrorString(), "locked");
             p.setUint64(properties::Size(), 8);
         },
         create, status::driveInDisableLogicalState()},
        {"no namespace management",
         [](qvk::core::Device& d, PropertyMap& p) {
             d.setBool(properties::NamespaceManagementSupported(), false);
             p.setUint64(properties::Size(), 8);
         },
         create, status::featureNotSupportedByDrive()},
        {"a shared namespace on the product that cannot share",
         [](qvk::core::Device& d, PropertyMap& p) {
             d.setString(properties::Product(), std::string("x ") + qvk::constants::PRODUCT_CORVINTHE + " DP");
             p.setUint64(properties::Size(), 8);
             p.setUint8(properties::MultiPathIoCapabilities(), 1);
         },
         create, feature(216, "Invalid Namespace multi-path IO capabilities.")},
        {"detaching from a partitioned drive",
         [](qvk::core::Device& d, PropertyMap& p) {
             d.partitions.emplace_back();
             p.setUint32(properties::NamespaceId_2(), 1);
         },
         detach, status::driveContainsPartition()},
        {"deleting from a partitioned drive",
         [](qvk::core::Device& d, PropertyMap& p) {
             d.partitions.emplace_back();
             p.setUint32(properties::NamespaceId_2(), 1);
         },
         remove, status::driveContainsPartition()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row works on a copy, so its change never reaches the shared device or the next row.
        auto copy = std::make_shared<qvk::core::Device>(*device);
        PropertyMap parameters;
        c.change(*copy, parameters);
        NamespaceManagement f(copy, parameters);
        marlux::testing::HookRecorder hook;
        hook.attach(f);
        // A refusal is returned, kept in lastStatus, reported once to the hook, and sends no
        // command.
        EXPECT_EQ(c.operation(f), c.expected);
        EXPECT_EQ(f.lastStatus, c.expected);
        EXPECT_EQ(hook.statuses.size(), 1u);
        EXPECT_EQ(sentCount(), 0u);
    }
}

TEST_F(NamespaceManagementTest, WhatTheGatesLetThrough)
{
    // A size of 0 is the controller's to refuse; multi-path 0 never meets the product gate.
    device->setString(properties::Product(), qvk::constants::PRODUCT_CORVINTHE);
    PropertyMap parameters = sized(0, 1);
    parameters.setUint8(properties::MultiPathIoCapabilities(), 0);
    NamespaceManagement zero(device, parameters);
    EXPECT_NE(zero.createNamespace().code(), 216);
    // The request reached the drive: one management command whose NSZE is 0.
    ASSERT_EQ(received(opManagement).size(), 1u);
    EXPECT_EQ(le(received(opManagement)[0].dataOut, 0, 8), 0u);

    // In the pre-installation environment the inbox NVMe driver may carry the commands.
    device->setBool(properties::IsCommandPathNVMeMSFT(), true);
    // Before the registry key exists the inbox-driver gate refuses.
    EXPECT_EQ(NamespaceManagement(device, namespaceOf(1)).canRun(), status::notSupportedWithCurrentDriver());
    machine->act([&](platform::sim::DeviceEffects&) {
        // Creating this key makes the feature see the pre-installation environment, after which
        // the same check passes.
        machine->registry().create("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\WinPE");
    });
    EXPECT_EQ(NamespaceManagement(device, namespaceOf(1)).canRun(), status::completedSuccessfully());

    // Without a controller identifier on the device, controller 0 is named, which this
    // controller is not.
    device->properties.remove(properties::NVMeControllerID());
    NamespaceManagement noController(device, namespaceOf(1));
    // The default lands in the feature's parameters at construction, and the detach below names
    // controller 0, which the drive rejects.
    EXPECT_EQ(noController.parameters.getUint16(properties::NVMeControllerID()), 0);
    EXPECT_EQ(noController.detachNamespace(), feature(88, "The controller list provided is invalid."));
}

TEST_F(NamespaceManagementTest, CompletionStatusesMapToTheirTexts)
{
    // type and code are the completion's status code type and status code injected into the
    // create's management command.
    struct Case {
        BYTE type;
        BYTE code;
        std::int32_t expected; // 0: the command path's own status
        const char* message;
    };
    // Each known pair maps to its own feature code and text; the last two pairs, one per status
    // type, have no mapping and fall back to nvmeCommandReportedProblem.
    const Case cases[] = {
        {0, 0x0B, 80, "Invalid namespace ID given."},
        {1, 0x0A, 81, "The LBA Format specified is not supported."},
        {1, 0x15, 82, "More free space is required to create the namespace."},
        {1, 0x16, 83, "The number of namespaces supported has been exceeded."},
        {1, 0x18, 85, "The specified controller is already attached to the given namespace."},
        {1, 0x19, 86,
         "Could not attach the given controller. The specified namespace is private and is already attached to one "
         "controller."},
        {1, 0x1A, 87, "The specified controller is not attached to the given namespace."},
        {1, 0x1B, 84, "Thin provisioning is not supported by the controller."},
        {1, 0x1C, 88, "The controller list provided is invalid."},
        {1, 0x20, 261, "The command is prohibited while the namespace is write protected."},
        {1, 0x24, 262, "The specified ANA Group Identifier (ANAGRPID) is not supported."},
        {1, 0x25, 263, "The controller is not attached to the namespace as a result of an ANA condition."},
        {1, 0x17, 0, nullptr},
        {0, 0x02, 0, nullptr},
    };
    for (const Case& c : cases) {
        machine->act([&](platform::sim::DeviceEffects&) {
            // Injected before each create, so each row's create completes with that row's type and
            // code.
            nvme()->injectStatus({opManagement, platform::sim::NvmeQueue::Admin, c.type, c.code, false, 1});
        });
        NamespaceManagement f(device, sized(8, 1));
        const Status result = f.createNamespace();
        if (c.expected != 0) {
            EXPECT_EQ(result, feature(c.expected, c.message)) << int(c.type) << "/" << int(c.code);
            EXPECT_EQ(result.message(), c.message);
        } else {
            EXPECT_EQ(result, status::nvmeCommandReportedProblem()) << int(c.type) << "/" << int(c.code);
        }
        // A failed create records no identifier.
        EXPECT_EQ(f.getCreatedNamespaceId(), 0u);
    }
    // No failing create left a namespace behind; only namespace 1 remains.
    EXPECT_EQ(nvme()->namespaces.size(), 1u);
}

TEST_F(NamespaceManagementTest, EachPathGetsItsOwnTimeoutBackAfterACreate)
{
    // saveTimeouts lists the device's command paths with their timeouts; here there are two, one
    // of them the disk path added in SetUp.
    const auto paths = device->saveTimeouts();
    ASSERT_EQ(paths.size(), 2u);
    // Different values on each path show that a create gives each path back its own timeout rather
    // than one shared value.
    paths[0].first->setTimeoutNs(1'500'000'000);
    paths[1].first->setTimeoutNs(90'000'000'000);
    NamespaceManagement made(device, sized(8, 1));
    ASSERT_EQ(made.createNamespace(), status::completedSuccessfully());
    machine->act([&](platform::sim::DeviceEffects&) {
        // The second create is made to fail with type 1 and code 0x15, so the timeouts are checked
        // after a failure as well as after a success.
        nvme()->injectStatus({opManagement, platform::sim::NvmeQueue::Admin, 1, 0x15, false, 1});
    });
    EXPECT_NE(made.createNamespace(), status::completedSuccessfully());
    EXPECT_EQ(paths[0].first->getTimeoutNs(), 1'500'000'000);
    EXPECT_EQ(paths[1].first->getTimeoutNs(), 90'000'000'000);
}

} // namespace
