// File-system paths as the host takes them (internal to the platform layer): the code
// writes Windows separators, the host's are '/'.
#pragma once

#include <string>

namespace platform::win32 {

inline std::string hostPath(const char* path)
{
    std::string result(path);
    for (auto& c : result) {
        if (c == '\\') {
            c = '/';
        }
    }
    return result;
}

// A host path in UTF-16, as the W functions give names. The host's names are UTF-8 (the
// code page's text); a byte that is none comes as a lone surrogate (U+DC80 to U+DCFF),
// which a Windows name may hold and no code page can: such a name never passes for
// another.
std::u16string wideOfHostPath(const std::string& path);

} // namespace platform::win32
