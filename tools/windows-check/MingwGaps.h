// Windows SDK declarations the MinGW-w64 headers lack, which product code uses: written
// here from their documented layouts so that the product compiles against the real
// headers. Each stands only where MinGW-w64 has none.
#pragma once

#ifndef ATA_FLAGS_NO_MULTIPLE
// Each definition sits under #ifndef, so where MinGW-w64 has it, its own wins and this one is
// skipped. This is bit 5, 0x20, of the ATA pass-through flags word.
#define ATA_FLAGS_NO_MULTIPLE (1 << 5)
#endif

#ifndef IOCTL_SCM_PD_PASSTHROUGH
// Uses the same device type, 0x59, as the other storage-class-memory codes below; only the
// function number and access differ.
#define IOCTL_SCM_PD_PASSTHROUGH CTL_CODE(0x00000059, 0x603, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS)

// ANYSIZE_ARRAY is 1 in the Windows headers, so sizeof counts one byte of Data. A buffer for n
// payload bytes is offsetof(SCM_PD_PASSTHROUGH_INPUT, Data) + n.
typedef struct _SCM_PD_PASSTHROUGH_INPUT {
    DWORD Version;
    DWORD Size;
    GUID ProtocolGuid;
    DWORD DataSize;
    BYTE Data[ANYSIZE_ARRAY];
} SCM_PD_PASSTHROUGH_INPUT, *PSCM_PD_PASSTHROUGH_INPUT;

// Field for field the same as the input, so the payload sits at the same offset in both
// directions.
typedef struct _SCM_PD_PASSTHROUGH_OUTPUT {
    DWORD Version;
    DWORD Size;
    GUID ProtocolGuid;
    DWORD DataSize;
    BYTE Data[ANYSIZE_ARRAY];
} SCM_PD_PASSTHROUGH_OUTPUT, *PSCM_PD_PASSTHROUGH_OUTPUT;
#endif

// The storage-class-memory property query the NVDIMM identifier sends.
#ifndef IOCTL_SCM_PD_QUERY_PROPERTY
#define IOCTL_SCM_PD_QUERY_PROPERTY CTL_CODE(0x00000059, 0x600, METHOD_BUFFERED, FILE_ANY_ACCESS)

// Explicit values pin each identifier to its number, so reordering the list cannot change what is
// sent.
enum SCM_PD_PROPERTY_ID {
    ScmPhysicalDeviceProperty_DeviceInfo = 0,
    ScmPhysicalDeviceProperty_ManagementStatus = 1,
    ScmPhysicalDeviceProperty_FirmwareInfo = 2,
    ScmPhysicalDeviceProperty_LocationString = 3,
    ScmPhysicalDeviceProperty_DeviceSpecificInfo = 4,
    ScmPhysicalDeviceProperty_DeviceHandle = 5,
};

enum SCM_PD_QUERY_TYPE {
    ScmPhysicalDeviceQuery_Descriptor = 0,
    ScmPhysicalDeviceQuery_IsSupported = 1,
};

// The two enum fields take 4 bytes each with Windows's int-sized enums, which puts
// AdditionalParameters at offset 16.
struct SCM_PD_PROPERTY_QUERY {
    DWORD Version;
    DWORD Size;
    SCM_PD_PROPERTY_ID PropertyId;
    SCM_PD_QUERY_TYPE QueryType;
    BYTE AdditionalParameters[ANYSIZE_ARRAY];
};

// Under default alignment, the GUID ends at 28 and 4 bytes of padding put the first DWORD64 at 32.
// A padding byte after NumberOfFormatInterfaceCodes puts FormatInterfaceCodes at 68. Another
// padding byte after the three manufacturing bytes puts SerialNumber4Byte at 104, and SerialNumber
// starts at 112.
struct SCM_PD_DEVICE_INFO {
    DWORD Version;
    DWORD Size;
    GUID DeviceGuid;
    DWORD UnsafeShutdownCount;
    DWORD64 PersistentMemorySizeInBytes;
    DWORD64 VolatileMemorySizeInBytes;
    DWORD64 TotalMemorySizeInBytes;
    DWORD SlotNumber;
    DWORD DeviceHandle;
    WORD PhysicalId;
    BYTE NumberOfFormatInterfaceCodes;
    WORD FormatInterfaceCodes[8];
    DWORD VendorId;
    DWORD ProductId;
    DWORD SubsystemDeviceId;
    DWORD SubsystemVendorId;
    BYTE ManufacturingLocation;
    BYTE ManufacturingWeek;
    BYTE ManufacturingYear;
    DWORD SerialNumber4Byte;
    DWORD SerialNumberLengthInChars;
    CHAR SerialNumber[ANYSIZE_ARRAY];
};

