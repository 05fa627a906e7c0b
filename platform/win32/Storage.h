// Storage-class control codes and their packets: property queries and descriptors,
// protocol-specific data and commands, device numbers, bus reset, the hardware firmware
// requests, temperature thresholds and the physical topology.
#pragma once

#include <cstddef>

#include "platform/win32/DeviceIo.h"
#include "platform/win32/Types.h"

// The mass-storage device type, which supplies the top 16 bits of each control code below.
constexpr DWORD IOCTL_STORAGE_BASE = FILE_DEVICE_MASS_STORAGE;

// Traced through CTL_CODE: 0x2D << 16 = 0x2D0000. Read access adds 0x4000 and function 0x400 << 2
// adds 0x1000, giving 0x002D5000.
constexpr DWORD IOCTL_STORAGE_RESET_BUS = CTL_CODE(IOCTL_STORAGE_BASE, 0x0400, METHOD_BUFFERED, FILE_READ_ACCESS);
constexpr DWORD IOCTL_STORAGE_GET_DEVICE_NUMBER =
    CTL_CODE(IOCTL_STORAGE_BASE, 0x0420, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr DWORD IOCTL_STORAGE_SET_TEMPERATURE_THRESHOLD =
    CTL_CODE(IOCTL_STORAGE_BASE, 0x0480, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
constexpr DWORD IOCTL_STORAGE_PROTOCOL_COMMAND =
    CTL_CODE(IOCTL_STORAGE_BASE, 0x04F0, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
constexpr DWORD IOCTL_STORAGE_SET_PROPERTY = CTL_CODE(IOCTL_STORAGE_BASE, 0x04FF, METHOD_BUFFERED, FILE_WRITE_ACCESS);
// Any access is 0, so a handle opened without read or write rights can still query properties:
// 0x2D0000 + (0x500 << 2) = 0x002D1400.
constexpr DWORD IOCTL_STORAGE_QUERY_PROPERTY = CTL_CODE(IOCTL_STORAGE_BASE, 0x0500, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr DWORD IOCTL_STORAGE_REINITIALIZE_MEDIA =
    CTL_CODE(IOCTL_STORAGE_BASE, 0x0590, METHOD_BUFFERED, FILE_WRITE_ACCESS);
// The three firmware codes share the 0x70x function range; of them, GET_INFO alone asks for no
// access rights.
constexpr DWORD IOCTL_STORAGE_FIRMWARE_GET_INFO =
    CTL_CODE(IOCTL_STORAGE_BASE, 0x0700, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr DWORD IOCTL_STORAGE_FIRMWARE_DOWNLOAD =
    CTL_CODE(IOCTL_STORAGE_BASE, 0x0701, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
constexpr DWORD IOCTL_STORAGE_FIRMWARE_ACTIVATE =
    CTL_CODE(IOCTL_STORAGE_BASE, 0x0702, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
// Each expected value is pinned here, so a wrong base or access constant fails the build.
static_assert(IOCTL_STORAGE_RESET_BUS == 0x002D5000);
static_assert(IOCTL_STORAGE_GET_DEVICE_NUMBER == 0x002D1080);
static_assert(IOCTL_STORAGE_SET_TEMPERATURE_THRESHOLD == 0x002DD200);
static_assert(IOCTL_STORAGE_PROTOCOL_COMMAND == 0x002DD3C0);
static_assert(IOCTL_STORAGE_SET_PROPERTY == 0x002D93FC);
static_assert(IOCTL_STORAGE_QUERY_PROPERTY == 0x002D1400);
static_assert(IOCTL_STORAGE_REINITIALIZE_MEDIA == 0x002D9640);
static_assert(IOCTL_STORAGE_FIRMWARE_GET_INFO == 0x002D1C00);
static_assert(IOCTL_STORAGE_FIRMWARE_DOWNLOAD == 0x002DDC04);
static_assert(IOCTL_STORAGE_FIRMWARE_ACTIVATE == 0x002DDC08);

// --- Device interface classes -----------------------------------------------------------

inline constexpr GUID GUID_DEVINTERFACE_DISK = {
    0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
// Given to SetupDiGetClassDevsA with DIGCF_DEVICEINTERFACE, an interface class GUID lists the
// device interfaces of that class. Their paths come from SetupDiGetDeviceInterfaceDetailA.
inline constexpr GUID GUID_DEVINTERFACE_STORAGEPORT = {
    0x2ACCFE60, 0xC130, 0x11D2, {0xB0, 0x82, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};

// --- Device number and bus reset --------------------------------------------------------

struct STORAGE_DEVICE_NUMBER {
    // The answer to IOCTL_STORAGE_GET_DEVICE_NUMBER. For a disk, DeviceNumber is the N of a
    // \\.\PhysicalDriveN path, and PartitionNumber is 0 for the whole disk.
    DEVICE_TYPE DeviceType;
    DWORD DeviceNumber;
    DWORD PartitionNumber;
};
// Three 4-byte fields, no padding.
static_assert(sizeof(STORAGE_DEVICE_NUMBER) == 12);
static_assert(offsetof(STORAGE_DEVICE_NUMBER, DeviceNumber) == 4);
static_assert(offsetof(STORAGE_DEVICE_NUMBER, PartitionNumber) == 8);

struct STORAGE_BUS_RESET_REQUEST {
    // The path to reset, sent with IOCTL_STORAGE_RESET_BUS; one byte with no padding.
    BYTE PathId;
};
static_assert(sizeof(STORAGE_BUS_RESET_REQUEST) == 1);

// --- Property queries ----------------------------------------------------------------

enum STORAGE_PROPERTY_ID {
    // Picks what IOCTL_STORAGE_QUERY_PROPERTY answers. The numbers are fixed by the driver
    // interface and are not contiguous, so they are not used as array indexes.
    StorageDeviceProperty = 0,
    StorageAdapterProperty = 1,
    StorageAdapterProtocolSpecificProperty = 49,
    StorageDeviceProtocolSpecificProperty = 50,
    StorageAdapterTemperatureProperty = 51,
    StorageDeviceTemperatureProperty = 52,
    StorageAdapterPhysicalTopologyProperty = 53,
    StorageDevicePhysicalTopologyProperty = 54,
};

enum STORAGE_QUERY_TYPE {
    // A standard query returns the data; an exists query reports only, through success or failure,
    // whether the property is supported.
    PropertyStandardQuery = 0,
    PropertyExistsQuery = 1,
    PropertyMaskQuery = 2,
};

enum STORAGE_SET_TYPE {
    PropertyStandardSet = 0,
    PropertyExistsSet = 1,
};

struct STORAGE_PROPERTY_QUERY {
    STORAGE_PROPERTY_ID PropertyId;
    STORAGE_QUERY_TYPE QueryType;
    // Declared with one byte. Protocol-specific queries place a STORAGE_PROTOCOL_SPECIFIC_DATA
    // here, at offset 8, and size the buffer past it.
    BYTE AdditionalParameters[1];
};
// Two 4-byte enums plus the one-byte array, padded to 4, give 12.
static_assert(sizeof(STORAGE_PROPERTY_QUERY) == 12);
static_assert(offsetof(STORAGE_PROPERTY_QUERY, QueryType) == 4);
static_assert(offsetof(STORAGE_PROPERTY_QUERY, AdditionalParameters) == 8);

// The input to IOCTL_STORAGE_SET_PROPERTY, laid out like the query with SetType in place of
// QueryType.
struct STORAGE_PROPERTY_SET {
    STORAGE_PROPERTY_ID PropertyId;
    STORAGE_SET_TYPE SetType;
    BYTE AdditionalParameters[1];
};
static_assert(sizeof(STORAGE_PROPERTY_SET) == 12);
static_assert(offsetof(STORAGE_PROPERTY_SET, SetType) == 4);
static_assert(offsetof(STORAGE_PROPERTY_SET, AdditionalParameters) == 8);

// The descriptors below begin with these two fields. A query with a buffer of just this header
// reads Size, the length the full answer needs. A second query is then made with that much room.
struct STORAGE_DESCRIPTOR_HEADER {
    DWORD Version;
    DWORD Size;
};
static_assert(sizeof(STORAGE_DESCRIPTOR_HEADER) == 8);

enum STORAGE_BUS_TYPE {
    BusTypeUnknown = 0x00,
    BusTypeScsi = 0x01,
    BusTypeAtapi = 0x02,
    BusTypeAta = 0x03,
    BusType1394 = 0x04,
    BusTypeSsa = 0x05,
    BusTypeFibre = 0x06,
    BusTypeUsb = 0x07,
    BusTypeRAID = 0x08,
    BusTypeiScsi = 0x09,
    BusTypeSas = 0x0A,
    BusTypeSata = 0x0B,
    BusTypeSd = 0x0C,
    BusTypeMmc = 0x0D,
    BusTypeVirtual = 0x0E,
    BusTypeFileBackedVirtual = 0x0F,
    BusTypeSpaces = 0x10,
    BusTypeNvme = 0x11,
    BusTypeSCM = 0x12,
    BusTypeUfs = 0x13,
    BusTypeMaxReserved = 0x7F,
};

// The texts are NUL-terminated and lie in the same buffer; an offset of 0 means none.
struct STORAGE_DEVICE_DESCRIPTOR {
    DWORD Version;
    DWORD Size;
    BYTE DeviceType;
    BYTE DeviceTypeModifier;
    BOOLEAN RemovableMedia;
    BOOLEAN CommandQueueing;
    // Each offset counts from the start of this descriptor, so a text lies at the buffer's address
    // plus its offset.
    DWORD VendorIdOffset;
    DWORD ProductIdOffset;
    DWORD ProductRevisionOffset;
    DWORD SerialNumberOffset;
    // A full 4-byte enum here, while the adapter descriptor keeps its bus type in one byte.
    STORAGE_BUS_TYPE BusType;
    DWORD RawPropertiesLength;
    // RawPropertiesLength bytes of bus-specific data start here, at 36.
    BYTE RawDeviceProperties[1];
};
// 36 bytes of fixed fields plus the one-byte array, padded to 4, give 40.
static_assert(sizeof(STORAGE_DEVICE_DESCRIPTOR) == 40);
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, DeviceType) == 8);
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, DeviceTypeModifier) == 9);
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, RemovableMedia) == 10);
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, CommandQueueing) == 11);
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, VendorIdOffset) == 12);
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, ProductIdOffset) == 16);
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, ProductRevisionOffset) == 20);
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, SerialNumberOffset) == 24);
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, BusType) == 28);
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, RawPropertiesLength) == 32);
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, RawDeviceProperties) == 36);

