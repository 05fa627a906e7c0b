#include "qvk/features/firmware_update/FirmwareUpdate.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/win32/Synch.h"
#include "platform/win32/SystemInfo.h"
#include "qvk/core/Device.h"
#include "qvk/core/Files.h"
#include "qvk/core/Logging.h"
#include "qvk/core/ProductConstants.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/Strings.h"
#include "qvk/core/System.h"
#include "qvk/core/SystemBusyGuard.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/features/firmware_update/FirmwareUpdateSupport.h"
#include "qvk/features/firmware_update/SendFirmware.h"
#include "qvk/features/firmware_update/SenderChoice.h"
#include "qvk/features/firmware_update/StoreModules.h"
#include "qvk/features/product_identifiers/ProductLists.h"

namespace qvk::features::firmware_update {

namespace {

namespace properties = core::properties;
namespace status = core::status;
namespace lists = product_identifiers::product_lists;

constexpr std::uint64_t kLargestImageFile = 0xA00000; // 10,485,760 bytes
constexpr std::int32_t kStageTimeoutSeconds = 20;
// A drive may still be starting the firmware it was just given: after an activation, an
// identification that reads no revision is repeated after 1, 2, 4 and 8 s, then every
// 16 s, for as long as the drive says that activation may take, never for less than 31 s.
constexpr DWORD firstReidentifyPauseMilliseconds = 1000;
constexpr DWORD longestReidentifyPauseMilliseconds = 16'000;
constexpr std::chrono::milliseconds shortestActivationWait{31'000};
// Where the drive gives no time for the activation it ran (ATA, SCSI and NVDIMM drives have
// no field for it; an NVMe controller's MTFA bounds only an activation without a reset, not
// one by a reset): the tool's own bound, long enough for a drive that rebuilds its tables
// while it starts new firmware, short enough that the operator learns within minutes that
// it did not come back.
constexpr std::chrono::milliseconds unannouncedActivationWait{200'000};

// activationTime: the drive's MTFA, none where it gives none.
ULONGLONG activationWaitMilliseconds(ActivationWait activation,
                                     const std::optional<std::chrono::milliseconds>& activationTime)
{
    std::chrono::milliseconds wait = unannouncedActivationWait;
    if (activationTime && activation == ActivationWait::WithoutReset) {
        wait = std::max(shortestActivationWait, *activationTime);
    } else if (activationTime && activation == ActivationWait::ResetAfterWithoutReset) {
        wait = std::max(unannouncedActivationWait, *activationTime);
    }
    return static_cast<ULONGLONG>(wait.count());
}

// What the sender's last stage put its image to work with. Only a drive that was put to its
// new firmware may be starting it: one that failed before that step is no drive to wait for.
ActivationWait activationOf(const SendFirmware& sender)
{
    if (!sender.activatesImage() || !sender.reachedActivation()) {
        return ActivationWait::None;
    }
    if (!sender.activatedWithoutReset()) {
        return ActivationWait::Unannounced;
    }
    return sender.resetAfterActivation() ? ActivationWait::ResetAfterWithoutReset : ActivationWait::WithoutReset;
}

bool isSuccess(const core::Status& result)
{
    return result == status::completedSuccessfully();
}

bool equalsAny(const std::string& text, std::span<const std::string_view> names, bool ignoreCase)
{
    return std::any_of(names.begin(), names.end(), [&](std::string_view name) {
        return core::strings::equals(text, std::string(name), ignoreCase);
    });
}

core::Status imageFileTooLarge()
{
    return core::Status(core::StatusCategory::feature, 223, "Provided firmware binary is too large.");
}

core::Status resetNeededForStages()
{
    return core::Status(core::StatusCategory::feature, 273,
                        "Reset cannot be skipped when doing a multistage firmware update.");
}

core::Status securityBlocksUpdate()
{
    return core::Status(core::StatusCategory::feature, 15,
                        "The firmware cannot be updated on the selected drive because ATA security is enabled. "
                        "Consider turning off ATA security before updating the firmware with the tool.");
}

// The drive took some stages, but could not go on to the next (why, as "then ..."): no
// reboot brings up the revision asked for.
core::Status stagesLeft(std::int32_t sent, std::int32_t stageCount, const std::string& why)
{
    return core::Status(core::StatusCategory::feature, status::firmwareUpdateFailed().code(),
                        "Firmware update incomplete: " + std::to_string(sent) + " of " + std::to_string(stageCount) +
                            " firmware stages were sent, then " + why +
                            ". Please reboot the system and run the firmware update again.");
}

core::Status stagesLeftAfterFailedReset(std::int32_t sent, std::int32_t stageCount)
{
    return stagesLeft(sent, stageCount, "the drive could not be reset for the next");
}

// A stage's image did not run before the next would have replaced it.
core::Status stagesLeftNotRunning(std::int32_t sent, std::int32_t stageCount)
{
    return stagesLeft(sent, stageCount, "the drive still ran its previous firmware, so the next stage was not sent");
}

// The drive was given its new firmware and put to running it, and still reports the one
// before.
core::Status driveKeptItsRevision(const std::string& revision)
{
    return core::Status(core::StatusCategory::feature, status::firmwareUpdateFailed().code(),
                        "Firmware update failed: the drive still runs " + revision +
                            " after the new firmware was activated; it refused or reverted the image.");
}

// A memory module that still runs its old revision and whose firmware log, where it reports
// an image staged for its next power cycle, could not be read: the tool saw no refusal, only
// no image reported staged.
core::Status stagedImageUnreported(const std::string& revision)
{
    return core::Status(core::StatusCategory::feature, status::firmwareUpdateFailed().code(),
                        "Firmware update failed: the drive still runs " + revision +
                            " and did not report the new firmware as staged; its firmware log could not be read.");
}

// A revision as drives pad it: white space of every kind around it (blanks, tabs, line
// ends) does not count, and a revision of nothing else is none.
std::string_view revisionText(std::string_view revision)
{
    constexpr std::string_view whiteSpace = " \t\n\v\f\r";
    const auto first = revision.find_first_not_of(whiteSpace);
    if (first == std::string_view::npos) {
        return {};
    }
    return revision.substr(first, revision.find_last_not_of(whiteSpace) - first + 1);
}

bool sameRevision(std::string_view a, std::string_view b)
{
    return core::strings::equals(revisionText(a), revisionText(b), true);
}

// What the store module named for the update: the revision it brings ("Destination"),
// blanks around it aside; empty when it named none, as with an image file.
struct NamedRevision {
    std::string_view revision;

    bool given() const { return !revision.empty(); }
    // The drive now runs the revision named, which it did not run before: it took the stage.
    bool runs(const std::string& before, const std::string& after) const
    {
        return given() && sameRevision(after, revision) && !sameRevision(before, revision);
    }
    // The store asked for the revision the drive runs, and the drive still runs it.
    bool reflashed(const std::string& before, const std::string& after) const
    {
        return given() && sameRevision(before, revision) && sameRevision(after, revision);
    }
    // The store named another revision than the drive ran, and the drive still runs its own.
    bool kept(const std::string& before, const std::string& after) const
    {
        return given() && !sameRevision(before, revision) && sameRevision(after, before);
    }
};

// The success of a product that runs its new firmware from the next power cycle: it names
// the revision staged only as the drive itself reported it, and none where it reported
// none. The store module's word is no report of the drive's: the image it sent may be of
// another revision, or one the drive refused or will not run at its power cycle.
std::string stagedFirmwareMessage(std::string_view reported)
{
    const std::string_view revision = revisionText(reported);
    const std::string staged =
        revision.empty() ? std::string() : "Staged firmware revision " + std::string(revision) + ". ";
    return "Firmware updated successfully. " + staged + "Please power cycle the system to apply the staged firmware.";
}

// A stage the drive took: the drive now runs the revision the store named, the sender says
// so, or the drive now reports another revision of the same shape. A download that
// activated the image must also show in the revision, unless the store asked for the one
// the drive ran: a drive that still reports the old one refused it.
bool stagePassed(const core::Status& result, const std::string& before, const std::string& after,
                 bool activatedWithDownload, const NamedRevision& named)
{
    if (named.runs(before, after)) {
        return true;
    }
    if (isSuccess(result)) {
        return !activatedWithDownload || after != before || named.reflashed(before, after);
    }
    return after.size() == before.size() && after != before;
}

// A failed stage: on a drive whose ATA security is on, that is what the operator must
// deal with first, whatever else went wrong.
core::Status failedStage(const core::Device& device, core::Status failure)
{
    return device.getBool(properties::SecurityEnabled()) ? securityBlocksUpdate() : std::move(failure);
}

} // namespace

FirmwareUpdate::FirmwareUpdate(std::shared_ptr<core::Device> device, const core::PropertyMap& parameters)
    : FirmwareUpdate(std::move(device), parameters, nullptr)
{}

FirmwareUpdate::FirmwareUpdate(std::shared_ptr<core::Device> device, const core::PropertyMap& parameters,
                               std::shared_ptr<StoreModules> modules, Gathering gathering)
    : device(std::move(device)), gathering(gathering), storeModules(std::move(modules))
{
    this->parameters = parameters;
    setSendFWObject();
    initialize();
}

FirmwareUpdate::~FirmwareUpdate() = default;

void FirmwareUpdate::setSendFWObject()
{
    QVK_SCOPE_TRACE();
    sender.reset();
    SenderChoice choice = chooseSender(device, parameters);
    if (choice.sender) {
        QVK_LOG_INFO << choice.protocolLine;
        sender = std::move(choice.sender);
    }
}

void FirmwareUpdate::initialize()
{
    mappingAttributes = std::make_unique<core::PropertyMap>();
    mappingAttributes->setUint64(properties::Status(), status::noFirmwareModuleFound().code());
    if (parameters.contains(properties::FirmwareFile())) {
        binarySource = BinarySource::File;
    }
    if (parameters.contains(properties::FirmwareBinaryPayloads())) {
        binarySource = BinarySource::Payloads;
    }
    if (gathering == Gathering::MappingOnly && binarySource != BinarySource::Modules) {
        return; // only the store has a mapping
    }
    switch (binarySource) {
    case BinarySource::Modules:
        loadFromModules(QVK_LOG_SITE());
        break;
    case BinarySource::File:
        loadFromFile(QVK_LOG_SITE());
        break;
    case BinarySource::Payloads:
        firmwareBinaries = parameters.getPayloadList(properties::FirmwareBinaryPayloads());
        break;
    }
}

void FirmwareUpdate::loadFromModules(const core::LogSite& site)
{
    const std::vector<std::string> folders = moduleFolders(
        core::setDllDirectoryToModuleFolder(), parameters.getStringVector(properties::AdditionalModuleDirs()));
    const bool ownModules = !storeModules;
    if (ownModules) {
        storeModules = std::make_shared<StoreModules>();
    }
    std::shared_ptr<connections::dll::Connection> chosen = setAttributesFromModule(folders);
    if (gathering == Gathering::Everything &&
        mappingAttributes->getInt32(properties::Status()) != status::noFirmwareModuleFound().code()) {
        for (const std::string& packageName : mappingAttributes->getStringVector(properties::Package())) {
            QVK_LOG_AT(site, info) << "Reading firmware binary: " << packageName;
            core::Payload image = getTargetFirmwareFromModules(packageName, chosen);
            QVK_LOG_AT(site, info) << "FW Binary size = " << image.size();
            firmwareBinaries.push_back(image);
        }
    }
    // The images are copies in our own buffers: the library may go, unless the run keeps it.
    chosen.reset();
    if (ownModules) {
        storeModules.reset();
    }
}

void FirmwareUpdate::loadFromFile(const core::LogSite& site)
{
    const std::string path = parameters.getString(properties::FirmwareFile());
    QVK_LOG_AT(site, info) << "Loading firmware binary from file: " << path;
    // The size decides before a byte is read, so an oversized file is never pulled into memory.
    std::error_code error;
    const std::optional<std::filesystem::path> file = core::files::pathOfAnsi(path);
    const std::uintmax_t size = file ? std::filesystem::file_size(*file, error) : 0;
    if (file && !error && size > kLargestImageFile) {
        QVK_LOG_AT(site, error) << "Firmware binary of " << size << " bytes is larger than " << kLargestImageFile
                                << " bytes.";
        fileTooLarge = true;
        return;
    }
    core::Payload image = core::files::readFile(path);
    if (image.data() != nullptr) {
        QVK_LOG_AT(site, debug) << "Successfully loaded firmware binary.";
        firmwareBinaries.push_back(image);
    } else {
        QVK_LOG_AT(site, debug) << "Failed to load firmware binary.";
    }
}

core::Status FirmwareUpdate::canRun()
{
    QVK_SCOPE_TRACE();
    core::Status result = status::completedSuccessfully();
    const bool vsx = device->getBool(properties::IsCommandPathNVMeVSX());
    const std::string driverVersion = device->getString(properties::DriverVersion());
    const bool oldDriver = core::isVersionLowerThanThreshold(driverVersion);
    if (vsx) {
        logVsxVersion(QVK_LOG_SITE(), driverVersion, oldDriver);
    }
    const std::int32_t mappingStatus = mappingAttributes->getInt32(properties::Status());
    const bool actionOrSlotGiven =
        parameters.contains(properties::CommitAction()) || parameters.contains(properties::FirmwareSlot());
    const bool fromFile = binarySource == BinarySource::File;

    if (device->getBool(properties::RAID())) {
        result = status::cannotRunOnRaidVolume();
    } else if (!device->getBool(properties::Vorax())) {
        result = status::driveIsNotVoraxSsd();
    } else if (device->getBool(properties::IsCommandPathNVMeMSFT()) &&
               parameters.contains(properties::CommitAction())) {
        result = status::commitActionNotAllowedOnMsftDriver();
    } else if (!device->getString(properties::ErrorString()).empty()) {
        result = status::driveInDisableLogicalState();
    } else if (std::optional<core::Status> refusal = mappingVerdict(mappingStatus)) {
        result = *refusal;
    } else if (fromFile && firmwareBinaries.empty() && !fileTooLarge) {
        result = status::failedToLoadFirmware();
    } else if (fromFile && (fileTooLarge || firmwareBinaries.front().size() > kLargestImageFile)) {
        result = imageFileTooLarge();
    } else if (firmwareBinaries.empty() && mappingStatus == status::noFirmwareModuleFound().code() &&
               !actionOrSlotGiven) {
        result = status::noFirmwareModuleFound();
    } else if (vsx && oldDriver && device->getBool(properties::RAIDMember()) &&
               device->getBool(properties::MultiComponentDevice())) {
        result = status::updateBlockedByAcceleration();
    } else if (firmwareBinaries.size() > 1 &&
               (parameters.getBool(properties::NoReset()) || (sender && !sender->activatesImage()))) {
        // Each stage's image must run, and be seen running, before the next one goes.
        result = resetNeededForStages();
    } else if (!sender) {
        result = status::commandSetNotSupported();
    } else {
        result = sender->canRun();
    }
    recordStatus(result).ignore(); // the result is returned below
    QVK_LOG_INFO << "Status: " << result.toString();
    return result;
}

core::Status FirmwareUpdate::getUpdateStatus()
{
    if (!device->getBool(properties::Vorax())) {
        return status::driveIsNotVoraxSsd();
    }
    const std::uint64_t mappingStatus = mappingAttributes->getUint64(properties::Status());
    if (mappingStatus == static_cast<std::uint64_t>(status::firmwareUpdateAvailable().code())) {
        return status::firmwareUpdateAvailable();
    }
    if (mappingStatus <= 0x7FFFFFFF) {
        if (std::optional<core::Status> verdict = mappingVerdict(static_cast<std::int32_t>(mappingStatus))) {
            return *verdict;
        }
    }
    if (parameters.getString(properties::FirmwareFile()).empty() &&
        mappingStatus == static_cast<std::uint64_t>(status::noFirmwareModuleFound().code())) {
        return status::noFirmwareModuleFound();
    }
    return status::firmwareIsCurrent();
}

core::Status FirmwareUpdate::updateFirmware()
{
    QVK_SCOPE_TRACE();
    core::Status result = canRun();
    if (isSuccess(result)) {
        if (parameters.contains(properties::AllowPowerTransitions())) {
            result = updateFirmwareBinaries();
        } else {
            const core::SystemBusyGuard busy;
            result = updateFirmwareBinaries();
        }
    }
    if (isSuccess(result) &&
        equalsAny(device->getString(properties::Product()), lists::stagedFirmwareProducts, false)) {
        result.setMessage(stagedFirmwareMessage(device->getString(properties::StagedFirmware())));
    }
    if (isSuccess(result) && mappingAttributes->contains(properties::CustomMessage())) {
        result.setMessage(mappingAttributes->getString(properties::CustomMessage()));
    }
    return recordStatus(result);
}

core::Status FirmwareUpdate::updateFirmwareBinaries()
{
    QVK_SCOPE_TRACE();
    core::Status result = status::completedSuccessfully();
    sender->hookContext = hookContext;
    sender->progressHook = progressHook;
    sender->statusHook = statusHook;
    sender->cancelQuery = cancelQuery;
    QVK_LOG_INFO << "Retrieving firmware data.";
    const auto stageCount = static_cast<std::int32_t>(firmwareBinaries.size());
    bool resetSkipped = false;
    std::int32_t stagesSent = 0;
    // Every stage is judged against a revision the drive itself reported: the first from
    // the identification the drive was found with, the others from the one after the stage
    // before (a run whose identification fails ends there).
    std::string revisionBefore = device->getString(properties::Firmware());
    const std::string destination = mappingAttributes->getString(properties::Destination());
    const NamedRevision named{revisionText(destination)};
    for (std::int32_t stage = 0; stage < stageCount; ++stage) {
        const auto progress = [&](std::int32_t position) {
            setProgress(static_cast<std::uint8_t>((stage * 100 + position) / stageCount));
        };
        progress(5);
        sender->firmwareBinary = firmwareBinaries[static_cast<std::size_t>(stage)];
        {
            // Each path gets its own time-out back, not the first path's rounded value.
            const core::Device::TimeoutScope stageTimeout(*device, kStageTimeoutSeconds);
            result = sender->sendFirmware(stage, stageCount);
        }
        QVK_LOG_INFO << "Finished sending data.";
        progress(90);
        QVK_LOG_DEBUG << "Re-identifying the drive.";
        const ActivationWait activation = activationOf(*sender);
        const bool activated = activation != ActivationWait::None;
        const bool answered = reidentify(activation);
        progress(93);
        const std::string revisionAfter = device->getString(properties::Firmware());
        const bool last = stage + 1 == stageCount;
        if (!answered) {
            QVK_LOG_ERROR << "Failed to update the firmware.";
            QVK_LOG_ERROR << "The drive did not answer its identification after stage " << stage + 1 << " of "
                          << stageCount << ". Sender status: " << result.toString();
            result = failedStage(*device, activated ? driveSilentAfterActivation() : status::firmwareUpdateFailed());
            break;
        }
        // Every stage is judged by the revision it left, unless its image waits, or may wait,
        // in its slot: where the tool's reset after the commit is the activation (the maker's
        // driver), one that was refused or failed before it went out leaves the image there
        // for the reboot the run asks for, and one whose answer was lost may (the controller
        // may have reset, which the tool cannot tell); the old revision the drive still runs
        // tells nothing of it. Where the commit was the activation, the image ran whatever
        // became of a reset after it: the stage is judged as the commit left it, the failed
        // reset counted as the commit's success, which it was, as the tool resets only after
        // a commit that succeeded.
        const bool resetFailed = result == status::nvmeResetFailed();
        const bool mayWaitInItsSlot = resetFailed && !sender->commitWasActivation();
        if (!mayWaitInItsSlot) {
            const core::Status asCommitted = resetFailed ? status::completedSuccessfully() : result;
            if (!stagePassed(asCommitted, revisionBefore, revisionAfter, sender->activatesWithDownload(), named)) {
                QVK_LOG_ERROR << "Failed to update the firmware.";
                if (isSuccess(asCommitted)) {
                    QVK_LOG_ERROR << "The drive still runs " << revisionAfter << " after a download that activates.";
                }
                QVK_LOG_ERROR << "Sender status: " << result.toString();
                result = failedStage(*device, status::firmwareUpdateFailed());
                break;
            }
            // A stage's image must run before the next replaces it: the next one may need it,
            // and an image staged for a later power cycle would be thrown away.
            if (!last && sameRevision(revisionAfter, revisionBefore)) {
                QVK_LOG_ERROR << "Failed to update the firmware.";
                QVK_LOG_ERROR << "The drive still runs " << revisionAfter << " after stage " << stage + 1 << " of "
                              << stageCount << "; the stages after it were not sent.";
                result = failedStage(*device, stagesLeftNotRunning(stage + 1, stageCount));
                break;
            }
            if (last && keptItsRevision(named.revision, revisionBefore, revisionAfter)) {
                // A memory module reports an image staged in its firmware log: an
                // identification whose log read failed leaves no staged revision, not an
                // empty one (reidentify drops the one from before).
                const bool logUnread = device->supportsCommandSet(constants::COMMAND_SET_FMI) &&
                                       !device->properties.contains(properties::StagedFirmware());
                QVK_LOG_ERROR << "Failed to update the firmware.";
                if (logUnread) {
                    QVK_LOG_ERROR << "The drive still runs " << revisionAfter << " and did not report its new firmware "
                                  << destination << " as staged; its firmware log could not be read.";
                } else {
                    QVK_LOG_ERROR << "The drive still runs " << revisionAfter << " after its new firmware "
                                  << destination << " was activated.";
                }
                const std::string running(revisionText(revisionAfter));
                result =
                    failedStage(*device, logUnread ? stagedImageUnreported(running) : driveKeptItsRevision(running));
                break;
            }
        }
        if (resetFailed) {
            resetSkipped = true;
            stagesSent = stage + 1;
            break;
        }
        QVK_LOG_INFO << "Passed.";
        progress(100);
        result = core::Status(0, "Firmware updated successfully. Please reboot the system.");
        revisionBefore = revisionAfter;
    }
    if (resetSkipped && stagesSent < stageCount) {
        QVK_LOG_INFO << "No reset performed on drive.";
        QVK_LOG_ERROR << "The reset after stage " << stagesSent << " of " << stageCount
                      << " failed; the stages after it were not sent.";
        result = stagesLeftAfterFailedReset(stagesSent, stageCount);
    } else if (resetSkipped) {
        result = finishWithoutReset(QVK_LOG_SITE());
    } else if (stageCount == 0) {
        if (equalsAny(device->getString(properties::Product()), lists::kelmPpidOnlyProducts, true) &&
            core::strings::equals(device->getString(properties::OEM()), constants::CUSTOMER_KELM, true) &&
            mappingAttributes->contains(properties::PPID())) {
            QVK_LOG_ERROR << "Kelm PPID binary check bypass.";
        } else {
            QVK_LOG_ERROR << "Failed to get the firmware data.";
            result = status::failedReadingFile();
        }
    }
    if (isSuccess(result)) {
        const core::Status ppid = writePpid(QVK_LOG_SITE());
        if (!isSuccess(ppid)) {
            result = status::failedToSetPpid();
        }
    }
    setProgress(100);
    return result;
}

bool FirmwareUpdate::reidentify(ActivationWait activation)
{
    // The time the drive gave before this identification (one that gets no answer keeps it).
    const ULONGLONG wait = activationWaitMilliseconds(activation, device->firmwareActivationTime);
    const ULONGLONG start = GetTickCount64();
    DWORD pause = firstReidentifyPauseMilliseconds;
    for (;;) {
        // An identifier that gets no answer leaves the properties as they were: the revision
        // the drive had before must not stand in for one it did not give, nor a memory
        // module's staged revision from before the run for one its log did not give.
        device->properties.remove(properties::Firmware().getKey());
        if (device->supportsCommandSet(constants::COMMAND_SET_FMI)) {
            device->properties.remove(properties::StagedFirmware().getKey());
        }
        device->identify().ignore(); // the identifiers answer through the properties they write
        if (!revisionText(device->getString(properties::Firmware())).empty()) {
            return true;
        }
        // The identifications' own time counts too, so a drive that never answers fails
        // within the wait and one more identification.
        const ULONGLONG waited = GetTickCount64() - start;
        if (activation == ActivationWait::None || waited >= wait) {
            return false;
        }
        const auto next = static_cast<DWORD>(std::min<ULONGLONG>(pause, wait - waited));
        QVK_LOG_INFO << "The drive reported no firmware revision; asking again in " << next << " ms.";
        Sleep(next);
        pause = std::min(pause * 2, longestReidentifyPauseMilliseconds);
    }
}

bool FirmwareUpdate::keptItsRevision(std::string_view named, const std::string& before, const std::string& after) const
{
    // Without a revision named, or with the one the drive runs (a re-flash), an unchanged
    // revision tells nothing. Where the image waits for a restart, nor does it.
    if (!NamedRevision{named}.kept(before, after) || !sender->activatesImage() ||
        equalsAny(device->getString(properties::Product()), lists::stagedFirmwareProducts, false)) {
        return false;
    }
    // A memory module keeps an upload it activates at its next power cycle and reports it
    // staged.
    return !device->supportsCommandSet(constants::COMMAND_SET_FMI) ||
           revisionText(device->getString(properties::StagedFirmware())).empty();
}

core::Status FirmwareUpdate::finishWithoutReset(const core::LogSite& site)
{
    core::Status result(0, "Firmware update successful. Please reboot to apply update.");
    QVK_LOG_AT(site, info) << "No reset performed on drive.";
    const std::string product = device->getString(properties::Product());
    const bool hardRebootProduct =
        std::any_of(lists::hardRebootProducts.begin(), lists::hardRebootProducts.end(),
                    [&](std::string_view name) { return core::strings::contains(product, std::string(name), true); });
    if (hardRebootProduct && equalsAny(device->getString(properties::Firmware()), lists::hardRebootRevisions, true)) {
        result.setMessage("No reset performed after firmware update. Please perform hard reboot as soon as possible "
                          "to avoid risk of degrading the drive!");
    }
    return result;
}

core::Status FirmwareUpdate::writePpid(const core::LogSite& site)
{
    const bool fromMapping = mappingAttributes->contains(properties::PPID());
    if (!fromMapping && !parameters.contains(properties::PPID())) {
        return status::completedSuccessfully();
    }
    const std::string newPpid =
        fromMapping ? mappingAttributes->getString(properties::PPID()) : parameters.getString(properties::PPID());
    return replacePpid(site, device, newPpid);
}

} // namespace qvk::features::firmware_update
