/*
 * Checks CommandTransaction's initial state, its copy, assignment and move rules and its
 * answerLost test, then DeviceCommandHistory's bounded list, QueueableCommand's completion record,
 * copyFrom on priorities, and the base Connection's partition answer. transactionTagged stores a
 * FakeCommand carrying an integer tag, and tagOf and tagsOf read the tags back; this is how the
 * tests tell which command object a transaction or history entry holds. History entries come back
 * oldest first, so expected tag lists follow insertion order.
 */
#include <gtest/gtest.h>

#include <boost/date_time/gregorian/gregorian_types.hpp>

#include "DeviceTestDoubles.h"
#include "platform/win32/Errors.h"
#include "qvk/core/CommandTransaction.h"
#include "qvk/core/DeviceCommandHistory.h"

namespace qvk::core {
namespace {

using testing::FakeCommand;
using testing::FakePath;
using testing::FakeResult;

// setCommand keeps its own clone, so the temporary FakeCommand may be destroyed when this
// statement ends.
CommandTransaction transactionTagged(int tag)
{
    CommandTransaction transaction;
    transaction.setCommand(FakeCommand("ATA", "Identify", tag));
    return transaction;
}

int tagOf(const CommandTransaction& transaction)
{
    // The command must be set and be a FakeCommand: a null pointer would be dereferenced, and any
    // other type makes the reference dynamic_cast throw std::bad_cast.
    return dynamic_cast<const FakeCommand&>(*transaction.getCommand()).tag;
}

TEST(CommandTransactionTest, StartsEmptyAndSuccessful)
{
    const CommandTransaction transaction;
    EXPECT_EQ(transaction.getStatus(), Status());
    EXPECT_EQ(transaction.getStatus().message(), "Completed successfully.");
    EXPECT_EQ(transaction.inputPayload.size(), 0u);
    EXPECT_EQ(transaction.outputPayload.size(), 0u);
    // The times stay not-a-date-time until set; answerLost reads a set startTime as a sent
    // request.
    EXPECT_EQ(transaction.duration.total_microseconds(), 0);
    EXPECT_TRUE(transaction.startTime.is_not_a_date_time());
    EXPECT_TRUE(transaction.endTime.is_not_a_date_time());
    EXPECT_EQ(transaction.getCommand(), nullptr);
    EXPECT_EQ(transaction.getProtocolResult(), nullptr);
    EXPECT_EQ(transaction.getCommandPath(), nullptr);
    EXPECT_FALSE(transaction.quietToXml);
    EXPECT_FALSE(transaction.driverAnswered);
}

TEST(CommandTransactionTest, CopyClonesOwnedObjectsAndSharesPayloads)
{
    CommandTransaction source = transactionTagged(7);
    source.setProtocolResult(FakeResult("sense"));
    source.setCommandPath(FakePath("ata::msft", {"ATA"}));
    source.setStatus(Status(10, "ATA command reported a problem."));
    source.outputPayload = Payload(4);
    source.duration = boost::posix_time::microseconds(42);
    source.quietToXml = true;

    // Copy construction clones the command, protocol result and path, giving different pointers
    // with the same contents, but it shares the payload buffer.
    const CommandTransaction copy(source);
    ASSERT_NE(copy.getCommand(), nullptr);
    EXPECT_NE(copy.getCommand(), source.getCommand());
    EXPECT_EQ(tagOf(copy), 7);
    ASSERT_NE(copy.getProtocolResult(), nullptr);
    EXPECT_NE(copy.getProtocolResult(), source.getProtocolResult());
    EXPECT_EQ(copy.getProtocolResult()->toString(), "sense");
    ASSERT_NE(copy.getCommandPath(), nullptr);
    EXPECT_NE(copy.getCommandPath(), source.getCommandPath());
    EXPECT_EQ(copy.getCommandPath()->getName(), "ata::msft");
    EXPECT_EQ(copy.getStatus().code(), 10);
    EXPECT_EQ(copy.getStatus().message(), "ATA command reported a problem.");
    // Payload copies share their buffer, so both data() pointers are equal.
    EXPECT_EQ(copy.outputPayload.data(), source.outputPayload.data());
    EXPECT_EQ(copy.duration.total_microseconds(), 42);
    EXPECT_TRUE(copy.quietToXml);
}

TEST(CommandTransactionTest, AssigningFromATransactionWithoutResultDropsTheResult)
{
    CommandTransaction target = transactionTagged(1);
    target.setProtocolResult(FakeResult("old"));
    target.setCommandPath(FakePath("p", {}));

    // Assigning an empty transaction clears every owned object rather than keeping the target's.
    target = CommandTransaction();
    EXPECT_EQ(target.getCommand(), nullptr);
    EXPECT_EQ(target.getProtocolResult(), nullptr);
    EXPECT_EQ(target.getCommandPath(), nullptr);

    CommandTransaction source = transactionTagged(2);
    CommandTransaction other = transactionTagged(3);
    other.setProtocolResult(FakeResult("old"));
    // Copy assignment also takes over the source's missing result, dropping the target's "old"
    // one.
    other = source;
    EXPECT_EQ(other.getProtocolResult(), nullptr);
    EXPECT_EQ(tagOf(other), 2);
}

TEST(CommandTransactionTest, MovedFromTransactionIsEmptyAndUsable)
{
    CommandTransaction source = transactionTagged(5);
    source.outputPayload = Payload(8);
    // Moving hands over the command and the 8-byte payload; the source is left with an empty
    // payload and no command.
    CommandTransaction target(std::move(source));
    EXPECT_EQ(tagOf(target), 5);
    EXPECT_EQ(target.outputPayload.size(), 8u);
    // NOLINTNEXTLINE(bugprone-use-after-move): a moved-from transaction stays a valid value
    EXPECT_EQ(source.outputPayload.size(), 0u);
    EXPECT_EQ(source.getCommand(), nullptr);
}

TEST(CommandTransactionTest, SetCommandStoresAClone)
{
    FakeCommand command("NVME", "Identify", 1);
    CommandTransaction transaction;
    transaction.setCommand(command);
    // Changing the caller's command afterwards leaves the stored clone at tag 1.
    command.tag = 2;
    EXPECT_EQ(tagOf(transaction), 1);
}

// A request's answer was lost when it went out (the path took its start time), the system
// failed it with a time-out or an I/O error, and nothing came back: neither the device's
// status (a protocol result) nor the driver's own. Any of them missing, it was not.
TEST(CommandTransactionTest, AnAnswerIsLostOnlyWhenASentRequestFailedWithNothingBack)
{
    // Builds a status in the systemError category with the given Windows error code.
    const auto systemError = [](LONG error) { return Status(StatusCategory::systemError, error, "System error."); };
    enum class Back { Nothing, DevicesStatus, DriversStatus };
    // The row with ERROR_IO_DEVICE under StatusCategory::feature shows that the category must be
    // systemError, not just the number, and the ERROR_INVALID_PARAMETER row shows that other
    // system errors do not count.
    const struct {
        const char* name;
        Status status;
        bool sent;
        Back back;
        bool lost;
    } cases[] = {
        {"an I/O error", systemError(ERROR_IO_DEVICE), true, Back::Nothing, true},
        {"a semaphore time-out", systemError(ERROR_SEM_TIMEOUT), true, Back::Nothing, true},
        {"a time-out", systemError(ERROR_TIMEOUT), true, Back::Nothing, true},
        {"another system error", systemError(ERROR_INVALID_PARAMETER), true, Back::Nothing, false},
        {"the I/O error's number in another category", Status(StatusCategory::feature, ERROR_IO_DEVICE, "Failed."),
         true, Back::Nothing, false},
        {"success", Status(), true, Back::Nothing, false},
        {"an I/O error with the device's status", systemError(ERROR_IO_DEVICE), true, Back::DevicesStatus, false},
        {"a time-out with the device's status", systemError(ERROR_SEM_TIMEOUT), true, Back::DevicesStatus, false},
        {"an I/O error the driver answered with", systemError(ERROR_IO_DEVICE), true, Back::DriversStatus, false},
        {"an I/O error of a request never sent", systemError(ERROR_IO_DEVICE), false, Back::Nothing, false},
        {"a time-out of a request never sent", systemError(ERROR_TIMEOUT), false, Back::Nothing, false},
    };
    for (const auto& test : cases) {
        CommandTransaction transaction = transactionTagged(1);
        transaction.setStatus(test.status);
        if (test.sent) {
            // A set startTime marks the request as sent; endTime follows 5 seconds later.
            transaction.startTime = boost::posix_time::ptime(boost::gregorian::date(2024, 3, 1));
            transaction.endTime = transaction.startTime + boost::posix_time::seconds(5);
        }
        if (test.back == Back::DevicesStatus) {
            transaction.setProtocolResult(FakeResult("completion"));
        }
        transaction.driverAnswered = test.back == Back::DriversStatus;
        EXPECT_EQ(transaction.answerLost(), test.lost) << test.name;
        // A copy tells the same.
        EXPECT_EQ(CommandTransaction(transaction).answerLost(), test.lost) << test.name;
    }
}

// Collects tags in getEntries order, which the tests expect to be oldest first.
std::vector<int> tagsOf(const DeviceCommandHistory& history)
{
    std::vector<int> tags;
    for (const auto& entry : history.getEntries()) {
        tags.push_back(tagOf(entry));
    }
    return tags;
}

TEST(DeviceCommandHistoryTest, KeepsTheMostRecentWithinTheLimit)
{
    struct Case {
        std::int32_t limit;
        int adds;
        std::vector<int> kept;
    };
    // Worked rows: limit 3 with 5 adds keeps 3, 4 and 5, dropping the two oldest; limit 1 keeps
    // only the last add; a limit of 0 or below keeps nothing.
    const Case cases[] = {
        {1, 2, {2}},
        {0, 3, {}},
        {3, 5, {3, 4, 5}},
        {-4, 2, {}},
    };
    for (const auto& c : cases) {
        DeviceCommandHistory history;
        history.setMaxEntries(c.limit);
        for (int tag = 1; tag <= c.adds; ++tag) {
            history.add(transactionTagged(tag));
        }
        EXPECT_EQ(tagsOf(history), c.kept) << "limit " << c.limit;
    }
}

TEST(DeviceCommandHistoryTest, LoweringTheLimitDropsTheOldest)
{
    DeviceCommandHistory history;
    history.setMaxEntries(5);
    for (int tag = 1; tag <= 5; ++tag) {
        history.add(transactionTagged(tag));
    }
    // Lowering the limit trims entries already held: of tags 1 to 5, only 4 and 5 remain.
    history.setMaxEntries(2);
    EXPECT_EQ(tagsOf(history), (std::vector<int>{4, 5}));
    history.setMaxEntries(0);
    EXPECT_TRUE(history.getEntries().empty());
}

TEST(DeviceCommandHistoryTest, EntriesAreCopiesNotTheCallersTransaction)
{
    DeviceCommandHistory history;
    CommandTransaction transaction = transactionTagged(1);
    // add stores a copy, so the later setCommand on the caller's transaction leaves the entry at
    // tag 1.
    history.add(transaction);
    transaction.setCommand(FakeCommand("ATA", "Other", 9));
    EXPECT_EQ(tagsOf(history), std::vector<int>{1});

    const DeviceCommandHistory copy(history);
    // Neither history had a limit set; the copy reports 1 and keeps the one entry.
    EXPECT_EQ(copy.getMaxEntries(), 1);
    EXPECT_EQ(tagsOf(copy), std::vector<int>{1});
}

TEST(QueueableCommandTest, CopyFromSharesTheDataBufferAndCopiesNames)
{
    int context = 0;
    FakeCommand source("NVME", "AsyncEventRequest");
    source.completion.context = &context;
    source.completion.callback = [](QueueableCommand::Completion*) {};
    // A negative status code checks that copyFrom keeps the sign.
    source.completion.statusCode = -3;
    source.completion.data = Payload(16);
    source.completion.bytesTransferred = 512;
    source.completion.duration = 1500.0;

    FakeCommand target("ATA", "Other");
    // Qualifying the call runs QueueableCommand's own copyFrom, whatever FakeCommand overrides; it
    // copies the command set, the name and each completion field set above, with the data buffer
    // shared, not duplicated.
    target.QueueableCommand::copyFrom(static_cast<const QueueableCommand&>(source));
    EXPECT_EQ(target.getCommandSet(), "NVME");
    EXPECT_EQ(target.getName(), "AsyncEventRequest");
    EXPECT_EQ(target.completion.context, &context);
    EXPECT_EQ(target.completion.callback, source.completion.callback);
    EXPECT_EQ(target.completion.statusCode, -3);
    EXPECT_EQ(target.completion.data.data(), source.completion.data.data());
    EXPECT_EQ(target.completion.bytesTransferred, 512u);
    EXPECT_DOUBLE_EQ(target.completion.duration, 1500.0);
}

TEST(QueueableCommandTest, FreshCompletionRecordIsEmpty)
{
    const FakeCommand command("NVME", "Identify");
    EXPECT_EQ(command.completion.context, nullptr);
    EXPECT_EQ(command.completion.callback, nullptr);
    EXPECT_EQ(command.completion.statusCode, 0);
    EXPECT_EQ(command.completion.data.size(), 0u);
    EXPECT_EQ(command.completion.bytesTransferred, 0u);
    EXPECT_DOUBLE_EQ(command.completion.duration, 0.0);
}

TEST(DeviceStackBaseTest, PrioritiesStartAt100AndCopyOver)
{
    auto log = testing::makeLog();
    const testing::FakeExtension fresh("X", 100, log);
    EXPECT_EQ(fresh.getPriority(), 100);
    testing::FakeExtension target("Y", 100, log);
    const testing::FakeExtension source("Z", 7, log);
    // The cast picks the DeviceFinderExtension overload of copyFrom, which takes both priority 7
    // and the name "Z" from the source.
    target.copyFrom(static_cast<const DeviceFinderExtension&>(source));
    EXPECT_EQ(target.getPriority(), 7);
    EXPECT_EQ(target.getName(), "Z");

    testing::FakeProductIdentifier product("P", 100, log);
    EXPECT_EQ(product.getPriority(), 100);
    // ProductIdentifier's copyFrom likewise takes priority 3, here from a temporary source.
    product.copyFrom(static_cast<const ProductIdentifier&>(testing::FakeProductIdentifier("Q", 3, log)));
    EXPECT_EQ(product.getPriority(), 3);
}

// A connection that does not look at a disk layout cannot say there are no partitions.
TEST(DeviceStackBaseTest, BaseConnectionCannotTellPartitions)
{
    // Only open, close, isOpen and clone are overridden, so isPartitioned is the one that
    // Connection itself supplies.
    struct PlainConnection : Connection {
        Status open() override { return Status(); }
        Status close() override { return Status(); }
        bool isOpen() const override { return false; }
        std::unique_ptr<Connection> clone() const override { return std::make_unique<PlainConnection>(); }
    } connection;
    const Status answer = connection.isPartitioned();
    // The status compares equal to code 9; the message is checked separately on the next line.
    EXPECT_EQ(answer, Status(9, ""));
    EXPECT_EQ(answer.message(), "Unable to check if partition exists on the selected device.");
}

} // namespace
} // namespace qvk::core
