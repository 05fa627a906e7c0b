/*
 * Table-driven checks of memCopy, wipe and swapAtaString. memCopy is checked for its return code,
 * for which destination bytes change, and for the fatal report it writes to standard error.
 * Destinations are pre-filled with a marker byte so any write outside the copied range shows up.
 */
#include "qvk/core/Memory.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace qvk::core::memory {
namespace {

// The rows fix the order of memCopy's checks. A source larger than the destination is always
// reported, even when a pointer is null, and a null pointer then returns 22 ahead of the size
// refusal's 34. A null destination with a zero-length source returns 22 without a report. A source
// size of the largest 64-bit value is refused with 34, without reading the source.
TEST(MemCopyTest, CopiesOnlyWhatFits)
{
    const struct {
        uint64_t destinationSize;
        uint64_t sourceSize;
        bool nullDestination;
        bool nullSource;
        int32_t result;
        bool reported;
    } cases[] = {
        {8, 8, false, false, 0, false}, // equal sizes are allowed
        {8, 3, false, false, 0, false}, {8, 0, false, false, 0, false},
        {8, 0, true, false, 22, false}, {8, 9, false, false, 34, true},
        {8, 9, false, true, 22, true}, // the refusal is reported before the pointer test
        {0, 1, true, false, 22, true},  {8, ~uint64_t{0}, false, false, 34, true},
    };
    const std::array<uint8_t, 16> source{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.destinationSize) + " <- " + std::to_string(c.sourceSize));
        std::array<uint8_t, 16> destination;
        destination.fill(0xEE);
        testing::internal::CaptureStderr();
        const int32_t result = memCopy(c.nullDestination ? nullptr : destination.data(), c.destinationSize,
                                       c.nullSource ? nullptr : source.data(), c.sourceSize);
        const std::string report = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, c.result);
        // Only a call that returns 0 writes anything. For the 8 <- 3 row, bytes 0 to 2 become 1,
        // 2, 3 and bytes 3 to 15 keep 0xEE.
        const size_t copied = result == 0 ? c.sourceSize : 0;
        for (size_t i = 0; i < destination.size(); ++i) {
            EXPECT_EQ(destination[i], i < copied ? source[i] : 0xEE) << "byte " << i;
        }
        if (c.reported) {
            // 19 is the length of "[fatal] Memory.cpp(", so the substring is the line number and
            // the rest of the report is checked exactly, with both sizes in decimal.
            EXPECT_EQ(report, "[fatal] Memory.cpp(" + report.substr(19, report.find(")") - 19) +
                                  ") memCopy: Invalid call to memCopy: source size (" + std::to_string(c.sourceSize) +
                                  ") is greater than destination size (" + std::to_string(c.destinationSize) + ")");
        } else {
            EXPECT_EQ(report, "");
        }
    }
}

// Five bytes starting at index 1 are zeroed, leaving the markers on both sides. A null pointer and
// a zero length must change nothing and must not fault.
TEST(WipeTest, ZeroesExactlyTheBytesGiven)
{
    std::array<uint8_t, 8> buffer;
    buffer.fill(0xA5);
    wipe(buffer.data() + 1, 5);
    EXPECT_EQ(buffer, (std::array<uint8_t, 8>{0xA5, 0, 0, 0, 0, 0, 0xA5, 0xA5}));
    wipe(nullptr, 5);
    wipe(buffer.data(), 0);
    EXPECT_EQ(buffer[0], 0xA5);
}

// Bytes are swapped in pairs within length. Any byte outside 33 to 122 becomes a space, as do
// bytes that are already spaces. With an odd length, the last byte in range is filtered but not
// swapped, and bytes at or past length are untouched. For example "a b\0" becomes " a b", and
// "AB\x01#" with length 3 becomes "BA #".
TEST(SwapAtaStringTest, SwapsPairsAndBlanksOutsideRange)
{
    const struct {
        std::string before;
        uint32_t length;
        std::string after;
    } cases[] = {
        {"AB", 2, "BA"},
        {std::string("a b\0", 4), 4, " a b"},
        {std::string("ABC\0", 4), 4, "BA C"},
        {"{!", 2, "! "}, // '{' (123) is outside, '!' (33) inside
        {"z\x7f", 2, " z"},
        {std::string("\x80\x1f", 2), 2, "  "},
        {"ABCD", 0, "ABCD"},
        // Nothing at or past length is touched: the lone last byte is only filtered.
        {"ABC#", 3, "BAC#"},
        {"AB\x01#", 3, "BA #"},
    };
    for (const auto& c : cases) {
        std::string buffer = c.before;
        // The std::string's own bytes are converted in place.
        swapAtaString(reinterpret_cast<uint8_t*>(buffer.data()), c.length);
        EXPECT_EQ(buffer, c.after) << "length " << c.length;
    }
    // A null buffer must be ignored without faulting.
    swapAtaString(nullptr, 4);
}

} // namespace
} // namespace qvk::core::memory
