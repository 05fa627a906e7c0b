// SCSI port control codes and their packets: SCSI and ATA pass-through, the SCSI
// address, miniport requests (SRB_IO_CONTROL) and the miniport firmware request.
#pragma once

#include <cstddef>

#include "platform/win32/DeviceIo.h"
#include "platform/win32/Types.h"

// Device type 4 fills the top half of each code below, contributing 0x00040000 through CTL_CODE.
constexpr DWORD IOCTL_SCSI_BASE = FILE_DEVICE_CONTROLLER;

// Function 0x401 shifts to 0x1004, and read plus write access adds 0xC000, giving 0x0004D004. The
// handle needs both read and write access.
constexpr DWORD IOCTL_SCSI_PASS_THROUGH =
    CTL_CODE(IOCTL_SCSI_BASE, 0x0401, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
// Carries an SRB_IO_CONTROL header with the request after it. The miniport reads the header's
// Signature and ControlCode to pick the operation.
constexpr DWORD IOCTL_SCSI_MINIPORT =
    CTL_CODE(IOCTL_SCSI_BASE, 0x0402, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
// The same layout as SCSI_PASS_THROUGH except for the data pointer. The structure itself travels
// buffered, and the driver reaches the data through DataBuffer.
constexpr DWORD IOCTL_SCSI_PASS_THROUGH_DIRECT =
    CTL_CODE(IOCTL_SCSI_BASE, 0x0405, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
// FILE_ANY_ACCESS adds no access bits: 0x406 << 2 = 0x1018 on top of 0x00040000 gives 0x00041018.
constexpr DWORD IOCTL_SCSI_GET_ADDRESS = CTL_CODE(IOCTL_SCSI_BASE, 0x0406, METHOD_BUFFERED, FILE_ANY_ACCESS);
// Function 0x40B gives 0x102C, and with the 0xC000 access bits the code is 0x0004D02C.
constexpr DWORD IOCTL_ATA_PASS_THROUGH =
    CTL_CODE(IOCTL_SCSI_BASE, 0x040B, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
constexpr DWORD IOCTL_ATA_PASS_THROUGH_DIRECT =
    CTL_CODE(IOCTL_SCSI_BASE, 0x040C, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
// These asserts freeze each packed code, so a change to the base or a function number fails the
// build.
static_assert(IOCTL_SCSI_PASS_THROUGH == 0x0004D004);
static_assert(IOCTL_SCSI_MINIPORT == 0x0004D008);
static_assert(IOCTL_SCSI_PASS_THROUGH_DIRECT == 0x0004D014);
static_assert(IOCTL_SCSI_GET_ADDRESS == 0x00041018);
static_assert(IOCTL_ATA_PASS_THROUGH == 0x0004D02C);
static_assert(IOCTL_ATA_PASS_THROUGH_DIRECT == 0x0004D030);

// --- SCSI pass-through -------------------------------------------------------------

constexpr UCHAR SCSI_IOCTL_DATA_OUT = 0;
// DataIn takes one of these three values and is not a bit mask: 0 sends data to the device, 1
// reads it, and 2 leaves the direction unspecified.
constexpr UCHAR SCSI_IOCTL_DATA_IN = 1;
constexpr UCHAR SCSI_IOCTL_DATA_UNSPECIFIED = 2;

// The data and sense buffers lie at offsets from the start of this structure.
struct SCSI_PASS_THROUGH {
    // Length is the size of this structure, 56, not the size of the whole buffer with its sense
    // and data bytes.
    USHORT Length;
    UCHAR ScsiStatus;
    UCHAR PathId;
    UCHAR TargetId;
    UCHAR Lun;
    UCHAR CdbLength;
    UCHAR SenseInfoLength;
    UCHAR DataIn;
    // The number of bytes moved in the DataIn direction, 0 for a command with no data phase.
    ULONG DataTransferLength;
    ULONG TimeOutValue;
    // Worked layout in one buffer: this 56-byte structure, then 32 sense bytes at a
    // SenseInfoOffset of 56, then the data at a DataBufferOffset of 88.
    ULONG_PTR DataBufferOffset;
    ULONG SenseInfoOffset;
    // Only the first CdbLength bytes form the command; the rest of the 16 are not part of it.
    UCHAR Cdb[16];
};
// These offsets hold where ULONG_PTR is 8 bytes: padding at 9 to 11 and 20 to 23 puts
// DataBufferOffset at 24, and four bytes after Cdb round 52 up to 56.
static_assert(sizeof(SCSI_PASS_THROUGH) == 56);
static_assert(offsetof(SCSI_PASS_THROUGH, ScsiStatus) == 2);
static_assert(offsetof(SCSI_PASS_THROUGH, PathId) == 3);
static_assert(offsetof(SCSI_PASS_THROUGH, TargetId) == 4);
static_assert(offsetof(SCSI_PASS_THROUGH, Lun) == 5);
static_assert(offsetof(SCSI_PASS_THROUGH, CdbLength) == 6);
static_assert(offsetof(SCSI_PASS_THROUGH, SenseInfoLength) == 7);
static_assert(offsetof(SCSI_PASS_THROUGH, DataIn) == 8);
static_assert(offsetof(SCSI_PASS_THROUGH, DataTransferLength) == 12);
static_assert(offsetof(SCSI_PASS_THROUGH, TimeOutValue) == 16);
static_assert(offsetof(SCSI_PASS_THROUGH, DataBufferOffset) == 24);
static_assert(offsetof(SCSI_PASS_THROUGH, SenseInfoOffset) == 32);
static_assert(offsetof(SCSI_PASS_THROUGH, Cdb) == 36);

// The data buffer is the caller's memory; the sense buffer lies at an offset from the
// start of this structure.
struct SCSI_PASS_THROUGH_DIRECT {
    USHORT Length;
    UCHAR ScsiStatus;
    UCHAR PathId;
    UCHAR TargetId;
    UCHAR Lun;
    UCHAR CdbLength;
    UCHAR SenseInfoLength;
    UCHAR DataIn;
    ULONG DataTransferLength;
    ULONG TimeOutValue;
    // Points at the caller's own memory, which must stay valid and in place until the request
    // completes.
    PVOID DataBuffer;
    ULONG SenseInfoOffset;
    UCHAR Cdb[16];
};
// The same size and offsets as SCSI_PASS_THROUGH, because PVOID and ULONG_PTR are both 8 bytes
// here; only the meaning of offset 24 differs.
static_assert(sizeof(SCSI_PASS_THROUGH_DIRECT) == 56);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, ScsiStatus) == 2);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, PathId) == 3);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, TargetId) == 4);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, Lun) == 5);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, CdbLength) == 6);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, SenseInfoLength) == 7);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, DataIn) == 8);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, DataTransferLength) == 12);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, TimeOutValue) == 16);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, DataBuffer) == 24);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, SenseInfoOffset) == 32);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, Cdb) == 36);

