/*
 * Helpers shared by the NVMe paths for sizing and building a request buffer. They reject a fixed
 * part and data length whose sum would overflow 32 bits, and place the caller's payload in the
 * data area. They also write the "NvmeMini" SRB_IO_CONTROL header over a buffer of its final size,
 * and judge a completion's status word. makeRequest and makeRequestWith must run before
 * writeNvmeMiniHeader, since the header's Length comes from the request's size.
 */
#include "qvk/command_paths/win/nvme/common/NvmePathSupport.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/win32/Scsi.h"
#include "platform/win32/VoraxDrivers.h"
#include "qvk/command_paths/common/CommandPathSupport.h"
#include "qvk/commands/commands_nvme/Commands_NVME.h"
#include "qvk/core/Payload.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/TransportConstants.h"
#include "wire/Endian.h"
#include "qvk/core/Logging.h"

namespace qvk::command_paths::nvme {

std::uint32_t dataLength(const commands::nvme::Command& command, std::uint32_t sectorSize,
                         const std::string& warningEnding)
{
    // Computed in 64 bits so that the overflow can be detected before it is narrowed.
    const std::uint64_t length = commands::nvme::dataLength(command, sectorSize);
    if (length > std::numeric_limits<std::uint32_t>::max()) {
        QVK_LOG_WARNING << "The NVMe command wants to send more than 0xFFFFFFFFF bytes of data. Chopping it down"
                        << warningEnding;
    }
    return static_cast<std::uint32_t>(length);
}

bool fitsRequest(std::uint32_t fixedPart, std::uint32_t length)
{
    // Subtracts instead of adding so the check cannot wrap; with fixedPart 100, a length of
    // 4294967195 fits and 4294967196 does not.
    return length <= std::numeric_limits<std::uint32_t>::max() - fixedPart;
}

core::Status makeRequest(std::uint32_t fixedPart, std::uint32_t length, core::Payload& request)
{
    if (!fitsRequest(fixedPart, length)) {
        QVK_LOG_ERROR << "A data length of " << length << " bytes leaves no room for the request";
        return core::status::invalidArguments();
    }
    // Widened before adding, so the size passed on is exact.
    return makeTransferBuffer(std::uint64_t{fixedPart} + length, "NVMe", request);
}

namespace {

void notePlacement(const core::Payload& payload, std::uint32_t length)
{
    // Larger payloads are cut to length; shorter ones leave the zeros already in the data area.
    if (payload.size() > length) {
        QVK_LOG_DEBUG << "Not all input payload data was used. Input size = " << payload.size()
                      << " and Transfer size = " << length;
    } else if (payload.size() < length) {
        QVK_LOG_WARNING << "The input payload holds " << payload.size() << " of the " << length
                        << " bytes to send; the rest is sent as zeros";
    }
}

} // namespace

core::Status makeRequestWith(SpareRequest& spare, std::uint32_t fixedPart, std::uint32_t length,
                             const core::Payload& payload, std::uint32_t offset, core::Payload& request)
{
    if (!fitsRequest(fixedPart, length)) {
        QVK_LOG_ERROR << "A data length of " << length << " bytes leaves no room for the request";
        return core::status::invalidArguments();
    }
    const core::Status made =
        makeTransferBuffer(spare, std::uint64_t{fixedPart} + length, "NVMe", payload, offset, length, request);
    // The placement is logged only when the buffer was built.
    if (made == core::status::completedSuccessfully()) {
        notePlacement(payload, length);
    }
    return made;
}

void writeNvmeMiniHeader(core::Payload& request, std::uint32_t controlCode, std::uint32_t timeoutSeconds)
{
    std::uint8_t* header = request.data();
    // Each field is stored little-endian at its offset, so the buffer needs no alignment.
    wire::storeLittleEndian(header + offsetof(SRB_IO_CONTROL, HeaderLength), 4, sizeof(SRB_IO_CONTROL));
    std::memcpy(header + offsetof(SRB_IO_CONTROL, Signature), NVME_MINIPORT_SIGNATURE, sizeof(NVME_MINIPORT_SIGNATURE));
    wire::storeLittleEndian(header + offsetof(SRB_IO_CONTROL, Timeout), 4, timeoutSeconds);
    wire::storeLittleEndian(header + offsetof(SRB_IO_CONTROL, ControlCode), 4, controlCode);
    // The request must already have its final size; for example, a 4096-byte request gets Length
    // 4096 minus the header size.
    wire::storeLittleEndian(header + offsetof(SRB_IO_CONTROL, Length), 4, request.size() - sizeof(SRB_IO_CONTROL));
}

void placePayload(const core::Payload& payload, core::Payload& request, std::uint32_t offset, std::uint32_t length)
{
    // Copies no more than the data area holds, and no more than the payload has.
    const std::uint32_t count = std::min(length, payload.size());
    // An empty payload or a zero length copies nothing.
    if (count > 0) {
        std::memcpy(request.data() + offset, payload.data(), count);
    }
    notePlacement(payload, length);
}

commands::nvme::Command* acceptNvmeCommand(core::Command& command, core::Payload& payload,
                                           core::CommandTransaction& transaction, const std::string& pathName)
{
    auto* nvmeCommand = dynamic_cast<commands::nvme::Command*>(&command);
    // The command must both claim the NVMe set and really be an NVMe command; either check failing
    // refuses it.
    if (command.getCommandSet() != constants::COMMAND_SET_NVME || nvmeCommand == nullptr) {
        transaction.setStatus(core::status::onlyNvmeCommandsSupported());
        QVK_LOG_ERROR << "A non-NVMe command was sent down " << pathName;
        return nullptr;
    }
    transaction.setCommand(*nvmeCommand);
    transaction.inputPayload = payload;
    QVK_LOG_DEBUG << "Sending command: " << nvmeCommand->toString();
    return nvmeCommand;
}

bool completionFailed(std::uint16_t statusWord)
{
    // The mask 0FFEh covers bits 1-11, Status Code and Status Code Type, leaving out the phase tag
    // in bit 0 and the bits above 11.
    return (statusWord & 0x0FFE) != 0;
}

core::Status asyncEventRequestQueued()
{
    // A non-error status: callers get code 42, not completedSuccessfully, when an event request is
    // queued.
    return core::Status(42, "AER command has been queued successfully.");
}

bool isAsyncEventRequest(const commands::nvme::Command& command)
{
    // The command must be marked asynchronous and carry the name of an AsynchronousEventRequest;
    // either alone is not enough.
    return command.asynchronous && command.getName() == commands::nvme::AsynchronousEventRequest().getName();
}

} // namespace qvk::command_paths::nvme
