// The LSI adapter library's command interface: one entry takes a 40-byte command block
// whose data buffer the library reads and rewrites in place, and returns 0 or the
// library's failure code. The pass-through blocks travel in that data buffer, each
// followed by the command's data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wire/Layout.h"
#include "wire/ata/Fis.h"

namespace wire::lsi {

inline constexpr char libraryFileName[] = "LSI.AdapterAPI.4.02.dll";

// The names the entry may be exported under, in the order they are looked for.
inline constexpr const char* entryNames[] = {"ProcessLibCommand", "ProcessLibCommandIR2", "ProcessLibCommandIR3",
                                             "ProcessLibCommandIT"};

using Entry = std::int32_t (*)(void* commandBlock);

// Command types and commands.
inline constexpr std::uint8_t SL_INIT_CMD_TYPE = 0;
inline constexpr std::uint8_t SL_INIT_LIBRARY = 0;
inline constexpr std::uint8_t SL_GET_CTRL_LIST = 3;
inline constexpr std::uint8_t SL_CTRL_CMD_TYPE = 1;
inline constexpr std::uint8_t SL_RESET_CONTROLLER = 26;
inline constexpr std::uint8_t SL_PASSTHRU_CMD_TYPE = 6;
inline constexpr std::uint8_t SL_SCSI_PASSTHRU = 0;
inline constexpr std::uint8_t SL_SATA_PASSTHRU = 2;
inline constexpr std::uint8_t SL_NVME_ENCAP_PASSTHRU = 4;

// The data buffer of the initialisation that proves the library answers.
inline constexpr std::uint32_t initBufferSize = 260;

// Discovery: each command fills a data buffer of a fixed size with a count and records;
// the offsets below are those of the fields read, little-endian.
inline constexpr std::uint8_t SL_GET_PD_LIST = 0x04;            // SL_CTRL_CMD_TYPE
inline constexpr std::uint8_t SL_GET_DRIVER_INFO = 0x13;        // SL_CTRL_CMD_TYPE
inline constexpr std::uint8_t SL_GET_LD_LIST = 0x0D;            // SL_CTRL_CMD_TYPE
inline constexpr std::uint8_t SL_GET_DRIVE_DISTRIBUTION = 0x0C; // SL_CTRL_CMD_TYPE
inline constexpr std::uint8_t SL_LD_CMD_TYPE = 3;
inline constexpr std::uint8_t SL_GET_LD_MEMBERS = 0x0B; // SL_LD_CMD_TYPE, targetId names the drive

// Controller list: 16-bit count at 0, 32-bit ids from 4.
inline constexpr std::uint32_t controllerListSize = 260;
inline constexpr std::size_t controllerIdsAt = 4;
// Physical drives: 32-bit count at 4, 24-byte entries from 8 (16-bit id at 0, type at 6).
inline constexpr std::uint32_t physicalListSize = 6152;
inline constexpr std::size_t physicalCountAt = 4;
inline constexpr std::size_t physicalEntriesAt = 8;
inline constexpr std::size_t physicalEntrySize = 24;
inline constexpr std::size_t physicalTypeAt = 6;
inline constexpr std::uint8_t deviceTypeDisk = 0;
// Driver information: six text fields of fixed width.
inline constexpr std::uint32_t driverInfoSize = 112;
struct TextField {
    std::size_t at;
    std::size_t size;
};
inline constexpr TextField driverSignatureField{0, 12}, driverOsNameField{12, 16}, driverOsVersionField{28, 12},
    driverNameField{40, 20}, driverVersionField{60, 32}, driverReleaseDateField{92, 20};
// Logical drives: 32-bit count at 0, 16-byte entries from 8 (target id at 0).
inline constexpr std::uint32_t logicalListSize = 4104;
inline constexpr std::size_t logicalEntriesAt = 8;
inline constexpr std::size_t logicalEntrySize = 16;
// Drive distribution: 32-bit count at 0, 36-byte entries from 8 (OS disk number at 0,
// its 16-byte name at 12), one per logical drive in list order.
inline constexpr std::uint32_t distributionSize = 10804;
inline constexpr std::size_t distributionEntriesAt = 8;
inline constexpr std::size_t distributionEntrySize = 36;
inline constexpr TextField distributionNameField{12, 16};
// Members of a logical drive: 32-bit count at 0, 16-bit device ids from 4.
inline constexpr std::uint32_t logicalMembersSize = 516;
inline constexpr std::size_t memberIdsAt = 4;

#pragma pack(push, 1)
// The library's own layout, which no public standard defines.
struct CommandBlock {
    std::uint8_t commandType = 0;
    std::uint8_t command = 0;
    std::uint16_t reserved = 0;
    std::uint32_t controllerId = 0;
    std::uint16_t deviceId = 0;
    std::uint8_t targetId = 0; // the logical drive of a logical-drive command
    std::uint8_t reserved2[17] = {};
    std::uint32_t dataSize = 0;
    std::uint64_t dataAddress = 0;
};

// Directions of the pass-through blocks.
inline constexpr std::uint8_t directionNone = 0;
inline constexpr std::uint8_t directionOut = 1;
inline constexpr std::uint8_t directionIn = 2;
inline constexpr std::uint8_t directionBoth = 3; // NVMe only

// SATA protocols: PIO or DMA plus the direction.
inline constexpr std::uint32_t sataPio = 0x10;
inline constexpr std::uint32_t sataDma = 0x20;
inline constexpr std::uint32_t sataIn = 0x01;
inline constexpr std::uint32_t sataOut = 0x02;
inline constexpr std::uint32_t sataNoData = 0x04;

// The library's own layout (no public standard defines it) around the SATA register FISes.
struct SataPassThrough {
    std::uint8_t deviceId = 0;
    std::uint8_t direction = 0;
    std::uint16_t timeoutSeconds = 0;
    std::uint32_t protocol = 0;
    ata::RegisterHostToDeviceFis hostToDevice;
    std::uint32_t reserved = 0;
    std::uint32_t fisLength = 0;
    std::uint32_t dataLength = 0; // on return: the length the library moved
    ata::RegisterDeviceToHostFis deviceToHost;
};

// The library's own layout (no public standard defines it) around a SCSI CDB and its sense.
struct ScsiPassThrough {
    std::uint16_t deviceId = 0;
    std::uint16_t flags = 1;
    std::uint8_t direction = 0;
    std::uint8_t reserved[3] = {};
    std::uint16_t timeoutSeconds = 0;
    std::uint8_t reserved2 = 0;
    std::uint8_t cdbLength = 0;
    std::uint8_t cdb[16] = {};
    std::uint8_t sense[32] = {};
    std::uint32_t dataLength = 0; // on return: the length the library moved
};

// Flags of the NVMe block: the direction in bits 1:0, an admin command in bit 4; bit 5 is
// always set.
inline constexpr std::uint16_t nvmeFlagAdmin = 0x10;
inline constexpr std::uint16_t nvmeFlagAlways = 0x20;

// The library's own layout (no public standard defines it) around an NVMe submission entry
// and its completion.
struct NvmePassThrough {
    std::uint16_t deviceId = 0;
    std::uint8_t direction = 0;
    std::uint8_t reserved[3] = {};
    std::uint16_t timeoutSeconds = 0;
    std::uint16_t submissionLength = 0;
    std::uint8_t submission[128] = {};
    std::uint16_t flags = 0;
    std::uint16_t completionLength = 0;
    std::uint8_t completion[16] = {};
    std::uint8_t reserved2[66] = {};
    std::uint32_t dataLength = 0; // on return: the length the library moved
};
#pragma pack(pop)

static_assert(isLayout<CommandBlock> && sizeof(CommandBlock) == 40);
static_assert(offsetof(CommandBlock, command) == 1);
static_assert(offsetof(CommandBlock, controllerId) == 4);
static_assert(offsetof(CommandBlock, deviceId) == 8);
static_assert(offsetof(CommandBlock, targetId) == 10);
static_assert(offsetof(CommandBlock, dataSize) == 28);
static_assert(offsetof(CommandBlock, dataAddress) == 32);

static_assert(isLayout<SataPassThrough> && sizeof(SataPassThrough) == 60);
static_assert(offsetof(SataPassThrough, direction) == 1);
static_assert(offsetof(SataPassThrough, timeoutSeconds) == 2);
static_assert(offsetof(SataPassThrough, protocol) == 4);
static_assert(offsetof(SataPassThrough, hostToDevice) == 8);
static_assert(offsetof(SataPassThrough, fisLength) == 32);
static_assert(offsetof(SataPassThrough, dataLength) == 36);
static_assert(offsetof(SataPassThrough, deviceToHost) == 40);

static_assert(isLayout<ScsiPassThrough> && sizeof(ScsiPassThrough) == 64);
static_assert(offsetof(ScsiPassThrough, flags) == 2);
static_assert(offsetof(ScsiPassThrough, direction) == 4);
static_assert(offsetof(ScsiPassThrough, timeoutSeconds) == 8);
static_assert(offsetof(ScsiPassThrough, cdbLength) == 11);
static_assert(offsetof(ScsiPassThrough, cdb) == 12);
static_assert(offsetof(ScsiPassThrough, sense) == 28);
static_assert(offsetof(ScsiPassThrough, dataLength) == 60);

static_assert(isLayout<NvmePassThrough> && sizeof(NvmePassThrough) == 228);
static_assert(offsetof(NvmePassThrough, direction) == 2);
static_assert(offsetof(NvmePassThrough, timeoutSeconds) == 6);
static_assert(offsetof(NvmePassThrough, submissionLength) == 8);
static_assert(offsetof(NvmePassThrough, submission) == 10);
static_assert(offsetof(NvmePassThrough, flags) == 138);
static_assert(offsetof(NvmePassThrough, completionLength) == 140);
static_assert(offsetof(NvmePassThrough, completion) == 142);
static_assert(offsetof(NvmePassThrough, dataLength) == 224);

} // namespace wire::lsi
