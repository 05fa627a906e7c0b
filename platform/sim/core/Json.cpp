/*
 * Reads the machine file through nlohmann's ordered JSON and writes it back with a writer of its
 * own. JsonDocument owns the parsed tree and hands out JsonReader views. Each reader records the
 * keys its getters touch, so finish() can reject keys that nothing read. Every failure becomes a
 * MachineError that names its place as where.key or where["key"]. JsonWriter keeps members in
 * insertion order and emits the text the library would dump, either indented or on one line. The
 * remaining helpers cover ASCII case, UTF-8 checks, hex bytes and GUID text.
 */
#include "platform/sim/core/Json.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <type_traits>
#include <variant>

namespace platform::sim {

using Json = nlohmann::ordered_json;

namespace {

// "where.key", or where["key"] for a key that is not a plain name (a registry path);
// very long keys are shortened, since a file may hold them.
std::string keyWhere(const std::string& where, std::string_view key)
{
    // A plain name uses only ASCII letters, digits and '_'. An empty key is not plain.
    const bool plain = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
    if (plain) {
        // For example, where "drives[0]" with key "size" gives drives[0].size, and an empty where
        // gives just size.
        return where.empty() ? std::string(key) : where + "." + std::string(key);
    }
    constexpr std::size_t shown = 64;
    // A non-plain key longer than 64 characters keeps its first 64, followed by "...".
    const std::string name = key.size() <= shown ? std::string(key) : std::string(key.substr(0, shown)) + "...";
    return where + "[\"" + name + "\"]";
}

// Gives the value of one hex digit in either case, or -1 for any other character.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

JsonDocument::JsonDocument() = default;
JsonDocument::JsonDocument(JsonDocument&&) noexcept = default;
JsonDocument& JsonDocument::operator=(JsonDocument&&) noexcept = default;
JsonDocument::~JsonDocument() = default;

// Library parse errors are rethrown as MachineError, prefixed with origin.
JsonDocument JsonDocument::parse(std::string_view text, const std::string& origin)
{
    JsonDocument document;
    try {
        document.value_ = std::make_unique<Json>(Json::parse(text.begin(), text.end()));
    } catch (const nlohmann::json::exception& e) {
        throw MachineError(origin + ": " + e.what());
    }
    return document;
}

JsonReader JsonDocument::root() const
{
    // The root has an empty where, so its failures are reported under "machine".
    return JsonReader(*value_, "");
}

// Copies of a reader share one read set. Each reader built by this constructor starts a fresh set,
// so every nested object keeps its own record. Any value that is not an object fails at once.
JsonReader::JsonReader(const Json& value, std::string where)
    : value_(&value), where_(std::move(where)), read_(std::make_shared<std::set<std::string, std::less<>>>())
{
    if (!value.is_object()) {
        fail("expected an object");
    }
}

// has alone does not mark the key as read. Only member does, so a key that is only tested still
// counts as unknown in finish.
bool JsonReader::has(std::string_view key) const
{
    return value_->find(std::string(key)) != value_->end();
}

std::vector<std::string> JsonReader::keys() const
{
    std::vector<std::string> result;
    for (const auto& item : value_->items()) {
        result.push_back(item.key());
    }
    return result;
}

JsonReader::Kind JsonReader::kind(std::string_view key) const
{
    // Asking for a key's kind counts as reading it. A missing key fails.
    const Json& value = member(key);
    if (value.is_boolean()) {
        return Kind::Boolean;
    }
    if (value.is_number()) {
        return Kind::Number;
    }
    if (value.is_string()) {
        return Kind::Text;
    }
    if (value.is_array()) {
        return Kind::Array;
    }
    if (value.is_object()) {
        return Kind::Object;
    }
    return Kind::Null;
}

const Json& JsonReader::member(std::string_view key) const
{
    const auto found = value_->find(std::string(key));
    if (found == value_->end()) {
        fail(key, "missing");
    }
    read_->emplace(key);
    return *found;
}

std::string JsonReader::text(std::string_view key) const
{
    const Json& value = member(key);
    if (!value.is_string()) {
        fail(key, "expected a text");
    }
    return value.get<std::string>();
}

std::string JsonReader::text(std::string_view key, const std::string& fallback) const
{
    return has(key) ? text(key) : fallback;
}

std::uint64_t JsonReader::number(std::string_view key, std::uint64_t max) const
{
    const Json& value = member(key);
    // Accepts unsigned and non-negative signed integers and rejects floats and negatives. For
    // example, 3 passes, while -1 and 2.5 fail. max is inclusive.
    if (!value.is_number_unsigned() && !(value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
        fail(key, "expected an unsigned integer");
    }
    const auto result = value.get<std::uint64_t>();
    if (result > max) {
        fail(key, "must be at most " + std::to_string(max));
    }
    return result;
}

std::uint64_t JsonReader::number(std::string_view key, std::uint64_t max, std::uint64_t fallback) const
{
    return has(key) ? number(key, max) : fallback;
}

bool JsonReader::boolean(std::string_view key, bool fallback) const
{
    if (!has(key)) {
        return fallback;
    }
    const Json& value = member(key);
    if (!value.is_boolean()) {
        fail(key, "expected true or false");
    }
    return value.get<bool>();
}

std::vector<BYTE> JsonReader::hex(std::string_view key) const
{
    std::vector<BYTE> bytes;
    // A missing key or a non-text value fails inside text before the hex check.
    if (!parseHex(text(key), bytes)) {
        fail(key, "expected hexadecimal bytes");
    }
    return bytes;
}

GUID JsonReader::guid(std::string_view key) const
{
    GUID result = {};
    if (!parseGuid(text(key), result)) {
        fail(key, "expected a GUID such as 01234567-89AB-CDEF-0123-456789ABCDEF");
    }
    return result;
}

std::vector<std::string> JsonReader::texts(std::string_view key) const
{
    const Json& value = member(key);
    if (!value.is_array()) {
        fail(key, "expected an array of texts");
    }
    std::vector<std::string> result;
    for (const auto& element : value) {
        if (!element.is_string()) {
            fail(key, "expected an array of texts");
        }
        result.push_back(element.get<std::string>());
    }
    return result;
}

std::vector<std::uint64_t> JsonReader::numbers(std::string_view key, std::uint64_t max) const
{
    const Json& value = member(key);
    if (!value.is_array()) {
        fail(key, "expected an array of numbers");
    }
    std::vector<std::uint64_t> result;
    for (const auto& element : value) {
        // The array fails on its first element that is not an unsigned number or exceeds max.
        if (!element.is_number_unsigned() || element.get<std::uint64_t>() > max) {
            fail(key, "expected an array of numbers up to " + std::to_string(max));
        }
        result.push_back(element.get<std::uint64_t>());
    }
    return result;
}

JsonReader JsonReader::object(std::string_view key) const
{
    const Json& value = member(key);
    if (!value.is_object()) {
        fail(key, "expected an object");
    }
    // The child reader keeps its own read set, so its unknown keys are caught only by a finish
    // call on that child.
    return JsonReader(value, keyWhere(where_, key));
}

std::vector<JsonReader> JsonReader::objects(std::string_view key) const
{
    std::vector<JsonReader> result;
    // Unlike object, a missing key gives an empty list instead of a failure.
    if (!has(key)) {
        return result;
    }
    const Json& value = member(key);
    if (!value.is_array()) {
        fail(key, "expected an array");
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
        // Each element's place is numbered, such as drives[2], so a failure points at the element.
        result.push_back(JsonReader(value[i], keyWhere(where_, key) + "[" + std::to_string(i) + "]"));
    }
    return result;
}

// Checks only this reader's own keys. Nested objects are checked by their own finish.
void JsonReader::finish() const
{
    for (const auto& item : value_->items()) {
        if (read_->find(item.key()) == read_->end()) {
            fail(item.key(), "unknown key");
        }
    }
}

// A failure with no key names the reader's place, or "machine" at the root.
void JsonReader::fail(const std::string& problem) const
{
    throw MachineError((where_.empty() ? std::string("machine") : where_) + ": " + problem);
}

void JsonReader::fail(std::string_view key, const std::string& problem) const
{
    throw MachineError(keyWhere(where_, key) + ": " + problem);
}

namespace {

// A JSON text in quotes, escaped as the JSON library escapes it, in one pass over an ASCII
// text. Text that is not UTF-8 is left to the library, which places its replacement
// characters.
void writeText(std::string& out, std::string_view text)
{
    // The start is remembered so the non-UTF-8 fallback can drop what was already appended.
    const std::size_t start = out.size();
    out += '"';
    std::size_t plain = 0;
    bool checked = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The whole-text check runs once, at the first byte of 0x80 or above. Later high bytes are
        // copied unchanged.
        if (c >= 0x80 && !checked) {
            // Most texts are ASCII: the whole text is checked only when it is not.
            if (!isUtf8(text)) {
                out.resize(start);
                out += Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
                return;
            }
            checked = true;
        }
        // Runs of ordinary bytes are not copied one at a time. plain marks where the pending run
        // begins, and the run is flushed before each escape and at the end.
        if (c >= 0x20 && c != '"' && c != '\\') {
            continue;
        }
        out.append(text.substr(plain, i - plain));
        plain = i + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default: {
            static constexpr char digits[] = "0123456789abcdef";
            out += "\\u00";
            out += digits[c >> 4];
            out += digits[c & 0xF];
        }
        }
    }
    out.append(text.substr(plain));
    out += '"';
}

void writeScalar(std::string& out, const std::string& text)
{
    writeText(out, text);
}

void writeScalar(std::string& out, std::uint64_t number)
{
    char digits[24];
    // 24 characters hold any 64-bit value, whose largest needs 20 digits.
    const auto end = std::to_chars(std::begin(digits), std::end(digits), number).ptr;
    out.append(digits, end);
}

void writeScalar(std::string& out, bool value)
{
    out += value ? "true" : "false";
}

// count elements, each written by element(index) on a line of its own, indented two spaces
// a level, or (compact) one after the other; an empty list on one line.
template <typename WriteElement>
void writeList(std::string& out, std::size_t depth, bool compact, bool array, std::size_t count,
               const WriteElement& element)
{
    out += array ? '[' : '{';
    if (compact) {
        for (std::size_t index = 0; index < count; ++index) {
            if (index != 0) {
                out += ',';
            }
            element(index);
        }
    } else if (count != 0) {
        for (std::size_t index = 0; index < count; ++index) {
            out += index == 0 ? "\n" : ",\n";
            out.append(2 * (depth + 1), ' ');
            element(index);
        }
        out += '\n';
        out.append(2 * depth, ' ');
    }
    out += array ? ']' : '}';
}

} // namespace

// A writer's tree node. A member holds either a scalar, a list of scalars, or a nested writer that
// the node owns.
struct JsonWriter::Node {
    using Value = std::variant<std::string, std::uint64_t, bool, std::vector<std::string>, std::vector<std::uint64_t>,
                               std::unique_ptr<JsonWriter>>;

