// Text between the ANSI code page of the A functions (the host's UTF-8 here) and UTF-16.
#include <functional>
#include <string>

#include "platform/win32/CodePage.h"
#include "platform/win32/Errors.h"

namespace {

// The wide text of bytes, or the last error when the conversion fails.
struct Wide {
    std::u16string text;
    DWORD error = 0;
};

// Converts in two passes. The first call passes no buffer and size 0, so it only returns the
// length in UTF-16 units. The second call fills a string of exactly that length. Clearing the last
// error first means a captured error comes from this conversion and not from an earlier call.
Wide toWide(const std::string& bytes, DWORD flags)
{
    SetLastError(0);
    const int length = MultiByteToWideChar(CP_ACP, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    // Zero means the conversion failed, for example on an invalid byte when MB_ERR_INVALID_CHARS
    // is set. An empty input also gives zero, because the refusals test shows an empty source is
    // rejected with ERROR_INVALID_PARAMETER.
    if (length == 0) {
        return {u"", GetLastError()};
    }
    // The size is counted in UTF-16 units, not characters. The four-byte case below needs 2 units,
    // a surrogate pair.
    std::u16string text(static_cast<std::size_t>(length), u'\0');
    // The source length is passed explicitly rather than as -1, so no terminating zero is written
    // or counted. The string therefore holds exactly the converted text.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, flags, bytes.data(), static_cast<int>(bytes.size()), text.data(), length),
              length);
    return {text, 0};
}

// Sizes the other way in the same two passes. It passes no default character and no used-default
// flag, since the refusals test shows this code page rejects both.
std::string toBytes(const std::u16string& wide)
{
    const int length =
        WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(length), '\0');
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), bytes.data(), length, nullptr,
                                  nullptr),
              length);
    return bytes;
}

// Every case is checked both ways: the bytes decode under the strict flag to the wide text, and
// that wide text encodes back to the very same bytes.
TEST(CodePage, UTF8ToUTF16AndBack)
{
    const struct {
        const char* name;
        std::string bytes;
        std::u16string wide; // also what the bytes give back
    } cases[] = {
        {"ASCII", "C:\\marlux\\fwbundle.dll", u"C:\\marlux\\fwbundle.dll"},
        {"two-byte letters",
         "T\xC3\xA9l\xC3\xA9"
         "chargements",
         u"T\u00E9l\u00E9chargements"},
        {"a letter 1252 holds at 0x8C", "\xC5\x92uvre", u"\u0152uvre"},
        {"three bytes", "\xE6\xA8\xA1\xE5\x9D\x97", u"\u6A21\u5757"},
        {"four bytes: a surrogate pair", "\xF0\x9F\x92\xBE", u"\U0001F4BE"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // With MB_ERR_INVALID_CHARS any bad byte fails the call, so a zero error here proves the
        // whole input is valid UTF-8.
        const Wide wide = toWide(test.bytes, MB_ERR_INVALID_CHARS);
        EXPECT_EQ(wide.error, 0u);
        EXPECT_EQ(wide.text, test.wide);
        EXPECT_EQ(toBytes(test.wide), test.bytes);
    }
}

TEST(CodePage, BytesThatAreNoUTF8FailOrBecomeTheReplacement)
{
    for (const std::string& bytes : {std::string("caf\xE9"), std::string("\xC0\xAF"), std::string("\xED\xA0\x80"),
                                     std::string("\xF4\x90\x80\x80"), std::string("\xE6\xA8")}) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(toWide(bytes, MB_ERR_INVALID_CHARS).error, static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
        const Wide lenient = toWide(bytes, 0);
        EXPECT_EQ(lenient.error, 0u);
        // This only proves a replacement character appears somewhere in the result; it does not
        // check how many there are or where.
        EXPECT_NE(lenient.text.find(u'\uFFFD'), std::u16string::npos);
    }
    // A lone surrogate, which a UTF-16 name may hold, has no UTF-8: it comes back as
    // another name.
    EXPECT_EQ(toBytes(u"a\xDC80"
                      "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(toBytes(u"\xD83D"), "\xEF\xBF\xBD");
}

TEST(CodePage, CountsRoomAndRefusals)
{
    // -1 reads up to and with the terminating zero.
    char16_t wide[8] = {};
    // The result is 4: three UTF-16 units for the text plus one for the zero that -1 includes.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "\xC3\xA9t\xC3\xA9", -1, wide, 8), 4);
    EXPECT_EQ(std::u16string(wide), u"\u00E9t\u00E9");
    char bytes[8] = {};
    // The result is 4: two bytes for the accented letter, one for "t", and one for the zero.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\u00E9t", -1, bytes, 8, nullptr, nullptr), 4);
    EXPECT_EQ(std::string(bytes), "\xC3\xA9t");

    const struct {
        const char* name;
        // Each lambda captures the arrays by reference, so a call that did write would write into
        // the buffers above.
        std::function<int()> call;
        DWORD error;
    } refusals[] = {
        {"no room", [&] { return MultiByteToWideChar(CP_ACP, 0, "abc", 3, wide, 2); }, ERROR_INSUFFICIENT_BUFFER},
        {"no room for the bytes",
         [&] { return WideCharToMultiByte(CP_ACP, 0, u"\u00E9", 1, bytes, 1, nullptr, nullptr); },
         ERROR_INSUFFICIENT_BUFFER},
        {"an empty source", [&] { return MultiByteToWideChar(CP_ACP, 0, "abc", 0, wide, 8); }, ERROR_INVALID_PARAMETER},
        {"another code page", [&] { return MultiByteToWideChar(65001, 0, "abc", 3, wide, 8); },
         ERROR_INVALID_PARAMETER},
        {"an unknown flag", [&] { return MultiByteToWideChar(CP_ACP, 0x1, "abc", 3, wide, 8); }, ERROR_INVALID_FLAGS},
        // The UTF-8 code page has no default character.
        {"a default character", [&] { return WideCharToMultiByte(CP_ACP, 0, u"a", 1, bytes, 8, "?", nullptr); },
         ERROR_INVALID_PARAMETER},
        {"asked whether the default was used",
         [&] {
             BOOL used = FALSE;
             return WideCharToMultiByte(CP_ACP, 0, u"a", 1, bytes, 8, nullptr, &used);
         },
         ERROR_INVALID_PARAMETER},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        // Clearing the error first ensures the compared value is set by this refusal itself.
        SetLastError(0);
        EXPECT_EQ(refusal.call(), 0);
        EXPECT_EQ(GetLastError(), refusal.error);
    }
}

} // namespace
