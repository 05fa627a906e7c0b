/*
 * Activates firmware already on the drive through a protocol sender. The constructor picks no
 * sender, so until setSendFWObject chooses one, canRun refuses with commandSetNotSupported. canRun
 * returns the first refusal that applies and records it. activateFirmware uses canRun as its gate,
 * supplies a commit action when the request names none, and then asks the sender to activate.
 */
#include "qvk/features/firmware_update/FirmwareActivate.h"

#include <utility>

#include "qvk/core/Device.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/Strings.h"
#include "qvk/features/firmware_update/FirmwareUpdateSupport.h"
#include "qvk/features/firmware_update/SendFirmware.h"
#include "qvk/features/firmware_update/SenderChoice.h"

namespace qvk::features::firmware_update {

namespace {

namespace properties = core::properties;
namespace status = core::status;

// Activate the committed image at the next reset.
constexpr std::uint8_t kActivateAtNextReset = 2;

} // namespace

FirmwareActivate::FirmwareActivate(std::shared_ptr<core::Device> device, const core::PropertyMap& parameters)
    : device(std::move(device))
{
    this->parameters = parameters;
}

FirmwareActivate::~FirmwareActivate() = default;

core::Status FirmwareActivate::canRun()
{
    QVK_SCOPE_TRACE();
    core::Status result = status::completedSuccessfully();
    const bool vsx = device->getBool(properties::IsCommandPathNVMeVSX());
    const std::string driverVersion = device->getString(properties::DriverVersion());
    // This is computed once and only shapes the VSX log line and the acceleration block below.
    const bool oldDriver = core::isVersionLowerThanThreshold(driverVersion);
    if (vsx) {
        logVsxVersion(QVK_LOG_SITE(), driverVersion, oldDriver);
    }
    if (!device->getBool(properties::Vorax())) {
        result = status::driveIsNotVoraxSsd();
    } else if (device->getBool(properties::IsCommandPathNVMeMSFT()) &&
               parameters.contains(properties::CommitAction())) {
        result = status::commitActionNotAllowedOnMsftDriver();
    } else if (!device->getString(properties::ErrorString()).empty()) {
        result = status::driveInDisableLogicalState();
    } else if (device->getBool(properties::RAID())) {
        result = status::cannotRunOnRaidVolume();
    } else if (vsx && oldDriver && device->getBool(properties::RAIDMember()) &&
               device->getBool(properties::MultiComponentDevice())) {
        result = status::updateBlockedByAcceleration();
    } else if (!sender) {
        result = status::commandSetNotSupported();
    } else {
        result = sender->canRun();
    }
    recordStatus(result).ignore(); // the result is returned below
    QVK_LOG_INFO << "Status: " << result.toString();
    return result;
}

void FirmwareActivate::setSendFWObject()
{
    QVK_SCOPE_TRACE();
    // The sender is cleared first so that a failed choice leaves no sender rather than a stale
    // one.
    sender.reset();
    SenderChoice choice = chooseSender(device, parameters);
    if (choice.sender) {
        QVK_LOG_INFO << choice.protocolLine;
        sender = std::move(choice.sender);
    }
}

core::Status FirmwareActivate::activateFirmware()
{
    QVK_SCOPE_TRACE();
    core::Status result = canRun();
    // canRun fails whenever there is no sender, so sender is dereferenced only after canRun has
    // succeeded.
    if (result == status::completedSuccessfully() && !parameters.contains(properties::CommitAction())) {
        result = sender->setCommitAction(kActivateAtNextReset);
    }
    // Activation runs only if setting the default commit action, where it was needed, also
    // succeeded.
    if (result == status::completedSuccessfully()) {
        result = sender->activateFirmware();
    }
    return result;
}

} // namespace qvk::features::firmware_update
