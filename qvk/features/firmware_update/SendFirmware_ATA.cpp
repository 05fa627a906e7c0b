/*
 * Sends a firmware image to an ATA drive with DOWNLOAD MICROCODE in 512-byte blocks. The
 * constructor works out whether the drive is directly attached and picks a custom flow from the
 * product lists. sendFirmware checks the drive and the image, saves context with SMART and
 * standby, runs updateFirmware under a longer timeout, waits for the drive to settle, and sends
 * the deferred activation in the download-and-activate flow. updateFirmware cuts the image into
 * chunks sized by largestChunk and hands each to sendFWChunk, which records whether the drive
 * expects more.
 */
#include "qvk/features/firmware_update/SendFirmware_ATA.h"

#include <algorithm>
#include <cstdint>
#include <cctype>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/win32/Synch.h"
#include "qvk/commands/commands_ata/Commands_ATA.h"
#include "qvk/core/BrandTexts.h"
#include "qvk/core/Device.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/protocol_results/protocol_result_ata/ProtocolResult_ATA.h"
#include "qvk/features/product_identifiers/ProductLists.h"
#include "qvk/features/standbyimmediate/StandbyImmediate.h"

namespace qvk::features::firmware_update {

namespace {

namespace lists = product_identifiers::product_lists;

// DOWNLOAD MICROCODE counts and addresses 512-byte blocks whatever the logical sector size.
constexpr std::uint32_t microcodeBlockBytes = 512;
// Set only while updateFirmware runs, through the TimeoutScope in sendFirmware.
constexpr std::int32_t downloadTimeoutSeconds = 15;
// The wait after the last segment, before the closing standby and SMART enable.
constexpr DWORD settleMilliseconds = 5000;
// One sector per command. Used on controllers in IDE mode, and for the restart after a controller
// refuses the first full-size transfer.
constexpr std::uint32_t restartChunk = 1;
// 256 blocks of 512 bytes, so 128 KiB per command.
constexpr std::uint32_t fullChunk = 256;
constexpr std::uint32_t raidAdapterChunk = 255;
// Compared for exact equality with the drive's DriverManufacturer.
constexpr char raidAdapterDriver[] = "LSI API";
// The Count output of a segment after which the drive waits for more.
constexpr std::uint8_t downloadExpectsMore = 0x01;

using core::status::succeeded;

// Goes through unsigned char so that toupper never sees a negative value.
std::string upper(std::string_view text)
{
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return result;
}

core::Status ideModeRefusal()
{
    return core::Status(41, std::string("Your system is in IDE Mode making it incompatible with Windows-based firmware "
                                        "updates. Please use the ") +
                                core::brand::SEPARATE_UPDATE_TOOL_NAME + " in DOS to complete the firmware update.");
}

} // namespace

// The comparison ignores case. The listed revisions are upper-cased once, when the static is first
// initialised, and each query is then upper-cased to match.
bool isCustomFlowExcluded(const std::string& revision)
{
    static const std::vector<std::string> excluded = [] {
        std::vector<std::string> revisions;
        for (const std::string_view listed : lists::ataDownloadAndActivateExcludedRevisions) {
            revisions.push_back(upper(listed));
        }
        return revisions;
    }();
    return std::find(excluded.begin(), excluded.end(), upper(revision)) != excluded.end();
}

// A drive behind the LSI driver, in a RAID set, or with any LSIDeviceId property at all is not
// directly attached, so sendFirmware skips the SMART and standby context steps for it. Either
// custom flow switches to the deferred mode, so the last segment starts nothing by itself.
SendFirmware_ATA::SendFirmware_ATA(std::shared_ptr<core::Device> device, const core::PropertyMap& parameters)
    : SendFirmware(std::move(device), parameters)
{
    if (this->device) {
        const core::Device& drive = *this->device;
        directlyAttached = !(drive.getBool(core::properties::LSI()) || drive.getBool(core::properties::RAIDMember()) ||
                             drive.properties.contains(core::properties::LSIDeviceId()));
        flow = CheckForCustomSteps(drive);
    }
    if (flow != CustomFlow::None) {
        downloadMode = downloadWithOffsetsDeferred;
    }
}

SendFirmware_ATA::~SendFirmware_ATA() = default;

// DownloadOnly needs both the product and the revision to match exactly. DownloadAndActivate needs
// only the product to begin with the first listed entry. That check comes second, so it wins when
// both match, unless the revision is excluded.
SendFirmware_ATA::CustomFlow SendFirmware_ATA::CheckForCustomSteps(const core::Device& device)
{
    CustomFlow chosen = CustomFlow::None;
    const std::string product = device.getString(core::properties::Product());
    const std::string firmware = device.getString(core::properties::Firmware());
    const auto listed = [](const auto& list, const std::string& text) {
        return std::find(list.begin(), list.end(), text) != list.end();
    };
    if (listed(lists::ataDownloadOnlyFlowProducts, product) && listed(lists::ataDownloadOnlyFlowRevisions, firmware)) {
        QVK_LOG_DEBUG << "Custom FW Update Flow: " << lists::ataDownloadOnlyFlowProducts.front() << ".";
        chosen = CustomFlow::DownloadOnly;
    }
    const std::string_view second = lists::ataDownloadAndActivateFlowProduct.front();
    if (std::string_view(product).substr(0, second.size()) == second) {
        if (isCustomFlowExcluded(firmware)) {
            QVK_LOG_DEBUG << "Custom FW Update Flow for " << second << " skipped due to FW";
        } else {
            QVK_LOG_DEBUG << "Custom FW Update Flow: " << second << ".";
            chosen = CustomFlow::DownloadAndActivate;
        }
    }
    return chosen;
}

// The checks run in this order: command set, then download possibility, then arguments. This drive
// takes no CommitAction and no FirmwareSlot, so either one given is invalidArguments.
core::Status SendFirmware_ATA::canRun()
{
    if (!device || !device->supportsCommandSet(constants::COMMAND_SET_ATA)) {
        return core::status::commandSetNotSupported();
    }
    if (!device->getBool(core::properties::DownloadMicrocodePossible())) {
        return ideModeRefusal();
    }
    if (isGiven(core::properties::CommitAction()) || isGiven(core::properties::FirmwareSlot())) {
        return core::status::invalidArguments();
    }
    return core::status::completedSuccessfully();
}

// Reported progress climbs 8, 10, 10 to 75 during the chunks, 85, then 87. Every exit goes through
// recordStatus.
core::Status SendFirmware_ATA::sendFirmware(int stage, int stageCount)
{
    QVK_SCOPE_TRACE();
    activationSent = false;
    core::Status status = canRun();
    if (succeeded(status)) {
        status = checkNotEmpty();
    }
    if (succeeded(status)) {
        // Rounded up in 64 bits, so a very large image cannot wrap before the limit check. For
        // example, 1000 bytes gives 2 sectors.
        const std::uint64_t sectors =
            (std::uint64_t{firmwareBinary.size()} + microcodeBlockBytes - 1) / microcodeBlockBytes;
        if (sectors > maximumImageSectors) {
            status = unaddressable("at most 65,536 sectors (16-bit sector offset)");
        }
    }
    if (!succeeded(status)) {
        return recordStatus(status);
    }

    QVK_LOG_INFO << "Preparing the drive for an update.";
    // Built once, for the context step before the download and the settling step after it.
    standby_immediate::StandbyImmediate standby(device);
    reportProgress(stage, stageCount, 8);
    if (directlyAttached) {
        QVK_LOG_INFO << "Save Context.";
        status = toggleSMART(false);
        if (!succeeded(status)) {
            status = standby.sendCommand();
        }
        if (!succeeded(status)) {
            status = toggleSMART(true);
        }
    }
    if (succeeded(status)) {
        reportProgress(stage, stageCount, 10);
        QVK_LOG_DEBUG << "Sending the firmware...";
        // The longer timeout covers only updateFirmware, because the scope ends with this block.
        const core::Device::TimeoutScope timeout(*device, downloadTimeoutSeconds);
        status = updateFirmware(stage, stageCount);
    }
    if (!succeeded(status)) {
        return recordStatus(status);
    }
    QVK_LOG_INFO << "Firmware Sent.";
    Sleep(settleMilliseconds);
    reportProgress(stage, stageCount, 85);
    // Directly attached drives, and the download-and-activate flow, end with standby and then
    // SMART enable.
    if (directlyAttached || flow == CustomFlow::DownloadAndActivate) {
        // The closing standby only helps the drive settle; its outcome changes nothing.
        standby.sendCommand().ignore();
        QVK_LOG_DEBUG << "Standby Immediate sent.";
        reportProgress(stage, stageCount, 87);
        status = toggleSMART(true);
    }
    // A RAID member in the download-and-activate flow gets no activation; activatesImage gives
    // false for it to match.
    if (succeeded(status) && flow == CustomFlow::DownloadAndActivate &&
        !device->getBool(core::properties::RAIDMember())) {
        status = activateFirmware();
    }
    return recordStatus(status);
}

// DownloadOnly leaves the image waiting for a later reset, so the drive need not answer with it
// straight after the send.
bool SendFirmware_ATA::activatesImage() const
{
    switch (flow) {
    case CustomFlow::DownloadOnly:
        return false;
    case CustomFlow::DownloadAndActivate:
        return !device->getBool(core::properties::RAIDMember());
    default:
        return true;
    }
}

// The order of the checks decides the size. The download-and-activate flow always uses full
// chunks, even in IDE mode; the LSI RAID case comes before the IDE-mode case.
std::uint32_t SendFirmware_ATA::largestChunk() const
{
    if (flow == CustomFlow::DownloadAndActivate) {
        return fullChunk;
    }
    if (device->getString(core::properties::DriverManufacturer()) == raidAdapterDriver &&
        device->getBool(core::properties::RAIDMember())) {
        return raidAdapterChunk;
    }
    if (device->getBool(core::properties::ControllerIDEMode())) {
        return restartChunk;
    }
    return fullChunk;
}

// For example, 600 sectors with largest 256 go out as 256 at offset 0, 256 at offset 256, then 88
// at offset 512. Progress after the first chunk is 10 + 256 × 65 / 600 = 37.
core::Status SendFirmware_ATA::updateFirmware(int stage, int stageCount)
{
    core::Status status = checkNotEmpty();
    if (!succeeded(status)) {
        return status;
    }
    // Fits in 32 bits because sendFirmware already refused more than maximumImageSectors.
    const std::uint32_t totalSectors =
        firmwareBinary.size() / microcodeBlockBytes + (firmwareBinary.size() % microcodeBlockBytes != 0 ? 1 : 0);
    std::uint32_t largest = largestChunk();
    std::uint32_t remaining = totalSectors;
    std::uint32_t offset = 0;
    std::uint32_t sent = 0;
    std::uint32_t chunk = largest;
    bool first = true;
    while (remaining > 0) {
        if (remaining <= largest) {
            chunk = remaining;
        }
        core::Payload payload = copyChunk(std::uint64_t{offset} * microcodeBlockBytes, chunk * microcodeBlockBytes);
        // Mode 03h starts the image once its last segment is in; the deferred mode waits for 0Fh.
        activationSent = remaining <= largest && downloadMode == downloadWithOffsets;
        status = sendFWChunk(payload, static_cast<std::uint16_t>(chunk), offset);
        // The restart happens only on the first chunk, at full size, with a systemError category.
        // sent is still 0 then, so progress restarts cleanly.
        if (first && status.category() == core::categoryNumber(core::StatusCategory::systemError) &&
            largest == fullChunk) {
            // Some controllers refuse large transfers: the whole image again, one sector at a time.
            largest = restartChunk;
            chunk = restartChunk;
            remaining = totalSectors;
            offset = 0;
            first = false;
            continue;
        }
        if (!succeeded(status)) {
            return status;
        }
        // The offset stays put after the last chunk, because the loop ends there.
        if (remaining > largest) {
            offset += chunk;
        }
        sent += chunk;
        reportProgress(stage, stageCount, 10 + static_cast<std::uint32_t>(std::uint64_t{sent} * 65 / totalSectors));
        // Before the last chunk, remaining > largest means chunk equals largest, so this subtracts
        // what was sent.
        remaining = remaining > largest ? remaining - largest : 0;
        first = false;
    }
    // expectsMore holds the answer to the last segment only, because each sendFWChunk overwrites
    // it.
    if (expectsMore) {
        // The image declares more than it holds: the drive keeps its firmware and waits, so
        // the last segment started nothing.
        QVK_LOG_ERROR << "The drive expects more of the image after its last sector.";
        activationSent = false;
        return core::status::firmwareUpdateFailed();
    }
    return status;
}

// The 16-bit block offset is split into its low byte in LBA Mid and its high byte in LBA High; the
// count goes in as 16 bits. A result that is not an ATA result counts as not expecting more.
core::Status SendFirmware_ATA::sendFWChunk(core::Payload& payload, std::uint16_t blockCount, std::uint32_t blockOffset)
{
    commands::ata::DownloadMicrocode command;
    command.currentTaskFile.feature = downloadMode;
    commands::ata::setCount16(command, blockCount);
    command.currentTaskFile.lbaMid = static_cast<std::uint8_t>(blockOffset & 0xFF);
    command.currentTaskFile.lbaHigh = static_cast<std::uint8_t>((blockOffset >> 8) & 0xFF);
    command.transferBlocks = blockCount;
    const core::CommandTransaction transaction = device->sendCommand(command, payload);
    const auto* registers = dynamic_cast<const protocol_results::ata::ProtocolResult*>(transaction.getProtocolResult());
    expectsMore = registers != nullptr && registers->currentTaskFile.sectorCount == downloadExpectsMore;
    return transaction.getStatus();
}

// activationSent is set before the command goes out, so it stays set even when the send reports a
// failure. The command carries no data; LBA Low is 1 and the count is 0.
core::Status SendFirmware_ATA::activateFirmware()
{
    QVK_LOG_DEBUG << "Committing the firmware (ATA).";
    commands::ata::DownloadMicrocode command;
    command.currentTaskFile.feature = activateDeferred;
    command.currentTaskFile.sectorCount = 0x00;
    command.currentTaskFile.lbaLow = 0x01;
    command.transferBlocks = fullChunk;
    activationSent = true;
    return device->sendCommandWithoutData(command).getStatus();
}

// Only a request to disable on a drive whose SMARTEnabled is true sends SMART DISABLE OPERATIONS;
// every other call sends SMART ENABLE OPERATIONS.
core::Status SendFirmware_ATA::toggleSMART(bool enable)
{
    if (!enable && device->getBool(core::properties::SMARTEnabled())) {
        return disableSMART();
    }
    return enableSMART();
}

core::Status SendFirmware_ATA::enableSMART()
{
    commands::ata::SMARTEnableOperations command;
    return device->sendCommandWithoutData(command).getStatus();
}

core::Status SendFirmware_ATA::disableSMART()
{
    commands::ata::SMARTDisableOperations command;
    return device->sendCommandWithoutData(command).getStatus();
}

} // namespace qvk::features::firmware_update
