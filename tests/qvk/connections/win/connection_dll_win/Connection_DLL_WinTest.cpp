// The shared-library connection on the simulated machine's LSI adapter library: loading
// by absolute path only, binding exports, unloading with the last holder.
#include "qvk/connections/win/connection_dll_win/Connection_DLL_Win.h"

#include "platform/sim/Machine.h"
#include "platform/sim/libraries/LsiAdapterLibrary.h"
#include "platform/win32/Windows.h"
#include "qvk/core/StatusCodes.h"
#include "tests/support/LogCapture.h"

namespace {

using platform::sim::LsiAdapterLibrary;
using platform::sim::Machine;
using platform::sim::MachineInstall;
using qvk::connections::dll::Connection;

// The machine's LSI library lacks the ProcessLibCommandIR3 export. `path` is the absolute path the
// machine gives that library, so it must be declared after `machine`.
class DllConnectionTest : public ::testing::Test {
protected:
    std::shared_ptr<Machine> machine = Machine::fromJson(R"({"libraries": [
        {"type": "lsiAdapter", "folder": "program", "name": "LSI.AdapterAPI.4.02.dll",
         "missingExports": ["ProcessLibCommandIR3"]}]})");
    MachineInstall install{machine};
    std::string path = machine->libraryPath(LsiAdapterLibrary::typeName);

    platform::sim::LibraryUse use() const { return machine->libraryUse(LsiAdapterLibrary::typeName); }
};

TEST_F(DllConnectionTest, LoadsOnceBindsExportsAndUnloadsWhenClosed)
{
    marlux::testing::LogCapture log;
    Connection connection(path);
    EXPECT_FALSE(connection.isOpen());
    // Closing a connection that was never opened succeeds. Before open, `loadFunction` returns
    // null instead of looking anything up.
    EXPECT_EQ(connection.close(), qvk::core::status::completedSuccessfully()); // never opened
    EXPECT_EQ(connection.loadFunction("ProcessLibCommand"), nullptr);

    ASSERT_EQ(connection.open(), qvk::core::status::completedSuccessfully());
    EXPECT_TRUE(connection.isOpen());
    EXPECT_EQ(log.withMessage("Opened connection to " + path).size(), 1u);
    // A second open only logs. The load count stays at 1.
    EXPECT_EQ(connection.open(), qvk::core::status::completedSuccessfully());
    EXPECT_EQ(log.withMessage("Connection already opened for " + path).size(), 1u);
    EXPECT_EQ(use().loads, 1u);

    EXPECT_NE(connection.loadFunction("ProcessLibCommand"), nullptr);
    // A missing export yields null and logs the system's 127, but the connection stays open.
    EXPECT_EQ(connection.loadFunction("ProcessLibCommandIR3"), nullptr);
    EXPECT_EQ(log.withMessage("Failed to load ProcessLibCommandIR3. OS error: 127").size(), 1u);
    EXPECT_TRUE(connection.isOpen());

    EXPECT_EQ(connection.close(), qvk::core::status::completedSuccessfully());
    EXPECT_FALSE(connection.isOpen());
    // Closing an already closed connection succeeds without a second free, so `frees` stays at 1.
    EXPECT_EQ(connection.close(), qvk::core::status::completedSuccessfully());
    EXPECT_EQ(use().frees, 1u);
    EXPECT_EQ(use().references, 0u);
}

TEST_F(DllConnectionTest, AClonesLoadsOnItsOwnAndTheLastHolderUnloads)
{
    {
        auto connection = std::make_shared<Connection>(path);
        ASSERT_EQ(connection->open(), qvk::core::status::completedSuccessfully());
        // The clone copies only the path and starts closed. Its own open adds a second reference
        // to the library.
        const auto clone = connection->clone();
        EXPECT_FALSE(clone->isOpen());
        EXPECT_EQ(static_cast<Connection&>(*clone).getPath(), path);
        ASSERT_EQ(clone->open(), qvk::core::status::completedSuccessfully());
        EXPECT_EQ(use().references, 2u);
    }
    // Each destructor frees the reference its open took, so there are two frees.
    EXPECT_EQ(use().references, 0u); // both destroyed while loaded
    EXPECT_EQ(use().frees, 2u);
    {
        // A connection that was never opened frees nothing when it is destroyed.
        Connection neverOpened(path);
    }
    EXPECT_EQ(use().frees, 2u);
}

