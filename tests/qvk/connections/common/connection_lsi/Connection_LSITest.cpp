// The LSI adapter connection on the simulated adapter library: the entry search order,
// the initialisation call, and an entry never handed out once its library is unloaded.
#include "qvk/connections/common/connection_lsi/Connection_LSI.h"

#include "platform/sim/Machine.h"
#include "platform/sim/libraries/LsiAdapterLibrary.h"
#include "qvk/connections/win/connection_dll_win/Connection_DLL_Win.h"
#include "qvk/core/StatusCodes.h"
#include "tests/support/LogCapture.h"

namespace {

using platform::sim::LsiAdapterLibrary;
using platform::sim::Machine;
using platform::sim::MachineInstall;
using qvk::connections::common::lsi::Connection;

// Builds a simulated machine with one LSI adapter library in the program folder. `missing` is
// pasted as is into the JSON array, so it must be a comma-separated list of quoted export names,
// or empty for a library that exports every name.
std::shared_ptr<Machine> libraryMachine(const std::string& missing)
{
    return Machine::fromJson(R"({"libraries": [{"type": "lsiAdapter", "folder": "program",
        "name": "LSI.AdapterAPI.4.02.dll", "missingExports": [)" +
                             missing + "]}]}");
}

// Members initialise in declaration order, so `machine` must come first: `install`, the library
// connection built from the machine's library path, and `model` all read it. Tests
// brace-initialise a Stack with only the machine.
struct Stack {
    std::shared_ptr<Machine> machine;
    MachineInstall install{machine};
    std::shared_ptr<qvk::connections::dll::Connection> library =
        std::make_shared<qvk::connections::dll::Connection>(machine->libraryPath(LsiAdapterLibrary::typeName));
    // The simulated library itself, cast to its own type so a test can read the commands it
    // received and arm a failure.
    std::shared_ptr<LsiAdapterLibrary> model =
        std::dynamic_pointer_cast<LsiAdapterLibrary>(machine->library(LsiAdapterLibrary::typeName));