struct STORAGE_ADAPTER_DESCRIPTOR {
    DWORD Version;
    DWORD Size;
    DWORD MaximumTransferLength;
    DWORD MaximumPhysicalPages;
    DWORD AlignmentMask;
    BOOLEAN AdapterUsesPio;
    BOOLEAN AdapterScansDown;
    BOOLEAN CommandQueueing;
    BOOLEAN AcceleratedTransfer;
    // One byte here, not the 4-byte enum of STORAGE_DEVICE_DESCRIPTOR; it takes STORAGE_BUS_TYPE's
    // values.
    BYTE BusType;
    // A WORD needs even alignment, so one pad byte after BusType at 24 puts this at 26.
    WORD BusMajorVersion;
    WORD BusMinorVersion;
    BYTE SrbType;
    BYTE AddressType;
};
// The descriptor ends with two bytes at 30 and 31, so 32 needs no tail padding.
static_assert(sizeof(STORAGE_ADAPTER_DESCRIPTOR) == 32);
static_assert(offsetof(STORAGE_ADAPTER_DESCRIPTOR, MaximumTransferLength) == 8);
static_assert(offsetof(STORAGE_ADAPTER_DESCRIPTOR, AlignmentMask) == 16);
static_assert(offsetof(STORAGE_ADAPTER_DESCRIPTOR, AdapterUsesPio) == 20);
static_assert(offsetof(STORAGE_ADAPTER_DESCRIPTOR, BusType) == 24);
static_assert(offsetof(STORAGE_ADAPTER_DESCRIPTOR, BusMajorVersion) == 26);
static_assert(offsetof(STORAGE_ADAPTER_DESCRIPTOR, BusMinorVersion) == 28);
static_assert(offsetof(STORAGE_ADAPTER_DESCRIPTOR, SrbType) == 30);
static_assert(offsetof(STORAGE_ADAPTER_DESCRIPTOR, AddressType) == 31);

