// Reading and writing machine descriptions. Every problem is reported with where it is
// ("devices[1].media.sectors: ...") so a hand-written machine file is easy to fix.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/win32/Types.h"

namespace platform::sim {

using Json = nlohmann::ordered_json;

// A machine description that cannot be used.
class MachineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A checked view of one JSON object. Every key that is read is remembered; finish()
// refuses the keys nobody read, so a misspelt key is an error rather than a silent default.
class JsonReader {
public:
    JsonReader(const Json& value, std::string where);

    const std::string& where() const { return where_; }
    const Json& json() const { return *value_; }
    bool has(std::string_view key) const;

    std::string text(std::string_view key) const;
    std::string text(std::string_view key, const std::string& fallback) const;
    std::uint64_t number(std::string_view key, std::uint64_t max = UINT64_MAX) const;
    std::uint64_t number(std::string_view key, std::uint64_t max, std::uint64_t fallback) const;
    bool boolean(std::string_view key, bool fallback) const;
    std::vector<BYTE> hex(std::string_view key) const;
    GUID guid(std::string_view key) const;
    std::vector<std::string> texts(std::string_view key) const;
    JsonReader object(std::string_view key) const;
    // The elements of an array of objects; an absent key gives none.
    std::vector<JsonReader> objects(std::string_view key) const;

    // Refuses the keys that were never read.
    void finish() const;
    [[noreturn]] void fail(const std::string& problem) const;
    [[noreturn]] void fail(std::string_view key, const std::string& problem) const;

private:
    const Json& member(std::string_view key) const;
    const Json* value_;
    std::string where_;
    std::shared_ptr<std::set<std::string, std::less<>>> read_;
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

}  // namespace platform::sim
