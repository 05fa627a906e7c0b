/*
 * Sends an image to an NVMe controller in dword chunks, commits it, then may reset the controller
 * and re-enumerate devices. sendFirmware clears the activation marks and runs the checks. download
 * pads the image to the controller's granularity, sends the chunks under a 200 s time-out and
 * reports progress from 5 to 90. It then calls activateFirmware and resetAfterCommit in that
 * order. activationSent and resetSentAfterActivation are set by activateFirmware and nvmeReset.
 * The activation queries at the end read them, together with the driver path and the
 * "CommitAction" and "NoReset" parameters.
 */
#include "qvk/features/firmware_update/SendFirmware_NVMe.h"

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include <boost/format.hpp>

#include "platform/win32/CfgMgr32.h"
#include "platform/win32/Synch.h"
#include "qvk/commands/commands_nvme/Commands_NVME.h"
#include "qvk/core/CommandTransaction.h"
#include "qvk/core/Device.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/Strings.h"
#include "qvk/core/System.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/features/firmware_update/FirmwareUpdateSupport.h"
#include "qvk/features/nvme_reset/NVMeReset.h"
#include "qvk/protocol_results/protocol_result_nvme/ProtocolResult_NVME.h"
#include "wire/nvme/Admin.h"
#include "wire/nvme/Queue.h"

namespace qvk::features::firmware_update {

namespace {

// Pause before download returns a failed commit.
constexpr DWORD failedCommitPauseMilliseconds = 5000;
constexpr std::uint8_t defaultSlot = 1;
constexpr std::uint8_t defaultAction = 1;
constexpr std::uint8_t highestSlot = 7;
constexpr std::uint8_t highestAction = 3;

using core::status::succeeded;
namespace piece = wire::nvme::firmware_image_download;

core::Status invalidFirmwareSlot()
{
    return core::Status(core::StatusCategory::feature, 175, "Invalid firmware slot value.");
}

core::Status invalidCommitAction()
{
    return core::Status(core::StatusCategory::feature, 174, "Invalid firmware commit action value.");
}

core::Status systemRescanFailed()
{
    return core::Status(39, "System rescan failed.");
}

} // namespace

SendFirmware_NVMe::SendFirmware_NVMe(std::shared_ptr<core::Device> device, const core::PropertyMap& parameters)
    : SendFirmware(std::move(device), parameters)
{}

SendFirmware_NVMe::~SendFirmware_NVMe() = default;

core::Status SendFirmware_NVMe::canRun()
{
    QVK_SCOPE_TRACE();
    if (!device || !device->supportsCommandSet(constants::COMMAND_SET_NVME)) {
        return core::status::commandSetNotSupported();
    }
    return core::status::completedSuccessfully();
}

core::Status SendFirmware_NVMe::sendFirmware(int stage, int stageCount)
{
    QVK_SCOPE_TRACE();
    // Both marks are cleared so that the activation queries describe only this run, including a
    // run that stops at a check.
    activationSent = false;
    resetSentAfterActivation = false;
    core::Status status = canRun();
    if (succeeded(status)) {
        QVK_LOG_DEBUG << "FW Binary size = " << firmwareBinary.size();
        status = checkNotEmpty();
    }
    if (succeeded(status)) {
        status = download(QVK_LOG_SITE(), stage, stageCount);
    }
    QVK_LOG_DEBUG << "Status = " << status.toString();
    return recordStatus(status);
}

core::Status SendFirmware_NVMe::download(const core::LogSite& site, int stage, int stageCount)
{
    const bool inbox = device->getBool(core::properties::IsCommandPathNVMeMSFT());
    // The inbox driver gets chunks of 32768 dwords (128 KiB); the other paths get 1024 dwords (4
    // KiB).
    std::uint64_t chunk = inbox ? inboxChunkDwords : chunkDwords;
    const std::uint64_t granularity = device->getUint64(core::properties::FirmwareUpdateGranularityRequirements());
    const std::uint64_t length = firmwareBinary.size();
    // Granularity is in bytes and the chunk is in dwords. With a granularity of 8192 bytes (2048
    // dwords), the 1024-dword chunk becomes 2048, while 32768 is a multiple of 2048 and stays as
    // it is. A granularity of 0, or the value meaning unrestricted, skips both the chunk change
    // and the padding.
    if (granularity != 0 && granularity != unrestrictedGranularity) {
        if (granularity / 4 != 0 && chunk % (granularity / 4) != 0) {
            chunk = granularity / 4;
        }
        const std::uint64_t misaligned = length % granularity;
        if (misaligned != 0) {
            // A 10000-byte image with a 4096-byte granularity has 1808 bytes misaligned and gets
            // 2288 zero bytes, reaching 12288.
            const std::uint64_t padding = granularity - misaligned;
            if (length + padding > std::numeric_limits<std::uint32_t>::max()) {
                return unaddressable("a padded image of at most 4 GiB (32-bit length)");
            }
            QVK_LOG_AT(site, info) << boost::str(
                boost::format("Firmware payload does not align the FWUG requirements. Size = "
                              "%1%, FWUG = %2%, Misaligned = %3%") %
                length % granularity % misaligned);
            // A buffer of the sender's own: the owner's image stays as it was.
            const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(padding), 0);
            firmwareBinary.append(zeros.data(), static_cast<std::uint32_t>(padding));
        }
    }
    // Keeps the ceiling division below from dividing by zero.
    if (chunk == 0) {
        chunk = 1;
    }
    const std::uint64_t padded = firmwareBinary.size();
    // Rounds up to whole dwords: a 10-byte image counts as 3 dwords, so 12 bytes are sent.
    std::uint64_t dwords = padded / 4 + (padded % 4 != 0 ? 1 : 0);
    if (dwords * 4 > std::numeric_limits<std::uint32_t>::max()) {
        return unaddressable("an image of whole dwords of at most 4 GiB (32-bit length)");
    }

