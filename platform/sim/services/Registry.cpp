#include "platform/sim/services/Registry.h"

#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/win32/Registry.h"

namespace platform::sim {

namespace {

bool isPlainText(const RegistryValue& value)
{
    // One terminating zero and none before it, and bytes a JSON text keeps as they are.
    return !value.data.empty() && value.data.back() == 0 &&
           std::memchr(value.data.data(), 0, value.data.size() - 1) == nullptr &&
           isUtf8(std::string_view(reinterpret_cast<const char*>(value.data.data()), value.data.size() - 1));
}

bool isPlainMultiText(const RegistryValue& value, std::vector<std::string>& texts)
{
    const auto& data = value.data;
    if (data.size() < 2 || data[data.size() - 1] != 0 || data[data.size() - 2] != 0) {
        return false;
    }
    std::string current;
    for (std::size_t i = 0; i + 1 < data.size(); ++i) {
        if (data[i] == 0) {
            if (current.empty()) {
                return i + 2 == data.size() && texts.empty();  // only the empty list ends this way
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

Json valueToJson(const RegistryValue& value)
{
    if (value.type == REG_SZ && isPlainText(value)) {
        return std::string(reinterpret_cast<const char*>(value.data.data()), value.data.size() - 1);
    }
    if (value.type == REG_DWORD && value.data.size() == 4) {
        DWORD number = 0;
        std::memcpy(&number, value.data.data(), 4);
        return number;
    }
    std::vector<std::string> texts;
    if (value.type == REG_MULTI_SZ && isPlainMultiText(value, texts) && !texts.empty()) {
        return texts;
    }
    Json result = Json::object();
    result["type"] = value.type;
    result["hex"] = toHex(value.data.data(), value.data.size());
    return result;
}

RegistryValue valueFromJson(const std::string& name, const Json& json, const std::string& where)
{
    if (json.is_string()) {
        return RegistryValue::text(name, json.get<std::string>());
    }
    if (json.is_number_unsigned() || (json.is_number_integer() && json.get<std::int64_t>() >= 0)) {
        const auto number = json.get<std::uint64_t>();
        if (number > UINT32_MAX) {
            throw MachineError(where + ": a REG_DWORD value must fit 32 bits");
        }
        return RegistryValue::dword(name, static_cast<DWORD>(number));
    }
    if (json.is_array()) {
        std::vector<std::string> texts;
        for (const auto& element : json) {
            if (!element.is_string() || element.get<std::string>().empty()) {
                throw MachineError(where + ": a REG_MULTI_SZ value is an array of non-empty texts");
            }
            texts.push_back(element.get<std::string>());
        }
        return RegistryValue::multiText(name, texts);
    }
    if (json.is_object()) {
        const JsonReader reader(json, where);
        RegistryValue value;
        value.name = name;
        value.type = static_cast<DWORD>(reader.number("type", UINT32_MAX));
        value.data = reader.hex("hex");
        reader.finish();
        return value;
    }
    throw MachineError(where + ": expected a text, a number, an array of texts or {\"type\", \"hex\"}");
}

// Writes every key that has values, or no subkeys, under its full path. Depth-first with
// an explicit stack and one path buffer: stack and memory grow with the depth, not more.
void saveKeys(const RegistryKey& root, Json& out)
{
    struct Level {
        const RegistryKey* key;
        std::size_t next;        // the next child to visit
        std::size_t pathLength;  // of the path buffer before this key's name was added
    };
    std::string path;
    std::vector<Level> stack{{&root, 0, 0}};
    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.next == level.key->children().size()) {
            path.resize(level.pathLength);
            stack.pop_back();
            continue;
        }
        const RegistryKey& child = *level.key->children()[level.next++];
        const std::size_t length = path.size();
        if (!path.empty()) {
            path += '\\';
        }
        path += child.name();
        if (!child.values().empty() || child.children().empty()) {
            Json values = Json::object();
            for (const auto& value : child.values()) {
                values[value.name] = valueToJson(value);
            }
            out[path] = std::move(values);
        }
        stack.push_back(Level{&child, 0, length});
    }
}

// A key path shortened for a message: a file may hold very long ones.
std::string shownKey(const std::string& path)
{
    constexpr std::size_t shown = 64;
    return path.size() <= shown ? path : path.substr(0, shown) + "...";
}

}  // namespace

RegistryValue RegistryValue::text(std::string name, std::string_view value)
{
    RegistryValue result{std::move(name), REG_SZ, {value.begin(), value.end()}};
    result.data.push_back(0);
    return result;
}

RegistryValue RegistryValue::dword(std::string name, DWORD value)
{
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

void RegistryKey::setValue(RegistryValue value)
{
    for (auto& existing : values_) {
        if (equalsIgnoreCase(existing.name, value.name)) {
            existing.type = value.type;
            existing.data = std::move(value.data);
            return;
        }
    }
    values_.push_back(std::move(value));
}

bool splitRegistryPath(std::string_view path, std::vector<std::string>& components)
{
    components.clear();
    if (path.empty()) {
        return true;
    }
    if (path.back() == '\\') {
        path.remove_suffix(1);
    }
    std::size_t start = 0;
    for (;;) {
        const auto end = path.find('\\', start);
        const auto component = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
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
    if (auto* key = create(path)) {
        key->setValue(std::move(value));
    }
}

void Registry::load(const JsonReader& registry)
{
    root_ = RegistryKey();
    if (!registry.has("HKLM")) {
        registry.finish();
        return;
    }
    const JsonReader hklm = registry.object("HKLM");
    registry.finish();
    for (const auto& item : hklm.json().items()) {
        const std::string where = hklm.where() + "[\"" + shownKey(item.key()) + "\"]";
        std::vector<std::string> components;
        if (item.key().empty() || !splitRegistryPath(item.key(), components)) {
            throw MachineError(where + ": malformed key path");
        }
        if (components.size() > maxRegistryDepth) {
            throw MachineError(where + ": a key lies at most " + std::to_string(maxRegistryDepth) +
                               " levels deep");
        }
        RegistryKey* key = create(item.key());
        if (!item.value().is_object()) {
            throw MachineError(where + ": expected an object of values");
        }
        for (const auto& value : item.value().items()) {
            key->setValue(valueFromJson(value.key(), value.value(), where + "[\"" + value.key() + "\"]"));
        }
    }
}

Json Registry::save() const
{
    Json keys = Json::object();
    saveKeys(root_, keys);
    Json result = Json::object();
    result["HKLM"] = std::move(keys);
    return result;
}

}  // namespace platform::sim
