// The maker's driver interfaces, all requests of IOCTL_SCSI_MINIPORT on a SCSI port: its
// NVMe miniport's ("NvmeMini"; "NvmeRAID" on the enterprise RAID edition, which addresses
// a disk by its RAID disk identifier) and its RAID driver's ("VoraxNvm" and "VoraxFw ").
// One layout for the transports that send them and the simulated drivers that answer them.
// Every integer is little-endian; a request is input and output of its control.
#pragma once

#include <cstddef>

#include "platform/win32/DeviceIo.h"
#include "platform/win32/Scsi.h"
#include "platform/win32/Types.h"

// --- The NVMe miniport ------------------------------------------------------------------

inline constexpr char NVME_MINIPORT_SIGNATURE[8] = {'N', 'v', 'm', 'e', 'M', 'i', 'n', 'i'};
inline constexpr char NVME_RAID_SIGNATURE[8] = {'N', 'v', 'm', 'e', 'R', 'A', 'I', 'D'};

// The driver's functions: ControlCode = CTL_CODE(E000h, function, METHOD_BUFFERED,
// FILE_ANY_ACCESS), so E0000000h + 4 x function.
constexpr ULONG NVME_MINIPORT_DEVICE_TYPE = 0xE000;
constexpr ULONG nvmeMiniportControlCode(ULONG function)
{
    return CTL_CODE(NVME_MINIPORT_DEVICE_TYPE, function, METHOD_BUFFERED, FILE_ANY_ACCESS);
}
constexpr ULONG NVME_PASS_THROUGH_SRB_IO_CODE = 0xE0002000;
constexpr ULONG NVME_RESET_DEVICE_SRB_IO_CODE = 0xE0002010;
constexpr ULONG NVME_DEBUG_DRIVER_IDENTIFICATION = 0xE0002030;
constexpr ULONG NVME_PASS_THROUGH_VENDOR_SPECIFIC_ADMIN_COMMAND = 0xE000380C;
constexpr ULONG NVME_MINIPORT_IDENTIFY_FUNCTION = 0x806;
static_assert(nvmeMiniportControlCode(0x800) == NVME_PASS_THROUGH_SRB_IO_CODE);
static_assert(nvmeMiniportControlCode(NVME_MINIPORT_IDENTIFY_FUNCTION) == 0xE0002018);

// The driver's ReturnCode values that its simulation gives; 0 is success (the full table
// is the transports' driverReturnCodeToStatus).
constexpr ULONG NVME_IOCTL_SUCCESS = 0;
constexpr ULONG NVME_IOCTL_INTERNAL_ERROR = 1;
constexpr ULONG NVME_IOCTL_INVALID_IOCTL_CODE = 2;
constexpr ULONG NVME_IOCTL_INVALID_SIGNATURE = 3;
constexpr ULONG NVME_IOCTL_INSUFFICIENT_IN_BUFFER = 4;
constexpr ULONG NVME_IOCTL_INSUFFICIENT_OUT_BUFFER = 5;
constexpr ULONG NVME_IOCTL_UNSUPPORTED_OPERATION = 8;
constexpr ULONG NVME_IOCTL_INVALID_ADMIN_VENDOR_SPECIFIC_OPCODE = 9;
constexpr ULONG NVME_IOCTL_INVALID_DIRECTION_SPECIFIED = 13;
constexpr ULONG NVME_IOCTL_INVALID_PATH_TARGET_ID = 16;
constexpr ULONG NVME_IOCTL_ZERO_DATA_TX_LENGTH_ERROR = 21;
constexpr ULONG NVME_IOCTL_INVALID_QUEUE_ID = 29;

// Direction of a pass-through's data, seen from the host.
constexpr ULONG NVME_NO_DATA_TX = 0;
constexpr ULONG NVME_FROM_HOST_TO_DEV = 1;
constexpr ULONG NVME_FROM_DEV_TO_HOST = 2;
constexpr ULONG NVME_BI_DIRECTION = 3;

