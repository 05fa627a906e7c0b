// Reading and writing machine descriptions (the format is described in
// platform/sim/README.md). Every problem is reported with where it is
// ("devices[1].media.sectors: ...") so a hand-written machine file is easy to fix.
// The JSON library itself stays inside Json.cpp: models and drivers see only the
// reader and the writer below.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/Types.h"

namespace platform::sim {

// A machine description that cannot be used.
class MachineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class JsonReader;

// A parsed JSON text, which the readers of its objects refer to.
class JsonDocument {
public:
    // Throws MachineError "<origin>: <problem>" when the text is not JSON.
    static JsonDocument parse(std::string_view text, const std::string& origin);
    JsonDocument(JsonDocument&&) noexcept;
    JsonDocument& operator=(JsonDocument&&) noexcept;
    ~JsonDocument();

    // The top-level object, with an empty place; throws MachineError when it is not one.
    JsonReader root() const;

private:
    JsonDocument();
    std::unique_ptr<nlohmann::ordered_json> value_;
};

// A checked view of one JSON object. Every key that is read is remembered; finish()
// refuses the keys nobody read, so a misspelt key is an error rather than a silent default.
// A reader refers to its document, which must outlive it.
class JsonReader {
public:
    enum class Kind { Null, Boolean, Number, Text, Array, Object };

    const std::string& where() const { return where_; }
    bool has(std::string_view key) const;
    // Every key, in the order of the text; listing them reads none.
    std::vector<std::string> keys() const;
    Kind kind(std::string_view key) const;

    std::string text(std::string_view key) const;
    std::string text(std::string_view key, const std::string& fallback) const;
    std::uint64_t number(std::string_view key, std::uint64_t max = UINT64_MAX) const;
    std::uint64_t number(std::string_view key, std::uint64_t max, std::uint64_t fallback) const;
    bool boolean(std::string_view key, bool fallback) const;
    std::vector<BYTE> hex(std::string_view key) const;
    GUID guid(std::string_view key) const;
    std::vector<std::string> texts(std::string_view key) const;
    // An array of numbers, each at most max.
    std::vector<std::uint64_t> numbers(std::string_view key, std::uint64_t max) const;
    JsonReader object(std::string_view key) const;
    // The elements of an array of objects; an absent key gives none.
    std::vector<JsonReader> objects(std::string_view key) const;

    // Refuses the keys that were never read.
    void finish() const;
    [[noreturn]] void fail(const std::string& problem) const;
    [[noreturn]] void fail(std::string_view key, const std::string& problem) const;

private:
    friend class JsonDocument;
    JsonReader(const nlohmann::ordered_json& value, std::string where);
    const nlohmann::ordered_json& member(std::string_view key) const;

    const nlohmann::ordered_json* value_;
    std::string where_;
    std::shared_ptr<std::set<std::string, std::less<>>> read_;
};

// One JSON object or array being written. Members keep the order they were first set in;
// setting a key again replaces its value in place. Children are owned by their parent and
// stay where they are while more members are added.
class JsonWriter {
public:
    JsonWriter();
    JsonWriter(JsonWriter&&) noexcept;
    JsonWriter& operator=(JsonWriter&&) noexcept;
    ~JsonWriter();

    // Members of an object.
    void set(std::string_view key, std::string_view text);
    void set(std::string_view key, const char* text) { set(key, std::string_view(text)); }
    void set(std::string_view key, const std::string& text) { set(key, std::string_view(text)); }
    void set(std::string_view key, std::uint64_t number);
    void set(std::string_view key, std::uint32_t number) { set(key, std::uint64_t{number}); }
    void set(std::string_view key, std::uint16_t number) { set(key, std::uint64_t{number}); }
    void set(std::string_view key, std::uint8_t number) { set(key, std::uint64_t{number}); }
    void set(std::string_view key, bool value);
    void set(std::string_view key, const std::vector<std::string>& texts);
    void set(std::string_view key, const std::vector<std::uint64_t>& numbers);
    JsonWriter& object(std::string_view key);
    JsonWriter& array(std::string_view key);

    // Elements of an array.
    void add(std::string_view text);
    JsonWriter& addObject();

    // The text of the whole tree, indented, with a final newline. Texts that are not
    // UTF-8 (a device's or the program's bytes) are written with replacement characters.
    std::string text() const;
    // The same on one line, with nothing between its parts: a line of a file of JSON lines.
    std::string line() const;

private:
    struct Node;
    friend struct Node;
    explicit JsonWriter(bool array);
    std::unique_ptr<Node> node_;
};

// Text helpers shared by the machine's parts. Case folding is ASCII only.
std::string toLowerAscii(std::string_view text);
bool equalsIgnoreCase(std::string_view a, std::string_view b);
// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF): only such bytes can be written as a JSON text unchanged.
bool isUtf8(std::string_view text);
std::string toHex(const BYTE* data, std::size_t size);
bool parseHex(std::string_view text, std::vector<BYTE>& bytes);
bool parseGuid(std::string_view text, GUID& guid);
std::string formatGuid(const GUID& guid);

} // namespace platform::sim
