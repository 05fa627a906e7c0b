/*
 * Exercises CommandPath through FakePath: the status codes given when no connection is attached,
 * forwarding of isPartitioned and close to a shared connection, the seconds-to-nanoseconds
 * timeout, and how copyFrom, clone, setEngine and destruction treat the path's engine.
 * CountingEngine adds one to an atomic counter, shared with each of its clones, on every cleanup,
 * so a test can see exactly how many engines were stopped. EnginePath makes getEngine and
 * setEngine public and clones as its own type, so engine pointers can be compared.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "DeviceTestDoubles.h"
#include "qvk/core/AsyncEngine.h"
#include "qvk/core/CommandPath.h"
#include "qvk/core/StatusCodes.h"

namespace qvk::core {
namespace {

using testing::FakeConnection;
using testing::FakePath;

// Counts its clean-ups; its clones share the counter.
class CountingEngine : public AsyncEngine {
public:
    explicit CountingEngine(std::shared_ptr<std::atomic<int>> cleanups)
        : AsyncEngine(1, 1), cleanups(std::move(cleanups))
    {}

    std::unique_ptr<AsyncEngine> clone() const override { return std::make_unique<CountingEngine>(cleanups); }
    void initialize() override {}
    // Each cleanup call adds one; DestructionStopsTheOwnedEngine reads the count to see when an
    // engine was stopped.
    void cleanup() override { ++*cleanups; }
    void submit(std::uint32_t, AsyncEngineCommand&) override {}

    std::shared_ptr<std::atomic<int>> cleanups;
};

class EnginePath : public FakePath {
public:
    using CommandPath::getEngine;
    using CommandPath::setEngine;
    using FakePath::FakePath;
    std::unique_ptr<CommandPath> clone() const override { return std::make_unique<EnginePath>(*this); }
};

TEST(CommandPathTest, WithoutConnection)
{
    FakePath path("ata::msft", {"ATA"});
    // Status equality is by code here: the expected message is empty while the real one is not, as
    // the next line shows.
    EXPECT_EQ(path.closeConnection(), Status(53, ""));
    EXPECT_EQ(path.closeConnection().message(), "There was no connection to close.");
    EXPECT_EQ(path.close(), Status(53, ""));
    EXPECT_EQ(path.isPartitioned(), status::unableToCheckPartitions());
}

TEST(CommandPathTest, ForwardsToItsConnection)
{
    auto log = testing::makeLog();
    auto connection = std::make_shared<FakeConnection>(Status(2, "Device has one or more partitions."), log);
    FakePath path("scsi::msft", {"SCSI"}, log, connection);
    EXPECT_EQ(path.isPartitioned(), Status(2, ""));
    EXPECT_EQ(path.close(), Status());
    // The shared log proves both calls reached the connection, in call order.
    EXPECT_EQ(*log, (std::vector<std::string>{"isPartitioned", "close"}));
}

TEST(CommandPathTest, TimeOut)
{
    FakePath path("nvme::msft", {"NVME"});
    EXPECT_EQ(path.getTimeoutNs(), 5'000'000'000LL);
    EXPECT_EQ(path.setTimeoutSeconds(5), 5u);
    EXPECT_EQ(path.getTimeoutNs(), 5'000'000'000LL);
    // The largest 32-bit second count gives 4294967295 × 10^9 ns, about 4.29e18, which still fits
    // a signed 64-bit value, so the product is exact.
    EXPECT_EQ(path.setTimeoutSeconds(4294967295u), 4294967295u);
    EXPECT_EQ(path.getTimeoutNs(), 4'294'967'295'000'000'000LL);
    // Nanoseconds are stored as given, not rounded to whole seconds: 7 reads back as 7.
    path.setTimeoutNs(7);
    EXPECT_EQ(path.getTimeoutNs(), 7);
}

TEST(CommandPathTest, CopyFromSharesTheConnectionAndClonesTheEngine)
{
    auto cleanups = std::make_shared<std::atomic<int>>(0);
    auto connection = std::make_shared<FakeConnection>();
    EnginePath source("nvme::pqv", {"NVME"}, testing::makeLog(), connection);
    source.setTimeoutNs(11);
    source.setEngine(std::make_unique<CountingEngine>(cleanups));

    EnginePath target("other", {}, testing::makeLog());
    target.copyFrom(static_cast<const CommandPath&>(source));
    EXPECT_EQ(target.getName(), "nvme::pqv");
    EXPECT_EQ(target.getTimeoutNs(), 11);
    // The connection is shared by pointer, but the engine is cloned: it is non-null and a
    // different object.
    EXPECT_EQ(target.getConnection(), connection);
    ASSERT_NE(target.getEngine(), nullptr);
    EXPECT_NE(target.getEngine(), source.getEngine());

    // From a path without an engine, the target keeps its own.
    AsyncEngine* const kept = target.getEngine();
    const EnginePath plain("plain", {}, testing::makeLog());
    target.copyFrom(static_cast<const CommandPath&>(plain));
    EXPECT_EQ(target.getEngine(), kept);

    const auto cloned = source.clone();
    EXPECT_NE(static_cast<EnginePath&>(*cloned).getEngine(), nullptr);
    EXPECT_NE(static_cast<EnginePath&>(*cloned).getEngine(), source.getEngine());
}

TEST(CommandPathTest, DestructionStopsTheOwnedEngine)
{
    auto cleanups = std::make_shared<std::atomic<int>>(0);
    {
        EnginePath path("block", {"Block"});
        path.setEngine(std::make_unique<CountingEngine>(cleanups));
        // Replacing an engine cleans up the old one, so the count is 1 while the second engine is
        // still owned.
        path.setEngine(std::make_unique<CountingEngine>(cleanups));
        EXPECT_EQ(cleanups->load(), 1);
    }
    // Leaving scope cleans up the remaining engine, bringing the count to 2.
    EXPECT_EQ(cleanups->load(), 2);
}

} // namespace
} // namespace qvk::core
