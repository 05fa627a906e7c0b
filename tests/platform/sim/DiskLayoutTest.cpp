// A program's view of a simulated disk: CreateFileA, DeviceIoControl, the layout bytes.
#include <cstring>

#include "platform/sim/Machine.h"
#include "platform/win32/Disk.h"
#include "platform/win32/Windows.h"

namespace {

using platform::sim::Machine;
using platform::sim::MachineInstall;

// Five disks, each reached through one endpoint path: a GPT disk with 512-byte sectors and two
// partitions, an MBR disk with no sector size given (the tests scale it by 512), a GPT disk with
// 4096-byte sectors, a disk with media but no layout, and a disk with no media. PhysicalDrive4,
// not PhysicalDrive2, is the 4096-byte disk. The attribute 9223372036854775808 is 2^63, which the
// tests read back as 0x8000000000000000.
constexpr const char* machineJson = R"({
  "devices": [
    {"id": "gpt", "type": "disk", "media": {"sectorSize": 512, "sectors": 2000000, "layout": {
      "style": "gpt", "diskId": "00112233-4455-6677-8899-AABBCCDDEEFF", "partitions": [
        {"firstLba": 2048, "sectors": 32768, "type": "E3C9E316-0B5C-4DB8-817D-F92DF00215AE",
         "id": "11111111-2222-3333-4444-555555555555", "attributes": 9223372036854775808,
         "name": "Microsoft reserved partition"},
        {"firstLba": 34816, "sectors": 1000000, "type": "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7",
         "name": "Basic data partition"}]}}},
    {"id": "mbr", "type": "disk", "media": {"sectors": 1000000, "layout": {
      "style": "mbr", "signature": 3735928559, "partitions": [
        {"firstLba": 2048, "sectors": 409600, "type": 7, "active": true},
        {"firstLba": 411648, "sectors": 500000, "type": 12}]}}},
    {"id": "gpt4k", "type": "disk", "media": {"sectorSize": 4096, "sectors": 250000, "layout": {
      "style": "gpt", "partitions": [
        {"firstLba": 256, "sectors": 4096, "type": "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7"}]}}},
    {"id": "blank", "type": "disk", "media": {"sectors": 1000}},
    {"id": "nomedia", "type": "disk"}
  ],
  "endpoints": [
    {"path": "\\\\.\\PhysicalDrive0", "driver": "disk", "device": "gpt"},
    {"path": "\\\\.\\PhysicalDrive1", "driver": "disk", "device": "mbr"},
    {"path": "\\\\.\\PhysicalDrive2", "driver": "disk", "device": "blank"},
    {"path": "\\\\.\\PhysicalDrive3", "driver": "disk", "device": "nomedia"},
    {"path": "\\\\.\\PhysicalDrive4", "driver": "disk", "device": "gpt4k"}
  ]})";

