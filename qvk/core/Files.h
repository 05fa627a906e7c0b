#pragma once

#include "platform/win32/Types.h"
#include "qvk/core/Payload.h"

#include <filesystem>
#include <optional>
#include <string>

namespace qvk::core::files {

// A file name reaches the system's A functions as text in its ANSI code page, and the
// file system holds it in UTF-16. The standard library's narrow text of a path is UTF-8
// on Windows (and it reads narrow text by yet another rule), so a name crosses between
// the two only through these.

// The path a text of the code page names; nothing when the text is none.
std::optional<std::filesystem::path> pathOfAnsi(const std::string& text);

// A path as text of the code page. Not exact when the code page cannot hold every
// character of it: the text, a stand-in in place of each character lost, then names
// another file or none, and only shows the name.
struct AnsiName {
    std::string text;
    bool exact = false;
};
AnsiName ansiOfPath(const std::filesystem::path& path);
// A name in UTF-16, as the W functions give it.
using WideText = std::basic_string<WCHAR>;
// The same for such a name.
AnsiName ansiOfWide(const WideText& wide);

// The paths below are text of the code page; one that is not names no file.

// The whole file; a payload without storage when it cannot be opened or read, is not a
// regular file (a folder, a pipe, a device), has no room in memory, or is 4 GiB or
// larger (beyond a payload's 32-bit size).
Payload readFile(const std::string& path);
// True when path names a regular file that opens for reading.
bool isReadable(const std::string& path);
// Appends the payload's bytes (the file is created when missing); false when the
// file did not open, the payload has no storage or the write failed.
bool appendToFile(const std::string& path, const Payload& payload);

} // namespace qvk::core::files
