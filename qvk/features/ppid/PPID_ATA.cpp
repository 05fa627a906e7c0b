/*
 * Reads and writes the PPID kept in page 0 of ATA log 9Ah. Both operations first pass canRun,
 * which needs a device that speaks ATA. getPPID reads the page through the read-log feature and
 * turns its first 24 bytes from ATA string order into text. setPPID copies the text into a page
 * one sector long, swaps it into ATA string order and sends it with Write Log Extended.
 */
#include "qvk/features/ppid/PPID_ATA.h"

#include <cstdint>
#include <utility>

#include "qvk/commands/commands_ata/Commands_ATA.h"
#include "qvk/core/Device.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Memory.h"
#include "qvk/core/Payload.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/features/read_log/ATAReadLog.h"

namespace qvk::features::ppid {

namespace {

// ppidBytes bounds both what getPPID reads and what setPPID accepts; smallestPage is the least
// sector size setPPID will fill.
constexpr std::uint8_t ppidLogAddress = 0x9A;
constexpr std::uint32_t ppidBytes = 24;
constexpr std::uint32_t smallestPage = 512;

} // namespace

PPID_ATA::PPID_ATA(std::shared_ptr<core::Device> device) : PPIDInterface(std::move(device)) {}

core::Status PPID_ATA::canRun()
{
    QVK_SCOPE_TRACE();
    return device && device->supportsCommandSet(constants::COMMAND_SET_ATA) ? core::status::completedSuccessfully()
                                                                            : core::status::commandSetNotSupported();
}

// The text is built and byte-swapped in a local string and moved into ppid only as the last step,
// so no early return touches the caller's string and the log's payload is never altered.
core::Status PPID_ATA::getPPID(std::string& ppid)
{
    QVK_SCOPE_TRACE();
    core::Status status = canRun();
    if (status != core::status::completedSuccessfully()) {
        return status;
    }
    read_log::ATAReadLog log(device);
    log.setLogAddress(ppidLogAddress);
    log.setSectorCount();
    status = log.sendCommand();
    if (status != core::status::completedSuccessfully()) {
        return status;
    }
    const core::Payload& page = log.getPayload();
    if (page.size() < ppidBytes) {
        QVK_LOG_ERROR << "The PPID log delivered " << page.size() << " bytes, fewer than " << ppidBytes;
        return core::status::failedToRetrieveData();
    }
    std::string text(reinterpret_cast<const char*>(page.data()), ppidBytes);
    // Each pair of bytes is exchanged: stored bytes "BA" become the text "AB".
    core::memory::swapAtaString(reinterpret_cast<std::uint8_t*>(text.data()), ppidBytes);
    ppid = std::move(text);
    return status;
}

core::Status PPID_ATA::setPPID(std::string ppid)
{
    QVK_SCOPE_TRACE();
    const core::Status status = canRun();
    if (status != core::status::completedSuccessfully()) {
        return status;
    }
    if (ppid.size() > ppidBytes) {
        return core::status::invalidPpid();
    }
    const std::uint32_t length = static_cast<std::uint32_t>(ppid.size());
    // An odd text's last character takes the high half of its word, a blank the low.
    const std::uint32_t evenLength = length + (length & 1U);
    // Example: a 5-character text gives evenLength 6, so the swap also takes in the byte after the
    // text.
    const std::uint32_t sectorSize = device->getUint32(core::properties::SectorSize());
    // Because sectorSize must be at least 512, both the copy and the swap of evenLength bytes (at
    // most 24) stay inside the page; a failed copy below is also reported as invalid arguments.
    if (sectorSize < smallestPage || sectorSize < length + 1) {
        QVK_LOG_ERROR << "A sector of " << sectorSize << " bytes cannot carry the PPID log page";
        return core::status::invalidArguments();
    }
    core::Payload page(sectorSize);
    if (core::memory::memCopy(page.data(), page.size(), ppid.data(), length) != 0) {
        return core::status::invalidArguments();
    }
    core::memory::swapAtaString(page.data(), evenLength);

    // Only the log address goes into the low LBA byte; the feature and the other address bytes of
    // both task files are set to zero explicitly.
    commands::ata::WriteLogExtended command;
    command.currentTaskFile.feature = 0;
    command.currentTaskFile.lbaLow = ppidLogAddress;
    command.currentTaskFile.lbaMid = 0;
    command.currentTaskFile.lbaHigh = 0;
    command.previousTaskFile.lbaMid = 0;
    command.previousTaskFile.lbaHigh = 0;
    command.currentTaskFile.device = 0x40;
    return device->sendCommand(command, page).getStatus();
}

} // namespace qvk::features::ppid