// What the driver says of the completion entry it copied back.
constexpr UCHAR NVME_CQE_VALIDITY_UNDETERMINED = 0;
constexpr UCHAR NVME_CQE_VALIDITY_VALID = 1;
constexpr UCHAR NVME_CQE_VALIDITY_INVALID = 2;
constexpr UCHAR NVME_CQE_VALIDITY_ERROR_UNDETERMINED = 0;
constexpr UCHAR NVME_CQE_VALIDITY_ERROR_CMD_NOT_SENT = 1;
constexpr UCHAR NVME_CQE_VALIDITY_ERROR_CMD_TIMED_OUT = 2;
constexpr UCHAR NVME_CQE_VALIDITY_ERROR_SQID_NOT_MATCHED = 3;
constexpr UCHAR NVME_CQE_VALIDITY_ERROR_INVALID_CMD_ID = 4;
constexpr UCHAR NVME_CQE_VALIDITY_ERROR_INCORRECT_PHASE_TAG = 5;
constexpr UCHAR NVME_CQE_VALIDITY_ERROR_NO_ERROR = 6;

#pragma pack(push, 1)
// An NVMe command through the driver (NVME_PASS_THROUGH_SRB_IO_CODE and the vendor-specific
// admin code): ReturnCode carries the disk's SCSI address in (path << 16 | target << 8 |
// lun) and the driver's return code out. The data area is DataBufferLen bytes, one more
// in the request as sent.
struct NVME_PASS_THROUGH_IOCTL {
    SRB_IO_CONTROL SrbIoCtrl;
    UCHAR CqeValidity;
    UCHAR CqeValidityError;
    UCHAR DriverSpecific[22];
    ULONG NVMeCmd[16];
    ULONG CplEntry[4];
    ULONG Direction;
    ULONG QueueId;
    ULONG DataBufferLen;
    ULONG Reserved;
    ULONG ReturnBufferLen;
    UCHAR DataBuffer[1];
};

// One of the driver's functions (the register requests, the controller reset): an
// argument, then the data area.
struct NVME_MINIPORT_FUNCTION_REQUEST {
    SRB_IO_CONTROL SrbIoCtrl;
    ULONG Reserved;
    ULONG Argument;
    UCHAR DataBuffer[1];
};
#pragma pack(pop)

static_assert(sizeof(NVME_PASS_THROUGH_IOCTL) == 153);
static_assert(offsetof(NVME_PASS_THROUGH_IOCTL, CqeValidity) == 28);
static_assert(offsetof(NVME_PASS_THROUGH_IOCTL, CqeValidityError) == 29);
static_assert(offsetof(NVME_PASS_THROUGH_IOCTL, DriverSpecific) == 30);
static_assert(offsetof(NVME_PASS_THROUGH_IOCTL, NVMeCmd) == 52);
static_assert(offsetof(NVME_PASS_THROUGH_IOCTL, CplEntry) == 116);
static_assert(offsetof(NVME_PASS_THROUGH_IOCTL, Direction) == 132);
static_assert(offsetof(NVME_PASS_THROUGH_IOCTL, QueueId) == 136);
static_assert(offsetof(NVME_PASS_THROUGH_IOCTL, DataBufferLen) == 140);
static_assert(offsetof(NVME_PASS_THROUGH_IOCTL, Reserved) == 144);
static_assert(offsetof(NVME_PASS_THROUGH_IOCTL, ReturnBufferLen) == 148);
static_assert(offsetof(NVME_PASS_THROUGH_IOCTL, DataBuffer) == 152);

static_assert(sizeof(NVME_MINIPORT_FUNCTION_REQUEST) == 37);
static_assert(offsetof(NVME_MINIPORT_FUNCTION_REQUEST, Reserved) == 28);
static_assert(offsetof(NVME_MINIPORT_FUNCTION_REQUEST, Argument) == 32);
static_assert(offsetof(NVME_MINIPORT_FUNCTION_REQUEST, DataBuffer) == 36);

// The controller reset (NVME_RESET_DEVICE_SRB_IO_CODE) is a 37-byte function request
// whose argument is this marker; on the enterprise edition ReturnCode names the disk.
constexpr ULONG NVME_RESET_DEVICE_MARKER = 0x4F464152;

// The enterprise RAID edition's member lists ("NvmeRAID"): a count request (the count as
// one ULONG after the header) and an information request (the size of the record area,
// then one record per disk), per kind of member.
constexpr ULONG NVME_GET_NUMBER_OF_SPARE_DISKS = 0xE0002020;
constexpr ULONG NVME_GET_SPARE_DISKS_INFORMATION = 0xE0002024;
constexpr ULONG NVME_GET_NUMBER_OF_PASSTHROUGH_DISKS = 0xE0002028;
constexpr ULONG NVME_GET_PASSTHROUGH_DISKS_INFORMATION = 0xE000202C;
constexpr ULONG NVME_GET_NUMBER_OF_JOURNALING_DRIVES = 0xE0002030;
constexpr ULONG NVME_GET_JOURNALING_DRIVES_INFORMATION = 0xE0002034;