// Copies through memcpy so that a value at any offset can be read whatever the type's alignment.
// The caller must keep offset + sizeof(T) within the vector.
template <typename T>
T at(const std::vector<BYTE>& bytes, std::size_t offset)
{
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

// Builds a GUID from the same four groups its text form shows; each call here passes exactly eight
// bytes for Data4.
GUID guidOf(DWORD d1, WORD d2, WORD d3, std::initializer_list<BYTE> d4)
{
    GUID guid{d1, d2, d3, {}};
    std::copy(d4.begin(), d4.end(), guid.Data4);
    return guid;
}

// Each test gets a fresh machine parsed from machineJson. `install` is declared after `machine` so
// it is built from an initialized pointer, and it keeps the Win32 calls routed to that machine for
// the test's lifetime.
class DiskLayoutTest : public ::testing::Test {
protected:
    std::shared_ptr<Machine> machine = Machine::fromJson(machineJson);
    MachineInstall install{machine};

    // Both sharing flags are set so several handles to one disk can be open at once; the refusals
    // test opens with access 0 through the `access` parameter.
    HANDLE open(const char* path, DWORD access = GENERIC_READ | GENERIC_WRITE)
    {
        return CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
    }

    // The answer to one request: success, bytes returned and the buffer.
    struct Answer {
        // The DeviceIoControl result, as returned.
        BOOL ok;
        // GetLastError right after the call; it stays 0 on success because ask clears it first.
        DWORD error;
        // Preset to 0xFFFFFFFF, so a failure that reports 0 proves the call wrote the count.
        DWORD returned;
        // Filled with 0xEE, so any byte the call did not write can be told apart from an answer.
        std::vector<BYTE> bytes;
    };
    // Sends a control with no input. The default 1024 bytes holds the largest answer here, the
    // four-slot MBR layout of 48 + 4 * 144 = 624 bytes.
    Answer ask(HANDLE handle, DWORD code, DWORD size = 1024)
    {
        Answer answer{FALSE, 0, 0xFFFFFFFF, std::vector<BYTE>(size, 0xEE)};
        SetLastError(0);
        answer.ok = DeviceIoControl(handle, code, nullptr, 0, answer.bytes.data(), size, &answer.returned, nullptr);
        answer.error = GetLastError();
        return answer;
    }
};

TEST_F(DiskLayoutTest, GptLayoutExShowsEveryPartitionWithItsFields)
{
    const HANDLE disk = open("\\\\.\\PhysicalDrive0");
    ASSERT_NE(disk, INVALID_HANDLE_VALUE);
    const Answer answer = ask(disk, IOCTL_DISK_GET_DRIVE_LAYOUT_EX);
    ASSERT_TRUE(answer.ok);
    const auto& b = answer.bytes;
    // A 48-byte header plus one 144-byte entry for each of the two partitions gives 336 bytes.
    EXPECT_EQ(answer.returned, 48u + 2 * 144u);
    // The header's PartitionStyle; MBR is 0 and a raw disk is 2 in the other tests.
    EXPECT_EQ(at<DWORD>(b, 0), 1u); // GPT
    EXPECT_EQ(at<DWORD>(b, 4), 2u);
    // Data1 to Data3 are the first three groups as numbers and Data4 the last eight bytes in
    // order, so the GUID matches the JSON diskId.
    EXPECT_EQ(at<GUID>(b, 8), guidOf(0x00112233, 0x4455, 0x6677, {0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}));
    // StartingUsableOffset: 2 sectors before the entry array plus the 32 sectors the array takes
    // gives 34 * 512 = 17408 bytes.
    EXPECT_EQ(at<LONGLONG>(b, 24), 34 * 512);
    // UsableLength leaves 34 sectors at the front and 33 at the end, 67 in all.
    EXPECT_EQ(at<LONGLONG>(b, 32), (2000000 - 67) * 512LL);
    // MaxPartitionCount, the 128 entries the array holds.
    EXPECT_EQ(at<DWORD>(b, 40), 128u);

    const std::size_t first = 48;
    // Within each entry, PartitionStyle is at 0, StartingOffset at 8, PartitionLength at 16,
    // PartitionNumber at 24 and the GPT fields from 32.
    EXPECT_EQ(at<DWORD>(b, first + 0), 1u);
    EXPECT_EQ(at<LONGLONG>(b, first + 8), 2048 * 512);
    EXPECT_EQ(at<LONGLONG>(b, first + 16), 32768 * 512);
    // Partitions are numbered from 1 in list order; the second entry carries 2.
    EXPECT_EQ(at<DWORD>(b, first + 24), 1u);
    EXPECT_EQ(at<GUID>(b, first + 32),
              guidOf(0xE3C9E316, 0x0B5C, 0x4DB8, {0x81, 0x7D, 0xF9, 0x2D, 0xF0, 0x02, 0x15, 0xAE}));
    EXPECT_EQ(at<GUID>(b, first + 48),
              guidOf(0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}));
    // Attributes come straight from the JSON number.
    EXPECT_EQ(at<ULONGLONG>(b, first + 64), 0x8000000000000000ULL);
    // The name is stored as UTF-16 from offset 72. Its 28 characters put the last one at index 27
    // and the terminator at index 28.
    EXPECT_EQ(at<char16_t>(b, first + 72), u'M');
    EXPECT_EQ(at<char16_t>(b, first + 72 + 2 * 27), u'n');
    EXPECT_EQ(at<char16_t>(b, first + 72 + 2 * 28), u'\0');

    // Entries follow one another with no gap, so the second one starts 144 bytes after the first.
    const std::size_t second = 48 + 144;
    EXPECT_EQ(at<DWORD>(b, second + 24), 2u);
    EXPECT_EQ(at<LONGLONG>(b, second + 8), 34816 * 512);
    // The bytes after the answer are the caller's own.
    EXPECT_EQ(b[48 + 2 * 144], 0xEE);
    EXPECT_TRUE(CloseHandle(disk));
}

