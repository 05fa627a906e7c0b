// Latency tracking end to end: the facade on devices of the simulated SATA drive (SCT
// feature D804h, data tables C005h/C006h) and NVMe drive (feature E2h, logs C1h/C2h);
// switching, the buckets decoded from the drives' own tables and logs, and the refusals.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qvk/core/BrandNames.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/XmlElement.h"
#include "qvk/features/latency_tracking/ATALatencyTracking.h"
#include "qvk/features/latency_tracking/LatencyTracking.h"
#include "tests/qvk/features/FeatureStacks.h"
#include "tests/support/HookRecorder.h"
#include "tests/support/LogCapture.h"
#include "wire/Endian.h"
#include "wire/nvme/Admin.h"

namespace {

using marlux::testing::HookRecorder;
using qvk::core::Payload;
using qvk::core::Status;
using qvk::core::xml::XmlObject;
using qvk::features::latency_tracking::LatencyTracking;
using Bytes = std::vector<BYTE>;
namespace properties = qvk::core::properties;
namespace status = qvk::core::status;
namespace constants = qvk::constants;

// These opcodes filter the recorded commands, so each test checks only the Get Log Page or Set
// Features commands that reached the drive.
constexpr BYTE opGetLogPage = wire::nvme::admin_opcode::getLogPage;
constexpr BYTE opSetFeatures = wire::nvme::admin_opcode::setFeatures;

// The result is joined as name=value, so each assertion checks a property's name and value in one
// comparison.
std::string nameValue(const qvk::core::xml::XmlElement& element)
{
    return element.getAttribute("name") + "=" + element.getAttribute("value");
}

// at() throws on a bad index, so a missing group fails the test rather than reading out of range.
const XmlObject& child(const XmlObject& object, std::size_t index)
{
    return static_cast<const XmlObject&>(*object.objects.at(index));
}

// A latency table: version FFFFh.1, bucket n (counted across the groups) holding n + seed,
// the first bucket all ones.
Bytes latencyTable(std::uint32_t seed)
{
    // Bytes 0-1 hold the major version and bytes 2-3 the minor. 119 buckets of 4 bytes follow from
    // byte 4 to byte 479, split into groups of 32, 31, 28 and 28. Bucket n holds n + seed, and the
    // first bucket is then overwritten with all ones.
    Bytes table(512, 0xEE); // bytes 480 on are not statistics
    wire::storeLittleEndian(table.data(), 2, 0xFFFF);
    wire::storeLittleEndian(table.data() + 2, 2, 1);
    for (std::uint32_t n = 0; n < 119; ++n) {
        wire::storeLittleEndian(table.data() + 4 + 4 * n, 4, n + seed);
    }
    wire::storeLittleEndian(table.data() + 4, 4, 0xFFFFFFFF);
    return table;
}

class AtaLatencyTracking : public marlux::testing::AtaFeatureStack {
protected:
    void SetUp() override
    {
        // The device is marked as a Gen3 SATA drive and given a product text that contains the
        // supported product constant after a prefix; the refusal cases below change these
        // properties.
        device->setBool(properties::VoraxGen3SATA(), true);
        device->setString(properties::Product(), std::string("x ") + constants::PRODUCT_SARNOVIK_M2);
    }

