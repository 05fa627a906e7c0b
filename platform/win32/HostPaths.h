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

} // namespace platform::win32
