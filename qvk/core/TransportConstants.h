#pragma once

// Vocabulary of the transports: command-set and command-path names, the NVDIMM device
// paths, the VSXe pass-through probe, storage control-code names and TCG silo operations.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "platform/win32/Types.h"

namespace qvk::constants {

// Command sets, compared byte for byte ("NVME" is a set, "NVMe" is not).
inline constexpr char COMMAND_SET_ATA[] = "ATA";
inline constexpr char COMMAND_SET_NVME[] = "NVME";
inline constexpr char COMMAND_SET_SCSI[] = "SCSI";
inline constexpr char COMMAND_SET_SMART[] = "SMART";
inline constexpr char COMMAND_SET_FMI[] = "FMI";
inline constexpr char COMMAND_SET_BLOCK[] = "Block";
inline constexpr char COMMAND_SET_MMIO[] = "MMIO";
inline constexpr char COMMAND_SET_GENERIC_IOCTL[] = "GenericIOCTL";
inline constexpr char COMMAND_SET_WDNVME[] = "WDNVME";
inline constexpr char COMMAND_SET_NVME_PQV_DRIVER[] = "nvme::pqv::driver";

inline constexpr std::array<std::string_view, 10> CommandSetNames{
    COMMAND_SET_ATA,   COMMAND_SET_NVME, COMMAND_SET_SCSI,          COMMAND_SET_SMART,  COMMAND_SET_FMI,
    COMMAND_SET_BLOCK, COMMAND_SET_MMIO, COMMAND_SET_GENERIC_IOCTL, COMMAND_SET_WDNVME, COMMAND_SET_NVME_PQV_DRIVER};

// Not a command set: the mixed-case spelling that a SCSI drive may report.
inline constexpr char NVME_NAME_MIXED_CASE[] = "NVMe";

// The names under which the command paths register.
inline constexpr char COMMAND_PATH_NVME_PQV[] = "nvme::pqv";
inline constexpr char COMMAND_PATH_SCSI_MSFT[] = "scsi::msft";
inline constexpr char COMMAND_PATH_NVME_WINDOWS_DEBUG[] = "nvme::windows_debug";
inline constexpr char COMMAND_PATH_MMIO_PQV[] = "mmio::pqv";
inline constexpr char COMMAND_PATH_ATA_MSFT[] = "ata::msft";
inline constexpr char COMMAND_PATH_IOCTL_GENERIC[] = "ioctl::generic";
inline constexpr char COMMAND_PATH_FMI_MSFT[] = "fmi::msft";
inline constexpr char COMMAND_PATH_SMART_MSFT[] = "smart::msft";
inline constexpr char COMMAND_PATH_ATA_SCSI_MSFT[] = "ata::scsi_msft";
inline constexpr char COMMAND_PATH_NVME_MSFT_8_1[] = "nvme::msft_8_1";
inline constexpr char COMMAND_PATH_ATA_CSMI[] = "ata::csmi";
inline constexpr char COMMAND_PATH_NVME_VSX[] = "nvme::vsx";
inline constexpr char COMMAND_PATH_BLOCK_MSFT[] = "block::msft";
inline constexpr char COMMAND_PATH_NVME_MSFT[] = "nvme::msft";
inline constexpr char COMMAND_PATH_NVME_LSI[] = "nvme::lsi";
inline constexpr char COMMAND_PATH_SCSI_LSI[] = "scsi::lsi";
inline constexpr char COMMAND_PATH_NVME_VSXE_RAID[] = "nvme::vsxe_raid";
inline constexpr char COMMAND_PATH_ATA_LSI[] = "ata::lsi";

inline constexpr std::array<std::string_view, 18> CommandPathNames{
    COMMAND_PATH_NVME_PQV,       COMMAND_PATH_SCSI_MSFT,     COMMAND_PATH_NVME_WINDOWS_DEBUG, COMMAND_PATH_MMIO_PQV,
    COMMAND_PATH_ATA_MSFT,       COMMAND_PATH_IOCTL_GENERIC, COMMAND_PATH_FMI_MSFT,           COMMAND_PATH_SMART_MSFT,
    COMMAND_PATH_ATA_SCSI_MSFT,  COMMAND_PATH_NVME_MSFT_8_1, COMMAND_PATH_ATA_CSMI,           COMMAND_PATH_NVME_VSX,
    COMMAND_PATH_BLOCK_MSFT,     COMMAND_PATH_NVME_MSFT,     COMMAND_PATH_NVME_LSI,           COMMAND_PATH_SCSI_LSI,
    COMMAND_PATH_NVME_VSXE_RAID, COMMAND_PATH_ATA_LSI};

// Device path of the storage-class-memory root device: \\.\SCMROOT
inline constexpr char NVDIMM_ROOT_PATH[] = "\\\\.\\SCMROOT";
// printf-style device path of one physical NVDIMM; %X is its number in upper-case hex.
inline constexpr char NVDIMM_DEVICE_PATH_FORMAT[] = "\\\\.\\PHYSICALNVDIMM%X";

// The device-interface classes of disks, by the platform's name of each class, in the
// order the disk-drive finder walks them: the disk class, then the hidden class of the
// disks that belong to a storage pool.
struct DeviceInterfaceClass {
    std::string_view name;
    GUID guid;
};
inline constexpr std::array<DeviceInterfaceClass, 2> diskInterfaceClasses{{
    {"GUID_DEVINTERFACE_DISK", {0x53F56307u, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}}},
    {"GUID_DEVINTERFACE_STORAGE_SPACE_HIDDEN_DISK_POOL",
     {0x7FCCC86Cu, 0x228A, 0x40AD, {0x8A, 0x58, 0xF5, 0x90, 0xAF, 0x7B, 0xFD, 0xCE}}},
}};

// SRB control codes of the VSXe pass-through probe, in the order they are tried.
inline constexpr std::array<std::uint32_t, 6> VsxePassthroughControlCodes{0xE0002028u, 0xE000202Cu, 0xE0002030u,
                                                                          0xE0002034u, 0xE0002020u, 0xE0002024u};
// Fills the 8-byte signature field of the probe's SRB_IO_CONTROL header exactly.
inline constexpr char VSXE_SRB_SIGNATURE[] = "NvmeRAID";

// Names of the storage control codes that generic IOCTL commands show. Filled before
// main runs and only looked up afterwards (not for use by other static initialisers).
extern const std::map<std::uint32_t, std::string> StorageIoctlNames;

inline constexpr char TCG_SILO_UNDEFINED[] = "Undefined";

inline constexpr std::array<std::string_view, 9> TcgSiloOperationNames{
    TCG_SILO_UNDEFINED,  "ProbeSilosUndefinedOS",      "ProbeSilosWindowsOS",
    "ConfigureSilos",    "TCGSiloGetSiloCapabilities", "TCGSiloTransfer",
    "TCGSiloStackReset", "TCGSiloGetTransferResults",  "TCGSiloTPerReset"};

} // namespace qvk::constants
