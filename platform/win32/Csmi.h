// The Common Storage Management Interface as RAID miniports serve it through
// IOCTL_SCSI_MINIPORT: the header is an SRB_IO_CONTROL whose signature names the
// request group.
#pragma once

#include <cstddef>

#include "platform/win32/Scsi.h"
#include "platform/win32/Types.h"
#include "wire/ata/Fis.h"

using IOCTL_HEADER = SRB_IO_CONTROL;

// Each string is seven characters plus the terminating zero, 8 bytes in all.
inline constexpr char CSMI_ALL_SIGNATURE[] = "CSMIALL";
inline constexpr char CSMI_RAID_SIGNATURE[] = "CSMIARY";
inline constexpr char CSMI_SAS_SIGNATURE[] = "CSMISAS";

// Request codes; each is served with the buffer type of its section below.
constexpr ULONG CC_CSMI_SAS_GET_DRIVER_INFO = 1;
constexpr ULONG CC_CSMI_SAS_GET_RAID_INFO = 10;
constexpr ULONG CC_CSMI_SAS_GET_RAID_CONFIG = 11;
constexpr ULONG CC_CSMI_SAS_GET_PHY_INFO = 20;
constexpr ULONG CC_CSMI_SAS_STP_PASSTHRU = 25;

// Request outcomes; the three codes from 2002 on report a missing PHY, port or device address.
constexpr ULONG CSMI_SAS_STATUS_SUCCESS = 0;
constexpr ULONG CSMI_SAS_STATUS_FAILED = 1;
constexpr ULONG CSMI_SAS_STATUS_BAD_CNTL_CODE = 2;
constexpr ULONG CSMI_SAS_STATUS_INVALID_PARAMETER = 3;
constexpr ULONG CSMI_SAS_PHY_DOES_NOT_EXIST = 2002;
constexpr ULONG CSMI_SAS_PORT_DOES_NOT_EXIST = 2006;
constexpr ULONG CSMI_SAS_NO_DEVICE_ADDRESS = 2014;

// --- Driver information ---------------------------------------------------------------

struct CSMI_SAS_DRIVER_INFO {
    // 81 bytes each, so szDescription starts at 81 and the first revision at 162 with no padding.
    UCHAR szName[81];
    UCHAR szDescription[81];
    USHORT usMajorRevision;
    USHORT usMinorRevision;
    USHORT usBuildRevision;
    USHORT usReleaseRevision;
    USHORT usCSMIMajorRevision;
    USHORT usCSMIMinorRevision;
};
static_assert(sizeof(CSMI_SAS_DRIVER_INFO) == 174);
static_assert(offsetof(CSMI_SAS_DRIVER_INFO, szDescription) == 81);
static_assert(offsetof(CSMI_SAS_DRIVER_INFO, usMajorRevision) == 162);
static_assert(offsetof(CSMI_SAS_DRIVER_INFO, usMinorRevision) == 164);

struct CSMI_SAS_DRIVER_INFO_BUFFER {
    IOCTL_HEADER IoctlHeader;
    CSMI_SAS_DRIVER_INFO Information;
};
// 28 header bytes plus 174 give 202, padded to 204 for the header's 4-byte alignment.
static_assert(sizeof(CSMI_SAS_DRIVER_INFO_BUFFER) == 204);
static_assert(offsetof(CSMI_SAS_DRIVER_INFO_BUFFER, Information) == 28);

// --- PHY information ------------------------------------------------------------------

struct CSMI_SAS_IDENTIFY {
    UCHAR bDeviceType;
    UCHAR bRestricted;
    UCHAR bInitiatorPortProtocol;
    UCHAR bTargetPortProtocol;
    UCHAR bRestricted2[8];
    UCHAR bSASAddress[8];
    UCHAR bPhyIdentifier;
    UCHAR bSignalClass;
    UCHAR bReserved[6];
};
// Made only of bytes, so it has no padding; it is used twice in each PHY entry, for the local side
// and the attached side.
static_assert(sizeof(CSMI_SAS_IDENTIFY) == 28);
static_assert(offsetof(CSMI_SAS_IDENTIFY, bSASAddress) == 12);
static_assert(offsetof(CSMI_SAS_IDENTIFY, bPhyIdentifier) == 20);

struct CSMI_SAS_PHY_ENTITY {
    CSMI_SAS_IDENTIFY Identify;
    UCHAR bPortIdentifier;
    UCHAR bNegotiatedLinkRate;
    UCHAR bMinimumLinkRate;
    UCHAR bMaximumLinkRate;
    UCHAR bPhyChangeCount;
    UCHAR bAutoDiscover;
    UCHAR bPhyFeatures;
    UCHAR bReserved;
    CSMI_SAS_IDENTIFY Attached;
};
// 28 for Identify, 8 single bytes, then 28 for Attached.
static_assert(sizeof(CSMI_SAS_PHY_ENTITY) == 64);
static_assert(offsetof(CSMI_SAS_PHY_ENTITY, bPortIdentifier) == 28);
static_assert(offsetof(CSMI_SAS_PHY_ENTITY, bNegotiatedLinkRate) == 29);
static_assert(offsetof(CSMI_SAS_PHY_ENTITY, Attached) == 36);

