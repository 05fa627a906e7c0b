/*
 * Serves the registry calls through handles on a Registry tree. open resolves a parent handle and
 * a subkey path, then stores the keys' names from the root under a fresh handle number with the
 * requested rights. query, set and enumerate turn that handle back into a key through keyOfHandle
 * on each call. Because an open key is kept as names rather than as a pointer, a key removed after
 * opening is reported as ERROR_KEY_DELETED. HKEY_LOCAL_MACHINE is never in the map: it always
 * means the root and needs no open.
 */
#include "platform/sim/services/RegistryKeys.h"

#include <cstring>

#include "platform/win32/Errors.h"

namespace platform::sim {

// HKEY_LOCAL_MACHINE skips the rights check. Any other handle must hold every bit of needed, so
// querying through a handle opened with only KEY_SET_VALUE gives ERROR_ACCESS_DENIED.
RegistryKey* RegistryKeys::keyOfHandle(Registry& registry, HKEY key, REGSAM needed, LSTATUS& status) const
{
    if (key == HKEY_LOCAL_MACHINE) {
        status = ERROR_SUCCESS;
        return &registry.root();
    }
    const auto open = keys_.find(reinterpret_cast<ULONG_PTR>(key));
    if (open == keys_.end()) {
        status = ERROR_INVALID_HANDLE;
        return nullptr;
    }
    if ((open->second.access & needed) != needed) {
        status = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    // The stored names are walked from the root on every call, so a key removed since open, at any
    // level of its path, ends the walk.
    RegistryKey* target = &registry.root();
    for (const auto& component : open->second.components) {
        target = target->child(component);
        if (target == nullptr) {
            status = ERROR_KEY_DELETED;
            return nullptr;
        }
    }
    status = ERROR_SUCCESS;
    return target;
}

std::string RegistryKeys::pathOf(HKEY key, LPCSTR subKey) const
{
    std::string path;
    // An open key contributes its as-created names, while subKey is appended as written: a handle
    // on SOFTWARE\Foo with subKey bar gives SOFTWARE\Foo\bar.
    if (key != HKEY_LOCAL_MACHINE) {
        const auto open = keys_.find(reinterpret_cast<ULONG_PTR>(key));
        if (open == keys_.end()) {
            return {};
        }
        for (const auto& component : open->second.components) {
            path += (path.empty() ? "" : "\\") + component;
        }
    }
    if (subKey != nullptr && subKey[0] != '\0') {
        // Two appends, not a prepend to a temporary: GCC 12 takes that for an overlapping copy.
        path += path.empty() ? "" : "\\";
        path += subKey;
    }
    return path;
}

LSTATUS RegistryKeys::open(Registry& registry, HKEY key, LPCSTR subKey, REGSAM samDesired, PHKEY result,
                           HandleNumbers& handles)
{
    std::vector<std::string> components;
    if (key == HKEY_LOCAL_MACHINE) {
        // the root of the tree
    } else if (const auto open = keys_.find(reinterpret_cast<ULONG_PTR>(key)); open != keys_.end()) {
        components = open->second.components;
    } else if (key == HKEY_CLASSES_ROOT || key == HKEY_CURRENT_USER || key == HKEY_USERS) {
        return ERROR_FILE_NOT_FOUND; // hives the machine does not model
    } else {
        return ERROR_INVALID_HANDLE;
    }
    std::vector<std::string> more;
    if (!splitRegistryPath(subKey == nullptr ? std::string_view() : std::string_view(subKey), more)) {
        return ERROR_BAD_PATHNAME;
    }
    RegistryKey* target = &registry.root();
    std::vector<std::string> canonical;
    components.insert(components.end(), more.begin(), more.end());
    for (const auto& component : components) {
        target = target->child(component);
        if (target == nullptr) {
            return ERROR_FILE_NOT_FOUND;
        }
        // Each key's own name is kept rather than the caller's spelling, since child() matches
        // without regard to ASCII case.
        canonical.push_back(target->name());
    }
    // A handle number is drawn only once the whole path exists, so a failed open adds nothing to
    // the map.
    const HANDLE handle = handles.next();
    keys_[reinterpret_cast<ULONG_PTR>(handle)] = OpenKey{std::move(canonical), samDesired};
    *result = static_cast<HKEY>(handle);
    return ERROR_SUCCESS;
}

LSTATUS RegistryKeys::close(HKEY key)
{
    // The root was never opened, so closing it does nothing. An unknown or already closed handle
    // gives ERROR_INVALID_HANDLE.
    if (key == HKEY_LOCAL_MACHINE) {
        return ERROR_SUCCESS;
    }
    return keys_.erase(reinterpret_cast<ULONG_PTR>(key)) == 0 ? ERROR_INVALID_HANDLE : ERROR_SUCCESS;
}

LSTATUS RegistryKeys::query(Registry& registry, HKEY key, LPCSTR valueName, LPDWORD type, LPBYTE data,
                            LPDWORD dataSize) const
{
    if (data != nullptr && dataSize == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    LSTATUS status = ERROR_SUCCESS;
    const RegistryKey* target = keyOfHandle(registry, key, KEY_QUERY_VALUE, status);
    if (target == nullptr) {
        return status;
    }
    // A null or empty name selects the key's default value.
    const RegistryValue* value = target->value(valueName == nullptr ? "" : valueName);
    if (value == nullptr) {
        return ERROR_FILE_NOT_FOUND;
    }
    const auto size = static_cast<DWORD>(value->data.size());
    if (type != nullptr) {
        *type = value->type;
    }
    if (data == nullptr) {
        if (dataSize != nullptr) {
            *dataSize = size;
        }
        return ERROR_SUCCESS;
    }
    // A short buffer gets nothing copied but learns the size: room 2 for a 4-byte value returns
    // ERROR_MORE_DATA with *dataSize 4.
    if (*dataSize < size) {
        *dataSize = size;
        return ERROR_MORE_DATA;
    }
    if (size > 0) {
        std::memcpy(data, value->data.data(), size);
    }
    *dataSize = size;
    return ERROR_SUCCESS;
}

LSTATUS RegistryKeys::set(Registry& registry, HKEY key, LPCSTR valueName, DWORD type, const BYTE* data, DWORD dataSize,
                          bool& changed)
{
    changed = false;
    if (data == nullptr && dataSize != 0) {
        return ERROR_NOACCESS;
    }
    LSTATUS status = ERROR_SUCCESS;
    RegistryKey* target = keyOfHandle(registry, key, KEY_SET_VALUE, status);
    if (target == nullptr) {
        return status;
    }
    // Derived keys refuse writes even through a handle that holds KEY_SET_VALUE.
    if (target->derived()) {
        return ERROR_ACCESS_DENIED;
    }
    RegistryValue value{valueName == nullptr ? std::string() : std::string(valueName), type, {}};
    if (dataSize > 0) {
        value.data.assign(data, data + dataSize);
    }
    changed = target->setValue(std::move(value));
    return ERROR_SUCCESS;
}

LSTATUS RegistryKeys::enumerate(Registry& registry, HKEY key, DWORD index, LPSTR name, LPDWORD nameLength) const
{
    LSTATUS status = ERROR_SUCCESS;
    const RegistryKey* target = keyOfHandle(registry, key, KEY_ENUMERATE_SUB_KEYS, status);
    if (target == nullptr) {
        return status;
    }
    if (index >= target->children().size()) {
        return ERROR_NO_MORE_ITEMS;
    }
    const std::string& child = target->children()[index]->name();
    // The room must include the zero while the result excludes it: a 4-character name needs 5 and
    // returns 4. When the name does not fit, *nameLength is left as it was.
    if (*nameLength <= child.size()) {
        return ERROR_MORE_DATA;
    }
    std::memcpy(name, child.c_str(), child.size() + 1);
    *nameLength = static_cast<DWORD>(child.size());
    return ERROR_SUCCESS;
}

} // namespace platform::sim
