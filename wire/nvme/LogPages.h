// The NVMe log pages that the tool reads and the simulated controller writes: SMART /
// Health Information (02h) and Firmware Slot Information (03h), 512 bytes each,
// little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wire/Bits.h"
#include "wire/Endian.h"
#include "wire/Layout.h"

namespace wire::nvme {

#pragma pack(push, 1)
// A 16-byte counter of the health log (NVMe 2.0 base standard, figure "SMART / Health
// Information Log Page"): its low and its high 8 bytes.
struct Counter128 {
    le64 low;
    le64 high;
};

// NVMe 2.0 base standard, figure "SMART / Health Information Log Page".
struct HealthInformationLog {
    std::uint8_t criticalWarning = 0; // bits in critical_warning
    le16 compositeTemperature;        // kelvins
    std::uint8_t availableSpare = 0;  // percent
    std::uint8_t availableSpareThreshold = 0;
    std::uint8_t percentageUsed = 0;
    std::uint8_t enduranceGroupCriticalWarning = 0; // bits in endurance_group_warning
    std::uint8_t reserved7[25]{};
    Counter128 dataUnitsRead; // thousands of 512-byte units
    Counter128 dataUnitsWritten;
    Counter128 hostReadCommands;
    Counter128 hostWriteCommands;
    Counter128 controllerBusyTime; // minutes
    Counter128 powerCycles;
    Counter128 powerOnHours;
    Counter128 unsafeShutdowns;
    Counter128 mediaErrors;      // media and data integrity errors
    Counter128 errorLogEntries;  // number of error information log entries
    le32 warningTemperatureTime; // minutes above the warning composite temperature
    le32 criticalTemperatureTime;
    le16 temperatureSensors[8];           // kelvins; 0 for a sensor that is not there
    le32 thermalManagementTransitions[2]; // thermal management temperatures 1 and 2
    le32 thermalManagementSeconds[2];
    std::uint8_t reserved232[280]{};
};

// NVMe 2.0 base standard, figure "Firmware Slot Information Log Page".
struct FirmwareSlotLog {
    std::uint8_t activeFirmwareInfo = 0; // AFI: fields in active_firmware_info
    std::uint8_t reserved1[7]{};
    std::uint8_t revisions[7][8]{}; // FRS1 to FRS7: ASCII, blank-padded; zeros for an empty slot
    std::uint8_t reserved64[448]{};

    static constexpr std::size_t kSlots = 7;
    static constexpr std::size_t kRevisionBytes = 8;
};
#pragma pack(pop)

// Critical Warning, byte 0 of the health log.
namespace critical_warning {
inline constexpr Bits<0, 1, std::uint8_t> spareBelowThreshold{};
inline constexpr Bits<1, 1, std::uint8_t> temperature{}; // over or under a threshold
inline constexpr Bits<2, 1, std::uint8_t> reliabilityDegraded{};
inline constexpr Bits<3, 1, std::uint8_t> readOnly{};
inline constexpr Bits<4, 1, std::uint8_t> volatileMemoryBackupFailed{};
} // namespace critical_warning

// Endurance Group Critical Warning Summary, byte 6 of the health log.
namespace endurance_group_warning {
inline constexpr Bits<0, 1, std::uint8_t> spareBelowThreshold{};
inline constexpr Bits<2, 1, std::uint8_t> reliabilityDegraded{};
inline constexpr Bits<3, 1, std::uint8_t> readOnly{};
} // namespace endurance_group_warning

// Active Firmware Info (AFI), byte 0 of the firmware slot log.
namespace active_firmware_info {
inline constexpr Bits<0, 3, std::uint8_t> activeSlot{};
inline constexpr Bits<4, 3, std::uint8_t> nextResetSlot{};
} // namespace active_firmware_info

static_assert(isLayout<Counter128> && sizeof(Counter128) == 16);
static_assert(offsetof(Counter128, low) == 0);
static_assert(offsetof(Counter128, high) == 8);

static_assert(isLayout<HealthInformationLog> && sizeof(HealthInformationLog) == 512);
static_assert(offsetof(HealthInformationLog, criticalWarning) == 0);
static_assert(offsetof(HealthInformationLog, compositeTemperature) == 1);
static_assert(offsetof(HealthInformationLog, availableSpare) == 3);
static_assert(offsetof(HealthInformationLog, availableSpareThreshold) == 4);
static_assert(offsetof(HealthInformationLog, percentageUsed) == 5);
static_assert(offsetof(HealthInformationLog, enduranceGroupCriticalWarning) == 6);
static_assert(offsetof(HealthInformationLog, dataUnitsRead) == 32);
static_assert(offsetof(HealthInformationLog, dataUnitsWritten) == 48);
static_assert(offsetof(HealthInformationLog, hostReadCommands) == 64);
static_assert(offsetof(HealthInformationLog, hostWriteCommands) == 80);
static_assert(offsetof(HealthInformationLog, controllerBusyTime) == 96);
static_assert(offsetof(HealthInformationLog, powerCycles) == 112);
static_assert(offsetof(HealthInformationLog, powerOnHours) == 128);
static_assert(offsetof(HealthInformationLog, unsafeShutdowns) == 144);
static_assert(offsetof(HealthInformationLog, mediaErrors) == 160);
static_assert(offsetof(HealthInformationLog, errorLogEntries) == 176);
static_assert(offsetof(HealthInformationLog, warningTemperatureTime) == 192);
static_assert(offsetof(HealthInformationLog, criticalTemperatureTime) == 196);
static_assert(offsetof(HealthInformationLog, temperatureSensors) == 200);
static_assert(offsetof(HealthInformationLog, thermalManagementTransitions) == 216);
static_assert(offsetof(HealthInformationLog, thermalManagementSeconds) == 224);
static_assert(offsetof(HealthInformationLog, reserved232) == 232);

static_assert(isLayout<FirmwareSlotLog> && sizeof(FirmwareSlotLog) == 512);
static_assert(offsetof(FirmwareSlotLog, activeFirmwareInfo) == 0);
static_assert(offsetof(FirmwareSlotLog, revisions) == 8);
static_assert(sizeof(FirmwareSlotLog::revisions) == FirmwareSlotLog::kSlots * FirmwareSlotLog::kRevisionBytes);

} // namespace wire::nvme