// Checks for both sector sizes that the usable area and the first partition's offset are counted
// in sectors of the disk's own size.
TEST_F(DiskLayoutTest, GptUsableAreaFollowsTheSectorSize)
{
    // The 128-entry array takes 32 sectors of 512 bytes but 4 of 4096.
    const struct {
        const char* path;
        LONGLONG start;
        LONGLONG length;
        LONGLONG firstPartition;
    } cases[] = {
        {"\\\\.\\PhysicalDrive0", 34 * 512, (2000000 - 34 - 33) * 512LL, 2048 * 512},
        {"\\\\.\\PhysicalDrive4", 6 * 4096, (250000 - 6 - 5) * 4096LL, 256 * 4096},
    };
    // For 4096-byte sectors the front reserve is 2 + 4 = 6 sectors and the back reserve is 1 + 4 =
    // 5, so the usable length is (250000 - 11) * 4096 bytes.
    for (const auto& c : cases) {
        const HANDLE disk = open(c.path);
        ASSERT_NE(disk, INVALID_HANDLE_VALUE) << c.path;
        const Answer answer = ask(disk, IOCTL_DISK_GET_DRIVE_LAYOUT_EX);
        ASSERT_TRUE(answer.ok) << c.path;
        EXPECT_EQ(at<LONGLONG>(answer.bytes, 24), c.start) << c.path;
        EXPECT_EQ(at<LONGLONG>(answer.bytes, 32), c.length) << c.path;
        // The first entry starts at 48, and its StartingOffset sits 8 bytes into it.
        EXPECT_EQ(at<LONGLONG>(answer.bytes, 48 + 8), c.firstPartition) << c.path;
        CloseHandle(disk);
    }
}

TEST_F(DiskLayoutTest, MbrLayoutsListEveryTableSlot)
{
    const HANDLE disk = open("\\\\.\\PHYSICALDRIVE1"); // device names ignore case
    ASSERT_NE(disk, INVALID_HANDLE_VALUE);

    const Answer ex = ask(disk, IOCTL_DISK_GET_DRIVE_LAYOUT_EX);
    ASSERT_TRUE(ex.ok);
    // An MBR layout always reports four slots, even though only two partitions are set: 48 + 4 *
    // 144 = 624 bytes.
    EXPECT_EQ(ex.returned, 48u + 4 * 144u);
    EXPECT_EQ(at<DWORD>(ex.bytes, 0), 0u);
    EXPECT_EQ(at<DWORD>(ex.bytes, 4), 4u);
    // The MBR signature sits at offset 8 of the header, where a GPT layout keeps its disk GUID.
    EXPECT_EQ(at<DWORD>(ex.bytes, 8), 3735928559u);
    EXPECT_EQ(ex.bytes[48 + 32], 7); // type
    EXPECT_EQ(ex.bytes[48 + 33], 1); // boot indicator
    EXPECT_EQ(ex.bytes[48 + 34], 1); // recognized
    // HiddenSectors equals the partition's firstLba.
    EXPECT_EQ(at<DWORD>(ex.bytes, 48 + 36), 2048u);
    EXPECT_EQ(ex.bytes[48 + 144 + 32], 12);
    EXPECT_EQ(ex.bytes[48 + 2 * 144 + 32], 0); // unused slots
    // The fourth slot also has PartitionNumber 0.
    EXPECT_EQ(at<DWORD>(ex.bytes, 48 + 3 * 144 + 24), 0u);

    // The older layout has an 8-byte header (count, then signature) and 32-byte entries with
    // StartingOffset at 0, PartitionLength at 8, HiddenSectors at 16, PartitionNumber at 20,
    // PartitionType at 24 and BootIndicator at 25.
    const Answer old = ask(disk, IOCTL_DISK_GET_DRIVE_LAYOUT);
    ASSERT_TRUE(old.ok);
    EXPECT_EQ(old.returned, 8u + 4 * 32u);
    EXPECT_EQ(at<DWORD>(old.bytes, 0), 4u);
    EXPECT_EQ(at<DWORD>(old.bytes, 4), 3735928559u);
    EXPECT_EQ(at<LONGLONG>(old.bytes, 8), 2048 * 512);
    EXPECT_EQ(at<LONGLONG>(old.bytes, 16), 409600 * 512);
    EXPECT_EQ(at<DWORD>(old.bytes, 24), 2048u);
    EXPECT_EQ(at<DWORD>(old.bytes, 28), 1u);
    EXPECT_EQ(old.bytes[32], 7);
    EXPECT_EQ(old.bytes[33], 1);
    // 8 + 32 + 24 is the second entry's type byte, and the next check reads the third slot's type
    // byte.
    EXPECT_EQ(old.bytes[8 + 32 + 24], 12);
    EXPECT_EQ(old.bytes[8 + 64 + 24], 0);
    CloseHandle(disk);
}

