/*
 * Tests Payload, a byte buffer with a 32-bit size whose copies share storage, and the files
 * helpers that read, append and name files through it. Storage made by the constructors and append
 * is 4096-byte aligned and zero-filled when there is no source. A slice points into its whole and
 * keeps the bytes alive after the whole is gone, while append replaces only the appending
 * payload's buffer. An out-of-range access throws one object that can be caught both as a Status
 * and as a std::out_of_range, which refusalOf checks by catching it each way. The file tests use a
 * temporary folder and cover missing, empty, special, oversized and non-UTF-8 paths.
 */
#include "qvk/core/Files.h"
#include "qvk/core/Payload.h"
#include "qvk/core/Status.h"
#include "qvk/core/StatusCodes.h"
#include "tests/support/TemporaryFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace qvk::core {
namespace {

using testing::HasSubstr;

// True when the address falls on a 4096-byte boundary.
bool isAligned(const void* data)
{
    return reinterpret_cast<uintptr_t>(data) % 4096 == 0;
}

// Holds what the same failing access yields when caught as each of the two types.
struct Refusal {
    Status status;    // caught as a Status
    std::string what; // caught as a std::out_of_range
};

// An access past the end, caught both ways callers catch it.
template <typename Access>
Refusal refusalOf(Access access)
{
    // The access runs twice because each try catches only one type. A throw that is not both a
    // Status and a std::out_of_range escapes one of the two tries and fails the test, and an
    // access that does not throw leaves the matching field default.
    Refusal refusal;
    try {
        access();
    } catch (const Status& status) {
        refusal.status = status;
    }
    try {
        access();
    } catch (const std::out_of_range& error) {
        refusal.what = error.what();
    }
    return refusal;
}

Status outOfBounds(const Payload& payload, uint32_t index)
{
    // Both views of the throw must carry the same text.
    const Refusal refusal = refusalOf([&] { (void)payload.at(index); });
    EXPECT_EQ(refusal.what, refusal.status.message());
    return refusal.status;
}

// A default payload has no storage, so even index 0 is refused.
TEST(PayloadTest, DefaultHasNoStorage)
{
    const Payload payload;
    EXPECT_EQ(payload.size(), 0u);
    EXPECT_EQ(payload.data(), nullptr);
    const Status refused = outOfBounds(payload, 0);
    EXPECT_EQ(refused, status::requestOutOfBounds());
    EXPECT_EQ(refused.message(), "Request is out of bounds.");
}

// Both index 4 (one past the end) and the largest 32-bit index are refused.
TEST(PayloadTest, SizedIsZeroFilledAlignedAndBounded)
{
    Payload payload(4);
    ASSERT_NE(payload.data(), nullptr);
    EXPECT_TRUE(isAligned(payload.data()));
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(payload.at(i), 0);
    }
    payload.at(3) = 0x5A;
    EXPECT_EQ(payload.data()[3], 0x5A);
    EXPECT_EQ(outOfBounds(payload, 4), status::requestOutOfBounds());
    EXPECT_EQ(outOfBounds(payload, std::numeric_limits<uint32_t>::max()), status::requestOutOfBounds());
}

// The bytes are copied into new aligned storage, and copies and assignments share that one buffer.
// A write through the copy is therefore seen through the original.
TEST(PayloadTest, CopiesShareOneBuffer)
{
    const uint8_t bytes[] = {1, 2, 3};
    Payload original(bytes, sizeof(bytes));
    EXPECT_NE(original.data(), bytes);
    EXPECT_TRUE(isAligned(original.data()));
    Payload copy = original;
    copy.at(0) = 9;
    EXPECT_EQ(original.at(0), 9);
    EXPECT_EQ(copy.data(), original.data());
    Payload assigned;
    assigned = original;
    EXPECT_EQ(assigned.data(), original.data());
    // A moved-from payload still refers to a buffer and stays usable.
    const Payload moved(std::move(copy));
    EXPECT_EQ(moved.data(), original.data());
    EXPECT_EQ(copy.size(), 3u); // NOLINT(bugprone-use-after-move): the contract under test
    EXPECT_EQ(copy.at(0), 9);
}

