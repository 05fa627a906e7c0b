/*
 * Reads pages of an ATA general-purpose log for a shared device. sendCommand first applies canRun
 * and a page-range check. It then sends a READ DMA and a bare READ LOG EXT whose outcomes are
 * ignored. Finally it loops, filling the same READ LOG EXT with the log address, chunk size and
 * page, and appending each chunk's output to result. Each public step records its status through
 * recordStatus.
 */
#include "qvk/features/read_log/ATAReadLog.h"

#include <algorithm>
#include <utility>

#include "qvk/commands/commands_ata/Commands_ATA.h"
#include "qvk/core/Device.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/TransportConstants.h"

namespace qvk::features::read_log {

namespace {

// Pages per command when SectorsPerTransfer reads 0. It fits the 8-bit low count register, so the
// high count byte stays 0.
constexpr std::uint32_t kLargestChunk = 255;
// Page numbers are 16 bits wide: a read that ran past the last page would wrap to page 0.
constexpr std::uint64_t kPagesPerLog = 0x10000;

} // namespace

ATAReadLog::ATAReadLog(std::shared_ptr<core::Device> device) : device(std::move(device)) {}

ATAReadLog::~ATAReadLog() = default;

void ATAReadLog::setLogAddress(std::uint8_t logAddress)
{
    parameters.setUint8(core::properties::LogAddress(), logAddress);
}

void ATAReadLog::setSectorCount()
{
    // Always one page. The page number and transfer size come from other parameters.
    parameters.setUint32(core::properties::SectorCount(), 1);
}

core::Status ATAReadLog::canRun()
{
    QVK_SCOPE_TRACE();
    // Fails without a device as well as without the ATA command set.
    const core::Status status = device && device->supportsCommandSet(constants::COMMAND_SET_ATA)
                                    ? core::status::completedSuccessfully()
                                    : core::status::commandSetNotSupported();
    QVK_LOG_INFO << status.toString();
    return recordStatus(status);
}

core::Status ATAReadLog::sendCommand()
{
    QVK_SCOPE_TRACE();
    core::Status status = canRun();
    if (status != core::status::completedSuccessfully()) {
        return recordStatus(status);
    }
    const std::uint8_t logAddress = parameters.getUint8(core::properties::LogAddress());
    std::uint32_t page = parameters.getUint16(core::properties::PageNum());
    // A count of 0 is read as 1, so the loop below always sends at least one chunk.
    const std::uint32_t total = std::max<std::uint32_t>(parameters.getUint32(core::properties::SectorCount()), 1);
    const std::uint32_t perTransfer = parameters.getUint8(core::properties::SectorsPerTransfer());
    const std::uint32_t largestChunk = perTransfer == 0 ? kLargestChunk : perTransfer;
    // Summed in 64 bits. Page 0xFFFF with 1 page reaches exactly 0x10000 and is allowed; with 2
    // pages it reaches 0x10001 and is refused before anything is sent.
    if (page + std::uint64_t{total} > kPagesPerLog) {
        QVK_LOG_ERROR << "Pages " << page << " to " << page + std::uint64_t{total} - 1
                      << " run past the last page of a log";
        return recordStatus(core::status::invalidArguments());
    }

    // Some bridges only answer a log read after a first media access.
    commands::ata::ReadDMA readDma;
    readDma.currentTaskFile.sectorCount = 1;
    readDma.transferBlocks = 1;
    (void)device->sendCommandWithoutData(readDma);

    QVK_LOG_INFO << "Creating ReadLogExtended command.";
    // Sent once unconfigured and its result dropped. The same object is then filled in and reused
    // for every chunk.
    commands::ata::ReadLogExtended command;
    (void)device->sendCommandWithoutData(command);

    QVK_LOG_INFO << "Sector size = " << device->getUint32(core::properties::SectorDataSize());
    QVK_LOG_INFO << "Number sectors to read = " << total;
    command.currentTaskFile.lbaLow = logAddress;
    // Cleared only after both checks pass, so a refused call keeps the earlier data.
    result = core::Payload();
    std::uint32_t remaining = total;
    while (remaining > 0) {
        QVK_LOG_INFO << "Sectors remaining = " << remaining;
        // Example: 600 pages with the default limit go as 255, 255 and 90, starting at page, page
        // + 255 and page + 510.
        const std::uint32_t chunk = std::min(remaining, largestChunk);
        command.currentTaskFile.sectorCount = static_cast<std::uint8_t>(chunk);
        command.previousTaskFile.sectorCount = static_cast<std::uint8_t>(chunk >> 8);
        command.transferBlocks = chunk;
        // The page is split over two 8-bit registers: page 0x0102 puts 0x02 in the current task
        // file and 0x01 in the previous one.
        command.currentTaskFile.lbaMid = static_cast<std::uint8_t>(page);
        command.previousTaskFile.lbaMid = static_cast<std::uint8_t>(page >> 8);
        const core::CommandTransaction transaction = device->sendCommandWithoutData(command);
        status = transaction.getStatus();
        if (status != core::status::completedSuccessfully()) {
            QVK_LOG_ERROR << "Read Log Ext command failed.";
            // The failed chunk's status becomes the return value; pages read before it stay in
            // result.
            break;
        }
        const core::Payload& data = transaction.outputPayload;
        // An empty output adds nothing, but the page still advances and the count still drops.
        if (data.size() != 0) {
            result.append(data.data(), data.size());
        }
        remaining -= chunk;
        page += chunk;
    }
    return recordStatus(status);
}

} // namespace qvk::features::read_log
