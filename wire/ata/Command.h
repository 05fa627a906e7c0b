// ATA command codes (the Command register) and the subcommands carried in the Feature
// or Sector Count register of the commands this system sends.
#pragma once

#include <cstdint>

namespace wire::ata {

namespace command {
inline constexpr std::uint8_t readNativeMaxAddressExt = 0x27;
inline constexpr std::uint8_t readLogExt = 0x2F;
inline constexpr std::uint8_t setMaxAddressExt = 0x37;
inline constexpr std::uint8_t writeLogExt = 0x3F;
inline constexpr std::uint8_t trustedReceive = 0x5C;
inline constexpr std::uint8_t trustedReceiveDma = 0x5D;
inline constexpr std::uint8_t trustedSend = 0x5E;
inline constexpr std::uint8_t trustedSendDma = 0x5F;
// Accessible Max Address Configuration; the Feature register selects the function.
inline constexpr std::uint8_t accessibleMaxAddress = 0x78;
inline constexpr std::uint8_t downloadMicrocode = 0x92;
inline constexpr std::uint8_t smart = 0xB0;
inline constexpr std::uint8_t readDma = 0xC8;
inline constexpr std::uint8_t standbyImmediate = 0xE0;
inline constexpr std::uint8_t checkPowerMode = 0xE5;
inline constexpr std::uint8_t identifyDevice = 0xEC;
inline constexpr std::uint8_t readNativeMaxAddress = 0xF8;
inline constexpr std::uint8_t setMaxAddress = 0xF9;
} // namespace command

// Feature register values of Accessible Max Address Configuration.
namespace accessible_max_address {
inline constexpr std::uint8_t getNativeMaxAddress = 0x00;
inline constexpr std::uint8_t setAccessibleMaxAddress = 0x01;
} // namespace accessible_max_address

// SMART: the Feature register selects the function; LBA Mid and High carry a signature.
namespace smart {
inline constexpr std::uint8_t readData = 0xD0;
inline constexpr std::uint8_t readThresholds = 0xD1;
inline constexpr std::uint8_t executeOfflineImmediate = 0xD4;
inline constexpr std::uint8_t readLog = 0xD5;
inline constexpr std::uint8_t writeLog = 0xD6;
inline constexpr std::uint8_t enableOperations = 0xD8;
inline constexpr std::uint8_t disableOperations = 0xD9;
inline constexpr std::uint8_t returnStatus = 0xDA;
inline constexpr std::uint8_t signatureMid = 0x4F;
inline constexpr std::uint8_t signatureHigh = 0xC2;
// Return Status answers with these in LBA Mid and High when a threshold is exceeded.
inline constexpr std::uint8_t exceededMid = 0xF4;
inline constexpr std::uint8_t exceededHigh = 0x2C;
} // namespace smart

// Download Microcode: the Feature register selects the subcommand.
namespace download_microcode {
inline constexpr std::uint8_t withOffsets = 0x03;
inline constexpr std::uint8_t withOffsetsDeferred = 0x0E;
inline constexpr std::uint8_t activate = 0x0F;
// The Sector Count a segment returns.
inline constexpr std::uint8_t expectingMore = 0x01;
inline constexpr std::uint8_t savedForActivation = 0x02;
inline constexpr std::uint8_t activated = 0x03;
} // namespace download_microcode

// Log addresses of the SMART Command Transport.
namespace log_address {
inline constexpr std::uint8_t sctCommandStatus = 0xE0;
inline constexpr std::uint8_t sctDataTransfer = 0xE1;
} // namespace log_address

} // namespace wire::ata