// Storage for bytes that stay in the process behaves as any payload's: zero-filled or a
// copy, shared by copies, sliced, bounded, and freed with its last holder.
TEST(PayloadTest, InProcessStorageBehavesAsAnyPayload)
{
    // inProcess(0) yields null data, like a default payload.
    Payload zeros = Payload::inProcess(5);
    ASSERT_EQ(zeros.size(), 5u);
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(zeros.at(i), 0);
    }
    EXPECT_EQ(outOfBounds(zeros, 5), status::requestOutOfBounds());
    EXPECT_EQ(Payload::inProcess(0).data(), nullptr);
    EXPECT_EQ(Payload::inProcess(nullptr, 0).size(), 0u);

    const uint8_t bytes[] = {1, 2, 3, 4};
    Payload copy = Payload::inProcess(bytes, sizeof(bytes));
    EXPECT_NE(copy.data(), bytes);
    EXPECT_EQ(std::vector<uint8_t>(copy.data(), copy.data() + copy.size()), std::vector<uint8_t>({1, 2, 3, 4}));
    Payload sharer = copy;
    sharer.at(0) = 9;
    EXPECT_EQ(copy.at(0), 9);
    Payload part;
    {
        const Payload whole = Payload::inProcess(bytes, sizeof(bytes));
        // The slice is taken from a whole that is destroyed at the end of this block, so reading 2
        // and 3 afterwards shows the slice keeps the bytes alive.
        part = Payload::slice(whole, 1, 2);
    }
    EXPECT_EQ(part.at(0), 2);
    EXPECT_EQ(part.at(1), 3);
    // No source gives zeros, never what the heap held.
    const Payload nowhere = Payload::inProcess(nullptr, 3);
    EXPECT_EQ(std::vector<uint8_t>(nowhere.data(), nowhere.data() + 3), std::vector<uint8_t>(3, 0));
    // Appending makes new storage of the ordinary kind, with the old bytes first.
    copy.append(bytes, 2);
    EXPECT_TRUE(isAligned(copy.data()));
    EXPECT_EQ(std::vector<uint8_t>(copy.data(), copy.data() + copy.size()), std::vector<uint8_t>({9, 2, 3, 4, 1, 2}));
}

// A request built around the bytes it carries: those bytes where asked, zeros everywhere
// else (never what the heap held), and nothing outside the storage written.
TEST(PayloadTest, WithBytesAtPlacesTheBytesAndZerosTheRest)
{
    // Each row gives size, offset and length. The bytes go to [offset, offset + length) and every
    // other byte is zero. For example 8, 2, 3 yields 0, 0, 1, 2, 3, 0, 0, 0.
    const uint8_t bytes[] = {1, 2, 3, 4, 5};
    const struct {
        uint32_t size;
        uint32_t offset;
        uint32_t length;
        std::vector<uint8_t> want;
    } cases[] = {
        {8, 2, 3, {0, 0, 1, 2, 3, 0, 0, 0}},
        {5, 0, 5, {1, 2, 3, 4, 5}},
        {6, 1, 5, {0, 1, 2, 3, 4, 5}},
        {4, 4, 0, {0, 0, 0, 0}},
        {3, 0, 0, {0, 0, 0}},
        {0, 0, 0, {}},
    };
    for (const auto& c : cases) {
        const Payload payload = Payload::withBytesAt(c.size, c.offset, bytes, c.length);
        ASSERT_EQ(payload.size(), c.size);
        // The size-0 row is not read through data(), which may be null there.
        EXPECT_EQ(payload.size() == 0 ? std::vector<uint8_t>()
                                      : std::vector<uint8_t>(payload.data(), payload.data() + c.size),
                  c.want)
            << c.size << " " << c.offset << " " << c.length;
        if (c.size != 0) {
            EXPECT_TRUE(isAligned(payload.data()));
        }
    }
    // A null source writes zeros over the two requested bytes as well.
    const Payload nowhere = Payload::withBytesAt(4, 1, nullptr, 2);
    EXPECT_EQ(std::vector<uint8_t>(nowhere.data(), nowhere.data() + 4), std::vector<uint8_t>(4, 0));
    // Refused when offset + length exceeds the size (2 + 3 > 4), or when the offset is past the
    // size even with zero length. 0xFFFFFFFF + 2 would wrap to 1 in 32 bits, yet it is still
    // refused, so the sum is checked without wrapping.
    EXPECT_EQ(refusalOf([&] { (void)Payload::withBytesAt(4, 2, bytes, 3); }).status, status::requestOutOfBounds());
    EXPECT_EQ(refusalOf([&] { (void)Payload::withBytesAt(4, 5, bytes, 0); }).status, status::requestOutOfBounds());
    EXPECT_EQ(refusalOf([&] { (void)Payload::withBytesAt(4, 0xFFFFFFFF, bytes, 2); }).status,
              status::requestOutOfBounds());
}