// --- ATA pass-through --------------------------------------------------------------

constexpr USHORT ATA_FLAGS_DRDY_REQUIRED = 0x01;
// These flags are bits that combine in AtaFlags, e.g. DRDY_REQUIRED | DATA_IN = 0x03.
constexpr USHORT ATA_FLAGS_DATA_IN = 0x02;
constexpr USHORT ATA_FLAGS_DATA_OUT = 0x04;
// With this bit set, the previous task file carries the high-order bytes of a 48-bit command.
constexpr USHORT ATA_FLAGS_48BIT_COMMAND = 0x08;
constexpr USHORT ATA_FLAGS_USE_DMA = 0x10;
constexpr USHORT ATA_FLAGS_NO_MULTIPLE = 0x20;

// The task files are the eight register bytes, previous (high-order) then current.
struct ATA_PASS_THROUGH_EX {
    USHORT Length;
    USHORT AtaFlags;
    UCHAR PathId;
    UCHAR TargetId;
    UCHAR Lun;
    UCHAR ReservedAsUchar;
    ULONG DataTransferLength;
    ULONG TimeOutValue;
    ULONG ReservedAsUlong;
    // The data follows in the same buffer at this offset from the structure's start. Worked: data
    // placed right after the 48-byte header is at 48, and a 512-byte read needs a 560-byte buffer.
    ULONG_PTR DataBufferOffset;
    UCHAR PreviousTaskFile[8];
    UCHAR CurrentTaskFile[8];
};
// Four padding bytes at 20 to 23 align DataBufferOffset to 24, and the two 8-byte task files then
// end exactly at 48 with no tail padding.
static_assert(sizeof(ATA_PASS_THROUGH_EX) == 48);
static_assert(offsetof(ATA_PASS_THROUGH_EX, AtaFlags) == 2);
static_assert(offsetof(ATA_PASS_THROUGH_EX, PathId) == 4);
static_assert(offsetof(ATA_PASS_THROUGH_EX, TargetId) == 5);
static_assert(offsetof(ATA_PASS_THROUGH_EX, Lun) == 6);
static_assert(offsetof(ATA_PASS_THROUGH_EX, DataTransferLength) == 8);
static_assert(offsetof(ATA_PASS_THROUGH_EX, TimeOutValue) == 12);
static_assert(offsetof(ATA_PASS_THROUGH_EX, ReservedAsUlong) == 16);
static_assert(offsetof(ATA_PASS_THROUGH_EX, DataBufferOffset) == 24);
static_assert(offsetof(ATA_PASS_THROUGH_EX, PreviousTaskFile) == 32);
static_assert(offsetof(ATA_PASS_THROUGH_EX, CurrentTaskFile) == 40);

