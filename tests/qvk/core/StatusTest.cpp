/*
 * Tests for Status, a category, a code and a message. Equality looks only at category and code, so
 * two statuses with different wording still compare equal, and toString renders the three fields
 * as labelled lines. FACTORY_CASES pairs each listed status:: factory with the exact category,
 * code and text it must produce, and some of those texts include brand:: constants. Further tests
 * cover default construction, set and setMessage, the numbers behind StatusCategory, and what a
 * Status keeps after being moved from.
 */
#include "qvk/core/BrandTexts.h"
#include "qvk/core/Status.h"
#include "qvk/core/StatusCodes.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace qvk::core {
namespace {

// One expected outcome: a factory function and the category, code and full message of the Status
// it must return.
struct FactoryCase {
    // Factories take no arguments and return their Status by value, so a plain function pointer
    // can hold any of them.
    Status (*factory)();
    // In this table 0 is the core category and 10 the feature category, as the enum test below
    // fixes.
    int32_t category;
    // Codes repeat across categories (35 appears under both 0 and 10), and category 10 has two
    // rows with code 17, so only category and code together identify an outcome.
    int32_t code;
    // Where a brand constant is spliced in, the expected text is put together with std::string
    // concatenation, so the whole assembled message is compared.
    std::string message;
};

// Every fixed outcome as the code tables give it, transcribed apart from the
// factories so that a changed character in either shows up here.
const FactoryCase FACTORY_CASES[] = {
    {&status::completedSuccessfully, 0, 0, "Completed successfully."},
    {&status::notRun, 0, 1, "Not run."},
    {&status::hasPartitions, 0, 2, "Device has one or more partitions."},
    {&status::hasNoPartitions, 0, 3, "Device has no partitions."},
    {&status::unableToCheckPartitions, 0, 9, "Unable to check if partition exists on the selected device."},
    {&status::invalidDeviceId, 0, 7, "Provided device ID is invalid. Device could not be found."},
    {&status::requestOutOfBounds, 0, 14, "Request is out of bounds."},
    {&status::onlyBlockCommandsSupported, 0, 22,
     "Unsupported command. Only Block commands are supported by this CommandPath."},
    {&status::onlyNvmeCommandsSupported, 0, 24,
     "Unsupported command. Only NVMe commands are supported by this CommandPath."},
    {&status::nvmeCommandReportedProblem, 0, 25, "NVMe command reported a problem."},
    {&status::blockCommandQueued, 0, 26, "Block command has been queued successfully."},
    {&status::onlyFmiCommandsSupported, 0, 33,
     "Unsupported command. Only FMI commands are supported by this CommandPath."},
    {&status::commandSetNotSupported, 0, 35, "Device does not support this command set."},
    {&status::invalidArguments, 0, 36, "Invalid arguments."},
    {&status::commandNotSupportedByCommandPath, 0, 38, "The given command is not supported by this CommandPath."},
    {&status::unsupportedCnsValue, 0, 44,
     "Unsupported CNS value for NVMe Identify. The MSFT NVMe driver only supports Identify Namespace and Identify "
     "Controller."},
    {&status::unsupportedQueryPropertyCommand, 0, 45,
     "Unsupported command sent towards IOCTL_STORAGE_QUERY_PROPERTY. The only supported commands via this flow are "
     "Identify, Get Log Page, and Get Features."},
    {&status::notSupportedByMsftNvmeDriver, 0, 46,
     "The sent command is not supported by the MSFT NVMe driver. Consider using a different NVMe driver to pass down "
     "the command."},
    {&status::noProtocolResultData, 0, 48, "No protocol result data was returned from the driver."},
    {&status::unexpectedDataAmount, 0, 49, "The IO command passed, but did not return the expected amount of data."},
    {&status::fmiCommandReportedProblem, 0, 54, "FMI command reported a problem."},
    {&status::noMatchingConnection, 0, 57, "A matching connection is not available to send the given command."},
    {&status::notEnoughOutputData, 0, 66, "Not enough output data was given to process the command."},
    {&status::invalidTransferSize, 0, 75, "Invalid transfer size specified."},
    {&status::unsupportedSetPropertyCommand, 0, 90,
     "Unsupported command sent towards IOCTL_STORAGE_SET_PROPERTY. The only supported command via this flow is set "
     "feature."},
    {&status::ataSenseDataIncomplete, 0, 91,
     "ATA return Log Index and LBA Upper set to nonzero, failed to retrieve full format sense data"},
    {&status::ataSenseDataUnavailable, 0, 92,
     "ATA return Log Index set to zero and LBA Upper set to nonzero, full format sense data not available"},
    {&status::driveIsNotVoraxSsd, 10, 1, "Drive is not an Vorax SSD."},
    {&status::driveInDisableLogicalState, 10, 2, "Selected drive is in a disable logical state."},
    {&status::featureNotSupportedByDrive, 10, 3, "The selected drive does not support this feature."},
    {&status::invalidSmBusAddress, 10, 35, "Invalid SM Bus address."},
    {&status::noDeviceSelected, 10, 5, "No device selected."},
    {&status::cannotRunOnRaidVolume, 10, 11,
     "This feature cannot run on a RAID volume. Select a specific RAID member to run this feature."},
    {&status::cannotRunOnRaidMember, 10, 12, "This feature cannot run on a RAID member."},
    {&status::invalidFeatureId, 10, 17, "Invalid feature ID given."},
    {&status::useSetErrorInjection, 10, 17,
     "This feature ID cannot be used with the general Set Features command, use SetErrorInjection instead. "
     "(Brindor help name=SetErrorInjection)"},
    {&status::invalidPowerMode, 10, 18, "Invalid power mode given. Valid modes are 0 1 and 2."},
    {&status::invalidTemperatureThreshold, 10, 19, "Invalid temperature threshold given."},
    {&status::failedToRetrieveData, 10, 33, "Failed to retrieve data from selected device."},
    {&status::featureNotSupported, 10, 34, "Feature is not supported."},
    {&status::invalidProperty, 10, 36, "Invalid property specified."},
    {&status::noPropertiesSpecified, 10, 38, "No properties specified for this feature."},
    {&status::writeCacheNotSupported, 10, 48, "Drive does not support Write Cache."},
    {&status::failedToLoadFirmware, 10, 52, "Failed to load firmware."},
    {&status::firmwareUpdateFailed, 10, 53, "Firmware update failed."},
    {&status::failedReadingFile, 10, 54, "Failed reading a file necessary for the feature."},
    {&status::firmwareIsCurrent, 10, 64, "The selected drive contains current firmware as of this tool release."},
    {&status::firmwareUpdateAvailable, 10, 65,
     "Firmware update available for the selected Vorax SSD as of this tool release."},
    {&status::unsupportedFirmware, 10, 66,
     std::string("Your Vorax SSD has unsupported firmware. Please contact Vorax Customer Support for further "
                 "assistance at the following website: ") +
         brand::SSD_SUPPORT_WEB_ADDRESS + "."},
    {&status::preProductionFirmware, 10, 67,
     std::string("Your Vorax SSD has pre-production firmware. Please contact Vorax Customer Support for further "
                 "assistance at the following website: ") +
         brand::SSD_SUPPORT_WEB_ADDRESS + "."},
    {&status::contactCustomerSupport, 10, 68,
     std::string("Please contact Vorax Customer Support for further assistance at the following website: ") +
         brand::SSD_SUPPORT_WEB_ADDRESS + "."},
    {&status::updateNotPossibleInThisOs, 10, 69,
     std::string(
         "The firmware update process cannot be completed in Windows or Linux for this firmware. Please use the ") +
         brand::SEPARATE_UPDATE_TOOL_NAME + "."},
    {&status::noKnownUpdate, 10, 70,
     "No known update for SSD. If an update is expected, please contact your SSD Vendor representative about firmware "
     "update for this drive."},
    {&status::noFirmwareModuleFound, 10, 71, "No firmware module found."},
    {&status::noNamespaceIdGiven, 10, 76, "No namespace ID given."},
    {&status::driveContainsPartition, 10, 94, "Selected Drive contains a partition. Remove all partitions to proceed."},
    {&status::featureNotImplemented, 10, 127, "Feature is not implemented."},
    {&status::notSupportedWithCurrentDriver, 10, 165, "This feature cannot be run with the current driver."},
    {&status::failedToWriteToFile, 10, 168, "Failed to write to file."},
    {&status::invalidPpid, 10, 169, "Invalid PPID. Max size is 24 characters"},
    {&status::failedToSetPpid, 10, 170, "Failed to set PPID."},
    {&status::nvmeResetFailed, 10, 176, "NVMe Reset Failed."},
    {&status::invalidAggregateThreshold, 10, 201, "Invalid Aggregate threshold given."},
    {&status::invalidAggregateTime, 10, 202, "Invalid Aggregate Time given."},
    {&status::failedToRetrieveAggregateData, 10, 203, "Failed to retrieve Aggregate Data."},
    {&status::invalidSectorSizeForMaxAddress, 10, 210, "Invalid sector size for max address."},
    {&status::updateBlockedByAcceleration, 10, 236,
     "Cannot perform firmware update on Lumora accelerated drive. Please disable Lumora acceleration to enable "
     "update."},
    {&status::maxAddressNotSupported, 10, 237,
     "Max address command not supported on this drive, use namespace management instead."},
    {&status::lbaResizeTooLarge, 10, 243, "Requested LBA resize larger than maximum size of drive."},
    {&status::invalidReadOnlyWriteThroughMode, 10, 249,
     "Invalid read only/write through mode value given. Valid modes are 1 and 2."},
    {&status::ocpCloudSpecNotSupported, 10, 254,
     "Open Compute Project NVMe Cloud SSD Specification not supported on this drive."},
    {&status::driveNoLongerSupported, 10, 272,
     std::string("This drive is no longer supported. See ") + brand::UNSUPPORTED_DRIVES_ARTICLE_ADDRESS + "."},
    {&status::commitActionNotAllowedOnMsftDriver, 10, 273,
     "Cannot directly specify commit action on MSFT NVMe driver."},
};

TEST(StatusFactoryTest, EveryFactoryBuildsItsRow)
{
    // Each row is checked three ways: its fields match exactly, it equals a Status with the same
    // category and code but other text, and it differs once only the category changes.
    for (const auto& row : FACTORY_CASES) {
        const Status status = row.factory();
        // The message names the failing row, since factory pointers print as bare addresses.
        SCOPED_TRACE(row.message);
        EXPECT_EQ(status.category(), row.category);
        EXPECT_EQ(status.code(), row.code);
        EXPECT_EQ(status.message(), row.message);
        // Callers test outcomes by equality with a factory's result, whatever the wording.
        EXPECT_EQ(status, Status(row.category, row.code, "other wording"));
        EXPECT_NE(status, Status(row.category + 1, row.code, row.message));
    }
}

TEST(StatusFactoryTest, InventedTextsNameNoRealSite)
{
    // Only these two address constants are checked, and each must contain ".example/" somewhere in
    // its text.
    for (const char* address : {brand::SSD_SUPPORT_WEB_ADDRESS, brand::UNSUPPORTED_DRIVES_ARTICLE_ADDRESS}) {
        EXPECT_NE(std::string(address).find(".example/"), std::string::npos) << address;
    }
}

TEST(StatusTest, DefaultIsSuccessAndRendersThreeLines)
{
    const Status status;
    // A default Status has category 0 and code 0 and so equals the success factory's result.
    EXPECT_EQ(status, status::completedSuccessfully());
    EXPECT_EQ(status.message(), "Completed successfully.");
    // The three lines are joined with '\n', and no newline follows the message.
    EXPECT_EQ(status.toString(), "Category: 0\nCode: 0\nMessage: Completed successfully.");
}

TEST(StatusTest, TextForm)
{
    const struct {
        Status status;
        std::string text;
    } cases[] = {
        {Status(27, -1, "Unrecognized status code value."),
         "Category: 27\nCode: -1\nMessage: Unrecognized status code value."},
        {status::invalidPpid(), "Category: 10\nCode: 169\nMessage: Invalid PPID. Max size is 24 characters"},
        {status::ataSenseDataUnavailable(),
         "Category: 0\nCode: 92\nMessage: ATA return Log Index set to zero and LBA Upper set to "
         "nonzero, full format sense data not available"},
        {Status(-2147483647 - 1, 7, ""), "Category: -2147483648\nCode: 7\nMessage: "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.status.toString(), c.text);
    }
}

TEST(StatusTest, IdentityIsCategoryAndCode)
{
    // The two-argument form takes a code and a message and gives category 0, so it equals the (0,
    // 35) outcome but not the (10, 35) one.
    EXPECT_EQ(Status(35, "Device does not support this command set."), status::commandSetNotSupported());
    EXPECT_NE(Status(10, 35, "Invalid SM Bus address."), status::commandSetNotSupported());
    // Entirely different wording with the same category and code still compares equal.
    EXPECT_EQ(Status(10, 237, "Cannot create a namespace with a capacity larger than it's size."),
              status::maxAddressNotSupported());
    EXPECT_EQ(Status(10, 273, "Reset cannot be skipped when doing a multistage firmware update."),
              status::commitActionNotAllowedOnMsftDriver());
    // Category and code are compared one by one, so swapping the values 0 and 1 between them does
    // not match.
    EXPECT_NE(Status(0, 1, "x"), Status(1, 0, "x"));
}

TEST(StatusTest, SetAndSetMessage)
{
    Status status;
    // set overwrites all three fields in one call.
    status.set(22, 6, "Invalid Firmware Slot.");
    EXPECT_EQ(status.category(), 22);
    EXPECT_EQ(status.code(), 6);
    EXPECT_EQ(status.message(), "Invalid Firmware Slot.");
    // setMessage changes only the text; the status still equals (22, 6) whatever its message says.
    status.setMessage("reworded");
    EXPECT_EQ(status, Status(22, 6, ""));
    EXPECT_EQ(status.message(), "reworded");
}

// The category numbers are a contract with the XML responses and the tool's output;
// transcribed apart from the enum.
TEST(StatusTest, NamedCategoriesKeepTheirNumbers)
{
    // The numbers skip 8, 9, 12 and 15 to 21, so no value can be inferred from its place in the
    // list.
    const struct {
        StatusCategory category;
        int32_t number;
    } cases[] = {
        {StatusCategory::core, 0},
        {StatusCategory::systemError, 1},
        {StatusCategory::csmiReturnCode, 2},
        {StatusCategory::nvmeDriverReturnCode, 3},
        {StatusCategory::raidDriverReturnCode, 4},
        {StatusCategory::smartDriverError, 5},
        {StatusCategory::lsiLibrary, 6},
        {StatusCategory::scsiStatus, 7},
        {StatusCategory::feature, 10},
        {StatusCategory::jobInterface, 11},
        {StatusCategory::storageProtocolStatus, 13},
        {StatusCategory::tcgSecurity, 14},
        {StatusCategory::nvmeCommandSpecific, 22},
        {StatusCategory::nvmeGeneric, 23},
        {StatusCategory::nvmeMedia, 24},
        {StatusCategory::nvmePath, 25},
        {StatusCategory::nvdimmDsmStatus, 26},
        {StatusCategory::fmiMailbox, 27},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        // Both the constructor and set accept the enum and store its number, so each result equals
        // a Status built from the plain integer.
        const Status built(c.category, 5, "built");
        EXPECT_EQ(built.category(), c.number);
        EXPECT_EQ(built, Status(c.number, 5, "other"));
        Status set;
        set.set(c.category, 5, "set");
        // Equality ignores the differing messages "built" and "set"; the next check confirms that
        // set stored its own text.
        EXPECT_EQ(set, built);
        EXPECT_EQ(set.message(), "set");
    }
}

TEST(StatusTest, MovedFromKeepsCodeAndCategoryOnly)
{
    Status source = status::invalidPpid();
    // Moving copies category and code but takes the message, so the source still equals the new
    // status while its message becomes empty.
    const Status moved(std::move(source));
    EXPECT_EQ(source, moved); // NOLINT(bugprone-use-after-move): the contract under test
    EXPECT_EQ(source.message(), "");
    EXPECT_EQ(moved.message(), "Invalid PPID. Max size is 24 characters");

    Status assignedFrom = status::notRun();
    Status target;
    // Move assignment behaves the same way: target takes the text, and assignedFrom keeps its
    // identity as the not-run outcome but with an empty message.
    target = std::move(assignedFrom);
    EXPECT_EQ(assignedFrom, status::notRun()); // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(assignedFrom.message(), "");
    EXPECT_EQ(target.message(), "Not run.");
}

} // namespace
} // namespace qvk::core