    void tables(const Bytes& reads, const Bytes& writes)
    {
        // The simulated drive's tables are replaced inside act: C005h serves the read statistics
        // and C006h the write statistics.
        machine->act([&](platform::sim::DeviceEffects&) {
            drive()->sctTables[0xC005] = reads;
            drive()->sctTables[0xC006] = writes;
        });
    }
};

TEST_F(AtaLatencyTracking, TrackingIsSwitchedAndReadBack)
{
    LatencyTracking facade(device);
    bool enabled = true;
    ASSERT_EQ(facade.isEnabled(enabled), status::completedSuccessfully());
    EXPECT_FALSE(enabled);
    ASSERT_EQ(facade.enable(), status::completedSuccessfully());
    // Enabling writes 1 to SCT feature D804h, and disabling writes 0.
    EXPECT_EQ(drive()->sctFeatures.at(0xD804), 1) << "kept across power cycles";
    ASSERT_EQ(facade.isEnabled(enabled), status::completedSuccessfully());
    EXPECT_TRUE(enabled);
    ASSERT_EQ(facade.setLatencyTracking(false), status::completedSuccessfully());
    EXPECT_EQ(drive()->sctFeatures.at(0xD804), 0);
    ASSERT_EQ(facade.setLatencyTracking(true), status::completedSuccessfully());
    ASSERT_EQ(facade.disable(), status::completedSuccessfully());
    EXPECT_EQ(drive()->sctFeatures.at(0xD804), 0);

    // A stored value of 2 reads back as disabled, since only exactly 1 counts as on.
    machine->act([&](platform::sim::DeviceEffects&) { drive()->sctFeatures[0xD804] = 2; });
    enabled = true;
    ASSERT_EQ(facade.isEnabled(enabled), status::completedSuccessfully());
    EXPECT_FALSE(enabled) << "only 1 is on";
}

TEST_F(AtaLatencyTracking, TheTablesBucketsAreDecodedByGroup)
{
    tables(latencyTable(0), latencyTable(1000));
    LatencyTracking facade(device);
    // The log-specific field does not change the ATA result: 0, 1 and 255 all decode the same
    // table.
    for (const std::uint8_t field : {0, 1, 255}) {
        std::unique_ptr<XmlObject> root;
        ASSERT_EQ(facade.parseReadLatency(root, field), status::completedSuccessfully());
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->getAttribute("name"), "Latency Statistics For Read Commands");
        EXPECT_EQ(root->getAttributes().size(), 1u);
        ASSERT_EQ(root->properties.size(), 6u);
        EXPECT_EQ(nameValue(*root->properties[0]), "Major Version=65535");
        EXPECT_EQ(nameValue(*root->properties[1]), "Minor Version=1");
        EXPECT_EQ(nameValue(*root->properties[4]),
                  "Group 3 Details=Range is 32ms-260ms. Step is 8ms. Bucket size is 4 bytes. Total 28 buckets.");
        ASSERT_EQ(root->objects.size(), 4u);
        const std::size_t counts[] = {32, 31, 28, 28};
        for (std::size_t g = 0; g < 4; ++g) {
            const std::string label = "Group " + std::to_string(g + 1);
            EXPECT_EQ(child(*root, g).getAttribute("name"), label);
            EXPECT_EQ(child(*root, g).getAttribute("key"), label);
            EXPECT_EQ(child(*root, g).properties.size(), counts[g]);
        }
        EXPECT_EQ(nameValue(*child(*root, 0).properties[0]), "Bucket 1=4294967295");
        EXPECT_EQ(nameValue(*child(*root, 0).properties[1]), "Bucket 2=1");
        // Group 2 starts at bucket index 32, which is bytes 4 + 4 * 32 = 132 to 135 and holds 32 +
        // 0.
        EXPECT_EQ(nameValue(*child(*root, 1).properties[0]), "Bucket 1=32") << "bytes 132-135";
        // The last bucket, index 118 at bytes 476-479, holds 118.
        EXPECT_EQ(nameValue(*child(*root, 3).properties[27]), "Bucket 28=118") << "bytes 476-479";
    }
    std::unique_ptr<XmlObject> writes;
    ASSERT_EQ(facade.parseWriteLatency(writes, 0), status::completedSuccessfully());
    EXPECT_EQ(writes->getAttribute("name"), "Latency Statistics For Write Commands");
    // Group 3 starts at bucket index 32 + 31 = 63, so with seed 1000 it holds 1063.
    EXPECT_EQ(nameValue(*child(*writes, 2).properties[0]), "Bucket 1=1063");

    Payload binary;
    ASSERT_EQ(facade.getWriteLatencyBinary(binary), status::completedSuccessfully());
    const Bytes table = latencyTable(1000);
    // The binary stops at byte 480, which leaves out the 0xEE filler that follows the statistics.
    EXPECT_EQ(Bytes(binary.data(), binary.data() + binary.size()), Bytes(table.begin(), table.begin() + 480));
}

TEST_F(AtaLatencyTracking, TheDefaultTablesHoldAVersionAndEmptyBuckets)
{
    std::unique_ptr<XmlObject> root;
    ASSERT_EQ(LatencyTracking(device).parseReadLatency(root, 0), status::completedSuccessfully());
    // Without installed tables the drive's defaults apply: major version 1 and zero buckets.
    EXPECT_EQ(nameValue(*root->properties[0]), "Major Version=1");
    EXPECT_EQ(nameValue(*child(*root, 3).properties[27]), "Bucket 28=0");
}

