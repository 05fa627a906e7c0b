// Libraries the machine provides: a library type added the way later ones are (a class and
// a registration), loaded by the path the machine declares, its exports real C functions
// that reach the installed machine's model.
#include <filesystem>

#include "platform/sim/Catalog.h"
#include "platform/sim/Machine.h"
#include "platform/sim/devices/Device.h"
#include "platform/sim/services/Libraries.h"
#include "platform/win32/Windows.h"

namespace {

using namespace platform::sim;

// Keeps a persistent total; Add adds to it and answers the new total.
class Adder : public Library {
public:
    // The catalog registers load under this name and type() answers it, so it must match the
    // "type" a machine description gives, "adder" in these tests.
    static constexpr const char* typeName = "adder";
    std::string type() const override { return typeName; }
    // GetProcAddress resolves names through this list: a name not in it, such as "Subtract", fails
    // with ERROR_PROC_NOT_FOUND, and a declaration's missingExports can withhold one of these, as
    // the program-folder test does with "Total".
    std::vector<LibraryExport> exports() const override
    {
        return {{"Add", exportAddress(&Adder::add)}, {"Total", exportAddress(&Adder::total)}};
    }
    // Writes the running total into the machine description, so a machine rebuilt from toJson
    // after Add(3) on a declared 5 holds 8.
    void save(JsonWriter& out) const override { out.set("total", static_cast<std::uint64_t>(value)); }
    // The catalog calls this for each "adder" declaration; it reads the declared "total", so a
    // declaration with "total": 5 starts the library at 5.
    static std::shared_ptr<Library> load(const JsonReader& description, Machine&)
    {
        auto library = std::make_shared<Adder>();
        library->value = static_cast<int>(description.number("total", INT32_MAX, 0));
        return library;
    }
    // The running total, public so that the tests can read it from the library of a rebuilt
    // machine.
    int value = 0;

private:
    // Runs against the installed machine's Adder through libraryCall. After the last FreeLibrary
    // of the module, or once its machine is gone, the call answers -1 instead, and the first test
    // sees that stale call in libraryUse's staleCalls. effects.changed() is called here and not in
    // total(), the one export that only reads.
    static int add(int amount)
    {
        return libraryCall<Adder>(-1, [&](Adder& adder, DeviceEffects& effects) {
            adder.value += amount;
            effects.changed();
            return adder.value;
        });
    }
    // Only reads the total, so it reports nothing to the effects.
    static int total()
    {
        return libraryCall<Adder>(-1, [](Adder& adder, DeviceEffects&) { return adder.value; });
    }
};

using AddFunction = int (*)(int);

// GetProcAddress returns a generic procedure pointer; the cast goes through void (*)() to the
// typed pointer, and a null result stays null for the tests' checks.
AddFunction addFunction(HMODULE module)
{
    return reinterpret_cast<AddFunction>(reinterpret_cast<void (*)()>(GetProcAddress(module, "Add")));
}

// Runs during static initialization, before any test builds a machine, so descriptions that name
// "adder" find a loader; the first test asserts it, which also keeps the variable in use.
const bool registered = [] {
    Catalog::instance().addLibrary(Adder::typeName, &Adder::load);
    return true;
}();

// The argument is placed inside the "libraries" array, so it may hold several declarations; a
// library declared without a folder is found in the system directory given here, e.g. adder.dll at
// C:\Windows\system32\adder.dll.
std::shared_ptr<Machine> adderMachine(const std::string& library)
{
    return Machine::fromJson(R"({"system": {"directory": "C:\\Windows\\system32"}, "libraries": [)" + library + "]}");
}

TEST(LibrariesTest, ADeclaredLibraryLoadsAndItsExportsReachTheMachine)
{
    ASSERT_TRUE(registered);
    const auto machine = adderMachine(R"({"type": "adder", "name": "adder.dll", "total": 5})");
    MachineInstall install(machine);
    EXPECT_EQ(machine->libraryPath("adder"), "C:\\Windows\\system32\\adder.dll");

    // Windows paths: any case, either separator.
    const HMODULE module = LoadLibraryA("c:/WINDOWS/System32\\ADDER.dll");
    ASSERT_NE(module, nullptr);
    EXPECT_TRUE(platform::win32::isHostModule(module));
    EXPECT_EQ(LoadLibraryA("C:\\Windows\\system32\\adder.dll"), module); // one module, two references
    // Each successful load adds a reference, so the two loads above make 2.
    EXPECT_EQ(machine->libraryUse("adder").references, 2u);

    const auto add = addFunction(module);
    ASSERT_NE(add, nullptr);
    // The declared 5 plus 3.
    EXPECT_EQ(add(3), 8);
    // The new total survives a write and read of the machine description.
    EXPECT_EQ(std::dynamic_pointer_cast<Adder>(Machine::fromJson(machine->toJson())->library("adder"))->value, 8);
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(module, "Subtract"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    EXPECT_EQ(GetProcAddress(module, reinterpret_cast<LPCSTR>(2)), nullptr); // ordinal

    char path[MAX_PATH];
    // 29 is the length of C:\Windows\system32\adder.dll without its terminating zero; the name
    // returned is the declared spelling, not the one the module was loaded by.
    ASSERT_EQ(GetModuleFileNameA(module, path, MAX_PATH), 29u);
    EXPECT_STREQ(path, "C:\\Windows\\system32\\adder.dll");
    char one[1];
    EXPECT_NE(GetModuleFileNameA(module, one, 1), 0u); // the loaded test a connection makes

    EXPECT_TRUE(FreeLibrary(module));
    // One reference remains after the first FreeLibrary, so 8 plus 1 gives 9.
    EXPECT_EQ(add(1), 9); // still loaded once
    EXPECT_TRUE(FreeLibrary(module));

    // Unloaded: the handle names nothing, and a function kept past the unload is counted
    // (on Windows it would crash) and does nothing.
    SetLastError(0);
    // Both references are gone, so a third free finds no module.
    EXPECT_FALSE(FreeLibrary(module));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(GetModuleFileNameA(module, path, MAX_PATH), 0u);
    EXPECT_EQ(GetProcAddress(module, "Add"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    // The stale call answers libraryCall's -1 and is counted in staleCalls below.
    EXPECT_EQ(add(1), -1);
    const LibraryUse use = machine->libraryUse("adder");
    // Both LoadLibraryA calls count as loads, and only the two successful frees count as frees;
    // the failed third one leaves frees at 2.
    EXPECT_EQ(use.loads, 2u);
    EXPECT_EQ(use.frees, 2u);
    EXPECT_EQ(use.references, 0u);
    EXPECT_EQ(use.staleCalls, 1u);

    // Loaded again: a new handle, never the stale one.
    const HMODULE again = LoadLibraryA("C:\\Windows\\system32\\adder.dll");
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, module);
    EXPECT_TRUE(FreeLibrary(again));
}

TEST(LibrariesTest, ProgramFolderMissingExportsAndPathsNotDeclared)
{
    const auto machine =
        adderMachine(R"({"type": "adder", "folder": "program", "name": "Adder.dll", "missingExports": ["Total"]})");
    MachineInstall install(machine);
    // The program folder is the directory of the running executable, read from its /proc link.
    const auto program = std::filesystem::read_symlink("/proc/self/exe");
    const std::string path = machine->libraryPath("adder");
    EXPECT_EQ(path, (program.parent_path() / "Adder.dll").string());

    const HMODULE module = LoadLibraryA(path.c_str());
    ASSERT_NE(module, nullptr);
    EXPECT_NE(GetProcAddress(module, "Add"), nullptr);
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(module, "Total"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    EXPECT_TRUE(FreeLibrary(module));

    // Another file of the program folder is the file system's: there is none.
    SetLastError(0);
    // Only declared files are machine libraries, so an undeclared file in the same folder fails
    // with ERROR_MOD_NOT_FOUND.
    EXPECT_EQ(LoadLibraryA((program.parent_path() / "Other.dll").c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));

    // A load fault fails the load before the library is looked at.
    Fault fault;
    fault.on = Request::Kind::Library;
    fault.path = path;
    fault.error = ERROR_ACCESS_DENIED;
    machine->injectFault(fault);
    EXPECT_EQ(LoadLibraryA(path.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // The refused load leaves the count at the one load made earlier.
    EXPECT_EQ(machine->libraryUse("adder").loads, 1u);

    // The declaration survives the machine file.
    const auto reread = Machine::fromJson(machine->toJson());
    EXPECT_EQ(reread->libraryPath("adder"), path);
    const std::string text = reread->toJson();
    // "Total" first appears after the "missingExports" key, inside its list.
    EXPECT_LT(text.find("\"missingExports\""), text.find("\"Total\""));
    EXPECT_NE(text.find("\"program\""), std::string::npos);
}

TEST(LibrariesTest, AModuleOutlivingItsMachineNamesNothing)
{
    HMODULE module = nullptr;
    AddFunction add = nullptr;
    {
        const auto machine = adderMachine(R"({"type": "adder", "name": "adder.dll"})");
        MachineInstall install(machine);
        module = LoadLibraryA(machine->libraryPath("adder").c_str());
        ASSERT_NE(module, nullptr);
        add = addFunction(module);
        ASSERT_NE(add, nullptr);
    }
    // Never handed to the real loader.
    SetLastError(0);
    EXPECT_FALSE(FreeLibrary(module));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(GetProcAddress(module, "Add"), nullptr);
    char path[MAX_PATH];
    EXPECT_EQ(GetModuleFileNameA(module, path, MAX_PATH), 0u);
    // The function kept after the machine is gone answers -1 rather than reaching a model.
    EXPECT_EQ(add(1), -1);
}

TEST(LibrariesTest, MalformedDeclarationsAreRefused)
{
    const std::pair<const char*, const char*> cases[] = {
        {R"({"type": "nosuch", "name": "a.dll"})", "unknown library"},
        {R"({"type": "adder", "name": "a.dll"}, {"type": "adder", "name": "b.dll"})", "one library of a type"},
        {R"({"type": "adder", "name": "sub\\a.dll"})", "must be a file name"},
        {R"({"type": "adder", "name": ""})", "must be a file name"},
        {R"({"type": "adder", "name": "a.dll", "folder": "desktop"})", "expected"},
        {R"({"type": "adder", "name": "a.dll", "color": 1})", "color"},
    };
    // Each declaration must make fromJson throw a MachineError whose message contains the expected
    // part; a machine built without throwing fails the case.
    for (const auto& [library, problem] : cases) {
        try {
            adderMachine(library);
            ADD_FAILURE() << library;
        } catch (const MachineError& e) {
            EXPECT_NE(std::string(e.what()).find(problem), std::string::npos) << e.what();
        }
    }
}

} // namespace
