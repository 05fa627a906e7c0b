/*
 * Holds the machine's registry as a tree of keys with typed values, read from and written to the
 * HKLM object of a machine file. Paths are split on backslashes and matched case-insensitively,
 * one key level per component, with create bounded by maxRegistryDepth. On save, saveKeys walks
 * the tree depth-first and writes each key that has values, or each leaf, under its full path.
 * writeRegistryValue picks a text, number or array form when the bytes allow it and a type-and-hex
 * object otherwise, and readRegistryValue turns each form back into the same bytes.
 */
#include "platform/sim/services/Registry.h"

#include <algorithm>
#include <cstring>

#include "platform/win32/Registry.h"

namespace platform::sim {

namespace {

// An empty REG_SZ stored as one zero byte passes and is written as an empty text; no data at all
// does not.
bool isPlainText(const RegistryValue& value)
{
    // One terminating zero and none before it, and bytes a JSON text keeps as they are.
    return !value.data.empty() && value.data.back() == 0 &&
           std::memchr(value.data.data(), 0, value.data.size() - 1) == nullptr &&
           isUtf8(std::string_view(reinterpret_cast<const char*>(value.data.data()), value.data.size() - 1));
}

// Passes only a list of non-empty UTF-8 texts, each ended by a zero, plus the list's final zero:
// "a\0b\0\0" fills texts with "a" and "b", and exactly two zero bytes pass as the empty list.
bool isPlainMultiText(const RegistryValue& value, std::vector<std::string>& texts)
{
    const auto& data = value.data;
    if (data.size() < 2 || data[data.size() - 1] != 0 || data[data.size() - 2] != 0) {
        return false;
    }
    std::string current;
    // The loop stops before the list's final zero, so the zero at size-2 always ends the last text
    // and current is empty afterwards.
    for (std::size_t i = 0; i + 1 < data.size(); ++i) {
        if (data[i] == 0) {
            if (current.empty()) {
                // A zero after an empty current is an empty text or an extra terminator; "a\0\0\0"
                // fails here.
                return i + 2 == data.size() && texts.empty(); // only the empty list ends this way
            }
            if (!isUtf8(current)) {
                return false;
            }
            texts.push_back(std::move(current));
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    return true;
}

} // namespace

void writeRegistryValue(const RegistryValue& value, JsonWriter& out)
{
    // Writing the data without its last byte is exact because isPlainText ensured that byte is the
    // only zero; the text case of readRegistryValue adds it back.
    if (value.type == REG_SZ && isPlainText(value)) {
        out.set(value.name, std::string_view(reinterpret_cast<const char*>(value.data.data()), value.data.size() - 1));
        return;
    }
    // Only exactly four bytes take the number form; a REG_DWORD of another length falls through to
    // hex.
    if (value.type == REG_DWORD && value.data.size() == 4) {
        DWORD number = 0;
        std::memcpy(&number, value.data.data(), 4);
        out.set(value.name, number);
        return;
    }
    std::vector<std::string> texts;
    // The empty list passes isPlainMultiText but is written in the typed form, like any value that
    // fits no plain form.
    if (value.type == REG_MULTI_SZ && isPlainMultiText(value, texts) && !texts.empty()) {
        out.set(value.name, texts);
        return;
    }
    JsonWriter& typed = out.object(value.name);
    typed.set("type", value.type);
    typed.set("hex", toHex(value.data.data(), value.data.size()));
}

RegistryValue readRegistryValue(const JsonReader& values, const std::string& name)
{
    switch (values.kind(name)) {
    case JsonReader::Kind::Text:
        return RegistryValue::text(name, values.text(name));
    case JsonReader::Kind::Number:
        // A number above UINT32_MAX is rejected rather than truncated.
        if (values.number(name) > UINT32_MAX) {
            values.fail(name, "a REG_DWORD value must fit 32 bits");
        }
        return RegistryValue::dword(name, static_cast<DWORD>(values.number(name)));
    case JsonReader::Kind::Array: {
        const auto texts = values.texts(name);
        // An empty text would put two zeros in a row, which reads as the end of a REG_MULTI_SZ
        // list, so arrays holding one are rejected.
        if (std::any_of(texts.begin(), texts.end(), [](const std::string& text) { return text.empty(); })) {
            values.fail(name, "a REG_MULTI_SZ value is an array of non-empty texts");
        }
        return RegistryValue::multiText(name, texts);
    }
    case JsonReader::Kind::Object: {
        const JsonReader typed = values.object(name);
        RegistryValue value;
        value.name = name;
        value.type = static_cast<DWORD>(typed.number("type", UINT32_MAX));
        value.data = typed.hex("hex");
        typed.finish();
        return value;
    }
    default:
        values.fail(name, "expected a text, a number, an array of texts or {\"type\", \"hex\"}");
    }
}

namespace {

// Writes every key that has values, or no subkeys, under its full path; derived keys are
// left out with their subtrees. Depth-first with
// an explicit stack and one path buffer: stack and memory grow with the depth, not more.
void saveKeys(const RegistryKey& root, JsonWriter& out)
{
    struct Level {
        const RegistryKey* key;
        std::size_t next;       // the next child to visit
        std::size_t pathLength; // of the path buffer before this key's name was added
    };
    std::string path;
    std::vector<Level> stack{{&root, 0, 0}};
    while (!stack.empty()) {
        // level is not used after the push_back below, which may move the stack's elements.
        Level& level = stack.back();
        // Once all children are done, the path is cut back to its length before this key's name
        // was added; for the root that empties it.
        if (level.next == level.key->children().size()) {
            path.resize(level.pathLength);
            stack.pop_back();
            continue;
        }
        const RegistryKey& child = *level.key->children()[level.next++];
        // A derived key is not pushed, so none of its subtree is written.
        if (child.derived()) {
            continue;
        }
        const std::size_t length = path.size();
        if (!path.empty()) {
            path += '\\';
        }
        path += child.name();
        // A key with subkeys but no values is left out because load recreates it from its
        // descendants' paths: if SOFTWARE holds only Vendor, which has a value, only
        // "SOFTWARE\Vendor" is written.
        if (!child.values().empty() || child.children().empty()) {
            JsonWriter& values = out.object(path);
            for (const auto& value : child.values()) {
                writeRegistryValue(value, values);
            }
        }
        // The child is visited next, depth-first, and its length restores the path when it is
        // popped.
        stack.push_back(Level{&child, 0, length});
    }
}

} // namespace

RegistryValue RegistryValue::text(std::string name, std::string_view value)
{
    // "ab" is stored as 'a', 'b', 0.
    RegistryValue result{std::move(name), REG_SZ, {value.begin(), value.end()}};
    result.data.push_back(0);
    return result;
}

RegistryValue RegistryValue::dword(std::string name, DWORD value)
{
    // The four bytes are in host byte order, the order writeRegistryValue reads back.
    RegistryValue result{std::move(name), REG_DWORD, std::vector<BYTE>(4)};
    std::memcpy(result.data.data(), &value, 4);
    return result;
}

RegistryValue RegistryValue::multiText(std::string name, const std::vector<std::string>& values)
{
    RegistryValue result{std::move(name), REG_MULTI_SZ, {}};
    for (const auto& text : values) {
        result.data.insert(result.data.end(), text.begin(), text.end());
        result.data.push_back(0);
    }
    // The list's final zero; an empty list gets a second one, giving the two zero bytes
    // isPlainMultiText takes as the empty list. {"a","b"} gives "a\0b\0\0".
    result.data.push_back(0);
    if (values.empty()) {
        result.data.push_back(0);
    }
    return result;
}

RegistryValue RegistryValue::binary(std::string name, std::vector<BYTE> value)
{
    return RegistryValue{std::move(name), REG_BINARY, std::move(value)};
}

RegistryKey::~RegistryKey()
{
    // Each key hands its children to the work list before it is destroyed, so no destructor
    // recurses and a chain thousands of keys deep is freed without deep recursion.
    std::vector<std::unique_ptr<RegistryKey>> pending = std::move(children_);
    while (!pending.empty()) {
        std::unique_ptr<RegistryKey> key = std::move(pending.back());
        pending.pop_back();
        for (auto& child : key->children_) {
            pending.push_back(std::move(child));
        }
        key->children_.clear();
    }
}

RegistryKey* RegistryKey::child(std::string_view name)
{
    for (auto& child : children_) {
        // Case-insensitive; the first match in insertion order wins.
        if (equalsIgnoreCase(child->name(), name)) {
            return child.get();
        }
    }
    return nullptr;
}

const RegistryKey* RegistryKey::child(std::string_view name) const
{
    return const_cast<RegistryKey*>(this)->child(name);
}

RegistryKey& RegistryKey::createChild(std::string_view name)
{
    // An existing child in any case is returned; a new one keeps the spelling given here.
    if (auto* existing = child(name)) {
        return *existing;
    }
    children_.push_back(std::make_unique<RegistryKey>(std::string(name)));
    return *children_.back();
}

const RegistryValue* RegistryKey::value(std::string_view name) const
{
    for (const auto& value : values_) {
        if (equalsIgnoreCase(value.name, name)) {
            return &value;
        }
    }
    return nullptr;
}

bool RegistryKey::setValue(RegistryValue value)
{
    for (auto& existing : values_) {
        if (equalsIgnoreCase(existing.name, value.name)) {
            // Identical type and bytes return false and change nothing; a replaced value keeps the
            // name spelling stored first.
            if (existing.type == value.type && existing.data == value.data) {
                return false;
            }
            existing.type = value.type;
            existing.data = std::move(value.data);
            return true;
        }
    }
    values_.push_back(std::move(value));
    return true;
}

bool splitRegistryPath(std::string_view path, std::vector<std::string>& components)
{
    components.clear();
    // The empty path names the root and has no components.
    if (path.empty()) {
        return true;
    }
    // One trailing backslash is dropped: "A\B\" gives {"A","B"}.
    if (path.back() == '\\') {
        path.remove_suffix(1);
    }
    std::size_t start = 0;
    for (;;) {
        const auto end = path.find('\\', start);
        const auto component = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // A leading, doubled or second trailing backslash yields an empty component and fails the
        // whole path, possibly with components partly filled.
        if (component.empty()) {
            return false;
        }
        components.emplace_back(component);
        if (end == std::string_view::npos) {
            return true;
        }
        start = end + 1;
    }
}

RegistryKey* Registry::find(std::string_view path)
{
    std::vector<std::string> components;
    if (!splitRegistryPath(path, components)) {
        return nullptr;
    }
    RegistryKey* key = &root_;
    for (const auto& component : components) {
        key = key->child(component);
        if (key == nullptr) {
            return nullptr;
        }
    }
    return key;
}

const RegistryKey* Registry::find(std::string_view path) const
{
    return const_cast<Registry*>(this)->find(path);
}

RegistryKey* Registry::create(std::string_view path)
{
    std::vector<std::string> components;
    // Malformed or too-deep paths give null and create nothing.
    if (!splitRegistryPath(path, components) || components.size() > maxRegistryDepth) {
        return nullptr;
    }
    RegistryKey* key = &root_;
    for (const auto& component : components) {
        key = &key->createChild(component);
    }
    return key;
}

void Registry::setValue(std::string_view path, RegistryValue value)
{
    // A value whose path create rejects is dropped without notice.
    if (auto* key = create(path)) {
        key->setValue(std::move(value));
    }
}

void Registry::load(const JsonReader& registry)
{
    // The tree is emptied first, so earlier keys are gone even when HKLM is absent.
    root_ = RegistryKey();
    if (!registry.has("HKLM")) {
        registry.finish();
        return;
    }
    const JsonReader hklm = registry.object("HKLM");
    registry.finish();
    for (const auto& path : hklm.keys()) {
        std::vector<std::string> components;
        // The empty path is checked on its own because splitRegistryPath accepts it as the root.
        if (path.empty() || !splitRegistryPath(path, components)) {
            hklm.fail(path, "malformed key path");
        }
        if (components.size() > maxRegistryDepth) {
            hklm.fail(path, "a key lies at most " + std::to_string(maxRegistryDepth) + " levels deep");
        }
        if (hklm.kind(path) != JsonReader::Kind::Object) {
            hklm.fail(path, "expected an object of values");
        }
        const JsonReader values = hklm.object(path);
        // The checks above cover both cases in which create returns null. Paths differing only in
        // case land in one key, and a later value replaces an earlier one of the same name.
        RegistryKey* key = create(path);
        for (const auto& name : values.keys()) {
            key->setValue(readRegistryValue(values, name));
        }
    }
}

void Registry::save(JsonWriter& out) const
{
    saveKeys(root_, out.object("HKLM"));
}

} // namespace platform::sim