struct ATA_PASS_THROUGH_DIRECT {
    USHORT Length;
    USHORT AtaFlags;
    UCHAR PathId;
    UCHAR TargetId;
    UCHAR Lun;
    UCHAR ReservedAsUchar;
    ULONG DataTransferLength;
    ULONG TimeOutValue;
    ULONG ReservedAsUlong;
    // Points at the caller's memory instead of an offset; the task files sit at the same offsets
    // as in ATA_PASS_THROUGH_EX.
    PVOID DataBuffer;
    UCHAR PreviousTaskFile[8];
    UCHAR CurrentTaskFile[8];
};
static_assert(sizeof(ATA_PASS_THROUGH_DIRECT) == 48);
static_assert(offsetof(ATA_PASS_THROUGH_DIRECT, AtaFlags) == 2);
static_assert(offsetof(ATA_PASS_THROUGH_DIRECT, PathId) == 4);
static_assert(offsetof(ATA_PASS_THROUGH_DIRECT, TargetId) == 5);
static_assert(offsetof(ATA_PASS_THROUGH_DIRECT, Lun) == 6);
static_assert(offsetof(ATA_PASS_THROUGH_DIRECT, DataTransferLength) == 8);
static_assert(offsetof(ATA_PASS_THROUGH_DIRECT, TimeOutValue) == 12);
static_assert(offsetof(ATA_PASS_THROUGH_DIRECT, ReservedAsUlong) == 16);
static_assert(offsetof(ATA_PASS_THROUGH_DIRECT, DataBuffer) == 24);
static_assert(offsetof(ATA_PASS_THROUGH_DIRECT, PreviousTaskFile) == 32);
static_assert(offsetof(ATA_PASS_THROUGH_DIRECT, CurrentTaskFile) == 40);

// --- SCSI address ------------------------------------------------------------------

struct SCSI_ADDRESS {
    // Set to this structure's size, 8. The four address bytes follow with no padding.
    ULONG Length;
    UCHAR PortNumber;
    UCHAR PathId;
    UCHAR TargetId;
    UCHAR Lun;
};
static_assert(sizeof(SCSI_ADDRESS) == 8);
static_assert(offsetof(SCSI_ADDRESS, PortNumber) == 4);
static_assert(offsetof(SCSI_ADDRESS, PathId) == 5);
static_assert(offsetof(SCSI_ADDRESS, TargetId) == 6);
static_assert(offsetof(SCSI_ADDRESS, Lun) == 7);

// --- Miniport requests ----------------------------------------------------------------

// The header of every IOCTL_SCSI_MINIPORT request: the signature names the interface,
// ControlCode the request, Length the bytes after the header.
struct SRB_IO_CONTROL {
    // The size of this header, 28; the request body starts right after it.
    ULONG HeaderLength;
    // Eight bytes with no terminator, so an eight-letter signature such as FIRMWARE fills the
    // field exactly and must be copied by length, not as a string.
    UCHAR Signature[8];
    ULONG Timeout;
    ULONG ControlCode;
    // Filled by the miniport; for a firmware request it holds one of the FIRMWARE_STATUS values
    // below.
    ULONG ReturnCode;
    // Counts only the bytes after the header. Worked: a 24-byte FIRMWARE_REQUEST_BLOCK plus 40
    // data bytes sets 64, while the whole buffer is 92.
    ULONG Length;
};
static_assert(sizeof(SRB_IO_CONTROL) == 28);
static_assert(offsetof(SRB_IO_CONTROL, HeaderLength) == 0);
static_assert(offsetof(SRB_IO_CONTROL, Signature) == 4);
static_assert(offsetof(SRB_IO_CONTROL, Timeout) == 12);
static_assert(offsetof(SRB_IO_CONTROL, ControlCode) == 16);
static_assert(offsetof(SRB_IO_CONTROL, ReturnCode) == 20);
static_assert(offsetof(SRB_IO_CONTROL, Length) == 24);

// --- Miniport firmware request (SRB_IO_CONTROL signature "FIRMWARE") -------------------

