/*
 * Checks the property catalogue against a hand-kept table, row by row, and checks the table itself
 * through per-type counts and a distinct-key count, so a lost or altered row shows up. Each row
 * pairs a factory function pointer with the key, display name, type string and description that
 * the factory's Property must report. Further tests pin down how definitions that share a key
 * behave: equality follows key and type, while a PropertyMap keeps one entry per key and the last
 * write wins. The remaining tests cover Scan, which the table leaves out, and the ordered
 * defaultDriveProperties list.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "qvk/core/Properties.h"
#include "qvk/core/PropertyMap.h"

namespace qvk::core {
namespace {

// One expected catalogue entry; every text field is compared exactly against what the factory
// builds, so the row is both input and expected result.
struct Definition {
    // A catalogue function that takes no arguments and returns a Property by value; the tests call
    // it afresh for every check rather than keeping a built instance around.
    Property (*factory)();
    // Key the built Property must report; it is not unique across rows, since numbered second
    // definitions such as Capacity_2 reuse the plain key.
    const char* key;
    // Compared as exact text, so quirks such as the leading space in the NVMe 1.4 row and the
    // trailing period in the VSX PCIe row are part of what the catalogue must return.
    const char* displayName;
    // Type tag as a string, such as "uint64" or "vectorOfStrings"; it is also the bucket the count
    // test tallies rows under.
    const char* type;
    // Empty in every row except Temperature and Temperature_2, which both expect "Celsius".
    const char* description;
};

// A second transcription of the catalogue, read from the published tables apart
// from the catalogue's own data; the first 137 rows are the device properties.
const Definition kCatalogue[] = {
    {&properties::ModelNumber, "ModelNumber", "Model Number", "string", ""},
    {&properties::SerialNumber, "SerialNumber", "Serial Number", "string", ""},
    {&properties::Firmware, "Firmware", "Firmware", "string", ""},
    {&properties::StagedFirmware, "StagedFirmware", "Staged Firmware", "string", ""},
    {&properties::Bootloader, "Bootloader", "Bootloader", "string", ""},
    {&properties::EUI64, "EUI64", "IEEE Extended Unique Identifier", "uint64", ""},
    {&properties::NGUID, "NGUID", "Namespace Globally Unique Identifier", "uint128", ""},
    {&properties::VendorUniqueIdentifyPayload, "VendorUniqueIdentifyPayload", "Vendor Unique Identify Payload",
     "bytepointer", ""},
    {&properties::Index, "Index", "Index", "sint32", ""},
    {&properties::DeviceStatus, "DeviceStatus", "Device Status", "string", ""},
    {&properties::ErrorString, "ErrorString", "Error String", "string", ""},
    {&properties::Vorax, "Vorax", "Vorax", "boolean", ""},
    {&properties::VoraxNVMe, "VoraxNVMe", "VoraxNVMe", "boolean", ""},
    {&properties::VoraxGen3SATA, "VoraxGen3SATA", "VoraxGen3SATA", "boolean", ""},
    {&properties::Orvanta, "Orvanta", "Orvanta", "boolean", ""},
    {&properties::SMI, "SMI", "SMI", "boolean", ""},
    {&properties::OEM, "OEM", "OEM", "string", ""},
    {&properties::HDD, "HDD", "HDD", "boolean", ""},
    {&properties::ProductFamily, "ProductFamily", "Marketing String", "string", ""},
    {&properties::Product, "Product", "Product", "string", ""},
    {&properties::ProductProtocol, "ProductProtocol", "Product Protocol", "string", ""},
    {&properties::FormFactor, "FormFactor", "Form Factor", "string", ""},
    {&properties::ConfigID, "ConfigID", "Config ID", "string", ""},
    {&properties::MultiComponentDevice, "MultiComponentDevice", "Multi Component Device", "boolean", ""},
    {&properties::IsDualPort, "IsDualPort", "Is Dual Port", "boolean", ""},
    {&properties::Capacity, "Capacity", "Capacity", "string", ""},
    {&properties::CurrentPercent, "CurrentPercent", "Current Percent", "string", ""},
    {&properties::PercentOverProvisioned, "PercentOverProvisioned", "Percent Over Provisioned", "string", ""},
    {&properties::DevicePath, "DevicePath", "Device Path", "string", ""},
    {&properties::PNPString, "PNPString", "PNP String", "string", ""},
    {&properties::BusType, "BusType", "Bus Type", "sint32", ""},
    {&properties::PathID, "PathID", "Path ID", "sint32", ""},
    {&properties::TargetID, "TargetID", "Target ID", "sint32", ""},
    {&properties::Lun, "Lun", "Logical Unit Number", "sint32", ""},
    {&properties::SCSIPortNumber, "SCSIPortNumber", "SCSI Port Number", "sint32", ""},
    {&properties::PortNumber, "PortNumber", "Port Number", "sint32", ""},
    {&properties::PortIdentifier, "PortIdentifier", "Port Identifier", "uint16", ""},
    {&properties::PhyConfig, "PhyConfig", "Phy Config", "uint16", ""},
    {&properties::SASAddress, "SASAddress", "SAS Address", "bytepointer", ""},
    {&properties::TopologyDeviceId, "TopologyDeviceId", "Topology Device Id", "uint32", ""},
    {&properties::NamespaceId, "NamespaceId", "NamespaceId", "uint32", ""},
    {&properties::NVMeControllerID, "NVMeControllerID", "NVMe Controller ID", "uint16", ""},
    {&properties::CSMI, "CSMI", "CSMI", "boolean", ""},
    {&properties::LSI, "LSI", "LSI", "boolean", ""},
    {&properties::LSIControllerId, "LSIControllerId", "LSI Controller Id", "uint32", ""},
    {&properties::LSIDeviceId, "LSIDeviceId", "LSI Device Id", "uint16", ""},
    {&properties::LSILogicalNumber, "LSILogicalNumber", "LSI Logical Number", "sint32", ""},
    {&properties::VSXeDiskId, "VSXeDiskId", "VSXe Disk Id", "uint32", ""},
    {&properties::Path, "Path", "Path", "string", ""},
    {&properties::OS, "OS", "OS", "boolean", ""},
    {&properties::RAID, "RAID", "RAID", "boolean", ""},
    {&properties::VoraxRAID, "VoraxRAID", "Vorax RAID", "boolean", ""},
    {&properties::RAIDMember, "RAIDMember", "RAID Member", "boolean", ""},
    {&properties::RAIDCapacity, "RAIDCapacity", "RAID Capacity", "uint32", ""},
    {&properties::RAIDDriveCount, "RAIDDriveCount", "RAID Drive Count", "uint16", ""},
    {&properties::RAIDSetIndex, "RAIDSetIndex", "RAID Set Index", "uint32", ""},
    {&properties::RAIDStatus, "RAIDStatus", "RAID Status", "uint16", ""},
    {&properties::RAIDStripeSize, "RAIDStripeSize", "RAID Stripe Size", "uint32", ""},
    {&properties::RAIDType, "RAIDType", "RAID Type", "uint16", ""},
    {&properties::RAIDVolumeName, "RAIDVolumeName", "RAID Volume Name", "string", ""},
    {&properties::DriverDescription, "DriverDescription", "Driver Description", "string", ""},
    {&properties::DriverManufacturer, "DriverManufacturer", "Driver Manufacturer", "string", ""},
    {&properties::DriverProvider, "DriverProvider", "Driver Provider", "string", ""},
    {&properties::DriverVersion, "DriverVersion", "Driver Version", "string", ""},
    {&properties::DriverMajorVersion, "DriverMajorVersion", "Driver Major Version", "sint32", ""},
    {&properties::DriverMinorVersion, "DriverMinorVersion", "Driver Minor Version", "sint32", ""},
    {&properties::ControllerID, "ControllerID", "Controller ID", "string", ""},
    {&properties::ControllerCompatibleIDs, "ControllerCompatibleIDs", "Controller Compatible IDs", "string", ""},
    {&properties::ControllerDescription, "ControllerDescription", "Controller Description", "string", ""},
    {&properties::ControllerManufacturer, "ControllerManufacturer", "Controller Manufacturer", "string", ""},
    {&properties::ControllerService, "ControllerService", "Controller Service", "string", ""},
    {&properties::ControllerIDEMode, "ControllerIDEMode", "Controller IDE Mode", "boolean", ""},
    {&properties::IsCommandPathNVMeMSFT, "IsCommandPathNVMeMSFT", "Is Command Path NVMe MSFT", "boolean", ""},
    {&properties::IsCommandPathNVMeVSX, "IsCommandPathNVMeVSX", "Is Command Path NVMe VSX", "boolean", ""},
    {&properties::IsCommandPathNVMeVSXe, "IsCommandPathNVMeVSXe", "Is Command Path NVMe VSXe", "boolean", ""},
    {&properties::VSXPCIeIdSwitchSupport, "VSXPCIeIdSwitchSupport", "VSX PCIe Id Switch Support.", "boolean", ""},
    {&properties::SectorSize, "SectorSize", "Sector Size", "uint32", ""},
    {&properties::SectorDataSize, "SectorDataSize", "Sector Size Of Just Data (no Metadata)", "uint32", ""},
    {&properties::MaximumLBA, "MaximumLBA", "Maximum LBA", "uint64", ""},
    {&properties::NativeMaxLBA, "NativeMaxLBA", "Native Maximum LBA", "uint64", ""},
    {&properties::AccessibleMaxAddressSupported, "AccessibleMaxAddressSupported", "Accessible Max Address Supported",
     "boolean", ""},
    {&properties::LBAFormat, "LBAFormat", "LBA Format", "uint16", ""},
    {&properties::NumLBAFormats, "NumLBAFormats", "Number LBA Formats", "uint16", ""},
    {&properties::MetadataSetting, "MetadataSetting", "Metadata Setting", "uint16", ""},
    {&properties::MetadataSize, "MetadataSize", "Metadata Size", "uint16", ""},
    {&properties::ProtectionInformation, "ProtectionInformation", "Protection Information", "uint16", ""},
    {&properties::ProtectionInformationLocation, "ProtectionInformationLocation", "Protection Information Location",
     "uint16", ""},
    {&properties::EndToEndDataProtCapabilities, "EndToEndDataProtCapabilities",
     "End To End Data Protection Capabilities", "uint16", ""},
    {&properties::NamespaceManagementSupported, "NamespaceManagementSupported", "Namespace Management Supported",
     "boolean", ""},
    {&properties::NumberOfNamespacesSupported, "NumberOfNamespacesSupported", "Number Of Namespaces Supported",
     "uint32", ""},
    {&properties::DynamicNamespaceSupported, "DynamicNamespaceSupported", "Dynamic Namespace Supported", "boolean", ""},
    {&properties::DynamicNamespaceGranularity, "DynamicNamespaceGranularity", "Dynamic Namespace Granularity", "uint64",
     ""},
    {&properties::NVMeMajorVersion, "NVMeMajorVersion", "NVMe Major Version", "uint16", ""},
    {&properties::NVMe1Point1OrGreater, "NVMe1Point1OrGreater", "NVMe 1.1 or greater", "boolean", ""},
    {&properties::NVMe1Point2OrGreater, "NVMe1Point2OrGreater", "NVMe 1.2 or greater", "boolean", ""},
    {&properties::NVMe1Point3OrGreater, "NVMe1Point3OrGreater", "NVMe 1.3 or greater", "boolean", ""},
    {&properties::NVMe1Point4OrGreater, "NVMe1Point4OrGreater", " NVMe 1.4 or greater", "boolean", ""},
    {&properties::OptionalNVMReservationsSupported, "OptionalNVMReservationsSupported",
     "Optional NVM Reservations Supported", "boolean", ""},
    {&properties::OptionalNVMSaveFieldSupported, "OptionalNVMSaveFieldSupported",
     "Optional NVM Save Field Command Supported", "boolean", ""},
    {&properties::OptionalNVMTimestampSupported, "OptionalNVMTimestampSupported",
     "Optional NVM Timestamp Command Supported", "boolean", ""},
    {&properties::OptionalNVMVerifySupported, "OptionalNVMVerifySupported", "Optional NVM Verify Command Supported",
     "boolean", ""},
    {&properties::OptionalNVMWriteZeroesSupported, "OptionalNVMWriteZeroesSupported",
     "Optional NVM Write Zeroes Command Supported", "boolean", ""},
    {&properties::DirectivesSupported, "DirectivesSupported", "Directives Supported", "boolean", ""},
    {&properties::SelfTestSupported, "SelfTestSupported", "Self Test Supported", "boolean", ""},
    {&properties::TelemetryLogSupported, "TelemetryLogSupported", "Telemetry Log Supported", "boolean", ""},
    {&properties::OCPSupported, "OCPSupported", "OCP Supported", "boolean", ""},
    {&properties::FirmwareUpdateGranularityRequirements, "FirmwareUpdateGranularityRequirements",
     "Firmware Update Granularity Requirements (bytes)", "uint64", ""},
    {&properties::SecuritySupported, "SecuritySupported", "Security Supported", "boolean", ""},
    {&properties::SecurityEnabled, "SecurityEnabled", "Security Enabled", "boolean", ""},
    {&properties::SecurityLocked, "SecurityLocked", "Security Locked", "boolean", ""},
    {&properties::SecurityFrozen, "SecurityFrozen", "Security Frozen", "boolean", ""},
    {&properties::EnhancedSecurityEraseReported, "EnhancedSecurityEraseReported", "Enhanced Security Erase Reported",
     "boolean", ""},
    {&properties::EnhancedSecurityExtendedTimeReported, "EnhancedSecurityExtendedTimeReported",
     "Enhanced Security Extended Time Reported", "boolean", ""},
    {&properties::SanitizeSupported, "SanitizeSupported", "Sanitize Supported", "boolean", ""},
    {&properties::SanitizeBlockEraseSupported, "SanitizeBlockEraseSupported", "Sanitize Block Erase Supported",
     "boolean", ""},
    {&properties::SanitizeCryptoScrambleSupported, "SanitizeCryptoScrambleSupported",
     "Sanitize Crypto Scramble Supported", "boolean", ""},
    {&properties::RemoteSecureEraseSupported, "RemoteSecureEraseSupported", "Remote Secure Erase Supported", "boolean",
     ""},
    {&properties::DigitalFenceSupported, "DigitalFenceSupported", "Digital Fence Supported", "boolean", ""},
    {&properties::TCGSupported, "TCGSupported", "TCG Supported", "boolean", ""},
    {&properties::EDriveSupported, "EDriveSupported", "eDrive Supported", "boolean", ""},
    {&properties::SMARTEnabled, "SMARTEnabled", "SMART Enabled", "boolean", ""},
    {&properties::SMARTSelfTestSupported, "SMARTSelfTestSupported", "SMART Self-Test Supported", "boolean", ""},
    {&properties::TrimSupported, "TrimSupported", "Trim Supported", "boolean", ""},
    {&properties::WriteCacheSupported, "WriteCacheSupported", "Write Cache Supported", "boolean", ""},
    {&properties::WriteCacheEnabled, "WriteCacheEnabled", "Write Cache Enabled", "boolean", ""},
    {&properties::DIPMSupported, "DIPMSupported", "DIPM Supported", "boolean", ""},
    {&properties::DIPMEnabled, "DIPMEnabled", "DIPM Enabled", "boolean", ""},
    {&properties::SSCEnabled, "SSCEnabled", "SSC Enabled", "boolean", ""},
    {&properties::DownloadMicrocodePossible, "DownloadMicrocodePossible", "Download Microcode Possible", "boolean", ""},
    {&properties::PCILinkGenSpeed, "PCILinkGenSpeed", "PCI Link Gen Speed", "uint16", ""},
    {&properties::PCILinkGenSpeedThis, "PCILinkGenSpeedThis", "PCI Link Gen Speed This", "uint16", ""},
    {&properties::PCILinkGenSpeedOther, "PCILinkGenSpeedOther", "PCI Link Gen Speed Other", "uint16", ""},
    {&properties::PCILinkGenSpeedBackground, "PCILinkGenSpeedBackground", "PCI Link Gen Speed Background", "uint16",
     ""},
    {&properties::PCILinkWidth, "PCILinkWidth", "PCI Link Width", "uint16", ""},
    {&properties::PCILinkWidthThis, "PCILinkWidthThis", "PCI Link Width This", "uint16", ""},
    {&properties::PCILinkWidthOther, "PCILinkWidthOther", "PCI Link Width Other", "uint16", ""},
    {&properties::PCILinkWidthBackground, "PCILinkWidthBackground", "PCI Link Width Background", "uint16", ""},
    {&properties::LogAddress, "LogAddress", "Log Address", "uint8", ""},
    {&properties::PageNum, "PageNum", "Page Num", "uint16", ""},
    {&properties::SectorCount, "SectorCount", "Sector Count", "uint32", ""},
    {&properties::SectorsPerTransfer, "SectorsPerTransfer", "Sectors Per Transfer", "uint8", ""},
    {&properties::LogName, "LogName", "Log Name", "string", ""},
    {&properties::LogId, "LogId", "Log Id", "uint32", ""},
    {&properties::LogSpecificField, "LogSpecificField", "Log Specific Field", "uint8", ""},
    {&properties::LogSpecificId, "LogSpecificId", "Log Specific Identifier (LSI)", "uint16", ""},
    {&properties::NumDWORDs, "NumDWORDs", "NumDWORDs", "uint16", ""},
    {&properties::LogPageOffset, "LogPageOffset", "Log Page Offset", "uint64", ""},
    {&properties::RetainAsynchronousEvent, "RetainAsynchronousEvent", "Retain Asynchronous Event", "boolean", ""},
    {&properties::AvailableSpare, "AvailableSpare",
     "Available Spare Normalized percentage of the remaining spare capacity available", "uint8", ""},
    {&properties::AvailableSpareWarning, "AvailableSpareWarning",
     "Available Spare Space has fallen below the threshold", "boolean", ""},
    {&properties::ControllerBusyTime, "ControllerBusyTime", "Controller Busy Time", "hexValue", ""},
    {&properties::CriticalCompositeTemperatureTime, "CriticalCompositeTemperatureTime",
     "Critical Composite Temperature Time", "uint32", ""},
    {&properties::CriticalWarnings, "CriticalWarnings", "Critical Warnings", "uint8", ""},
    {&properties::DataUnitsRead, "DataUnitsRead", "Data Units Read", "hexValue", ""},
    {&properties::DataUnitsWritten, "DataUnitsWritten", "Data Units Written", "hexValue", ""},
    {&properties::HostReadCommands, "HostReadCommands", "Host Read Commands", "hexValue", ""},
    {&properties::HostWriteCommands, "HostWriteCommands", "Host Write Commands", "hexValue", ""},
    {&properties::MediaErrors, "MediaErrors", "Media Errors", "hexValue", ""},
    {&properties::NumErrorInfoLogEntries, "NumErrorInfoLogEntries", "Number of Error Info Log Entries", "hexValue", ""},
    {&properties::PercentageUsed, "PercentageUsed", "Percentage Used", "uint8", ""},
    {&properties::PowerCycles, "PowerCycles", "Power Cycles", "hexValue", ""},
    {&properties::PowerOnHours, "PowerOnHours", "Power On Hours", "hexValue", ""},
    {&properties::ReadOnlyWarning, "ReadOnlyWarning", "Media is in a read-only mode", "boolean", ""},
    {&properties::ReliabilityWarning, "ReliabilityWarning", "Device reliability has degraded", "boolean", ""},
    {&properties::Temperature, "Temperature", "Temperature", "uint16", "Celsius"},
    {&properties::TemperatureSensor1, "TemperatureSensor1", "Temperature Sensor 1", "uint16", ""},
    {&properties::TemperatureSensor2, "TemperatureSensor2", "Temperature Sensor 2", "uint16", ""},
    {&properties::TemperatureSensor3, "TemperatureSensor3", "Temperature Sensor 3", "uint16", ""},
    {&properties::TemperatureSensor4, "TemperatureSensor4", "Temperature Sensor 4", "uint16", ""},
    {&properties::TemperatureSensor5, "TemperatureSensor5", "Temperature Sensor 5", "uint16", ""},
    {&properties::TemperatureSensor6, "TemperatureSensor6", "Temperature Sensor 6", "uint16", ""},
    {&properties::TemperatureSensor7, "TemperatureSensor7", "Temperature Sensor 7", "uint16", ""},
    {&properties::TemperatureSensor8, "TemperatureSensor8", "Temperature Sensor 8", "uint16", ""},
    {&properties::TemperatureWarning, "TemperatureWarning", "Temperature has exceeded a critical threshold", "boolean",
     ""},
    {&properties::UnsafeShutdowns, "UnsafeShutdowns", "Unsafe Shutdowns", "hexValue", ""},
    {&properties::VolatileMemoryWarning, "VolatileMemoryWarning", "Volatile memory backup device has failed", "boolean",
     ""},
    {&properties::WarningCompositeTemperatureTime, "WarningCompositeTemperatureTime",
     "Warning Composite Temperature Time", "uint32", ""},
    {&properties::ThermalManagementTemperature1TransitionCount, "ThermalManagementTemperature1TransitionCount",
     "Thermal Management Temperature 1 Transition Count", "uint32", ""},
    {&properties::ThermalManagementTemperature2TransitionCount, "ThermalManagementTemperature2TransitionCount",
     "Thermal Management Temperature 2 Transition Count", "uint32", ""},
    {&properties::TotalTimeForThermalManagementTemperature1, "TotalTimeForThermalManagementTemperature1",
     "Total Time For Thermal Management Temperature 1", "uint32", ""},
    {&properties::TotalTimeForThermalManagementTemperature2, "TotalTimeForThermalManagementTemperature2",
     "Total Time For Thermal Management Temperature 2", "uint32", ""},
    {&properties::DWORD11, "DWORD11", "DWORD11", "uint32", ""},
    {&properties::DWORD12, "DWORD12", "DWORD12", "uint32", ""},
    {&properties::DWORD13, "DWORD13", "DWORD13", "uint32", ""},
    {&properties::EnableSave, "EnableSave", "Enable Save", "boolean", ""},
    {&properties::FeatureId, "FeatureId", "Feature Id", "uint8", ""},
    {&properties::InputFile, "InputFile", "Input File", "string", ""},
    {&properties::Select, "Select", "Select", "uint8", ""},
    {&properties::TransferBytes, "TransferBytes", "Transfer Bytes", "uint32", ""},
    {&properties::Save, "Save", "Save", "boolean", ""},
    {&properties::AggregationThreshold, "AggregationThreshold", "Aggregation Threshold", "uint32", ""},
    {&properties::AggregationTime, "AggregationTime", "Aggregation Time", "uint32", ""},
    {&properties::ArbitrationBurst, "ArbitrationBurst", "Arbitration Burst", "uint32", ""},
    {&properties::CoalescingDisable, "CoalescingDisable", "Coalescing Disable", "uint32", ""},
    {&properties::DisableThermalThrottle, "DisableThermalThrottle", "Disable Thermal Throttle", "boolean", ""},
    {&properties::FirmwareActivationNoticesConfiguration, "FirmwareActivationNoticesConfiguration",
     "Firmware Activation Notices Configuration", "boolean", ""},
    {&properties::HighPriorityWeightArbitration, "HighPriorityWeightArbitration", "High Priority Weight Arbitration",
     "uint32", ""},
    {&properties::InterruptVector, "InterruptVector", "Interrupt Vector", "uint32", ""},
    {&properties::IOCompletionQueuesRequested, "IOCompletionQueuesRequested", "IO Completion Queues Requested",
     "uint32", ""},
    {&properties::IOSubmissionQueuesRequested, "IOSubmissionQueuesRequested", "IO Submission Queues Requested",
     "uint32", ""},
    {&properties::LowPriorityWeightArbitration, "LowPriorityWeightArbitration", "Low Priority Weight Arbitration",
     "uint32", ""},
    {&properties::MediumPriorityWeightArbitration, "MediumPriorityWeightArbitration",
     "Medium Priority Weight Arbitration", "uint32", ""},
    {&properties::NamespaceAttributeNoticesConfiguration, "NamespaceAttributeNoticesConfiguration",
     "Namespace Attribute Notices Configuration", "boolean", ""},
    {&properties::NativeMaxLBA_2, "NativeMaxLBA", "Native Max LBA", "uint64", ""},
    {&properties::PLPCheckInterval, "PLPCheckInterval", "PLP Health Check Interval", "string", ""},
    {&properties::DSSDPowerState, "DSSDPowerState", "DSSD Power State In Watts", "string", ""},
    {&properties::Mode, "Mode", "Read Only Write Mode", "string", ""},
    {&properties::NVMePowerState, "NVMePowerState", "NVMe Power State", "uint32", ""},
    {&properties::ClearCounter, "ClearCounter", "Clear PCIeCorrectable Counter", "boolean", ""},
    {&properties::Raw, "Raw", "Raw", "uint64", ""},
    {&properties::ResetCRCError, "ResetCRCError", "Reset CRC Error", "boolean", ""},
    {&properties::SMBusAddress, "SMBusAddress", "SM Bus Address", "uint32", ""},
    {&properties::SMARTHealthCriticalWarningsConfiguration, "SMARTHealthCriticalWarningsConfiguration",
     "SMART Health Critical Warnings Configuration", "uint8", ""},
    {&properties::TelemetryLogNoticesConfiguration, "TelemetryLogNoticesConfiguration",
     "Telemetry Log Notices Configuration", "boolean", ""},
    {&properties::TempThreshold, "TempThreshold", "Temperature Threshold", "sint32", ""},
    {&properties::TimeLimitedErrorRecovery, "TimeLimitedErrorRecovery", "Time Limited Error Recovery", "uint32", ""},
    {&properties::VolatileWriteCacheEnabled, "VolatileWriteCacheEnabled", "Volatile Write Cache Enabled", "boolean",
     ""},
    {&properties::WriteAtomicityDisableNormal, "WriteAtomicityDisableNormal", "Write Atomicity Disable Normal",
     "uint32", ""},
    {&properties::Capacity_2, "Capacity", "Capacity", "uint64", ""},
    {&properties::Native, "Native", "Native", "boolean", ""},
    {&properties::Percent, "Percent", "Percent", "uint64", ""},
    {&properties::Value, "Value", "Value", "uint64", ""},
    {&properties::NativeMaxLBA_3, "NativeMaxLBA", "Native Max LBA", "uint64", ""},
    {&properties::ControllerNamespaceStructure, "ControllerNamespaceStructure", "Controller Namespace Structure",
     "uint8", ""},
    {&properties::NamespaceId_2, "NamespaceId", "NamespaceId", "uint32", ""},
    {&properties::LBAFormat_2, "LBAFormat", "LBA Format", "uint8", ""},
    {&properties::MultiPathIoCapabilities, "MultiPathIoCapabilities", "Multi Path IO Capabilities", "uint8", ""},
    {&properties::ProtectionInformation_2, "ProtectionInformation", "Protection Information", "uint8", ""},
    {&properties::Size, "Size", "Size", "uint64", ""},
    {&properties::TableId, "TableId", "Table Id", "uint16", ""},
    {&properties::FeatureCode, "FeatureCode", "Feature Code", "uint16", ""},
    {&properties::VolatileFlag, "VolatileFlag", "Volatile Flag", "boolean", ""},
    {&properties::PowerGovernorAveragePower, "PowerGovernorAveragePower", "Power Governor Average Power", "uint16", ""},
    {&properties::PowerGovernorBurstPower, "PowerGovernorBurstPower", "Power Governor Burst Power", "uint16", ""},
    {&properties::PowerGovernorMode, "PowerGovernorMode", "Power Governor Mode", "uint32", ""},
    {&properties::LatencyStatisticsForReadCommands, "LatencyStatisticsForReadCommands",
     "Latency Statistics For Read Commands", "boolean", ""},
    {&properties::LatencyTrackingEnabled, "LatencyTrackingEnabled", "Latency Tracking Enabled", "boolean", ""},
    {&properties::AdditionalModuleDirs, "AdditionalModuleDirs", "Additional Module Directories", "vectorOfStrings", ""},
    {&properties::CommitAction, "CommitAction", "Commit Action", "uint8", ""},
    {&properties::FirmwareBinaryPayloads, "FirmwareBinaryPayloads", "Firmware Binary Payloads", "vectorOfPayloads", ""},
    {&properties::FirmwareFile, "FirmwareFile", "Firmware File", "string", ""},
    {&properties::FirmwareSlot, "FirmwareSlot", "Firmware Slot", "uint8", ""},
    {&properties::TargetModuleAudience, "TargetModuleAudience", "Target Module Audience", "string", ""},
    {&properties::AllowPowerTransitions, "AllowPowerTransitions", "Allow Host Power Transitions", "boolean", ""},
    {&properties::NoReset, "NoReset", "No Reset", "boolean", ""},
    {&properties::Destination, "Destination", "Destination", "string", ""},
    {&properties::FirmwareUpdateAvailable, "FirmwareUpdateAvailable", "Firmware Update Available", "string", ""},
    {&properties::Package, "Package", "Package", "vectorOfStrings", ""},
    {&properties::Status, "Status", "Status", "uint64", ""},
    {&properties::PPID, "PPID", "PPID", "string", ""},
    {&properties::CustomMessage, "CustomMessage", "Custom Message", "string", ""},
    {&properties::SkipMembers, "SkipMembers", "Skip member Components", "boolean", ""},
    {&properties::EnduranceAnalyzer, "EnduranceAnalyzer", "Endurance Analyzer", "string", ""},
    {&properties::AvailableSpare_2, "AvailableSpare", "Available Spare", "uint8", ""},
    {&properties::AvailableSpareBelowThreshold, "AvailableSpareBelowThreshold", "Available Spare Below Threshold",
     "boolean", ""},
    {&properties::AverageNandEraseCycles, "AverageNandEraseCycles", "Average NAND Erase Cycles", "uint16", ""},
    {&properties::CrcErrorCount, "CrcErrorCount", "CRC Error Count", "uint64", ""},
    {&properties::EndToEndErrorDetectionCount, "EndToEndErrorDetectionCount", "End-to-End Error Detection Count",
     "uint64", ""},
    {&properties::EraseFailCount, "EraseFailCount", "Erase Fail Count", "uint64", ""},
    {&properties::ErrorInfoLogEntries, "ErrorInfoLogEntries", "Number of Error Info Log Entries", "string", ""},
    {&properties::FailureLog, "FailureLog", "Failure Log", "string", ""},
    {&properties::HighestLifetimeTemperature, "HighestLifetimeTemperature", "Highest Lifetime Temperature", "uint64",
     ""},
    {&properties::LowestLifetimeTemperature, "LowestLifetimeTemperature", "Lowest Lifetime Temperature", "uint64", ""},
    {&properties::MediaErrors_2, "MediaErrors", "Media Errors", "string", ""},
    {&properties::MaxNandEraseCycles, "MaxNandEraseCycles", "Maximum NAND Erase Cycles", "uint16", ""},
    {&properties::MemoryBackupDeviceFailed, "MemoryBackupDeviceFailed", "MemoryBackupDeviceFailed", "boolean", ""},
    {&properties::MinNandEraseCycles, "MinNandEraseCycles", "Minimum NAND Erase Cycles", "uint16", ""},
    {&properties::PowerCycles_2, "PowerCycles", "Power Cycles", "string", ""},
    {&properties::PowerOnHours_2, "PowerOnHours", "Power On Hours", "string", ""},
    {&properties::ProgramFailCount, "ProgramFailCount", "Program Fail Count", "uint64", ""},
    {&properties::ReadOnlyMode, "ReadOnlyMode", "Read Only Mode", "boolean", ""},
    {&properties::ReliabilityDegraded, "ReliabilityDegraded", "Reliability Degraded", "boolean", ""},
    {&properties::SpecifiedPCBMaxOperatingTemp, "SpecifiedPCBMaxOperatingTemp",
     "Specified PCB Maximum Operating Temperature", "uint64", ""},
    {&properties::SpecifiedPCBMinOperatingTemp, "SpecifiedPCBMinOperatingTemp",
     "Specified PCB Minimum Operating Temperature", "uint64", ""},
    {&properties::Temperature_2, "Temperature", "Temperature", "sint32", "Celsius"},
    {&properties::TemperatureThresholdExceeded, "TemperatureThresholdExceeded", "Temperature Threshold Exceeded",
     "boolean", ""},
    {&properties::ThermalThrottleCount, "ThermalThrottleCount", "Thermal Throttle Count", "uint32", ""},
    {&properties::ThermalThrottleStatus, "ThermalThrottleStatus", "Thermal Throttle Status", "uint8", ""},
    {&properties::UnsafeShutdowns_2, "UnsafeShutdowns", "Unsafe Shutdowns", "string", ""},
    {&properties::IncludeNVMeSmartHealthLog, "IncludeNVMeSmartHealthLog", "Include NVMe Smart Health Log", "boolean",
     ""},
    {&properties::EDriveSupported_2, "EDriveSupported", "eDrive Supported", "boolean", ""},
    {&properties::TCGSecurityState, "TCGSecurityState", "TCG Security State", "string", ""},
};

// Split point between device rows and the rest; the count test sends row indexes 0 to 136 to the
// device tally and 137 onward to the feature tally, so a row inserted above this point without
// raising the constant pushes the last device row into the feature half and both tallies fail.
const std::size_t kDeviceRows = 137;

// Calls every row's factory and compares each field of the new definition, which shows both that
// the function builds the intended definition and that a fresh definition carries no value.
TEST(PropertyCatalogue, EveryFactoryBuildsItsDefinition)
{
    for (const Definition& row : kCatalogue) {
        // Tags any failure with the row's key; because several keys appear twice, a failure
        // reported under Capacity, for example, can come from either the string row or the uint64
        // row, and the type in the failure message tells them apart.
        SCOPED_TRACE(row.key);
        // Built fresh for this row and held const, so the checks below only read it.
        const Property definition = row.factory();
        EXPECT_EQ(definition.getKey(), row.key);
        EXPECT_EQ(definition.getDisplayName(), row.displayName);
        // Compared as text, so the two Temperature rows, "uint16" and "sint32", are distinct
        // expectations and not interchangeable integer widths.
        EXPECT_EQ(definition.getType(), row.type);
        EXPECT_EQ(definition.getDescription(), row.description);
        // A definition straight from its factory holds no payload: size zero here and a null data
        // pointer below.
        EXPECT_EQ(definition.getSize(), 0u);
        EXPECT_EQ(definition.getData(), nullptr);
    }
}

// Guards the transcription itself against a dropped or mistyped row.
TEST(PropertyCatalogue, TranscriptionMatchesThePublishedCounts)
{
    // Expected type tally for the first kDeviceRows rows; the counts sum to 57+29+23+10+10+5+2+1 =
    // 137, equal to kDeviceRows, so a row dropped from this half changes a bucket as well as the
    // total.
    const std::map<std::string, int> deviceTypes{{"boolean", 57}, {"string", 29}, {"uint16", 23},     {"sint32", 10},
                                                 {"uint32", 10},  {"uint64", 5},  {"bytepointer", 2}, {"uint128", 1}};
    // The feature half also counts the two second names of device definitions.
    const std::map<std::string, int> featureTypes{
        {"uint32", 29}, {"boolean", 29},  {"uint16", 19}, {"string", 19},         {"uint8", 17},
        {"uint64", 17}, {"hexValue", 10}, {"sint32", 2},  {"vectorOfStrings", 2}, {"vectorOfPayloads", 1}};
    // Observed tallies filled by the loop; the feature counts expected above sum to
    // 29+29+19+19+17+17+10+2+2+1 = 145, so the whole table must hold 137 + 145 = 282 rows.
    std::map<std::string, int> device;
    std::map<std::string, int> feature;
    // Distinct keys only; the set drops repeats, so 282 rows reduce to 269 keys, meaning 13 rows
    // reuse a key: NativeMaxLBA twice more, and Capacity, NamespaceId, LBAFormat,
    // ProtectionInformation, AvailableSpare, MediaErrors, PowerCycles, PowerOnHours, Temperature,
    // UnsafeShutdowns and EDriveSupported once each.
    std::set<std::string> keys;
    // Position of the current row; the post-increment compares the old value, so row 136 is the
    // last counted as device and row 137 the first counted as feature.
    std::size_t row = 0;
    // Table order matters here, because the device and feature split is purely positional.
    for (const Definition& definition : kCatalogue) {
        (row++ < kDeviceRows ? device : feature)[definition.type]++;
        keys.insert(definition.key);
    }
    // std::map equality needs identical buckets and counts, so a misspelled type string creates an
    // extra bucket and fails this even when the row total is right.
    EXPECT_EQ(device, deviceTypes);
    EXPECT_EQ(feature, featureTypes);
    // Catches a row whose key was mistyped into a name not otherwise in the table, which the type
    // tallies alone would not notice.
    EXPECT_EQ(keys.size(), 269u);
}

// Each factory call must give an independent record: changing the value and description of one
// instance must leave a later instance at its empty defaults.
TEST(PropertyCatalogue, FactoriesReturnIndependentRecords)
{
    Property first = properties::SerialNumber();
    // Setting a value and a new description on the first instance; if the factory handed back
    // shared state, both changes would leak into the next call's result.
    first.setString("ABC");
    first.setDescription("changed");
    // Built after the changes on purpose, so any sharing between calls shows up as a nonzero size
    // or the "changed" description.
    const Property second = properties::SerialNumber();
    EXPECT_EQ(second.getSize(), 0u);
    EXPECT_EQ(second.getDescription(), "");
}

// Two of the numbered names are not distinct definitions at all: NamespaceId_2 and
// EDriveSupported_2 must match their first names on key, display name and type, whereas every
// other numbered name in the table differs from its first name in type or display name.
TEST(PropertyCatalogue, SecondNamesReturnTheSameDefinition)
{
    // Each pair is built fresh from the factories; the braced list holds std::pair values, and the
    // structured binding names the two Properties of each pair.
    for (const auto& [a, b] : {std::pair{properties::NamespaceId(), properties::NamespaceId_2()},
                               std::pair{properties::EDriveSupported(), properties::EDriveSupported_2()}}) {
        // Description is not compared here; the table test already requires it to be empty for all
        // four of these rows.
        EXPECT_EQ(a.getKey(), b.getKey());
        EXPECT_EQ(a.getDisplayName(), b.getDisplayName());
        EXPECT_EQ(a.getType(), b.getType());
    }
}

// Separates two notions of sameness: Property equality, which these cases show follows key and
// type and ignores display name, and PropertyMap identity, which follows the key alone.
TEST(PropertyCatalogue, SharedKeysCompareByTypeAndNameOneMapEntry)
{
    // All three NativeMaxLBA definitions share the key and the uint64 type, yet one says "Native
    // Maximum LBA" and the others "Native Max LBA", so equality holding here shows display name
    // plays no part; the AvailableSpare pair, both uint8 with different display names, shows the
    // same.
    EXPECT_EQ(properties::NativeMaxLBA(), properties::NativeMaxLBA_2());
    EXPECT_EQ(properties::NativeMaxLBA(), properties::NativeMaxLBA_3());
    EXPECT_EQ(properties::AvailableSpare(), properties::AvailableSpare_2());
    // Same key with a different type is unequal: Capacity is string against uint64, LBAFormat
    // uint16 against uint8, Temperature uint16 against sint32.
    EXPECT_NE(properties::Capacity(), properties::Capacity_2());
    EXPECT_NE(properties::LBAFormat(), properties::LBAFormat_2());
    EXPECT_NE(properties::Temperature(), properties::Temperature_2());

    // Starts empty; the two writes below go through definitions that compare unequal but share the
    // key Capacity.
    PropertyMap map;
    map.setString(properties::Capacity(), "500 GB");
    // Replaces the "500 GB" entry instead of adding a second one, because the map matches on key
    // alone; the stored record's type changes from string to uint64.
    map.setUint64(properties::Capacity_2(), 1000);
    // ASSERT so that, if the map kept two entries, the test stops before the lookups below, whose
    // results would then not show which entry won.
    ASSERT_EQ(map.size(), 1u);
    // Lookup through the string-typed definition still finds the uint64 record, so the stored type
    // comes from the last write and not from the definition handed to the getter.
    EXPECT_EQ(map.getPropertyOrDefault(properties::Capacity()).getType(), "uint64");
    // The uint64 getter reads the value through the string-typed Capacity definition, confirming
    // again that lookup matches on the key only.
    EXPECT_EQ(map.getUint64(properties::Capacity()), 1000u);
}

// Scan has no row in the table, so the factory walk above never reaches it; its key, display name
// and type are checked here directly, while its description and size are not.
TEST(PropertyCatalogue, ScanIsTheJobsRescanFlag)
{
    const Property scan = properties::Scan();
    EXPECT_EQ(scan.getKey(), "Scan");
    EXPECT_EQ(scan.getDisplayName(), "Scan");
    EXPECT_EQ(scan.getType(), "boolean");
}

// defaultDriveProperties is ordered: members are compared by position against the expected keys,
// and each must be an empty definition.
TEST(PropertyCatalogue, DefaultDriveProperties)
{
    // Fifteen keys in the required order; several of them, such as Capacity and NamespaceId, are
    // shared with a numbered second definition, so the key alone does not say which definition is
    // present.
    const char* const expected[] = {"ModelNumber",    "SerialNumber", "Firmware",
                                    "ProductFamily",  "Index",        "NamespaceId",
                                    "DevicePath",     "Bootloader",   "FirmwareUpdateAvailable",
                                    "DeviceStatus",   "MaximumLBA",   "SMARTEnabled",
                                    "SectorDataSize", "Capacity",     "PercentOverProvisioned"};
    // Checked first, and as ASSERT, so the loop's expected[i++] never reads past the end of the
    // fifteen-name array.
    ASSERT_EQ(properties::defaultDriveProperties.size(), std::size(expected));
    std::size_t i = 0;
    // Iterates the container in its own order; i advances once per member, so member n is matched
    // with expected[n].
    for (const Property& member : properties::defaultDriveProperties) {
        EXPECT_EQ(member.getKey(), expected[i++]);
        // Members must carry no value, just like a fresh factory result.
        EXPECT_EQ(member.getSize(), 0u);
    }
    // Index 8 is FirmwareUpdateAvailable; its type is checked too, because the loop above compares
    // keys only.
    EXPECT_EQ(properties::defaultDriveProperties[8].getType(), "string");
    // Index 13 is Capacity; the string type shows it is the device Capacity and not Capacity_2,
    // which has the same key but type uint64, so the key check above could not tell the two apart.
    EXPECT_EQ(properties::defaultDriveProperties[13].getType(), "string");
    // Index 3 is ProductFamily, whose display name differs from its key, so this catches a member
    // that has the right key but some other display name.
    EXPECT_EQ(properties::defaultDriveProperties[3].getDisplayName(), "Marketing String");
}

} // namespace
} // namespace qvk::core