TEST_F(AtaLatencyTracking, RefusalsSendNothingButStillReplaceTheOutputs)
{
    struct Case {
        const char* what;
        const char* product;
        bool raid;
        Status expected;
    };
    // Each case is refused before any command is sent. A RAID volume is refused by the transport
    // even though its product is empty.
    const Case cases[] = {
        {"no product", "", false, status::featureNotSupportedByDrive()},
        {"another product", constants::PRODUCT_VARNOKEL, false, status::featureNotSupportedByDrive()},
        {"a RAID volume: the transport's refusal comes first", "", true, status::cannotRunOnRaidVolume()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        device->setString(properties::Product(), c.product);
        device->setBool(properties::RAID(), c.raid);
        LatencyTracking facade(device);
        bool enabled = true;
        EXPECT_EQ(facade.isEnabled(enabled), c.expected);
        // A refused call leaves enabled, root and binary as the caller passed them.
        EXPECT_TRUE(enabled);
        EXPECT_EQ(facade.enable(), c.expected);
        auto root = std::make_unique<XmlObject>("kept", "", "");
        EXPECT_EQ(facade.parseReadLatency(root, 0), c.expected);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->getAttribute("name"), "kept") << "the facade does not forward";
        Payload binary(8);
        EXPECT_EQ(facade.getReadLatencyBinary(binary), c.expected);
        EXPECT_EQ(binary.size(), 8u);
    }
    // received() is empty, so no refused case sent any command to the drive.
    EXPECT_TRUE(received().empty());

    // Behind the facade the implementation always replaces them.
    device->setString(properties::Product(), "");
    device->setBool(properties::RAID(), false);
    qvk::features::latency_tracking::ATALatencyTracking ata(device);
    auto root = std::make_unique<XmlObject>("kept", "", "");
    // Called directly, the ATA implementation refuses in the same way but resets root to empty and
    // shrinks binary to 0 bytes.
    EXPECT_EQ(ata.parse(true, root), status::featureNotSupportedByDrive());
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(root->getAttributes().empty());
    EXPECT_TRUE(root->properties.empty());
    Payload binary(8);
    EXPECT_EQ(ata.getBinary(true, binary), status::featureNotSupportedByDrive());
    EXPECT_EQ(binary.size(), 0u);
}

TEST_F(AtaLatencyTracking, TheFacadesHookAndLog)
{
    // VoraxNVMe is set, but the facade still logs the ATA protocol for this stack's device.
    device->setBool(properties::VoraxNVMe(), true);
    marlux::testing::LogCapture log;
    LatencyTracking facade(device);
    EXPECT_EQ(log.withMessage("Drive has ATA protocol.").size(), 1u);
    HookRecorder hook;
    hook.attach(facade);
    bool enabled = false;
    ASSERT_EQ(facade.isEnabled(enabled), status::completedSuccessfully());
    // isEnabled reports two statuses, while parseReadLatency below adds only one.
    EXPECT_EQ(hook.statuses.size(), 2u) << "canRun, then the result";
    EXPECT_EQ(log.withMessage("Status: " + status::completedSuccessfully().toString()).size(), 2u)
        << "setObject's and canRun's";
    std::unique_ptr<XmlObject> root;
    ASSERT_EQ(facade.parseReadLatency(root, 0), status::completedSuccessfully());
    EXPECT_EQ(hook.statuses.size(), 3u) << "canRun's only";
}

class NvmeLatencyTracking : public marlux::testing::NvmeFeatureStack {
protected:
    // A read or write of one block of namespace 1, straight to the drive.
    void io(bool read)
    {
        // The block is declared outside the lambda because dataOut only views it and must not
        // outlive these bytes.
        const Bytes block(4096, 0);
        machine->act([&](platform::sim::DeviceEffects& effects) {
            platform::sim::NvmeCommand command;
            command.queue = platform::sim::NvmeQueue::Io;
            // Opcode 02h is a read and 01h a write. The command goes straight to the simulated
            // drive, so only the drive's counters see it.
            command.entry.dword0.opcode = read ? 0x02 : 0x01;
            command.entry.namespaceId = 1;
            command.dataOut = block; // a view: the bytes must outlive the command
            command.dataInLength = 4096;
            ASSERT_FALSE(nvme()->execute(command, effects).completion.failed());
        });
    }
};

