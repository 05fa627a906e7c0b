// The registry calls on the machine's tree: keys opened by handle with their rights, values
// read and written. Each operation has the contract of the Win32 function it serves.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/sim/core/Handles.h"
#include "platform/sim/services/Registry.h"
#include "platform/win32/Registry.h"

namespace platform::sim {

class RegistryKeys {
public:
    LSTATUS open(Registry& registry, HKEY key, LPCSTR subKey, REGSAM samDesired, PHKEY result, HandleNumbers& handles);
    LSTATUS close(HKEY key);
    LSTATUS query(Registry& registry, HKEY key, LPCSTR valueName, LPDWORD type, LPBYTE data, LPDWORD dataSize) const;
    // changed tells whether the tree now differs (false for a value written as it was).
    LSTATUS set(Registry& registry, HKEY key, LPCSTR valueName, DWORD type, const BYTE* data, DWORD dataSize,
                bool& changed);
    LSTATUS enumerate(Registry& registry, HKEY key, DWORD index, LPSTR name, LPDWORD nameLength) const;

    // The path below HKEY_LOCAL_MACHINE that a call on key and subKey names, as given
    // (faults are matched against it); empty when the key is not an open one.
    std::string pathOf(HKEY key, LPCSTR subKey = nullptr) const;

private:
    struct OpenKey {
        std::vector<std::string> components; // from the root of HKEY_LOCAL_MACHINE
        REGSAM access = 0;
    };
    RegistryKey* keyOfHandle(Registry& registry, HKEY key, REGSAM needed, LSTATUS& status) const;

    std::map<ULONG_PTR, OpenKey> keys_;
};

} // namespace platform::sim
