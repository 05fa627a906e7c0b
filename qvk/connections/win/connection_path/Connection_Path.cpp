/*
 * Opens a device path as an overlapped handle and answers whether the disk behind it holds
 * partitions. isPartitioned asks for the extended drive layout first and falls back to the legacy
 * layout request, each into its own zeroed fixed-size buffer. walkEntries reads only the bytes the
 * driver returned and hands each entry's offset to a per-layout test, and verdict turns the walk
 * into a status. Every request goes through synchronousDeviceIoControl, which waits on a per-call
 * event because the handle is opened for overlapped I/O.
 */
#include "qvk/connections/win/connection_path/Connection_Path.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <utility>

#include "platform/win32/DeviceIo.h"
#include "platform/win32/Disk.h"
#include "platform/win32/Errors.h"
#include "platform/win32/FileIo.h"
#include "platform/win32/Synch.h"
#include "qvk/core/Logging.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/System.h"

namespace qvk::connections::path {

namespace {

// Size of each layout answer buffer; every read in walkEntries stays within it, whatever the
// driver reports.
constexpr DWORD layoutBufferSize = 1024;

using LayoutBuffer = std::array<BYTE, layoutBufferSize>;

template <typename T>
T readField(const LayoutBuffer& buffer, std::size_t offset)
{
    // Copying out of the byte buffer reads a field at any offset without alignment or aliasing
    // concerns. The caller must keep offset plus sizeof(T) inside the buffer.
    T value{};
    std::memcpy(&value, buffer.data() + offset, sizeof(T));
    return value;
}

// What a walk of the layout's entries found.
enum class Walk { Partition, None, Unreadable };

// Walks the entries the driver returned, never past the buffer nor past the bytes
// returned, whatever the count says. A count that lists more entries than came back
// cannot be answered with "no partitions".
template <typename IsPartition>
Walk walkEntries(const LayoutBuffer& buffer, DWORD bytesReturned, std::size_t countOffset, std::size_t firstEntry,
                 std::size_t entrySize, IsPartition&& isPartition)
{
    const std::size_t returned = std::min<std::size_t>(bytesReturned, buffer.size());
    if (returned < countOffset + sizeof(DWORD)) {
        QVK_LOG_ERROR << "Drive layout of " << returned << " bytes holds no partition count";
        return Walk::Unreadable;
    }
    const DWORD count = readField<DWORD>(buffer, countOffset);
    // Comparing returned with firstEntry first keeps the unsigned subtraction from wrapping. For
    // example, with firstEntry 48, entrySize 144 and 500 bytes returned, available is (500 - 48) /
    // 144 = 3. A count of 4 then walks three entries and, if none is a partition, ends Unreadable.
    const std::size_t available = returned < firstEntry ? 0 : (returned - firstEntry) / entrySize;
    const std::size_t walked = std::min<std::size_t>(count, available);
    for (std::size_t index = 0; index < walked; ++index) {
        // A partition among the entries that did come back settles the answer, even when the count
        // promised more entries.
        if (isPartition(firstEntry + index * entrySize)) {
            return Walk::Partition;
        }
    }
    if (walked < count) {
        QVK_LOG_ERROR << "Drive layout lists " << count << " partition entries but holds only " << walked;
        return Walk::Unreadable;
    }
    return Walk::None;
}

core::Status verdict(Walk walk)
{
    switch (walk) {
    case Walk::Partition:
        return core::status::hasPartitions();
    case Walk::None:
        return core::status::hasNoPartitions();
    case Walk::Unreadable:
        break;
    }
    // The switch has no default, so every enumerator is named; an out-of-range value also ends
    // here as unable to check.
    return core::status::unableToCheckPartitions();
}

Walk walkLayoutEx(const LayoutBuffer& buffer, DWORD bytesReturned)
{
    return walkEntries(buffer, bytesReturned, offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionCount),
                       offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry), sizeof(PARTITION_INFORMATION_EX),
                       [&buffer](std::size_t entry) {
                           const auto style =
                               readField<DWORD>(buffer, entry + offsetof(PARTITION_INFORMATION_EX, PartitionStyle));
                           // For MBR, the first byte of the Mbr member is the partition type byte;
                           // an unused type is not a partition.
                           if (style == PARTITION_STYLE_MBR) {
                               return buffer[entry + offsetof(PARTITION_INFORMATION_EX, Mbr)] != PARTITION_ENTRY_UNUSED;
                           }
                           if (style == PARTITION_STYLE_GPT) {
                               const auto type =
                                   readField<GUID>(buffer, entry + offsetof(PARTITION_INFORMATION_EX, Gpt));
                               // A GPT entry counts unless its type is the unused or the reserved
                               // type, so a disk holding only the reserved partition reads as
                               // having none.
                               return !(type == PARTITION_ENTRY_UNUSED_GUID) && !(type == PARTITION_MSFT_RESERVED_GUID);
                           }
                           // Any other style is taken as a partition.
                           return true;
                       });
}