    // The download, the commit and the reset run with 200 s on every path; each path gets
    // its own time-out back on every way out.
    const core::Device::TimeoutScope timeout(*device, downloadTimeoutSeconds);
    QVK_LOG_AT(site, info) << "Sending the firmware.";
    reportProgress(stage, stageCount, 5);
    core::Status status = core::status::completedSuccessfully();
    // Ceiling division: 10000 dwords in 1024-dword chunks make 10 chunks, and the last one holds
    // 784 dwords.
    const std::uint64_t chunkCount = (dwords + chunk - 1) / chunk;
    const auto chunks = static_cast<double>(chunkCount);
    commands::nvme::FirmwareImageDownload command;
    std::uint64_t offset = 0;
    // Each accepted chunk adds 85/chunkCount, so progress climbs from 5 to 90. Four chunks report
    // 26, 47, 68 and 90 after truncation.
    double accumulated = 5.0;
    while (dwords > 0) {
        const std::uint64_t count = dwords < chunk ? dwords : chunk;
        const auto bytes = static_cast<std::uint32_t>(count * 4);
        // Every NVMe path copies the chunk into its own request: the image's bytes serve.
        core::Payload data = shareChunk(offset * 4, bytes);
        // cdw10 carries the chunk's dword count and cdw11 its offset in dwords, both encoded by
        // the wire helpers.
        command.submissionQueueEntry.cdw10 = piece::dword10(static_cast<std::uint32_t>(count));
        command.submissionQueueEntry.cdw11 = piece::dword11(static_cast<std::uint32_t>(offset));
        command.transferBytes = bytes;
        status = device->sendCommand(command, data).getStatus();
        if (!succeeded(status)) {
            break;
        }
        dwords -= count;
        offset += count;
        accumulated += 85.0 / chunks;
        reportProgress(stage, stageCount, static_cast<std::uint32_t>(accumulated));
    }
    // Reported whether or not the download went through.
    reportProgress(stage, stageCount, 90);
    if (!succeeded(status)) {
        return status;
    }
    QVK_LOG_AT(site, debug) << "Firmware sent successfully.";
    // The commit is sent only after every chunk was accepted.
    status = activateFirmware();
    if (!succeeded(status)) {
        QVK_LOG_AT(site, debug) << "waiting...";
        Sleep(failedCommitPauseMilliseconds);
        return status;
    }
    QVK_LOG_AT(site, debug) << "Firmware activate sent successfully.";
    // A reset is considered only after a successful commit.
    return resetAfterCommit(site, status);
}