// A constexpr rather than a macro, so it can size Revision below and stays a typed DWORD.
constexpr DWORD SCM_PD_FIRMWARE_REVISION_LENGTH_BYTES = 32;

// Both bit-fields are declared BYTE, so they share the one byte at offset 9. Reserved1 then runs
// to 16, Revision fills 16 to 48, and each slot is 48 bytes.
struct SCM_PD_FIRMWARE_SLOT_INFO {
    DWORD Version;
    DWORD Size;
    BYTE SlotNumber;
    BYTE ReadOnly : 1;
    BYTE Reserved0 : 7;
    BYTE Reserved1[6];
    BYTE Revision[SCM_PD_FIRMWARE_REVISION_LENGTH_BYTES];
};

// Three single-byte fields end at 11; Slots needs 4-byte alignment, so it starts at 12 and then
// repeats every 48 bytes.
struct SCM_PD_FIRMWARE_INFO {
    DWORD Version;
    DWORD Size;
    BYTE ActiveSlot;
    BYTE NextActiveSlot;
    BYTE SlotCount;
    SCM_PD_FIRMWARE_SLOT_INFO Slots[ANYSIZE_ARRAY];
};

enum SCM_PD_HEALTH_STATUS {
    ScmPhysicalDeviceHealth_Unknown = 0,
    ScmPhysicalDeviceHealth_Unhealthy = 1,
    ScmPhysicalDeviceHealth_Warning = 2,
    ScmPhysicalDeviceHealth_Healthy = 3,
};

enum SCM_PD_OPERATIONAL_STATUS {
    ScmPhysicalDeviceOpStatus_Unknown = 0,
    ScmPhysicalDeviceOpStatus_Ok = 1,
    ScmPhysicalDeviceOpStatus_PredictingFailure = 2,
    ScmPhysicalDeviceOpStatus_InService = 3,
    ScmPhysicalDeviceOpStatus_HardwareError = 4,
    ScmPhysicalDeviceOpStatus_NotUsable = 5,
    ScmPhysicalDeviceOpStatus_TransientError = 6,
    ScmPhysicalDeviceOpStatus_Missing = 7,
};

enum SCM_PD_OPERATIONAL_STATUS_REASON {
    ScmPhysicalDeviceOpReason_Unknown = 0,
    ScmPhysicalDeviceOpReason_Media = 1,
    ScmPhysicalDeviceOpReason_ThresholdExceeded = 2,
    ScmPhysicalDeviceOpReason_LostData = 3,
    ScmPhysicalDeviceOpReason_EnergySource = 4,
    ScmPhysicalDeviceOpReason_Configuration = 5,
    ScmPhysicalDeviceOpReason_DeviceController = 6,
    ScmPhysicalDeviceOpReason_MediaController = 7,
    ScmPhysicalDeviceOpReason_Component = 8,
    ScmPhysicalDeviceOpReason_BackgroundOperation = 9,
    ScmPhysicalDeviceOpReason_InvalidFirmware = 10,
    ScmPhysicalDeviceOpReason_HealthCheck = 11,
    ScmPhysicalDeviceOpReason_LostDataPersistence = 12,
    ScmPhysicalDeviceOpReason_DisabledByPlatform = 13,
    ScmPhysicalDeviceOpReason_PermanentError = 14,
    ScmPhysicalDeviceOpReason_LostWritePersistence = 15,
    ScmPhysicalDeviceOpReason_FatalError = 16,
    ScmPhysicalDeviceOpReason_DataPersistenceLossImminent = 17,
    ScmPhysicalDeviceOpReason_WritePersistenceLossImminent = 18,
    ScmPhysicalDeviceOpReason_MediaRemainingSpareBlock = 19,
    ScmPhysicalDeviceOpReason_PerformanceDegradation = 20,
    ScmPhysicalDeviceOpReason_ExcessiveTemperature = 21,
    ScmPhysicalDeviceOpReason_InternalFailure = 22,
};

