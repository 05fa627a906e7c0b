// NVMe command opcodes and the fields of the command dwords of the commands this
// system sends (and the simulated controller answers). Dwords 10 to 15 are numbers
// here; their fields are named by their bits in that dword.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wire/Bits.h"

namespace wire::nvme {

namespace admin_opcode {
inline constexpr std::uint8_t getLogPage = 0x02;
inline constexpr std::uint8_t identify = 0x06;
inline constexpr std::uint8_t setFeatures = 0x09;
inline constexpr std::uint8_t getFeatures = 0x0A;
inline constexpr std::uint8_t asynchronousEventRequest = 0x0C;
inline constexpr std::uint8_t namespaceManagement = 0x0D;
inline constexpr std::uint8_t firmwareCommit = 0x10;
inline constexpr std::uint8_t firmwareImageDownload = 0x11;
inline constexpr std::uint8_t namespaceAttachment = 0x15;
inline constexpr std::uint8_t formatNvm = 0x80;
inline constexpr std::uint8_t securitySend = 0x81;
inline constexpr std::uint8_t securityReceive = 0x82;
inline constexpr std::uint8_t sanitize = 0x84;
// C0h to FFh belong to the vendor.
inline constexpr std::uint8_t firstVendorSpecific = 0xC0;
} // namespace admin_opcode

// The NVM command set's I/O opcodes.
namespace nvm_opcode {
inline constexpr std::uint8_t flush = 0x00;
inline constexpr std::uint8_t write = 0x01;
inline constexpr std::uint8_t read = 0x02;
// 80h to FFh belong to the vendor.
inline constexpr std::uint8_t firstVendorSpecific = 0x80;
} // namespace nvm_opcode

// Opcode bits 1:0: the data transfer direction (none, host to controller, controller
// to host, both).
inline constexpr Bits<0, 2, std::uint8_t> opcodeTransfer{};

namespace identify {
inline constexpr Bits<0, 8> cns{};            // dword 10: the structure asked for
inline constexpr Bits<16, 16> controllerId{}; // dword 10: CNTID
} // namespace identify

// Values of CNS.
namespace identify_cns {
inline constexpr std::uint8_t namespaceData = 0x00;
inline constexpr std::uint8_t controller = 0x01;
inline constexpr std::uint8_t activeNamespaces = 0x02;
inline constexpr std::uint8_t namespaceDescriptors = 0x03;
} // namespace identify_cns

namespace get_log_page {
inline constexpr Bits<0, 8> logId{};           // dword 10: LID
inline constexpr Bits<8, 7> logSpecific{};     // dword 10: LSP
inline constexpr Bits<15, 1> retainEvent{};    // dword 10: RAE
inline constexpr Bits<16, 16> dwordsLow{};     // dword 10: NUMDL, 0-based with NUMDU
inline constexpr Bits<0, 16> dwordsHigh{};     // dword 11: NUMDU
inline constexpr Bits<16, 16> logSpecificId{}; // dword 11: LSI
} // namespace get_log_page

// How the storage stack's protocol-specific request carries a log page's RAE and LSP in
// its ProtocolDataRequestSubValue4: RetainAsynEvent in bit 0, a LogSpecificField of 4
// bits above it. Named here so that the inbox path and the simulated inbox driver, which
// build against different declarations of that request, share one packing.
namespace log_page_sub_value4 {
inline constexpr Bits<0, 1> retainAsynEvent{};
inline constexpr Bits<1, 4> logSpecificField{};
} // namespace log_page_sub_value4

namespace log_id {
inline constexpr std::uint8_t errorInformation = 0x01;
inline constexpr std::uint8_t healthInformation = 0x02;
inline constexpr std::uint8_t firmwareSlot = 0x03;
} // namespace log_id

// Get Log Page dwords 10 and 11 for `dwords` dwords (at least 1) of log `logId`.
constexpr std::uint32_t logPageDword10(std::uint8_t logId, std::uint32_t dwords) noexcept
{
    return get_log_page::logId.of(logId) | get_log_page::dwordsLow.of(dwords - 1);
}
constexpr std::uint32_t logPageDword11(std::uint32_t dwords) noexcept
{
    return get_log_page::dwordsHigh.of((dwords - 1) >> 16);
}

// Get Features and Set Features.
namespace features {
inline constexpr Bits<0, 8> featureId{}; // dword 10: FID
inline constexpr Bits<8, 3> select{};    // dword 10 of Get Features: SEL
inline constexpr Bits<31, 1> save{};     // dword 10 of Set Features: SV
} // namespace features

// Temperatures travel in whole kelvins (the thresholds, the health log's readings) and
// are shown in degrees Celsius: 0 degrees Celsius in kelvins.
inline constexpr std::uint16_t zeroCelsiusInKelvins = 273;

// Dword 11 of the Temperature Threshold feature (04h).
namespace temperature_threshold {
inline constexpr std::uint8_t featureId = 0x04;
inline constexpr Bits<0, 16> kelvins{}; // TMPTH
inline constexpr Bits<16, 4> sensor{};  // TMPSEL
inline constexpr Bits<20, 2> type{};    // THSEL: 0 over, 1 under
} // namespace temperature_threshold

// Dword 11 of the Interrupt Vector Configuration feature (09h).
namespace interrupt_vector_configuration {
inline constexpr Bits<0, 16> vector{};            // IV
inline constexpr Bits<16, 1> coalescingDisable{}; // CD
} // namespace interrupt_vector_configuration

namespace firmware_commit {
inline constexpr Bits<0, 3> slot{};   // dword 10: FS, 0 lets the controller choose
inline constexpr Bits<3, 3> action{}; // dword 10: CA

// Commit actions.
inline constexpr std::uint8_t replace = 0;                   // replace the image in the slot
inline constexpr std::uint8_t replaceAndActivateAtReset = 1; // replace and activate at the next reset
inline constexpr std::uint8_t activateAtReset = 2;           // activate the slot's image at the next reset
inline constexpr std::uint8_t activateNow = 3;               // activate without a reset

constexpr std::uint32_t dword10(std::uint32_t slotNumber, std::uint32_t commitAction) noexcept
{
    return slot.of(slotNumber) | action.of(commitAction);
}
} // namespace firmware_commit

// Firmware Image Download: a piece of the image, counted in dwords.
namespace firmware_image_download {
inline constexpr Bits<0, 32> dwords{}; // dword 10: NUMD, 0-based
inline constexpr Bits<0, 32> offset{}; // dword 11: OFST, in dwords from the image's start

// Dwords 10 and 11 for `pieceDwords` dwords (at least 1) at `offsetDwords`.
constexpr std::uint32_t dword10(std::uint32_t pieceDwords) noexcept
{
    return dwords.of(pieceDwords - 1);
}
constexpr std::uint32_t dword11(std::uint32_t offsetDwords) noexcept
{
    return offset.of(offsetDwords);
}
// The piece's length and offset in bytes, from dwords 10 and 11.
constexpr std::uint64_t pieceBytes(std::uint32_t cdw10) noexcept
{
    return (std::uint64_t{dwords.get(cdw10)} + 1) * 4;
}
constexpr std::uint64_t offsetBytes(std::uint32_t cdw11) noexcept
{
    return std::uint64_t{offset.get(cdw11)} * 4;
}
} // namespace firmware_image_download

// Firmware Updates (FRMW), byte 260 of the Identify Controller data.
namespace firmware_updates {
inline constexpr std::size_t offset = 260;
inline constexpr Bits<0, 1, std::uint8_t> slot1ReadOnly{};
inline constexpr Bits<1, 3, std::uint8_t> slots{};
inline constexpr Bits<4, 1, std::uint8_t> activationWithoutReset{};
} // namespace firmware_updates

// Maximum Time for Firmware Activation (MTFA), bytes 270-271 of the Identify Controller
// data: the longest an activation without a reset (FRMW bit 4) may take, in 100 ms units;
// 0 when the controller does not say.
namespace firmware_activation_time {
inline constexpr std::size_t offset = 270;
inline constexpr unsigned milliseconds = 100; // one unit
} // namespace firmware_activation_time

// Namespace Management and Namespace Attachment.
namespace namespace_select {
inline constexpr Bits<0, 4> select{}; // dword 10: SEL
} // namespace namespace_select

namespace format_nvm {
inline constexpr Bits<0, 4> lbaFormat{};   // dword 10: LBAF
inline constexpr Bits<9, 3> secureErase{}; // dword 10: SES
} // namespace format_nvm

namespace sanitize {
inline constexpr Bits<0, 3> action{}; // dword 10: SANACT
} // namespace sanitize

// Security Send and Security Receive; dword 11 is the transfer or allocation length.
namespace security {
inline constexpr Bits<24, 8> protocol{};         // dword 10: SECP
inline constexpr Bits<8, 16> protocolSpecific{}; // dword 10: SPSP
} // namespace security

// Read and Write: dwords 10 and 11 the starting LBA.
namespace read_write {
inline constexpr Bits<0, 16> blocks{}; // dword 12: NLB, 0-based
} // namespace read_write

} // namespace wire::nvme