constexpr ULONG IOCTL_SCSI_MINIPORT_FIRMWARE = (FILE_DEVICE_SCSI << 16) + 0x0780;
// Not a CTL_CODE value: the function 0x780 is added unshifted and no method or access bits appear,
// giving 0x001B0000 + 0x0780. It goes in SRB_IO_CONTROL.ControlCode.
static_assert(IOCTL_SCSI_MINIPORT_FIRMWARE == 0x001B0780);

// Placed in FIRMWARE_REQUEST_BLOCK.Function to pick which payload follows: the info, download or
// activate structure below.
constexpr ULONG FIRMWARE_FUNCTION_GET_INFO = 0x01;
constexpr ULONG FIRMWARE_FUNCTION_DOWNLOAD = 0x02;
constexpr ULONG FIRMWARE_FUNCTION_ACTIVATE = 0x03;

constexpr ULONG FIRMWARE_REQUEST_BLOCK_STRUCTURE_VERSION = 0x1;
// These flag bits combine in Flags. SWITCH_TO_EXISTING_FIRMWARE is the top bit, well clear of the
// two low bits.
constexpr ULONG FIRMWARE_REQUEST_FLAG_CONTROLLER = 0x00000001;
constexpr ULONG FIRMWARE_REQUEST_FLAG_LAST_SEGMENT = 0x00000002;
constexpr ULONG FIRMWARE_REQUEST_FLAG_SWITCH_TO_EXISTING_FIRMWARE = 0x80000000;

// Follows the SRB_IO_CONTROL; DataBufferOffset counts from the start of the request.
struct FIRMWARE_REQUEST_BLOCK {
    // Version takes FIRMWARE_REQUEST_BLOCK_STRUCTURE_VERSION, and Size takes this block's 24
    // bytes.
    ULONG Version;
    ULONG Size;
    ULONG Function;
    ULONG Flags;
    // Worked: the 28-byte SRB_IO_CONTROL plus this 24-byte block put a payload placed right after
    // them at 52. The ULONGLONG fields of a download payload are 8-aligned only at a multiple of
    // 8, such as 56.
    ULONG DataBufferOffset;
    ULONG DataBufferLength;
};
static_assert(sizeof(FIRMWARE_REQUEST_BLOCK) == 24);
static_assert(offsetof(FIRMWARE_REQUEST_BLOCK, Size) == 4);
static_assert(offsetof(FIRMWARE_REQUEST_BLOCK, Function) == 8);
static_assert(offsetof(FIRMWARE_REQUEST_BLOCK, Flags) == 12);
static_assert(offsetof(FIRMWARE_REQUEST_BLOCK, DataBufferOffset) == 16);
static_assert(offsetof(FIRMWARE_REQUEST_BLOCK, DataBufferLength) == 20);

// These values go in each payload's own Version field. A download with Version 2 uses the V2
// layout and its 32-byte header instead of the 24-byte one.
constexpr ULONG STORAGE_FIRMWARE_INFO_STRUCTURE_VERSION = 0x1;
constexpr ULONG STORAGE_FIRMWARE_DOWNLOAD_STRUCTURE_VERSION = 0x1;
constexpr ULONG STORAGE_FIRMWARE_DOWNLOAD_STRUCTURE_VERSION_V2 = 0x2;
constexpr ULONG STORAGE_FIRMWARE_ACTIVATE_STRUCTURE_VERSION = 0x1;

// What a miniport leaves in the SRB_IO_CONTROL ReturnCode of a firmware request.
constexpr ULONG FIRMWARE_STATUS_SUCCESS = 0x0;
constexpr ULONG FIRMWARE_STATUS_ERROR = 0x1;
constexpr ULONG FIRMWARE_STATUS_ILLEGAL_REQUEST = 0x2;
constexpr ULONG FIRMWARE_STATUS_INVALID_PARAMETER = 0x3;
constexpr ULONG FIRMWARE_STATUS_INPUT_BUFFER_TOO_BIG = 0x4;
constexpr ULONG FIRMWARE_STATUS_OUTPUT_BUFFER_TOO_SMALL = 0x5;
constexpr ULONG FIRMWARE_STATUS_INVALID_SLOT = 0x6;
constexpr ULONG FIRMWARE_STATUS_INVALID_IMAGE = 0x7;
constexpr ULONG FIRMWARE_STATUS_CONTROLLER_ERROR = 0x10;
constexpr ULONG FIRMWARE_STATUS_POWER_CYCLE_REQUIRED = 0x20;
constexpr ULONG FIRMWARE_STATUS_DEVICE_ERROR = 0x40;

