/*
 * Builds the pieces every command path shares: status values for refused or failed commands,
 * refusal logging, time-out and sector-size conversions, transaction time stamps, the device
 * handle and transfer buffers. Plain makeTransferBuffer refuses sizes beyond 32 bits and catches
 * out-of-memory before building, while the SpareRequest overloads first try a kept buffer of the
 * exact size and fall back to a new one. A caller pairs a taken buffer with SpareRequest::Return,
 * so giveBack wipes and keeps it once the call ends. copyInput and copyInputAt then place caller
 * input into a buffer and report how it fitted.
 */
#include "qvk/command_paths/common/CommandPathSupport.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <new>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "platform/win32/Errors.h"
#include "qvk/connections/win/connection_path/Connection_Path.h"
#include "qvk/core/CommandPath.h"
#include "qvk/core/CommandTransaction.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Memory.h"
#include "qvk/core/Properties.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/System.h"

namespace qvk::command_paths {

namespace status {

core::Status ataCommandReportedProblem()
{
    return core::Status(10, "ATA command reported a problem.");
}
core::Status scsiCommandReportedProblem()
{
    return core::Status(11, "SCSI command reported a problem.");
}
core::Status noAtaReturnDescriptor()
{
    return core::Status(15, "No ATA return descriptor found when attempting to get returned task file.");
}
core::Status notEnoughSenseForAtaReturnDescriptor()
{
    return core::Status(16,
                        "Not enough sense data for ATA return descriptor when attempting to get returned task file.");
}
core::Status noSenseData()
{
    return core::Status(17, "No sense data available when attempting to get returned task file.");
}
core::Status noScsiProtocolResult()
{
    return core::Status(18, "No protocol result available from the SCSI transfer.");
}
core::Status onlySmartCommandsSupported()
{
    return core::Status(19, "Unsupported command. Only SMART commands are supported by this CommandPath.");
}
core::Status onlyScsiCommandsSupported()
{
    return core::Status(20, "Unsupported command. Only SCSI commands are supported by this CommandPath.");
}
core::Status onlyAtaCommandsSupported()
{
    return core::Status(21, "Unsupported command. Only ATA commands are supported by this CommandPath.");
}
core::Status unableToConvertAtaCommand()
{
    return core::Status(27, "Unable to convert ATA command into an ATA-SCSI command.");
}
core::Status cdbTooLarge()
{
    return core::Status(29, "The CDB is too large for this CommandPath.");
}
core::Status onlyGenericIoctlCommandsSupported()
{
    return core::Status(43, "Unsupported Command. Only Generic IOCTL commands are supported by this command path.");
}
// Unlike the fixed codes above, both the category and the code come from the caller.
core::Status driverReportedError(core::StatusCategory category, int32_t code)
{
    return core::Status(category, code, "Driver reported an error.");
}
core::Status systemError(DWORD error)
{
    // The DWORD's bits are kept as a signed 32-bit code, and the message text is the system's for
    // that same number.
    return core::Status(core::StatusCategory::systemError, static_cast<int32_t>(error),
                        core::getSystemErrorMessage(error));
}

} // namespace status

void refuse(const core::LogSite& site, core::CommandTransaction& transaction, const core::Status& status,
            const std::string& logLine)
{
    // An empty line skips only the log; the status is still set, so a caller can refuse without
    // logging.
    if (!logLine.empty()) {
        QVK_LOG_AT(site, error) << logLine;
    }
    transaction.setStatus(status);
}

ULONG timeoutSeconds(std::int64_t nanoseconds)
{
    // Clamping before the cast keeps a negative or oversized count from wrapping: 1.5e9 ns rounds
    // up to 2, and a negative result becomes 0.
    return static_cast<ULONG>(
        std::clamp<std::int64_t>(core::timeoutSecondsRoundedUp(nanoseconds), 0, std::numeric_limits<ULONG>::max()));
}

std::uint32_t sectorSize(const core::PropertyMap& deviceProperties)
{
    const std::uint32_t size = deviceProperties.getUint32(core::properties::SectorSize());
    // Any nonzero value is returned unchanged, even one that is not a power of two.
    return size == 0 ? 512 : size;
}

boost::posix_time::ptime transactionTime()
{
    return boost::posix_time::microsec_clock::local_time();
}

void recordTimes(core::CommandTransaction& transaction, boost::posix_time::ptime start, boost::posix_time::ptime end)
{
    transaction.startTime = start;
    transaction.endTime = end;
    // The duration comes from the same two stamps, so it is negative only if the local clock moves
    // back between them.
    transaction.duration = end - start;
}

HANDLE handleOf(const std::shared_ptr<core::Connection>& connection)
{
    // dynamic_cast on a null get() also yields null, so an empty shared_ptr needs no separate
    // check.
    const auto* path = dynamic_cast<const connections::path::Connection*>(connection.get());
    return path == nullptr ? nullptr : path->getHandle();
}

namespace {

// Shared by both plain makeTransferBuffer forms: make receives the size already narrowed to 32
// bits; only bad_alloc is caught, and any other exception from make propagates.
template <typename Make>
core::Status makeBuffer(std::uint64_t size, const std::string& family, Make make)
{
    // The check comes before the cast, so a size of 2^32 is refused rather than truncated to 0.
    if (size > std::numeric_limits<std::uint32_t>::max()) {
        QVK_LOG_ERROR << "The " << family << " command wants to transfer " << size
                      << " bytes, more than a request can carry";
        return core::status::invalidTransferSize();
    }
    try {
        make(static_cast<std::uint32_t>(size));
    } catch (const std::bad_alloc&) {
        QVK_LOG_ERROR << "No memory for a transfer of " << size << " bytes";
        return status::systemError(ERROR_NOT_ENOUGH_MEMORY);
    }
    return core::status::completedSuccessfully();
}

// How many of data's bytes go into the data area of length bytes at offset of a request
// of size bytes: no more than the area nor than data holds.
std::uint32_t placedCount(std::uint32_t size, std::uint32_t offset, std::uint32_t length, const core::Payload& data)
{
    // An offset at or past size leaves no area, avoiding the unsigned underflow of size - offset.
    // Example: size 512, offset 500, length 64 gives an area of 12; with 40 bytes of data, count
    // is 12.
    const std::uint32_t area = offset < size ? std::min(size - offset, length) : 0;
    return std::min(area, data.size());
}

} // namespace

core::Status makeTransferBuffer(std::uint64_t size, const std::string& family, core::Payload& buffer)
{
    return makeBuffer(size, family, [&buffer](std::uint32_t bytes) { buffer = core::Payload(bytes); });
}

core::Status makeTransferBuffer(std::uint64_t size, const std::string& family, const core::Payload& data,
                                std::uint32_t offset, std::uint32_t length, core::Payload& buffer)
{
    return makeBuffer(size, family, [&](std::uint32_t bytes) {
        const std::uint32_t count = placedCount(bytes, offset, length, data);
        // With nothing to place, the offset passed is 0, so an out-of-range offset never reaches
        // withBytesAt: size 16 with offset 20 gives count 0 and offset 0.
        buffer = core::Payload::withBytesAt(bytes, count == 0 ? 0 : offset, data.data(), count);
    });
}

bool SpareRequest::take(std::uint32_t size, core::Payload& request)
{
    // With try_to_lock, a call that finds the lock busy does not wait; it reports no spare and
    // builds its own buffer.
    const std::unique_lock<std::mutex> guard(lock_, std::try_to_lock);
    // Only an exact size match is taken; a kept buffer of another size stays kept for a later call
    // of that size.
    if (!guard.owns_lock() || !kept_ || kept_->size() != size) {
        return false;
    }
    request = *kept_;
    // Emptying kept_ means a second take before giveBack finds nothing and builds its own buffer.
    kept_.reset();
    return true;
}

void SpareRequest::giveBack(core::Payload& request) noexcept
{
    // Empty and over-256 KiB buffers are dropped before the wipe, so no time is spent wiping a
    // buffer that will not be kept.
    if (request.size() == 0 || request.size() > largestKept) {
        return;
    }
    // The wipe runs outside the lock and before it is tried, so a buffer of a keepable size is
    // zeroed even when the busy lock then stops it being kept.
    core::memory::wipe(request.data(), request.size());
    const std::unique_lock<std::mutex> guard(lock_, std::try_to_lock);
    if (guard.owns_lock()) {
        // Replaces any buffer already kept; when the lock is busy, this one is simply not kept.
        kept_ = request;
    }
}

core::Status makeTransferBuffer(SpareRequest& spare, std::uint64_t size, const std::string& family,
                                core::Payload& buffer)
{
    // The size check must come first: casting a larger size would truncate it and could match a
    // small spare. An oversized size goes on to the plain form, which logs and refuses it.
    if (size <= std::numeric_limits<std::uint32_t>::max() && spare.take(static_cast<std::uint32_t>(size), buffer)) {
        return core::status::completedSuccessfully();
    }
    return makeTransferBuffer(size, family, buffer);
}

core::Status makeTransferBuffer(SpareRequest& spare, std::uint64_t size, const std::string& family,
                                const core::Payload& data, std::uint32_t offset, std::uint32_t length,
                                core::Payload& buffer)
{
    // Same order as above; any miss goes to the plain data form, which builds the buffer and
    // places the data itself.
    if (size > std::numeric_limits<std::uint32_t>::max() || !spare.take(static_cast<std::uint32_t>(size), buffer)) {
        return makeTransferBuffer(size, family, data, offset, length, buffer);
    }
    // The spare is all zeros: only the data goes in, as on a new buffer.
    const std::uint32_t count = placedCount(buffer.size(), offset, length, data);
    // placedCount on the spare's size gives the same count the plain form computes; a zero count
    // copies nothing and leaves the wiped buffer as it is.
    if (count > 0) {
        // count fits the buffer from offset on, so the copy cannot be refused.
        static_cast<void>(core::memory::memCopy(buffer.data() + offset, count, data.data(), count));
    }
    return core::status::completedSuccessfully();
}

bool copyInput(const core::Payload& input, core::Payload& buffer)
{
    // Example: 10 input bytes into an 8-byte buffer copy 8 and return true; 6 bytes into 8 copy 6,
    // leave the last 2 untouched and return false.
    const std::uint32_t count = std::min(input.size(), buffer.size());
    if (count > 0) {
        // count fits the buffer, so the copy cannot be refused.
        static_cast<void>(core::memory::memCopy(buffer.data(), buffer.size(), input.data(), count));
    }
    return input.size() > buffer.size();
}

InputFit copyInputAt(const core::Payload& input, core::Payload& buffer, std::uint32_t offset, std::uint32_t length)
{
    // Same area rule as placedCount, on the buffer's own size; memCopy's destination bound is the
    // area, not the rest of the buffer.
    const std::uint32_t area = offset < buffer.size() ? std::min(buffer.size() - offset, length) : 0;
    const std::uint32_t count = std::min(input.size(), area);
    if (count > 0) {
        // count fits the area, so the copy cannot be refused.
        static_cast<void>(core::memory::memCopy(buffer.data() + offset, area, input.data(), count));
    }
    // The fit is judged against the area, not length: offset 8 and length 16 in a 16-byte buffer
    // give an area of 8, so 8 input bytes are exact.
    if (input.size() == area) {
        return InputFit::exact;
    }
    return input.size() > area ? InputFit::longer : InputFit::shorter;
}

} // namespace qvk::command_paths
