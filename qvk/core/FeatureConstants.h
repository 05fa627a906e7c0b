/*
 * Names the words, log pages and operations that device features accept, mostly as fixed-size
 * arrays of string views over compile-time text. A name that also has its own constant is spelled
 * once and placed into its array through that constant, so both agree. Each named log page pairs
 * with a one-byte NVMe log identifier, and the dword counts for reading those pages are computed
 * at compile time by logPageWordCount. Only the latency type map lives in the source file, since a
 * std::map cannot be a compile-time constant.
 */
#pragma once

// Vocabulary of the device features: feature operations, NVMe log pages, sanitize
// states, self-test kinds, namespace operations and the word counts of log-page reads.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace qvk::constants {

// Inline variables give every translation unit the same array, and the terminating null lets a
// string_view built from one take exactly the word.
inline constexpr char FEATURE_SELECT_SET[] = "set";
inline constexpr char FEATURE_SELECT_GET[] = "get";

// The declared size must match the initializers: fewer would leave empty views at the end, more
// fails to compile.
inline constexpr std::array<std::string_view, 8> FeatureSelectWords{
    FEATURE_SELECT_SET, FEATURE_SELECT_GET, "current", "default", "saved", "capabilities", "read", "write"};

// Value given to a requested property that a feature cannot supply.
inline constexpr char PROPERTY_NOT_FOUND[] = "Property not found";

// Not sorted by name, so a search has to look at each entry; "ClearAssert" and "LowLevelFormat"
// are also job feature names.
inline constexpr std::array<std::string_view, 9> FeatureOperationNames{
    "ATASecureErase",   "Delete",         "NVMeFormat",       "Sanitize",      "ClearAssert",
    "DriveRecoveryLLF", "LowLevelFormat", "HostDataRecovery", "ELHROWarmReset"};

// These also stand in LogPageNames, where the constants keep the page text and the list entry
// identical.
inline constexpr char LOG_PAGE_LATENCY_READS[] = "LatencyReads";
inline constexpr char LOG_PAGE_LATENCY_WRITES[] = "LatencyWrites";
inline constexpr char LOG_PAGE_MARKETING_DESCRIPTION[] = "MarketingDescription";
inline constexpr char LOG_PAGE_SMART_HEALTH_INFO[] = "SmartHealthInfo";
inline constexpr char LOG_PAGE_SMART_ATTRIBUTES[] = "SmartAttributes";
inline constexpr char LOG_PAGE_TEMPERATURE_STATISTICS[] = "TemperatureStatistics";

// NVMe log identifiers with which the pages above are requested.
inline constexpr std::uint8_t LOG_ID_SMART_HEALTH_INFO = 0x02;
inline constexpr std::uint8_t LOG_ID_LATENCY_READS = 0xC1;
inline constexpr std::uint8_t LOG_ID_LATENCY_WRITES = 0xC2;
inline constexpr std::uint8_t LOG_ID_TEMPERATURE_STATISTICS = 0xC5;
inline constexpr std::uint8_t LOG_ID_SMART_ATTRIBUTES = 0xCA;
inline constexpr std::uint8_t LOG_ID_MARKETING_DESCRIPTION = 0xDD;

// Thirty-five entries, not alphabetical; "PersistentEventLog" here is also a name in the job
// feature list.
inline constexpr std::array<std::string_view, 35> LogPageNames{"AsymmetricNamespace",
                                                               "ChangedNamespaceList",
                                                               "CommandEffectsLog",
                                                               "CycleCountInfo",
                                                               "KelmStorLog",
                                                               "KelmStorVoraxLog",
                                                               "DeviceSelfTestLog",
                                                               "EnduranceGroupInfo",
                                                               "ErrorInfo",
                                                               "EmStatistics",
                                                               "FirmwareSecurity",
                                                               "FirmwareSlotInfo",
                                                               "GarbageControlCollectionLog",
                                                               "HDDQ61Revision",
                                                               "LatencyOutlier",
                                                               LOG_PAGE_LATENCY_READS,
                                                               LOG_PAGE_LATENCY_WRITES,
                                                               LOG_PAGE_MARKETING_DESCRIPTION,
                                                               "MICommandEffects",
                                                               "MsftSpecific",
                                                               "OCPDeviceCapabilities",
                                                               "OCPErrorRecovery",
                                                               "OCPFirmwareActivationHistory",
                                                               "OCPSMARTCloud",
                                                               "OCPUnsupportedRequirements",
                                                               "PerformanceBooster",
                                                               "PersistentEventLog",
                                                               "PowerUsage",
                                                               "QueueMetrics",
                                                               "SanitizeStatus",
                                                               LOG_PAGE_SMART_HEALTH_INFO,
                                                               LOG_PAGE_SMART_ATTRIBUTES,
                                                               "SupportedFeatureIdentifiers",
                                                               "SupportedLogPages",
                                                               LOG_PAGE_TEMPERATURE_STATISTICS};

inline constexpr std::array<std::string_view, 4> SanitizeStateNames{"Success", "Failed", "In Progress",
                                                                    "Never Been Sanitized"};

inline constexpr std::array<std::string_view, 3> LogContextActions{"read", "release", "new_context"};

inline constexpr std::array<std::string_view, 8> SelfTestWords{"offline",    "captive", "short",  "extended",
                                                               "conveyance", "vendor",  "status", "abort"};

inline constexpr std::array<std::string_view, 4> NamespaceOperations{"create", "delete", "attach", "detach"};

inline constexpr char HEALTH_SCAN_STATUS_CODE[] = "HealthScanStatusCode";
inline constexpr char NATIVE_MAX_LBA_NAME[] = "Native Max LBA";

// SMART attributes of the endurance analyzer.
inline constexpr char SMART_ATTRIBUTE_E2[] = "E2";
inline constexpr char SMART_ATTRIBUTE_E4[] = "E4";

namespace detail {
// The word-count field of Get Log Page holds the page length in dwords less one;
// a page whose length is not a whole number of dwords is rounded up first.
constexpr std::uint16_t logPageWordCount(std::uint32_t pageBytes)
{
    // Worked example: 112 bytes gives 28.0 with no rounding and a result of 27; 10 bytes gives
    // 2.5, ceiling 3, result 2.
    const float words = static_cast<float>(pageBytes) / 4.0f;
    // Truncating through uint32 drops the fraction of a non-negative value, which gives the floor.
    float ceiling = static_cast<float>(static_cast<std::uint32_t>(words));
    if (ceiling < words) {
        ceiling += 1.0f;
    }
    // Subtracting one turns the dword count into the zero-based field value.
    return static_cast<std::uint16_t>(ceiling - 1.0f);
}
} // namespace detail

// 512 bytes is 128 dwords, so the field is 127, as for the SMART health page below.
inline constexpr std::uint16_t MARKETING_DESCRIPTION_LOG_NUMDW = detail::logPageWordCount(512);
inline constexpr std::uint16_t SMART_HEALTH_LOG_NUMDW = detail::logPageWordCount(512);
inline constexpr std::uint16_t TEMPERATURE_STATISTICS_LOG_NUMDW = detail::logPageWordCount(112);
// 4876 bytes is exactly 1219 dwords, giving 1218; the 112-byte temperature page gives 27.
inline constexpr std::uint16_t LATENCY_LOG_NUMDW = detail::logPageWordCount(4876);

// Statistics-type byte of the latency-statistics log pages -> its name. Filled before
// main runs and only looked up afterwards (not for use by other static initialisers).
extern const std::map<std::uint8_t, std::string> LatencyStatisticsTypeNames;

} // namespace qvk::constants
