// Machine descriptions: reading, writing back, the program's machine file, and the
// refusal of malformed ones.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/sim/Machine.h"
#include "platform/sim/ProgramMachine.h"
#include "platform/sim/core/Json.h"
#include "platform/win32/Disk.h"
#include "platform/win32/Windows.h"
#include "tests/support/TemporaryFolder.h"

namespace {

namespace fs = std::filesystem;
using marlux::testing::TemporaryFolder;
using platform::sim::Machine;
using platform::sim::MachineError;
using platform::sim::MachineInstall;

// Reads the whole file into a string through its stream buffer; the tests compare it byte for byte
// with what they wrote.
std::string readFile(const fs::path& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Truncates any existing file; the temporary stream is destroyed at the end of the statement, so
// the text is flushed and the file closed before the test's next line reads or loads it.
void writeFile(const fs::path& path, const std::string& text)
{
    std::ofstream(path) << text;
}

// Sets an environment variable for the life of the object.
class ScopedEnvironment {
public:
    // Remembers the variable's current value, if it has one, before setting it; a null value
    // unsets the variable instead, as the program-machine tests do for MARLUX_MACHINE.
    ScopedEnvironment(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    // Puts back the remembered value, or unsets the variable when it had none, so one test's
    // environment does not reach the next.
    ~ScopedEnvironment() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

private:
    // Kept as a pointer, not copied: the name must outlive the object, which holds for the string
    // literals the tests pass.
    const char* name_;
    // Empty when the variable was unset at construction.
    std::optional<std::string> old_;
};

// Opens the key for writing and stores a four-byte REG_DWORD; the status returned is the open's
// when it fails and the set's otherwise, so a caller sees whichever step failed first.
LSTATUS setDword(Machine& machine, const char* name, DWORD value, const char* path = "SOFTWARE\\Test")
{
    HKEY key = nullptr;
    LSTATUS status = machine.regOpenKey(HKEY_LOCAL_MACHINE, path, 0, KEY_WRITE, &key);
    if (status == ERROR_SUCCESS) {
        status = machine.regSetValue(key, name, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
        machine.regCloseKey(key);
    }
    return status;
}

// A query with null type and data pointers only asks for the size, so any value of any type or
// length counts as found; the close also runs after a failed open, on a key still null.
bool hasValue(Machine& machine, const char* name, const char* path = "SOFTWARE\\Test")
{
    HKEY key = nullptr;
    DWORD size = 0;
    const bool found = machine.regOpenKey(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) == ERROR_SUCCESS &&
                       machine.regQueryValue(key, name, nullptr, nullptr, &size) == ERROR_SUCCESS;
    machine.regCloseKey(key);
    return found;
}

// One key holding one value, the starting file for the write-back tests; the helpers' default path
// SOFTWARE\Test names this key.
constexpr const char* smallMachine = R"({"registry": {"HKLM": {"SOFTWARE\\Test": {"Start": 1}}}})";

TEST(MachineFile, TheBuiltInMachineRoundTripsThroughJson)
{
    // The name given to fromJson only labels error messages, as the malformed-description test
    // shows with test.json.
    const auto machine = Machine::fromJson(platform::sim::defaultMachineJson(), "default.json");
    const std::string written = machine->toJson();
    // Writing is a fixed point: text written once, read and written again, comes out unchanged.
    EXPECT_EQ(Machine::fromJson(written)->toJson(), written);
    // Values that have no plain form keep their bytes.
    const auto odd = Machine::fromJson(R"({"registry": {"HKLM": {"K": {
        "NoZero": {"type": 1, "hex": "4142"}, "Empty": {"type": 7, "hex": "0000"}, "Big": {"type": 11, "hex": "0102030405060708"}}}}})");
    // Values the writer cannot show in a plain form are written as hex, and that hex reads back to
    // the same bytes.
    EXPECT_EQ(Machine::fromJson(odd->toJson())->toJson(), odd->toJson());
    EXPECT_NE(odd->toJson().find("\"4142\""), std::string::npos);
    // Forged answers stay forged.
    const auto forged = Machine::fromJson(R"({"devices": [{"id": "a", "type": "ataDrive"},
        {"id": "n", "type": "nvmeDrive", "namespaces": [{"id": 1, "format": {"lbads": 28},
         "media": {"sectorSize": 512, "sectors": 8}}]}],
        "endpoints": [{"path": "\\\\.\\X", "driver": "inboxDisk", "device": "a", "disk": {"bytesPerSector": 1048576}}]})");
    // Numbers no real device would report, such as an lbads of 28 or 1048576 bytes a sector, are
    // kept and written back as given rather than corrected.
    EXPECT_EQ(Machine::fromJson(forged->toJson())->toJson(), forged->toJson());
    EXPECT_NE(forged->toJson().find("\"lbads\": 28"), std::string::npos);
    EXPECT_NE(forged->toJson().find("\"bytesPerSector\": 1048576"), std::string::npos);
}