// Fixes the length of OperationalStatus, so AdditionalReasons follows at 20 + 16 × 4 = 84, with
// 4-byte enums.
constexpr DWORD SCM_PD_MAX_OPERATIONAL_STATUS = 16;

struct SCM_PD_MANAGEMENT_STATUS {
    DWORD Version;
    DWORD Size;
    SCM_PD_HEALTH_STATUS Health;
    DWORD NumberOfOperationalStatus;
    DWORD NumberOfAdditionalReasons;
    SCM_PD_OPERATIONAL_STATUS OperationalStatus[SCM_PD_MAX_OPERATIONAL_STATUS];
    SCM_PD_OPERATIONAL_STATUS_REASON AdditionalReasons[ANYSIZE_ARRAY];
};
#endif

#ifndef STORAGE_PROTOCOL_STRUCTURE_VERSION
// The whole block, macros and structure alike, stands or falls with this single name.
#define STORAGE_PROTOCOL_STRUCTURE_VERSION 0x1
#define STORAGE_PROTOCOL_COMMAND_FLAG_ADAPTER_REQUEST 0x80000000
// 64 bytes, the size of one NVMe submission queue entry, which is what Command carries for NVMe.
#define STORAGE_PROTOCOL_COMMAND_LENGTH_NVME 0x40
#define STORAGE_PROTOCOL_SPECIFIC_NVME_ADMIN_COMMAND 0x01
#define STORAGE_PROTOCOL_SPECIFIC_NVME_NVM_COMMAND 0x02
#define STORAGE_PROTOCOL_STATUS_PENDING 0x0
#define STORAGE_PROTOCOL_STATUS_SUCCESS 0x1
#define STORAGE_PROTOCOL_STATUS_ERROR 0x2
#define STORAGE_PROTOCOL_STATUS_INVALID_REQUEST 0x3
#define STORAGE_PROTOCOL_STATUS_NO_DEVICE 0x4
#define STORAGE_PROTOCOL_STATUS_BUSY 0x5
#define STORAGE_PROTOCOL_STATUS_DATA_OVERRUN 0x6
#define STORAGE_PROTOCOL_STATUS_INSUFFICIENT_RESOURCES 0x7
#define STORAGE_PROTOCOL_STATUS_THROTTLED_REQUEST 0x8
#define STORAGE_PROTOCOL_STATUS_NOT_SUPPORTED 0xFF

// STORAGE_PROTOCOL_TYPE is not declared here, so the includer must already have it. Seventeen
// 4-byte fields and Reserved1 place Command at offset 80, so a 64-byte NVMe command ends at 144.
typedef struct _STORAGE_PROTOCOL_COMMAND {
    DWORD Version;
    DWORD Length;
    STORAGE_PROTOCOL_TYPE ProtocolType;
    DWORD Flags;
    DWORD ReturnStatus;
    DWORD ErrorCode;
    DWORD CommandLength;
    DWORD ErrorInfoLength;
    DWORD DataToDeviceTransferLength;
    DWORD DataFromDeviceTransferLength;
    DWORD TimeOutValue;
    DWORD ErrorInfoOffset;
    DWORD DataToDeviceBufferOffset;
    DWORD DataFromDeviceBufferOffset;
    DWORD CommandSpecific;
    DWORD Reserved0;
    DWORD FixedProtocolReturnData;
    DWORD Reserved1[3];
    BYTE Command[ANYSIZE_ARRAY];
} STORAGE_PROTOCOL_COMMAND, *PSTORAGE_PROTOCOL_COMMAND;
#endif

#ifndef STORAGE_HW_FIRMWARE_REQUEST_FLAG_SWITCH_TO_EXISTING_FIRMWARE
// Only the top bit of Flags, so it can be combined with lower flag bits.
#define STORAGE_HW_FIRMWARE_REQUEST_FLAG_SWITCH_TO_EXISTING_FIRMWARE 0x80000000