// --- Protocol-specific data and commands -------------------------------------------------

enum STORAGE_PROTOCOL_TYPE {
    // Names the command set of a protocol-specific query or command.
    ProtocolTypeUnknown = 0x00,
    ProtocolTypeScsi = 0x01,
    ProtocolTypeAta = 0x02,
    ProtocolTypeNvme = 0x03,
    ProtocolTypeSd = 0x04,
    ProtocolTypeUfs = 0x05,
    ProtocolTypeProprietary = 0x7E,
    ProtocolTypeMaxReserved = 0x7F,
};

// DataType values for NVMe queries: identify data, a log page, or a feature value.
enum STORAGE_PROTOCOL_NVME_DATA_TYPE {
    NVMeDataTypeUnknown = 0,
    NVMeDataTypeIdentify = 1,
    NVMeDataTypeLogPage = 2,
    NVMeDataTypeFeature = 3,
};

// ProtocolDataOffset counts from the start of this structure.
struct STORAGE_PROTOCOL_SPECIFIC_DATA {
    STORAGE_PROTOCOL_TYPE ProtocolType;
    DWORD DataType;
    DWORD ProtocolDataRequestValue;
    DWORD ProtocolDataRequestSubValue;
    // Where the returned data begin, counted from this structure; when the data follow right after
    // it, this is its size, 40.
    DWORD ProtocolDataOffset;
    // Length of the data asked for and, in the answer, of the data returned.
    DWORD ProtocolDataLength;
    // For requests such as NVMe feature reads, the result comes back here rather than in a data
    // buffer.
    DWORD FixedProtocolReturnData;
    DWORD ProtocolDataRequestSubValue2;
    DWORD ProtocolDataRequestSubValue3;
    DWORD ProtocolDataRequestSubValue4;
};
// Ten 4-byte fields, the enum included: 40 bytes.
static_assert(sizeof(STORAGE_PROTOCOL_SPECIFIC_DATA) == 40);
static_assert(offsetof(STORAGE_PROTOCOL_SPECIFIC_DATA, DataType) == 4);
static_assert(offsetof(STORAGE_PROTOCOL_SPECIFIC_DATA, ProtocolDataRequestValue) == 8);
static_assert(offsetof(STORAGE_PROTOCOL_SPECIFIC_DATA, ProtocolDataRequestSubValue) == 12);
static_assert(offsetof(STORAGE_PROTOCOL_SPECIFIC_DATA, ProtocolDataOffset) == 16);
static_assert(offsetof(STORAGE_PROTOCOL_SPECIFIC_DATA, ProtocolDataLength) == 20);
static_assert(offsetof(STORAGE_PROTOCOL_SPECIFIC_DATA, FixedProtocolReturnData) == 24);
static_assert(offsetof(STORAGE_PROTOCOL_SPECIFIC_DATA, ProtocolDataRequestSubValue2) == 28);
static_assert(offsetof(STORAGE_PROTOCOL_SPECIFIC_DATA, ProtocolDataRequestSubValue3) == 32);
static_assert(offsetof(STORAGE_PROTOCOL_SPECIFIC_DATA, ProtocolDataRequestSubValue4) == 36);