struct CSMI_SAS_PHY_INFO {
    UCHAR bNumberOfPhys;
    UCHAR bReserved[3];
    // Always 32 entries, so this part is 4 plus 32 times 64, 2052 bytes, whatever bNumberOfPhys
    // says.
    CSMI_SAS_PHY_ENTITY Phy[32];
};
static_assert(sizeof(CSMI_SAS_PHY_INFO) == 2052);
static_assert(offsetof(CSMI_SAS_PHY_INFO, Phy) == 4);

struct CSMI_SAS_PHY_INFO_BUFFER {
    IOCTL_HEADER IoctlHeader;
    CSMI_SAS_PHY_INFO Information;
};
// A PHY request therefore always moves 28 plus 2052, 2080 bytes.
static_assert(sizeof(CSMI_SAS_PHY_INFO_BUFFER) == 2080);
static_assert(offsetof(CSMI_SAS_PHY_INFO_BUFFER, Information) == 28);

// --- RAID information and configuration -----------------------------------------------

struct CSMI_SAS_RAID_INFO {
    // Two counts, then 92 reserved bytes that pad the block to 100.
    ULONG uNumRaidSets;
    ULONG uMaxDrivesPerSet;
    UCHAR bReserved[92];
};
static_assert(sizeof(CSMI_SAS_RAID_INFO) == 100);
static_assert(offsetof(CSMI_SAS_RAID_INFO, uMaxDrivesPerSet) == 4);

struct CSMI_SAS_RAID_INFO_BUFFER {
    IOCTL_HEADER IoctlHeader;
    CSMI_SAS_RAID_INFO Information;
};
// 28 header bytes plus 100.
static_assert(sizeof(CSMI_SAS_RAID_INFO_BUFFER) == 128);

// Status values for bDriveStatus of each drive record.
constexpr UCHAR CSMI_SAS_DRIVE_STATUS_OK = 0;
constexpr UCHAR CSMI_SAS_DRIVE_STATUS_REBUILDING = 1;
constexpr UCHAR CSMI_SAS_DRIVE_STATUS_FAILED = 2;
constexpr UCHAR CSMI_SAS_DRIVE_STATUS_DEGRADED = 3;

struct CSMI_SAS_RAID_DRIVES {
    UCHAR bModel[40];
    UCHAR bFirmware[8];
    UCHAR bSerialNumber[40];
    UCHAR bSASAddress[8];
    UCHAR bSASLun[8];
    UCHAR bDriveStatus;
    UCHAR bDriveUsage;
    UCHAR bReserved[30];
};
// 96 bytes of text and address fields, status and usage at 104 and 105, then 30 reserved bytes.
static_assert(sizeof(CSMI_SAS_RAID_DRIVES) == 136);
static_assert(offsetof(CSMI_SAS_RAID_DRIVES, bFirmware) == 40);
static_assert(offsetof(CSMI_SAS_RAID_DRIVES, bSerialNumber) == 48);
static_assert(offsetof(CSMI_SAS_RAID_DRIVES, bSASAddress) == 88);
static_assert(offsetof(CSMI_SAS_RAID_DRIVES, bSASLun) == 96);
static_assert(offsetof(CSMI_SAS_RAID_DRIVES, bDriveStatus) == 104);

// bDriveCount records follow at Drives.
struct CSMI_SAS_RAID_CONFIG {
    ULONG uRaidSetIndex;
    ULONG uCapacity;
    ULONG uStripeSize;
    UCHAR bRaidType;
    UCHAR bStatus;
    UCHAR bInformation;
    UCHAR bDriveCount;
    UCHAR bReserved[20];
    // Declared with one record, so sizeof counts a single drive; a buffer for n drives needs 28
    // plus 36 plus 136 times n bytes, 608 for four drives.
    CSMI_SAS_RAID_DRIVES Drives[1];
};
static_assert(sizeof(CSMI_SAS_RAID_CONFIG) == 172);
static_assert(offsetof(CSMI_SAS_RAID_CONFIG, uCapacity) == 4);
static_assert(offsetof(CSMI_SAS_RAID_CONFIG, uStripeSize) == 8);
static_assert(offsetof(CSMI_SAS_RAID_CONFIG, bRaidType) == 12);
static_assert(offsetof(CSMI_SAS_RAID_CONFIG, bStatus) == 13);
static_assert(offsetof(CSMI_SAS_RAID_CONFIG, bInformation) == 14);
static_assert(offsetof(CSMI_SAS_RAID_CONFIG, bDriveCount) == 15);
static_assert(offsetof(CSMI_SAS_RAID_CONFIG, bReserved) == 16);
static_assert(offsetof(CSMI_SAS_RAID_CONFIG, Drives) == 36);