// Reserved fills out the byte after Slot, so Offset lands on its 8-byte boundary at 16 with no
// hidden padding. BufferSize follows at 24 and ImageBuffer at 32.
typedef struct _STORAGE_HW_FIRMWARE_DOWNLOAD {
    DWORD Version;
    DWORD Size;
    DWORD Flags;
    BYTE Slot;
    BYTE Reserved[3];
    DWORDLONG Offset;
    DWORDLONG BufferSize;
    BYTE ImageBuffer[ANYSIZE_ARRAY];
} STORAGE_HW_FIRMWARE_DOWNLOAD, *PSTORAGE_HW_FIRMWARE_DOWNLOAD;

// 16 bytes: three DWORDs, Slot at 12, and three reserved bytes.
typedef struct _STORAGE_HW_FIRMWARE_ACTIVATE {
    DWORD Version;
    DWORD Size;
    DWORD Flags;
    BYTE Slot;
    BYTE Reserved0[3];
} STORAGE_HW_FIRMWARE_ACTIVATE, *PSTORAGE_HW_FIRMWARE_ACTIVATE;
#endif

#ifndef STORAGE_TEMPERATURE_THRESHOLD_FLAG_ADAPTER_REQUEST
#define STORAGE_TEMPERATURE_THRESHOLD_FLAG_ADAPTER_REQUEST 0x0001

// 16 bytes: Flags at 8, Index at 10, Threshold at 12, OverThreshold at 14 and Reserved at 15.
typedef struct _STORAGE_TEMPERATURE_THRESHOLD {
    DWORD Version;
    DWORD Size;
    WORD Flags;
    WORD Index;
    // A signed SHORT, so thresholds below zero can be expressed.
    SHORT Threshold;
    BOOLEAN OverThreshold;
    BYTE Reserved;
} STORAGE_TEMPERATURE_THRESHOLD, *PSTORAGE_TEMPERATURE_THRESHOLD;
#endif

// The miniport firmware request (ntddscsi.h).
#ifndef IOCTL_SCSI_MINIPORT_FIRMWARE
#define IOCTL_SCSI_MINIPORT_FIRMWARE ((0x0000001B << 16) + 0x0780)
// Function codes for the Function field of FIRMWARE_REQUEST_BLOCK below; the status values further
// down are a separate set.
#define FIRMWARE_FUNCTION_GET_INFO 0x01
#define FIRMWARE_FUNCTION_DOWNLOAD 0x02
#define FIRMWARE_FUNCTION_ACTIVATE 0x03
#define FIRMWARE_REQUEST_BLOCK_STRUCTURE_VERSION 0x1
#define FIRMWARE_REQUEST_FLAG_CONTROLLER 0x00000001
#define FIRMWARE_REQUEST_FLAG_LAST_SEGMENT 0x00000002
#define FIRMWARE_REQUEST_FLAG_SWITCH_TO_EXISTING_FIRMWARE 0x80000000
#define FIRMWARE_STATUS_SUCCESS 0x0
#define FIRMWARE_STATUS_ERROR 0x1
#define FIRMWARE_STATUS_ILLEGAL_REQUEST 0x2
#define FIRMWARE_STATUS_INVALID_PARAMETER 0x3
#define FIRMWARE_STATUS_INPUT_BUFFER_TOO_BIG 0x4
#define FIRMWARE_STATUS_OUTPUT_BUFFER_TOO_SMALL 0x5
#define FIRMWARE_STATUS_INVALID_SLOT 0x6
#define FIRMWARE_STATUS_INVALID_IMAGE 0x7
#define FIRMWARE_STATUS_CONTROLLER_ERROR 0x10
#define FIRMWARE_STATUS_POWER_CYCLE_REQUIRED 0x20
#define FIRMWARE_STATUS_DEVICE_ERROR 0x40
#define STORAGE_FIRMWARE_INFO_STRUCTURE_VERSION 0x1
#define STORAGE_FIRMWARE_DOWNLOAD_STRUCTURE_VERSION 0x1
#define STORAGE_FIRMWARE_DOWNLOAD_STRUCTURE_VERSION_V2 0x2
#define STORAGE_FIRMWARE_ACTIVATE_STRUCTURE_VERSION 0x1