// The sharer keeps the old two-byte buffer, while payload gets a new five-byte buffer holding 1 to
// 5.
TEST(PayloadTest, AppendReplacesOnlyThisPayloadsBuffer)
{
    const uint8_t head[] = {1, 2};
    const uint8_t tail[] = {3, 4, 5};
    Payload payload(head, sizeof(head));
    const Payload sharer = payload;
    payload.append(tail, sizeof(tail));

    ASSERT_EQ(payload.size(), 5u);
    EXPECT_TRUE(isAligned(payload.data()));
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(payload.at(i), i + 1);
    }
    ASSERT_EQ(sharer.size(), 2u);
    EXPECT_EQ(sharer.at(0), 1);
    EXPECT_EQ(sharer.at(1), 2);

    Payload empty;
    // Appending to a default payload gives it storage of the appended length.
    empty.append(tail, sizeof(tail));
    EXPECT_EQ(empty.size(), 3u);
    EXPECT_EQ(empty.at(2), 5);
}

TEST(PayloadTest, SliceSharesTheWholesBytesAndOutlivesIt)
{
    const uint8_t bytes[] = {1, 2, 3, 4, 5, 6};
    Payload slice;
    Payload inner;
    {
        Payload whole(bytes, sizeof(bytes));
        slice = Payload::slice(whole, 1, 4);
        // A slice at offset 1 points 1 byte into the whole, so writes through either show in the
        // other.
        EXPECT_EQ(slice.data(), whole.data() + 1);
        EXPECT_EQ(slice.size(), 4u);
        slice.at(0) = 9;
        EXPECT_EQ(whole.at(1), 9);
        whole.at(4) = 8;
        EXPECT_EQ(slice.at(3), 8);
        inner = Payload::slice(slice, 2, 2);
        // A slice of a slice adds the offsets: 1 + 2 puts it 3 bytes into the whole.
        EXPECT_EQ(inner.data(), whole.data() + 3);
        {
            const Payload dropped = Payload::slice(whole, 0, 6);
        }
        EXPECT_EQ(whole.at(0), 1); // a slice that goes frees and wipes nothing
        EXPECT_EQ(outOfBounds(slice, 4), status::requestOutOfBounds());
    }
    // The whole is gone; its bytes live while a slice does.
    EXPECT_EQ(slice.at(0), 9);
    // slice index 2 is whole index 3, which holds 4, and inner index 1 is whole index 4, which was
    // set to 8.
    EXPECT_EQ(slice.at(2), 4);
    EXPECT_EQ(inner.at(1), 8);
    slice = Payload();
    // Resetting the outer slice does not free the bytes, because inner still holds them.
    EXPECT_EQ(inner.at(0), 4);

    // Appending gives the slice a buffer of its own and leaves the whole as it was.
    Payload whole(bytes, sizeof(bytes));
    Payload grown = Payload::slice(whole, 4, 2);
    // Bytes 5 and 6 are copied into a new buffer and 1 is added after them. The whole keeps its
    // six bytes and the slice no longer points into it.
    grown.append(bytes, 1);
    ASSERT_EQ(grown.size(), 3u);
    EXPECT_NE(grown.data(), whole.data() + 4);
    EXPECT_EQ(grown.at(0), 5);
    EXPECT_EQ(grown.at(2), 1);
    EXPECT_EQ(whole.size(), 6u);
}