// Keeps the leading fields of STORAGE_PROTOCOL_SPECIFIC_DATA at the same offsets, then adds a
// fifth sub-value and five reserved DWORDs.
struct STORAGE_PROTOCOL_SPECIFIC_DATA_EXT {
    STORAGE_PROTOCOL_TYPE ProtocolType;
    DWORD DataType;
    DWORD ProtocolDataValue;
    DWORD ProtocolDataSubValue;
    DWORD ProtocolDataOffset;
    DWORD ProtocolDataLength;
    DWORD FixedProtocolReturnData;
    DWORD ProtocolDataSubValue2;
    DWORD ProtocolDataSubValue3;
    DWORD ProtocolDataSubValue4;
    DWORD ProtocolDataSubValue5;
    DWORD Reserved[5];
};
// Sixteen DWORDs, eleven fields plus Reserved[5]: 64 bytes.
static_assert(sizeof(STORAGE_PROTOCOL_SPECIFIC_DATA_EXT) == 64);
static_assert(offsetof(STORAGE_PROTOCOL_SPECIFIC_DATA_EXT, DataType) == 4);
static_assert(offsetof(STORAGE_PROTOCOL_SPECIFIC_DATA_EXT, ProtocolDataValue) == 8);
static_assert(offsetof(STORAGE_PROTOCOL_SPECIFIC_DATA_EXT, ProtocolDataSubValue) == 12);
static_assert(offsetof(STORAGE_PROTOCOL_SPECIFIC_DATA_EXT, ProtocolDataOffset) == 16);
static_assert(offsetof(STORAGE_PROTOCOL_SPECIFIC_DATA_EXT, ProtocolDataLength) == 20);
static_assert(offsetof(STORAGE_PROTOCOL_SPECIFIC_DATA_EXT, FixedProtocolReturnData) == 24);
static_assert(offsetof(STORAGE_PROTOCOL_SPECIFIC_DATA_EXT, ProtocolDataSubValue2) == 28);
static_assert(offsetof(STORAGE_PROTOCOL_SPECIFIC_DATA_EXT, ProtocolDataSubValue3) == 32);
static_assert(offsetof(STORAGE_PROTOCOL_SPECIFIC_DATA_EXT, ProtocolDataSubValue4) == 36);
static_assert(offsetof(STORAGE_PROTOCOL_SPECIFIC_DATA_EXT, ProtocolDataSubValue5) == 40);

// The answer to a protocol-specific property query; the data follow at
// ProtocolSpecificData.ProtocolDataOffset.
struct STORAGE_PROTOCOL_DATA_DESCRIPTOR {
    DWORD Version;
    DWORD Size;
    STORAGE_PROTOCOL_SPECIFIC_DATA ProtocolSpecificData;
};
// 8 bytes of Version and Size plus 40. STORAGE_PROPERTY_QUERY.AdditionalParameters also sits at
// offset 8. So one 48-byte buffer carries the request in and this answer back, with the specific
// data in the same place.
static_assert(sizeof(STORAGE_PROTOCOL_DATA_DESCRIPTOR) == 48);
static_assert(offsetof(STORAGE_PROTOCOL_DATA_DESCRIPTOR, ProtocolSpecificData) == 8);