    platform::sim::LibraryUse use() const { return machine->libraryUse(LsiAdapterLibrary::typeName); }
};

TEST(LsiConnectionTest, BindsTheFirstEntryExportedAndInitialisesTheLibrary)
{
    // With the first three names withheld, the entry search must try all four names in order. Only
    // the last one can bind.
    Stack stack{libraryMachine(R"("ProcessLibCommand", "ProcessLibCommandIR2", "ProcessLibCommandIR3")")};
    marlux::testing::LogCapture log;
    Connection connection(stack.library);
    EXPECT_FALSE(connection.isOpen());
    ASSERT_EQ(connection.open(), qvk::core::status::completedSuccessfully());
    EXPECT_TRUE(connection.isOpen());
    EXPECT_NE(connection.entry(), nullptr);
    for (const char* name :
         {"ProcessLibCommand", "ProcessLibCommandIR2", "ProcessLibCommandIR3", "ProcessLibCommandIT"}) {
        EXPECT_EQ(log.withMessage(std::string("Attempting to load method ") + name).size(), 1u) << name;
    }
    // 127 is the system's "procedure not found" error, passed through from the failed export
    // lookup.
    EXPECT_EQ(log.withMessage("Failed to load ProcessLibCommandIR2. OS error: 127").size(), 1u);
    EXPECT_EQ(log.withMessage("Loaded ProcessLibCommand").size(), 1u);

    // One initialisation: type 0, command 0, no ids, 260 zero bytes.
    ASSERT_EQ(stack.model->received().size(), 1u);
    const auto& probe = stack.model->received().front();
    EXPECT_EQ(probe.block.commandType, 0);
    EXPECT_EQ(probe.block.command, 0);
    EXPECT_EQ(probe.block.controllerId, 0u);
    EXPECT_EQ(probe.block.deviceId, 0);
    EXPECT_EQ(probe.block.dataSize, 260u);
    // The data is exactly `dataSize` bytes long, and every byte is zero.
    EXPECT_EQ(probe.data, std::vector<BYTE>(260, 0));

    // A second open only logs. The model still holds a single command, so initialisation is not
    // repeated.
    EXPECT_EQ(connection.open(), qvk::core::status::completedSuccessfully());
    EXPECT_EQ(log.withMessage("Connection already opened for " + stack.library->getPath()).size(), 1u);
    EXPECT_EQ(stack.model->received().size(), 1u);
}

TEST(LsiConnectionTest, ALibraryWithoutAnEntryOrThatCannotLoad)
{
    // Every name is withheld, so no entry can bind, although the library itself loads.
    Stack stack{libraryMachine(
        R"("ProcessLibCommand", "ProcessLibCommandIR2", "ProcessLibCommandIR3", "ProcessLibCommandIT")")};
    marlux::testing::LogCapture log;
    Connection connection(stack.library);
    const qvk::core::Status missing = connection.open();
    // The failed lookup comes back as the connection's own status, code 28 in category 0, not as
    // the system's 127.
    EXPECT_EQ(missing.code(), 28);
    EXPECT_EQ(missing.category(), 0);
    EXPECT_EQ(missing.message(), "Failed to load function from the dll.");
    EXPECT_EQ(log.withMessage("Failed to load a ProcessLibCommand").size(), 1u);
    EXPECT_FALSE(connection.isOpen());
    EXPECT_TRUE(stack.library->isOpen()); // half open: the library stays loaded

    // The folder does not exist, so the library load fails. The system error (category 1, code
    // 126) passes through and is logged with the LSI prefix.
    auto absent = std::make_shared<qvk::connections::dll::Connection>("/no/such/folder/LSI.AdapterAPI.4.02.dll");
    Connection unloadable(absent);
    const qvk::core::Status failed = unloadable.open();
    EXPECT_EQ(failed.category(), 1);
    EXPECT_EQ(failed.code(), 126);
    EXPECT_EQ(log.withMessage("Failed to open LSI Connection: " + failed.toString()).size(), 1u);
}

TEST(LsiConnectionTest, AFailedInitialisationLeavesTheEntryBound)
{
    Stack stack{libraryMachine("")};
    // The model fails the next command it receives. The 5 in that failure returns as the status
    // code in category 6.
    stack.model->failNext({0, 0, 5});
    Connection connection(stack.library);
    const qvk::core::Status status = connection.open();
    EXPECT_EQ(status.code(), 5);
    EXPECT_EQ(status.category(), 6);
    EXPECT_EQ(status.message(), "LSI failure reported.");
    // The entry stays bound even though initialisation failed, so `isOpen` follows the binding,
    // not the initialisation result.
    EXPECT_TRUE(connection.isOpen());
}

TEST(LsiConnectionTest, ClonesShareTheLibraryAndAStaleEntryIsNeverHandedOut)
{
    Stack stack{libraryMachine("")};
    marlux::testing::LogCapture log;
    auto connection = std::make_shared<Connection>(stack.library);
    ASSERT_EQ(connection->open(), qvk::core::status::completedSuccessfully());
    // The clone shares `stack.library` but starts closed. Opening it binds and initialises again
    // (two commands received), while the library is loaded only once.
    auto clone = connection->clone();
    EXPECT_FALSE(clone->isOpen());
    ASSERT_EQ(clone->open(), qvk::core::status::completedSuccessfully()); // binds and initialises again
    EXPECT_EQ(stack.use().loads, 1u);
    EXPECT_EQ(stack.model->received().size(), 2u);

    // Closing one unloads the library for both: neither hands out its entry.
    EXPECT_EQ(clone->close(), qvk::core::status::completedSuccessfully());
    // No references remain, so the library is unloaded for the original connection too.
    EXPECT_EQ(stack.use().references, 0u);
    EXPECT_EQ(connection->entry(), nullptr);
    wire::lsi::CommandBlock block;
    // `callEntry` returns 28 without calling into the unloaded library, which a stale-call count
    // of zero confirms.
    EXPECT_EQ(qvk::connections::common::lsi::callEntry(connection, block), 28);
    EXPECT_EQ(stack.use().staleCalls, 0u);

    // Destroying the closed clone closes the shared library again, and that second close is only
    // logged as already closed.
    clone.reset();
    EXPECT_EQ(log.withMessage("Connection already closed for " + stack.library->getPath()).size(), 1u);
    EXPECT_EQ(connection->close(), qvk::core::status::completedSuccessfully());
}

TEST(LsiConnectionTest, DestroyingAnOpenConnectionUnloadsTheLibrary)
{
    Stack stack{libraryMachine("")};
    {
        // This connection is still open when it leaves scope, so its destruction must free the
        // library once.
        Connection connection(stack.library);
        ASSERT_EQ(connection.open(), qvk::core::status::completedSuccessfully());
    }
    EXPECT_EQ(stack.use().frees, 1u);
    EXPECT_FALSE(stack.library->isOpen());
}

} // namespace
