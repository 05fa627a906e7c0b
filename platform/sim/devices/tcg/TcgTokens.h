// The TCG Core token stream as the simulated TPer reads and writes it: atoms, lists,
// named values and method calls. Written apart from the host's codec, so that the two
// check each other.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/Types.h"

namespace platform::sim::tcg {

using Uid = std::array<BYTE, 8>;

namespace control {
constexpr BYTE StartList = 0xF0;
constexpr BYTE EndList = 0xF1;
constexpr BYTE StartName = 0xF2;
constexpr BYTE EndName = 0xF3;
constexpr BYTE Call = 0xF8;
constexpr BYTE EndOfData = 0xF9;
constexpr BYTE EndOfSession = 0xFA;
constexpr BYTE Empty = 0xFF;
} // namespace control

// One value of a parameter list.
struct Value {
    enum class Kind { Integer, Bytes, List, Name };
    Kind kind = Kind::Integer;
    std::uint64_t integer = 0; // Integer; a signed atom keeps its two's-complement bits
    std::vector<BYTE> bytes;   // Bytes
    std::vector<Value> items;  // List: the elements; Name: the name, then the value
};

// A method call as it arrived: Call, invoking UID, method UID, the parameter list, End
// of Data and the status list; or the lone End of Session token.
struct MethodCall {
    bool endOfSession = false;
    Uid invokingUid{};
    Uid methodUid{};
    std::vector<Value> parameters;
    std::vector<std::uint64_t> statusList;
};

// Reads a payload as one method call. Empty tokens are skipped; every atom must lie in
// the payload, lists and names must close, and nesting is bounded. On failure problem
// says why.
std::optional<MethodCall> parseMethodCall(const BYTE* payload, std::size_t size, std::string& problem);

// The value named `name` among a parameter list's named values; null when absent.
const Value* namedValue(const std::vector<Value>& parameters, std::uint64_t name);

// Builds a token stream.
class TokenWriter {
public:
    void control(BYTE token) { bytes_.push_back(token); }
    void integer(std::uint64_t value);
    void byteSequence(const BYTE* data, std::size_t size);
    void byteSequence(const std::vector<BYTE>& data) { byteSequence(data.data(), data.size()); }
    void uid(const Uid& value) { byteSequence(value.data(), value.size()); }
    // A method's end: End of Data and the status list [status, 0, 0].
    void status(BYTE status);
    void empty(std::size_t count) { bytes_.insert(bytes_.end(), count, control::Empty); }

    const std::vector<BYTE>& bytes() const { return bytes_; }

private:
    std::vector<BYTE> bytes_;
};

} // namespace platform::sim::tcg