// The machine file's exact text: indentation, order, escapes, empty members, numbers at
// their limits, and a text that is not UTF-8 (replacement characters).
TEST(MachineFile, TheWriterKeepsTheFilesExactText)
{
    platform::sim::JsonWriter out;
    out.set("text", "plain");
    out.set("escapes", "q\"b\\s/\b\f\n\r\t\x01\x1f\x7f\xc3\xa9");
    out.set("max", std::uint64_t{UINT64_MAX});
    out.set("zero", std::uint8_t{0});
    out.set("yes", true);
    out.set("no", false);
    // An empty string is still an item, while an empty vector below is written as [] on one line.
    out.set("texts", std::vector<std::string>{"a", ""});
    out.set("numbers", std::vector<std::uint64_t>{1, 22});
    out.set("noTexts", std::vector<std::string>{});
    out.object("emptyObject");
    out.array("emptyArray");
    // array returns a writer for the new array, through which items and nested objects are added;
    // an object added with nothing set is written as {}.
    auto& list = out.array("list");
    list.add("x");
    list.addObject().set("in", "side");
    list.addObject();
    // Five bytes given with their length; each of the three bytes between a and z is replaced by
    // its own U+FFFD in the expected text.
    out.object("nested").object("deeper").set("bad", std::string("a\xff\xc0\x80z", 5));
    // Setting a key that already exists replaces its value in place: "text" stays the first
    // member.
    out.set("text", "replaced in place");
    EXPECT_EQ(out.text(), "{\n"
                          "  \"text\": \"replaced in place\",\n"
                          "  \"escapes\": \"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xc3\xa9\",\n"
                          "  \"max\": 18446744073709551615,\n"
                          "  \"zero\": 0,\n"
                          "  \"yes\": true,\n"
                          "  \"no\": false,\n"
                          "  \"texts\": [\n"
                          "    \"a\",\n"
                          "    \"\"\n"
                          "  ],\n"
                          "  \"numbers\": [\n"
                          "    1,\n"
                          "    22\n"
                          "  ],\n"
                          "  \"noTexts\": [],\n"
                          "  \"emptyObject\": {},\n"
                          "  \"emptyArray\": [],\n"
                          "  \"list\": [\n"
                          "    \"x\",\n"
                          "    {\n"
                          "      \"in\": \"side\"\n"
                          "    },\n"
                          "    {}\n"
                          "  ],\n"
                          "  \"nested\": {\n"
                          "    \"deeper\": {\n"
                          "      \"bad\": \"a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdz\"\n"
                          "    }\n"
                          "  }\n"
                          "}\n");
    EXPECT_EQ(platform::sim::JsonWriter().text(), "{}\n");
    // On one line, as a file of JSON lines holds it.
    EXPECT_EQ(out.line(), "{\"text\":\"replaced in place\","
                          "\"escapes\":\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xc3\xa9\","
                          "\"max\":18446744073709551615,\"zero\":0,\"yes\":true,\"no\":false,"
                          "\"texts\":[\"a\",\"\"],\"numbers\":[1,22],\"noTexts\":[],\"emptyObject\":{},"
                          "\"emptyArray\":[],\"list\":[\"x\",{\"in\":\"side\"},{}],"
                          "\"nested\":{\"deeper\":{\"bad\":\"a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdz\"}}}\n");
    // An empty writer still makes an object, and line() ends with a newline like text(), so lines
    // can be appended to a JSON-lines file one after another.
    EXPECT_EQ(platform::sim::JsonWriter().line(), "{}\n");
}

