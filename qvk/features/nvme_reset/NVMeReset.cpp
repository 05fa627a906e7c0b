/*
 * Checks that the maker's NVMe drive can be reset, sends the platform's reset request, then polls
 * the controller with Identify until it answers or a time-out taken from the NVMe command path
 * runs out. nvmeReset runs canRun, reset and reIdentify in that order and stops at the first
 * failure. It sets resetRequested_ once reset succeeds, and skips reIdentify when the device's
 * command path is flagged NVMeMSFT.
 */
#include "qvk/features/nvme_reset/NVMeReset.h"

#include <cstdint>
#include <utility>

#include "platform/win32/Synch.h"
#include "qvk/commands/commands_nvme/Commands_NVME.h"
#include "qvk/core/CommandPath.h"
#include "qvk/core/Device.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/System.h"
#include "qvk/core/TransportConstants.h"

namespace qvk::features::nvme_reset {

namespace {

constexpr std::int64_t nanosecondsPerSecond = 1'000'000'000;
constexpr std::int64_t defaultWaitSeconds = 60;
constexpr DWORD pollMilliseconds = 1000;
constexpr std::uint32_t identifyController = 1;

using core::status::succeeded;

} // namespace

core::Status checkGenericIoctlSupport(const core::Device& device)
{
    return device.supportsCommandSet(constants::COMMAND_SET_GENERIC_IOCTL) ? core::status::completedSuccessfully()
                                                                           : core::status::commandSetNotSupported();
}

NVMeReset::NVMeReset(std::shared_ptr<core::Device> device) : device(std::move(device)) {}

NVMeReset::~NVMeReset() = default;

core::Status NVMeReset::canRun()
{
    QVK_SCOPE_TRACE();
    core::Status status = core::status::completedSuccessfully();
    // Checks run in order and the first failure wins: a null device or one without NVMe gives
    // commandSetNotSupported, and a dual-port drive without the Vorax flag reports
    // driveIsNotVoraxSsd.
    if (!device || !device->supportsCommandSet(constants::COMMAND_SET_NVME)) {
        status = core::status::commandSetNotSupported();
    } else if (!device->getBool(core::properties::Vorax())) {
        status = core::status::driveIsNotVoraxSsd();
    } else if (device->getBool(core::properties::IsDualPort())) {
        status = core::status::featureNotSupportedByDrive();
    } else {
        status = checkGenericIoctlSupport(*device);
    }
    QVK_LOG_INFO << "Status: " << status.toString();
    return status;
}

core::Status NVMeReset::nvmeReset()
{
    core::Status status = canRun();
    if (!succeeded(status)) {
        return status;
    }
    status = reset();
    if (!succeeded(status)) {
        QVK_LOG_INFO << "Reset not performed due to precondition checks.";
        return status;
    }
    // Set before the wait, so it stays true even when reIdentify later fails.
    resetRequested_ = true;
    if (device->getBool(core::properties::IsCommandPathNVMeMSFT())) {
        return status;
    }
    return reIdentify();
}

std::string NVMeReset::getOSName()
{
    return core::System().getOSName();
}

std::string NVMeReset::getOSVersion()
{
    return core::System().getVersion();
}

core::Status NVMeReset::reIdentify()
{
    commands::nvme::Identify identify;
    identify.setCNS(identifyController);
    identify.submissionQueueEntry.namespaceId = 0;
    QVK_LOG_INFO << "Sending NVMe controller identify";
    core::Status status = device->sendCommandWithoutData(identify).getStatus();

    std::int64_t remaining = defaultWaitSeconds;
    const auto mapped = device->commandSets.find(constants::COMMAND_SET_NVME);
    if (mapped != device->commandSets.end()) {
        if (const auto path = device->getCommandPath(mapped->second)) {
            // A negative time-out counts as zero, which leaves one Identify with no retries; any
            // other value is rounded up to whole seconds, e.g. 30,500,000,000 ns gives 31.
            const std::int64_t nanoseconds = path->getTimeoutNs() < 0 ? 0 : path->getTimeoutNs();
            remaining = nanoseconds / nanosecondsPerSecond + (nanoseconds % nanosecondsPerSecond != 0 ? 1 : 0);
        }
    }
    QVK_LOG_INFO << "Timeout Value = " << remaining;
    // Each pass sleeps one second and retries, so at most remaining + 1 Identify commands go out:
    // 61 with the default of 60 seconds, which is kept when no NVMe path is mapped.
    while (!succeeded(status) && remaining > 0) {
        QVK_LOG_DEBUG << "Waiting for NVMe reset. Timeout = " << remaining;
        Sleep(pollMilliseconds);
        --remaining;
        status = device->sendCommandWithoutData(identify).getStatus();
    }
    if (!succeeded(status)) {
        status.setMessage("Could not identify the drive after reset.");
    }
    return status;
}

} // namespace qvk::features::nvme_reset
