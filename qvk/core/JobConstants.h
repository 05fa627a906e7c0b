/*
 * Gathers the names the job interface accepts into compile-time text: feature names, request types
 * and device selector kinds. Features and selectors that other code names directly each get a
 * char-array constant, and the full lists reuse those constants as entries, so such a name is
 * spelled once and its list entry always has identical text. The lists are fixed-size arrays of
 * string views whose declared sizes must equal their entry counts, 77 features and 10 selectors.
 * Neither list is alphabetical, so a lookup has to compare entry by entry.
 */
#pragma once

// Vocabulary of the job interface: feature and job names, request types and the names
// under which a device is selected.

#include <array>
#include <string_view>

namespace qvk::constants {

// Each of these twelve constants is an entry of FeatureNames; renaming one renames its list entry
// with it.
inline constexpr char FEATURE_ENDURANCE_ANALYZER[] = "EnduranceAnalyzer";
inline constexpr char FEATURE_FIRMWARE_ACTIVATE[] = "FirmwareActivate";
inline constexpr char FEATURE_FIRMWARE_UPDATE[] = "FirmwareUpdate";
inline constexpr char FEATURE_HEALTH_METRICS[] = "HealthMetrics";
inline constexpr char FEATURE_IDENTIFY[] = "Identify";
inline constexpr char FEATURE_VORAX_SSD[] = "VoraxSSD";
inline constexpr char FEATURE_LATENCY_TRACKING[] = "LatencyTracking";
inline constexpr char FEATURE_MAX_ADDRESS[] = "MaxAddress";
// Differs from the "NVMeLog" and "NVMeAdminCommand" entries, which have no constant of their own.
inline constexpr char FEATURE_NVME_FEATURES[] = "NVMeFeatures";
inline constexpr char FEATURE_POWER_GOVERNOR[] = "PowerGovernor";
inline constexpr char FEATURE_SECURITY_INFORMATION[] = "SecurityInformation";
// Only the feature name; the SMART attribute names of the endurance analyzer are defined with the
// feature constants.
inline constexpr char FEATURE_SMART[] = "SMART";

// The names of the library's features; the job interface names its jobs with them.
inline constexpr std::array<std::string_view, 77> FeatureNames{"AssertLog",
                                                               "AssertLogParse",
                                                               "AssertNlogParse",
                                                               "AssertRecovery",
                                                               "BackgroundProcessing",
                                                               "BridgeNlog",
                                                               "ClearAssert",
                                                               "DIPM",
                                                               "Directives",
                                                               "DriveSelfTest",
                                                               FEATURE_ENDURANCE_ANALYZER,
                                                               "EnduranceManager",
                                                               "EraseAssert",
                                                               "ErrorRecoveryControl",
                                                               "EventLog",
                                                               "EyeDiagram",
                                                               FEATURE_FIRMWARE_ACTIVATE,
                                                               FEATURE_FIRMWARE_UPDATE,
                                                               "ForceFlush",
                                                               "Format",
                                                               "GetFeature",
                                                               "GPL",
                                                               "HDATemperature",
                                                               FEATURE_HEALTH_METRICS,
                                                               "HealthScan",
                                                               FEATURE_IDENTIFY,
                                                               "EnableEdrive",
                                                               FEATURE_VORAX_SSD,
                                                               FEATURE_LATENCY_TRACKING,
                                                               "LedActivity",
                                                               "LowLevelFormat",
                                                               FEATURE_MAX_ADDRESS,
                                                               "NamespaceManagement",
                                                               "NCQSupport",
                                                               "Nlog",
                                                               "NlogParse",
                                                               "NVMeAdminCommand",
                                                               FEATURE_NVME_FEATURES,
                                                               "NVMeLog",
                                                               "NVMeReset",
                                                               "OCPErrorInjection",
                                                               "OCPIEEESilo",
                                                               "OCPPLPCheck",
                                                               "OCPDSSDPowerState",
                                                               "OCPReadOnlyWriteMode",
                                                               "Optimizer",
                                                               "CycleReport",
                                                               "InputVoltage",
                                                               "RegionProvisioning",
                                                               "PartitionInformation",
                                                               "Performance",
                                                               "PersistentEventLog",
                                                               "PersistentEventLogParse",
                                                               "PhyConfig",
                                                               "PhyCounters",
                                                               "PhySpeed",
                                                               FEATURE_POWER_GOVERNOR,
                                                               "PSIDRevert",
                                                               "ResetCRC",
                                                               "SCTFeatureControl",
                                                               FEATURE_SECURITY_INFORMATION,
                                                               "SMBusAddress",
                                                               FEATURE_SMART,
                                                               "SpreadSpectrumClocking",
                                                               "StandbyImmediate",
                                                               "SystemParser",
                                                               "SystemSnapshot",
                                                               "TelemetryLog",
                                                               "TelemetryLogParse",
                                                               "ThermalThrottle",
                                                               "Timestamp",
                                                               "TimeToReady",
                                                               "Trim",
                                                               "WriteCache",
                                                               "WriteSame",
                                                               "VTHisto",
                                                               "HostMemoryCache"};

// The four request types have no array, unlike features and selectors, so code that accepts a type
// has to name each constant.
inline constexpr char JOB_TYPE_METHOD[] = "Method";
inline constexpr char JOB_TYPE_PARSER[] = "Parser";
inline constexpr char JOB_TYPE_GET_PROPERTIES[] = "GetProperties";
// Singular "SetProperty" beside plural "GetProperties"; neither matches the "Properties" child
// name below.
inline constexpr char JOB_TYPE_SET_PROPERTY[] = "SetProperty";
// Child object of a job request that holds the requested properties.
inline constexpr char JOB_PROPERTIES_NAME[] = "Properties";

// Names under which a device is looked up or selected. "Generic" here is the selector
// kind; the customer-neutral OEM value of the same text is CUSTOMER_GENERIC.
inline constexpr char IDENTIFIER_CSMI_IDENTIFIERS[] = "CSMIIdentifiers";
// "Device" and "Devices" differ by one letter, so a prefix match on "Device" would also accept
// "Devices".
inline constexpr char IDENTIFIER_DEVICE[] = "Device";
inline constexpr char IDENTIFIER_DEVICES[] = "Devices";
inline constexpr char IDENTIFIER_DRIVE_ID[] = "DriveId";
inline constexpr char IDENTIFIER_DRIVE_LETTER[] = "DriveLetter";
// Same text as the "Index" kind that DeviceManager::GetDevice documents.
inline constexpr char IDENTIFIER_INDEX[] = "Index";
inline constexpr char IDENTIFIER_PATH[] = "Path";
inline constexpr char IDENTIFIER_SERIAL_NUMBER[] = "SerialNumber";
inline constexpr char IDENTIFIER_GENERIC[] = "Generic";
// Not among the kinds DeviceManager::GetDevice lists, nor are "Device" and "Devices".
inline constexpr char IDENTIFIER_BOOT_DRIVE[] = "BootDrive";

// Lists all ten constants above in their declaration order, so adding a selector means adding its
// constant and raising the size to 11.
inline constexpr std::array<std::string_view, 10> IdentifierNames{
    IDENTIFIER_CSMI_IDENTIFIERS, IDENTIFIER_DEVICE,    IDENTIFIER_DEVICES, IDENTIFIER_DRIVE_ID,
    IDENTIFIER_DRIVE_LETTER,     IDENTIFIER_INDEX,     IDENTIFIER_PATH,    IDENTIFIER_SERIAL_NUMBER,
    IDENTIFIER_GENERIC,          IDENTIFIER_BOOT_DRIVE};

} // namespace qvk::constants