TEST(MachineFile, MalformedDescriptionsAreRefusedWithWhereAndWhat)
{
    // Each message is searched for, not matched whole, so a case only needs the part that names
    // where and what.
    const struct {
        const char* json;
        const char* message;
    } cases[] = {
        {"{", "parse error"},
        {"[]", "machine: expected an object"},
        {R"({"devicez": []})", "devicez: unknown key"},
        {R"({"devices": [{"id": "a", "type": "tape"}]})", "devices[0].type: unknown device type \"tape\""},
        {R"({"devices": [{"id": "a", "type": "disk", "colour": 1}]})", "devices[0].colour: unknown key"},
        {R"({"devices": [{"id": "a", "type": "disk"}, {"id": "a", "type": "disk"}]})",
         "devices[1].id: must be a unique"},
        {R"({"devices": [{"id": "a", "type": "disk", "media": {"sectors": -1}}]})",
         "devices[0].media.sectors: expected an unsigned integer"},
        {R"({"devices": [{"id": "a", "type": "disk", "media": {"sectors": 10, "sectorSize": 500}}]})",
         "devices[0].media.sectorSize: must be a power of two"},
        {R"({"devices": [{"id": "a", "type": "disk", "media": {"sectors": 100, "layout": {"style": "mbr",
            "partitions": [{"firstLba": 50, "sectors": 51, "type": 7}]}}}]})",
         "devices[0].media.layout.partitions[0]: lies beyond the end of the media"},
        {R"({"devices": [{"id": "a", "type": "disk", "media": {"sectors": 100, "layout": {"style": "gpt",
            "partitions": [{"firstLba": 1, "sectors": 1, "type": "not-a-guid"}]}}}]})",
         "devices[0].media.layout.partitions[0].type: expected a GUID"},
        {R"({"devices": [{"id": "a", "type": "disk", "media": {"sectors": 100, "layout": {"style": "mbr",
            "partitions": [{"firstLba": 1, "sectors": 1, "type": 256}]}}}]})",
         "partitions[0].type: must be at most 255"},
        {R"({"endpoints": [{"path": "\\\\.\\X", "driver": "disk", "device": "nothing"}]})",
         "endpoints[0].device: no device \"nothing\""},
        {R"({"endpoints": [{"path": "\\\\.\\X", "driver": "floppy"}]})", "endpoints[0].driver: unknown driver"},
        {R"({"registry": {"HKLM": {"A\\\\B": {}}}})", "malformed key path"},
        {R"({"registry": {"HKLM": {"A": {"V": 4294967296}}}})", "must fit 32 bits"},
        {R"({"registry": {"HKLM": {"A": {"V": {"type": 3, "hex": "0g"}}}}})", "hex: expected hexadecimal bytes"},
        {R"({"system": {"files": [{"path": "k", "fileVersion": "1.2.3", "productVersion": "1.2.3.4"}]}})",
         "system.files[0].fileVersion: expected four numbers"},
        {R"({"system": {"files": [{"path": "k", "fileVersion": "1.2.3.4", "productVersion": "1.2.3.65536"}]}})",
         "productVersion: expected four numbers"},
    };
    // Every case must throw, with a message that starts with the name given to fromJson and goes
    // on to the path of the offending member, such as devices[0].media.sectors.
    for (const auto& c : cases) {
        try {
            Machine::fromJson(c.json, "test.json");
            ADD_FAILURE() << "accepted: " << c.json;
        } catch (const MachineError& e) {
            const std::string message = e.what();
            // rfind from position 0 can only match at the start, so this checks a prefix.
            EXPECT_EQ(message.rfind("test.json: ", 0), 0u) << message;
            EXPECT_NE(message.find(c.message), std::string::npos) << message;
        }
    }
}

// A key path of the given depth, "k\\k\\..."; as a JSON text, with its separators escaped.
std::string deepKey(std::size_t levels, bool json = false)
{
    std::string path = "k";
    for (std::size_t i = 1; i < levels; ++i) {
        path += json ? "\\\\k" : "\\k";
    }
    return path;
}