// Six ULONGs, which are 32-bit on Windows, so the block is 24 bytes.
typedef struct _FIRMWARE_REQUEST_BLOCK {
    ULONG Version;
    ULONG Size;
    ULONG Function;
    ULONG Flags;
    ULONG DataBufferOffset;
    ULONG DataBufferLength;
} FIRMWARE_REQUEST_BLOCK, *PFIRMWARE_REQUEST_BLOCK;

// The union sits at 8 and is 8-aligned, making 16 bytes per slot; it lets the 8-byte revision be
// read as characters or compared as one integer.
typedef struct _STORAGE_FIRMWARE_SLOT_INFO {
    UCHAR SlotNumber;
    BOOLEAN ReadOnly;
    UCHAR Reserved[6];
    union {
        UCHAR Info[8];
        ULONGLONG AsUlonglong;
    } Revision;
} STORAGE_FIRMWARE_SLOT_INFO, *PSTORAGE_FIRMWARE_SLOT_INFO;

// A zero-length Slot adds nothing to sizeof, unlike ANYSIZE_ARRAY, so sizeof is 16 and the slots
// begin exactly at 16.
typedef struct _STORAGE_FIRMWARE_INFO {
    ULONG Version;
    ULONG Size;
    BOOLEAN UpgradeSupport;
    UCHAR SlotCount;
    UCHAR ActiveSlot;
    UCHAR PendingActivateSlot;
    ULONG Reserved;
    STORAGE_FIRMWARE_SLOT_INFO Slot[0];
} STORAGE_FIRMWARE_INFO, *PSTORAGE_FIRMWARE_INFO;

// sizeof is 24, with ImageBuffer starting right at the end of BufferSize.
typedef struct _STORAGE_FIRMWARE_DOWNLOAD {
    ULONG Version;
    ULONG Size;
    ULONGLONG Offset;
    ULONGLONG BufferSize;
    UCHAR ImageBuffer[0];
} STORAGE_FIRMWARE_DOWNLOAD, *PSTORAGE_FIRMWARE_DOWNLOAD;

// Inserts Slot, 3 reserved bytes and ImageSize after BufferSize, which moves ImageBuffer from 24
// to 32.
typedef struct _STORAGE_FIRMWARE_DOWNLOAD_V2 {
    ULONG Version;
    ULONG Size;
    ULONGLONG Offset;
    ULONGLONG BufferSize;
    UCHAR Slot;
    UCHAR Reserved[3];
    ULONG ImageSize;
    UCHAR ImageBuffer[0];
} STORAGE_FIRMWARE_DOWNLOAD_V2, *PSTORAGE_FIRMWARE_DOWNLOAD_V2;

// 12 bytes: two ULONGs, SlotToActivate at 8, and padding bytes written out.
typedef struct _STORAGE_FIRMWARE_ACTIVATE {
    ULONG Version;
    ULONG Size;
    UCHAR SlotToActivate;
    UCHAR Reserved0[3];
} STORAGE_FIRMWARE_ACTIVATE, *PSTORAGE_FIRMWARE_ACTIVATE;
#endif

// The storage-class-memory bus's list of physical devices the NVDIMM finder reads.
#ifndef IOCTL_SCM_BUS_GET_PHYSICAL_DEVICES
#define IOCTL_SCM_BUS_GET_PHYSICAL_DEVICES CTL_CODE(0x00000059, 0x01, METHOD_BUFFERED, FILE_ANY_ACCESS)

// With 2-byte WCHARs, SymbolicLink takes 512 bytes after the 12-byte header, so each instance is
// 524 bytes.
typedef struct _SCM_PHYSICAL_DEVICE_INSTANCE {
    DWORD Version;
    DWORD Size;
    DWORD NfitHandle;
    WCHAR SymbolicLink[256];
} SCM_PHYSICAL_DEVICE_INSTANCE, *PSCM_PHYSICAL_DEVICE_INSTANCE;

// Devices starts at 12, right after the three DWORDs, and then steps by 524.
typedef struct _SCM_PHYSICAL_DEVICES {
    DWORD Version;
    DWORD Size;
    DWORD DeviceCount;
    SCM_PHYSICAL_DEVICE_INSTANCE Devices[ANYSIZE_ARRAY];
} SCM_PHYSICAL_DEVICES, *PSCM_PHYSICAL_DEVICES;
#endif