core::Status SendFirmware_NVMe::resetAfterCommit(const core::LogSite& site, const core::Status& committed)
{
    // Skip checks run in this order: the inbox driver on a new enough system, then an explicit
    // "CommitAction" (which setCommitAction also creates), then "NoReset". On each skip path the
    // commit's own status is returned, including any restart note.
    if (device->getBool(core::properties::IsCommandPathNVMeMSFT()) && system && system->isVersionSameOrNewer()) {
        QVK_LOG_AT(site, debug) << "NVMe Reset skipped due to VSXe check.";
        return committed;
    }
    if (isGiven(core::properties::CommitAction())) {
        return committed;
    }
    if (parameters.getBool(core::properties::NoReset())) {
        QVK_LOG_AT(site, debug) << "NVMe Reset skipped based on user input.";
        return committed;
    }
    QVK_LOG_AT(site, debug) << "About to send NVMe Reset.";
    const core::Status reset = nvmeReset();
    if (!succeeded(reset)) {
        QVK_LOG_AT(site, error) << "The controller reset failed: " << reset.toString();
        // A drive that went silent after the reset keeps its own status; any other reset failure
        // is reported as an NVMe reset failure.
        return reset == driveSilentAfterActivation() ? reset : core::status::nvmeResetFailed();
    }
    QVK_LOG_AT(site, debug) << "Rescan system devices.";
    DEVINST root = 0;
    // Locates the device tree's root node and re-enumerates from it. Success returns a plain
    // completion in place of the commit's status.
    if (CM_Locate_DevNode_ExA(&root, nullptr, CM_LOCATE_DEVNODE_NORMAL, nullptr) == CR_SUCCESS &&
        CM_Reenumerate_DevNode_Ex(root, CM_REENUMERATE_NORMAL, nullptr) == CR_SUCCESS) {
        return core::status::completedSuccessfully();
    }
    return systemRescanFailed();
}

core::Status SendFirmware_NVMe::activateFirmware()
{
    QVK_SCOPE_TRACE();
    QVK_LOG_DEBUG << "Committing the firmware.";
    core::Status status = core::status::completedSuccessfully();
    commands::nvme::FirmwareCommit command;
    // The slot defaults to 1, and slots above 7 are refused before anything is sent.
    const std::uint8_t slot =
        isGiven(core::properties::FirmwareSlot()) ? parameters.getUint8(core::properties::FirmwareSlot()) : defaultSlot;
    if (slot > highestSlot) {
        status = invalidFirmwareSlot();
    }
    command.submissionQueueEntry.cdw10 = wire::nvme::firmware_commit::slot.of(slot);
    const std::uint8_t action = commitAction();
    // Actions above 3 are refused. When both values are bad, the action error replaces the slot
    // error.
    if (action > highestAction) {
        status = invalidCommitAction();
    }
    command.setCommitAction(action);
    // The command is sent only when both checks passed; otherwise the invalid-value status is
    // returned without touching the marks.
    if (succeeded(status)) {
        const core::CommandTransaction commit = device->sendCommandWithoutData(command);
        status = checkCommitStatus(commit);
        // A commit the drive did not refuse may be starting the image: one it took, or one
        // whose answer was lost, as a long activation makes it time out. It is the activation
        // where the driver activates with it (the inbox and RAID drivers: without a reset
        // where the controller can, otherwise by their own reset) or with action 3; with
        // action 1 or 2 the reset that follows is (nvmeReset).
        if (commitActivates()) {
            // The mark is set or cleared only when the commit itself activates; for action 1 or 2
            // it is left for nvmeReset to set.
            activationSent = succeeded(status) || commit.answerLost();
        }
        // A successful commit with action 1 or 2 gets the restart note in its message.
        if (succeeded(status) && (action == 1 || action == 2)) {
            status.setMessage(status.message() + " Restart system to apply firmware change.");
        }
    }
    return status;
}