TEST(MachineFile, KeysDeeperThanTheRegistryAllowsAreRefusedAndDeepTreesNeedNoStack)
{
    const TemporaryFolder folder("marlux-sim");
    // One level past the 512 a key may have, and one far past it, where a reader that recursed or
    // copied the path per level would show it.
    for (const std::size_t levels : {513u, 10000u}) {
        const fs::path file = folder.path() / ("deep" + std::to_string(levels) + ".json");
        const std::string json = R"({"registry": {"HKLM": {")" + deepKey(levels, true) + R"(": {"V": 1}}}})";
        writeFile(file, json);
        try {
            // Read through fromFile so that the error is prefixed with the file's path.
            Machine::fromFile(file.string());
            ADD_FAILURE() << levels << " levels accepted";
        } catch (const MachineError& e) {
            const std::string message = e.what();
            // The message shows the start of the key path and elides the rest with ..., so even at
            // 10000 levels it stays under 300 characters.
            EXPECT_EQ(message.rfind(file.string() + ": registry.HKLM[\"k\\k\\", 0), 0u) << message.substr(0, 200);
            EXPECT_NE(message.find("...\"]: a key lies at most 512 levels deep"), std::string::npos)
                << message.substr(0, 200);
            EXPECT_LT(message.size(), 300u);
        }
        // A refused read leaves the file as it was written.
        EXPECT_EQ(readFile(file), json);
    }

    // The deepest key Windows allows is written back and read again.
    const auto deepest = Machine::fromJson(R"({"registry": {"HKLM": {")" + deepKey(512, true) + R"(": {"V": 1}}}})");
    // 512 levels are read; the registry then refuses to create a key one level deeper, answering
    // null.
    ASSERT_NE(deepest->registry().find(deepKey(512)), nullptr);
    EXPECT_EQ(deepest->registry().create(deepKey(513)), nullptr);
    // The deepest key also survives a write and a second read unchanged.
    EXPECT_EQ(Machine::fromJson(deepest->toJson())->toJson(), deepest->toJson());

    // Written and destroyed without a stack frame or a path copy per level.
    Machine built;
    platform::sim::RegistryKey* key = &built.registry().root();
    for (int i = 0; i < 200000; ++i) {
        key = &key->createChild("k");
    }
    key->setValue(platform::sim::RegistryValue::dword("V", 1));
    // In the JSON text each separator of the written key path appears escaped.
    EXPECT_NE(built.toJson().find("k\\\\k\\\\k"), std::string::npos);
}

TEST(MachineFile, ChangesAreWrittenBackAndSeenByAnotherProcess)
{
    const TemporaryFolder folder("marlux-sim");
    const fs::path file = folder.path() / "machine.json";
    writeFile(file, smallMachine);
    // Two machines opened on the same file, as two processes would open it.
    const auto first = Machine::fromFile(file.string());
    const auto second = Machine::fromFile(file.string());
    ASSERT_EQ(setDword(*first, "Written", 5), ERROR_SUCCESS);
    // A successful set writes the file at once.
    EXPECT_NE(readFile(file).find("\"Written\": 5"), std::string::npos);
    EXPECT_TRUE(hasValue(*second, "Written")); // read again before its next call
    // A change of the second builds on the first's, it does not undo it.
    ASSERT_EQ(setDword(*second, "Other", 6), ERROR_SUCCESS);
    const auto third = Machine::fromFile(file.string());
    EXPECT_TRUE(hasValue(*third, "Written"));
    EXPECT_TRUE(hasValue(*third, "Other"));
    // No temporary file named with this process's id is left beside the file after the writes.
    EXPECT_FALSE(fs::exists(file.string() + ".tmp." + std::to_string(::getpid())));
}