struct STORAGE_FIRMWARE_SLOT_INFO {
    UCHAR SlotNumber;
    BOOLEAN ReadOnly;
    UCHAR Reserved[6];
    union {
        // The eight revision bytes, also readable as one ULONGLONG whose value depends on the
        // host's byte order.
        UCHAR Info[8];
        ULONGLONG AsUlonglong;
    } Revision;
};
// SlotNumber, ReadOnly and six reserved bytes fill bytes 0 to 7, so Revision starts 8-aligned and
// the entry is 16 bytes.
static_assert(sizeof(STORAGE_FIRMWARE_SLOT_INFO) == 16);
static_assert(offsetof(STORAGE_FIRMWARE_SLOT_INFO, ReadOnly) == 1);
static_assert(offsetof(STORAGE_FIRMWARE_SLOT_INFO, Revision) == 8);

// The slots and the image piece are zero-length arrays, as Windows declares them: the
// sizes (and Size) cover the header alone.
struct STORAGE_FIRMWARE_INFO {
    ULONG Version;
    ULONG Size;
    BOOLEAN UpgradeSupport;
    UCHAR SlotCount;
    UCHAR ActiveSlot;
    UCHAR PendingActivateSlot;
    ULONG Reserved;
    // Slot k starts at 16 + 16 * k, so a reply for 4 slots needs 80 bytes, while sizeof counts
    // only 16.
    STORAGE_FIRMWARE_SLOT_INFO Slot[0];
};
static_assert(sizeof(STORAGE_FIRMWARE_INFO) == 16);
static_assert(offsetof(STORAGE_FIRMWARE_INFO, UpgradeSupport) == 8);
static_assert(offsetof(STORAGE_FIRMWARE_INFO, SlotCount) == 9);
static_assert(offsetof(STORAGE_FIRMWARE_INFO, ActiveSlot) == 10);
static_assert(offsetof(STORAGE_FIRMWARE_INFO, PendingActivateSlot) == 11);
static_assert(offsetof(STORAGE_FIRMWARE_INFO, Slot) == 16);

struct STORAGE_FIRMWARE_DOWNLOAD {
    ULONG Version;
    ULONG Size;
    // Where this piece lands in the whole image; successive pieces advance Offset by each
    // BufferSize.
    ULONGLONG Offset;
    ULONGLONG BufferSize;
    // A piece of BufferSize bytes needs a payload of 24 + BufferSize bytes, so a 4096-byte piece
    // makes 4120.
    UCHAR ImageBuffer[0];
};
static_assert(sizeof(STORAGE_FIRMWARE_DOWNLOAD) == 24);
static_assert(offsetof(STORAGE_FIRMWARE_DOWNLOAD, Offset) == 8);
static_assert(offsetof(STORAGE_FIRMWARE_DOWNLOAD, BufferSize) == 16);
static_assert(offsetof(STORAGE_FIRMWARE_DOWNLOAD, ImageBuffer) == 24);

struct STORAGE_FIRMWARE_DOWNLOAD_V2 {
    ULONG Version;
    ULONG Size;
    ULONGLONG Offset;
    ULONGLONG BufferSize;
    // Slot and ImageSize extend the version-1 header, and Reserved pads past Slot so ImageSize is
    // 4-aligned at 28.
    UCHAR Slot;
    UCHAR Reserved[3];
    ULONG ImageSize;
    UCHAR ImageBuffer[0];
};
static_assert(sizeof(STORAGE_FIRMWARE_DOWNLOAD_V2) == 32);
static_assert(offsetof(STORAGE_FIRMWARE_DOWNLOAD_V2, Offset) == 8);
static_assert(offsetof(STORAGE_FIRMWARE_DOWNLOAD_V2, BufferSize) == 16);
static_assert(offsetof(STORAGE_FIRMWARE_DOWNLOAD_V2, Slot) == 24);
static_assert(offsetof(STORAGE_FIRMWARE_DOWNLOAD_V2, ImageSize) == 28);
static_assert(offsetof(STORAGE_FIRMWARE_DOWNLOAD_V2, ImageBuffer) == 32);

struct STORAGE_FIRMWARE_ACTIVATE {
    ULONG Version;
    ULONG Size;
    // Three reserved bytes pad past the one slot byte, so the payload is 12 bytes.
    UCHAR SlotToActivate;
    UCHAR Reserved0[3];
};
static_assert(sizeof(STORAGE_FIRMWARE_ACTIVATE) == 12);
static_assert(offsetof(STORAGE_FIRMWARE_ACTIVATE, SlotToActivate) == 8);
