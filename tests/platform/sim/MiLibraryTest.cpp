// The management library the machine serves: its declaration in a machine file, and calls
// through tables kept past the library's unload.
#include <string>

#include "platform/sim/Machine.h"
#include "platform/sim/libraries/MiLibrary.h"
#include "platform/win32/Windows.h"

namespace {

using namespace platform::sim;

// Declares a machine whose "mi" library lists one subsystem with two physical disks, the second
// one bare, and tests that declaration and the library's calls. The first test checks that the
// declaration survives being written back to JSON, and that single-field changes to it are refused
// with MachineError. The second test installs the machine, loads mi.dll through it, and opens an
// application, a session and an enumeration. It then unloads the module and checks that calls
// through the tables the caller still holds fail, and that the library counts them as stale.
constexpr const char* machineJson = R"({"system": {"directory": "C:\\Windows\\system32"}, "libraries": [
  {"type": "mi", "name": "mi.dll", "subsystems": [{"physicalDisks": [
    {"cannotPoolReason": [2, 7], "uniqueId": "{A1}:HOST", "deviceId": "3"}, {"cannotPoolReason": []}]}]}]})";

TEST(MiLibraryTest, TheDeclarationSurvivesTheMachineFileAndBadOnesAreRefused)
{
    const auto machine = Machine::fromJson(machineJson);
    const std::string text = machine->toJson();
    // Parsing the printed text and printing it again yields the same text, so one pass through
    // toJson is already stable.
    EXPECT_EQ(Machine::fromJson(text)->toJson(), text);
    EXPECT_NE(text.find("\"{A1}:HOST\""), std::string::npos);

    // Each pair swaps one fragment of the valid file for a bad one: a reason of 65536, a reason
    // given as a string, a numeric deviceId, and an extra friendlyName field.
    const std::pair<const char*, const char*> cases[] = {
        {R"("cannotPoolReason": [2, 7])", R"("cannotPoolReason": [65536])"},
        {R"("cannotPoolReason": [2, 7])", R"("cannotPoolReason": ["2"])"},
        {R"("deviceId": "3")", R"("deviceId": 3)"},
        {R"("deviceId": "3")", R"("deviceId": "3", "friendlyName": "x")"},
    };
    for (const auto& [from, to] : cases) {
        std::string bad = machineJson;
        // find must succeed, so every from fragment has to appear verbatim in machineJson.
        bad.replace(bad.find(from), std::string(from).size(), to);
        // Streaming to into the failure message names the variant that was wrongly accepted.
        EXPECT_THROW(Machine::fromJson(bad), MachineError) << to;
    }
}

TEST(MiLibraryTest, TablesKeptPastTheUnloadAnswerFailedAndAreCounted)
{
    const auto machine = Machine::fromJson(machineJson);
    // install stays in scope for the whole test, so the load below and every call after it run
    // against this machine.
    MachineInstall install(machine);
    const HMODULE module = LoadLibraryA("C:\\Windows\\system32\\mi.dll");
    ASSERT_NE(module, nullptr);
    const auto initialize = reinterpret_cast<MI_Application_InitializeV1Function>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, "MI_Application_InitializeV1")));
    ASSERT_NE(initialize, nullptr);
    MI_Application application{};
    ASSERT_EQ(initialize(0, nullptr, nullptr, &application), MI_RESULT_OK);
    MI_Session session{};
    ASSERT_EQ(MI_Application_NewSession(&application, nullptr, nullptr, nullptr, nullptr, nullptr, &session),
              MI_RESULT_OK);
    MI_Operation operation{};
    MI_Session_EnumerateInstances(&session, 0, nullptr, u"ROOT\\Microsoft\\Windows\\Storage", u"msft_storagesubsystem",
                                  MI_FALSE, nullptr, &operation);
    // One enumeration is open before the unload, which shows that the operation was actually
    // registered with the library.
    EXPECT_EQ(dynamic_cast<MiLibrary&>(*machine->library("mi")).open().operations, 1u);
    // After this the application, session and operation still hold tables that belong to the
    // unloaded module.
    ASSERT_TRUE(FreeLibrary(module));

    // These start at non-failure values, so the expectations below prove that GetInstance
    // overwrote them.
    const MI_Instance* instance = nullptr;
    MI_Boolean more = MI_TRUE;
    MI_Result result = MI_RESULT_OK;
    EXPECT_EQ(MI_Operation_GetInstance(&operation, &instance, &more, &result, nullptr, nullptr), MI_RESULT_FAILED);
    EXPECT_EQ(instance, nullptr);
    EXPECT_EQ(more, MI_FALSE);
    EXPECT_EQ(MI_Application_Close(&application), MI_RESULT_FAILED);
    // Two stale calls are counted, GetInstance and Application_Close, and nothing else.
    EXPECT_EQ(machine->libraryUse("mi").staleCalls, 2u);
}

} // namespace
