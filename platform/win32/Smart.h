// The disk driver's SMART interface: ATA commands as IDE register images. These
// packets are byte-packed.
#pragma once

#include <cstddef>

#include "platform/win32/Disk.h"
#include "platform/win32/Types.h"

// CTL_CODE packs the device type << 16, the access << 14, the function << 2 and the method. With
// the disk base 7, read access 1 and function 0x20, that is 0x70000 + 0x4000 + 0x80 = 0x00074080.
constexpr DWORD SMART_GET_VERSION = CTL_CODE(IOCTL_DISK_BASE, 0x0020, METHOD_BUFFERED, FILE_READ_ACCESS);
constexpr DWORD SMART_SEND_DRIVE_COMMAND =
    CTL_CODE(IOCTL_DISK_BASE, 0x0021, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
constexpr DWORD SMART_RCV_DRIVE_DATA =
    CTL_CODE(IOCTL_DISK_BASE, 0x0022, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
// The asserts pin the codes the driver expects, so a change to CTL_CODE or to the base shows at
// compile time.
static_assert(SMART_GET_VERSION == 0x00074080);
static_assert(SMART_SEND_DRIVE_COMMAND == 0x0007C084);
static_assert(SMART_RCV_DRIVE_DATA == 0x0007C088);

// Command and feature register values of the SMART interface.
constexpr BYTE ID_CMD = 0xEC;
// Each SMART request puts SMART_CMD in the command register and one of the subcommands below in
// the features register.
constexpr BYTE SMART_CMD = 0xB0;
constexpr BYTE READ_ATTRIBUTES = 0xD0;
constexpr BYTE READ_THRESHOLDS = 0xD1;
constexpr BYTE EXECUTE_OFFLINE_DIAGS = 0xD4;
constexpr BYTE SMART_READ_LOG = 0xD5;
constexpr BYTE SMART_WRITE_LOG = 0xD6;
constexpr BYTE ENABLE_SMART = 0xD8;
constexpr BYTE DISABLE_SMART = 0xD9;
constexpr BYTE RETURN_SMART_STATUS = 0xDA;
// Under the ATA standard, SMART commands carry these two values in the cylinder low and high
// registers; without them the drive does not take the request as SMART.
constexpr BYTE SMART_CYL_LOW = 0x4F;
constexpr BYTE SMART_CYL_HI = 0xC2;

// DRIVERSTATUS.bDriverError.
constexpr BYTE SMART_NO_ERROR = 0;
// Values of bDriverError other than SMART_NO_ERROR. With SMART_IDE_ERROR, the drive's own error
// register is in bIDEError.
constexpr BYTE SMART_IDE_ERROR = 1;
constexpr BYTE SMART_INVALID_FLAG = 2;
constexpr BYTE SMART_INVALID_COMMAND = 3;
constexpr BYTE SMART_INVALID_BUFFER = 4;
constexpr BYTE SMART_INVALID_DRIVE = 5;
constexpr BYTE SMART_INVALID_IOCTL = 6;
constexpr BYTE SMART_ERROR_NO_MEM = 7;
constexpr BYTE SMART_INVALID_REGISTER = 8;
constexpr BYTE SMART_NOT_SUPPORTED = 9;
constexpr BYTE SMART_NO_IDE_DEVICE = 10;

#pragma pack(push, 1)
// Filled by SMART_GET_VERSION.
struct GETVERSIONINPARAMS {
    BYTE bVersion;
    BYTE bRevision;
    BYTE bReserved;
    BYTE bIDEDeviceMap;
    DWORD fCapabilities;
    DWORD dwReserved[4];
};

// The eight ATA registers, in task-file order.
struct IDEREGS {
    BYTE bFeaturesReg;
    BYTE bSectorCountReg;
    BYTE bSectorNumberReg;
    BYTE bCylLowReg;
    BYTE bCylHighReg;
    BYTE bDriveHeadReg;
    BYTE bCommandReg;
    BYTE bReserved;
};

// The request given to SMART_SEND_DRIVE_COMMAND and SMART_RCV_DRIVE_DATA: the register image, the
// drive number, and any data to write from bBuffer on.
struct SENDCMDINPARAMS {
    DWORD cBufferSize;
    IDEREGS irDriveRegs;
    BYTE bDriveNumber;
    BYTE bReserved[3];
    DWORD dwReserved[4];
    // Declared with one byte; a caller sizes the whole packet as the 32-byte header plus its data.
    BYTE bBuffer[1];
};

struct DRIVERSTATUS {
    BYTE bDriverError;
    BYTE bIDEError;
    BYTE bReserved[2];
    DWORD dwReserved[2];
};

// The answer; the drive's data start at bBuffer, offset 16.
struct SENDCMDOUTPARAMS {
    DWORD cBufferSize;
    DRIVERSTATUS DriverStatus;
    BYTE bBuffer[1];
};
#pragma pack(pop)

static_assert(sizeof(GETVERSIONINPARAMS) == 24);
static_assert(offsetof(GETVERSIONINPARAMS, bIDEDeviceMap) == 3);
static_assert(offsetof(GETVERSIONINPARAMS, fCapabilities) == 4);

static_assert(sizeof(IDEREGS) == 8);
static_assert(offsetof(IDEREGS, bSectorCountReg) == 1);
static_assert(offsetof(IDEREGS, bSectorNumberReg) == 2);
static_assert(offsetof(IDEREGS, bCylLowReg) == 3);
static_assert(offsetof(IDEREGS, bCylHighReg) == 4);
static_assert(offsetof(IDEREGS, bDriveHeadReg) == 5);
static_assert(offsetof(IDEREGS, bCommandReg) == 6);
static_assert(offsetof(IDEREGS, bReserved) == 7);

// Packed, so no padding: 4 + 8 + 1 + 3 + 16 + 1 = 33.
static_assert(sizeof(SENDCMDINPARAMS) == 33);
static_assert(offsetof(SENDCMDINPARAMS, irDriveRegs) == 4);
static_assert(offsetof(SENDCMDINPARAMS, bDriveNumber) == 12);
static_assert(offsetof(SENDCMDINPARAMS, dwReserved) == 16);
static_assert(offsetof(SENDCMDINPARAMS, bBuffer) == 32);

static_assert(sizeof(DRIVERSTATUS) == 12);
static_assert(offsetof(DRIVERSTATUS, bIDEError) == 1);
static_assert(offsetof(DRIVERSTATUS, dwReserved) == 4);

// 4 + 12 + 1 = 17. For one 512-byte sector of returned data, the output buffer holds 16 + 512 =
// 528 bytes.
static_assert(sizeof(SENDCMDOUTPARAMS) == 17);
static_assert(offsetof(SENDCMDOUTPARAMS, DriverStatus) == 4);
static_assert(offsetof(SENDCMDOUTPARAMS, bBuffer) == 16);
