/*
 * Implements the drive feature's two commands. The constructor builds a job interface with its
 * jobs, device finders and extensions, and points the adapter extension at a library beside the
 * program when one is readable. getPaths declares a listing command with id 0 and a firmware load
 * with id 1. run dispatches on that id between two steps on the -log target: setupDebugLog
 * validates and opens the log before any job, and checkDebugLog turns a run that lost that log
 * into code 3. The silent flag set at the start of run decides whether refused firmware modules
 * and log failures are printed.
 */
#include "marlux/VoraxSSDFeature.h"

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <fstream>
#include <iostream>

#include "marlux/ToolConstants.h"
#include "marlux/ToolErrorResult.h"
#include "qvk/core/DeviceManager.h"
#include "qvk/core/Files.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/System.h"
#include "qvk/device_finder_extensions/win/device_finder_extension_csmi/DeviceFinderExtension_CSMI.h"
#include "qvk/device_finder_extensions/win/device_finder_extension_lsi/DeviceFinderExtension_LSI_Win.h"
#include "qvk/device_finder_extensions/win/device_finder_extension_nvme/DeviceFinderExtension_NVME.h"
#include "qvk/device_finders/win/device_finder_disk_drives/DeviceFinder_DiskDrives.h"
#include "qvk/device_finders/win/device_finder_nvdimm/DeviceFinder_NVDIMM.h"
#include "qvk/features/firmware_update/StoreModules.h"
#include "qvk/features/product_identifiers/product_identifiers_voraxssd/ProductIdentifier_VoraxSSD.h"
#include "qvk/interfaces/cli/cliframework/CliFrameworkConstants.h"
#include "qvk/interfaces/cli/cliframework/ErrorResult.h"
#include "qvk/interfaces/cli/cliframework/NotImplementedErrorResult.h"
#include "qvk/interfaces/qvki/interface/QVKInterface.h"
#include "qvk/interfaces/qvki/jobs/FirmwareActivateJob.h"
#include "qvk/interfaces/qvki/jobs/FirmwareUpdateJob.h"
#include "qvk/interfaces/qvki/jobs/VoraxSSDJob.h"