struct CSMI_SAS_RAID_CONFIG_BUFFER {
    IOCTL_HEADER IoctlHeader;
    CSMI_SAS_RAID_CONFIG Configuration;
};
// 28 plus 172, the size for exactly one drive record.
static_assert(sizeof(CSMI_SAS_RAID_CONFIG_BUFFER) == 200);
static_assert(offsetof(CSMI_SAS_RAID_CONFIG_BUFFER, Configuration) == 28);

// --- STP pass-through -----------------------------------------------------------------

constexpr ULONG CSMI_SAS_STP_READ = 0x00000001;
// Direction bits and protocol bits are combined; a PIO read is 0x00000011.
constexpr ULONG CSMI_SAS_STP_WRITE = 0x00000002;
constexpr ULONG CSMI_SAS_STP_UNSPECIFIED = 0x00000004;
constexpr ULONG CSMI_SAS_STP_PIO = 0x00000010;
constexpr ULONG CSMI_SAS_STP_DMA = 0x00000020;

constexpr UCHAR CSMI_SAS_USE_PORT_IDENTIFIER = 0xFF;
constexpr UCHAR CSMI_SAS_LINK_RATE_NEGOTIATED = 0x00;
constexpr UCHAR CSMI_SAS_OPEN_ACCEPT = 0;

// The FISes are SATA register FISes (host to device out, device to host back).
struct CSMI_SAS_STP_PASSTHRU {
    UCHAR bPhyIdentifier;
    UCHAR bPortIdentifier;
    UCHAR bConnectionRate;
    UCHAR bReserved;
    UCHAR bDestinationSASAddress[8];
    UCHAR bReserved2[4];
    // Holds the 20 bytes of a host-to-device register FIS; the static_assert below ties this size
    // to the wire type.
    UCHAR bCommandFIS[20];
    ULONG uFlags;
    ULONG uDataLength;
};
// Three single bytes, a reserved byte, 8 address bytes, 4 reserved bytes, the 20-byte FIS and two
// ULONGs: 44 bytes with no padding.
static_assert(sizeof(CSMI_SAS_STP_PASSTHRU) == 44);
static_assert(offsetof(CSMI_SAS_STP_PASSTHRU, bDestinationSASAddress) == 4);
static_assert(offsetof(CSMI_SAS_STP_PASSTHRU, bCommandFIS) == 16);
static_assert(offsetof(CSMI_SAS_STP_PASSTHRU, uFlags) == 36);
static_assert(offsetof(CSMI_SAS_STP_PASSTHRU, uDataLength) == 40);
static_assert(sizeof(CSMI_SAS_STP_PASSTHRU::bCommandFIS) == sizeof(wire::ata::RegisterHostToDeviceFis));

struct CSMI_SAS_STP_PASSTHRU_STATUS {
    UCHAR bConnectionStatus;
    UCHAR bReserved[3];
    UCHAR bStatusFIS[20];
    // 16 ULONGs, 64 bytes, so uDataBytes lands at 24 plus 64, offset 88.
    ULONG uSCR[16];
    ULONG uDataBytes;
};
static_assert(sizeof(CSMI_SAS_STP_PASSTHRU_STATUS) == 92);
static_assert(offsetof(CSMI_SAS_STP_PASSTHRU_STATUS, bStatusFIS) == 4);
static_assert(offsetof(CSMI_SAS_STP_PASSTHRU_STATUS, uSCR) == 24);
static_assert(offsetof(CSMI_SAS_STP_PASSTHRU_STATUS, uDataBytes) == 88);
// The returned FIS has the 20-byte size of a device-to-host register FIS.
static_assert(sizeof(CSMI_SAS_STP_PASSTHRU_STATUS::bStatusFIS) == sizeof(wire::ata::RegisterDeviceToHostFis));

// The data follow at bDataBuffer.
struct CSMI_SAS_STP_PASSTHRU_BUFFER {
    IOCTL_HEADER IoctlHeader;
    CSMI_SAS_STP_PASSTHRU Parameters;
    CSMI_SAS_STP_PASSTHRU_STATUS Status;
    // Data start at 164 (28 plus 44 plus 92), while sizeof is 168 because of padding; a buffer for
    // n data bytes needs 164 plus n, 676 for a 512-byte transfer.
    UCHAR bDataBuffer[1];
};
static_assert(sizeof(CSMI_SAS_STP_PASSTHRU_BUFFER) == 168);
static_assert(offsetof(CSMI_SAS_STP_PASSTHRU_BUFFER, Parameters) == 28);
static_assert(offsetof(CSMI_SAS_STP_PASSTHRU_BUFFER, Status) == 72);
static_assert(offsetof(CSMI_SAS_STP_PASSTHRU_BUFFER, bDataBuffer) == 164);