// The physical-topology property a RAID volume's adapter answers (the CSMI extension's
// member-to-volume matching).
#ifndef STORAGE_COMPONENT_ROLE_CACHE
#define STORAGE_COMPONENT_ROLE_CACHE 0x00000001

// Implicit values count up from 0, so HealthStatusFailed is 5.
typedef enum _STORAGE_COMPONENT_HEALTH_STATUS {
    HealthStatusUnknown = 0,
    HealthStatusNormal,
    HealthStatusThrottled,
    HealthStatusWarning,
    HealthStatusDisabled,
    HealthStatusFailed
} STORAGE_COMPONENT_HEALTH_STATUS,
    *PSTORAGE_COMPONENT_HEALTH_STATUS;

// Four bytes seen two ways: SubMinor at byte 0, Minor at 1, MajorVersion at 2 and 3. On
// little-endian, major 1, minor 4, sub-minor 0 reads as AsUlong 0x00010400.
typedef union _STORAGE_SPEC_VERSION {
    struct {
        union {
            struct {
                BYTE SubMinor;
                BYTE Minor;
            } DUMMYSTRUCTNAME;
            USHORT AsUshort;
        } MinorVersion;
        USHORT MajorVersion;
    } DUMMYSTRUCTNAME;
    ULONG AsUlong;
} STORAGE_SPEC_VERSION, *PSTORAGE_SPEC_VERSION;

// Implicit values count up from 0, so FormFactorDimm is 10.
typedef enum _STORAGE_DEVICE_FORM_FACTOR {
    FormFactorUnknown = 0,
    FormFactor3_5,
    FormFactor2_5,
    FormFactor1_8,
    FormFactor1_8Less,
    FormFactorEmbedded,
    FormFactorMemoryCard,
    FormFactormSata,
    FormFactorM_2,
    FormFactorPCIeBoard,
    FormFactorDimm
} STORAGE_DEVICE_FORM_FACTOR,
    *PSTORAGE_DEVICE_FORM_FACTOR;

// With 4-byte enums, the arrays start at 24 and end at 88. Capacity then falls on its 8-byte
// boundary at 88 without padding, and the whole structure is 136 bytes.
typedef struct _STORAGE_PHYSICAL_DEVICE_DATA {
    ULONG DeviceId;
    ULONG Role;
    STORAGE_COMPONENT_HEALTH_STATUS HealthStatus;
    STORAGE_PROTOCOL_TYPE CommandProtocol;
    STORAGE_SPEC_VERSION SpecVersion;
    STORAGE_DEVICE_FORM_FACTOR FormFactor;
    UCHAR Vendor[8];
    UCHAR Model[40];
    UCHAR FirmwareRevision[16];
    ULONGLONG Capacity;
    UCHAR PhysicalLocation[32];
    ULONG Reserved[2];
} STORAGE_PHYSICAL_DEVICE_DATA, *PSTORAGE_PHYSICAL_DEVICE_DATA;

// Ten ULONGs, 40 bytes, with no padding.
typedef struct _STORAGE_PHYSICAL_NODE_DATA {
    ULONG NodeId;
    ULONG AdapterCount;
    ULONG AdapterDataLength;
    ULONG AdapterDataOffset;
    ULONG DeviceCount;
    ULONG DeviceDataLength;
    ULONG DeviceDataOffset;
    ULONG Reserved[3];
} STORAGE_PHYSICAL_NODE_DATA, *PSTORAGE_PHYSICAL_NODE_DATA;

// A 16-byte header followed by Node entries every 40 bytes.
typedef struct _STORAGE_PHYSICAL_TOPOLOGY_DESCRIPTOR {
    ULONG Version;
    ULONG Size;
    ULONG NodeCount;
    ULONG Reserved;
    STORAGE_PHYSICAL_NODE_DATA Node[ANYSIZE_ARRAY];
} STORAGE_PHYSICAL_TOPOLOGY_DESCRIPTOR, *PSTORAGE_PHYSICAL_TOPOLOGY_DESCRIPTOR;
#endif