namespace marlux::voraxssd {

namespace {

namespace properties = qvk::core::properties;

constexpr char kFeatureName[] = "VoraxSSD";
constexpr char kListingJobName[] = "VoraxSSD";
// Loaded from the program's folder only when that file is readable; see the constructor.
constexpr char kAdapterLibraryName[] = "LSI.AdapterAPI.4.02.dll";
// Name under which the constructor fetches the registered adapter extension back from the device
// manager.
constexpr char kAdapterExtensionName[] = "LSI::Win";

// Keys of the eleven properties, in this order, stored in propertyKeys by the constructor.
std::vector<std::string> listedPropertyKeys()
{
    std::vector<std::string> keys;
    for (const qvk::core::Property& property :
         {properties::ModelNumber(), properties::SerialNumber(), properties::Firmware(),
          properties::FirmwareUpdateAvailable(), properties::ProductFamily(), properties::Index(),
          properties::DevicePath(), properties::Bootloader(), properties::DeviceStatus(),
          properties::MultiComponentDevice(), properties::StagedFirmware()}) {
        keys.push_back(property.getKey());
    }
    return keys;
}

// The adapter library beside the program; working it out also makes the program's folder
// the one shared libraries are searched in. Worked out on first use, not during static
// initialisation, where the platform layer's own state may not be built yet.
const std::string& adapterLibraryPath()
{
    static const std::string path = qvk::core::setDllDirectoryToModuleFolder() + kAdapterLibraryName;
    return path;
}

// An optional property of the load command whose value is required once the property is given.
cli::framework::CommandPart propertyPart(const std::string& name, const char* valueText, const char* description)
{
    return cli::framework::CommandPart{.name = name,
                                       .required = false,
                                       .valueText = valueText,
                                       .valueRequired = true,
                                       .description = description,
                                       .alias = "",
                                       .noValue = false};
}

// A flag taking no value, also accepted as "-p".
const cli::framework::CommandPart OPTION_ALLOW_POWER_TRANSITIONS{.name = "-AllowPowerTransitions",
                                                                 .required = false,
                                                                 .valueText = "",
                                                                 .valueRequired = false,
                                                                 .description = "Allow Host Power transition.",
                                                                 .alias = "-p",
                                                                 .noValue = true};

// A log file of this platform's paths whose name is portable. Anything there already must
// be a regular file: a pipe would hang the open, a device swallow or refuse the log.
bool isValidLogFile(const std::string& value)
{
    namespace fs = boost::filesystem;
    const fs::path path(value);
    boost::system::error_code error;
    const fs::path parent = path.parent_path();
    // A parent is checked only when one is written: "run.txt" has none and goes straight on, while
    // "logs/run.txt" is refused unless logs is a directory.
    if (!parent.empty() && !fs::is_directory(parent, error)) {
        return false;
    }
    // Errors land in error rather than throwing, and a path that does not exist yet passes this
    // step.
    const fs::file_status existing = fs::status(path, error);
    if (fs::exists(existing) && !fs::is_regular_file(existing)) {
        return false;
    }
    // The name part must be portable: "my log.txt" fails on its space, and a path ending in a
    // separator yields no usable name and is refused.
    const std::string file = path.filename().string();
    return file != "." && file != ".." && fs::portable_name(file);
}

} // namespace

VoraxSSDFeature::VoraxSSDFeature()
    : name(kFeatureName), propertyKeys(listedPropertyKeys()),
      storeModules(qvk::features::firmware_update::StoreModules::ofRun())
{
    // Logging is initialised before any job or device finder is built.
    qvk::core::initializeLogging();
    jobInterface = std::make_unique<qvk::interfaces::qvki::QVKInterface>(true);
    jobInterface->registerJob(qvk::interfaces::qvki::VoraxSSDJob());
    jobInterface->registerJob(qvk::interfaces::qvki::FirmwareUpdateJob());
    jobInterface->registerJob(qvk::interfaces::qvki::FirmwareActivateJob());

    qvk::core::DeviceManager& devices = jobInterface->getDeviceManager();
    // Identification is switched on, and the maker's product identifier is the only one added
    // here.
    devices.identifyDevices = true;
    devices.productIdentifiers.push_back(
        std::make_shared<qvk::features::product_identifiers::vorax_ssd::ProductIdentifier>());

    // Disk drive scan: USB drives are left out, IDE, SCSI and storage disks are accepted, logical
    // devices are scanned and storage spaces are checked.
    qvk::device_finders::disk_drives::DeviceFinder diskDrives;
    diskDrives.scanLogicalDevicesOption = 1;
    diskDrives.acceptUsb = 0;
    diskDrives.acceptIde = 1;
    diskDrives.acceptScsi = 1;
    diskDrives.acceptStorageDisk = 1;
    diskDrives.checkStorageSpaces = 1;
    devices.addDeviceFinder(diskDrives);
    devices.addDeviceFinder(qvk::device_finders::nvdimm::DeviceFinder());

    // The CSMI and adapter extensions are registered as temporaries; the adapter one is configured
    // later by fetching it back by name.
    devices.addDeviceFinderExtension(qvk::device_finder_extensions::csmi::DeviceFinderExtension());
    devices.addDeviceFinderExtension(qvk::device_finder_extensions::lsi::DeviceFinderExtension());
    // NVMe extension with two of its three access paths turned on.
    qvk::device_finder_extensions::nvme::DeviceFinderExtension nvme;
    nvme.tryPqvMmio = 1;
    nvme.tryMsftNvme = 1;
    nvme.tryMsft81Firmware = 0;
    devices.addDeviceFinderExtension(nvme);

    // When the library file is not readable, the adapter extension keeps whatever library paths it
    // had, and only a log line records it.
    const std::string& libraryPath = adapterLibraryPath();
    QVK_LOG_INFO << "DLL Path String: " << libraryPath;
    if (qvk::core::files::isReadable(libraryPath)) {
        QVK_LOG_INFO << "Valid LSI DLL path found!";
        const auto registered =
            std::dynamic_pointer_cast<qvk::device_finder_extensions::common::lsi::DeviceFinderExtension>(
                devices.getDeviceFinderExtension(kAdapterExtensionName));
        // The lookup or the cast can come back empty, in which case the readable library is handed
        // to no extension.
        if (registered) {
            registered->libraryPaths = {libraryPath};
        }
    } else {
        QVK_LOG_INFO << "LSI Adapter not initialized";
    }
}

VoraxSSDFeature::~VoraxSSDFeature() = default;

// The load command's description, passed to its spec in getPaths.
std::string VoraxSSDFeature::loadHelpText()
{
    return "Update the device's firmware. See the device's FirmwareUpdateAvailable property for any eligible "
           "updates\n"
           "By default no parameters are needed, it will automatically update the firmware on all drives that have "
           "update available in the package.\n"
           "Source option allows firmware to be updated directly by binary. Note: Source option must be used with "
           "caution.\n\n"
           "Examples:\n  marlux.exe  (Update the firmware if available)\n"
           "  marlux.exe show -voraxssd  (List the drives)\n"
           "  mralux.exe -log Logfile.txt (Update the firmware if available. Create a log file)\n"
           "  marlux.exe -silent  (Update the firmware if available. No output to screen)\n"
           "  mralux.exe -silent -log LogFile.txt  (Update the firmware if available. No outout to screen. Create a "
           "log file)";
}

std::vector<cli::framework::CommandSpec> VoraxSSDFeature::getPaths()
{
    using namespace cli::framework;
    // Ids 0 and 1 are the cases run switches on; changing one means changing both.
    CommandSpec show(0, "VoraxSSD", VERB_SHOW, "Get a list of Vorax SSDs attached to a system.");
    show.addOption(OPTION_HELP);
    show.addTarget(constants::TARGET_VORAXSSD);
    show.addTarget(constants::TARGET_LOG);

    // Load accepts the same two targets as show, plus its options and the three properties below.
    CommandSpec load(1, "FirmwareUpdate", VERB_LOAD, loadHelpText());
    load.addOption(OPTION_HELP);
    load.addOption(OPTION_FORCE);
    load.addOption(OPTION_SILENT);
    load.addOption(OPTION_SOURCE);
    load.addOption(OPTION_ALLOW_POWER_TRANSITIONS);
    load.addTarget(constants::TARGET_VORAXSSD);
    load.addTarget(constants::TARGET_LOG);
    load.addProperty(propertyPart("Slot", "'1|2|3|4|5|6|7'",
                                  "Supported data type: 'Slot' - Specify the firmware slot (NVMe only)."));
    load.addProperty(
        propertyPart("Action", "0|1|2|3", "Supported data type: 'Action - Specify the commit action (NVMe only)."));
    load.addProperty(propertyPart(properties::NoReset().getKey(), "true|false",
                                  "Do not reset after applying the firmware update (NVMe only)."));
    return {show, load};
}

VoraxSSDFeature::Result VoraxSSDFeature::run(const cli::framework::CommandSpec& spec,
                                             const cli::framework::ParsedCommand& parsed)
{
    // Set first so that reportRefusedModules and checkDebugLog see this run's -silent, not a
    // previous run's.
    silent = parsed.options.contains("-silent");
    // An invalid or unopenable log file ends the run before any job starts.
    if (Result refused = setupDebugLog(parsed)) {
        return refused;
    }
    Result result;
    switch (spec.id) {
    case 0:
        result = runGetPropertiesJob(kListingJobName, parsed);
        break;
    case 1:
        result = loadFirmware(parsed);
        break;
    default:
        // An unknown id returns at once, skipping the module report and the log check.
        return std::make_unique<cli::framework::NotImplementedErrorResult>(spec.id, name);
    }
    // Refused modules are reported after the job, whatever its result.
    reportRefusedModules();
    return checkDebugLog(parsed, std::move(result));
}

// Silent runs report nothing; otherwise each refusal the store recorded goes to standard error
// with its reason and file.
void VoraxSSDFeature::reportRefusedModules() const
{
    if (silent) {
        return;
    }
    for (const auto& refusal : storeModules->refusals()) {
        std::cerr << "Firmware module skipped, " << refusal.reason << ": " << refusal.file << std::endl;
    }
}

// Runs after the job and may amend or replace its result when the requested log failed.
VoraxSSDFeature::Result VoraxSSDFeature::checkDebugLog(const cli::framework::ParsedCommand& parsed, Result result)
{
    const auto given = parsed.targets.find(constants::TARGET_LOG_NAME);
    // Nothing changes unless a log file was asked for and the logging layer reports that it failed
    // during the run.
    if (given == parsed.targets.end() || given->second.empty() || !qvk::core::logFileFailed()) {
        return result;
    }
    // The command has run: its result stays, but a run that lost the log it was asked for
    // does not end as a success.
    const std::string text = "Debug LogFile could not be written: " + given->second;
    // With no result to amend, the failure becomes the result: a tool error with code 3.
    if (!result) {
        return std::make_unique<ToolErrorResult>(3, text);
    }
    if (!silent) {
        std::cerr << text << std::endl;
    }
    // Only a success is turned into 3; a failing code already set is kept, so the earlier cause is
    // not hidden.
    if (result->getErrorCode() == 0) {
        result->setErrorCode(3);
    }
    return result;
}

// Returns null to go on with the run, or an error result with code 3 that run returns unchanged.
VoraxSSDFeature::Result VoraxSSDFeature::setupDebugLog(const cli::framework::ParsedCommand& parsed)
{
    const auto given = parsed.targets.find(constants::TARGET_LOG_NAME);
    if (given == parsed.targets.end() || given->second.empty()) {
        return nullptr;
    }
    const std::string& value = given->second;
    const auto refused = [&value] {
        return std::make_unique<cli::framework::ErrorResult>(3, "Invalid debug LogFile given: " + value, "");
    };
    // Validation comes before logging is touched, so a refused name leaves any current log as it
    // was.
    if (!isValidLogFile(value)) {
        return refused();
    }
    qvk::core::initializeLogging();
    qvk::core::setLogSeverityFilter();
    qvk::core::setLoggingEnabled(true);
    // A log already being written is stopped first, so the new path and the overwrite mode set
    // below take effect on a fresh start.
    if (qvk::core::fileLoggingActive) {
        qvk::core::stopFileLogging();
    }
    qvk::core::logFilePath = value;
    qvk::core::logFileAppend = false;
    qvk::core::startFileLogging();
    // A log the user asked for and does not get is an error, not a silent success.
    if (!qvk::core::logFileStream || !qvk::core::logFileStream->is_open()) {
        // Stopped and disabled again, so the refusal leaves file logging off.
        qvk::core::stopFileLogging();
        qvk::core::setLoggingEnabled(false);
        return refused();
    }
    return nullptr;
}

} // namespace marlux::voraxssd
