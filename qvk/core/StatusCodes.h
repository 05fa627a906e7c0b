#pragma once

#include "qvk/core/Status.h"

// One factory per fixed outcome; each call builds a fresh status.
namespace qvk::core::status {

// Core library, command paths, identifiers (category 0).
Status completedSuccessfully();
// Whether status has completedSuccessfully()'s category and code.
bool succeeded(const Status& status);
Status notRun();
// A device's or connection's partition test. Only hasNoPartitions() clears a drive
// for an operation that needs it unpartitioned: an unanswered test is no "no".
Status hasPartitions();
Status hasNoPartitions();
Status unableToCheckPartitions();
Status invalidDeviceId();
Status requestOutOfBounds();
Status onlyBlockCommandsSupported();
Status onlyNvmeCommandsSupported();
Status nvmeCommandReportedProblem();
Status blockCommandQueued();
Status onlyFmiCommandsSupported();
Status commandSetNotSupported();
Status invalidArguments();
Status commandNotSupportedByCommandPath();
Status unsupportedCnsValue();
Status unsupportedQueryPropertyCommand();
Status notSupportedByMsftNvmeDriver();
Status noProtocolResultData();
Status unexpectedDataAmount();
Status fmiCommandReportedProblem();
Status noMatchingConnection();
Status notEnoughOutputData();
Status invalidTransferSize();
Status unsupportedSetPropertyCommand();
Status ataSenseDataIncomplete();
Status ataSenseDataUnavailable();

// Device features, jobs, firmware update and the tool (category 10).
Status driveIsNotVoraxSsd();
Status driveInDisableLogicalState();
Status featureNotSupportedByDrive();
Status invalidSmBusAddress();
Status noDeviceSelected();
Status cannotRunOnRaidVolume();
Status cannotRunOnRaidMember();
Status invalidFeatureId();
Status useSetErrorInjection();
Status invalidPowerMode();
Status invalidTemperatureThreshold();
Status failedToRetrieveData();
Status featureNotSupported();
Status invalidProperty();
Status noPropertiesSpecified();
Status writeCacheNotSupported();
Status failedToLoadFirmware();
Status firmwareUpdateFailed();
Status failedReadingFile();
Status firmwareIsCurrent();
Status firmwareUpdateAvailable();
Status unsupportedFirmware();
Status preProductionFirmware();
Status contactCustomerSupport();
Status updateNotPossibleInThisOs();
Status noKnownUpdate();
Status noFirmwareModuleFound();
Status noNamespaceIdGiven();
Status driveContainsPartition();
Status featureNotImplemented();
Status notSupportedWithCurrentDriver();
Status failedToWriteToFile();
Status invalidPpid();
Status failedToSetPpid();
Status nvmeResetFailed();
Status invalidAggregateThreshold();
Status invalidAggregateTime();
Status failedToRetrieveAggregateData();
Status invalidSectorSizeForMaxAddress();
Status updateBlockedByAcceleration();
Status maxAddressNotSupported();
Status lbaResizeTooLarge();
Status invalidReadOnlyWriteThroughMode();
Status ocpCloudSpecNotSupported();
Status driveNoLongerSupported();
Status commitActionNotAllowedOnMsftDriver();

} // namespace qvk::core::status