core::Status SendFirmware_NVMe::checkCommitStatus(const core::CommandTransaction& transaction) const
{
    core::Status status = transaction.getStatus();
    const auto* result = dynamic_cast<const protocol_results::nvme::ProtocolResult*>(transaction.getProtocolResult());
    // A path that passes the completion back reports a failed one as "NVMe command reported
    // a problem."; the commit's verdict is the completion's own status, by its type.
    if (status == core::status::nvmeCommandReportedProblem() && result != nullptr) {
        status = result->getStatus();
    }
    wire::nvme::CompletionEntry completion;
    // Returns the status unchanged unless every condition holds: a completion entry is present and
    // parses, the commit failed, and the drive is dual-port.
    if (result == nullptr || !completion.readFrom(result->payload.data(), result->payload.size()) ||
        succeeded(status) || !device->getBool(core::properties::IsDualPort())) {
        return status;
    }
    const std::uint16_t type = completion.statusCodeType();
    const std::uint16_t code = completion.statusCode();
    QVK_LOG_DEBUG << "Status Code Type = 0x " << core::strings::toHex(type, 0);
    QVK_LOG_DEBUG << "Status Code = 0x " << core::strings::toHex(code, 0);
    // Only the command-specific "activation requires NVM subsystem reset" code turns the failure
    // into success.
    if (type == wire::nvme::status_type::commandSpecific &&
        code == wire::nvme::firmware_status::activationRequiresSubsystemReset) {
        status = core::status::completedSuccessfully();
    }
    return status;
}

core::Status SendFirmware_NVMe::setCommitAction(std::uint8_t commitAction)
{
    // Writing the value makes isGiven true for "CommitAction", so later commits use this action
    // and resetAfterCommit skips the reset.
    parameters.setUint8(core::properties::CommitAction(), commitAction);
    return core::status::completedSuccessfully();
}

core::Status SendFirmware_NVMe::nvmeReset()
{
    nvme_reset::NVMeReset reset(device);
    const core::Status status = reset.nvmeReset();
    // After a commit with action 1 or 2 this reset is what starts the image; after a commit
    // that was the activation, it makes that activation one by a reset.
    resetSentAfterActivation = activationSent && reset.resetSent();
    activationSent = activationSent || reset.resetSent();
    if (!succeeded(status) && reset.resetRequested()) {
        QVK_LOG_ERROR << "The controller was reset, then did not answer: " << status.toString();
        return driveSilentAfterActivation();
    }
    return status;
}

bool SendFirmware_NVMe::activatedWithoutReset() const
{
    // The inbox and RAID drivers activate without a reset where the controller can.
    return activationSent && (driverActivates() ? device->activatesFirmwareWithoutReset
                                                : commitAction() == wire::nvme::firmware_commit::activateNow);
}

bool SendFirmware_NVMe::resetAfterActivation() const
{
    return resetSentAfterActivation;
}

bool SendFirmware_NVMe::commitWasActivation() const
{
    // A reset that started the image (action 1 or 2) does not count here, because commitActivates
    // is false for those actions.
    return activationSent && commitActivates();
}

std::uint8_t SendFirmware_NVMe::commitAction() const
{
    return isGiven(core::properties::CommitAction()) ? parameters.getUint8(core::properties::CommitAction())
                                                     : defaultAction;
}

bool SendFirmware_NVMe::driverActivates() const
{
    return device->getBool(core::properties::IsCommandPathNVMeMSFT()) ||
           device->getBool(core::properties::IsCommandPathNVMeVSX());
}

bool SendFirmware_NVMe::commitActivates() const
{
    return driverActivates() || commitAction() == wire::nvme::firmware_commit::activateNow;
}

bool SendFirmware_NVMe::activatesImage() const
{
    // Without a device, the driver paths cannot be read and the parameters decide.
    if (device && driverActivates()) {
        return true;
    }
    // An explicit action ignores "NoReset": only action 3 activates, because resetAfterCommit
    // never resets when an action is given.
    if (isGiven(core::properties::CommitAction())) {
        return commitAction() == wire::nvme::firmware_commit::activateNow;
    }
    // With neither given, the image runs through the reset that follows the commit, unless
    // "NoReset" is set.
    return !parameters.getBool(core::properties::NoReset());
}

} // namespace qvk::features::firmware_update