// --- The RAID driver ------------------------------------------------------------------

inline constexpr char VSX_NVME_SIGNATURE[8] = {'V', 'o', 'r', 'a', 'x', 'N', 'v', 'm'};
inline constexpr char VSX_FIRMWARE_SIGNATURE[8] = {'V', 'o', 'r', 'a', 'x', 'F', 'w', ' '};
constexpr ULONG VSX_IOCTL_NVME_PASS_THROUGH = 0xF0002808;
constexpr ULONG VSX_IOCTL_RAID_FIRMWARE = 0xF0000040;
constexpr UCHAR VSX_REQUEST_FORMAT = 1;
// ReturnCode of a pass-through: 1 is success. A firmware request answers FIRMWARE_STATUS_*.
constexpr ULONG VSX_STATUS_SUCCESS = 1;
constexpr ULONG VSX_STATUS_INVALID_REQUEST = 2;
constexpr ULONG VSX_STATUS_NO_DEVICE = 3;

#pragma pack(push, 1)
// The drive is addressed by the SCSI address of the member behind the RAID controller.
struct VSX_REQUEST_HEADER {
    SRB_IO_CONTROL SrbIoCtrl;
    UCHAR Format;
    UCHAR PathId;
    UCHAR TargetId;
    UCHAR Lun;
};

// An NVMe command to a member; the data area lies DataOffset bytes from the request's start.
struct VSX_NVME_PASS_THROUGH {
    VSX_REQUEST_HEADER Header;
    ULONG Command[16];
    UCHAR QueueSelector; // 0 admin, 1 I/O
    UCHAR Completion[16];
    UCHAR Reserved0[3];
    ULONG DataOffset;
    ULONG DataLength;
    UCHAR Reserved1[40];
    UCHAR Data[1];
};

// Firmware to a member: the miniport firmware structures after the header.
struct VSX_FIRMWARE_REQUEST {
    VSX_REQUEST_HEADER Header;
    FIRMWARE_REQUEST_BLOCK Request;
};
#pragma pack(pop)

static_assert(sizeof(VSX_REQUEST_HEADER) == 32);
static_assert(offsetof(VSX_REQUEST_HEADER, Format) == 28);
static_assert(offsetof(VSX_REQUEST_HEADER, PathId) == 29);
static_assert(offsetof(VSX_REQUEST_HEADER, TargetId) == 30);
static_assert(offsetof(VSX_REQUEST_HEADER, Lun) == 31);
static_assert(sizeof(VSX_NVME_PASS_THROUGH) == 165);
static_assert(offsetof(VSX_NVME_PASS_THROUGH, Command) == 32);
static_assert(offsetof(VSX_NVME_PASS_THROUGH, QueueSelector) == 96);
static_assert(offsetof(VSX_NVME_PASS_THROUGH, Completion) == 97);
static_assert(offsetof(VSX_NVME_PASS_THROUGH, DataOffset) == 116);
static_assert(offsetof(VSX_NVME_PASS_THROUGH, DataLength) == 120);
static_assert(offsetof(VSX_NVME_PASS_THROUGH, Data) == 164);
static_assert(sizeof(VSX_FIRMWARE_REQUEST) == 56);
static_assert(offsetof(VSX_FIRMWARE_REQUEST, Request) == 32);

// --- The RAID driver's remap interface -----------------------------------------------

// The controllers the RAID driver took over, as SCSI addresses behind its own port. The
// answer is a bit mask in ReturnCode: of the path ids in use, or, for the path id and
// port number the request's ReturnCode names (bits 15-8 and 7-0), of its target ids.
inline constexpr char VSX_REMAP_SIGNATURE[8] = {'V', 'o', 'r', 'a', 'x', 'R', 'm', 'p'};
constexpr ULONG IOCTL_REMAPPORT_GET_PATHIDS_IMPLEMENTED = 0x80000D02;
constexpr ULONG IOCTL_REMAPPORT_GET_TARGETIDS_IMPLEMENTED = 0x80000D03;