TEST_F(DllConnectionTest, ALibraryUnloadedByOtherCodeReadsAsClosed)
{
    Connection connection(path);
    ASSERT_EQ(connection.open(), qvk::core::status::completedSuccessfully());
    // An extra load balanced by a free leaves the connection's own reference in place.
    ASSERT_TRUE(FreeLibrary(LoadLibraryA(path.c_str()))); // balanced: still loaded
    EXPECT_TRUE(connection.isOpen());
    HMODULE module = nullptr;
    ASSERT_NE(module = LoadLibraryA(path.c_str()), nullptr);
    ASSERT_TRUE(FreeLibrary(module));
    // Taking one more reference and then freeing twice also drops the connection's reference.
    // `isOpen` then reports the library's real state, not a stored handle.
    ASSERT_TRUE(FreeLibrary(module)); // the connection's reference, dropped behind its back
    EXPECT_FALSE(connection.isOpen());
    // The destructor does not free what is no longer loaded.
}

TEST_F(DllConnectionTest, FailuresAreTheSystemsErrorsAndOnlyAbsolutePathsLoad)
{
    marlux::testing::LogCapture log;
    // This keeps the library's folder and swaps the file name for one that does not exist, so the
    // path stays absolute. It gives ERROR_MOD_NOT_FOUND (126).
    const std::string missing = path.substr(0, path.rfind('/') + 1) + "NoSuch.dll";
    Connection absent(missing);
    const qvk::core::Status status = absent.open();
    EXPECT_EQ(status.category(), 1);
    EXPECT_EQ(status.code(), ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(log.withMessage("Unable to load " + missing + ". System error: 126 = " + status.message()).size(), 1u);
    EXPECT_FALSE(absent.isOpen());
    // A failed open keeps nothing, so the next open tries the load again.
    EXPECT_EQ(absent.open().code(), ERROR_MOD_NOT_FOUND); // tried again

    platform::sim::Fault fault;
    fault.on = platform::sim::Request::Kind::Library;
    fault.path = path;
    fault.error = ERROR_ACCESS_DENIED;
    // The injected access-denied error hits only the first load here: the second open on the same
    // path succeeds.
    machine->injectFault(fault);
    Connection refused(path);
    EXPECT_EQ(refused.open().code(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(refused.open(), qvk::core::status::completedSuccessfully());

    // A bare name would go through the loader's search order: refused, nothing loaded.
    for (const char* name : {"LSI.AdapterAPI.4.02.dll", "sub\\LSI.AdapterAPI.4.02.dll", "\\LSI.AdapterAPI.4.02.dll",
                             "C:LSI.AdapterAPI.4.02.dll"}) {
        Connection relative(name);
        EXPECT_EQ(relative.open().code(), ERROR_MOD_NOT_FOUND) << name;
        EXPECT_FALSE(relative.isOpen());
    }
    // Only the bare name is checked for the refusal message. The other forms are checked only by
    // their error code.
    EXPECT_EQ(log.withMessage("Unable to load LSI.AdapterAPI.4.02.dll. Only a library named by its absolute path is "
                              "loaded")
                  .size(),
              1u);
    // Refused names load nothing. The single load is the second open of `refused`.
    EXPECT_EQ(use().loads, 1u);
    // The accepted forms are a Unix root, a drive letter with either slash, and a UNC share.
    for (const char* absolute : {"/usr/lib/a.so", "C:\\Program Files\\a.dll", "c:/a.dll", "\\\\server\\share\\a.dll"}) {
        EXPECT_TRUE(qvk::connections::dll::isAbsolutePath(absolute)) << absolute;
    }
}

} // namespace
