// The registry of the simulated machine: the HKEY_LOCAL_MACHINE tree. Key and value names
// keep the case they were created with and are found without regard to ASCII case.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sim/core/Json.h"
#include "platform/win32/Types.h"

namespace platform::sim {

struct RegistryValue {
    std::string name; // empty: the key's default value
    DWORD type = 0;
    std::vector<BYTE> data;

    static RegistryValue text(std::string name, std::string_view value);                      // REG_SZ
    static RegistryValue dword(std::string name, DWORD value);                                // REG_DWORD
    static RegistryValue multiText(std::string name, const std::vector<std::string>& values); // REG_MULTI_SZ
    static RegistryValue binary(std::string name, std::vector<BYTE> value);                   // REG_BINARY
};

// The deepest a key may lie below HKEY_LOCAL_MACHINE, as on Windows.
inline constexpr std::size_t maxRegistryDepth = 512;

class RegistryKey {
public:
    explicit RegistryKey(std::string name = {}) : name_(std::move(name)) {}
    // Frees the subtree level by level, so no depth of keys can exhaust the stack.
    ~RegistryKey();
    RegistryKey(RegistryKey&&) = default;
    RegistryKey& operator=(RegistryKey&&) = default;

    const std::string& name() const { return name_; }
    RegistryKey* child(std::string_view name);
    const RegistryKey* child(std::string_view name) const;
    RegistryKey& createChild(std::string_view name);
    const std::vector<std::unique_ptr<RegistryKey>>& children() const { return children_; }

    const RegistryValue* value(std::string_view name) const;
    // False when the key already held this value with this type and these bytes: then
    // nothing changed (the name keeps the case it was created with either way).
    bool setValue(RegistryValue value);
    const std::vector<RegistryValue>& values() const { return values_; }

    // A key the machine derives from its device tree: never saved to the machine file, and
    // not writable by the program (as such keys belong to the system on Windows).
    bool derived() const { return derived_; }
    void setDerived() { derived_ = true; }

private:
    std::string name_;
    bool derived_ = false;
    std::vector<std::unique_ptr<RegistryKey>> children_;
    std::vector<RegistryValue> values_;
};

class Registry {
public:
    // A path is relative to HKEY_LOCAL_MACHINE, components separated by "\"; one
    // trailing "\" is allowed. Returns null when a key on the way does not exist.
    RegistryKey* find(std::string_view path);
    const RegistryKey* find(std::string_view path) const;
    // Creates the missing keys on the way; a malformed path, or one deeper than
    // maxRegistryDepth, gives null.
    RegistryKey* create(std::string_view path);
    void setValue(std::string_view path, RegistryValue value);
    RegistryKey& root() { return root_; }

    // The "registry" object of a machine file (platform/sim/README.md).
    void load(const JsonReader& registry);
    void save(JsonWriter& registry) const;

private:
    RegistryKey root_;
};

// One value in the machine-file form (platform/sim/README.md).
RegistryValue readRegistryValue(const JsonReader& values, const std::string& name);
void writeRegistryValue(const RegistryValue& value, JsonWriter& out);

// Splits a registry path into its components; false for a malformed path (empty
// components other than one trailing separator).
bool splitRegistryPath(std::string_view path, std::vector<std::string>& components);

} // namespace platform::sim