TEST(PayloadTest, SliceOutsideTheWholeIsRefused)
{
    const uint8_t bytes[] = {1, 2, 3, 4};
    const Payload whole(bytes, sizeof(bytes));
    const struct {
        uint32_t offset;
        uint32_t length;
    } refused[] = {
        {0, 5}, {4, 1}, {5, 0}, {1, std::numeric_limits<uint32_t>::max()}, {std::numeric_limits<uint32_t>::max(), 2}};
    for (const auto& c : refused) {
        const Refusal refusal = refusalOf([&] { (void)Payload::slice(whole, c.offset, c.length); });
        EXPECT_EQ(refusal.status, status::requestOutOfBounds()) << c.offset << " " << c.length;
    }
    // A zero-length slice exactly at the end is allowed and has no storage.
    const Payload end = Payload::slice(whole, 4, 0);
    EXPECT_EQ(end.size(), 0u);
    EXPECT_EQ(end.data(), nullptr);
    EXPECT_EQ(Payload::slice(Payload(), 0, 0).size(), 0u);
}

TEST(PayloadTest, BytesFromNowhereAreZerosNeverWhatTheHeapHeld)
{
    // Storage that earlier buffers used and left dirty.
    for (int round = 0; round < 4; ++round) {
        // Four 1 MiB buffers filled with 0xA5 are made and freed, giving the heap freed blocks
        // full of that value, so storage that was not cleared could show it.
        std::vector<uint8_t> dirty(1 << 20, 0xA5);
        const Payload copy(dirty.data(), static_cast<uint32_t>(dirty.size()));
        EXPECT_EQ(copy.at(12345), 0xA5);
    }
    const Payload none(nullptr, 1 << 20);
    Payload grown(nullptr, 0);
    // Appending 1 MiB from a null source must also produce zeros.
    grown.append(nullptr, 1 << 20);
    for (const Payload* payload : {&none, static_cast<const Payload*>(&grown)}) {
        ASSERT_EQ(payload->size(), 1u << 20);
        EXPECT_TRUE(std::all_of(payload->data(), payload->data() + payload->size(), [](uint8_t b) { return b == 0; }));
    }
}

TEST(PayloadTest, AppendBeyond32BitsIsRefusedAndKeepsThePayload)
{
    const uint8_t bytes[] = {7, 8};
    Payload payload(bytes, sizeof(bytes));
    const uint8_t* before = payload.data();
    testing::internal::CaptureStderr();
    // 2 + (2^32 - 2) = 2^32, one more than a 32-bit size holds. The call throws std::length_error
    // and logs a fatal record before any byte is read from the two-byte source.
    EXPECT_THROW(payload.append(bytes, std::numeric_limits<uint32_t>::max() - 1), std::length_error);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("[fatal] Payload.cpp("));
    EXPECT_EQ(payload.size(), 2u);
    // The payload keeps its size and its buffer after the refusal.
    EXPECT_EQ(payload.data(), before);
}

TEST(PayloadTest, UnobtainableStorageIsLoggedAndRefused)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer aborts on impossible allocation sizes";
#else
    testing::internal::CaptureStderr();
    // 2^62 bytes cannot be obtained. createBuffer returns null and logs the size and the 4096
    // alignment it asked for.
    EXPECT_EQ(createBuffer(uint64_t{1} << 62), nullptr);
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                HasSubstr("createBuffer: Unable to allocate data with a size of 4611686018427387904"
                          " and alignment of 4096"));
#endif
}

// Word and Block give safeCast a 4-byte and a 32-byte target.
struct Word {
    uint32_t value;
};
struct Block {
    uint8_t bytes[32];
};

