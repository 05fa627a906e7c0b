/*
 * Factory functions for the library's fixed outcomes, each returning a fresh Status with a fixed
 * code and message. Core outcomes use the two-argument constructor and so land in category 0,
 * while feature outcomes go through featureStatus and land in category 10. Some messages append
 * text from the brand constants at run time. Equality ignores the message, so a status compared
 * against these factories, as succeeded does, matches by code and category alone.
 */
#include "qvk/core/StatusCodes.h"

#include "qvk/core/BrandTexts.h"

#include <string>
#include <utility>

namespace qvk::core::status {

namespace {

Status featureStatus(int32_t code, std::string message)
{
    // Starts as the default success status and is then overwritten, so nothing of the default
    // survives: featureStatus(3, m) ends as category 10, code 3, message m.
    Status status;
    status.set(StatusCategory::feature, code, std::move(message));
    return status;
}

} // namespace

Status completedSuccessfully()
{
    // Equal to a default-constructed Status, which is also category 0, code 0.
    return Status(0, "Completed successfully.");
}
bool succeeded(const Status& status)
{
    // The message is ignored, so Status(0, "anything") counts as success. Any other code or
    // category does not, including informational ones here such as blockCommandQueued.
    return status == completedSuccessfully();
}
Status notRun()
{
    // Core code 1. It differs from the feature-category outcome with code 1 only by category,
    // which is enough for the two to compare unequal.
    return Status(1, "Not run.");
}
Status hasPartitions()
{
    // Codes 2 and 3 are plain answers to a partition check rather than failures, yet succeeded
    // still reports false for them.
    return Status(2, "Device has one or more partitions.");
}
Status hasNoPartitions()
{
    return Status(3, "Device has no partitions.");
}
Status unableToCheckPartitions()
{
    return Status(9, "Unable to check if partition exists on the selected device.");
}
Status invalidDeviceId()
{
    // Code 7 reports a device ID that matched no device, and it sits in category 0 like the
    // command-path codes.
    return Status(7, "Provided device ID is invalid. Device could not be found.");
}
Status requestOutOfBounds()
{
    return Status(14, "Request is out of bounds.");
}
Status onlyBlockCommandsSupported()
{
    return Status(22, "Unsupported command. Only Block commands are supported by this CommandPath.");
}
Status onlyNvmeCommandsSupported()
{
    return Status(24, "Unsupported command. Only NVMe commands are supported by this CommandPath.");
}
Status nvmeCommandReportedProblem()
{
    return Status(25, "NVMe command reported a problem.");
}
Status blockCommandQueued()
{
    // Code 26 rather than 0, so succeeded returns false for a command that was only queued.
    return Status(26, "Block command has been queued successfully.");
}
Status onlyFmiCommandsSupported()
{
    return Status(33, "Unsupported command. Only FMI commands are supported by this CommandPath.");
}
Status commandSetNotSupported()
{
    return Status(35, "Device does not support this command set.");
}
Status invalidArguments()
{
    return Status(36, "Invalid arguments.");
}
Status commandNotSupportedByCommandPath()
{
    return Status(38, "The given command is not supported by this CommandPath.");
}
Status unsupportedCnsValue()
{
    // Adjacent string literals join at compile time, so the message is one literal with no
    // run-time concatenation.
    return Status(44, "Unsupported CNS value for NVMe Identify. The MSFT NVMe driver only supports Identify Namespace "
                      "and Identify Controller.");
}
Status unsupportedQueryPropertyCommand()
{
    return Status(45, "Unsupported command sent towards IOCTL_STORAGE_QUERY_PROPERTY. The only supported commands via "
                      "this flow are Identify, Get Log Page, and Get Features.");
}
Status notSupportedByMsftNvmeDriver()
{
    return Status(46, "The sent command is not supported by the MSFT NVMe driver. Consider using a different NVMe "
                      "driver to pass down the command.");
}

Status noProtocolResultData()
{
    return Status(48, "No protocol result data was returned from the driver.");
}
Status unexpectedDataAmount()
{
    // Code 49: the I/O itself passed, so this status carries a size mismatch rather than a device
    // error.
    return Status(49, "The IO command passed, but did not return the expected amount of data.");
}
Status fmiCommandReportedProblem()
{
    return Status(54, "FMI command reported a problem.");
}
Status noMatchingConnection()
{
    return Status(57, "A matching connection is not available to send the given command.");
}
Status notEnoughOutputData()
{
    return Status(66, "Not enough output data was given to process the command.");
}
Status invalidTransferSize()
{
    return Status(75, "Invalid transfer size specified.");
}
Status unsupportedSetPropertyCommand()
{
    return Status(90, "Unsupported command sent towards IOCTL_STORAGE_SET_PROPERTY. The only supported command via "
                      "this flow is set feature.");
}
Status ataSenseDataIncomplete()
{
    // Codes 91 and 92 separate the two ATA return states the messages describe: 91 for a nonzero
    // Log Index, 92 for a zero Log Index, both with a nonzero LBA Upper.
    return Status(91, "ATA return Log Index and LBA Upper set to nonzero, failed to retrieve full format sense data");
}
Status ataSenseDataUnavailable()
{
    return Status(
        92, "ATA return Log Index set to zero and LBA Upper set to nonzero, full format sense data not available");
}

Status driveIsNotVoraxSsd()
{
    // Feature-category numbering starts again at 1, independent of the core codes above.
    return featureStatus(1, "Drive is not an Vorax SSD.");
}
Status driveInDisableLogicalState()
{
    return featureStatus(2, "Selected drive is in a disable logical state.");
}
Status featureNotSupportedByDrive()
{
    return featureStatus(3, "The selected drive does not support this feature.");
}

Status invalidSmBusAddress()
{
    // Code 35 in category 10. It does not clash with core code 35 (commandSetNotSupported) because
    // the categories differ.
    return featureStatus(35, "Invalid SM Bus address.");
}
Status noDeviceSelected()
{
    return featureStatus(5, "No device selected.");
}
Status cannotRunOnRaidVolume()
{
    return featureStatus(
        11, "This feature cannot run on a RAID volume. Select a specific RAID member to run this feature.");
}
Status cannotRunOnRaidMember()
{
    return featureStatus(12, "This feature cannot run on a RAID member.");
}
Status invalidFeatureId()
{
    // Code 17 is also returned by useSetErrorInjection, so the two compare equal and only their
    // messages differ.
    return featureStatus(17, "Invalid feature ID given.");
}

Status useSetErrorInjection()
{
    // The first literal is wrapped in std::string so that each + joins text, since two raw
    // character pointers cannot be added.
    return featureStatus(17, std::string("This feature ID cannot be used with the general Set Features command, use "
                                         "SetErrorInjection instead. (") +
                                 brand::MANAGEMENT_TOOL_NAME + " help name=SetErrorInjection)");
}
Status invalidPowerMode()
{
    return featureStatus(18, "Invalid power mode given. Valid modes are 0 1 and 2.");
}

Status invalidTemperatureThreshold()
{
    return featureStatus(19, "Invalid temperature threshold given.");
}
Status failedToRetrieveData()
{
    return featureStatus(33, "Failed to retrieve data from selected device.");
}
Status featureNotSupported()
{
    return featureStatus(34, "Feature is not supported.");
}
Status invalidProperty()
{
    return featureStatus(36, "Invalid property specified.");
}
Status noPropertiesSpecified()
{
    return featureStatus(38, "No properties specified for this feature.");
}

Status writeCacheNotSupported()
{
    return featureStatus(48, "Drive does not support Write Cache.");
}
Status failedToLoadFirmware()
{
    return featureStatus(52, "Failed to load firmware.");
}
Status firmwareUpdateFailed()
{
    return featureStatus(53, "Firmware update failed.");
}
Status failedReadingFile()
{
    return featureStatus(54, "Failed reading a file necessary for the feature.");
}
Status firmwareIsCurrent()
{
    // Codes 64 and 65 report firmware state rather than a failure, but succeeded is false for
    // both.
    return featureStatus(64, "The selected drive contains current firmware as of this tool release.");
}
Status firmwareUpdateAvailable()
{
    return featureStatus(65, "Firmware update available for the selected Vorax SSD as of this tool release.");
}
Status unsupportedFirmware()
{
    // Codes 66 to 68 share the same support-address tail, built on each call from the brand
    // constant.
    return featureStatus(66, std::string("Your Vorax SSD has unsupported firmware. Please contact Vorax Customer "
                                         "Support for further assistance at the following website: ") +
                                 brand::SSD_SUPPORT_WEB_ADDRESS + ".");
}
Status preProductionFirmware()
{
    return featureStatus(67, std::string("Your Vorax SSD has pre-production firmware. Please contact Vorax Customer "
                                         "Support for further assistance at the following website: ") +
                                 brand::SSD_SUPPORT_WEB_ADDRESS + ".");
}
Status contactCustomerSupport()
{
    return featureStatus(
        68, std::string("Please contact Vorax Customer Support for further assistance at the following website: ") +
                brand::SSD_SUPPORT_WEB_ADDRESS + ".");
}
Status updateNotPossibleInThisOs()
{
    return featureStatus(
        69,
        std::string(
            "The firmware update process cannot be completed in Windows or Linux for this firmware. Please use the ") +
            brand::SEPARATE_UPDATE_TOOL_NAME + ".");
}
Status noKnownUpdate()
{
    return featureStatus(70, "No known update for SSD. If an update is expected, please contact your SSD Vendor "
                             "representative about firmware update for this drive.");
}
Status noFirmwareModuleFound()
{
    return featureStatus(71, "No firmware module found.");
}
Status noNamespaceIdGiven()
{
    return featureStatus(76, "No namespace ID given.");
}
Status driveContainsPartition()
{
    return featureStatus(94, "Selected Drive contains a partition. Remove all partitions to proceed.");
}
Status featureNotImplemented()
{
    // Not implemented (127) is distinct from not supported (34) and from
    // featureNotSupportedByDrive (3), and equality tells the three apart by code alone.
    return featureStatus(127, "Feature is not implemented.");
}
Status notSupportedWithCurrentDriver()
{
    return featureStatus(165, "This feature cannot be run with the current driver.");
}

Status failedToWriteToFile()
{
    return featureStatus(168, "Failed to write to file.");
}
Status invalidPpid()
{
    // The 24-character limit is only stated in the message; this function checks nothing.
    return featureStatus(169, "Invalid PPID. Max size is 24 characters");
}
Status failedToSetPpid()
{
    return featureStatus(170, "Failed to set PPID.");
}
Status nvmeResetFailed()
{
    return featureStatus(176, "NVMe Reset Failed.");
}

Status invalidAggregateThreshold()
{
    return featureStatus(201, "Invalid Aggregate threshold given.");
}

Status invalidAggregateTime()
{
    // Codes 201 to 203 group the aggregate-threshold outcomes.
    return featureStatus(202, "Invalid Aggregate Time given.");
}
Status failedToRetrieveAggregateData()
{
    return featureStatus(203, "Failed to retrieve Aggregate Data.");
}

Status invalidSectorSizeForMaxAddress()
{
    return featureStatus(210, "Invalid sector size for max address.");
}
Status updateBlockedByAcceleration()
{
    // Codes 236 and 237 both turn a request away and name an alternative in the message.
    return featureStatus(236, "Cannot perform firmware update on Lumora accelerated drive. Please disable Lumora "
                              "acceleration to enable update.");
}
Status maxAddressNotSupported()
{
    return featureStatus(237, "Max address command not supported on this drive, use namespace management instead.");
}
Status lbaResizeTooLarge()
{
    return featureStatus(243, "Requested LBA resize larger than maximum size of drive.");
}

Status invalidReadOnlyWriteThroughMode()
{
    return featureStatus(249, "Invalid read only/write through mode value given. Valid modes are 1 and 2.");
}
Status ocpCloudSpecNotSupported()
{
    return featureStatus(254, "Open Compute Project NVMe Cloud SSD Specification not supported on this drive.");
}
Status driveNoLongerSupported()
{
    // Code 272, with the article address appended from the brand constants.
    return featureStatus(272, std::string("This drive is no longer supported. See ") +
                                  brand::UNSUPPORTED_DRIVES_ARTICLE_ADDRESS + ".");
}
Status commitActionNotAllowedOnMsftDriver()
{
    // Code 273, the highest feature code returned here.
    return featureStatus(273, "Cannot directly specify commit action on MSFT NVMe driver.");
}

} // namespace qvk::core::status