Walk walkLayout(const LayoutBuffer& buffer, DWORD bytesReturned)
{
    return walkEntries(buffer, bytesReturned, offsetof(DRIVE_LAYOUT_INFORMATION, PartitionCount),
                       offsetof(DRIVE_LAYOUT_INFORMATION, PartitionEntry), sizeof(PARTITION_INFORMATION),
                       [&buffer](std::size_t entry) {
                           return buffer[entry + offsetof(PARTITION_INFORMATION, PartitionType)] !=
                                  PARTITION_ENTRY_UNUSED;
                       });
}

} // namespace

Connection::Connection(std::string path) : path(std::move(path)) {}

Connection::~Connection()
{
    close().ignore();
} // closing never fails

core::Status Connection::open()
{
    if (isOpen()) {
        QVK_LOG_DEBUG << "Connection already opened for " << path;
        return core::status::completedSuccessfully();
    }
    // Shared read and write access lets other handles on the same device stay open. The overlapped
    // flag is why every request on this handle goes through synchronousDeviceIoControl.
    handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // Stored as null so isOpen, close and getHandle see a single closed value.
        handle = nullptr;
        const DWORD error = GetLastError();
        const std::string message = core::getSystemErrorMessage(error);
        QVK_LOG_ERROR << "CreateFile error: " << error << " = " << message;
        return core::Status(core::StatusCategory::systemError, static_cast<int32_t>(error), message);
    }
    return core::status::completedSuccessfully();
}

core::Status Connection::close()
{
    // Closing twice, or closing a connection that was never opened, does nothing, and the
    // destructor relies on this.
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
    }
    handle = nullptr;
    return core::status::completedSuccessfully();
}

bool Connection::isOpen() const
{
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

core::Status Connection::isPartitioned()
{
    LayoutBuffer buffer{};
    DWORD bytesReturned = 0;
    // Cleared so the logged error belongs to this request.
    SetLastError(0);
    if (synchronousDeviceIoControl(handle, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, buffer.data(), layoutBufferSize,
                                   &bytesReturned)) {
        QVK_LOG_DEBUG << "IOCTL_DISK_GET_DRIVE_LAYOUT_EX passed";
        return verdict(walkLayoutEx(buffer, bytesReturned));
    }
    QVK_LOG_ERROR << "IOCTL_DISK_GET_DRIVE_LAYOUT_EX failed: " << GetLastError();

    // A fresh zeroed buffer and byte count keep bytes left by the failed extended request out of
    // the legacy walk.
    LayoutBuffer legacy{};
    bytesReturned = 0;
    SetLastError(0);
    if (synchronousDeviceIoControl(handle, IOCTL_DISK_GET_DRIVE_LAYOUT, nullptr, 0, legacy.data(), layoutBufferSize,
                                   &bytesReturned)) {
        QVK_LOG_DEBUG << "IOCTL_DISK_GET_DRIVE_LAYOUT passed";
        return verdict(walkLayout(legacy, bytesReturned));
    }
    QVK_LOG_ERROR << "IOCTL_DISK_GET_DRIVE_LAYOUT failed: " << GetLastError();
    return core::status::unableToCheckPartitions();
}

std::string Connection::getPath() const
{
    return path;
}

HANDLE Connection::getHandle() const
{
    return handle;
}

BOOL synchronousDeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                                LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned)
{
    // The request's own event: without one the wait is on the handle, which the end of any
    // request on it signals, and several can be in progress at once (event requests).
    OVERLAPPED overlapped{};
    // The event is manual-reset and starts unsignalled, so GetOverlappedResult with wait TRUE
    // returns only once the driver signals that this request is complete.
    overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (overlapped.hEvent == nullptr) {
        QVK_LOG_ERROR << "CreateEvent failed: " << GetLastError();
        return FALSE;
    }
    BOOL done = DeviceIoControl(device, ioControlCode, inBuffer, inBufferSize, outBuffer, outBufferSize, bytesReturned,
                                &overlapped);
    // Any failure other than pending is returned at once with its own last error.
    if (!done && GetLastError() == static_cast<DWORD>(ERROR_IO_PENDING)) {
        QVK_LOG_DEBUG << "Request pending, waiting for its completion";
        done = GetOverlappedResult(device, &overlapped, bytesReturned, TRUE);
    }
    // The outcome's last error survives the event's release.
    const DWORD error = GetLastError();
    CloseHandle(overlapped.hEvent);
    SetLastError(error);
    return done;
}

} // namespace qvk::connections::path