// A cast fits when offset + sizeof(T) does not exceed the payload size. For example a Block at 32
// in 64 bytes fits (32 + 32 = 64), but not in 63 bytes. An offset of max or max - 2 plus 4 would
// wrap to 3 or 1 in 32 bits and look in range, yet it is refused.
TEST(PayloadTest, SafeCastChecksOffsetPlusSize)
{
    const struct {
        uint32_t payloadSize;
        uint32_t offset;
        bool block; // 32-byte type, else 4-byte
        bool fits;
    } cases[] = {
        {4, 0, false, true},
        {3, 0, false, false},
        {0, 0, false, false},
        {64, 32, true, true},
        {63, 32, true, false},
        {8, std::numeric_limits<uint32_t>::max(), false, false}, // no 32-bit wrap
        {8, std::numeric_limits<uint32_t>::max() - 2, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.payloadSize) + " at " + std::to_string(c.offset));
        Payload payload(c.payloadSize);
        testing::internal::CaptureStderr();
        if (c.fits) {
            // A cast that fits returns a pointer exactly offset bytes into the storage and logs
            // nothing.
            const void* view = c.block ? static_cast<const void*>(payload.safeCast<Block>(c.offset))
                                       : static_cast<const void*>(payload.safeCast<Word>(c.offset));
            EXPECT_EQ(view, payload.data() + c.offset);
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
            continue;
        }
        const Refusal refusal = refusalOf([&] {
            if (c.block) {
                (void)payload.safeCast<Block>(c.offset);
            } else {
                (void)static_cast<const Payload&>(payload).safeCast<Word>(c.offset);
            }
        });
        EXPECT_EQ(refusal.status, status::requestOutOfBounds());
        EXPECT_EQ(refusal.status.message(), "Request is out of bounds.");
        // The refusal text lists the payload size, the demangled type name with its namespaces,
        // the type's size and the offset. The same text is also logged after "safeCast: ".
        const std::string expected =
            "Cast (with offsets) with payload data out of range!\nPayload size: " + std::to_string(c.payloadSize) +
            "\nStructure Name: qvk::core::(anonymous namespace)::" + (c.block ? "Block" : "Word") +
            "\nStructure Size: " + (c.block ? "32" : "4") + "\nOffset: " + std::to_string(c.offset);
        EXPECT_EQ(refusal.what, expected);
        EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr(") safeCast: " + expected));
    }
}

class FilesTest : public testing::Test {
protected:
    // Builds a path inside this test's temporary folder.
    std::string path(const char* name) const { return folder_.file(name); }

    marlux::testing::TemporaryFolder folder_{"marlux-files"};
};

TEST_F(FilesTest, ReadFile)
{
    // A missing file is not readable and reads as a payload without storage.
    EXPECT_EQ(files::readFile(path("missing")).data(), nullptr);
    EXPECT_FALSE(files::isReadable(path("missing")));

    std::ofstream(path("empty")).close();
    EXPECT_TRUE(files::isReadable(path("empty")));
    const Payload empty = files::readFile(path("empty"));
    EXPECT_EQ(empty.size(), 0u);

    // The bytes include 0x00 and 0xFF, so the file must be read in binary, byte for byte.
    std::ofstream(path("image"), std::ios::binary) << std::string("\x01\x00\xff", 3);
    const Payload image = files::readFile(path("image"));
    ASSERT_EQ(image.size(), 3u);
    EXPECT_EQ(image.at(0), 0x01);
    EXPECT_EQ(image.at(1), 0x00);
    EXPECT_EQ(image.at(2), 0xFF);
}

TEST_F(FilesTest, FoldersAndFilesBeyond32BitsAreRefused)
{
    // A folder is neither readable nor read.
    EXPECT_FALSE(files::isReadable(folder_.path().string()));
    EXPECT_EQ(files::readFile(folder_.path().string()).data(), nullptr);

    // 4 GiB and 3 bytes would wrap to a 3-byte payload; the file is sparse, so cheap.
    const std::string huge = path("huge");
    std::ofstream(huge).close();
    std::error_code error;
    // Resizing an empty file makes it sparse, so it takes almost no disk space.
    std::filesystem::resize_file(huge, (uint64_t{1} << 32) + 3, error);
    if (error) {
        // A skip, which the thread checker's build counts as a failure: there the temporary
        // folder must take sparse files.
        GTEST_SKIP() << "no sparse file here: " << error.message();
    }
    // isReadable accepts the oversized file, and only readFile refuses it, with no storage and
    // size 0.
    EXPECT_TRUE(files::isReadable(huge));
    const Payload refused = files::readFile(huge);
    EXPECT_EQ(refused.data(), nullptr);
    EXPECT_EQ(refused.size(), 0u);
}

