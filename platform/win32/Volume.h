// Volume control codes: the disk extents a volume lies on.
#pragma once

#include <cstddef>

#include "platform/win32/DeviceIo.h"
#include "platform/win32/Types.h"

// The character 'V', 0x56, used as the device type.
constexpr DWORD IOCTL_VOLUME_BASE = 'V';

constexpr DWORD IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS = CTL_CODE(IOCTL_VOLUME_BASE, 0, METHOD_BUFFERED, FILE_ANY_ACCESS);
static_assert(IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS == 0x00560000);

// The 8-byte unions leave 4 bytes of padding after DiskNumber, as the offsets below check.
struct DISK_EXTENT {
    DWORD DiskNumber;
    LARGE_INTEGER StartingOffset;
    LARGE_INTEGER ExtentLength;
};
static_assert(sizeof(DISK_EXTENT) == 24);
static_assert(offsetof(DISK_EXTENT, StartingOffset) == 8);
static_assert(offsetof(DISK_EXTENT, ExtentLength) == 16);

// Declared with one extent, so sizeof covers one. A reply with n extents needs 8 + 24n bytes.
struct VOLUME_DISK_EXTENTS {
    DWORD NumberOfDiskExtents;
    DISK_EXTENT Extents[ANYSIZE_ARRAY];
};
static_assert(sizeof(VOLUME_DISK_EXTENTS) == 32);
static_assert(offsetof(VOLUME_DISK_EXTENTS, Extents) == 8);