struct STORAGE_PROTOCOL_DATA_DESCRIPTOR_EXT {
    DWORD Version;
    DWORD Size;
    STORAGE_PROTOCOL_SPECIFIC_DATA_EXT ProtocolSpecificData;
};
// 8 + 64 = 72.
static_assert(sizeof(STORAGE_PROTOCOL_DATA_DESCRIPTOR_EXT) == 72);
static_assert(offsetof(STORAGE_PROTOCOL_DATA_DESCRIPTOR_EXT, ProtocolSpecificData) == 8);

// The value for STORAGE_PROTOCOL_COMMAND.Version.
constexpr DWORD STORAGE_PROTOCOL_STRUCTURE_VERSION = 0x1;
// The top bit of Flags sends the command to the adapter instead of the device.
constexpr DWORD STORAGE_PROTOCOL_COMMAND_FLAG_ADAPTER_REQUEST = 0x80000000;
// An NVMe command is 64 bytes; CommandLength takes this value, and the command fills Command.
constexpr DWORD STORAGE_PROTOCOL_COMMAND_LENGTH_NVME = 0x40;
// CommandSpecific values that pick the NVMe admin or NVM command set.
constexpr DWORD STORAGE_PROTOCOL_SPECIFIC_NVME_ADMIN_COMMAND = 0x01;
constexpr DWORD STORAGE_PROTOCOL_SPECIFIC_NVME_NVM_COMMAND = 0x02;

// Values of ReturnStatus after the call.
constexpr DWORD STORAGE_PROTOCOL_STATUS_PENDING = 0x0;
constexpr DWORD STORAGE_PROTOCOL_STATUS_SUCCESS = 0x1;
constexpr DWORD STORAGE_PROTOCOL_STATUS_ERROR = 0x2;
constexpr DWORD STORAGE_PROTOCOL_STATUS_INVALID_REQUEST = 0x3;
constexpr DWORD STORAGE_PROTOCOL_STATUS_NO_DEVICE = 0x4;
constexpr DWORD STORAGE_PROTOCOL_STATUS_BUSY = 0x5;
constexpr DWORD STORAGE_PROTOCOL_STATUS_DATA_OVERRUN = 0x6;
constexpr DWORD STORAGE_PROTOCOL_STATUS_INSUFFICIENT_RESOURCES = 0x7;
constexpr DWORD STORAGE_PROTOCOL_STATUS_THROTTLED_REQUEST = 0x8;
constexpr DWORD STORAGE_PROTOCOL_STATUS_NOT_SUPPORTED = 0xFF;

// The command follows at Command; the buffer offsets count from the start of this
// structure.
struct STORAGE_PROTOCOL_COMMAND {
    DWORD Version;
    // The fixed part's size, 84, not the whole buffer's.
    DWORD Length;
    STORAGE_PROTOCOL_TYPE ProtocolType;
    DWORD Flags;
    DWORD ReturnStatus;
    DWORD ErrorCode;
    DWORD CommandLength;
    DWORD ErrorInfoLength;
    DWORD DataToDeviceTransferLength;
    DWORD DataFromDeviceTransferLength;
    // In seconds.
    DWORD TimeOutValue;
    DWORD ErrorInfoOffset;
    DWORD DataToDeviceBufferOffset;
    // Counted from this structure's start. For a 64-byte NVMe command with no error info, the data
    // read back can begin at 80 + 64 = 144.
    DWORD DataFromDeviceBufferOffset;
    DWORD CommandSpecific;
    DWORD Reserved0;
    DWORD FixedProtocolReturnData;
    DWORD Reserved1[3];
    BYTE Command[ANYSIZE_ARRAY];
};
// 80 bytes of DWORD fields plus the one-byte array, padded to 4, give 84. A command buffer holds
// 80 + CommandLength + the error info + the data.
static_assert(sizeof(STORAGE_PROTOCOL_COMMAND) == 84);
static_assert(offsetof(STORAGE_PROTOCOL_COMMAND, Length) == 4);
static_assert(offsetof(STORAGE_PROTOCOL_COMMAND, ProtocolType) == 8);
static_assert(offsetof(STORAGE_PROTOCOL_COMMAND, Flags) == 12);
static_assert(offsetof(STORAGE_PROTOCOL_COMMAND, ReturnStatus) == 16);
static_assert(offsetof(STORAGE_PROTOCOL_COMMAND, ErrorCode) == 20);
static_assert(offsetof(STORAGE_PROTOCOL_COMMAND, CommandLength) == 24);
static_assert(offsetof(STORAGE_PROTOCOL_COMMAND, ErrorInfoLength) == 28);
static_assert(offsetof(STORAGE_PROTOCOL_COMMAND, DataToDeviceTransferLength) == 32);
static_assert(offsetof(STORAGE_PROTOCOL_COMMAND, DataFromDeviceTransferLength) == 36);
static_assert(offsetof(STORAGE_PROTOCOL_COMMAND, TimeOutValue) == 40);
static_assert(offsetof(STORAGE_PROTOCOL_COMMAND, ErrorInfoOffset) == 44);
static_assert(offsetof(STORAGE_PROTOCOL_COMMAND, DataToDeviceBufferOffset) == 48);
static_assert(offsetof(STORAGE_PROTOCOL_COMMAND, DataFromDeviceBufferOffset) == 52);
static_assert(offsetof(STORAGE_PROTOCOL_COMMAND, CommandSpecific) == 56);
static_assert(offsetof(STORAGE_PROTOCOL_COMMAND, FixedProtocolReturnData) == 64);
static_assert(offsetof(STORAGE_PROTOCOL_COMMAND, Command) == 80);