TEST_F(DiskLayoutTest, RefusalsCarryTheDriversErrors)
{
    const HANDLE gpt = open("\\\\.\\PhysicalDrive0");
    const HANDLE blank = open("\\\\.\\PhysicalDrive2");
    const HANDLE noMedia = open("\\\\.\\PhysicalDrive3");
    // Opened with access 0. The older layout request is refused on this handle, while the extended
    // one at the end of the test succeeds.
    const HANDLE readOnly = open("\\\\.\\PhysicalDrive1", 0);
    struct Case {
        const char* what;
        HANDLE handle;
        DWORD code;
        DWORD size;
        DWORD error;
    } cases[] = {
        {"answer larger than the buffer", gpt, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, 48 + 144, ERROR_INSUFFICIENT_BUFFER},
        {"no room even for the header", gpt, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, 4, ERROR_INSUFFICIENT_BUFFER},
        {"no room for the declared structure", blank, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, 48 + 143,
         ERROR_INSUFFICIENT_BUFFER},
        {"no room for the declared old structure", blank, IOCTL_DISK_GET_DRIVE_LAYOUT, 8 + 31,
         ERROR_INSUFFICIENT_BUFFER},
        {"old layout of a GPT disk", gpt, IOCTL_DISK_GET_DRIVE_LAYOUT, 1024, ERROR_INVALID_FUNCTION},
        {"unknown control code", gpt, 0x00070000 | (0x999 << 2), 1024, ERROR_INVALID_FUNCTION},
        {"disk without media", noMedia, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, 1024, ERROR_NOT_READY},
        {"read access missing", readOnly, IOCTL_DISK_GET_DRIVE_LAYOUT, 1024, ERROR_ACCESS_DENIED},
        {"handle never opened", reinterpret_cast<HANDLE>(0x4444), IOCTL_DISK_GET_DRIVE_LAYOUT_EX, 1024,
         ERROR_INVALID_HANDLE},
    };
    // Each case must fail with its own error and report 0 bytes, overwriting the 0xFFFFFFFF that
    // ask preset.
    for (const auto& c : cases) {
        const Answer answer = ask(c.handle, c.code, c.size);
        EXPECT_FALSE(answer.ok) << c.what;
        EXPECT_EQ(answer.error, c.error) << c.what;
        EXPECT_EQ(answer.returned, 0u) << c.what;
    }
    // A raw disk answers with its style and no partitions; any access may ask.
    const Answer raw = ask(blank, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, 48 + 144);
    ASSERT_TRUE(raw.ok);
    EXPECT_EQ(raw.returned, 48u);
    EXPECT_EQ(at<DWORD>(raw.bytes, 0), 2u);
    EXPECT_EQ(at<DWORD>(raw.bytes, 4), 0u);
    EXPECT_TRUE(ask(readOnly, IOCTL_DISK_GET_DRIVE_LAYOUT_EX).ok);

    DWORD returned = 0;
    BYTE buffer[16];
    SetLastError(0);
    EXPECT_FALSE(
        DeviceIoControl(gpt, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, buffer, sizeof(buffer), nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // A null output buffer with a nonzero size gives ERROR_NOACCESS.
    EXPECT_FALSE(DeviceIoControl(gpt, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, nullptr, 1024, &returned, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOACCESS));
    for (const HANDLE handle : {gpt, blank, noMedia, readOnly}) {
        EXPECT_TRUE(CloseHandle(handle));
    }
    // All four handles are released, including the one opened with no access.
    EXPECT_EQ(machine->openHandleCount(), 0u);
}

TEST_F(DiskLayoutTest, OpensAndClosesFailLikeWindows)
{
    SetLastError(0);
    // No endpoint names PhysicalDrive9.
    EXPECT_EQ(open("\\\\.\\PhysicalDrive9"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    const HANDLE disk = open("\\\\?\\PhysicalDrive0"); // the same object under its other prefix
    ASSERT_NE(disk, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CloseHandle(disk));
    // A second close of the same handle fails, since the first close already released it.
    EXPECT_FALSE(CloseHandle(disk));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

} // namespace
