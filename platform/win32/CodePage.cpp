/*
 * Implements MultiByteToWideChar and WideCharToMultiByte with CP_ACP read as UTF-8, plus a lenient
 * widening of host paths, on top of small UTF-8 and UTF-16 encoders and a strict UTF-8 decoder.
 * widen drives the decoding and leaves each undecodable byte to a caller-supplied policy: U+FFFD
 * or failure for the Win32 call, a lone low surrogate for host paths. Both Win32 calls build the
 * whole result in a string first, and handOut then applies the shared length, buffer and error
 * rules.
 */
#include "platform/win32/CodePage.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/win32/Errors.h"
#include "platform/win32/HostPaths.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// The code point that starts at text[at] and its length in bytes; nothing for a sequence
// that is no UTF-8 (overlong, a surrogate, past U+10FFFF, or cut short).
std::optional<char32_t> decodeUtf8(const unsigned char* text, std::size_t count, std::size_t at, std::size_t& length)
{
    const unsigned char lead = text[at];
    if (lead < 0x80) {
        length = 1;
        return lead;
    }
    // The second byte's range rules out the overlong forms, the surrogates and what lies
    // past U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    char32_t value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        // After E0 the second byte must be A0 or more, since below that is overlong (under
        // U+0800). After ED it must be 9F at most, which keeps out U+D800 to U+DFFF.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        // After F0 the second byte must be 90 or more, which excludes overlong four-byte forms.
        // After F4 it must be 8F at most, which stops at U+10FFFF.
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        // Leads 0x80 to 0xC1 (continuation bytes and overlong two-byte forms) and 0xF5 and above
        // end here.
        return std::nullopt;
    }
    // The length is checked before any trailing byte is read, so a sequence cut off at the end of
    // the input fails without reading past count.
    if (count - at < length || text[at + 1] < low || text[at + 1] > high) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (!isContinuation(text[at + i])) {
            return std::nullopt;
        }
        // Six bits come from each trailing byte: E2 82 AC starts at 2, becomes 0x82, then 0x20AC.
        value = value << 6 | (text[at + i] & 0x3F);
    }
    return value;
}

void appendUtf16(std::u16string& out, char32_t value)
{
    if (value < 0x10000) {
        out.push_back(static_cast<char16_t>(value));
        return;
    }
    // U+1F600 less 0x10000 is 0xF600, which gives the pair D83D then DE00.
    value -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (value >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (value & 0x3FF)));
}

void appendUtf8(std::string& out, char32_t value)
{
    if (value < 0x80) {
        out.push_back(static_cast<char>(value));
    } else if (value < 0x800) {
        out.push_back(static_cast<char>(0xC0 | value >> 6));
        out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
    } else if (value < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | value >> 12));
        out.push_back(static_cast<char>(0x80 | (value >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | value >> 18));
        out.push_back(static_cast<char>(0x80 | (value >> 12 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (value >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
    }
}

// Appends count bytes of UTF-8 to wide; false when invalid ends the conversion. A byte
// that starts no UTF-8 sequence goes to invalid, which appends what stands for it and
// answers whether to go on.
template <typename Invalid>
bool widen(const unsigned char* bytes, std::size_t count, std::u16string& wide, Invalid invalid)
{
    for (std::size_t at = 0; at < count;) {
        std::size_t length = 1;
        const std::optional<char32_t> value = decodeUtf8(bytes, count, at, length);
        if (!value) {
            if (!invalid(wide, bytes[at])) {
                return false;
            }
            // Only the failing byte is skipped, so a cut-short E2 82 yields two replacements, one
            // per byte.
            at += 1;
            continue;
        }
        appendUtf16(wide, *value);
        at += length;
    }
    return true;
}

// The number of units a source of count units holds (-1: up to and with its zero); 0 for
// a count the functions refuse.
template <typename Unit>
std::size_t sourceLength(const Unit* source, int count)
{
    if (count == -1) {
        std::size_t length = 0;
        while (source[length] != 0) {
            ++length;
        }
        // The zero is counted, so its conversion is written too and included in the returned
        // length.
        return length + 1;
    }
    // 0 and counts below -1 give 0, which both callers reject with ERROR_INVALID_PARAMETER.
    return count > 0 ? static_cast<std::size_t>(count) : 0;
}

// Hands the converted text out as the functions do: its length when room is 0, the text
// when it fits, ERROR_INSUFFICIENT_BUFFER when it does not.
template <typename Unit, typename Text>
int handOut(const Text& text, Unit* destination, int room)
{
    // The result's length goes back as an int, so a longer result cannot be reported.
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Room 0 is a size query, and destination is not touched.
    if (room == 0) {
        return static_cast<int>(text.size());
    }
    // Nothing is copied unless the whole text fits.
    if (destination == nullptr || static_cast<std::size_t>(room) < text.size()) {
        SetLastError(destination == nullptr ? ERROR_INVALID_PARAMETER : ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::copy(text.begin(), text.end(), destination);
    return static_cast<int>(text.size());
}

} // namespace

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int multiByteCount, LPWSTR wideChar,
                        int wideCharCount)
{
    if (codePage != CP_ACP || multiByte == nullptr || wideCharCount < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if ((flags & ~MB_ERR_INVALID_CHARS) != 0) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    const std::size_t count = sourceLength(multiByte, multiByteCount);
    if (count == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Strict mode stops at the first undecodable byte; otherwise each such byte becomes U+FFFD.
    const bool strict = (flags & MB_ERR_INVALID_CHARS) != 0;
    std::u16string wide;
    const bool converted = widen(reinterpret_cast<const unsigned char*>(multiByte), count, wide,
                                 [strict](std::u16string& out, unsigned char) {
                                     appendUtf16(out, kReplacement);
                                     return !strict;
                                 });
    if (!converted) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    return handOut(wide, wideChar, wideCharCount);
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wideChar, int wideCharCount, LPSTR multiByte,
                        int multiByteCount, LPCSTR defaultChar, LPBOOL usedDefaultChar)
{
    if (codePage != CP_ACP || wideChar == nullptr || multiByteCount < 0 || defaultChar != nullptr ||
        usedDefaultChar != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (flags != 0) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    const std::size_t count = sourceLength(wideChar, wideCharCount);
    if (count == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string bytes;
    for (std::size_t at = 0; at < count; ++at) {
        const char16_t unit = wideChar[at];
        // A high surrogate followed by a low one is one code point: D83D DE00 gives U+1F600,
        // written as F0 9F 98 80.
        if (unit >= 0xD800 && unit <= 0xDBFF && at + 1 < count && wideChar[at + 1] >= 0xDC00 &&
            wideChar[at + 1] <= 0xDFFF) {
            appendUtf8(bytes, 0x10000 + (static_cast<char32_t>(unit - 0xD800) << 10) + (wideChar[at + 1] - 0xDC00));
            ++at;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            appendUtf8(bytes, kReplacement);
        } else {
            appendUtf8(bytes, unit);
        }
    }
    return handOut(bytes, multiByte, multiByteCount);
}

std::u16string platform::win32::wideOfHostPath(const std::string& path)
{
    std::u16string wide;
    // Every byte that is not UTF-8 becomes the lone low surrogate 0xDC00 | byte (0xFF gives
    // U+DCFF), so widening never fails and the byte's value is kept.
    widen(reinterpret_cast<const unsigned char*>(path.data()), path.size(), wide,
          [](std::u16string& out, unsigned char byte) {
              out.push_back(static_cast<char16_t>(0xDC00 | byte));
              return true;
          });
    return wide;
}