// --- Hardware firmware requests -------------------------------------------------------

constexpr DWORD STORAGE_HW_FIRMWARE_REQUEST_FLAG_CONTROLLER = 0x00000001;
// An image sent in pieces marks its last piece with this flag and its first with FIRST_SEGMENT.
constexpr DWORD STORAGE_HW_FIRMWARE_REQUEST_FLAG_LAST_SEGMENT = 0x00000002;
constexpr DWORD STORAGE_HW_FIRMWARE_REQUEST_FLAG_FIRST_SEGMENT = 0x00000004;
constexpr DWORD STORAGE_HW_FIRMWARE_REQUEST_FLAG_SWITCH_TO_EXISTING_FIRMWARE = 0x80000000;
constexpr BYTE STORAGE_HW_FIRMWARE_INVALID_SLOT = 0xFF;
constexpr DWORD STORAGE_HW_FIRMWARE_REVISION_LENGTH = 16;

// Input of IOCTL_STORAGE_FIRMWARE_GET_INFO.
struct STORAGE_HW_FIRMWARE_INFO_QUERY {
    DWORD Version;
    DWORD Size;
    DWORD Flags;
    DWORD Reserved;
};
static_assert(sizeof(STORAGE_HW_FIRMWARE_INFO_QUERY) == 16);

struct STORAGE_HW_FIRMWARE_SLOT_INFO {
    DWORD Version;
    DWORD Size;
    BYTE SlotNumber;
    // Shares the byte at offset 9 with Reserved0. Which bit holds ReadOnly is the compiler's
    // choice; Windows compilers take the lowest.
    BYTE ReadOnly : 1;
    BYTE Reserved0 : 7;
    BYTE Reserved1[6];
    BYTE Revision[STORAGE_HW_FIRMWARE_REVISION_LENGTH];
};
// 8 + 1 + 1 + 6 = 16 bytes before Revision, plus its 16, give 32.
static_assert(sizeof(STORAGE_HW_FIRMWARE_SLOT_INFO) == 32);
static_assert(offsetof(STORAGE_HW_FIRMWARE_SLOT_INFO, SlotNumber) == 8);
static_assert(offsetof(STORAGE_HW_FIRMWARE_SLOT_INFO, Reserved1) == 10);
static_assert(offsetof(STORAGE_HW_FIRMWARE_SLOT_INFO, Revision) == 16);

struct STORAGE_HW_FIRMWARE_INFO {
    DWORD Version;
    DWORD Size;
    // Shares one byte, at 8, with Reserved0.
    BYTE SupportUpgrade : 1;
    BYTE Reserved0 : 7;
    BYTE SlotCount;
    BYTE ActiveSlot;
    BYTE PendingActivateSlot;
    BOOLEAN FirmwareShared;
    BYTE Reserved[3];
    DWORD ImagePayloadAlignment;
    DWORD ImagePayloadMaxSize;
    // SlotCount entries start here, at 24.
    STORAGE_HW_FIRMWARE_SLOT_INFO Slot[ANYSIZE_ARRAY];
};
// 24 bytes plus one 32-byte slot. A buffer for n slots needs 24 + 32n, for example 152 for four.
static_assert(sizeof(STORAGE_HW_FIRMWARE_INFO) == 56);
static_assert(offsetof(STORAGE_HW_FIRMWARE_INFO, SlotCount) == 9);
static_assert(offsetof(STORAGE_HW_FIRMWARE_INFO, ActiveSlot) == 10);
static_assert(offsetof(STORAGE_HW_FIRMWARE_INFO, PendingActivateSlot) == 11);
static_assert(offsetof(STORAGE_HW_FIRMWARE_INFO, FirmwareShared) == 12);
static_assert(offsetof(STORAGE_HW_FIRMWARE_INFO, ImagePayloadAlignment) == 16);
static_assert(offsetof(STORAGE_HW_FIRMWARE_INFO, ImagePayloadMaxSize) == 20);
static_assert(offsetof(STORAGE_HW_FIRMWARE_INFO, Slot) == 24);

