// Storage-class-memory control codes and their packets: the bus's physical devices and
// a module's property queries and pass-through.
#pragma once

#include <cstddef>

#include "platform/win32/DeviceIo.h"
#include "platform/win32/Types.h"
#include "wire/fmi/Mailbox.h"

// This device type fills the top half of each control code below. With the well-known CTL_CODE
// packing (type << 16 | access << 14 | function << 2 | method), it contributes 0x00590000.
constexpr DWORD IOCTL_SCMBUS_BASE = FILE_DEVICE_PERSISTENT_MEMORY;
// Bus functions are numbered from 0 and physical-device functions from 0x600, so the two families
// never share a function number.
constexpr DWORD IOCTL_SCMBUS_DEVICE_FUNCTION_BASE = 0x0;
constexpr DWORD IOCTL_SCM_PHYSICAL_DEVICE_FUNCTION_BASE = 0x600;

// Worked: function 0x001 shifts to 0x0004, and METHOD_BUFFERED and FILE_ANY_ACCESS add nothing,
// giving 0x00590004. The reply takes the SCM_PHYSICAL_DEVICES layout below.
constexpr DWORD IOCTL_SCM_BUS_GET_PHYSICAL_DEVICES =
    CTL_CODE(IOCTL_SCMBUS_BASE, IOCTL_SCMBUS_DEVICE_FUNCTION_BASE + 0x01, METHOD_BUFFERED, FILE_ANY_ACCESS);
// Function 0x600 shifts to 0x1800, so the code is 0x00591800. Its input is an
// SCM_PD_PROPERTY_QUERY addressed to one module.
constexpr DWORD IOCTL_SCM_PD_QUERY_PROPERTY =
    CTL_CODE(IOCTL_SCMBUS_BASE, IOCTL_SCM_PHYSICAL_DEVICE_FUNCTION_BASE + 0x00, METHOD_BUFFERED, FILE_ANY_ACCESS);
