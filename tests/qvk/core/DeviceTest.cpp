/*
 * Exercises Device with fake command paths and connections. Each command goes to the path its
 * command set is mapped to, or is refused with no I/O. Timeouts are read in whole seconds rounded
 * up and written to every path, and partition checks ask each path's connection. identify fills in
 * sector size, status and physical size, and copies get their own members and properties while
 * sharing paths. twoPathDevice, whose paths log every send, is the usual fixture, and table-driven
 * cases cover the edge values.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "DeviceTestDoubles.h"
#include "qvk/core/Device.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"

namespace qvk::core {
namespace {

using testing::EventLog;
using testing::FakeCommand;
using testing::FakeConnection;
using testing::FakePath;
using testing::FakeProductIdentifier;
using testing::FakeProtocolIdentifier;

// Built locally from name, display name and type. physicalSize is typed "sint64", though the tests
// read it through getUint64 and cast.
const Property quietXml("CommandResultQuietXml", "Command Result Quiet Xml", "boolean");
const Property physicalSize("PhysicalSize", "Physical Size", "sint64");

// A device with "ata::msft" serving ATA and "nvme::msft" serving NVME, both logging
// into log.
Device twoPathDevice(const EventLog& log)
{
    Device device;
    device.addCommandPath(std::make_shared<FakePath>("ata::msft", std::set<std::string>{"ATA"}, log));
    device.addCommandPath(std::make_shared<FakePath>("nvme::msft", std::set<std::string>{"NVME"}, log));
    // Carrying a set is not enough: setCommandSet maps each set name to the path name a send is
    // routed to.
    device.setCommandSet("ATA", "ata::msft");
    device.setCommandSet("NVME", "nvme::msft");
    return device;
}

TEST(DeviceTest, SendsThroughThePathOfTheCommandSet)
{
    auto log = testing::makeLog();
    Device device = twoPathDevice(log);
    // With this property true, the transaction comes back with quietToXml set.
    device.setBool(quietXml, true);
    FakeCommand command("NVME", "Identify", 4);
    Payload payload(512);

    const CommandTransaction transaction = device.sendCommand(command, payload);
    EXPECT_EQ(*log, std::vector<std::string>{"nvme::msft:NVME/Identify"});
    EXPECT_EQ(transaction.getStatus(), Status());
    ASSERT_NE(transaction.getCommandPath(), nullptr);
    EXPECT_EQ(transaction.getCommandPath()->getName(), "nvme::msft");
    // The transaction holds its own path object with the same name, not the device's pointer.
    EXPECT_NE(transaction.getCommandPath(), device.getCommandPath("nvme::msft").get());
    // The caller's payload becomes the transaction's input over the same buffer, since the data
    // pointers are equal.
    EXPECT_EQ(transaction.inputPayload.data(), payload.data());
    ASSERT_NE(transaction.getProtocolResult(), nullptr);
    EXPECT_EQ(transaction.getProtocolResult()->toString(), "reply from nvme::msft");
    // FakePath stamps the end exactly 250 µs after the start.
    EXPECT_EQ(transaction.duration.total_microseconds(), 250);
    EXPECT_TRUE(transaction.quietToXml);

    const auto entries = device.history.getEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.front().getCommandPath()->getName(), "nvme::msft");
    // The history stores a FakeCommand that kept its tag, which dynamic_cast reaches.
    EXPECT_EQ(dynamic_cast<const FakeCommand&>(*entries.front().getCommand()).tag, 4);

    // A new device keeps one transaction: the newest.
    FakeCommand next("ATA", "Identify", 5);
    device.sendCommandWithoutData(next);
    const auto kept = device.history.getEntries();
    ASSERT_EQ(kept.size(), 1u);
    // Tag 5 shows the NVME entry was the one pushed out.
    EXPECT_EQ(dynamic_cast<const FakeCommand&>(*kept.front().getCommand()).tag, 5);
}

TEST(DeviceTest, CommandSetWithoutPathIsRefusedWithoutIo)
{
    struct Case {
        const char* name;
        const char* commandSet;
        bool mapToMissingPath;
    };
    // Refusal happens whether the set is unmapped, mapped to a path name the device lacks, or
    // differs only in case from a mapped set.
    const Case cases[] = {
        {"set not mapped", "SCSI", false},
        {"mapped to a path the device lacks", "SCSI", true},
        {"case differs", "nvme", false},
    };
    for (const auto& c : cases) {
        auto log = testing::makeLog();
        Device device = twoPathDevice(log);
        if (c.mapToMissingPath) {
            device.setCommandSet("SCSI", "scsi::msft");
        }
        FakeCommand command(c.commandSet, "Inquiry", 9);
        const CommandTransaction transaction = device.sendCommandWithoutData(command);
        EXPECT_TRUE(log->empty()) << c.name;
        // The status compares equal to one with an empty message yet carries text below, so the
        // test relies on Status equality going by the code.
        EXPECT_EQ(transaction.getStatus(), Status(35, "")) << c.name;
        EXPECT_EQ(transaction.getStatus().message(), "Device does not support this command set.");
        ASSERT_NE(transaction.getCommand(), nullptr) << c.name;
        EXPECT_EQ(transaction.getCommand()->getCommandSet(), c.commandSet);
        // No path is chosen and no start time stamped, yet the refusal is still entered in the
        // history.
        EXPECT_EQ(transaction.getCommandPath(), nullptr) << c.name;
        EXPECT_TRUE(transaction.startTime.is_not_a_date_time()) << c.name;
        EXPECT_EQ(device.history.getEntries().size(), 1u) << c.name;
    }
}

TEST(DeviceTest, DeviceWithoutPaths)
{
    Device device;
    FakeCommand command("ATA", "Identify");
    Payload payload(4);
    const CommandTransaction transaction = device.sendCommand(command, payload);
    EXPECT_EQ(transaction.getStatus(), Status(35, ""));
    // Even a refused send keeps the caller's buffer as its input.
    EXPECT_EQ(transaction.inputPayload.data(), payload.data());
    // With no paths there is no timeout to read, reported as -1, and no connection to check
    // partitions with.
    EXPECT_EQ(device.getTimeout(), -1);
    EXPECT_EQ(device.isPartitioned(), status::unableToCheckPartitions());
    EXPECT_FALSE(device.supportsCommandSet("ATA"));
}

TEST(DeviceTest, SupportsCommandSetIsExact)
{
    Device device = twoPathDevice(testing::makeLog());
    EXPECT_TRUE(device.supportsCommandSet("NVME"));
    EXPECT_FALSE(device.supportsCommandSet("nvme"));
    EXPECT_FALSE(device.supportsCommandSet("NVMe"));
}

TEST(DeviceTest, PathsAreKeyedByName)
{
    Device device;
    // A null path is ignored.
    device.addCommandPath(nullptr);
    EXPECT_TRUE(device.commandPaths.empty());
    auto first = std::make_shared<FakePath>("ata::msft", std::set<std::string>{"ATA"});
    auto second = std::make_shared<FakePath>("ata::msft", std::set<std::string>{"ATA"});
    device.addCommandPath(first);
    // A second path under the same name replaces the first, and lookup by name is case-sensitive.
    device.addCommandPath(second);
    EXPECT_EQ(device.commandPaths.size(), 1u);
    EXPECT_EQ(device.getCommandPath("ata::msft"), second);
    EXPECT_EQ(device.getCommandPath("ATA::MSFT"), nullptr);
}

TEST(DeviceTest, TimeoutsInWholeSecondsRoundedUp)
{
    struct Case {
        std::int64_t nanoseconds;
        std::int32_t seconds;
    };
    // Nanoseconds become seconds by integer ceiling, clamped to int32. 5.5e9 ns gives 6, 1 ns
    // gives 1, and -1.5e9 ns gives -1, since the ceiling of a negative goes toward zero.
    // 4,294,967,295 s exceeds INT32_MAX and clamps to it, and the int64 minimum, about -9.2e9 s,
    // clamps to INT32_MIN.
    const Case cases[] = {
        {5'000'000'000LL, 5},
        {5'500'000'000LL, 6},
        {1, 1},
        {0, 0},
        {-1'500'000'000LL, -1},
        // Beyond the precision of a double: the stray nanosecond still counts.
        {2'000'000'000'000'000'001LL, 2'000'000'001},
        {4'294'967'295'000'000'000LL, std::numeric_limits<std::int32_t>::max()},
        {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int32_t>::min()},
    };
    for (const auto& c : cases) {
        Device device;
        auto path = std::make_shared<FakePath>("ata::msft", std::set<std::string>{"ATA"});
        path->setTimeoutNs(c.nanoseconds);
        // This is the only path on the device, so getTimeout reports it.
        device.addCommandPath(path);
        EXPECT_EQ(device.getTimeout(), c.seconds) << c.nanoseconds;
    }
}

TEST(DeviceTest, SetTimeoutReachesEveryPathAndTheFirstByNameIsReported)
{
    Device device = twoPathDevice(testing::makeLog());
    // Changing only nvme::msft leaves getTimeout at ata::msft's value, which reads 5 with
    // FakePath's default here.
    device.getCommandPath("nvme::msft")->setTimeoutNs(20'000'000'000LL);
    EXPECT_EQ(device.getTimeout(), 5); // "ata::msft" sorts first
    device.setTimeout(7);
    EXPECT_EQ(device.getTimeout(), 7);
    // getTimeouts pairs each path with its whole seconds, and setTimeout wrote 7e9 ns to both.
    for (const auto& [path, seconds] : device.getTimeouts()) {
        EXPECT_EQ(path->getTimeoutNs(), 7'000'000'000LL);
        EXPECT_EQ(seconds, 7);
    }
}

TEST(DeviceTest, TimeoutScopePutsBackEachPathsOwnTimeout)
{
    Device device = twoPathDevice(testing::makeLog());
    device.getCommandPath("ata::msft")->setTimeoutNs(5'500'000'000LL);
    device.getCommandPath("nvme::msft")->setTimeoutNs(20'000'000'000LL);
    {
        // For the scope's lifetime every path runs at 30 s; on destruction each path gets its own
        // nanosecond value back.
        const Device::TimeoutScope scope(device, 30);
        for (const auto& [path, seconds] : device.getTimeouts()) {
            EXPECT_EQ(path->getTimeoutNs(), 30'000'000'000LL);
        }
    }
    // Not the first path's rounded 6 seconds on both.
    EXPECT_EQ(device.getCommandPath("ata::msft")->getTimeoutNs(), 5'500'000'000LL);
    EXPECT_EQ(device.getCommandPath("nvme::msft")->getTimeoutNs(), 20'000'000'000LL);

    // The same save and restore by hand. restoreTimeouts needs no device, since the saved value
    // alone puts both paths back exactly.
    const Device::SavedTimeouts saved = device.saveTimeouts();
    device.setTimeout(1);
    Device::restoreTimeouts(saved);
    EXPECT_EQ(device.getCommandPath("ata::msft")->getTimeoutNs(), 5'500'000'000LL);
    EXPECT_EQ(device.getCommandPath("nvme::msft")->getTimeoutNs(), 20'000'000'000LL);
}

TEST(DeviceTest, PartitionTest)
{
    auto log = testing::makeLog();
    Device device;
    // Path a's connection cannot tell (code 9) and path b's finds partitions (code 2); the device
    // answers with b's finding.
    device.addCommandPath(std::make_shared<FakePath>("a", std::set<std::string>{}, log,
                                                     std::make_shared<FakeConnection>(Status(9, "cannot tell"), log)));
    device.addCommandPath(std::make_shared<FakePath>(
        "b", std::set<std::string>{}, log,
        std::make_shared<FakeConnection>(Status(2, "Device has one or more partitions."), log)));
    EXPECT_EQ(device.isPartitioned(), Status(2, ""));
    EXPECT_EQ(device.isPartitioned().message(), "Device has one or more partitions.");
    // Each FakeConnection logs on isPartitioned and on close; the four entries come from the two
    // paths.
    EXPECT_EQ(log->size(), 4u);

    log->clear();
    // Once partitions are known, the answer is 2 without asking any connection.
    device.partitions.emplace_back();
    EXPECT_EQ(device.isPartitioned(), Status(2, ""));
    EXPECT_TRUE(log->empty());

    // "Cannot tell" is never "no partitions": only a path that checked clears the drive.
    Device unchecked;
    unchecked.addCommandPath(std::make_shared<FakePath>(
        "a", std::set<std::string>{}, log, std::make_shared<FakeConnection>(status::unableToCheckPartitions(), log)));
    // Path b has no connection at all, so it cannot answer either.
    unchecked.addCommandPath(std::make_shared<FakePath>("b", std::set<std::string>{}, log));
    EXPECT_EQ(unchecked.isPartitioned(), status::unableToCheckPartitions());

    unchecked.addCommandPath(std::make_shared<FakePath>(
        "c", std::set<std::string>{}, log, std::make_shared<FakeConnection>(status::hasNoPartitions(), log)));
    // One path reporting no partitions is enough to clear the drive.
    EXPECT_EQ(unchecked.isPartitioned(), status::hasNoPartitions());
}

TEST(DeviceTest, IdentifySetsSectorSizeStatusAndPhysicalSize)
{
    const auto noAction = [](Device&) {};
    struct Case {
        const char* name;
        std::function<void(Device&)> before;
        std::function<void(Device&)> identifier;
        std::string deviceStatus;
        std::uint32_t sectorSize;
        bool hasPhysicalSize;
        std::int64_t physicalSizeValue;
    };
    // Physical size is (MaximumLBA + 1) * SectorSize, stored as sint64 only when MaximumLBA is set
    // and the product fits. So 1000 * 512 = 512,000 and 10 * 4096 = 40,960. ~0 + 1 wraps to zero,
    // and (2^55 + 1) * 512 exceeds int64. DeviceStatus takes a non-empty ErrorString, keeps what
    // an identifier set, and is otherwise "Healthy", replacing any value set before identify.
    const Case cases[] = {
        {"plain", [](Device& d) { d.setUint64(properties::MaximumLBA(), 999); }, noAction, "Healthy", 512, true,
         512'000},
        {"error text", [](Device& d) { d.setString(properties::ErrorString(), "Drive is locked"); }, noAction,
         "Drive is locked", 512, false, 0},
        {"empty error text", [](Device& d) { d.setString(properties::ErrorString(), ""); }, noAction, "Healthy", 512,
         false, 0},
        {"identifier judged", nullptr,
         [](Device& d) { d.setString(properties::DeviceStatus(), "Backup power failed"); }, "Backup power failed", 512,
         false, 0},
        {"stale status cleared", [](Device& d) { d.setString(properties::DeviceStatus(), "Old"); }, noAction, "Healthy",
         512, false, 0},
        {"identifier sector size", [](Device& d) { d.setUint64(properties::MaximumLBA(), 9); },
         [](Device& d) { d.setUint32(properties::SectorSize(), 4096); }, "Healthy", 4096, true, 40'960},
        {"size too large", [](Device& d) { d.setUint64(properties::MaximumLBA(), ~0ULL); }, noAction, "Healthy", 512,
         false, 0},
        {"size beyond int64", [](Device& d) { d.setUint64(properties::MaximumLBA(), (1ULL << 55)); }, noAction,
         "Healthy", 512, false, 0},
    };
    for (const auto& c : cases) {
        Device device;
        if (c.before) {
            c.before(device);
        }
        device.addProtocolIdentifier(FakeProtocolIdentifier("id", testing::makeLog(), c.identifier));
        // identify succeeds even though the fake identifier returns Status(1, "Not run.").
        EXPECT_EQ(device.identify(), Status()) << c.name;
        EXPECT_EQ(device.getString(properties::DeviceStatus()), c.deviceStatus) << c.name;
        // The sector size is 512 unless an identifier sets it, and it is stored in 4 bytes in
        // every case here.
        EXPECT_EQ(device.properties.getSize(properties::SectorSize()), 4u) << c.name;
        EXPECT_EQ(device.getUint32(properties::SectorSize()), c.sectorSize) << c.name;
        EXPECT_EQ(device.properties.contains(physicalSize), c.hasPhysicalSize) << c.name;
        if (c.hasPhysicalSize) {
            EXPECT_EQ(static_cast<std::int64_t>(device.getUint64(physicalSize)), c.physicalSizeValue) << c.name;
            EXPECT_EQ(device.getProperty(physicalSize).getType(), "sint64");
        }
    }
}

TEST(DeviceTest, IdentifyRunsMembersThenProtocolThenProductIdentifiers)
{
    auto log = testing::makeLog();
    Device member;
    member.addProtocolIdentifier(FakeProtocolIdentifier("member protocol", log));
    Device volume;
    volume.addMemberDevice(member);
    volume.addProtocolIdentifier(FakeProtocolIdentifier("protocol 1", log));
    volume.addProtocolIdentifier(FakeProtocolIdentifier("protocol 2", log));
    volume.productIdentifiers.push_back(std::make_shared<FakeProductIdentifier>("product", 100, log));

    EXPECT_EQ(volume.identify(), Status());
    // Members are identified first, using the volume's product identifiers. Then the volume's
    // protocol identifiers run in order, then its product identifiers.
    EXPECT_EQ(*log, (std::vector<std::string>{"member protocol", "product", "protocol 1", "protocol 2", "product"}));
    EXPECT_EQ(volume.memberDevices.front()->productIdentifiers, volume.productIdentifiers);
    // The member object the test still holds got no identifiers, so the volume identified an
    // object of its own.
    EXPECT_TRUE(member.productIdentifiers.empty());
}

// A copy keeps what its source's identification read outside the properties too: the
// update waits for each member of a volume as long as that drive said it may take.
TEST(DeviceTest, CopiesHaveTheirOwnMembersAndShareThePaths)
{
    Device member;
    member.setString(properties::SerialNumber(), "M1");
    member.firmwareActivationTime = std::chrono::seconds(30);
    Device source = twoPathDevice(testing::makeLog());
    source.addMemberDevice(member);
    source.partitions.emplace_back();
    source.firmwareActivationTime = std::chrono::milliseconds(500);
    source.activatesFirmwareWithoutReset = true;

    Device copy(source);
    // Paths are the same shared objects in both devices, while members are separate objects
    // carrying the same values.
    EXPECT_EQ(copy.getCommandPath("ata::msft"), source.getCommandPath("ata::msft"));
    ASSERT_EQ(copy.memberDevices.size(), 1u);
    EXPECT_NE(copy.memberDevices.front(), source.memberDevices.front());
    EXPECT_EQ(copy.partitions.size(), 1u);
    EXPECT_EQ(copy.firmwareActivationTime, std::chrono::milliseconds(500));
    EXPECT_TRUE(copy.activatesFirmwareWithoutReset);
    EXPECT_EQ(copy.memberDevices.front()->firmwareActivationTime, std::chrono::seconds(30));

    // Identifying the copy touches only its own member; the source's member still has no
    // SectorSize.
    EXPECT_EQ(copy.identify(), Status());
    EXPECT_TRUE(copy.memberDevices.front()->properties.contains(properties::SectorSize()));
    EXPECT_FALSE(source.memberDevices.front()->properties.contains(properties::SectorSize()));

    // Properties are separate too.
    copy.setString(properties::SerialNumber(), "changed");
    EXPECT_EQ(source.getString(properties::SerialNumber()), "");
}

TEST(DeviceTest, PropertyAccessors)
{
    Device device;
    // Device::getUint8 gives 255, all bits set, for an absent property, where
    // PropertyMap::getUint8 gives 0; getInt32 likewise gives -1.
    EXPECT_EQ(device.getUint8(properties::SectorSize()), 255);
    EXPECT_EQ(device.properties.getUint8(properties::SectorSize()), 0);
    EXPECT_EQ(device.getInt32(properties::Index()), -1);
    device.setUint32(properties::Index(), 3);
    EXPECT_EQ(device.properties.getSize(properties::Index()), 4u);
    EXPECT_EQ(device.getInt32(properties::Index()), 3);
    device.setUint8(properties::SectorSize(), 7);
    EXPECT_EQ(device.getUint8(properties::SectorSize()), 7);
    // An absent property reads as an empty one of size 0.
    EXPECT_EQ(device.getProperty(properties::DevicePath()).getSize(), 0u);
    device.setString(properties::DevicePath(), "\\\\.\\PhysicalDrive0");
    EXPECT_EQ(device.getProperty(properties::DevicePath()).getString(), "\\\\.\\PhysicalDrive0");
    device.removeProperty(properties::DevicePath());
    EXPECT_FALSE(device.properties.contains(properties::DevicePath()));
    // Removal also works by the string "index", which is expected to take away
    // properties::Index().
    device.removeProperty("index");
    EXPECT_FALSE(device.properties.contains(properties::Index()));
}

} // namespace
} // namespace qvk::core