TEST(MachineFile, AWriteThatChangesNothingLeavesTheFileAlone)
{
    // The file as a person wrote it: a rewrite would change its spacing and its inode.
    constexpr const char* handWritten = R"({"registry":{"HKLM":{"SOFTWARE\\Test":{"Start":1,"Name":"a"}}}})";
    // rewritten tells whether the set must change the file; a set that leaves the model as it was
    // must not touch the file at all.
    const struct {
        const char* what;
        const char* name;
        DWORD type;
        std::vector<BYTE> data;
        bool rewritten;
    } cases[] = {
        {"the same number", "Start", REG_DWORD, {1, 0, 0, 0}, false},
        {"the same number under another case of its name", "START", REG_DWORD, {1, 0, 0, 0}, false},
        {"the same text", "Name", REG_SZ, {'a', 0}, false},
        {"another number", "Start", REG_DWORD, {2, 0, 0, 0}, true},
        {"the same bytes as another type", "Start", REG_BINARY, {1, 0, 0, 0}, true},
        {"a longer text", "Name", REG_SZ, {'a', 0, 0}, true},
        {"a new value", "Other", REG_DWORD, {1, 0, 0, 0}, true},
    };
    for (const auto& c : cases) {
        const TemporaryFolder folder("marlux-sim");
        const fs::path file = folder.path() / "machine.json";
        writeFile(file, handWritten);
        const auto machine = Machine::fromFile(file.string());
        // The inode before the set: a rewrite replaces the file and gives it a new inode, while an
        // untouched file keeps its old one.
        struct stat before {};
        ASSERT_EQ(::stat(file.c_str(), &before), 0);
        HKEY key = nullptr;
        ASSERT_EQ(machine->regOpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test", 0, KEY_WRITE, &key), ERROR_SUCCESS);
        ASSERT_EQ(machine->regSetValue(key, c.name, c.type, c.data.data(), static_cast<DWORD>(c.data.size())),
                  ERROR_SUCCESS)
            << c.what;
        machine->regCloseKey(key);
        struct stat after {};
        ASSERT_EQ(::stat(file.c_str(), &after), 0);
        // The text and the inode must each change exactly when the case expects a rewrite; value
        // names match without regard to case, so START is the existing Start.
        EXPECT_EQ(c.rewritten, readFile(file) != handWritten) << c.what;
        EXPECT_EQ(c.rewritten, before.st_ino != after.st_ino) << c.what;
        // Either way the machine, read again, holds what was written.
        const auto again = Machine::fromFile(file.string());
        HKEY read = nullptr;
        ASSERT_EQ(again->regOpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test", 0, KEY_READ, &read), ERROR_SUCCESS);
        DWORD type = 0;
        // A 16-byte buffer whose size goes in as the capacity and comes back as the number of
        // bytes returned, which the resize then keeps.
        std::vector<BYTE> data(16);
        auto size = static_cast<DWORD>(data.size());
        ASSERT_EQ(again->regQueryValue(read, c.name, &type, data.data(), &size), ERROR_SUCCESS) << c.what;
        again->regCloseKey(read);
        data.resize(size);
        EXPECT_EQ(c.type, type) << c.what;
        EXPECT_EQ(c.data, data) << c.what;
    }
}

TEST(MachineFile, TextsThatAreNotUtf8AreWrittenBackSafely)
{
    const TemporaryFolder folder("marlux-sim");
    const fs::path file = folder.path() / "machine.json";
    writeFile(file, smallMachine);
    // A REG_SZ whose bytes are not valid UTF-8, and below a value name starting with 0xFF, both to
    // be written to the JSON file and read back.
    const std::vector<BYTE> raw{'a', 0xFF, 0xC0, 0x80, 0}; // invalid and overlong UTF-8
    {
        const auto machine = Machine::fromFile(file.string());
        HKEY key = nullptr;
        ASSERT_EQ(machine->regOpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test", 0, KEY_WRITE, &key), ERROR_SUCCESS);
        EXPECT_EQ(machine->regSetValue(key, "Raw", REG_SZ, raw.data(), static_cast<DWORD>(raw.size())), ERROR_SUCCESS);
        const DWORD one = 1;
        EXPECT_EQ(machine->regSetValue(key, "\xFFName", REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4),
                  ERROR_SUCCESS);
        machine->regCloseKey(key);
    }
    // The file is still a machine, and the text kept its bytes.
    const auto reread = Machine::fromFile(file.string());
    HKEY key = nullptr;
    ASSERT_EQ(reread->regOpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test", 0, KEY_READ, &key), ERROR_SUCCESS);
    std::vector<BYTE> data(16, 0);
    DWORD size = static_cast<DWORD>(data.size());
    DWORD type = 0;
    // The reread value has the same type and the same five bytes, terminating zero included.
    ASSERT_EQ(reread->regQueryValue(key, "Raw", &type, data.data(), &size), ERROR_SUCCESS);
    data.resize(size);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(data, raw);
    reread->regCloseKey(key);

    // Every text keeps its bytes through the machine's JSON, well-formed UTF-8 or not.
    const std::vector<std::vector<BYTE>> texts = {
        {0xC3, 0xA9},
        {0xE2, 0x82, 0xAC},
        {0xF0, 0x9F, 0x98, 0x80},
        {0xED, 0xA0, 0x80},
        {0xF4, 0x90, 0x80, 0x80},
        {0xE0, 0x80, 0x80},
        {0xE2, 0x82},
        {0x80},
        {'o', 'k', 0xFE},
    };
    // Each text is stored as a REG_SZ with a terminating zero added and as the second item of a
    // multi-text; after a write to JSON and a read back, both values must hold the same bytes.
    for (const auto& text : texts) {
        Machine machine;
        auto sz = text;
        sz.push_back(0);
        machine.registry().setValue("K", platform::sim::RegistryValue{"Text", REG_SZ, sz});
        machine.registry().setValue(
            "K", platform::sim::RegistryValue::multiText("Texts", {"a", std::string(text.begin(), text.end())}));
        const auto copy = Machine::fromJson(machine.toJson());
        EXPECT_EQ(copy->registry().find("K")->value("Text")->data, sz) << machine.toJson();
        EXPECT_EQ(copy->registry().find("K")->value("Texts")->data, machine.registry().find("K")->value("Texts")->data)
            << machine.toJson();
    }
}

TEST(MachineFile, ConcurrentWritersLoseNothing)
{
    const TemporaryFolder folder("marlux-sim");
    const fs::path file = folder.path() / "machine.json";
    writeFile(file, smallMachine);
    // Three threads, each with its own machine on one file, set 20 distinct values each; all 60
    // must be in the file afterwards, so each write has to build on the file's current text and
    // not on the machine's older copy.
    constexpr int writers = 3;
    constexpr int valuesEach = 20;
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&file, w] {
            const auto machine = Machine::fromFile(file.string()); // one machine per writer, as per process
            for (int v = 0; v < valuesEach; ++v) {
                // Names of the form w<writer>v<index>, so no two writers set the same value.
                setDword(*machine, ("w" + std::to_string(w) + "v" + std::to_string(v)).c_str(), 1);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const auto result = Machine::fromFile(file.string());
    for (int w = 0; w < writers; ++w) {
        for (int v = 0; v < valuesEach; ++v) {
            EXPECT_TRUE(hasValue(*result, ("w" + std::to_string(w) + "v" + std::to_string(v)).c_str()));
        }
    }
}

TEST(MachineFile, AMalformedFileIsNeverOverwritten)
{
    const TemporaryFolder folder("marlux-sim");
    const fs::path file = folder.path() / "machine.json";
    writeFile(file, "{\"registry\": ");
    // A file that fails to parse is refused at load and left exactly as it was.
    EXPECT_THROW(Machine::fromFile(file.string()), MachineError);
    EXPECT_EQ(readFile(file), "{\"registry\": ");

    // Damaged by someone else while in use: calls fail and the damage stays for a person to see.
    writeFile(file, smallMachine);
    const auto machine = Machine::fromFile(file.string());
    // Damaged after the machine loaded it: the next call reads the file again, fails with
    // ERROR_GEN_FAILURE and writes nothing over it.
    writeFile(file, "{\"registry\": {\"HKLM\": 5}}");
    EXPECT_EQ(setDword(*machine, "Lost", 1), ERROR_GEN_FAILURE);
    EXPECT_EQ(readFile(file), "{\"registry\": {\"HKLM\": 5}}");

    // Removed while in use: calls fail, and the machine does not bring the file back.
    const fs::path removed = folder.path() / "removed.json";
    writeFile(removed, smallMachine);
    const auto orphan = Machine::fromFile(removed.string());
    // Once the file is removed, a failing call does not create it again.
    fs::remove(removed);
    EXPECT_EQ(setDword(*orphan, "Lost", 1), ERROR_GEN_FAILURE);
    EXPECT_FALSE(fs::exists(removed));
}

// A pipe would hang the read, a device never end it, a huge file fill the memory: each is
// refused before a byte is read, and a pipe gets no lock file beside it.
TEST(MachineFile, OnlyARegularFileOfBoundedSizeIsRead)
{
    const TemporaryFolder folder("marlux-sim");
    const fs::path pipe = folder.path() / "pipe.json";
    // A named pipe: opening it for reading would block until a writer came.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const fs::path huge = folder.path() / "huge.json";
    writeFile(huge, smallMachine);
    // One byte over the 64 MiB limit, 67108864 bytes, that the error message names.
    fs::resize_file(huge, 64 * 1024 * 1024 + 1); // sparse, so cheap
    const struct {
        std::string path;
        std::string message;
    } cases[] = {{pipe.string(), ": not a regular file"},
                 {"/dev/zero", ": not a regular file"},
                 {huge.string(), ": larger than 67108864 bytes"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            Machine::fromFile(c.path);
            ADD_FAILURE() << "accepted";
        } catch (const MachineError& e) {
            // The whole message is the path followed by the reason, with nothing else.
            EXPECT_EQ(std::string(e.what()), c.path + c.message);
        }
    }
    // The refusal comes before any lock file would be made beside the path.
    EXPECT_FALSE(fs::exists(pipe.string() + ".lock"));

    // Swapped for a pipe while in use: calls fail, none waits.
    const fs::path file = folder.path() / "machine.json";
    writeFile(file, smallMachine);
    const auto machine = Machine::fromFile(file.string());
    // The pipe replaces the loaded file by rename; the next call must refuse it rather than block
    // reading it.
    fs::rename(pipe, file);
    EXPECT_EQ(setDword(*machine, "Lost", 1), ERROR_GEN_FAILURE);
}

TEST(ProgramMachine, TheStateFileIsCreatedFromTheBuiltInMachineOnFirstUse)
{
    const TemporaryFolder folder("marlux-sim");
    // With MARLUX_MACHINE unset, the program's machine file lies under XDG_STATE_HOME, at
    // marlux/machine.json.
    const ScopedEnvironment noMachine("MARLUX_MACHINE", nullptr);
    const ScopedEnvironment state("XDG_STATE_HOME", folder.path().c_str());
    const fs::path file = folder.path() / "marlux" / "machine.json";
    const MachineInstall restore{nullptr}; // puts back what was installed before
    std::string error;
    // programMachinePath only names the file; the install below creates it.
    EXPECT_EQ(platform::sim::programMachinePath(error), file.string());
    {
        const auto machine = platform::sim::installProgramMachine(error);
        ASSERT_TRUE(machine) << error;
        // On first use the file is a copy of the built-in text, byte for byte.
        EXPECT_EQ(readFile(file), std::string(platform::sim::defaultMachineJson()));
        // A value set on the program machine is written to its file, for the next install to find.
        EXPECT_EQ(setDword(*machine, "Kept", 1, "SOFTWARE\\Microsoft"), ERROR_SUCCESS);
    }
    // The second run keeps what the first wrote.
    const auto again = platform::sim::installProgramMachine(error);
    ASSERT_TRUE(again) << error;
    // The second install reads the existing file instead of copying the built-in one again.
    EXPECT_TRUE(hasValue(*again, "Kept", "SOFTWARE\\Microsoft"));
    const HANDLE disk = CreateFileA("\\\\.\\PhysicalDrive0", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(disk, INVALID_HANDLE_VALUE); // the installed machine is the program's
    CloseHandle(disk);
}

TEST(ProgramMachine, ANamedMachineFileMustExistAndBeWellFormed)
{
    const TemporaryFolder folder("marlux-sim");
    const fs::path file = folder.path() / "given.json";
    const MachineInstall restore{nullptr};
    const ScopedEnvironment named("MARLUX_MACHINE", file.c_str());
    std::string error;
    // A named file that does not exist fails the install with an error naming it, and is not
    // created.
    EXPECT_FALSE(platform::sim::installProgramMachine(error));
    EXPECT_NE(error.find(file.string()), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(file));

    writeFile(file, R"({"devices": [{"id": 5}]})");
    error.clear();
    EXPECT_FALSE(platform::sim::installProgramMachine(error));
    // Well-formed JSON with a malformed description fails too, the error prefixed with the file's
    // path and the member's.
    EXPECT_NE(error.find(file.string() + ": devices[0].type: missing"), std::string::npos) << error;
}

TEST(ProgramMachine, TheRequestLogHoldsTheMachinesLoadThenEveryRequestInOrder)
{
    const TemporaryFolder folder("marlux-sim");
    const fs::path file = folder.path() / "machine.json";
    const fs::path log = folder.path() / "requests.jsonl";
    writeFile(file, R"({"devices": [{"id": "disk0", "type": "disk", "media": {"sectorSize": 512, "sectors": 2048}}],
                        "endpoints": [{"path": "\\\\.\\PhysicalDrive0", "driver": "disk", "device": "disk0"}]})");
    const MachineInstall restore{nullptr};
    const ScopedEnvironment named("MARLUX_MACHINE", file.c_str());
    const ScopedEnvironment logged("MARLUX_REQUEST_LOG", log.c_str());
    std::string error;
    const auto machine = platform::sim::installProgramMachine(error);
    ASSERT_TRUE(machine) << error;
    // Opened by one spelling, logged by the endpoint's own for the control.
    const HANDLE disk = CreateFileA("\\\\.\\physicaldrive0", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(disk, INVALID_HANDLE_VALUE);
    BYTE length[12] = {};
    DWORD returned = 0;
    EXPECT_TRUE(
        DeviceIoControl(disk, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, length, sizeof(length), &returned, nullptr));
    const BYTE input[2] = {0xAB, 0x01};
    // An unknown control code with two bytes of input fails; its log line keeps the input as hex.
    EXPECT_FALSE(
        DeviceIoControl(disk, 0x00220000, const_cast<BYTE*>(input), sizeof(input), nullptr, 0, &returned, nullptr));
    CloseHandle(disk);
    // An open of an endpoint the machine lacks fails, and is logged as the fifth line.
    EXPECT_EQ(CreateFileA("\\\\.\\PhysicalDrive7", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    machine->observeRequests(nullptr); // the file is complete once its writer is gone

    std::istringstream lines(readFile(log));
    std::vector<std::string> texts;
    std::vector<platform::sim::JsonDocument> documents;
    for (std::string line; std::getline(lines, line);) {
        texts.push_back(line);
        documents.push_back(platform::sim::JsonDocument::parse(line, log.string()));
    }
    // Five lines: the machine's load, then the open, the two controls and the failed open, in the
    // order of the calls.
    ASSERT_EQ(documents.size(), 5u);
    const auto load = documents[0].root();
    // Times never go back: the load's start is at most its end, and each request's time is at
    // least the one before it, beginning from the load's end.
    EXPECT_LE(load.number("machineLoadStart"), load.number("machineLoadEnd"));
    std::uint64_t time = load.number("machineLoadEnd");
    for (std::size_t i = 1; i < documents.size(); ++i) {
        EXPECT_GE(documents[i].root().number("time"), time) << i;
        time = documents[i].root().number("time");
    }
    const auto open = documents[1].root();
    const auto control = documents[2].root();
    const auto refused = documents[3].root();
    const auto missing = documents[4].root();
    EXPECT_EQ(open.text("kind"), "open");
    EXPECT_EQ(open.text("path"), "\\\\.\\physicaldrive0");
    // The handle is logged as the integer value of what CreateFileA returned.
    EXPECT_EQ(open.number("handle"), reinterpret_cast<std::uintptr_t>(disk));
    EXPECT_EQ(open.number("code"), GENERIC_READ);
    EXPECT_TRUE(open.boolean("result", false));
    EXPECT_EQ(control.text("kind"), "control");
    EXPECT_EQ(control.text("path"), "\\\\.\\PhysicalDrive0");
    EXPECT_EQ(control.number("handle"), reinterpret_cast<std::uintptr_t>(disk));
    EXPECT_EQ(control.number("code"), IOCTL_DISK_GET_LENGTH_INFO);
    EXPECT_EQ(control.number("outputBytes"), sizeof(length));
    // Eight bytes returned into a 12-byte buffer: GET_LENGTH_INFORMATION holds one 64-bit length,
    // while outputBytes logs the size of the buffer given.
    EXPECT_EQ(control.number("bytesReturned"), 8u);
    EXPECT_TRUE(control.boolean("result", false));
    // The failed control's input appears as hex, and its error is not zero.
    EXPECT_EQ(refused.hex("input"), (std::vector<BYTE>{0xAB, 0x01}));
    EXPECT_FALSE(refused.boolean("result", true));
    EXPECT_NE(refused.number("error"), 0u);
    EXPECT_EQ(missing.text("kind"), "open");
    EXPECT_FALSE(missing.boolean("result", true));

    // Each line as the JSON library writes the same object on one line, which the
    // benchmarks' readers take.
    EXPECT_EQ(texts[0], nlohmann::json({{"machineLoadStart", load.number("machineLoadStart")},
                                        {"machineLoadEnd", load.number("machineLoadEnd")}})
                            .dump());
    for (std::size_t i = 1; i < documents.size(); ++i) {
        const auto line = documents[i].root();
        // nlohmann::json keeps object keys sorted by default, so dump writes them in alphabetical
        // order with no spaces, whatever the order here; each log line must match that text
        // exactly.
        const nlohmann::json same = {{"time", line.number("time")},
                                     {"kind", line.text("kind")},
                                     {"handle", line.number("handle")},
                                     {"path", line.text("path")},
                                     {"code", line.number("code")},
                                     {"input", line.text("input")},
                                     {"offset", line.number("offset")},
                                     {"result", line.boolean("result", false)},
                                     {"error", line.number("error")},
                                     {"bytesReturned", line.number("bytesReturned")},
                                     {"outputBytes", line.number("outputBytes")}};
        line.finish();
        EXPECT_EQ(texts[i], same.dump()) << i;
    }
}

TEST(ProgramMachine, ARequestLogThatCannotBeWrittenStopsTheProgramWithItsName)
{
    const TemporaryFolder folder("marlux-sim");
    const fs::path file = folder.path() / "machine.json";
    // The log's folder does not exist, so the log cannot be opened and the install fails with an
    // error naming the log's path.
    const fs::path log = folder.path() / "absent" / "requests.jsonl";
    writeFile(file, smallMachine);
    const MachineInstall restore{nullptr};
    const ScopedEnvironment named("MARLUX_MACHINE", file.c_str());
    const ScopedEnvironment logged("MARLUX_REQUEST_LOG", log.c_str());
    std::string error;
    EXPECT_FALSE(platform::sim::installProgramMachine(error));
    EXPECT_NE(error.find(log.string() + ": cannot be opened"), std::string::npos) << error;
}

} // namespace