    bool array = false;
    std::vector<std::pair<std::string, Value>> members; // an array's have empty names

    // Setting a key again replaces its value in place, so the key keeps the position of its first
    // setting. Arrays have no named members, and asking for one throws.
    Value& slot(std::string_view key)
    {
        if (array) {
            throw std::logic_error("a JSON array has no named members");
        }
        for (auto& member : members) {
            if (member.first == key) {
                return member.second;
            }
        }
        // A new key is appended at the end, so members are written in the order they were first
        // set.
        return members.emplace_back(std::string(key), Value{}).second;
    }

    Value& element()
    {
        if (!array) {
            throw std::logic_error("a JSON object has no unnamed elements");
        }
        return members.emplace_back(std::string(), Value{}).second;
    }

    // Whatever the slot held is replaced by an empty writer. The returned reference stays valid
    // until that slot is set again or the parent is destroyed.
    static JsonWriter& child(Value& value, bool array)
    {
        value = std::unique_ptr<JsonWriter>(new JsonWriter(array));
        return *std::get<std::unique_ptr<JsonWriter>>(value);
    }

    // The text the JSON library's dump(2, ' ', false, replace) gives for the same tree (or,
    // compact, its dump(-1, ...)), written directly: the machine file is rewritten after
    // every call that changes it, and building the library's tree first cost twenty times
    // the writing. The writer's tree is as deep as the code that built it, never as deep as
    // input.
    void write(std::string& out, std::size_t depth, bool compact) const
    {
        // Object members write their quoted name, then ": ", or ":" when compact. Array elements
        // write only their value.
        writeList(out, depth, compact, array, members.size(), [&](std::size_t index) {
            const auto& [name, value] = members[index];
            if (!array) {
                writeText(out, name);
                out += compact ? ":" : ": ";
            }
            std::visit(
                [&](const auto& v) {
                    using Kind = std::decay_t<decltype(v)>;
                    if constexpr (std::is_same_v<Kind, std::unique_ptr<JsonWriter>>) {
                        // A nested writer is written one level deeper, so its members indent two
                        // more spaces.
                        v->node_->write(out, depth + 1, compact);
                    } else if constexpr (std::is_same_v<Kind, std::vector<std::string>> ||
                                         std::is_same_v<Kind, std::vector<std::uint64_t>>) {
                        // Lists of texts or numbers are written as arrays at the next depth.
                        writeList(out, depth + 1, compact, true, v.size(),
                                  [&](std::size_t k) { writeScalar(out, v[k]); });
                    } else {
                        writeScalar(out, v);
                    }
                },
                value);
        });
    }
};

JsonWriter::JsonWriter() : JsonWriter(false) {}
JsonWriter::JsonWriter(bool array) : node_(std::make_unique<Node>())
{
    node_->array = array;
}
JsonWriter::JsonWriter(JsonWriter&&) noexcept = default;
JsonWriter& JsonWriter::operator=(JsonWriter&&) noexcept = default;
JsonWriter::~JsonWriter() = default;

void JsonWriter::set(std::string_view key, std::string_view text)
{
    node_->slot(key) = std::string(text);
}
void JsonWriter::set(std::string_view key, std::uint64_t number)
{
    node_->slot(key) = number;
}
void JsonWriter::set(std::string_view key, bool value)
{
    node_->slot(key) = value;
}
void JsonWriter::set(std::string_view key, const std::vector<std::string>& texts)
{
    node_->slot(key) = texts;
}
void JsonWriter::set(std::string_view key, const std::vector<std::uint64_t>& numbers)
{
    node_->slot(key) = numbers;
}
JsonWriter& JsonWriter::object(std::string_view key)
{
    return Node::child(node_->slot(key), false);
}
JsonWriter& JsonWriter::array(std::string_view key)
{
    return Node::child(node_->slot(key), true);
}
void JsonWriter::add(std::string_view text)
{
    node_->element() = std::string(text);
}
JsonWriter& JsonWriter::addObject()
{
    return Node::child(node_->element(), false);
}

std::string JsonWriter::text() const
{
    std::string out;
    node_->write(out, 0, false);
    // The indented text and the compact line both end with a newline. For example, the compact
    // line reads {"a":1,"b":[2,3]} followed by a newline.
    out += '\n';
    return out;
}

std::string JsonWriter::line() const
{
    std::string out;
    node_->write(out, 0, true);
    out += '\n';
    return out;
}

// Only A to Z change. Other bytes, non-ASCII ones included, are copied unchanged.
std::string toLowerAscii(std::string_view text)
{
    std::string result(text);
    for (auto& c : result) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return result;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b)
{
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // The four-iterator std::equal returns false for texts of different lengths.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [&](char x, char y) { return lower(x) == lower(y); });
}

// The lead byte sets the sequence length and narrows the range of the first continuation byte. E0
// needs A0 to BF (no overlong forms), ED needs 80 to 9F (no surrogates), F0 needs 90 to BF, and F4
// needs 80 to 8F. C0, C1, F5 and above, and stray continuation bytes are rejected. For example, C3
// A9 passes and ED A0 80 fails.
bool isUtf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;  // no overlong form
            high = lead == 0xED ? 0x9F : 0xBF; // no surrogate
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF; // nothing past U+10FFFF
        } else {
            return false;
        }
        // A sequence cut off at the end of the text fails.
        if (text.size() - i < length) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