// The image piece follows at ImageBuffer; Version is the structure's size.
struct STORAGE_HW_FIRMWARE_DOWNLOAD {
    DWORD Version;
    DWORD Size;
    DWORD Flags;
    BYTE Slot;
    BYTE Reserved[3];
    // Byte position of this piece within the whole image; BufferSize is the piece's length.
    DWORDLONG Offset;
    DWORDLONG BufferSize;
    // Starts at 32.
    BYTE ImageBuffer[ANYSIZE_ARRAY];
};
// 32 bytes of fixed fields plus one byte, padded to the 8-byte alignment of the DWORDLONG fields,
// give 40. A request carrying a 4096-byte piece takes 32 + 4096 = 4128 bytes.
static_assert(sizeof(STORAGE_HW_FIRMWARE_DOWNLOAD) == 40);
static_assert(offsetof(STORAGE_HW_FIRMWARE_DOWNLOAD, Flags) == 8);
static_assert(offsetof(STORAGE_HW_FIRMWARE_DOWNLOAD, Slot) == 12);
static_assert(offsetof(STORAGE_HW_FIRMWARE_DOWNLOAD, Offset) == 16);
static_assert(offsetof(STORAGE_HW_FIRMWARE_DOWNLOAD, BufferSize) == 24);
static_assert(offsetof(STORAGE_HW_FIRMWARE_DOWNLOAD, ImageBuffer) == 32);

struct STORAGE_HW_FIRMWARE_ACTIVATE {
    DWORD Version;
    DWORD Size;
    DWORD Flags;
    // The slot to activate, at offset 12.
    BYTE Slot;
    BYTE Reserved0[3];
};
static_assert(sizeof(STORAGE_HW_FIRMWARE_ACTIVATE) == 16);
static_assert(offsetof(STORAGE_HW_FIRMWARE_ACTIVATE, Flags) == 8);
static_assert(offsetof(STORAGE_HW_FIRMWARE_ACTIVATE, Slot) == 12);

// --- Temperature threshold --------------------------------------------------------------

constexpr WORD STORAGE_TEMPERATURE_THRESHOLD_FLAG_ADAPTER_REQUEST = 0x0001;

struct STORAGE_TEMPERATURE_THRESHOLD {
    DWORD Version;
    DWORD Size;
    // STORAGE_TEMPERATURE_THRESHOLD_FLAG_ADAPTER_REQUEST sends the threshold to the adapter
    // instead of the device.
    WORD Flags;
    WORD Index;
    SHORT Threshold; // degrees Celsius
    // Chooses between the over and the under threshold.
    BOOLEAN OverThreshold;
    BYTE Reserved;
};
// 4 + 4 + 2 + 2 + 2 + 1 + 1 = 16.
static_assert(sizeof(STORAGE_TEMPERATURE_THRESHOLD) == 16);
static_assert(offsetof(STORAGE_TEMPERATURE_THRESHOLD, Flags) == 8);
static_assert(offsetof(STORAGE_TEMPERATURE_THRESHOLD, Index) == 10);
static_assert(offsetof(STORAGE_TEMPERATURE_THRESHOLD, Threshold) == 12);
static_assert(offsetof(STORAGE_TEMPERATURE_THRESHOLD, OverThreshold) == 14);

// --- Physical topology ---------------------------------------------------------------

// A node's adapter and device records lie DataOffset bytes after the node record.
struct STORAGE_PHYSICAL_NODE_DATA {
    DWORD NodeId;
    DWORD AdapterCount;
    // AdapterCount records take AdapterDataLength bytes in all; the device fields below work the
    // same way.
    DWORD AdapterDataLength;
    DWORD AdapterDataOffset;
    DWORD DeviceCount;
    DWORD DeviceDataLength;
    DWORD DeviceDataOffset;
    DWORD Reserved[3];
};
// Ten DWORDs, 40 bytes.
static_assert(sizeof(STORAGE_PHYSICAL_NODE_DATA) == 40);
static_assert(offsetof(STORAGE_PHYSICAL_NODE_DATA, AdapterCount) == 4);
static_assert(offsetof(STORAGE_PHYSICAL_NODE_DATA, AdapterDataLength) == 8);
static_assert(offsetof(STORAGE_PHYSICAL_NODE_DATA, AdapterDataOffset) == 12);
static_assert(offsetof(STORAGE_PHYSICAL_NODE_DATA, DeviceCount) == 16);
static_assert(offsetof(STORAGE_PHYSICAL_NODE_DATA, DeviceDataLength) == 20);
static_assert(offsetof(STORAGE_PHYSICAL_NODE_DATA, DeviceDataOffset) == 24);