TEST_F(NvmeLatencyTracking, TrackingIsSwitchedWithFeatureE2h)
{
    LatencyTracking facade(device);
    ASSERT_EQ(facade.enable(), status::completedSuccessfully());
    ASSERT_EQ(facade.disable(), status::completedSuccessfully());
    const auto sets = received(opSetFeatures);
    ASSERT_EQ(sets.size(), 2u);
    // cdw10 is exactly E2h, so the save bit 31 is clear. cdw11 carries 1 to enable and 0 to
    // disable.
    EXPECT_EQ(sets[0].entry.cdw10, 0xE2u) << "save bit clear";
    EXPECT_EQ(sets[0].entry.cdw11, 1u);
    EXPECT_EQ(sets[1].entry.cdw11, 0u);

    ASSERT_EQ(facade.setLatencyTracking(true), status::completedSuccessfully());
    struct Case {
        DWORD dword0;
        bool enabled;
    };
    // For every value but 1, the case stores it as the saved feature and resets the drive so the
    // value takes effect; value 1 is already set by setLatencyTracking(true). Only exactly 1 reads
    // as enabled, so 3 and 5, although bit 0 is set, read as off.
    for (const Case c : {Case{1, true}, Case{0, false}, Case{3, false}, Case{5, false}, Case{0xFFFFFFFF, false}}) {
        if (c.dword0 != 1) {
            machine->act([&](platform::sim::DeviceEffects& effects) {
                nvme()->vendor.savedFeatures[0xE2] = c.dword0;
                nvme()->reset(effects);
            });
        }
        // enabled starts at the opposite of the expected value, so the check fails unless
        // isEnabled writes it.
        bool enabled = !c.enabled;
        ASSERT_EQ(facade.isEnabled(enabled), status::completedSuccessfully()) << c.dword0;
        EXPECT_EQ(enabled, c.enabled) << c.dword0;
    }
}

TEST_F(NvmeLatencyTracking, TheDriveCountsCommandsWhileTrackingIsOn)
{
    LatencyTracking facade(device);
    io(true); // not counted: tracking is off
    ASSERT_EQ(facade.enable(), status::completedSuccessfully());
    io(true);
    io(true);
    io(false);
    std::unique_ptr<XmlObject> reads;
    ASSERT_EQ(facade.parseReadLatency(reads, 0), status::completedSuccessfully());
    EXPECT_EQ(reads->getAttribute("name"), "Latency Statistics For Read Commands");
    // Only the two reads issued after enable are counted, which gives 2 in bucket 1. The single
    // write gives 1, and bucket 2 stays at 0.
    EXPECT_EQ(nameValue(*child(*reads, 0).properties[0]), "Bucket 1=2");
    std::unique_ptr<XmlObject> writes;
    ASSERT_EQ(facade.parseWriteLatency(writes, 0), status::completedSuccessfully());
    EXPECT_EQ(nameValue(*child(*writes, 0).properties[0]), "Bucket 1=1");
    EXPECT_EQ(nameValue(*child(*writes, 0).properties[1]), "Bucket 2=0");

    Payload binary;
    ASSERT_EQ(facade.getReadLatencyBinary(binary), status::completedSuccessfully());
    // The version 4.0 read log is 392 bytes, and bucket 1 is at bytes 4-7, holding the 2 reads.
    ASSERT_EQ(binary.size(), 392u) << "version 4.0";
    EXPECT_EQ(wire::loadLittleEndian(binary.data() + 4, 4), 2u);
}