// Writes two lowercase digits a byte. For example, 0x0A 0xFF gives "0aff".
std::string toHex(const BYTE* data, std::size_t size)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string result;
    result.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        result += digits[data[i] >> 4];
        result += digits[data[i] & 0x0F];
    }
    return result;
}

// Spaces are skipped anywhere, even between the two digits of one byte, so "0a ff" and "0 aff"
// both give 0x0A 0xFF. An odd number of digits fails. On failure, bytes is left unchanged.
bool parseHex(std::string_view text, std::vector<BYTE>& bytes)
{
    std::vector<BYTE> result;
    int high = -1;
    for (const char c : text) {
        if (c == ' ') {
            continue; // bytes may be grouped for reading
        }
        const int digit = hexDigit(c);
        if (digit < 0) {
            return false;
        }
        if (high < 0) {
            high = digit;
        } else {
            result.push_back(static_cast<BYTE>(high << 4 | digit));
            high = -1;
        }
    }
    if (high >= 0) {
        return false;
    }
    bytes = std::move(result);
    return true;
}

bool parseGuid(std::string_view text, GUID& guid)
{
    // Braces are optional and are stripped only when both are present around 36 characters.
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
        text = text.substr(1, 36);
    }
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') {
        return false;
    }
    std::vector<BYTE> bytes;
    std::string digits;
    for (const char c : text) {
        if (c != '-') {
            digits += c;
        }
    }
    if (!parseHex(digits, bytes) || bytes.size() != 16) {
        return false;
    }
    // Data1 to Data3 are read most significant digit first, and Data4 takes the last eight bytes
    // in order. For example, 01234567-89AB-CDEF-0123-456789ABCDEF gives Data1 0x01234567, Data2
    // 0x89AB, Data3 0xCDEF and Data4 01 23 45 67 89 AB CD EF.
    guid.Data1 = static_cast<DWORD>(bytes[0]) << 24 | static_cast<DWORD>(bytes[1]) << 16 |
                 static_cast<DWORD>(bytes[2]) << 8 | bytes[3];
    guid.Data2 = static_cast<WORD>(bytes[4] << 8 | bytes[5]);
    guid.Data3 = static_cast<WORD>(bytes[6] << 8 | bytes[7]);
    for (std::size_t i = 0; i < 8; ++i) {
        guid.Data4[i] = bytes[8 + i];
    }
    return true;
}

// Writes the form parseGuid reads, in uppercase and without braces. The 36 characters and the
// terminator fit in 40.
std::string formatGuid(const GUID& guid)
{
    char text[40];
    std::snprintf(text, sizeof(text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", guid.Data1, guid.Data2,
                  guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                  guid.Data4[6], guid.Data4[7]);
    return text;
}

} // namespace platform::sim
