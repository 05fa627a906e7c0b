// What every command path of the transports shares: the outcomes they report, the
// time-out their driver packets carry, the device's sector size, the time stamps of a
// transaction and the buffer of a transfer.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "platform/win32/Types.h"
#include "qvk/core/Command.h"
#include "qvk/core/Payload.h"
#include "qvk/core/Status.h"

namespace qvk::core {
class CommandTransaction;
class Connection;
class PropertyMap;
struct LogSite;
} // namespace qvk::core

namespace qvk::command_paths {

namespace status {
// Category 0.
core::Status ataCommandReportedProblem();
core::Status scsiCommandReportedProblem();
core::Status noAtaReturnDescriptor();
core::Status notEnoughSenseForAtaReturnDescriptor();
core::Status noSenseData();
core::Status noScsiProtocolResult();
core::Status onlySmartCommandsSupported();
core::Status onlyScsiCommandsSupported();
core::Status onlyAtaCommandsSupported();
core::Status unableToConvertAtaCommand();
core::Status cdbTooLarge();
core::Status onlyGenericIoctlCommandsSupported();
// A driver's own error code in its category ("Driver reported an error.").
core::Status driverReportedError(core::StatusCategory category, int32_t code);
// The operating system's error: category 1, the number and the system's text.
core::Status systemError(DWORD error);
} // namespace status

// The command as a record of the family a path carries: null when its set is not exactly
// the path's or its class is not the family's (a path never casts blindly).
template <typename Family>
Family* commandOf(core::Command& command, const char* commandSet)
{
    auto* family = dynamic_cast<Family*>(&command);
    return family != nullptr && family->getCommandSet() == commandSet ? family : nullptr;
}

// The refusal of a command a path does not carry: the line logged as an error at the
// path's site (an empty line is not logged) and the status in the transaction. Nothing is
// sent.
void refuse(const core::LogSite& site, core::CommandTransaction& transaction, const core::Status& status,
            const std::string& logLine);

// The opening of every path that carries one family: the command as a record of the
// family, or null once it is refused. logLine is the text, or a callable that makes it
// only for a refusal (a command's dump is not made for every command sent).
template <typename Family, typename LogLine>
Family* acceptOrRefuse(const core::LogSite& site, core::Command& command, const char* commandSet,
                       core::CommandTransaction& transaction, core::Status (*refusal)(), const LogLine& logLine)
{
    Family* family = commandOf<Family>(command, commandSet);
    if (family == nullptr) {
        if constexpr (std::is_invocable_v<const LogLine&>) {
            refuse(site, transaction, refusal(), logLine());
        } else {
            refuse(site, transaction, refusal(), logLine);
        }
    }
    return family;
}

// A time-out in nanoseconds as the whole seconds a driver packet carries: rounded up,
// never below 0 nor beyond 32 bits.
ULONG timeoutSeconds(std::int64_t nanoseconds);

// "SectorSize" of the device; 512 when it is 0 or absent.
std::uint32_t sectorSize(const core::PropertyMap& deviceProperties);

// Now, in local time with microsecond resolution: the time stamps of a transaction.
boost::posix_time::ptime transactionTime();
// Records the start and end of the I/O in the transaction, and their difference.
void recordTimes(core::CommandTransaction& transaction, boost::posix_time::ptime start, boost::posix_time::ptime end);

// The handle of a device-path connection; null for any other connection or none, which
// the driver then refuses as an invalid handle.
HANDLE handleOf(const std::shared_ptr<core::Connection>& connection);

// A zero-filled transfer buffer of size bytes. Sizes are computed in 64 bits: a size
// beyond 32 bits is refused with code 75 before anything is sent (logged with the
// family's name); one no storage can be had for is ERROR_NOT_ENOUGH_MEMORY.
core::Status makeTransferBuffer(std::uint64_t size, const std::string& family, core::Payload& buffer);
// The same buffer carrying the first min(length, data's size) bytes of data at offset
// (offset + length within size): copied in without zeros laid first, every other byte zero.
core::Status makeTransferBuffer(std::uint64_t size, const std::string& family, const core::Payload& data,
                                std::uint32_t offset, std::uint32_t length, core::Payload& buffer);

// The request buffer a path keeps between its calls, so that a run of requests of one size
// (the chunks of a firmware download) reuses one page-aligned buffer instead of touching
// fresh storage for each. A buffer is wiped as it comes back: it holds nothing of a
// finished call and serves as a zero-filled one. A copy of the path starts without one, and
// two calls at once never share it (the second gets a buffer of its own).
class SpareRequest {
public:
    // Larger buffers are let go with their call: a path keeps no big block for good.
    static constexpr std::uint32_t largestKept = 256 * 1024;

    SpareRequest() = default;
    SpareRequest(const SpareRequest&) {}
    // Copies nothing, so assigning a path to itself is as safe as any other.
    // NOLINTNEXTLINE(bugprone-unhandled-self-assignment)
    SpareRequest& operator=(const SpareRequest&) { return *this; }
    ~SpareRequest() = default;

    // The kept buffer, all zeros, when it has exactly size bytes and no other call holds it.
    bool take(std::uint32_t size, core::Payload& request);
    // Wipes the request and keeps it for the next call (an empty or a large one is let go).
    void giveBack(core::Payload& request) noexcept;

    // Gives the request back when the call ends, whichever way it ends.
    class Return {
    public:
        Return(SpareRequest& spare, core::Payload& request) : spare_(spare), request_(request) {}
        ~Return() { spare_.giveBack(request_); }
        Return(const Return&) = delete;
        Return& operator=(const Return&) = delete;

    private:
        SpareRequest& spare_;
        core::Payload& request_;
    };

private:
    std::mutex lock_;
    std::optional<core::Payload> kept_;
};

// makeTransferBuffer's two forms on the spare's buffer when it has the size, else on a new one.
core::Status makeTransferBuffer(SpareRequest& spare, std::uint64_t size, const std::string& family,
                                core::Payload& buffer);
core::Status makeTransferBuffer(SpareRequest& spare, std::uint64_t size, const std::string& family,
                                const core::Payload& data, std::uint32_t offset, std::uint32_t length,
                                core::Payload& buffer);

// Copies the input to the start of the buffer, at most the buffer's size; true when
// some of the input was left out (each path logs that in its own words).
bool copyInput(const core::Payload& input, core::Payload& buffer);

// How an input payload compared with the data area it was copied to.
enum class InputFit { exact, longer, shorter };
// Copies the input to the data area of length bytes at offset (cut to the buffer), at
// most the area's size; the rest of the area stays as it is (zero in a new buffer).
InputFit copyInputAt(const core::Payload& input, core::Payload& buffer, std::uint32_t offset, std::uint32_t length);

} // namespace qvk::command_paths