// Worked: function 0x603 gives 0x180C, and read plus write access gives 3 << 14 = 0xC000, so
// 0x00590000 + 0xC000 + 0x180C = 0x0059D80C. The handle must be opened for both reading and
// writing.
constexpr DWORD IOCTL_SCM_PD_PASSTHROUGH = CTL_CODE(IOCTL_SCMBUS_BASE, IOCTL_SCM_PHYSICAL_DEVICE_FUNCTION_BASE + 0x03,
                                                    METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
// These asserts pin the packed values, so a change to a base or a function number fails the build
// instead of sending a different request to the driver.
static_assert(IOCTL_SCM_BUS_GET_PHYSICAL_DEVICES == 0x00590004);
static_assert(IOCTL_SCM_PD_QUERY_PROPERTY == 0x00591800);
static_assert(IOCTL_SCM_PD_PASSTHROUGH == 0x0059D80C);

// --- Physical devices of the bus -----------------------------------------------------------

struct SCM_PHYSICAL_DEVICE_INSTANCE {
    DWORD Version;
    DWORD Size;
    DWORD NfitHandle;
    // The path that opens this one module's device. Its 256 wide characters take 512 bytes, which
    // brings the entry to 524.
    WCHAR SymbolicLink[256];
};
// Each entry is 524 bytes with no padding, so entry k of a list starts at 12 + 524 * k from the
// list's start.
static_assert(sizeof(SCM_PHYSICAL_DEVICE_INSTANCE) == 524);
static_assert(offsetof(SCM_PHYSICAL_DEVICE_INSTANCE, NfitHandle) == 8);
static_assert(offsetof(SCM_PHYSICAL_DEVICE_INSTANCE, SymbolicLink) == 12);

struct SCM_PHYSICAL_DEVICES {
    DWORD Version;
    DWORD Size;
    // The number of entries at Devices. The declared array holds one entry, so a reply with 3
    // devices needs 12 + 524 * 3 = 1584 bytes.
    DWORD DeviceCount;
    SCM_PHYSICAL_DEVICE_INSTANCE Devices[ANYSIZE_ARRAY];
};
// 536 is the 12 header bytes plus the single declared entry, so sizeof alone is the exact buffer
// for one module.
static_assert(sizeof(SCM_PHYSICAL_DEVICES) == 536);
static_assert(offsetof(SCM_PHYSICAL_DEVICES, DeviceCount) == 8);
static_assert(offsetof(SCM_PHYSICAL_DEVICES, Devices) == 12);

// --- Property queries of a module --------------------------------------------------------

enum SCM_PD_PROPERTY_ID {
    // This numbering travels in PropertyId as part of the driver interface, so the existing values
    // must keep their numbers.
    ScmPhysicalDeviceProperty_DeviceInfo = 0,
    ScmPhysicalDeviceProperty_ManagementStatus = 1,
    ScmPhysicalDeviceProperty_FirmwareInfo = 2,
    ScmPhysicalDeviceProperty_LocationString = 3,
    ScmPhysicalDeviceProperty_DeviceSpecificInfo = 4,
    ScmPhysicalDeviceProperty_DeviceHandle = 5,
};

// Descriptor asks for the property's data; IsSupported asks only whether the module supports that
// PropertyId.
enum SCM_PD_QUERY_TYPE {
    ScmPhysicalDeviceQuery_Descriptor = 0,
    ScmPhysicalDeviceQuery_IsSupported = 1,
};

struct SCM_PD_PROPERTY_QUERY {
    DWORD Version;
    DWORD Size;
    SCM_PD_PROPERTY_ID PropertyId;
    SCM_PD_QUERY_TYPE QueryType;
    // One declared byte plus padding makes sizeof 20, while the parameters start at 16. A query
    // with no extra parameters therefore fits in 20 bytes.
    BYTE AdditionalParameters[ANYSIZE_ARRAY];
};
static_assert(sizeof(SCM_PD_PROPERTY_QUERY) == 20);
static_assert(offsetof(SCM_PD_PROPERTY_QUERY, PropertyId) == 8);
static_assert(offsetof(SCM_PD_PROPERTY_QUERY, QueryType) == 12);
static_assert(offsetof(SCM_PD_PROPERTY_QUERY, AdditionalParameters) == 16);

struct SCM_PD_DEVICE_INFO {
    DWORD Version;
    DWORD Size;
    // GUID aligns to 4, so DeviceGuid starts right at 8, and its 16 bytes end at 24, where
    // UnsafeShutdownCount sits.
    GUID DeviceGuid;
    DWORD UnsafeShutdownCount;
    // Four padding bytes after UnsafeShutdownCount (24 to 27) bring this 8-byte field to offset
    // 32.
    DWORD64 PersistentMemorySizeInBytes;
    DWORD64 VolatileMemorySizeInBytes;
    DWORD64 TotalMemorySizeInBytes;
    DWORD SlotNumber;
    DWORD DeviceHandle;
    WORD PhysicalId;
    // A single byte at 66 followed by one padding byte, so the WORD array starts at 68 and its
    // eight entries end at 84.
    BYTE NumberOfFormatInterfaceCodes;
    WORD FormatInterfaceCodes[8];
    DWORD VendorId;
    DWORD ProductId;
    DWORD SubsystemDeviceId;
    DWORD SubsystemVendorId;
    // The three manufacturing bytes sit at 100 to 102, and one padding byte moves
    // SerialNumber4Byte to 104.
    BYTE ManufacturingLocation;
    BYTE ManufacturingWeek;
    BYTE ManufacturingYear;
    DWORD SerialNumber4Byte;
    DWORD SerialNumberLengthInChars;
    // The serial text starts at 112. The structure's 8-byte alignment rounds sizeof up to 120, so
    // sizeof already leaves room for 8 characters.
    CHAR SerialNumber[ANYSIZE_ARRAY];
};
static_assert(sizeof(SCM_PD_DEVICE_INFO) == 120);
static_assert(offsetof(SCM_PD_DEVICE_INFO, DeviceGuid) == 8);
static_assert(offsetof(SCM_PD_DEVICE_INFO, UnsafeShutdownCount) == 24);
static_assert(offsetof(SCM_PD_DEVICE_INFO, PersistentMemorySizeInBytes) == 32);
static_assert(offsetof(SCM_PD_DEVICE_INFO, VolatileMemorySizeInBytes) == 40);
static_assert(offsetof(SCM_PD_DEVICE_INFO, TotalMemorySizeInBytes) == 48);
static_assert(offsetof(SCM_PD_DEVICE_INFO, SlotNumber) == 56);
static_assert(offsetof(SCM_PD_DEVICE_INFO, DeviceHandle) == 60);
static_assert(offsetof(SCM_PD_DEVICE_INFO, PhysicalId) == 64);
static_assert(offsetof(SCM_PD_DEVICE_INFO, NumberOfFormatInterfaceCodes) == 66);
static_assert(offsetof(SCM_PD_DEVICE_INFO, FormatInterfaceCodes) == 68);
static_assert(offsetof(SCM_PD_DEVICE_INFO, VendorId) == 84);
static_assert(offsetof(SCM_PD_DEVICE_INFO, ProductId) == 88);
static_assert(offsetof(SCM_PD_DEVICE_INFO, SubsystemDeviceId) == 92);
static_assert(offsetof(SCM_PD_DEVICE_INFO, SubsystemVendorId) == 96);
static_assert(offsetof(SCM_PD_DEVICE_INFO, ManufacturingLocation) == 100);
static_assert(offsetof(SCM_PD_DEVICE_INFO, SerialNumber4Byte) == 104);
static_assert(offsetof(SCM_PD_DEVICE_INFO, SerialNumberLengthInChars) == 108);
static_assert(offsetof(SCM_PD_DEVICE_INFO, SerialNumber) == 112);

constexpr DWORD SCM_PD_FIRMWARE_REVISION_LENGTH_BYTES = 32;

struct SCM_PD_FIRMWARE_SLOT_INFO {
    DWORD Version;
    DWORD Size;
    BYTE SlotNumber;
    // ReadOnly and Reserved0 share the single byte at offset 9, which is why Reserved1 begins at
    // 10.
    BYTE ReadOnly : 1;
    BYTE Reserved0 : 7;
    BYTE Reserved1[6];
    // The revision is a fixed 32 bytes with no length field, so a reader must stay within
    // SCM_PD_FIRMWARE_REVISION_LENGTH_BYTES.
    BYTE Revision[SCM_PD_FIRMWARE_REVISION_LENGTH_BYTES];
};
static_assert(sizeof(SCM_PD_FIRMWARE_SLOT_INFO) == 48);
static_assert(offsetof(SCM_PD_FIRMWARE_SLOT_INFO, SlotNumber) == 8);
static_assert(offsetof(SCM_PD_FIRMWARE_SLOT_INFO, Reserved1) == 10);
static_assert(offsetof(SCM_PD_FIRMWARE_SLOT_INFO, Revision) == 16);

struct SCM_PD_FIRMWARE_INFO {
    DWORD Version;
    DWORD Size;
    BYTE ActiveSlot;
    BYTE NextActiveSlot;
    // The three slot bytes end at 11, and one padding byte aligns Slots to 12. Slot k starts at 12
    // + 48 * k, so a SlotCount of 2 needs 108 bytes.
    BYTE SlotCount;
    SCM_PD_FIRMWARE_SLOT_INFO Slots[ANYSIZE_ARRAY];
};
static_assert(sizeof(SCM_PD_FIRMWARE_INFO) == 60);
static_assert(offsetof(SCM_PD_FIRMWARE_INFO, ActiveSlot) == 8);
static_assert(offsetof(SCM_PD_FIRMWARE_INFO, NextActiveSlot) == 9);
static_assert(offsetof(SCM_PD_FIRMWARE_INFO, SlotCount) == 10);
static_assert(offsetof(SCM_PD_FIRMWARE_INFO, Slots) == 12);

// These values come back from the driver, so the numbering must match the interface exactly.
// Unknown is 0, which is what a zeroed reply reads as.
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
    // Reasons have their own numbering, separate from the operational status values; a reply value
    // above 22 has no name here.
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

// Caps the fixed OperationalStatus array, which at 4 bytes per entry spans offsets 20 to 83.
constexpr DWORD SCM_PD_MAX_OPERATIONAL_STATUS = 16;

struct SCM_PD_MANAGEMENT_STATUS {
    DWORD Version;
    DWORD Size;
    SCM_PD_HEALTH_STATUS Health;
    // Counts the entries in OperationalStatus, which has room for only
    // SCM_PD_MAX_OPERATIONAL_STATUS of them. The reasons count instead sizes the tail at 84.
    DWORD NumberOfOperationalStatus;
    DWORD NumberOfAdditionalReasons;
    SCM_PD_OPERATIONAL_STATUS OperationalStatus[SCM_PD_MAX_OPERATIONAL_STATUS];
    // Only this last array grows: n additional reasons need 84 + 4 * n bytes, while sizeof (88)
    // covers exactly one.
    SCM_PD_OPERATIONAL_STATUS_REASON AdditionalReasons[ANYSIZE_ARRAY];
};
static_assert(sizeof(SCM_PD_MANAGEMENT_STATUS) == 88);
static_assert(offsetof(SCM_PD_MANAGEMENT_STATUS, Health) == 8);
static_assert(offsetof(SCM_PD_MANAGEMENT_STATUS, NumberOfOperationalStatus) == 12);
static_assert(offsetof(SCM_PD_MANAGEMENT_STATUS, NumberOfAdditionalReasons) == 16);
static_assert(offsetof(SCM_PD_MANAGEMENT_STATUS, OperationalStatus) == 20);
static_assert(offsetof(SCM_PD_MANAGEMENT_STATUS, AdditionalReasons) == 84);

// --- Pass-through ----------------------------------------------------------------------

// The device-specific-method family of a module's firmware interface.
inline constexpr GUID GUID_SCM_PD_PASSTHROUGH_INVDIMM = {
    0x4309AC30, 0x0D11, 0x11E4, {0x91, 0x91, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66}};

// DataSize bytes of protocol data follow at Data, in and out.
struct SCM_PD_PASSTHROUGH_INPUT {
    DWORD Version;
    DWORD Size;
    // Selects the protocol that the Data bytes follow; firmware calls to a module use
    // GUID_SCM_PD_PASSTHROUGH_INVDIMM.
    GUID ProtocolGuid;
    // Worked: a 40-byte payload makes a 28 + 40 = 68-byte input, since Data starts at 28. sizeof
    // is 32 only because the one declared byte is padded to the GUID's 4-byte alignment.
    DWORD DataSize;
    BYTE Data[ANYSIZE_ARRAY];
};
static_assert(sizeof(SCM_PD_PASSTHROUGH_INPUT) == 32);
static_assert(offsetof(SCM_PD_PASSTHROUGH_INPUT, ProtocolGuid) == 8);
static_assert(offsetof(SCM_PD_PASSTHROUGH_INPUT, DataSize) == 24);
static_assert(offsetof(SCM_PD_PASSTHROUGH_INPUT, Data) == 28);

struct SCM_PD_PASSTHROUGH_OUTPUT {
    DWORD Version;
    DWORD Size;
    GUID ProtocolGuid;
    // The driver's reply carries its protocol bytes at offset 28, the same place as in the input,
    // and counts them here.
    DWORD DataSize;
    BYTE Data[ANYSIZE_ARRAY];
};
static_assert(sizeof(SCM_PD_PASSTHROUGH_OUTPUT) == 32);
static_assert(offsetof(SCM_PD_PASSTHROUGH_OUTPUT, ProtocolGuid) == 8);
static_assert(offsetof(SCM_PD_PASSTHROUGH_OUTPUT, DataSize) == 24);
static_assert(offsetof(SCM_PD_PASSTHROUGH_OUTPUT, Data) == 28);

// The protocol data of the GUID_SCM_PD_PASSTHROUGH_INVDIMM family.
struct SCM_PD_PASSTHROUGH_INVDIMM_INPUT {
    // This packet is itself the Data of an SCM_PD_PASSTHROUGH_INPUT, so it starts at offset 28 of
    // the whole request.
    DWORD Opcode;
    // Worked: 16 parameter bytes make this packet 8 + 16 = 24 bytes, and that 24 is the enclosing
    // DataSize.
    DWORD OpcodeParametersLength;
    BYTE OpcodeParameters[ANYSIZE_ARRAY];
};
static_assert(sizeof(SCM_PD_PASSTHROUGH_INVDIMM_INPUT) == 12);
static_assert(offsetof(SCM_PD_PASSTHROUGH_INVDIMM_INPUT, OpcodeParametersLength) == 4);
static_assert(offsetof(SCM_PD_PASSTHROUGH_INVDIMM_INPUT, OpcodeParameters) == 8);

struct SCM_PD_PASSTHROUGH_INVDIMM_OUTPUT {
    // Two 16-bit status words come first, and the firmware's own output starts at 8, after the
    // length.
    WORD GeneralStatus;
    WORD ExtendedStatus;
    DWORD OutputDataLength;
    BYTE OutputData[ANYSIZE_ARRAY];
};
static_assert(sizeof(SCM_PD_PASSTHROUGH_INVDIMM_OUTPUT) == 12);
static_assert(offsetof(SCM_PD_PASSTHROUGH_INVDIMM_OUTPUT, ExtendedStatus) == 2);
static_assert(offsetof(SCM_PD_PASSTHROUGH_INVDIMM_OUTPUT, OutputDataLength) == 4);
static_assert(offsetof(SCM_PD_PASSTHROUGH_INVDIMM_OUTPUT, OutputData) == 8);

// The firmware mailbox blocks are these packets with the mailbox registers as data.
static_assert(offsetof(wire::fmi::DsmInput, parameterLength) ==
              offsetof(SCM_PD_PASSTHROUGH_INVDIMM_INPUT, OpcodeParametersLength));
// DsmInput must line up from offset 4: its parameterLength sits where OpcodeParametersLength is,
// and its command opens the parameters, so a DsmInput can fill the whole INVDIMM input.
static_assert(offsetof(wire::fmi::DsmInput, command) == offsetof(SCM_PD_PASSTHROUGH_INVDIMM_INPUT, OpcodeParameters));
// Likewise for the reply: the header's status sits where the firmware's output data starts, so the
// reply can be read directly through DsmOutputHeader.
static_assert(offsetof(wire::fmi::DsmOutputHeader, outputDataLength) ==
              offsetof(SCM_PD_PASSTHROUGH_INVDIMM_OUTPUT, OutputDataLength));
static_assert(offsetof(wire::fmi::DsmOutputHeader, status) == offsetof(SCM_PD_PASSTHROUGH_INVDIMM_OUTPUT, OutputData));