// Neither is opened: a pipe would wait for a writer, a device never end.
TEST_F(FilesTest, PipesAndDevicesAreRefused)
{
    // mkfifo makes a named pipe that only the owner can read and write.
    ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
    for (const std::string& special : {path("pipe"), std::string("/dev/zero")}) {
        SCOPED_TRACE(special);
        EXPECT_FALSE(files::isReadable(special));
        EXPECT_EQ(files::readFile(special).data(), nullptr);
    }
}

TEST_F(FilesTest, AppendToFileKeepsEarlierContent)
{
    const uint8_t first[] = {'a', 'b'};
    const uint8_t second[] = {'c'};
    EXPECT_TRUE(files::appendToFile(path("log"), Payload(first, 2)));
    EXPECT_TRUE(files::appendToFile(path("log"), Payload(second, 1)));
    const Payload both = files::readFile(path("log"));
    ASSERT_EQ(both.size(), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(both.data()), 3), "abc");

    // Appending an empty payload reports false, as does a path in a missing folder.
    EXPECT_FALSE(files::appendToFile(path("log"), Payload()));
    EXPECT_FALSE(files::appendToFile(path("no-such-folder/log"), Payload(first, 2)));
}

// Paths are text of the A functions' code page (the host's UTF-8 here): a folder named
// with letters beyond ASCII holds files like any other, a text that is none of the code
// page names no file, and a host name the code page cannot hold is told apart.
TEST_F(FilesTest, NamesAreTextOfTheCodePage)
{
    const std::string folder = folder_.file(std::string("T\xC3\xA9l\xC3\xA9") + "chargements");
    std::filesystem::create_directory(folder);
    const std::string image = folder + "/\xC5\x92uvre.bin";
    const uint8_t bytes[] = {7, 8};
    EXPECT_TRUE(files::appendToFile(image, Payload(bytes, 2)));
    EXPECT_TRUE(files::isReadable(image));
    EXPECT_EQ(files::readFile(image).size(), 2u);
    // The UTF-8 text maps to the same path the host builds from those bytes.
    EXPECT_EQ(files::pathOfAnsi(image), std::filesystem::path(image));

    // The same bytes as another code page has them: no UTF-8, no file, nothing written.
    const std::string other = path("caf\xE9");
    // The stream writes the file under its raw bytes, bypassing the code page helpers, so the file
    // exists while the helpers refuse it.
    std::ofstream(other) << "x";
    EXPECT_EQ(files::pathOfAnsi(other), std::nullopt);
    EXPECT_FALSE(files::isReadable(other));
    EXPECT_EQ(files::readFile(other).data(), nullptr);
    EXPECT_FALSE(files::appendToFile(other, Payload(bytes, 2)));
    // The single byte the stream wrote is still the whole file, so the failed append wrote
    // nothing.
    EXPECT_EQ(std::filesystem::file_size(other), 1u);

    const struct {
        std::filesystem::path path;
        std::string text;
        bool exact;
    } names[] = {
        {"/opt/marlux/fwbundle.so", "/opt/marlux/fwbundle.so", true},
        {image, image, true},
        {"", "", true},
        {other, other, false}, // a host name that is no UTF-8
    };
    for (const auto& name : names) {
        SCOPED_TRACE(name.text);
        const files::AnsiName ansi = files::ansiOfPath(name.path);
        EXPECT_EQ(ansi.text, name.text);
        EXPECT_EQ(ansi.exact, name.exact);
    }
    // A name in UTF-16 may hold a lone surrogate, which no code page holds.
    const struct {
        std::u16string wide;
        std::string text;
        bool exact;
    } wideNames[] = {
        {u"/opt/\u0152uvre.so", "/opt/\xC5\x92uvre.so", true},
        {u"", "", true},
        {u"/opt/caf\xDCE9.so", "/opt/caf\xEF\xBF\xBD.so", false},
    };
    for (const auto& name : wideNames) {
        SCOPED_TRACE(name.text);
        const files::AnsiName ansi = files::ansiOfWide(name.wide);
        EXPECT_EQ(ansi.text, name.text);
        EXPECT_EQ(ansi.exact, name.exact);
    }
}

} // namespace
} // namespace qvk::core