TEST_F(NvmeLatencyTracking, TheLogSpecificFieldGoesWithTheRead)
{
    // A 4876-byte log with major version 4 and minor 1 replaces the drive's read latency log.
    Bytes log(4876, 0);
    wire::storeLittleEndian(log.data(), 2, 4);
    wire::storeLittleEndian(log.data() + 2, 2, 1);
    machine->act([&](platform::sim::DeviceEffects&) { nvme()->vendor.readLatency = log; });
    LatencyTracking facade(device);
    struct Case {
        std::uint8_t field;
        DWORD sent; // command dword 10 bits 14:8
        const char* details;
    };
    // The field is sent in cdw10 bits 14:8, 7 bits wide, so 0x85 arrives as 5. Field 3 gets a
    // named detail text, while 5 shows "Unknown".
    for (const Case c : {Case{3, 3, "(NAND Work Read Latency)"}, Case{5, 5, "Unknown"}, Case{0x85, 5, "Unknown"}}) {
        std::unique_ptr<XmlObject> root;
        ASSERT_EQ(facade.parseReadLatency(root, c.field), status::completedSuccessfully());
        const auto read = received(opGetLogPage).back();
        EXPECT_EQ(read.entry.cdw10 & 0xFF, 0xC1u);
        EXPECT_EQ((read.entry.cdw10 >> 8) & 0x7F, c.sent);
        EXPECT_EQ(nameValue(*root->properties[2]), std::string("Latency Bucket Details=") + c.details);
    }
    Payload binary;
    ASSERT_EQ(facade.getReadLatencyBinary(binary), status::completedSuccessfully());
    // The binary read sends the field as 0 and returns the whole 4876-byte log.
    EXPECT_EQ((received(opGetLogPage).back().entry.cdw10 >> 8) & 0x7F, 0u);
    EXPECT_EQ(binary.size(), 4876u);
}

TEST_F(NvmeLatencyTracking, RefusedDrivesAreSentNothing)
{
    struct Case {
        const char* what;
        const char* product;
        bool smi;
        bool ocp;
    };
    const Case cases[] = {
        {"an excluded product inside a longer text", "my VARNOKEL dp", false, false},
        {"an SMI drive", "", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        device->setString(properties::Product(), c.product);
        device->setBool(properties::SMI(), c.smi);
        LatencyTracking facade(device);
        bool enabled = true;
        EXPECT_EQ(facade.isEnabled(enabled), status::featureNotSupportedByDrive());
        EXPECT_TRUE(enabled);
        EXPECT_EQ(facade.enable(), status::featureNotSupportedByDrive());
        std::unique_ptr<XmlObject> root;
        EXPECT_EQ(facade.parseWriteLatency(root, 0), status::featureNotSupportedByDrive());
        // Unlike on the ATA stack, the refused NVMe parse leaves root as null here.
        EXPECT_EQ(root, nullptr);
    }
    EXPECT_TRUE(received().empty());

    // A drive of the OCP standard has no latency logs; its switch is the feature's.
    device->setString(properties::Product(), "");
    device->setBool(properties::SMI(), false);
    // An OCP drive refuses the log reads without reading any log page and empties the binary to 0
    // bytes.
    device->setBool(properties::OCPSupported(), true);
    LatencyTracking facade(device);
    std::unique_ptr<XmlObject> root;
    EXPECT_EQ(facade.parseReadLatency(root, 0), status::featureNotSupportedByDrive());
    Payload binary(4);
    EXPECT_EQ(facade.getReadLatencyBinary(binary), status::featureNotSupportedByDrive());
    EXPECT_EQ(binary.size(), 0u);
    EXPECT_TRUE(received(opGetLogPage).empty());
}

TEST(LatencyTrackingFacade, ADriveOfNeitherKindHasNoImplementation)
{
    // A bare device that is neither ATA nor NVMe gets no implementation. lastStatus is set by the
    // constructor, and every call returns the same status without touching its outputs.
    auto device = std::make_shared<qvk::core::Device>();
    device->setBool(properties::Vorax(), true);
    device->setBool(properties::VoraxNVMe(), false);
    LatencyTracking facade(device);
    EXPECT_EQ(facade.lastStatus, status::commandSetNotSupported());
    bool enabled = false;
    EXPECT_EQ(facade.isEnabled(enabled), status::commandSetNotSupported());
    EXPECT_FALSE(enabled);
    EXPECT_EQ(facade.setLatencyTracking(true), status::commandSetNotSupported());
    Payload binary(3);
    EXPECT_EQ(facade.getWriteLatencyBinary(binary), status::commandSetNotSupported());
    EXPECT_EQ(binary.size(), 3u);
}

} // namespace