struct STORAGE_PHYSICAL_TOPOLOGY_DESCRIPTOR {
    DWORD Version;
    DWORD Size;
    // Number of Node entries, which start at 16.
    DWORD NodeCount;
    DWORD Reserved;
    STORAGE_PHYSICAL_NODE_DATA Node[ANYSIZE_ARRAY];
};
// 16 + 40 for one node. The node records for n nodes take 16 + 40n bytes, for example 96 for two.
static_assert(sizeof(STORAGE_PHYSICAL_TOPOLOGY_DESCRIPTOR) == 56);
static_assert(offsetof(STORAGE_PHYSICAL_TOPOLOGY_DESCRIPTOR, NodeCount) == 8);
static_assert(offsetof(STORAGE_PHYSICAL_TOPOLOGY_DESCRIPTOR, Node) == 16);

enum STORAGE_COMPONENT_HEALTH_STATUS {
    HealthStatusUnknown = 0,
    HealthStatusNormal = 1,
    HealthStatusThrottled = 2,
    HealthStatusWarning = 3,
    HealthStatusDisabled = 4,
    HealthStatusFailed = 5,
};

// Major version in the high word; minor and sub-minor in the low word.
union STORAGE_SPEC_VERSION {
    struct {
        union {
            struct {
                BYTE SubMinor;
                BYTE Minor;
            };
            // Both bytes read at once; on little-endian Windows, AsUshort = Minor << 8 | SubMinor.
            WORD AsUshort;
        } MinorVersion;
        WORD MajorVersion;
    };
    // All four bytes at once: AsUlong 0x00010400 reads as MajorVersion 1, Minor 4 and SubMinor 0.
    DWORD AsUlong;
};
static_assert(sizeof(STORAGE_SPEC_VERSION) == 4);
// The anonymous struct puts MinorVersion's word at 0 and MajorVersion at 2.
static_assert(offsetof(STORAGE_SPEC_VERSION, MajorVersion) == 2);

enum STORAGE_DEVICE_FORM_FACTOR {
    FormFactorUnknown = 0,
    FormFactor3_5 = 1,
    FormFactor2_5 = 2,
    FormFactor1_8 = 3,
    FormFactor1_8Less = 4,
    FormFactorEmbedded = 5,
    FormFactorMemoryCard = 6,
    FormFactormSata = 7,
    FormFactorM_2 = 8,
    FormFactorPCIeBoard = 9,
    FormFactorDimm = 10,
};

struct STORAGE_PHYSICAL_DEVICE_DATA {
    DWORD DeviceId;
    DWORD Role;
    STORAGE_COMPONENT_HEALTH_STATUS HealthStatus;
    STORAGE_PROTOCOL_TYPE CommandProtocol;
    STORAGE_SPEC_VERSION SpecVersion;
    STORAGE_DEVICE_FORM_FACTOR FormFactor;
    // Vendor, Model and FirmwareRevision are fixed-length byte fields of 8, 40 and 16 bytes.
    BYTE Vendor[8];
    BYTE Model[40];
    BYTE FirmwareRevision[16];
    // Sits at 88, already a multiple of 8, so no padding comes before it.
    DWORDLONG Capacity;
    BYTE PhysicalLocation[32];
    DWORD Reserved[2];
};
// Six 4-byte fields (24) + 8 + 40 + 16 reach 88. Capacity runs to 96, PhysicalLocation to 128 and
// Reserved to 136.
static_assert(sizeof(STORAGE_PHYSICAL_DEVICE_DATA) == 136);
static_assert(offsetof(STORAGE_PHYSICAL_DEVICE_DATA, Role) == 4);
static_assert(offsetof(STORAGE_PHYSICAL_DEVICE_DATA, HealthStatus) == 8);
static_assert(offsetof(STORAGE_PHYSICAL_DEVICE_DATA, CommandProtocol) == 12);
static_assert(offsetof(STORAGE_PHYSICAL_DEVICE_DATA, SpecVersion) == 16);
static_assert(offsetof(STORAGE_PHYSICAL_DEVICE_DATA, FormFactor) == 20);
static_assert(offsetof(STORAGE_PHYSICAL_DEVICE_DATA, Vendor) == 24);
static_assert(offsetof(STORAGE_PHYSICAL_DEVICE_DATA, Model) == 32);
static_assert(offsetof(STORAGE_PHYSICAL_DEVICE_DATA, FirmwareRevision) == 72);
static_assert(offsetof(STORAGE_PHYSICAL_DEVICE_DATA, Capacity) == 88);
static_assert(offsetof(STORAGE_PHYSICAL_DEVICE_DATA, PhysicalLocation) == 96);
